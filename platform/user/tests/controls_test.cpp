// The standard controls: what they keep, what they tell their parent and
// how they take a user's input.
#include <algorithm>
#include <string>
#include <vector>

#include "plat/scripted_user.h"
#include "user_fixture.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// One WM_COMMAND as the parent received it. The text is copied on arrival, because a handler may
// change the control right afterwards; the defaulted comparison lets tests compare whole sequences
// at once.
struct Note {
    UINT id;
    UINT code;
    std::u16string text;  // the control's text when it told
    bool operator==(const Note&) const = default;
};

// Gives each test a visible parent window whose messages pass through g_answer. WM_COMMAND is
// logged in notes_ and offered to onCommand; the parent's other messages go to onParent if a test
// has set it. Tests create children with Control, act on them, and drain the log with Notes or
// Codes.
class ControlTest : public ScriptedTest {
protected:
    void SetUp() override {
        ScriptedTest::SetUp();
        parent_ = Make(u"Parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        // The lambda captures this and reads parent_, notes_ and both hooks, so it is valid just
        // as long as the fixture is.
        g_answer = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (h != parent_) return std::nullopt;
            if (m == WM_COMMAND) {
                // Logged before onCommand runs, so a notification caused inside the handler lands
                // after the one that caused it, and the text is the one before the handler's
                // changes.
                notes_.push_back({LOWORD(w), HIWORD(w), script::Text(reinterpret_cast<HWND>(l))});
                if (onCommand) onCommand(LOWORD(w), HIWORD(w), reinterpret_cast<HWND>(l));
                // WM_COMMAND ends here whether or not onCommand is set; onParent does not get to
                // see it.
                return 0;
            }
            if (onParent) return onParent(m, w, l);
            return std::nullopt;
        };
    }
    void TearDown() override {
        // The hooks capture locals of the test body by reference, and those are gone by now. They
        // are cleared before the base class cleans up, since windows going away can still send
        // messages to the parent.
        onCommand = nullptr;
        onParent = nullptr;
        ScriptedTest::TearDown();
    }
    // For a child window the menu argument carries the control id. The default height of 39 is
    // three rows of 13 pixels, the item height the list tests below count on.
    HWND Control(LPCWSTR cls, DWORD style, int id = 100, LPCWSTR text = u"", int cx = 100, int cy = 39) {
        HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, cx, cy, parent_,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // Hands out the log and leaves it empty, so each check sees what was told since the last one.
    // A bare call simply throws the log away.
    std::vector<Note> Notes() { return std::exchange(notes_, {}); }
    // Drains the log just as Notes does, so the two cannot be used one after the other on the same
    // events.
    std::vector<UINT> Codes() {
        std::vector<UINT> out;
        for (auto& n : Notes()) out.push_back(n.code);
        return out;
    }
    // Keys go to the focus window and are run as a loop would.
    void TypeInto(HWND h, std::u16string_view text) {
        SetFocus(h);
        // Drops what the focus change told, leaving the notifications of the typing alone.
        Notes();
        script::Type(text);
        script::Pump();
    }

    HWND parent_ = nullptr;
    std::vector<Note> notes_;
    std::function<void(UINT, UINT, HWND)> onCommand;
    std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)> onParent;
};

TEST_F(ControlTest, EditTellsUpdateThenChangeAndTheHandlerMayRewriteTheText) {
    HWND edit = Control(u"Edit", ES_AUTOHSCROLL);
    Notes();
    SetWindowTextW(edit, u"ab");
    EXPECT_EQ(Notes(), (std::vector<Note>{{100, EN_UPDATE, u"ab"}, {100, EN_CHANGE, u"ab"}}));

    // A handler keeps the text to three characters from inside EN_UPDATE.
    onCommand = [](UINT, UINT code, HWND ctl) {
        // The length test also ends the recursion: SetWindowTextW sends EN_UPDATE again from
        // inside this handler, but with three characters the second call does nothing.
        if (code == EN_UPDATE && GetWindowTextLengthW(ctl) > 3) {
            WCHAR t[16];
            // The count includes the terminator, so 4 copies three characters.
            GetWindowTextW(ctl, t, 4);
            SetWindowTextW(ctl, t);
        }
    };
    // Puts the caret behind "ab", so that the typed text is appended.
    SendMessageW(edit, EM_SETSEL, 2, 2);
    TypeInto(edit, u"cd");
    EXPECT_EQ(script::Text(edit), u"abc");
    auto notes = Notes();
    // The typed "d" made "abcd"; the nested rewrite told its own pair
    // before the outer EN_CHANGE, which sees the rewritten text.
    ASSERT_GE(notes.size(), 4u);
    EXPECT_EQ(notes[notes.size() - 4], (Note{100, EN_UPDATE, u"abcd"}));
    EXPECT_EQ(notes[notes.size() - 3], (Note{100, EN_UPDATE, u"abc"}));
    EXPECT_EQ(notes[notes.size() - 2], (Note{100, EN_CHANGE, u"abc"}));
    EXPECT_EQ(notes[notes.size() - 1], (Note{100, EN_CHANGE, u"abc"}));
    DWORD start = 99, end = 99;
    SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // The caret stood behind a longer text when the handler cut it; it must not be left past the
    // new end. The starting value of 99 would fail here if nothing were written.
    EXPECT_LE(end, 3u);
}

