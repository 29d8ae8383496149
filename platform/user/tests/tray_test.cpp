// The tray: icons added, changed and removed, clicked by the scripted user,
// the shell restarting, and the session's tray file byte by byte.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "plat/scripted_user.h"
#include "plat/tray_format.h"
#include "user_fixture.h"
#include "win/shell.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// Data puts this number in each record and the filter in SetUp looks for it, so both must use the
// same value.
constexpr UINT kTrayNotify = WM_USER + 77;

// Fixture that keeps just the tray's callback and the shell's restart message in calls_. The
// filter holds a pointer to the fixture, which is sound because the base TearDown clears g_answer
// while the fixture still exists.
class TrayTest : public UserTest {
protected:
    // The base SetUp goes first because it clears g_answer and would wipe the filter set below.
    // The restart is pumped out before the filter is in place, so its messages to leftover windows
    // never reach calls_.
    void SetUp() override {
        UserTest::SetUp();
        script::RestartShell();  // an empty tray
        script::Pump();
        calls_.clear();
        // Returning nullopt lets RecordingProc pass the message on to DefWindowProcW, so the
        // filter watches without changing an answer.
        g_answer = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (m == kTrayNotify || m == RegisterWindowMessageW(u"TaskbarCreated")) calls_.push_back({h, m, w, l});
            return std::nullopt;
        };
    }
    // Fills every field whatever the flags say, so a test can show that the tray takes only the
    // fields whose flag is set. The size picks the record layout, by default the oldest. The tip
    // must not be null.
    NOTIFYICONDATAW Data(HWND h, UINT id, UINT flags, LPCWSTR tip = u"", DWORD size = NOTIFYICONDATAW_V1_SIZE) {
        NOTIFYICONDATAW d{};
        d.cbSize = size;
        d.hWnd = h;
        d.uID = id;
        d.uFlags = flags;
        d.uCallbackMessage = kTrayNotify;
        d.hIcon = reinterpret_cast<HICON>(static_cast<uintptr_t>(0x5678));
        // Stops at 127 characters, so the last of the 128 stays zero from d{} and the tip is
        // always terminated.
        for (size_t i = 0; tip[i] && i < 127; i++) d.szTip[i] = tip[i];
        return d;
    }
    // Compared as a whole, so a test checks window, message, both parameters and, through the
    // vector, the order.
    struct Call {
        HWND h;
        UINT m;
        WPARAM w;
        LPARAM l;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls_;
};

// Follows one icon from the add through its listing to the mouse messages its window gets.
TEST_F(TrayTest, ClickOnAnIconReachesItsWindow) {
    HWND w = Make(u"Status");
    auto d = Data(w, 1001, NIF_MESSAGE | NIF_ICON | NIF_TIP, u"Printer Status Window");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    auto icons = script::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, w);
    EXPECT_EQ(icons[0].id, 1001u);
    EXPECT_EQ(icons[0].tip, u"Printer Status Window");
    EXPECT_EQ(icons[0].icon, 0x5678u);
    EXPECT_EQ(icons[0].processId, GetCurrentProcessId());

    EXPECT_TRUE(script::ClickTrayIcon(w, 1001));
    EXPECT_TRUE(script::ClickTrayIcon(w, 1001, script::TrayButton::Right));
    EXPECT_TRUE(calls_.empty());  // posted: the window's loop handles them
    script::Pump();
    // The first parameter carries the icon's id and the second the mouse message. Each click gives
    // a press and a release, so two clicks make four entries.
    EXPECT_EQ(calls_, (std::vector<Call>{{w, kTrayNotify, 1001, WM_LBUTTONDOWN},
                                         {w, kTrayNotify, 1001, WM_LBUTTONUP},
                                         {w, kTrayNotify, 1001, WM_RBUTTONDOWN},
                                         {w, kTrayNotify, 1001, WM_RBUTTONUP}}));
    // No icon has this id yet; the same click succeeds below once 1002 is added.
    EXPECT_FALSE(script::ClickTrayIcon(w, 1002));

    // The pointer rests on the icon, in the tray at the screen's bottom
    // right, where a window's pop-up menu then opens.
    POINT p{};
    // The failed click on 1002 came last, so this also needs the pointer to be still where the
    // clicks on 1001 left it. On a screen 768 high, y must be above 738.
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_GT(p.x, GetSystemMetrics(SM_CXSCREEN) / 2);
    EXPECT_GT(p.y, GetSystemMetrics(SM_CYSCREEN) - 30);
    // NIF_MESSAGE alone is enough for a clickable icon; neither picture nor tip is needed.
    auto d2 = Data(w, 1002, NIF_MESSAGE);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d2));
    ASSERT_TRUE(script::ClickTrayIcon(w, 1002));
    POINT q{};
    GetCursorPos(&q);
    EXPECT_NE(q.x, p.x);  // each icon has its own place
    EXPECT_EQ(q.y, p.y);
    Shell_NotifyIconW(NIM_DELETE, &d2);
}

