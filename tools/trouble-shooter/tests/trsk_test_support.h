// What the trouble shooter's tests share: a machine with the product's
// printers, an application object whose checks answer from a table, the
// scripted answers to its dialogs, and reading the logs it leaves.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plat/scripted_user.h"
#include "testsupport/test_machine.h"
#include "trouble_shooter.h"

#include "win/service.h"

namespace trsk_test {

namespace script = plat::user::script;

std::string Narrow(const std::u16string& s);
std::string Narrow(LPCWSTR s);
// A file's bytes, or "<missing>".
std::string ReadBytes(const std::u16string& path);
bool FileThere(const std::u16string& path);
void SavePicture(HWND window, const std::string& name);

// The machine's folders: the system folder, the driver folder "3" and a
// shell folder (CSIDL).
std::u16string SystemDir();
std::u16string DriverDir();
std::u16string SpecialFolder(int csidl);
// Writes a file of the machine (created or replaced).
void Put(const std::u16string& path, const std::string& bytes);
// HKEY_LOCAL_MACHINE values: text (the key made when missing; "<no key>"
// or "<missing>" when read back without one) and DWORDs (0xFFFFFFFF when
// missing).
void SetText(const std::u16string& path, LPCWSTR name, const std::u16string& text);
std::string GetText(const std::u16string& path, LPCWSTR name);
void SetDword(const std::u16string& path, LPCWSTR name, DWORD value);
DWORD GetDword(const std::u16string& path, LPCWSTR name);
// Runs fn on the service "Tervane" opened with all access.
void WithTervane(const std::function<void(SC_HANDLE)>& fn);

// The answers of the checks and repairs, by operation.
struct Answers {
    int spooler = 1, administrator = 1;
    int dataFile = 1, fileWalk = 1, port = 1, appInfo = 1, sound = 0;
    int portDriver = 0, monitor = 0, driver = 0, startup = 1, bidi = 1, hold = 1;
    int group = 1, groupAfterRepair = 0;
    std::set<std::u16string> missingLinks;
    int server = 1, share = 1;
    std::u16string serverName = u"SRV";
    int repair = 1;  // what every repair answers
};

class TableApp : public TroubleShooterApp {
public:
    Answers answers;
    std::vector<std::string> calls;  // repairs called, in order

    int IsSpoolerRunning() override { return answers.spooler; }
    int IsAdministrator() override { return answers.administrator; }
    int CheckDataFilePresent() override { return answers.dataFile; }
    int LoadFileConfigSection() override { return answers.fileWalk; }
    int CheckPort() override { return answers.port; }
    int CheckAppInfo() override { return answers.appInfo; }
    int CheckSoundScheme() override { return answers.sound; }
    int CheckPortDriverService() override { return answers.portDriver; }
    int CheckLanguageMonitor() override { return answers.monitor; }
    int CheckDriverValues() override { return answers.driver; }
    int CheckStartupShortcut() override { return answers.startup; }
    int CheckBidiEnabled() override { return answers.bidi; }
    int CheckHoldMismatchedOff() override { return answers.hold; }
    int CheckProgramGroup() override {
        int a = groupAsked_++ == 0 ? answers.group : answers.groupAfterRepair;
        return a;
    }
    int CheckGroupShortcut(LPCWSTR link) override { return answers.missingLinks.count(link) ? 0 : 1; }
    int CheckPrintServer() override {
        strServerName = answers.serverName.c_str();
        return answers.server;
    }
    int CheckNetworkShare() override { return answers.share; }

    int FixRegistrySettings(int m) override { return Called("registry", m); }
    int FixPortDriverService(int m) override { return Called("port-driver", m); }
    int FixLanguageMonitor(int m) override { return Called("monitor", m); }
    int FixDriverValues(int m) override { return Called("driver", m); }
    int RecreateStartupShortcut() override { return Called("startup", 0); }
    int EnableBidi() override { return Called("bidi", 0); }
    int DisableHoldMismatched() override { return Called("hold", 0); }
    int RecreateGroupShortcut(LPCWSTR, LPCWSTR link, LPCWSTR, LPCWSTR, int) override {
        return Called("item " + Narrow(link), 0);
    }

private:
    int Called(const std::string& what, int mask) {
        char text[64];
        std::snprintf(text, sizeof(text), "%s %#x", what.c_str(), static_cast<unsigned>(mask));
        calls.push_back(text);
        return answers.repair;
    }
    int groupAsked_ = 0;
};

// A machine with both product drivers and printers on the ports named.
class TroubleShooterMachine : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Adds a printer of the driver on the port.
    void AddPrinter(const std::u16string& name, const std::u16string& port,
                    const std::u16string& driver = kDriverGroup1);
    // Adds a port the local monitor lists.
    void AddLocalPort(const std::u16string& port);

    korv::testsupport::TestMachine machine_;
};

// The start dialog's step: choose the printer (or keep the first), keep
// the disk and memory texts, press Yes; the header's date and time are
// taken around the click.
struct StartFacts {
    std::string disk, memory;
    std::vector<std::string> dateTimes;  // the texts the header may carry
};
void ChooseAndStart(const std::u16string& printer, StartFacts& facts, const char* picture = nullptr);
// Clicks a button of the dialog on top, checking it is there.
void Press(int button, const char* picture = nullptr);
// Sends the OK command to the dialog on top.
void PressOk();
// The result dialog's OK (saving under the proposed name), recording it.
void SaveResult(std::u16string& savedPath, const char* picture = nullptr);

// The header lines 1 to 3 for the start facts (one per candidate time).
std::vector<std::string> Headers(const std::string& driver, const std::string& portText, const StartFacts& facts);

}  // namespace trsk_test
