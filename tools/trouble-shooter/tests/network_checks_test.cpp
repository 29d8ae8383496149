// The network checks between two computers: the server part of a port's
// remote name (a network path, a connected and a remembered but not
// connected LPT redirection), the print server answering or off line, and
// the share listed, removed, or behind more shares than one enumeration
// buffer holds.
#include <gtest/gtest.h>

#include <functional>

#include "dialogs.h"
#include "network.h"
#include "plat/handles.h"
#include "plat/network.h"
#include "plat/testing/network.h"
#include "resource.h"
#include "trouble_shooter.h"
#include "trsk_test_support.h"
#include "win/wnet.h"

namespace trsk_test {
namespace {

// Builds a small network for each test, puts the registry of its computers into a known state, and
// asks the trouble shooter's own code about a port on it. Registry calls act on the computer
// entered last, so a helper that writes for SERVER must enter it first and return to KORVPC before
// a check runs. The tests go from the name parsing alone, through the two checks, to a whole run
// with its dialogs and log. Cases in one table share the network, and what an earlier one changed
// is still there for a later one.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// SERVER shares the printer "Office Laser" as "laser" among `more` other
// shared printers; this process runs on KORVPC.
class NetworkChecks : public ::testing::Test {
  protected:
    // Has to run first in each test, since the fixture starts no computer by itself. The shares
    // are written while SERVER is entered. The last step returns to KORVPC, so that a later
    // Remember or Connect belongs to the client.
    void Make(int more = 0) {
        ASSERT_TRUE(net_.AddComputer(u"KORVPC")) << net_.Error();
        ASSERT_TRUE(net_.AddComputer(u"SERVER")) << net_.Error();
        net_.Enter(u"SERVER");
        // Counting from 1000 keeps the names equally long: 200 printers become
        // AA_SHARED_PRINTER_1000 to AA_SHARED_PRINTER_1199. The laser share is written after them.
        for (int i = 0; i < more; ++i)
            Share(u"Printer " + Wide(std::to_string(1000 + i)),
                  u"AA_SHARED_PRINTER_" + Wide(std::to_string(1000 + i)));
        Share(u"Office Laser", u"laser");
        net_.Enter(u"KORVPC");
    }
    // Writes to the computer entered at the moment. Calling it again for the same printer opens
    // the existing key and overwrites both values, which is how the tests withdraw a share. Of the
    // default 0x48, bit 0x08 marks the printer as shared and 0x40 as local.
    static void Share(const std::u16string& printer, const std::u16string& share,
                      DWORD attributes = 0x48) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(
                      HKEY_LOCAL_MACHINE,
                      (u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + printer).c_str(),
                      0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminating null: "laser" takes (5 + 1) * 2 = 12.
        RegSetValueExW(key, u"Share Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(share.c_str()),
                       DWORD((share.size() + 1) * 2));
        RegSetValueExW(key, u"Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attributes),
                       4);
        RegCloseKey(key);
    }
    // Makes a live redirection for this session. With flags 0 the connection is not asked to be
    // remembered, so it differs from what Remember sets up.
    static DWORD Connect(const char16_t* local, const char16_t* remote, DWORD flags) {
        NETRESOURCEW r{};
        r.dwType = RESOURCETYPE_PRINT;
        r.lpLocalName = const_cast<LPWSTR>(local);
        r.lpRemoteName = const_cast<LPWSTR>(remote);
        return WNetAddConnection2W(&r, nullptr, nullptr, flags);
    }
    // Writes just the stored record of a redirection for the current user and connects nothing.
    // Remember(2, ...) stands for an LPT2 that was redirected in an earlier session.
    static void Remember(int lpt, const std::u16string& remote) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                                  (u"Network\\Persistent\\LPT" + Wide(std::to_string(lpt))).c_str(),
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(remote.c_str()),
                       DWORD((remote.size() + 1) * 2));
        RegCloseKey(key);
    }
    // gtest builds a new fixture for each test, so computers and shares do not carry over through
    // this member.
    plat::testing::Network net_;
};

