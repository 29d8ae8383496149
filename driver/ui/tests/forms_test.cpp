// Which spooler forms may serve as a custom form, at the bounds.
#include "korv/settings_spooler.h"
#include "settings_fixture.h"

namespace {

// Builds spooler forms and checks which ones IsValidCustomForm accepts, mostly with values one
// unit either side of a limit. Sizes are thousandths of a millimetre, and the imageable area is
// given as edges, not as margins. Form keeps only a pointer to the name, so the text must outlive
// the record; the literals here do.
FORM_INFO_1W Form(LONG w, LONG h, LONG l, LONG t, LONG r, LONG b, const char16_t* name = u"Cheque") {
    FORM_INFO_1W f{};
    f.Flags = FORM_USER;
    f.pName = const_cast<LPWSTR>(name);
    f.Size = {w, h};
    f.ImageableArea = {l, t, r, b};
    return f;
}

}  // namespace

TEST_F(SettingsTest, CustomFormValidityAtItsBounds) {
    // Apart from the bound under test, a refused size keeps to the other rules: 76199 wide with
    // its right edge at 71199 still has a 5000 margin, so the sheet width alone is refused. The
    // least printable width is 55000 - 5000 = 50000; an edge at 54999 leaves 49999.
    struct Case {
        const char* name;
        FORM_INFO_1W form;
        BOOL valid;
    } cases[] = {
        {"smallest sheet, 5 mm margins", Form(76200, 127000, 5000, 5000, 71200, 122000), TRUE},
        {"printable exactly 50 x 100 mm", Form(76200, 127000, 5000, 5000, 55000, 105000), TRUE},
        {"width one short", Form(76199, 127000, 5000, 5000, 71199, 122000), FALSE},
        {"height one short", Form(76200, 126999, 5000, 5000, 71200, 121999), FALSE},
        {"left margin one short", Form(76200, 127000, 4999, 5000, 71200, 122000), FALSE},
        {"top margin one short", Form(76200, 127000, 5000, 4999, 71200, 122000), FALSE},
        {"right margin one short", Form(76200, 127000, 5000, 5000, 71201, 122000), FALSE},
        {"bottom margin one short", Form(76200, 127000, 5000, 5000, 71200, 122001), FALSE},
        {"printable width one short", Form(76200, 127000, 5000, 5000, 54999, 105000), FALSE},
        {"printable height one short", Form(76200, 127000, 5000, 5000, 55000, 104999), FALSE},
        {"largest sheet", Form(215900, 355600, 5000, 5000, 210900, 350600), TRUE},
        {"too wide", Form(215901, 355600, 5000, 5000, 210900, 350600), FALSE},
        {"too high", Form(215900, 355601, 5000, 5000, 210900, 350600), FALSE},
        {"wider than high", Form(200000, 190000, 5000, 5000, 195000, 185000), FALSE},
        {"named like a reserved form", Form(100000, 200000, 5000, 5000, 95000, 195000, u"Form 2"), FALSE},
        {"reserved name in other case is fine", Form(100000, 200000, 5000, 5000, 95000, 195000, u"form 2"), TRUE},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidCustomForm(module_, &c.form), c.valid) << c.name;
    FORM_INFO_1W builtin = Form(100000, 200000, 5000, 5000, 95000, 195000);
    // The size, margins and name are otherwise acceptable, so the flag alone causes the refusal.
    builtin.Flags = FORM_BUILTIN;
    EXPECT_FALSE(IsValidCustomForm(module_, &builtin));
    EXPECT_FALSE(IsValidCustomForm(module_, nullptr));
}