// An icon is known by its window and id together; every call below is judged by that pair.
TEST_F(TrayTest, AddModifyDeleteAndTheirErrors) {
    HWND w = Make(u"Owner");
    // The record holds a callback number, but NIF_MESSAGE is not set, so the tray must ignore it
    // and the click below fails.
    auto plain = Data(w, 1, NIF_ICON);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &plain));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &plain));  // the same window and id twice
    EXPECT_FALSE(script::ClickTrayIcon(w, 1));          // no callback asked for

    // A change touches only the fields it names.
    auto tip = Data(w, 1, NIF_TIP | NIF_MESSAGE, u"Changed");
    // NIF_ICON is not set here, so this null must not replace the stored 0x5678.
    tip.hIcon = nullptr;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tip));
    auto icons = script::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, u"Changed");
    EXPECT_EQ(icons[0].icon, 0x5678u);
    // Flags add up over calls: NIF_ICON from the add, the other two from the change.
    EXPECT_EQ(icons[0].flags, static_cast<UINT>(NIF_ICON | NIF_TIP | NIF_MESSAGE));
    EXPECT_TRUE(script::ClickTrayIcon(w, 1));

    // The oldest layout holds 64 characters with the terminator.
    std::u16string longTip(100, u'x');
    // Of the 100 characters the oldest layout keeps 63 plus the terminator; the full layout below
    // has room for all 100.
    auto cut = Data(w, 1, NIF_TIP, longTip.c_str());
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &cut));
    EXPECT_EQ(script::TrayIcons()[0].tip.size(), 63u);
    auto full = Data(w, 1, NIF_TIP, longTip.c_str(), sizeof(NOTIFYICONDATAW));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &full));
    EXPECT_EQ(script::TrayIcons()[0].tip.size(), 100u);

    struct Bad {
        const char* name;
        DWORD message;
        NOTIFYICONDATAW data;
    };
    auto shortData = Data(w, 1, NIF_TIP);
    shortData.cbSize = 8;
    // The missing icons use id 9, which was never added, and 8 bytes is less than even the oldest
    // layout.
    std::vector<Bad> bad{
        {"modify a missing icon", NIM_MODIFY, Data(w, 9, NIF_TIP)},
        {"delete a missing icon", NIM_DELETE, Data(w, 9, 0)},
        {"add for no window", NIM_ADD, Data(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFF0000)), 2, NIF_ICON)},
        {"record too short", NIM_ADD, shortData},
        {"unknown message", 9, Data(w, 1, 0)},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(Shell_NotifyIconW(b.message, &b.data));
    }
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));

    // The record still has the flags of the first add; window and id are enough to find the icon.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &plain));
    EXPECT_TRUE(script::TrayIcons().empty());
}

TEST_F(TrayTest, IconsOfGoneWindowsAreDroppedAndTheShellRestartAsksForThemAgain) {
    HWND keep = Make(u"Keep");
    // Made without Make because the test destroys this window itself.
    HWND gone = CreateWindowExW(0, kClass, u"Gone", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Both icons use id 1, so only the window tells them apart.
    auto a = Data(keep, 1, NIF_MESSAGE), b = Data(gone, 1, NIF_MESSAGE);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &a));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &b));
    // No NIM_DELETE is sent for this icon; the tray has to notice that its window is gone.
    DestroyWindow(gone);
    auto icons = script::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, keep);

    UINT created = RegisterWindowMessageW(u"TaskbarCreated");
    EXPECT_GE(created, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageW(u"taskbarcreated"), created);  // case ignored
    EXPECT_NE(RegisterWindowMessageW(u"Another"), created);
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);

    // The list is empty at once, but the message is posted and arrives only with Pump.
    script::RestartShell();
    EXPECT_TRUE(script::TrayIcons().empty());
    script::Pump();
    EXPECT_EQ(calls_, (std::vector<Call>{{keep, created, 0, 0}}));
}