// LPT1 is connected and LPT2 only remembered, yet both must give the same remote name. LPT3 is
// neither, which separates "no redirection" from "not an LPT port at all".
TEST_F(NetworkChecks, ServerPartOfEachKindOfPort) {
    Make();
    ASSERT_EQ(Connect(u"LPT1", u"\\\\SERVER\\laser", 0), DWORD(ERROR_SUCCESS));
    Remember(2, u"\\\\SERVER\\laser");  // remembered, not connected now
    // For a bare \\SERVER the server part is the whole name. LPT3: keeps its number 3 although the
    // lookup ends in ERROR_NOT_CONNECTED, while FILE: has no number and gives ERROR_BAD_DEVICE.
    struct Case {
        const char16_t* port;
        const char* remote;
        const char* server;
        DWORD error;
        int lpt;
    } const cases[] = {
        {u"\\\\SERVER\\laser", "\\\\SERVER\\laser", "\\\\SERVER", 0, 0},
        {u"\\\\SERVER", "\\\\SERVER", "\\\\SERVER", 0, 0},
        {u"LPT1:", "\\\\SERVER\\laser", "\\\\SERVER", 0, 1},
        {u"LPT2:", "\\\\SERVER\\laser", "\\\\SERVER", 0, 2},
        {u"LPT3:", "", "", ERROR_NOT_CONNECTED, 3},
        {u"FILE:", "", "", ERROR_BAD_DEVICE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.port));
        NetPrinterPath path(c.port);
        EXPECT_EQ(Narrow(path.RemoteName()), c.remote);
        EXPECT_EQ(Narrow(path.ServerPart()), c.server);
        EXPECT_EQ(path.LastError(), c.error);
        EXPECT_EQ(path.LptNumber(), c.lpt);
    }
    WCHAR remembered[MAX_PATH] = {};
    // The answer is 1 when a stored path was copied to the buffer and 0 when the port has none.
    // The remote name alone would not show that LPT2 was found through its record.
    EXPECT_EQ(NetPrinterPath(u"LPT2:").PersistentPath(remembered), 1);
    EXPECT_EQ(Narrow(remembered), "\\\\SERVER\\laser");
    EXPECT_EQ(NetPrinterPath(u"LPT3:").PersistentPath(remembered), 0);
}