TEST_F(ControlTest, EditLimitsTypingAndPasteButNotSetText) {
    HWND edit = Control(u"Edit", ES_AUTOHSCROLL);
    SendMessageW(edit, EM_LIMITTEXT, 5, 0);
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 5);
    TypeInto(edit, u"1234567");
    EXPECT_EQ(script::Text(edit), u"12345");
    // Five of the seven keys fit; "6" and "7" are refused, each with one beep and one EN_MAXTEXT.
    EXPECT_EQ(script::Beeps().size(), 2u);
    auto codes = Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), static_cast<UINT>(EN_MAXTEXT)), 2);

    SetWindowTextW(edit, u"longer than five");
    EXPECT_EQ(script::Text(edit), u"longer than five");

    // Paste replaces the selection with as much as fits, one line only.
    SetWindowTextW(edit, u"ab");
    // Selects the "b". Once it is replaced, one of the five allowed characters is in use, so
    // exactly the four of "XYZW" fit.
    SendMessageW(edit, EM_SETSEL, 1, 2);
    script::SetClipboardText(u"XYZW\r\nnext");
    script::PressKey('V', script::kControl);
    script::Pump();
    EXPECT_EQ(script::Text(edit), u"aXYZW");

    // Editing keys: backspace, delete, a replaced selection.
    SendMessageW(edit, EM_SETSEL, 0, -1);
    TypeInto(edit, u"9");
    EXPECT_EQ(script::Text(edit), u"9");
    // With nothing selected the text goes in at the caret, which stands behind the "9".
    SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"876"));
    EXPECT_EQ(script::Text(edit), u"9876");
    // Step by step: Backspace takes the "6" and leaves "987", Home moves the caret to the front,
    // Delete takes the "9" and leaves "87".
    script::PressKey(VK_BACK);
    script::PressKey(VK_HOME);
    script::PressKey(VK_DELETE);
    script::Pump();
    EXPECT_EQ(script::Text(edit), u"87");
    EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));
}

TEST_F(ControlTest, EditStylesRefuseWhatTheyDoNotTake) {
    struct Case {
        DWORD style;
        // The keys, what script::Text reports, and what GetWindowTextW returns. The last two
        // differ in the password row, where the screen shows asterisks but the program reads the
        // real text.
        std::u16string typed, shown, read;
        size_t beeps;
    };
    // A beep marks each refused key: "x" and "." for the number style, both letters for the
    // read-only one. In the multi-line row a single Enter is stored as a carriage return and a
    // line feed.
    for (const Case& c : {Case{ES_NUMBER, u"1x2.", u"12", u"12", 2}, Case{ES_READONLY, u"ab", u"", u"", 2},
                          Case{ES_UPPERCASE, u"aBc", u"ABC", u"ABC", 0}, Case{ES_PASSWORD, u"pw", u"**", u"pw", 0},
                          Case{ES_MULTILINE | ES_WANTRETURN, u"a\rb", u"a\r\nb", u"a\r\nb", 0}}) {
        SCOPED_TRACE(c.style);
        // Clears the beeps of the row before, so that the count belongs to this row.
        script::Reset();
        HWND edit = Control(u"Edit", c.style, 101);
        TypeInto(edit, c.typed);
        EXPECT_EQ(script::Text(edit), c.shown);
        WCHAR buf[32];
        GetWindowTextW(edit, buf, 32);
        EXPECT_EQ(std::u16string(buf), c.read);
        EXPECT_EQ(script::Beeps().size(), c.beeps);
        DestroyWindow(edit);
    }
}

