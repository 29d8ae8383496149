// Printer tracking against the spooler's registry: what one "devices"
// notification makes of renames, port changes, deletions and unreadable
// values, and the share count's edges that start and stop the RPC server.
#include <algorithm>

#include "sm_fixture.h"
#include "sm_payload.h"
#include "sm_window.h"

using namespace sm_test;

namespace {

// Each test changes the printers' registry keys, sends the manager's window a "devices"
// notification and checks what came of it. The results show in the manager's records, the callback
// log, the names passed to the engine and the messages a RecordingWindow received. Start must run
// before the change: it tracks two printers, opens an engine for the first only and registers the
// window for that one. The notification is sent, so the records can be read as soon as it returns,
// but messages to the status window may come later and have to be waited for. SharingTest also
// looks at the two events for the RPC server.
constexpr char16_t kOther[] = u"Office Laser";
constexpr char16_t kOtherPort[] = u"USB002";

// Looked up at each use, because a restarted manager has a new window.
HWND SmWindow() { return FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME); }

// SendMessageW returns only after the window has handled the message.
void Devices() { SendMessageW(SmWindow(), WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(u"devices")); }

// The result is ignored, so deleting a key that does not exist is harmless. The case that moves
// the key "none" depends on this to add a printer.
void DeleteTree(const std::u16string& path) { RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()); }