// Without a broker the process numbers registered messages itself: every
// name its own number, kept for the process's life.
TEST_F(TrayTest, RegisteredMessagesWithoutABrokerStayApartWithinTheProcess) {
    std::map<UINT, std::u16string> seen;
    // The letter changes with each step and the run of x grows every 26 steps: 0 gives KorvNameAx,
    // 27 gives KorvNameBxx, 599 ends in B and 24 x. No two names are equal, even with case
    // ignored.
    for (int i = 0; i < 600; ++i) {
        std::u16string name = u"KorvName" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(i / 26 + 1, u'x');
        UINT msg = RegisterWindowMessageW(name.c_str());
        ASSERT_GE(msg, 0xC000u) << i;
        ASSERT_LE(msg, 0xFFFFu) << i;
        // emplace refuses a key already present, so fresh is false when two names share a number.
        auto [it, fresh] = seen.emplace(msg, name);
        EXPECT_TRUE(fresh) << "two names on one number: " << i;
    }
    for (auto& [msg, name] : seen) {
        std::u16string lower = name;
        for (auto& c : lower) c = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
        EXPECT_EQ(RegisterWindowMessageW(lower.c_str()), msg);
    }
    // 255 characters is the longest name taken; one more is refused with an error.
    std::u16string longest(255, u'L'), tooLong(256, u'L');
    EXPECT_GE(RegisterWindowMessageW(longest.c_str()), 0xC000u);
    SetLastError(0);
    EXPECT_EQ(RegisterWindowMessageW(tooLong.c_str()), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST_F(TrayTest, TheSessionTrayFileIsSharedByTheMachine) {
    // Windows first, then the machine: the icons go to the session's file.
    HWND w = Make(u"Status");
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path root = fs::temp_directory_path() / ("korv-tray-" + std::to_string(getpid()));
    fs::create_directories(root / "run");
    setenv("KORV_MACHINE", root.c_str(), 1);
    auto d = Data(w, 7, NIF_MESSAGE | NIF_TIP, u"Hi");
    // Results are only stored until the variable is unset and the folder removed. A failing ASSERT
    // returns at once and would leave KORV_MACHINE set for later tests.
    bool added = Shell_NotifyIconW(NIM_ADD, &d);
    std::vector<script::TrayIcon> fromFile;
    bool decoded = false;
    // Read before the delete below, while the icon is still in the file. If the file is missing,
    // decoded stays false.
    if (std::ifstream in(root / "run" / "tray-0", std::ios::binary); in) {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        decoded = plat::tray_format::Decode(bytes, fromFile);
    }
    // Must run while KORV_MACHINE is still set, so that it reaches the same file as the add.
    bool deleted = Shell_NotifyIconW(NIM_DELETE, &d);
    unsetenv("KORV_MACHINE");
    fs::remove_all(root);
    EXPECT_TRUE(added);
    EXPECT_TRUE(deleted);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(fromFile.size(), 1u);
    EXPECT_EQ(fromFile[0].window, w);
    EXPECT_EQ(fromFile[0].tip, u"Hi");
    // This process's own list never saw it.
    EXPECT_TRUE(script::TrayIcons().empty());
}

TEST(TrayFormat, GoldenBytesAndDamagedFiles) {
    script::TrayIcon t;
    t.window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x000100A4));
    t.id = 1001;
    t.flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    t.callbackMessage = 0x8001;
    t.icon = 0x1234;
    t.processId = 42;
    t.tip = u"Hi";
    auto bytes = plat::tray_format::Encode({t});
    // A 16-byte header and one record of 288 bytes: 32 of fixed fields and 128 two-byte characters
    // of tip. The header stores 288 as 0x20, 0x01, low byte first.
    ASSERT_EQ(bytes.size(), 16u + 288u);
    const std::vector<uint8_t> head{
        'K', 'T', 'R', 'Y', 1, 0, 0x20, 0x01, 1, 0, 0, 0, 0, 0, 0, 0,  // header
        0xA4, 0x00, 0x01, 0x00, 0xE9, 0x03, 0, 0, 7, 0, 0, 0, 0x01, 0x80, 0, 0,  // window, id, flags, callback
        0x34, 0x12, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0,  // icon, state, process, reserved
        'H', 0, 'i', 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(head.size())), head);
    // The head is 54 bytes long, so the other 250, the unused rest of the tip, must be zero.
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(head.size()), bytes.end(), [](uint8_t b) { return b == 0; }));

    std::vector<script::TrayIcon> out;
    ASSERT_TRUE(plat::tray_format::Decode(bytes, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].tip, u"Hi");
    EXPECT_EQ(out[0].callbackMessage, 0x8001u);

    struct Damage {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // Offsets count from the file's start, and the record begins at 16. Flags are at 16 + 8 = 24,
    // and the tip starts at 48, so 58 is its sixth character, past the terminator of "Hi". A count
    // of 2 would need 592 bytes where there are 304.
    std::vector<Damage> damage{{"magic", 0, 'X'},         {"version", 4, 2},       {"record size", 6, 0x21},
                               {"count", 8, 2},           {"reserved", 12, 1},     {"no window", 16, 0},
                               {"unknown flags", 24, 0x80}, {"record reserved", 44, 1}, {"text after the end", 16 + 32 + 10, 'z'}};
    for (const Damage& d : damage) {
        SCOPED_TRACE(d.name);
        auto bad = bytes;
        // The handle has two non-zero bytes, so all four must be cleared to make it null.
        if (d.at == 16) std::fill(bad.begin() + 16, bad.begin() + 20, 0);
        else bad[d.at] = d.value;
        std::vector<script::TrayIcon> kept{t};
        EXPECT_FALSE(plat::tray_format::Decode(bad, kept));
        EXPECT_EQ(kept.size(), 1u);  // untouched
    }
    auto unterminated = bytes;
    // The high bytes are already zero, so this makes 128 letters with no terminator.
    for (size_t i = 0; i < 128; i++) unterminated[48 + 2 * i] = 'a';
    EXPECT_FALSE(plat::tray_format::Decode(unterminated, out));
    EXPECT_FALSE(plat::tray_format::Decode(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), out));
    EXPECT_FALSE(plat::tray_format::Decode({}, out));
}

}  // namespace