TEST_F(ControlTest, OwnerDrawnComboIsMeasuredWhileItIsCreated) {
    std::vector<std::pair<UINT, UINT>> measured;  // (item, default height)
    std::vector<ULONG_PTR> deleted;
    // Has to be set before the combo box is created, because the measuring messages arrive inside
    // CreateWindowExW.
    onParent = [&](UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_MEASUREITEM) {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
            EXPECT_EQ(mi->CtlType, static_cast<UINT>(ODT_COMBOBOX));
            EXPECT_EQ(mi->CtlID, 100u);
            measured.emplace_back(mi->itemID, mi->itemHeight);
            // Item -1 is the selection field and other numbers are list items. Two different
            // answers, 20 and 16, show below that each is kept in its own place.
            mi->itemHeight = mi->itemID == static_cast<UINT>(-1) ? 20 : 16;
            return TRUE;
        }
        if (m == WM_DELETEITEM) {
            deleted.push_back(reinterpret_cast<DELETEITEMSTRUCT*>(l)->itemData);
            return TRUE;
        }
        return std::nullopt;
    };
    HWND combo = Control(u"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 100, u"", 100, 100);
    // The parent is asked twice, for the field first, and each question offers a default height:
    // 18 for the field, 13 for an item.
    EXPECT_EQ(measured, (std::vector<std::pair<UINT, UINT>>{{static_cast<UINT>(-1), 18u}, {0u, 13u}}));
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 20);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0), 16);
    SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), 24);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 24);

    // Without CBS_HASSTRINGS the items are their data.
    for (LPARAM d : {0x11, 0x22, 0x33}) SendMessageW(combo, CB_ADDSTRING, 0, d);
    EXPECT_EQ(SendMessageW(combo, CB_GETITEMDATA, 1, 0), 0x22);
    // The search compares the data values themselves, so 0x33 is found at index 2, while 0x44
    // below matches nothing.
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), 0x33), 2);
    EXPECT_EQ(SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), 0x44), CB_ERR);
    // The return value is the number of items left, not a success flag.
    EXPECT_EQ(SendMessageW(combo, CB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(deleted, (std::vector<ULONG_PTR>{0x11}));
}

TEST_F(ControlTest, ComboBoxItemsSearchAndTheNotificationsOfAChoice) {
    HWND combo = Control(u"ComboBox", CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, 100, u"", 100, 100);
    for (LPCWSTR s : {u"Letter", u"A4", u"Legal"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    // CBS_SORT orders by text, not by arrival: "Legal" comes before "Letter" at the third
    // character.
    EXPECT_EQ(script::Items(combo), (std::vector<std::u16string>{u"A4", u"Legal", u"Letter"}));
    struct Find {
        UINT msg;
        // The search starts with the item behind this one and wraps at the end; -1 starts at the
        // top. From 1, "le" finds 2; from 2 it passes the end and "A4" and finds 1.
        int after;
        LPCWSTR text;
        LRESULT found;
    };
    // Case does not count in either search. CB_FINDSTRING takes a prefix, CB_FINDSTRINGEXACT the
    // whole text, so "Let" finds nothing in the second kind.
    for (const Find& f : {Find{CB_FINDSTRING, -1, u"le", 1}, Find{CB_FINDSTRING, 1, u"le", 2},
                          Find{CB_FINDSTRING, 2, u"LE", 1}, Find{CB_FINDSTRINGEXACT, -1, u"LETTER", 2},
                          Find{CB_FINDSTRINGEXACT, -1, u"Let", CB_ERR}, Find{CB_FINDSTRING, -1, u"B", CB_ERR}}) {
        SCOPED_TRACE(testing::Message() << f.after);
        EXPECT_EQ(SendMessageW(combo, f.msg, static_cast<WPARAM>(f.after), reinterpret_cast<LPARAM>(f.text)), f.found);
    }

    // Programs set the selection silently; a drop-down list shows only
    // its items.
    Notes();
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(script::Text(combo), u"Legal");
    // An index past the end is an error that also clears the selection, hence the empty text
    // below.
    EXPECT_EQ(SendMessageW(combo, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(script::Text(combo), u"");
    // Setting the text of a drop-down list selects the item with that text, whatever its case.
    // "B5" below matches no item and fails, leaving "Letter" selected, as the first notes of the
    // next choice show.
    EXPECT_EQ(SendMessageW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"letter")), TRUE);
    EXPECT_EQ(script::Selection(combo), 2);
    EXPECT_EQ(SendMessageW(combo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"B5")), CB_ERR);
    EXPECT_TRUE(Notes().empty());

    // A user's choice: focus, open, pick, close.
    ASSERT_TRUE(script::Choose(combo, u"a4"));
    // The text is already the new one at CBN_SELENDOK, and CBN_SELCHANGE comes last, after the
    // list has closed.
    EXPECT_EQ(Notes(), (std::vector<Note>{{100, CBN_SETFOCUS, u"Letter"},
                                          {100, CBN_DROPDOWN, u"Letter"},
                                          {100, CBN_SELENDOK, u"A4"},
                                          {100, CBN_CLOSEUP, u"A4"},
                                          {100, CBN_SELCHANGE, u"A4"}}));
    // There are three items, so index 3 is refused, and silently: the next check finds one note,
    // from the arrow key.
    EXPECT_FALSE(script::Choose(combo, 3));
    // With the list closed, an arrow moves the selection directly, so there is no opening or
    // closing to tell.
    script::PressKey(VK_DOWN);
    script::Pump();
    EXPECT_EQ(Notes(), (std::vector<Note>{{100, CBN_SELCHANGE, u"Legal"}}));
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    SetFocus(nullptr);
    // Losing the focus with the list open counts as a cancelled choice, told before the loss of
    // focus itself.
    EXPECT_EQ(Codes(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_KILLFOCUS}));
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageW(combo, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(script::Text(combo), u"");

    // An editable combo box tells of typing.
    HWND edit = Control(u"ComboBox", CBS_DROPDOWN, 101, u"", 100, 100);
    SendMessageW(edit, CB_LIMITTEXT, 2, 0);
    TypeInto(edit, u"abc");
    EXPECT_EQ(script::Text(edit), u"ab");
    // The limit is 2, so "a" and "b" each give a pair and the refused "c" gives nothing.
    EXPECT_EQ(Codes(), (std::vector<UINT>{CBN_EDITUPDATE, CBN_EDITCHANGE, CBN_EDITUPDATE, CBN_EDITCHANGE}));
}

TEST_F(ControlTest, ADropDownComboBoxEditsInAChildEditWindow) {
    HWND combo = Control(u"ComboBox", CBS_DROPDOWN | WS_TABSTOP, 101, u"", 100, 100);
    for (LPCWSTR t : {u"A4", u"Letter"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    HWND edit = GetWindow(combo, GW_CHILD);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(FindWindowExW(combo, nullptr, u"Edit", nullptr), edit);
    // The child has an id of its own, yet the notifications checked below carry the combo box's
    // 101.
    EXPECT_EQ(GetDlgCtrlID(edit), 1001);
    HWND list = Control(u"ComboBox", CBS_DROPDOWNLIST | WS_TABSTOP, 102);
    EXPECT_EQ(GetWindow(list, GW_CHILD), nullptr);  // a drop-down list has none
    // The dialog keyboard takes the edit for its combo box.
    EXPECT_EQ(GetNextDlgTabItem(parent_, edit, FALSE), list);
    // Walking back from the list lands on the combo box itself, not on the edit inside it.
    EXPECT_EQ(GetNextDlgTabItem(parent_, list, TRUE), combo);

    // The focus goes into the edit; the combo box tells it once.
    SendMessageW(combo, CB_LIMITTEXT, 3, 0);
    // The combo box passes its limit on to the edit, which is what cuts the typing below.
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 3);
    SetFocus(combo);
    EXPECT_EQ(GetFocus(), edit);
    // The focus passes through the combo box into its edit, but the parent hears of one arrival.
    EXPECT_EQ(Codes(), (std::vector<UINT>{CBN_SETFOCUS}));

    // Typing is the edit's, held to the combo box's limit, and told as the
    // combo box's editing with its text already new.
    script::Type(u"Legal");
    script::Pump();
    // "Leg" fills the limit of 3; the remaining "a" and "l" change nothing and tell nothing.
    EXPECT_EQ(script::Text(edit), u"Leg");
    EXPECT_EQ(script::Text(combo), u"Leg");
    EXPECT_EQ(Notes(), (std::vector<Note>{{101, CBN_EDITUPDATE, u"L"},
                                          {101, CBN_EDITCHANGE, u"L"},
                                          {101, CBN_EDITUPDATE, u"Le"},
                                          {101, CBN_EDITCHANGE, u"Le"},
                                          {101, CBN_EDITUPDATE, u"Leg"},
                                          {101, CBN_EDITCHANGE, u"Leg"}}));

    // What the program sets shows in the edit without being told as editing;
    // arrows in the edit move the selection.
    SetWindowTextW(combo, u"B5");
    EXPECT_EQ(script::Text(edit), u"B5");
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(script::Text(edit), u"Letter");
    EXPECT_TRUE(Notes().empty());
    // Up moves from item 1, "Letter", to item 0, "A4". As a key pressed by the user it is told,
    // unlike CB_SETCURSEL above.
    script::PressKey(VK_UP);
    script::Pump();
    EXPECT_EQ(script::Text(edit), u"A4");
    EXPECT_EQ(Notes(), (std::vector<Note>{{101, CBN_SELCHANGE, u"A4"}}));
    SendMessageW(combo, CB_SETEDITSEL, 0, MAKELPARAM(0, 1));
    // Starts at 9 so that the 0 and 1 below must have been written by the message.
    DWORD from = 9, to = 9;
    SendMessageW(combo, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 1u);

    // F4 in the edit opens the list, Esc closes it; leaving tells once.
    script::PressKey(VK_F4);
    script::Pump();
    EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    script::PressKey(VK_ESCAPE);
    script::Pump();
    EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(Codes(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}));
    SetFocus(combo);  // already inside: nothing to tell
    EXPECT_EQ(GetFocus(), edit);
    SetFocus(parent_);
    EXPECT_EQ(Codes(), (std::vector<UINT>{CBN_KILLFOCUS}));
}

TEST_F(ControlTest, ListBoxes) {
    HWND sorted = Control(u"ListBox", LBS_NOTIFY | LBS_SORT, 100);
    for (LPCWSTR s : {u"tray 2", u"Auto", u"tray 1"}) SendMessageW(sorted, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    EXPECT_EQ(script::Items(sorted), (std::vector<std::u16string>{u"Auto", u"tray 1", u"tray 2"}));
    SendMessageW(sorted, LB_SETITEMDATA, 2, 0x5150);
    EXPECT_EQ(SendMessageW(sorted, LB_GETITEMDATA, 2, 0), 0x5150);
    EXPECT_EQ(SendMessageW(sorted, LB_GETTEXTLEN, 9, 0), LB_ERR);
    // An index of -1 appends: three items are there, so the new one gets index 3.
    EXPECT_EQ(SendMessageW(sorted, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"Zed")), 3);
    Notes();
    // The last argument asks for a double click, which adds LBN_DBLCLK after the usual selection
    // change.
    ASSERT_TRUE(script::Choose(sorted, 1, true));
    EXPECT_EQ(Codes(), (std::vector<UINT>{LBN_SETFOCUS, LBN_SELCHANGE, LBN_DBLCLK}));
    EXPECT_EQ(script::Selection(sorted), 1);
    // Deleting before the selection moves it; deleting it clears it.
    SendMessageW(sorted, LB_DELETESTRING, 0, 0);
    // "Auto" at index 0 is gone, so the selected "tray 1" moves from 1 to 0 and is still the same
    // item.
    EXPECT_EQ(script::Selection(sorted), 0);
    SendMessageW(sorted, LB_DELETESTRING, 0, 0);
    EXPECT_EQ(script::Selection(sorted), LB_ERR);

    // An owner-drawn list without strings hands typed characters to its
    // parent, which names the item to select (or -2: handled).
    LRESULT answer = 2;
    std::vector<WPARAM> asked;
    onParent = [&](UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_CHARTOITEM) {
            asked.push_back(w);
            return answer;
        }
        if (m == WM_MEASUREITEM) return TRUE;
        return std::nullopt;
    };
    HWND drawn = Control(u"ListBox", LBS_NOTIFY | LBS_OWNERDRAWFIXED | LBS_WANTKEYBOARDINPUT, 101);
    for (LPARAM d : {10, 20, 30}) SendMessageW(drawn, LB_ADDSTRING, 0, d);
    ULONG_PTR data = 0;
    // Without strings, LB_GETTEXT copies the item's data into the buffer and returns the size of
    // that data rather than a text length.
    EXPECT_EQ(SendMessageW(drawn, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(&data)), static_cast<LRESULT>(sizeof data));
    EXPECT_EQ(data, 20u);
    TypeInto(drawn, u"q");
    // The character is in the low word and the caret position in the high word; with no item
    // chosen yet that is 0.
    EXPECT_EQ(asked, (std::vector<WPARAM>{MAKEWPARAM(u'q', 0)}));
    EXPECT_EQ(script::Selection(drawn), 2);
    answer = -2;
    TypeInto(drawn, u"r");
    EXPECT_EQ(script::Selection(drawn), 2);

    // Multi-column: items fill a column of the client height, then the next.
    HWND columns = Control(u"ListBox", LBS_MULTICOLUMN | LBS_MULTIPLESEL, 102, u"", 150, 39);
    SendMessageW(columns, LB_SETCOLUMNWIDTH, 50, 0);
    for (int i = 0; i < 7; i++) SendMessageW(columns, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"x"));
    RECT r{};
    // Item 4 is the second one in the second column: left edge 1 * 50, top 1 * 13, right edge 100.
    EXPECT_EQ(SendMessageW(columns, LB_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&r)), LB_OKAY);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 13);
    EXPECT_EQ(r.right, 100);
    // x 120 lies in the third column and y 5 in its first row, giving 2 * 3 + 0 = 6. The high word
    // 0 says the point is inside the client area.
    EXPECT_EQ(SendMessageW(columns, LB_ITEMFROMPOINT, 0, MAKELPARAM(120, 5)), MAKELONG(6, 0));
    SendMessageW(columns, LB_SETSEL, TRUE, 1);
    SendMessageW(columns, LB_SETSEL, TRUE, 5);
    int sel[4] = {};
    // The message returns how many indexes it wrote, in ascending order, at most the 4 that the
    // array holds.
    EXPECT_EQ(SendMessageW(columns, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(sel)), 2);
    EXPECT_EQ(sel[1], 5);
    // A multiple-selection list has no single current selection to set.
    EXPECT_EQ(SendMessageW(columns, LB_SETCURSEL, 0, 0), LB_ERR);
}

