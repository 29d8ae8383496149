// The common controls: what they keep, what they tell their parent, and
// how the scripted user drives and reads them.
#include <string>
#include <vector>

#include "plat/scripted_user.h"
#include "user_fixture.h"
#include "win/commctrl.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// A notification or scroll message the parent heard.
struct Heard {
    // The trailing fields default to zero, so an expected record such as {WM_NOTIFY, NM_SETFOCUS}
    // also asserts that no item and no sub-item were noted for that message.
    UINT msg;
    UINT code;   // WM_NOTIFY code, scroll code or command id
    int a = 0;   // item / position / delta
    int b = 0;   // sub-item
    // Member-wise equality lets a test compare the whole log with one literal vector, which checks
    // the order and the number of messages at once.
    bool operator==(const Heard&) const = default;
};

// Fixture for the control tests: a host window stands as parent, and a hook on its messages writes
// what the controls tell it into heard_. Tests act through the script functions or plain messages,
// then empty the log with Take or Codes and compare. Setting onNotify lets a test answer
// notifications as the parent would.
class ComctlTest : public ScriptedTest {
protected:
    // The hook goes in after parent_ is assigned, because it compares each window with parent_;
    // messages sent while the host is being made do not pass through it.
    void SetUp() override {
        ScriptedTest::SetUp();
        InitCommonControls();
        parent_ = Make(u"Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
        // A returned value is the parent's answer to the message; nullopt means this hook has
        // none. Messages for windows other than the parent are declined at once.
        g_answer = [this](HWND h, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (h != parent_) return std::nullopt;
            if (m == WM_NOTIFY) {
                auto* hdr = reinterpret_cast<NMHDR*>(l);
                Heard e{m, hdr->code};
                // The sender's class is checked because codes such as NM_CLICK are shared by
                // several controls, and only a list view sends the longer NMLISTVIEW with them.
                // For a tab's click the item fields stay zero and nothing is read past the plain
                // header.
                WCHAR cls[32] = {};
                GetClassNameW(hdr->hwndFrom, cls, 32);
                bool list = std::u16string(cls) == WC_LISTVIEWW;
                if (list && (hdr->code == LVN_COLUMNCLICK || hdr->code == NM_CLICK || hdr->code == NM_DBLCLK ||
                             hdr->code == LVN_ITEMCHANGED)) {
                    auto* nm = reinterpret_cast<NMLISTVIEW*>(l);
                    e.a = nm->iItem;
                    e.b = nm->iSubItem;
                } else if (hdr->code == LVN_KEYDOWN) {
                    e.a = reinterpret_cast<NMLVKEYDOWN*>(l)->wVKey;
                } else if (hdr->code == UDN_DELTAPOS) {
                    // iPos is the position before the step and iDelta the step proposed: an up
                    // arrow pressed at 5 is noted as a = 5, b = 1.
                    e.a = reinterpret_cast<NMUPDOWN*>(l)->iPos;
                    e.b = reinterpret_cast<NMUPDOWN*>(l)->iDelta;
                } else if (hdr->code == HDN_DIVIDERDBLCLICKW || hdr->code == HDN_ITEMDBLCLICKW) {
                    e.a = reinterpret_cast<NMHEADERW*>(l)->iItem;
                }
                // Display requests and the asking before an item change still reach onNotify but
                // stay out of the log, so reading a callback text does not disturb the expected
                // sequences. The entry is stored before onNotify runs, so it holds the record as
                // the control sent it, not as the handler changed it.
                if (hdr->code != LVN_GETDISPINFOW && hdr->code != LVN_ITEMCHANGING) heard_.push_back(e);
                if (onNotify) return onNotify(hdr);
                return 0;
            }
            if (m == WM_HSCROLL || m == WM_VSCROLL) {
                // The position travels in 16 bits, so it goes through short to get its sign back:
                // -80 arrives as 65456 and is noted as -80.
                heard_.push_back({m, LOWORD(w), static_cast<short>(HIWORD(w))});
                return 0;
            }
            if (m == WM_COMMAND && !ignoreCommands_) {
                // For a command, code holds the id, a the notification code, and b is 1 when a
                // control's window came with it, 0 otherwise.
                heard_.push_back({m, LOWORD(w), HIWORD(w), l != 0});
                return 0;
            }
            return std::nullopt;
        };
    }
    // The handler is dropped before the base tear-down because some tests let it capture their
    // locals by reference; those are gone by now, and a late notification would otherwise write
    // through dead references.
    void TearDown() override {
        onNotify = nullptr;
        ScriptedTest::TearDown();
    }
    // For a child window the menu argument carries the control id, hence the cast. The check is
    // EXPECT and not ASSERT because ASSERT cannot be used in a function that returns a value; on
    // failure the null handle goes back to the caller.
    HWND Child(LPCWSTR cls, DWORD style, int x, int y, int cx, int cy, int id = 100, LPCWSTR text = u"") {
        HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent_,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // Returns the log and leaves it empty, so each check sees only what was heard since the last
    // one.
    std::vector<Heard> Take() { return std::exchange(heard_, {}); }
    // Goes through Take, so it empties the log too; a test cannot ask for both the codes and the
    // full records of the same events.
    std::vector<UINT> Codes() {
        std::vector<UINT> out;
        for (auto& e : Take()) out.push_back(e.code);
        return out;
    }

    HWND parent_ = nullptr;
    std::vector<Heard> heard_;
    bool ignoreCommands_ = false;  // a buddy edit's own notifications
    // Runs for every notification from any child of the parent, including the kinds kept out of
    // the log. When it returns nullopt the hook returns nullopt as well; with no handler set, the
    // answer is 0.
    std::function<std::optional<LRESULT>(NMHDR*)> onNotify;
};

// ---- List view ----

class ListViewTest : public ComctlTest {
protected:
    // Three columns; rows whose first two cells are callback texts and
    // whose third is stored.
    HWND MakeList(DWORD style = LVS_REPORT, int rows = 4) {
        // The row number is written as a single character counted up from '0', so rows should not
        // exceed ten.
        HWND lv = Child(WC_LISTVIEWW, style, 5, 5, 280, 150, 509);
        const char16_t* heads[] = {u"Document name", u"Status", u"Owner"};
        // Columns go in before the rows, since a sub-item text is refused while no column shows
        // it.
        for (int c = 0; c < 3; c++) {
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            col.fmt = LVCFMT_LEFT;
            col.cx = 80;
            col.pszText = const_cast<LPWSTR>(heads[c]);
            EXPECT_EQ(ListView_InsertColumn(lv, c, &col), c);
        }
        for (int i = 0; i < rows; i++) {
            LVITEMW it{};
            it.mask = LVIF_TEXT | LVIF_PARAM;
            it.iItem = i;
            // No text is stored for this cell; the list sends LVN_GETDISPINFOW to the parent when
            // the text is wanted.
            it.pszText = LPSTR_TEXTCALLBACKW;
            // The parameter identifies the row to the handler below: row 2 carries 1002, from
            // which the handler forms "doc2".
            it.lParam = 1000 + i;
            EXPECT_EQ(ListView_InsertItem(lv, &it), i);
            ListView_SetItemText(lv, i, 1, LPSTR_TEXTCALLBACKW);
            std::u16string owner = u"user" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            ListView_SetItemText(lv, i, 2, owner.data());
        }
        // Column 0 is answered from the parent's own text, column 1 into
        // the list's buffer.
        onNotify = [this](NMHDR* hdr) -> std::optional<LRESULT> {
            if (hdr->code != LVN_GETDISPINFOW) return std::nullopt;
            auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
            asks_++;
            lastParam_ = di->item.lParam;
            if (di->item.iSubItem == 0) {
                // The string lives in a member because the list reads the pointer after the
                // handler has returned; a local string would be destroyed by then.
                own_ = u"doc" + std::u16string(1, static_cast<char16_t>(u'0' + (di->item.lParam - 1000)));
                di->item.pszText = own_.data();
            } else {
                std::u16string s = di->item.iItem % 2 ? u"Printed" : u"Waiting";
                // Here the pointer already refers to the list's buffer, so the characters are
                // copied in and the terminator is written by hand. Even rows give "Waiting" and
                // odd rows "Printed".
                std::copy(s.begin(), s.end(), di->item.pszText);
                di->item.pszText[s.size()] = 0;
            }
            return 0;
        };
        // Throws away whatever the filling caused, so a test begins with an empty log. The handler
        // was set after the rows went in, so it took no part in the filling.
        Take();
        return lv;
    }
    // Counts the display requests answered. MakeList does not reset it, so a test that makes a
    // second list would go on from the old count.
    int asks_ = 0;
    LPARAM lastParam_ = 0;
    std::u16string own_;
};

TEST_F(ListViewTest, CallbackTextsAreAskedOfTheParentWhenRead) {
    HWND lv = MakeList();
    using Row = std::vector<std::u16string>;
    EXPECT_EQ(script::Rows(lv), (std::vector<Row>{{u"doc0", u"Waiting", u"user0"},
                                                   {u"doc1", u"Printed", u"user1"},
                                                   {u"doc2", u"Waiting", u"user2"},
                                                   {u"doc3", u"Printed", u"user3"}}));
    // Four rows with two callback cells each make eight requests; the third column adds none.
    EXPECT_EQ(asks_, 8);  // stored texts are not asked
    EXPECT_EQ(script::Items(lv), (std::vector<std::u16string>{u"doc0", u"doc1", u"doc2", u"doc3"}));

    // The parent sees the item's lParam; LVM_GETITEMW goes the same way.
    WCHAR buf[4];
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = 2;
    it.pszText = buf;
    // The parent answers "doc2", which needs five units with its terminator; a buffer of four
    // takes "doc" and the terminator.
    it.cchTextMax = 4;  // cut short and terminated
    ASSERT_TRUE(SendMessageW(lv, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_EQ(lastParam_, 1002);
    EXPECT_EQ(it.lParam, 1002);
    EXPECT_EQ(std::u16string(buf), u"doc");

    // Bad indices and sub-items read nothing and ask nothing.
    int before = asks_;
    // Row 9 of four and sub-item 7 of three columns are both out of range; the unchanged count
    // shows that the parent was not troubled for them.
    EXPECT_EQ(script::CellText(lv, 9, 0), u"");
    EXPECT_EQ(script::CellText(lv, 0, 7), u"");
    EXPECT_EQ(asks_, before);
}

TEST_F(ListViewTest, ParentMayStoreTheAnswer) {
    HWND lv = MakeList();
    // Replaces the handler MakeList installed, so that both reads below would be answered by this
    // one.
    onNotify = [this](NMHDR* hdr) -> std::optional<LRESULT> {
        if (hdr->code != LVN_GETDISPINFOW) return std::nullopt;
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(hdr);
        asks_++;
        own_ = u"kept";
        di->item.pszText = own_.data();
        // With this flag in the returned mask the list keeps the text as its own. The second read
        // then finds a stored text, so two reads cost one request.
        di->item.mask |= LVIF_DI_SETITEM;
        return 0;
    };
    EXPECT_EQ(script::CellText(lv, 1, 0), u"kept");
    EXPECT_EQ(script::CellText(lv, 1, 0), u"kept");
    EXPECT_EQ(asks_, 1);
}

TEST_F(ListViewTest, ClicksSelectAndFocusAndTellTheParent) {
    HWND lv = MakeList();
    ASSERT_TRUE(script::ClickItem(lv, 1));
    EXPECT_EQ(GetFocus(), lv);
    EXPECT_EQ(script::SelectedItems(lv), std::vector<int>{1});
    EXPECT_EQ(script::FocusedItem(lv), 1);
    EXPECT_EQ(script::Selection(lv), 1);
    // The whole sequence is fixed: focus first, then one change notice covering selection and
    // focus together, then the click. Two separate change notices would fail the comparison.
    EXPECT_EQ(Take(), (std::vector<Heard>{{WM_NOTIFY, NM_SETFOCUS},
                                          {WM_NOTIFY, LVN_ITEMCHANGED, 1, 0},
                                          {WM_NOTIFY, NM_CLICK, 1, 0}}));

    // Control adds, Shift extends from the last clicked item.
    ASSERT_TRUE(script::ClickItem(lv, 3, 0, script::kControl));
    EXPECT_EQ(script::SelectedItems(lv), (std::vector<int>{1, 3}));
    // The range runs from item 3, where the Control click landed, back to item 1, so item 2 is
    // taken in between and the focus moves to 1.
    ASSERT_TRUE(script::ClickItem(lv, 1, 0, script::kShift));
    EXPECT_EQ(script::SelectedItems(lv), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(script::FocusedItem(lv), 1);

    // A plain click selects one item; a click beside the first column
    // (no full-row selection) clears the selection and names no item.
    ASSERT_TRUE(script::ClickItem(lv, 2));
    EXPECT_EQ(script::SelectedItems(lv), std::vector<int>{2});
    Take();
    // The third argument is the sub-item clicked. Without full-row selection only the first column
    // belongs to the item, so this click counts as one on empty space and the notice carries -1
    // for both indices.
    ASSERT_TRUE(script::ClickItem(lv, 0, 2));
    EXPECT_TRUE(script::SelectedItems(lv).empty());
    EXPECT_EQ(Take().back(), (Heard{WM_NOTIFY, NM_CLICK, -1, -1}));

    // With full-row selection the same click takes the row.
    SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    ASSERT_TRUE(script::ClickItem(lv, 0, 2));
    EXPECT_EQ(script::SelectedItems(lv), std::vector<int>{0});
    EXPECT_EQ(Take().back(), (Heard{WM_NOTIFY, NM_CLICK, 0, 2}));

    // A double click; and the focus leaving tells NM_KILLFOCUS.
    ASSERT_TRUE(script::ClickItem(lv, 3, 0, script::kNone, true));
    // A double click brings several notices, so the test only looks for the two that matter and
    // leaves their order open.
    auto codes = Codes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), NM_DBLCLK), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), LVN_ITEMACTIVATE), codes.end());
    // The second list has the same parent and its notices land in the same log. The loss of focus
    // must therefore be the first entry, ahead of anything the new owner of the focus sends.
    HWND other = Child(WC_LISTVIEWW, LVS_REPORT, 0, 200, 50, 50, 510);
    SetFocus(other);
    EXPECT_EQ(Codes().front(), NM_KILLFOCUS);
    EXPECT_FALSE(script::ClickItem(lv, 4));  // no such item
}