TEST_F(NetworkChecks, ServerAndShareOfANetworkPrinter) {
    // In the form \\SERVER\name each of the 200 names takes 32 characters with its null, 64 bytes,
    // and its NETRESOURCEW record at least 32 more. That is 200 * 96 = 19200 bytes, so a single
    // 16384-byte buffer cannot hold the list.
    Make(200);  // the share comes after more than 16384 bytes of others
    Remember(2, u"\\\\SERVER\\laser");
    // The order of the cases matters. The share stays removed after the third case and the server
    // stays down after the fourth, so a case that expects 1 must come before them.
    struct Case {
        const char* what;
        const char16_t* port;
        int lpt;
        std::function<void()> arrange;
        int server, share;
        const char* serverName;
    } const cases[] = {
        {"network path", u"\\\\SERVER\\laser", 0, [] {}, 1, 1, "\\\\SERVER"},
        {"remembered LPT2", u"LPT2:", 2, [] {}, 1, 1, "\\\\SERVER"},
        {"share removed", u"\\\\SERVER\\laser", 0,
         [this] {
             // The printer's key is on SERVER, so the change has to be made there. 0x40 is 0x48
             // without the shared bit 0x08: printer and share name remain, but it is no longer
             // offered.
             net_.Enter(u"SERVER");
             Share(u"Office Laser", u"laser", 0x40);
             net_.Enter(u"KORVPC");
         },
         1, 0, "\\\\SERVER"},
        {"server off line", u"\\\\SERVER\\laser", 0,
         [] { plat::network::SetDown(u"SERVER", true); }, 0, 0, "\\\\SERVER"},
        {"no redirection", u"LPT3:", 3, [] {}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        // A new object for each case, so that a server name found by one case cannot satisfy the
        // next.
        TroubleShooterApp app;
        app.strPortName = c.port;
        app.nLptNumber = c.lpt;
        lstrcpynW(app.szNetworkPath, u"\\\\SERVER\\laser", MAX_PATH);
        EXPECT_EQ(app.CheckPrintServer(), c.server);
        // The name is filled in even when the server does not answer, because it comes from the
        // port and not from the reply. It stays empty only where the port leads to no server, as
        // with LPT3:.
        EXPECT_EQ(Narrow(app.strServerName), c.serverName);
        EXPECT_EQ(app.CheckNetworkShare(), c.share);
    }
    // The down state was set through a free function and not through the fixture's member, so the
    // test takes it back itself.
    plat::network::SetDown(u"SERVER", false);
}

// The whole run for a printer on \\SERVER\laser: the other checks answer
// "correct" from a table (this computer has no installation), the network
// checks are the real ones. The server off line gives IDD 154, the share
// removed IDD 155; the texts, the log lines and the summary.
class NetworkApp : public TableApp {
  public:
    // The qualified call skips virtual dispatch and so goes past the table answers of TableApp to
    // the real check. An unqualified call would call itself without end.
    int CheckPrintServer() override { return TroubleShooterApp::CheckPrintServer(); }
    int CheckNetworkShare() override { return TroubleShooterApp::CheckNetworkShare(); }
};

TEST_F(NetworkChecks, TheRunShowsAndLogsEachNetworkFault) {
    Make();
    script::Reset();
    // The driver (its files are names only: nothing loads them).
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::u16string folder = std::u16string(system) + u"\\spool\\drivers\\w32x86\\3";
    // CreateDirectoryW makes the last folder only. Its result is not examined here, but a missing
    // folder shows at once in the file handles asserted below.
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const char16_t* f : {u"ZUD1K.DLL", u"ZUD1UIK.DLL"}) {
        HANDLE h = CreateFileW((folder + u"\\" + f).c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
    // Zeroed first, so that the optional fields are null. Version 3 belongs to the folder ending
    // in \3 where the files were just made.
    DRIVER_INFO_3W info{};
    info.cVersion = 3;
    info.pName = const_cast<LPWSTR>(kDriverGroup1);
    info.pEnvironment = const_cast<LPWSTR>(u"Windows NT x86");
    info.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
    info.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DLL");
    info.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
    ASSERT_TRUE(AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
    // The spooler refuses a printer whose port or driver it does not know, so both are registered
    // before AddPrinterW. Under this key the name of a value is the name of the port.
    HKEY ports = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Ports", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &ports, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(ports, u"\\\\SERVER\\laser", 0, REG_SZ, reinterpret_cast<const BYTE*>(u""), 2);
    RegCloseKey(ports);
    PRINTER_INFO_2W p{};
    p.pPrinterName = const_cast<LPWSTR>(u"Office Laser");
    p.pPortName = const_cast<LPWSTR>(u"\\\\SERVER\\laser");
    p.pDriverName = const_cast<LPWSTR>(kDriverGroup1);
    p.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
    HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&p));
    ASSERT_NE(added, nullptr) << GetLastError();
    // Closes the handle only. The printer stays installed, and the run finds it by name.
    ClosePrinter(added);

    // Lines that come before the network fault. They are the same for both cases, so the whole log
    // can be compared as header, these lines, the fault's line and the closing lines.
    const std::string before =
        "Registry settings are correct.\r\n"
        "Velto Ostrelle language monitor is installed.\r\n"
        "Velto QMT-A10 printer driver settings are correct.\r\n"
        "Velto Ostrelle Status Window is installed.\r\n"
        "Velto KORV Tools program folder settings are correct.\r\n";
    const std::string after =
        "Trouble shooting is complete.\r\n"
        "Velto QMT-A10 on \\\\SERVER\\laser network settings are incorrect.\r\n";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int button;
        const char* picture;
        int textControl;
        const char* text;
        const char* line;
    } const cases[] = {
        {"server off line", [] { plat::network::SetDown(u"SERVER", true); }, IDC_SERVER_CONTINUE,
         "trsk-154-server-off-line.png", IDC_SERVER_TEXT,
         "Unable to access print server \\\\SERVER.",
         "Network ERROR:Unable to access print server \\\\SERVER.\r\n"},
        {"share removed",
         [this] {
             // The case before left SERVER down. Unless it is brought up again, the run would stop
             // at the server dialog and not reach the share.
             plat::network::SetDown(u"SERVER", false);
             net_.Enter(u"SERVER");
             Share(u"Office Laser", u"laser", 0x40);
             net_.Enter(u"KORVPC");
         },
         IDC_NETPRINTER_CONTINUE, "trsk-155-share-removed.png", IDC_NETPRINTER_TEXT,
         "Unable to access network printer \\\\SERVER\\laser.",
         "Network ERROR:Unable to access network printer \\\\SERVER\\laser.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        NetworkApp app;
        app.PreparePaths();
        StartFacts facts;
        ChooseAndStart(u"Office Laser", facts);
        std::string shown;
        // The dialog is modal and RunChecks returns only after it closes, so the click must be
        // queued beforehand. The text is copied out because the window is gone by the time it is
        // compared.
        script::Then([&](HWND dlg) {
            shown = Narrow(script::Text(GetDlgItem(dlg, c.textControl)));
            SavePicture(dlg, c.picture);
            script::Click(GetDlgItem(dlg, c.button));
        });
        std::u16string saved;
        SaveResult(saved);
        app.RunChecks();
        EXPECT_EQ(shown, c.text);
        std::string log = ReadBytes(saved);
        // Headers gives several acceptable headers for one run, and a match with one of them is
        // enough. On failure the whole log is printed.
        bool matched = false;
        for (const auto& header : Headers("Velto QMT-A10", "\\\\SERVER\\laser", facts))
            matched |= log == header + before + c.line + after;
        EXPECT_TRUE(matched) << log;
        // Compared for equality and not by a mask, so a further fault flag would fail the test
        // too.
        EXPECT_EQ(app.bResultFlags, RESULT_COMPLETED | RESULT_NETWORK_INCORRECT);
        DeleteFileW(saved.c_str());
    }
    // A step still waiting would mean that an expected dialog did not open.
    EXPECT_EQ(script::PendingSteps(), 0u);
}

}  // namespace
}  // namespace trsk_test