TEST_F(ControlTest, ButtonsAndScrollBars) {
    HWND tri = Control(u"Button", BS_AUTO3STATE, 100);
    std::vector<LRESULT> states;
    for (int i = 0; i < 3; i++) {
        script::Click(tri);
        states.push_back(SendMessageW(tri, BM_GETCHECK, 0, 0));
    }
    EXPECT_EQ(states, (std::vector<LRESULT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED}));
    HWND push = Control(u"Button", BS_PUSHBUTTON, 101);
    SendMessageW(push, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_EQ(SendMessageW(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    EXPECT_EQ(SendMessageW(push, BM_GETCHECK, 0, 0), 0);  // push buttons have no check
    SendMessageW(push, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(SendMessageW(push, BM_GETCHECK, 0, 0), 0);
    HWND group = Control(u"Button", BS_GROUPBOX, 102);
    Notes();
    // A group box takes no click: the log below has just the push button's.
    script::Click(group);
    script::Click(push);
    EXPECT_EQ(Notes(), (std::vector<Note>{{101, BN_CLICKED, u""}}));

    HWND bar = Control(u"ScrollBar", SBS_HORZ, 103);
    // Asks for position 200 in a range of 0 to 100 with a page of 10. The highest position is max
    // - page + 1, so 100 - 10 + 1 = 91.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 10, 200, 0};
    EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 91);  // the last page starts at 91
    // Returns the position before the call, 91; the new one is held to the minimum, 0, as the next
    // line reads.
    EXPECT_EQ(SetScrollPos(bar, SB_CTL, -5, TRUE), 91);
    EXPECT_EQ(GetScrollPos(bar, SB_CTL), 0);
    std::vector<std::pair<WPARAM, LPARAM>> scrolls;
    onParent = [&](UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_HSCROLL) scrolls.emplace_back(w, l);
        return std::nullopt;
    };
    SetFocus(bar);
    script::PressKey(VK_RIGHT);
    script::Pump();
    script::Scroll(bar, SB_THUMBPOSITION, 40);
    LPARAM self = reinterpret_cast<LPARAM>(bar);
    // A key press gives a line step and then SB_ENDSCROLL. A thumb message carries its position in
    // the high word, and lParam names the control that scrolled.
    EXPECT_EQ(scrolls, (std::vector<std::pair<WPARAM, LPARAM>>{
                           {SB_LINEDOWN, self}, {SB_ENDSCROLL, self}, {MAKEWPARAM(SB_THUMBPOSITION, 40), self}}));
    // A window's own bars.
    SetScrollRange(parent_, SB_VERT, 0, 10, FALSE);
    SetScrollPos(parent_, SB_VERT, 12, FALSE);
    // No page was set for this bar, so the limit is the range's own maximum, 10.
    EXPECT_EQ(GetScrollPos(parent_, SB_VERT), 10);
}

}  // namespace