TEST_F(ListViewTest, StatesFollowTheRules) {
    HWND lv = MakeList(LVS_REPORT | LVS_SINGLESEL);
    ListView_SetItemState(lv, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Selecting item 2 must take both states away from item 0: the selection because the list
    // allows one, the focus because a list has just one focused item.
    ListView_SetItemState(lv, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // One selected item in a single-selection list; one focused item always.
    EXPECT_EQ(script::SelectedItems(lv), std::vector<int>{2});
    EXPECT_EQ(ListView_GetItemState(lv, 0, LVIS_SELECTED | LVIS_FOCUSED), 0u);
    EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);

    // The parent may refuse a change.
    onNotify = [](NMHDR* hdr) -> std::optional<LRESULT> {
        // TRUE in answer to LVN_ITEMCHANGING forbids the change, so item 3 stays unselected and
        // item 2 keeps the selection.
        if (hdr->code == LVN_ITEMCHANGING) return TRUE;
        return std::nullopt;
    };
    ListView_SetItemState(lv, 3, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(script::SelectedItems(lv), std::vector<int>{2});
    // MakeList installs its own handler only at its end, so without this line the refusing one
    // would still be in place while the new rows go in.
    onNotify = nullptr;

    // GETNEXTITEM: forwards from an item (or the start), backwards, by state.
    HWND multi = MakeList();
    ListView_SetItemState(multi, 1, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(multi, 3, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // The search leaves out the start item, and -1 means before the first: from 1, the next
    // selected item is 3, not 1. Several state flags must all hold, so selected plus focused skips
    // item 1 and finds 3. LVNI_ABOVE searches backwards, from 3 to 1, and finds nothing from 1 or
    // from -1.
    struct Case {
        int start;
        UINT flags;
        int want;
    } cases[] = {
        {-1, LVNI_ALL, 0},
        {0, LVNI_ALL, 1},
        {3, LVNI_ALL, -1},
        {-1, LVNI_SELECTED, 1},
        {1, LVNI_SELECTED, 3},
        {3, LVNI_SELECTED, -1},
        {-1, LVNI_SELECTED | LVNI_FOCUSED, 3},
        {3, LVNI_SELECTED | LVNI_ABOVE, 1},
        {1, LVNI_SELECTED | LVNI_ABOVE, -1},
        {-1, LVNI_SELECTED | LVNI_ABOVE, -1},
        {-1, LVNI_TORIGHT, -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(ListView_GetNextItem(multi, c.start, c.flags), c.want) << c.start << " " << c.flags;
}

TEST_F(ListViewTest, HeadersTellClicksAndFitColumns) {
    HWND lv = MakeList();
    ASSERT_TRUE(script::ClickColumn(lv, 1));
    // The first click on the header also brings the focus to the list. A column click names no
    // item, so iItem is -1 and the column is in iSubItem.
    EXPECT_EQ(Take(), (std::vector<Heard>{{WM_NOTIFY, NM_SETFOCUS}, {WM_NOTIFY, LVN_COLUMNCLICK, -1, 1}}));
    ASSERT_TRUE(script::DoubleClickColumn(lv, 2));
    // No focus notice this time, since the list already has the focus. The first press counts as
    // an ordinary column click, and the double click follows it.
    EXPECT_EQ(Take(), (std::vector<Heard>{{WM_NOTIFY, LVN_COLUMNCLICK, -1, 2}, {WM_NOTIFY, HDN_ITEMDBLCLICKW, 2}}));

    // The divider: the column fits its longest text ("Waiting"/"Printed"
    // asked of the parent), and the parent hears of it.
    ASSERT_TRUE(script::DoubleClickDivider(lv, 1));
    EXPECT_EQ(Take(), (std::vector<Heard>{{WM_NOTIFY, HDN_DIVIDERDBLCLICKW, 1}}));
    // Seven characters at six each plus twelve give 54, so the column shrinks from its first width
    // of 80.
    EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 1, 0), 7 * 6 + 12);
    SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE_USEHEADER);
    // Thirteen characters give 90. The cell texts "doc0" to "doc3" alone would give 4 * 6 + 12 =
    // 36, so this width shows that the heading was measured as well.
    EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0), 13 * 6 + 12);  // "Document name"

    ASSERT_FALSE(script::ClickColumn(lv, 3));
    HWND quiet = MakeList(LVS_REPORT | LVS_NOSORTHEADER);
    ASSERT_TRUE(script::ClickColumn(quiet, 0));
    // The click itself succeeds on a header that does not sort, and other notices such as the
    // focus may come, so only the column click is ruled out.
    for (auto& e : Take()) EXPECT_NE(e.code, LVN_COLUMNCLICK);
    HWND bare = MakeList(LVS_REPORT | LVS_NOCOLUMNHEADER);
    EXPECT_FALSE(script::ClickColumn(bare, 0));
}

TEST_F(ListViewTest, KeysAreToldThenMoveTheSelection) {
    HWND lv = MakeList();
    // The click gives the list the focus, which the key presses below depend on.
    ASSERT_TRUE(script::ClickItem(lv, 0));
    Take();
    script::PressKey(VK_DOWN);
    script::Pump();
    EXPECT_EQ(script::SelectedItems(lv), std::vector<int>{1});
    auto heard = Take();
    ASSERT_FALSE(heard.empty());
    // The key is told before the selection moves, so it stands first in the log, ahead of the
    // change notices.
    EXPECT_EQ(heard.front(), (Heard{WM_NOTIFY, LVN_KEYDOWN, VK_DOWN}));
    script::PressKey(VK_END);
    script::Pump();
    EXPECT_EQ(script::FocusedItem(lv), 3);
    script::PressKey(VK_DELETE);  // told, nothing else
    script::Pump();
    // The key notice is the last entry, so no change followed it; item 3 is still there and still
    // selected.
    EXPECT_EQ(Take().back(), (Heard{WM_NOTIFY, LVN_KEYDOWN, VK_DELETE}));
    EXPECT_EQ(script::SelectedItems(lv), std::vector<int>{3});
}

TEST_F(ListViewTest, ColoursItemsAndGeometry) {
    HWND lv = MakeList();
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(lv, LVM_GETBKCOLOR, 0, 0)), GetSysColor(COLOR_WINDOW));
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(lv, LVM_GETTEXTCOLOR, 0, 0)), GetSysColor(COLOR_WINDOWTEXT));
    ListView_SetBkColor(lv, GetSysColor(COLOR_BTNFACE));
    // The background of the list and the background behind the texts are two settings, so each is
    // set and read back by itself.
    ListView_SetTextBkColor(lv, GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(lv, LVM_GETBKCOLOR, 0, 0)), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(static_cast<COLORREF>(SendMessageW(lv, LVM_GETTEXTBKCOLOR, 0, 0)), GetSysColor(COLOR_BTNFACE));

    // Each cell's rectangle hits back to its item and sub-item.
    for (int i = 0; i < 4; i++)
        for (int s = 0; s < 3; s++) {
            // The rectangle is input as well as output: left says which part is wanted and top
            // which sub-item. The reply overwrites both, so it is set up afresh for each cell.
            RECT r{LVIR_LABEL, s, 0, 0};
            ASSERT_TRUE(SendMessageW(lv, LVM_GETSUBITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)));
            LVHITTESTINFO hi{};
            // The middle of the cell is used, well away from the edges it shares with its
            // neighbours.
            hi.pt = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            EXPECT_EQ(SendMessageW(lv, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hi)), i);
            EXPECT_EQ(hi.iSubItem, s);
        }

    // Deleting all tells each item unless the parent answers TRUE for all.
    int deleted = 0;
    onNotify = [&](NMHDR* hdr) -> std::optional<LRESULT> {
        if (hdr->code == LVN_DELETEITEM) deleted++;
        return std::nullopt;
    };
    ASSERT_TRUE(SendMessageW(lv, LVM_DELETEITEM, 1, 0));
    EXPECT_EQ(script::Items(lv).size(), 3u);
    EXPECT_FALSE(SendMessageW(lv, LVM_DELETEITEM, 7, 0));
    ListView_DeleteAllItems(lv);
    // One item went through LVM_DELETEITEM and the remaining three with the deletion of all, which
    // makes four. The refused deletion of item 7 adds nothing.
    EXPECT_EQ(deleted, 4);
    HWND other = MakeList();
    deleted = 0;
    // The handler is set again because MakeList has just put its own in place.
    onNotify = [&](NMHDR* hdr) -> std::optional<LRESULT> {
        if (hdr->code == LVN_DELETEITEM) deleted++;
        // TRUE for LVN_DELETEALLITEMS means the parent does not want to hear of the items one by
        // one. They are deleted all the same, as the count of 0 below shows.
        return hdr->code == LVN_DELETEALLITEMS ? std::optional<LRESULT>(TRUE) : std::nullopt;
    };
    ListView_DeleteAllItems(other);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(ListView_GetItemCount(other), 0);
}