void DeleteValue(const std::u16string& path, const char16_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// Sets both the attribute bit and the name.
void Share(const std::u16string& printer, const std::u16string& share) {
    SetDword(kPrintersKey + printer, u"Attributes", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED);
    SetText(kPrintersKey + printer, u"Share Name", share);
}
void Unshare(const std::u16string& printer) {
    // Only the bit is cleared and the "Share Name" value stays, so a record without a share
    // afterwards shows that the manager goes by the attribute.
    SetDword(kPrintersKey + printer, u"Attributes", PRINTER_ATTRIBUTE_LOCAL);
}

std::string Narrow16(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// The records as "name@port[share]", sorted.
std::vector<std::string> Records() {
    std::vector<std::string> out;
    // The manager's own lock keeps the list from changing during the walk.
    std::lock_guard lock(korv::sm::S().lock);
    for (auto* r = korv::sm::S().printers; r; r = r->pNext)
        out.push_back(Narrow16(r->printerName) + "@" + Narrow16(r->port) +
                      (r->shareName.empty() ? "" : "[" + Narrow16(r->shareName) + "]"));
    std::sort(out.begin(), out.end());
    return out;
}

// What the engine was told its printer is now called.
std::mutex g_namesLock;
// Global because the replaced function gets only the engine and the name, with no way to reach the
// fixture. Guarded by g_namesLock.
std::vector<std::string> g_engineNames;
// Start sets this before it puts RecordSetName into the node's table, so the recorder can always
// forward.
PFN_EMON_SETPRINTERNAME g_realSetName = nullptr;
BOOL WINAPI RecordSetName(HANDLE engine, LPCWSTR name) {
    {
        std::lock_guard l(g_namesLock);
        g_engineNames.push_back(Narrow(name));
    }
    // Still calls the engine, outside the lock, so the rename takes effect as it would without the
    // recorder.
    return g_realSetName(engine, name);
}

class TrackingTest : public StatusManagerTest {
protected:
    void SetUp() override {
        StatusManagerTest::SetUp();
        std::lock_guard l(g_namesLock);
        // The list outlives the fixture, so names from an earlier test or case are dropped here.
        g_engineNames.clear();
    }
    // Both printers tracked, the first with an engine and a registered
    // status window.
    void Start(const std::function<void()>& beforeInit = {}) {
        AddPrinter(kPrinter);
        AddPrinter(kOther, kOtherPort);
        // Runs when both printers have their keys but the manager has not scanned them, so what it
        // changes is part of the start-up state.
        if (beforeInit) beforeInit();
        Init();
        // The second printer gets a record but no node, so its changes reach no engine.
        node_ = Open(AddPort());
        ASSERT_NE(node_, nullptr);
        // Read again at each Start because the node is a new one.
        g_realSetName = node_->Functions.pfnSetPrinterName;
        node_->Functions.pfnSetPrinterName = RecordSetName;
        window_ = std::make_unique<RecordingWindow>();
        Register(kPrinter, kPort);
        // Drops what the registration brought. The engine can still report afterwards, so the
        // tests have to tell its status messages from the notices they expect.
        window_->Clear();
    }
    void Register(const std::u16string& printer, const std::u16string& port) {
        // The payload carries the window handle as a 32-bit value, then a zero, then the printer
        // and port names.
        auto payload = Payload(DWORD(reinterpret_cast<uintptr_t>(window_->hwnd)), 0, printer, port);
        COPYDATASTRUCT cds{SMCD_REGISTER_PSW, DWORD(payload.size()), payload.data()};
        SendMessageW(SmWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
    // A printer's key moved to a new name, as the spooler renames one.
    static void MoveKey(const std::u16string& from, const std::u16string& to, const std::u16string& port = kPort) {
        // The new key has the old port unless another is given. A new name on the same port is
        // taken for a rename, while one on a different port counts as a removal and an addition.
        DeleteTree(kPrintersKey + from);
        AddPrinter(to, port);
    }
    std::vector<std::string> EngineNames() {
        std::lock_guard l(g_namesLock);
        return g_engineNames;
    }
    void TearDown() override {
        // The window closes and its thread ends before the manager is shut down.
        window_.reset();
        StatusManagerTest::TearDown();
    }

    SM_ENGINE_NODE* node_ = nullptr;
    std::unique_ptr<RecordingWindow> window_;
};

TEST_F(TrackingTest, ARescanFollowsWhatChangedInTheRegistry) {
    const std::string a = Narrow16(kPrinter), b = Narrow16(kOther);
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> records;
        std::vector<std::string> callbacks;
        std::vector<std::string> engineNames;
        std::vector<std::string> window;  // "renamed NAME", "close"
    } cases[] = {
        {"a rename: one rescan pairs the vanished record with the new name",
         [] { MoveKey(kPrinter, u"Velto Laser"); },
         {"Velto Laser@USB001", b + "@USB002"},
         {"renamed " + a + " Velto Laser"},
         {"Velto Laser"},
         {"renamed Velto Laser"}},
        {"a change of case only: the window hears it, the monitor and the engine do not",
         [] { SetText(std::u16string(kPrintersKey) + kPrinter, u"Name", u"VELTO QMT-A20"); },
         {"VELTO QMT-A20@USB001", b + "@USB002"},
         {},
         {},
         {"renamed VELTO QMT-A20"}},
        {"a port change: the window is told to close, the record takes the port",
         [] { SetText(std::u16string(kPrintersKey) + kPrinter, u"Port", u"LPT1:"); },
         {a + "@LPT1:", b + "@USB002"},
         {},
         {},
         {"close"}},
        {"a port differing in case only is no change",
         [] { SetText(std::u16string(kPrintersKey) + kPrinter, u"Port", u"usb001"); },
         {a + "@USB001", b + "@USB002"},
         {},
         {},
         {}},
        {"two deletions at once: both go in one rescan",
         [] {
             // Two removals give two callbacks but only one window notice, because the window is
             // registered for the first printer alone.
             DeleteTree(std::u16string(kPrintersKey) + kPrinter);
             DeleteTree(std::u16string(kPrintersKey) + kOther);
         },
         {},
         {"removed " + b, "removed " + a},  // in the registry's order
         {},
         {"removed"}},
        {"a printer being deleted counts as vanished though its key is there",
         [] { SetDword(std::u16string(kPrintersKey) + kOther, u"Status", 0x4); },
         {a + "@USB001"},
         {"removed " + b},
         {},
         {}},
        {"a new name on another port is a removal and an addition",
         [] { MoveKey(kOther, u"Second Laser", u"USB003"); },
         {a + "@USB001", "Second Laser@USB003"},
         {"removed " + b},
         {},
         {}},
        {"an unreadable value ends the rescan with nothing changed",
         [] {
             // This would be a rename on its own. The other printer's missing port stops the
             // rescan before that is applied, so the old name is still expected in the records.
             MoveKey(kPrinter, u"Velto Laser");
             DeleteValue(std::u16string(kPrintersKey) + kOther, u"Port");
         },
         {a + "@USB001", b + "@USB002"},
         {},
         {},
         {}},
        {"a new printer is added after the others",
         [] { MoveKey(u"none", u"Third Laser", u"USB004"); },
         {a + "@USB001", b + "@USB002", "Third Laser@USB004"},
         {},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already run SetUp once. Tearing down first gives each case a fresh
        // machine, and the last case is torn down by the framework.
        TearDown();
        SetUp();
        Start();
        c.change();
        // Leaves only the callbacks that the notification itself causes.
        Log().calls.clear();
        Devices();
        // Notices are posted: wait for as many as the case expects.
        window_->WaitCount(c.window.size(), [](const Received& r) { return !IsStatus(r); });
        // Records() returns sorted text, so the expectation is sorted too: "Office Laser@USB002"
        // moves ahead of "Velto QMT-A20@USB001".
        auto expected = c.records;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Records(), expected);
        EXPECT_EQ(Log().Calls(), c.callbacks);
        EXPECT_EQ(EngineNames(), c.engineNames);
        std::vector<std::string> told;
        const HWND sm = SmWindow();
        for (const auto& r : window_->All()) {
            // Applies to status reports as well, though they add nothing to the list compared
            // below.
            EXPECT_EQ(r.wParam, reinterpret_cast<WPARAM>(sm));
            if (r.message == WM_PSW_CLOSE) told.push_back("close");
            if (r.message == WM_PSW_PRINTER_REMOVED) told.push_back("removed");
            if (r.message == WM_COPYDATA && r.code == SMCD_PRINTER_RENAMED) {
                std::u16string name;
                // Puts the UTF-16LE name together two bytes at a time and stops at the terminator
                // or before an odd last byte: 56 00 gives 0x56, "V".
                for (size_t i = 0; i + 1 < r.bytes.size() && (r.bytes[i] | r.bytes[i + 1]); i += 2)
                    name.push_back(char16_t(r.bytes[i] | r.bytes[i + 1] << 8));
                told.push_back("renamed " + Narrow16(name));
            }
        }
        EXPECT_EQ(told, c.window);
    }
}

TEST_F(TrackingTest, ARenamedPrintersNodeAndJobRequestsFollowTheNewName) {
    Start();
    MoveKey(kPrinter, u"Velto Laser");
    Devices();
    EXPECT_EQ(Narrow(node_->pszPrinterName), "Velto Laser");
    // The same node is found under the new name, so the engine stays open across a rename.
    EXPECT_EQ(korv::sm::FindNode(u"Velto Laser", kPort), node_);
    // The window hears of the rename (its answer may come after the
    // manager stopped waiting for it) before the record is cleared.
    auto renamed = [](const Received& r) { return r.message == WM_COPYDATA && r.code == SMCD_PRINTER_RENAMED; };
    ASSERT_TRUE(window_->WaitCount(1, renamed));
    // A second notification finds nothing more to do.
    Log().calls.clear();
    window_->Clear();
    Devices();
    // The first rescan already took over the new name, so this one finds record and registry in
    // agreement.
    EXPECT_TRUE(Log().Calls().empty());
    // The engine's own status reports (the rename makes it report again,
    // whenever its thread gets to it) are no work of this notification.
    for (const Received& r : window_->All())
        EXPECT_TRUE(r.message == WM_COPYDATA && r.code == SMCD_STATUS) << "message " << r.message << ", code " << r.code;
}

TEST_F(TrackingTest, APortNameWithAnExclamationMarkStartsNoWindowOnAPortChange) {
    Start();
    // Registered under a port whose new name the window's command line
    // cannot carry.
    SetText(std::u16string(kPrintersKey) + kPrinter, u"Port", u"NE01!:");
    Devices();
    // The window on the old port is still told to close, even though none can be started for the
    // new one.
    ASSERT_TRUE(window_->WaitCount(1, [](const Received& r) { return r.message == WM_PSW_CLOSE; }));
    std::lock_guard lock(korv::sm::S().lock);
    const auto& trace = korv::sm::S().trace;
    // An empty trace must end the test here, as back() below needs at least one entry.
    ASSERT_FALSE(trace.empty());
    // Only the newest entry is examined, so anything traced after the one naming the port would
    // fail the test.
    EXPECT_NE(Narrow16(trace.back()).find("NE01!:"), std::string::npos);
}

class SharingTest : public TrackingTest {
protected:
    // Whether the event was set since the last look.
    static bool Took(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
};

TEST_F(SharingTest, StartAndStopOnlyOnTheShareCountsEdges) {
    Start();
    // No server program is installed on this machine, so Init leaves the flag false. It is set by
    // hand because the events are set only while the server counts as started.
    korv::sm::S().serverStarted = true;
    HANDLE start = korv::sm::S().rpcStart, stop = korv::sm::S().rpcStop;
    // Clears anything left set by the start-up, so the first step sees only its own events.
    Took(start);
    Took(stop);
    const struct {
        const char* what;
        std::function<void()> change;
        LONG count;
        bool start, stop;
        std::vector<std::string> records;
    } steps[] = {
        {"the first share starts", [] { Share(kPrinter, u"Laser1"); }, 1, true, false,
         {"Velto QMT-A20@USB001[Laser1]", "Office Laser@USB002"}},
        {"a second share changes nothing", [] { Share(kOther, u"Office"); }, 2, false, false,
         {"Velto QMT-A20@USB001[Laser1]", "Office Laser@USB002[Office]"}},
        {"a share renamed keeps the count", [] { Share(kPrinter, u"Front Desk"); }, 2, false, false,
         {"Velto QMT-A20@USB001[Front Desk]", "Office Laser@USB002[Office]"}},
        {"a share renamed in case only is the same share", [] { Share(kPrinter, u"FRONT DESK"); }, 2, false, false,
         {"Velto QMT-A20@USB001[Front Desk]", "Office Laser@USB002[Office]"}},
        {"one of two unshared", [] { Unshare(kOther); }, 1, false, false,
         {"Velto QMT-A20@USB001[Front Desk]", "Office Laser@USB002"}},
        {"the last unshared stops", [] { Unshare(kPrinter); }, 0, false, true,
         {"Velto QMT-A20@USB001", "Office Laser@USB002"}},
        {"shared again starts again", [] { Share(kOther, u"Office"); }, 1, true, false,
         {"Velto QMT-A20@USB001", "Office Laser@USB002[Office]"}},
        {"a shared printer removed stops", [] { DeleteTree(std::u16string(kPrintersKey) + kOther); }, 0, false, true,
         {"Velto QMT-A20@USB001"}},
    };
    // Unlike the cases of the rescan test, these steps build on one another. The count runs 1, 2,
    // 2, 2, 1, 0, 1, 0, with a start expected at each 0 to 1, a stop at each 1 to 0, and neither
    // at 1 to 2 or 2 to 1.
    for (const auto& s : steps) {
        s.change();
        Devices();
        EXPECT_EQ(korv::sm::S().shareCount.load(), s.count) << s.what;
        // Looking also resets the event, so a start in one step cannot be mistaken for one in the
        // next.
        EXPECT_EQ(Took(start), s.start) << s.what;
        EXPECT_EQ(Took(stop), s.stop) << s.what;
        auto expected = s.records;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Records(), expected) << s.what;
    }
}

TEST_F(SharingTest, NoEventsWhileTheServerWasNotStarted) {
    Start();
    korv::sm::S().serverStarted = false;
    HANDLE start = korv::sm::S().rpcStart, stop = korv::sm::S().rpcStop;
    Took(start);
    Share(kPrinter, u"Laser1");
    Devices();
    // The count is kept even with no server. Only the events depend on the flag, so both edges, 0
    // to 1 and back, must leave them unset.
    EXPECT_EQ(korv::sm::S().shareCount.load(), 1);
    Unshare(kPrinter);
    Devices();
    EXPECT_EQ(korv::sm::S().shareCount.load(), 0);
    EXPECT_FALSE(Took(start));
    EXPECT_FALSE(Took(stop));
}

TEST_F(SharingTest, AfterTheServerStartsAgainEverySharesCountedOnceAndStillFound) {
    Start([] {
        Share(kPrinter, u"Laser1");
        Share(kOther, u"Office");
    });
    // Both shares were in the registry before Init, so the start-up scan alone counted them.
    EXPECT_EQ(korv::sm::S().shareCount.load(), 2);
    // The tray instance ended the server and starts it again; the program
    // is there this time.
    SendMessageW(SmWindow(), WM_SM_STOP_RPC, 0, 0);
    EXPECT_FALSE(korv::sm::S().serverStarted.load());
    ASSERT_TRUE(plat::modules::InstallIntoSystemFolder(KORV_ANY_PROGRAM));
    const std::string program = std::filesystem::path(KORV_ANY_PROGRAM).filename().string();
    // Searches for the folder the program was installed into and puts a copy named ZUDRPCSK.EXE
    // beside it.
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
        if (e.path().filename() == program)
            std::filesystem::copy_file(e.path(), e.path().parent_path() / "ZUDRPCSK.EXE");
    HANDLE start = korv::sm::S().rpcStart;
    // Clears the event, so that the look after the restart can only see one set by the restart.
    Took(start);
    SendMessageW(SmWindow(), WM_SM_START_RPC, 0, 0);
    ASSERT_TRUE(korv::sm::S().serverStarted.load());
    // Still 2: counting the same shares again on top of the old count would give 4, and the last
    // unshare would then not bring it to 0.
    EXPECT_EQ(korv::sm::S().shareCount.load(), 2);
    EXPECT_TRUE(Took(start));
    EXPECT_FALSE(Took(start));
    EXPECT_EQ(Records(), (std::vector<std::string>{"Office Laser@USB002[Office]", "Velto QMT-A20@USB001[Laser1]"}));
    // A remote request by share still finds its printer.
    auto payload = Payload(EMON_CTL_CANCEL, 12, u"laser1", {});
    // The request holds the cancel code, job 12 and the share in lower case, while the record has
    // "Laser1", so the share must be found without regard to case. The second string is empty, so
    // its offset is 0.
    COPYDATASTRUCT cds{SMCD_REMOTE_JOB_REQUEST, DWORD(payload.size()), payload.data()};
    Log().calls.clear();
    SendMessageW(SmWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    DWORD result = 99;
    // The manager leaves its answer in its own key, in a value named after the share as the
    // request spelled it.
    ASSERT_TRUE(GetDword(SM_MONITOR_KEY, u"laser1", result));
    EXPECT_EQ(result, SM_SHARE_DONE);
    EXPECT_EQ(Log().Calls(), std::vector<std::string>{"cancel 12"});
}

}  // namespace
