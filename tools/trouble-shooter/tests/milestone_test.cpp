// The trouble shooter as its users meet it: on a machine whose spooler
// service runs, the program's own application object from InitInstance to
// the end, a run without faults leaving the exact log saved as
// yyMMdd00.LOG; the program itself as a second copy; log lines of a
// double-byte code page.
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

TEST_F(Milestone, ARunWithoutFaultsSavesTheExactLogAsTheDaysFirstName) {
    ASSERT_EQ(plat::spooler::InstallService(KORV_SPOOLSV), ERROR_SUCCESS);
    std::vector<std::string> startLog;
    ASSERT_EQ(plat::machine::StartServiceProcess(u"Spooler", &startLog), ERROR_SUCCESS)
        << (startLog.empty() ? "" : startLog.back());
    AddPrinter(u"Office Laser", u"LPT1:");

    TroubleShooterApp app;  // the program's own object: every check as built
    StartFacts facts;
    ChooseAndStart(u"Office Laser", facts, "trsk-milestone-start.png");
    std::u16string saved;
    SaveResult(saved, "trsk-milestone-result.png");
    EXPECT_EQ(AfxWinMain(), 0);

    WCHAR date[16] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, nullptr, u"yyMMdd", date, 16);
    EXPECT_EQ(Narrow(saved), Narrow(LogDirectory()) + Narrow(date) + "00.LOG");
    const std::string body =
        "Velto QMT-A10 is connected to LPT1:.\r\n"
        "Registry settings are correct.\r\n"
        "Tervane device driver settings are correct.\r\n"
        "Velto Ostrelle language monitor is installed.\r\n"
        "Velto QMT-A10 printer driver settings are correct.\r\n"
        "Velto Ostrelle Status Window is installed.\r\n"
        "\"Velto QMT-A10\" Printer Properties settings are correct.\r\n"
        "Velto KORV Tools program folder settings are correct.\r\n"
        "Trouble shooting is complete.\r\n"
        "Velto QMT-A10 on LPT1:[local] settings are correct.\r\n";
    std::string log = ReadBytes(saved);
    bool matched = false;
    for (const auto& header : Headers("Velto QMT-A10", "LPT1:[local]", facts)) matched |= log == header + body;
    EXPECT_TRUE(matched) << log;
    EXPECT_EQ(app.bResultFlags, RESULT_COMPLETED);
    EXPECT_FALSE(FileThere(app.szTempLogPath));
    EXPECT_EQ(Narrow(app.m_pszHelpFilePath), "C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\ZUD1.HLP");

    // The program's mapping lives as long as its process: a second copy
    // started now ends at once with exit code 1.
    int status = std::system(KORV_TROUBLE_SHOOTER);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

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