TEST_F(ListViewTest, SortedListsPlaceTextsAndSubItemsNeedAColumn) {
    HWND lv = Child(WC_LISTVIEWW, LVS_REPORT | LVS_SORTASCENDING, 0, 0, 200, 100);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 100;
    ListView_InsertColumn(lv, 0, &col);
    for (const char16_t* s : {u"pear", u"Apple", u"fig"}) {
        LVITEMW it{};
        it.mask = LVIF_TEXT;
        // The index lies far past the end and does not decide the place: the list sorts by text,
        // so pear, Apple, fig come out as Apple, fig, pear.
        it.iItem = 99;
        it.pszText = const_cast<LPWSTR>(s);
        ListView_InsertItem(lv, &it);
    }
    EXPECT_EQ(script::Items(lv), (std::vector<std::u16string>{u"Apple", u"fig", u"pear"}));
    LVITEMW sub{};
    sub.mask = LVIF_TEXT;
    sub.iItem = 0;
    sub.iSubItem = 1;  // no column shows sub-item 1
    sub.pszText = const_cast<LPWSTR>(u"x");
    // The list has column 0 alone, so the text for sub-item 1 is refused rather than kept for a
    // later column.
    EXPECT_FALSE(SendMessageW(lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&sub)));
    sub.iSubItem = 0;
    EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, 0), -1);  // no record
}

