// The drawing context a call gets from the driver instance: the model
// group follows the device name of each call, ignoring case, whatever the
// names before it (the answer for the last name is kept per thread).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "draw_context.h"
#include "korv/models.h"
#include "output_fixture.h"

namespace graphics_test {
namespace {

TEST(DrawContext, ModelGroupFollowsEachCallsDeviceName) {
    struct Case {
        const char16_t* name;
        BOOL group1;
    };
    const Case cases[] = {
        {KORV_MODEL_A10, TRUE},          {KORV_MODEL_A20, FALSE},     {KORV_MODEL_A20, FALSE},
        {u"velto qmt-a10", TRUE},        {KORV_MODEL_C40, TRUE},      {KORV_MODEL_B30, FALSE},
        {u"VELTO TARNEL QMT-C40", TRUE}, {u"Velto QMT-A1", FALSE},    {u"", FALSE},
        {KORV_MODEL_A10, TRUE},          {KORV_MODEL_A10, TRUE},      {u"Velto QMT-A10 ", FALSE},
    };
    TestPdev pdev;
    for (const Case& c : cases) {
        WCHAR* device = pdev->dm.dmPublic.dmDeviceName;
        std::fill(device, device + CCHDEVICENAME, WCHAR{0});
        std::copy(c.name, c.name + std::char_traits<char16_t>::length(c.name), device);
        DrawingSession session(pdev.get());
        EXPECT_EQ(session.ctx.bModelGroup1, c.group1) << std::u16string(c.name).size();
    }
    // Bytes after a name's end do not make it another name.
    WCHAR* device = pdev->dm.dmPublic.dmDeviceName;
    std::fill(device, device + CCHDEVICENAME, WCHAR{'x'});
    std::copy(KORV_MODEL_C40, KORV_MODEL_C40 + std::char_traits<char16_t>::length(KORV_MODEL_C40) + 1, device);
    DrawingSession session(pdev.get());
    EXPECT_TRUE(session.ctx.bModelGroup1);
}

}  // namespace
}  // namespace graphics_test
