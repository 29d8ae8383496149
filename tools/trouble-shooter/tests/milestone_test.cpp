// The trouble shooter's log lines in a double-byte code page. (The run of
// the program's own object on an installed machine is in breakage_test.cpp.)
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/spooler.h"
#include "resource.h"
#include "sys_util.h"
#include "trsk_test_support.h"

#include "win/service.h"

namespace trsk_test {
namespace {

class Milestone : public TroubleShooterMachine {};

TEST_F(Milestone, LogLinesOfADoubleByteCodePage) {
    // Switch the machine to code page 932.
    std::filesystem::path ini = std::filesystem::path(machine_.Root()) / "machine.ini";
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    std::string settings = text.str();
    size_t at = settings.find("CodePage=1252");
    ASSERT_NE(at, std::string::npos);
    settings.replace(at, 13, "CodePage=932");
    std::ofstream(ini, std::ios::trunc) << settings;
    plat::machine::Reload();
    ASSERT_EQ(GetACP(), 932u);

    TableApp app;
    app.PreparePaths();
    struct Case {
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {u"\"\u4e8b\u52d9\u6240\" program folder item does not exist.",
         "\"\x8e\x96\x96\xb1\x8f\x8a\" program folder item does not exist."},
        {u"\uff8c\uff9f\uff98\uff9d\uff80", "\xcc\xdf\xd8\xdd\xc0"},  // half-width katakana: one byte each
        {u"caf\u00e9", "caf?"},                                         // not in the code page
    };
    for (const Case& c : cases) {
        DeleteFileW(app.szTempLogPath);
        EXPECT_TRUE(SysUtil::AppendLogLine(app.szTempLogPath, c.text.c_str()));
        EXPECT_EQ(ReadBytes(app.szTempLogPath), c.bytes);
    }
    // The log view reads the file back through the same code page.
    DeleteFileW(app.szTempLogPath);
    SysUtil::AppendLogLine(app.szTempLogPath, u"\u4e8b\u52d9\u6240\r\n");
    ::lstrcpynW(app.szDriverName, kDriverGroup1, MAX_PATH);
    ResultDialog result;
    script::Then([](HWND dlg) {
        EXPECT_EQ(script::Text(GetDlgItem(dlg, IDC_LOG_VIEW)), u"\u4e8b\u52d9\u6240\r\n");
        script::PressKey(VK_ESCAPE);
    });
    EXPECT_EQ(result.DoModal(), IDCANCEL);
}

}  // namespace
}  // namespace trsk_test