// ---- Tab control ----

TEST_F(ComctlTest, TabsChangeByClickAndKeyAndMayBeRefused) {
    HWND tab = Child(WC_TABCONTROLW, 0, 5, 5, 300, 200, 501);
    const char16_t* names[] = {u"Printing Job", u"Printed Job", u"Waiting Job"};
    for (int i = 0; i < 3; i++) {
        TCITEMW it{};
        it.mask = TCIF_TEXT | TCIF_PARAM;
        it.pszText = const_cast<LPWSTR>(names[i]);
        it.lParam = i;
        EXPECT_EQ(TabCtrl_InsertItem(tab, i, &it), i);
    }
    EXPECT_EQ(script::Items(tab), (std::vector<std::u16string>{u"Printing Job", u"Printed Job", u"Waiting Job"}));
    // Nobody has chosen a tab yet; the first one is selected by being inserted.
    EXPECT_EQ(script::Selection(tab), 0);

    // Item rectangles lie side by side and hit-test back to their tab.
    RECT prev{};
    for (int i = 0; i < 3; i++) {
        RECT r{};
        ASSERT_TRUE(TabCtrl_GetItemRect(tab, i, &r));
        if (i) {
            EXPECT_EQ(r.left, prev.right);
        }
        // The flags start at zero, so the check below shows that the control filled them in.
        TCHITTESTINFO hi{{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 0};
        EXPECT_EQ(SendMessageW(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)), i);
        EXPECT_EQ(hi.flags, static_cast<UINT>(TCHT_ONITEMLABEL));
        prev = r;
    }
    // The point lies inside the control, which is 300 by 200, but below the row of tabs, so it
    // hits none.
    TCHITTESTINFO miss{{290, 150}, 0};
    EXPECT_EQ(SendMessageW(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&miss)), -1);

    Take();
    ASSERT_TRUE(script::ChooseTab(tab, 2));
    EXPECT_EQ(script::Selection(tab), 2);
    // The parent is asked first, then told of the change, and the click comes last.
    EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE, NM_CLICK}));

    onNotify = [](NMHDR* hdr) -> std::optional<LRESULT> {
        return hdr->code == TCN_SELCHANGING ? std::optional<LRESULT>(TRUE) : std::nullopt;
    };
    // ChooseTab reports that the tab could be clicked, not that the selection changed: it succeeds
    // here although the parent refuses. TCN_SELCHANGE is then missing, while the click is still
    // told.
    ASSERT_TRUE(script::ChooseTab(tab, 1));
    EXPECT_EQ(script::Selection(tab), 2);
    EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_SELCHANGING, NM_CLICK}));
    onNotify = nullptr;

    // Keys go through the same asking; TCM_SETCURSEL is silent.
    SetFocus(tab);
    script::PressKey(VK_LEFT);
    script::Pump();
    EXPECT_EQ(script::Selection(tab), 1);
    EXPECT_EQ(Codes(), (std::vector<UINT>{TCN_KEYDOWN, TCN_SELCHANGING, TCN_SELCHANGE}));
    // The result is the tab selected before, here 1. An index past the last tab gives -1, and
    // neither call sends the parent anything.
    EXPECT_EQ(TabCtrl_SetCurSel(tab, 0), 1);
    EXPECT_EQ(TabCtrl_SetCurSel(tab, 5), -1);
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(script::ChooseTab(tab, 3));

    // The display area lies below the tabs, and the larger form undoes it.
    RECT area{0, 0, 300, 200};
    TabCtrl_AdjustRect(tab, FALSE, &area);
    EXPECT_GE(area.top, prev.bottom);
    TabCtrl_AdjustRect(tab, TRUE, &area);
    EXPECT_EQ(area.top, 0);
    EXPECT_EQ(area.right, 300);
}

// ---- Tool bar and tool tips ----

TEST_F(ComctlTest, ToolBarButtonsCommandAndAskForTips) {
    TBBUTTON buttons[3] = {};
    // The ids leave a gap, so index 2 carries command 103; code that mixed up index and command
    // would be caught.
    int commands[] = {100, 101, 103};
    for (int i = 0; i < 3; i++) {
        buttons[i].iBitmap = i;
        buttons[i].idCommand = commands[i];
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = TBSTYLE_BUTTON;
    }
    buttons[2].fsStyle = TBSTYLE_CHECK;
    // The last argument states the size of one button record, which is how the call recognises the
    // layout it was given; a wrong size is tried at the end of this test.
    HWND tb = CreateToolbarEx(parent_, WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_NORESIZE, 51, 3,
                              nullptr, 218, buttons, 3, 0, 0, 16, 16, sizeof(TBBUTTON));
    ASSERT_NE(tb, nullptr);
    // CCS_NORESIZE keeps the bar from fitting itself to the parent, so it takes the size given
    // here.
    SetWindowPos(tb, nullptr, 0, 0, 73, 24, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER);
    EXPECT_EQ(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0), 3);
    Take();

    ASSERT_TRUE(script::PressButton(tb, 101));
    auto heard = Take();
    ASSERT_FALSE(heard.empty());
    // The final 1 says that the command came with a control's window. After the release the state
    // is back to enabled alone, with no pressed flag left.
    EXPECT_EQ(heard.back(), (Heard{WM_COMMAND, 101, BN_CLICKED, 1}));
    EXPECT_EQ(script::ButtonState(tb, 101), TBSTATE_ENABLED);

    // TB_SETSTATE disables; a disabled button gives nothing.
    EXPECT_TRUE(SendMessageW(tb, TB_SETSTATE, 101, 0));
    EXPECT_FALSE(script::PressButton(tb, 101));
    EXPECT_TRUE(Take().empty());
    EXPECT_FALSE(SendMessageW(tb, TB_SETSTATE, 555, TBSTATE_ENABLED));
    EXPECT_EQ(script::ButtonState(tb, 555), -1);

    // A check button keeps its checked state between presses.
    ASSERT_TRUE(script::PressButton(tb, 103));
    EXPECT_EQ(script::ButtonState(tb, 103), TBSTATE_ENABLED | TBSTATE_CHECKED);
    EXPECT_NE(SendMessageW(tb, TB_ISBUTTONCHECKED, 103, 0), 0);
    // The second press takes the check away again; a button of this style toggles by itself,
    // unlike one in a check group.
    ASSERT_TRUE(script::PressButton(tb, 103));
    EXPECT_EQ(script::ButtonState(tb, 103), TBSTATE_ENABLED);

    // Tips: the parent hears TTN_NEEDTEXTW naming the command, and may
    // fill the record's buffer or point at its own text.
    static char16_t pause[] = u"Pause printing";
    UINT_PTR asked = 0;
    onNotify = [&](NMHDR* hdr) -> std::optional<LRESULT> {
        if (hdr->code != TTN_NEEDTEXTW) return std::nullopt;
        asked = hdr->idFrom;
        auto* di = reinterpret_cast<NMTTDISPINFOW*>(hdr);
        if (hdr->idFrom == 100)
            di->lpszText = pause;
        else
            std::copy_n(u"Delete", 7, di->szText);
        return 0;
    };
    EXPECT_EQ(script::ButtonTip(tb, 100), u"Pause printing");
    EXPECT_EQ(asked, 100u);
    EXPECT_EQ(script::ButtonTip(tb, 103), u"Delete");
    HWND tips = reinterpret_cast<HWND>(SendMessageW(tb, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tips, nullptr);
    // The tip window holds the text fetched last, which is the one for button 103.
    EXPECT_EQ(script::Text(tips), u"Delete");

    // A bar without tips asks nothing; a wrong record size is refused.
    HWND plain = CreateToolbarEx(parent_, WS_CHILD | WS_VISIBLE, 52, 0, nullptr, 0, buttons, 3, 0, 0, 16, 16,
                                 sizeof(TBBUTTON));
    // Cleared because the last request left 103 here; only then does 0 show that the bar without
    // TBSTYLE_TOOLTIPS asked nothing.
    asked = 0;
    EXPECT_EQ(script::ButtonTip(plain, 100), u"");
    EXPECT_EQ(asked, 0u);
    // The error value is cleared first, so the code read below must come from the refused call.
    SetLastError(0);
    EXPECT_EQ(CreateToolbarEx(parent_, WS_CHILD, 53, 0, nullptr, 0, buttons, 3, 0, 0, 16, 16, 4), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ComctlTest, CheckGroupKeepsOneButtonChecked) {
    TBBUTTON b[3] = {};
    for (int i = 0; i < 3; i++) {
        b[i].idCommand = 10 + i;
        b[i].fsState = TBSTATE_ENABLED;
        // The three buttons stand side by side and form one group. Pressing 12 releases 10, and
        // pressing 12 once more leaves it checked, so the group never falls back to none after its
        // first press.
        b[i].fsStyle = TBSTYLE_CHECKGROUP;
    }
    HWND tb = CreateToolbarEx(parent_, WS_CHILD | WS_VISIBLE, 60, 0, nullptr, 0, b, 3, 0, 0, 16, 16, sizeof(TBBUTTON));
    ASSERT_TRUE(script::PressButton(tb, 10));
    ASSERT_TRUE(script::PressButton(tb, 12));
    ASSERT_TRUE(script::PressButton(tb, 12));
    EXPECT_EQ(script::ButtonState(tb, 10), TBSTATE_ENABLED);
    EXPECT_EQ(script::ButtonState(tb, 12), TBSTATE_ENABLED | TBSTATE_CHECKED);
}

TEST_F(ComctlTest, ToolTipsShowStoredAndCallbackTexts) {
    HWND tips = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, parent_, nullptr, nullptr, nullptr);
    ASSERT_NE(tips, nullptr);
    TTTOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    // The window and the id together name a tool, and later reads and updates must give the same
    // pair. The one record is refilled for the second tool, so the first must not depend on it any
    // longer.
    ti.hwnd = parent_;
    ti.uId = 7;
    ti.lpszText = const_cast<LPWSTR>(u"Stored tip");
    ASSERT_TRUE(SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    ti.uId = 8;
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    ASSERT_TRUE(SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 2);
    onNotify = [](NMHDR* hdr) -> std::optional<LRESULT> {
        if (hdr->code == TTN_GETDISPINFOW) {
            // Five letters and the terminator make six units. The text written into the record is
            // enough; the handler gives no answer of its own.
            std::copy_n(u"Asked", 6, reinterpret_cast<NMTTDISPINFOW*>(hdr)->szText);
        }
        return std::nullopt;
    };
    EXPECT_EQ(script::ToolTipText(tips, parent_, 7), u"Stored tip");
    EXPECT_EQ(script::ToolTipText(tips, parent_, 8), u"Asked");
    EXPECT_EQ(script::ToolTipText(tips, parent_, 9), u"");
    ti.uId = 7;
    ti.lpszText = const_cast<LPWSTR>(u"New text");
    SendMessageW(tips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(script::ToolTipText(tips, parent_, 7), u"New text");
    // Once switched off the window gives no text at all, not even for a tool whose text is stored.
    SendMessageW(tips, TTM_ACTIVATE, FALSE, 0);
    EXPECT_EQ(script::ToolTipText(tips, parent_, 7), u"");
    // The size field is checked before a tool is added, so a record that claims 8 bytes is refused
    // even though its other fields are filled in.
    ti.cbSize = 8;  // too small a record
    EXPECT_FALSE(SendMessageW(tips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    DestroyWindow(tips);
}

// ---- Status bar ----

TEST_F(ComctlTest, StatusBarKeepsPartsAtTheBottom) {
    HWND sb = CreateStatusWindowW(WS_CHILD | WS_VISIBLE | CCS_BOTTOM, u"LPT1:", parent_, 505);
    ASSERT_NE(sb, nullptr);
    RECT pc{}, r{};
    GetClientRect(parent_, &pc);
    GetWindowRect(sb, &r);
    // Window rectangles are in screen coordinates. Mapping both corners into the parent's client
    // area makes them comparable with pc, whose left and top are zero.
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.bottom, pc.bottom);
    EXPECT_EQ(r.right - r.left, pc.right);
    EXPECT_EQ(script::StatusText(sb), u"LPT1:");
    EXPECT_EQ(script::Text(sb), u"LPT1:");

    ASSERT_TRUE(SendMessageW(sb, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(u"Pauses the printer")));
    EXPECT_EQ(script::Text(sb), u"Pauses the printer");
    // These are right edges, not widths, and -1 stretches the last part to the end of the bar.
    int rights[] = {100, 200, -1};
    ASSERT_TRUE(SendMessageW(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(rights)));
    // The low byte names the part and the bits above it the drawing style. The length query below
    // gives both back: 5 for "Ready" in the low word, the style in the high word.
    ASSERT_TRUE(SendMessageW(sb, SB_SETTEXTW, 2 | SBT_POPOUT, reinterpret_cast<LPARAM>(u"Ready")));
    EXPECT_FALSE(SendMessageW(sb, SB_SETTEXTW, 3, reinterpret_cast<LPARAM>(u"x")));
    EXPECT_EQ(SendMessageW(sb, SB_GETTEXTLENGTHW, 2, 0), MAKELRESULT(5, SBT_POPOUT));
    EXPECT_EQ(script::StatusText(sb, 2), u"Ready");
    EXPECT_EQ(SendMessageW(sb, SB_GETPARTS, 0, 0), 3);
    RECT part{};
    ASSERT_TRUE(SendMessageW(sb, SB_GETRECT, 2, reinterpret_cast<LPARAM>(&part)));
    EXPECT_EQ(part.right, pc.right);
    // Strictly greater: the last part starts a little after the edge at 200 where the middle one
    // ends.
    EXPECT_GT(part.left, 200);

    // The parent grows; the bar follows when told of the size.
    MoveWindow(parent_, 0, 0, 500, 400, TRUE);
    // The message carries no size; the bar works out its place from the parent's client area, so
    // telling it that something changed is enough.
    SendMessageW(sb, WM_SIZE, 0, 0);
    GetClientRect(parent_, &pc);
    GetWindowRect(sb, &r);
    MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_EQ(r.bottom, pc.bottom);
    EXPECT_EQ(r.right, pc.right);
}

// ---- Trackbar ----

class TrackbarTest : public ComctlTest {
protected:
    // The limits are packed as two signed 16-bit values, which leaves room for -80. The position
    // is set after the range, so that 0 is held against the new limits and not the default ones.
    HWND MakeSlider() {
        HWND tb = Child(TRACKBAR_CLASSW, TBS_AUTOTICKS, 10, 10, 176, 30, 1462);
        SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELPARAM(-80, 80));
        SendMessageW(tb, TBM_SETTICFREQ, 20, 0);
        SendMessageW(tb, TBM_SETPAGESIZE, 0, 20);
        SendMessageW(tb, TBM_SETPOS, TRUE, 0);
        return tb;
    }
    // Window procedure that keeps the wheel and four keys from the trackbar by answering 1 without
    // passing them on. Everything else goes to the former procedure, so s_old must hold it while
    // this one is installed.
    static LRESULT CALLBACK Filter(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m == WM_MOUSEWHEEL) return 1;
        if (m == WM_KEYDOWN && (w == VK_PRIOR || w == VK_NEXT || w == VK_UP || w == VK_DOWN)) return 1;
        return CallWindowProcW(s_old, h, m, w, l);
    }
    // Static because a window procedure has no object to reach. There is one slot, so only one
    // trackbar can be filtered at a time.
    static inline WNDPROC s_old = nullptr;
};

TEST_F(TrackbarTest, NegativeRangeTicksAndPageSize) {
    HWND tb = MakeSlider();
    EXPECT_EQ(SendMessageW(tb, TBM_GETRANGEMIN, 0, 0), -80);
    EXPECT_EQ(SendMessageW(tb, TBM_GETRANGEMAX, 0, 0), 80);
    // The range spans 160, which is eight steps of 20, so there are nine ticks with both ends.
    EXPECT_EQ(SendMessageW(tb, TBM_GETNUMTICS, 0, 0), 9);  // both ends and every 20 between
    EXPECT_EQ(SendMessageW(tb, TBM_GETPAGESIZE, 0, 0), 20);
    // A position below the range is moved to its lower end instead of being refused.
    SendMessageW(tb, TBM_SETPOS, TRUE, -200);
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), -80);
    EXPECT_TRUE(Take().empty());  // setting the position tells nothing
}

TEST_F(TrackbarTest, KeysMoveThenTellTheParent) {
    HWND tb = MakeSlider();
    SetFocus(tb);
    // The cases run in order on one slider, and each position builds on the last: 0, 1, 0, 20, 0,
    // 1, 0, 80, -80. Changing or moving a row changes what the later ones must expect.
    struct Case {
        UINT vk;
        int code;
        int pos;
    } cases[] = {
        {VK_RIGHT, TB_LINEDOWN, 1}, {VK_LEFT, TB_LINEUP, 0},   {VK_NEXT, TB_PAGEDOWN, 20}, {VK_PRIOR, TB_PAGEUP, 0},
        {VK_DOWN, TB_LINEDOWN, 1},  {VK_UP, TB_LINEUP, 0},     {VK_END, TB_BOTTOM, 80},    {VK_HOME, TB_TOP, -80},
    };
    for (auto& c : cases) {
        Take();
        script::PressKey(c.vk);
        script::Pump();
        EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), c.pos) << c.vk;
        // The line and page codes carry no position, so a stays zero; a parent that wants the
        // value has to ask for it. The position has already moved by then.
        EXPECT_EQ(Take(), (std::vector<Heard>{{WM_HSCROLL, static_cast<UINT>(c.code)}, {WM_HSCROLL, TB_ENDTRACK}}))
            << c.vk;
    }
}

TEST_F(TrackbarTest, SubclassSwallowsKeysAndWheel) {
    HWND tb = MakeSlider();
    // The call returns the procedure it replaces, which Filter needs for the messages it passes
    // on.
    s_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(tb, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Filter)));
    SetFocus(tb);
    Take();
    for (UINT vk : {VK_PRIOR, VK_NEXT, VK_UP, VK_DOWN}) script::PressKey(vk);
    script::Pump();
    ASSERT_TRUE(script::Wheel(tb, 2));
    // The four keys and two wheel notches all went through the filter, and the slider has not left
    // 0.
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 0);
    for (auto& e : Take()) EXPECT_NE(e.code, static_cast<UINT>(TB_PAGEUP));
    // Left and Right still move it.
    script::PressKey(VK_RIGHT);
    script::Pump();
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 1);
    EXPECT_EQ(Take().front(), (Heard{WM_HSCROLL, TB_LINEDOWN}));

    // Without the filter the wheel moves a line a notch.
    SetWindowLongPtrW(tb, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s_old));
    // Turning the wheel towards the user, a negative count, raises the position: three notches
    // take it from 1 to 4.
    ASSERT_TRUE(script::Wheel(tb, -3));
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 4);
    EXPECT_EQ(Take().back(), (Heard{WM_HSCROLL, TB_ENDTRACK}));
}

TEST_F(TrackbarTest, MouseDragsAndPages) {
    HWND tb = MakeSlider();
    ASSERT_TRUE(script::DragTrackbar(tb, 40));
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 40);
    // Only the thumb codes carry the position in the message; the closing TB_ENDTRACK has none.
    EXPECT_EQ(Take(), (std::vector<Heard>{{WM_HSCROLL, TB_THUMBTRACK, 40},
                                          {WM_HSCROLL, TB_THUMBPOSITION, 40},
                                          {WM_HSCROLL, TB_ENDTRACK}}));
    ASSERT_TRUE(script::DragTrackbar(tb, -80));
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), -80);
    // Entry 1 is the final position, after the tracking message. It shows that a negative value
    // comes through the 16-bit field with its sign.
    EXPECT_EQ(Take()[1], (Heard{WM_HSCROLL, TB_THUMBPOSITION, -80}));

    // A press on the channel beyond the thumb pages towards it.
    RECT ch{};
    SendMessageW(tb, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&ch));
    // The right edge is just outside the channel, hence the minus one. The thumb stands at -80, so
    // the press is to its right and pages up by 20 to -60.
    ASSERT_TRUE(script::ClickAt(tb, POINT{ch.right - 1, (ch.top + ch.bottom) / 2}));
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), -60);
    EXPECT_EQ(Take(), (std::vector<Heard>{{WM_HSCROLL, TB_PAGEDOWN}, {WM_HSCROLL, TB_ENDTRACK}}));
    // Scroll gives a code as its key would.
    ASSERT_TRUE(script::Scroll(tb, TB_PAGEDOWN));
    EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), -40);
}

// ---- Up-down ----

class UpDownTest : public ComctlTest {
protected:
    // The edit is made directly before the up-down because UDS_AUTOBUDDY takes the window before
    // it as its buddy. The size of zero does not matter where the style aligns the control to that
    // buddy. The range is set before the position, so that 5 is judged against 1 to 999.
    void Make(DWORD style = UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS) {
        // The edit reports its text changes as commands, which would otherwise land between the
        // up-down's own messages.
        ignoreCommands_ = true;
        edit_ = Child(u"Edit", WS_BORDER, 10, 10, 60, 20, 1207);
        ud_ = Child(UPDOWN_CLASSW, style | UDS_AUTOBUDDY, 0, 0, 0, 0, 1208);
        SendMessageW(ud_, UDM_SETRANGE32, 1, 999);
        SendMessageW(ud_, UDM_SETPOS32, 0, 5);
        Take();
    }
    // Reads through the control, which takes the number shown in the buddy if it is in range; a
    // text set on the edit therefore counts here at once.
    int Pos() { return static_cast<int>(SendMessageW(ud_, UDM_GETPOS32, 0, 0)); }
    HWND edit_ = nullptr, ud_ = nullptr;
};

TEST_F(UpDownTest, ArrowsAskThenMoveThenTell) {
    Make();
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(ud_, UDM_GETBUDDY, 0, 0)), edit_);
    EXPECT_EQ(script::Text(edit_), u"5");
    // Aligned inside the buddy's old rectangle.
    RECT e{}, u{};
    GetWindowRect(edit_, &e);
    GetWindowRect(ud_, &u);
    // The edit gives up room on its right side, so its new right edge is where the up-down begins.
    EXPECT_EQ(e.right, u.left);

    ASSERT_TRUE(script::ClickArrow(ud_, true));
    EXPECT_EQ(Pos(), 6);
    EXPECT_EQ(script::Text(edit_), u"6");
    // The parent is asked with the old position 5 and a step of 1. Only then comes the new
    // position 6, followed by the end of scrolling.
    EXPECT_EQ(Take(), (std::vector<Heard>{{WM_NOTIFY, UDN_DELTAPOS, 5, 1},
                                          {WM_VSCROLL, SB_THUMBPOSITION, 6},
                                          {WM_VSCROLL, SB_ENDSCROLL}}));
    ASSERT_TRUE(script::ClickArrow(ud_, false));
    EXPECT_EQ(Pos(), 5);

    // The position is the buddy's text when it shows a number in range.
    SetWindowTextW(edit_, u"12");
    ASSERT_TRUE(script::ClickArrow(ud_, true));
    // The last step left the position at 5, so 13 can only come from the 12 typed into the edit.
    EXPECT_EQ(Pos(), 13);
    SetWindowTextW(edit_, u"abc");
    BOOL bad = FALSE;
    // The last parameter points to an error flag, set when the buddy's text is no number. The
    // older UDM_GETPOS reports the same through its high word.
    SendMessageW(ud_, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&bad));
    EXPECT_TRUE(bad);
    EXPECT_EQ(HIWORD(SendMessageW(ud_, UDM_GETPOS, 0, 0)), 1);

    // Arrow keys typed into the buddy step it.
    SetWindowTextW(edit_, u"20");
    SetFocus(edit_);
    Take();
    script::PressKey(VK_UP);
    script::Pump();
    EXPECT_EQ(Pos(), 21);
    EXPECT_EQ(Take().front(), (Heard{WM_NOTIFY, UDN_DELTAPOS, 20, 1}));
}

TEST_F(UpDownTest, ParentMayChangeOrRefuseTheStep) {
    Make();
    onNotify = [](NMHDR* hdr) -> std::optional<LRESULT> {
        // TRUE refuses the step, so neither position nor text changes. The end of scrolling may
        // still be told, and only the message with a new position is ruled out.
        if (hdr->code == UDN_DELTAPOS) return TRUE;
        return std::nullopt;
    };
    ASSERT_TRUE(script::ClickArrow(ud_, true));
    EXPECT_EQ(Pos(), 5);
    EXPECT_EQ(script::Text(edit_), u"5");
    for (auto& e : Take()) EXPECT_NE(e.code, static_cast<UINT>(SB_THUMBPOSITION));

    onNotify = [](NMHDR* hdr) -> std::optional<LRESULT> {
        // The control reads the step back from the record after the parent has seen it: 5 with a
        // changed step of 10 gives 15.
        if (hdr->code == UDN_DELTAPOS) reinterpret_cast<NMUPDOWN*>(hdr)->iDelta = 10;
        return std::nullopt;
    };
    ASSERT_TRUE(script::ClickArrow(ud_, true));
    EXPECT_EQ(Pos(), 15);
    EXPECT_EQ(script::Text(edit_), u"15");
}

TEST_F(UpDownTest, EndsStopOrWrapAndRangesKeepTheirOrder) {
    Make();
    SendMessageW(ud_, UDM_SETPOS32, 0, 999);
    Take();
    ASSERT_TRUE(script::ClickArrow(ud_, true));
    EXPECT_EQ(Pos(), 999);
    // The parent is asked even though there is no room above 999, and hears that the scrolling
    // ended.
    EXPECT_EQ(Take().size(), 2u);  // asked and ended, no move

    HWND wrap = Child(UPDOWN_CLASSW, UDS_WRAP, 100, 10, 16, 20, 1222);
    SendMessageW(wrap, UDM_SETRANGE32, 10, 200);
    SendMessageW(wrap, UDM_SETPOS32, 0, 200);
    ASSERT_TRUE(script::ClickArrow(wrap, true));
    // One step past the upper end, 200, comes round to the lower end, 10.
    EXPECT_EQ(SendMessageW(wrap, UDM_GETPOS32, 0, 0), 10);

    // The 16-bit range is (upper, lower) in one long; a negative range works.
    HWND neg = Child(UPDOWN_CLASSW, 0, 130, 10, 16, 20, 1465);
    // The upper limit is in the low word and the lower one in the high word, the reverse of the
    // 32-bit message, which takes the lower limit first.
    SendMessageW(neg, UDM_SETRANGE, 0, MAKELPARAM(80, -80));
    int lo = 0, hi = 0;
    SendMessageW(neg, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(lo, -80);
    EXPECT_EQ(hi, 80);
    // The result is the former position, 0, while the value asked for, -100, is held at the lower
    // end, -80.
    EXPECT_EQ(static_cast<short>(SendMessageW(neg, UDM_SETPOS, 0, MAKELPARAM(-100, 0))), 0);
    EXPECT_EQ(SendMessageW(neg, UDM_GETPOS32, 0, 0), -80);

    // Without a range the up arrow counts down (the range is 100 to 0).
    HWND fresh = Child(UPDOWN_CLASSW, 0, 160, 10, 16, 20, 1466);
    SendMessageW(fresh, UDM_SETPOS32, 0, 50);
    ASSERT_TRUE(script::ClickArrow(fresh, true));
    // The up arrow moves towards the upper limit, whichever number is larger. With an upper limit
    // of 0 and a lower one of 100, that takes 50 to 49.
    EXPECT_EQ(SendMessageW(fresh, UDM_GETPOS32, 0, 0), 49);

    // Thousands are grouped unless asked not to.
    SendMessageW(ud_, UDM_SETRANGE32, 0, 5000);
    SendMessageW(ud_, UDM_SETPOS32, 0, 1234);
    EXPECT_EQ(script::Text(edit_), u"1,234");
}

// ---- Progress bar and start-up ----

TEST_F(ComctlTest, ProgressBarAndStartUp) {
    HWND pb = Child(PROGRESS_CLASSW, 0, 0, 0, 100, 10, 513);
    SendMessageW(pb, PBM_SETRANGE32, 0, 30);
    SendMessageW(pb, PBM_SETSTEP, 10, 0);
    // The result is the position before the call, 0. The 50 asked for is beyond the range and is
    // held at 30.
    EXPECT_EQ(SendMessageW(pb, PBM_SETPOS, 50, 0), 0);
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), 30);
    SendMessageW(pb, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), 0);  // past the end starts again

    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&icc));
    // The structure states its own size, and one too small is refused; a null pointer is refused
    // as well.
    icc.dwSize = 4;
    EXPECT_FALSE(InitCommonControlsEx(&icc));
    EXPECT_FALSE(InitCommonControlsEx(nullptr));
    WNDCLASSW wc{};
    // The class can be looked up by name without an instance, which shows that the start-up has
    // registered it.
    EXPECT_TRUE(GetClassInfoW(nullptr, WC_LISTVIEWW, &wc));
}

}  // namespace
