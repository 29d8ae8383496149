// The profile store: the record's bytes, the hex text, the list image and
// its repair, commits that fail part-way, replace and delete, the lock and
// applying a record to the page settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../src/page_setup.h"
#include "../src/profile.h"
#include "korv/settings_spooler.h"
#include "plat/faults.h"
#include "profile_fixture.h"
#include "sheet_machine.h"

namespace {

// Must equal the default argument of ProfileKeyPath: ClearProfileItems empties the key built from
// that default, while Fresh loads the list of this name. If they differed, profiles would survive
// from one test to the next.
constexpr const char16_t* kPrinter = u"Office Laser";

std::u16string KeyPath() { return ProfileKeyPath(); }

std::u16string ItemText(const char16_t* item) {
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_CURRENT_USER, KeyPath().c_str(), &key) != ERROR_SUCCESS) return u"<none>";
    WCHAR text[8192] = {};
    LONG cb = sizeof text;
    const LONG rc = RegQueryValueW(key, item, text, &cb);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(text) : u"<none>";
}

// Stores `text` as the item without any check, so a test can plant damaged data. The ASSERT macros
// need a void function and leave only this helper when they fail, so the calling test runs on.
void SetItemText(const char16_t* item, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, KeyPath().c_str(), &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueW(key, item, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() * 2)), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Two digits per byte and one terminator, so four bytes need a buffer of nine characters.
std::u16string Hex(const void* data, size_t size) {
    std::vector<WCHAR> text(2 * size + 1);
    EncodeProfileHex(static_cast<const BYTE*>(data), size, text.data());
    return text.data();
}

// A zeroed record with a signature, the format number and a name. The four signature bytes include
// the terminating zero. At most 31 characters of the name are copied. Library version and measure
// stay zero, which is why ValidateRecord sets them itself.
PROFILE_RECORD NamedRecord(const char* name) {
    PROFILE_RECORD r{};
    std::memcpy(r.achSignature, "ZUD", 4);
    r.dwFormat = PROFILE_RECORD_FORMAT;
    for (int i = 0; name[i] && i < 31; ++i) r.szName[i] = static_cast<WCHAR>(name[i]);
    return r;
}

// Narrows each character to a char, so it suits only the plain ASCII names these tests use. The
// loop also stops at the field's end, in case a name has no terminator.
std::string NameOf(const PROFILE_RECORD& r) {
    std::string s;
    for (int i = 0; i < PROFILE_NAME_CHARS && r.szName[i]; ++i) s += static_cast<char>(r.szName[i]);
    return s;
}

// Names by list position.
std::vector<std::string> Names(const PROFILE_LIST* list) {
    std::vector<std::string> names;
    for (int p = 0; p < ProfileCount(list); ++p) names.push_back(NameOf(list->apNodes[p]->record));
    return names;
}

// Holds one PAGE_SETTINGS per test, which owns the profile list that Fresh builds. Tests edit that
// list in memory, commit it through ps_, then call Fresh again to see what really reached the
// registry.
class ProfileStoreTest : public SheetMachineTest {
protected:
    static void SetUpTestSuite() { CreateMachine("profile-store"); }
    void SetUp() override {
        SheetMachineTest::SetUp();
        Clear();
        // ps_ has no initialiser, so it must be zeroed before use. Otherwise Fresh and TearDown
        // would take a garbage pProfileList for a list and free it.
        std::memset(&ps_, 0, sizeof ps_);
        ps_.pszPrinterName = kPrinter;
        // All bits set means that no profile is selected. Zero would not do, since it is the first
        // position of the list.
        ps_.dwProfilePosition = static_cast<DWORD>(-1);
    }
    static void Clear() { ClearProfileItems(); }
    void TearDown() override {
        if (ps_.pProfileList) FreeProfileList(ps_.pProfileList);
        // Clears any fault a test left armed, so it cannot strike registry writes made outside
        // that test.
        plat::faults::DisarmAll();
        SheetMachineTest::TearDown();
    }
    // Frees the current list and builds a new one from the registry, so every list or node pointer
    // taken earlier is dead afterwards. The info image is loaded before the records because it
    // says which items are in use and at which position each belongs.
    PPROFILE_LIST Fresh() {
        if (ps_.pProfileList) FreeProfileList(ps_.pProfileList);
        ps_.pProfileList = CreateProfileList(kPrinter);
        LoadPresetInfo(ps_.pProfileList);
        LoadAllProfiles(ps_.pProfileList);
        return ps_.pProfileList;
    }
    // Stores profiles named a, b, c... through a commit.
    void Store(const std::vector<const char*>& names) {
        // Starts from an empty key, so the names get items 0, 1, 2... at the same positions. The
        // tests below count on that numbering. A failed assertion leaves only this helper.
        Clear();
        PPROFILE_LIST list = Fresh();
        for (const char* n : names) {
            const PROFILE_RECORD r = NamedRecord(n);
            ASSERT_GE(AddProfileNode(list, &r), 0);
        }
        // Leaves no profile current. The commit carries this value over to dwProfilePosition.
        list->iPendingCurrent = -1;
        ASSERT_TRUE(CommitProfileList(nullptr, &ps_));
    }
    PAGE_SETTINGS ps_;
};

TEST_F(ProfileStoreTest, KeyPathAndPrinterKeyName) {
    struct Case {
        const char16_t* printer;
        const char16_t* path;
    } cases[] = {
        {u"Office Laser", u"SOFTWARE\\Velto\\KORV\\Office Laser\\PROFILE"},
        {u"\\\\hub\\Office Laser", u"SOFTWARE\\Velto\\KORV\\,,hub,Office Laser\\PROFILE"},
        // Only a name that starts with two backslashes is a connection.
        {u"a\\b", u"SOFTWARE\\Velto\\KORV\\a\\b\\PROFILE"},
    };
    for (const Case& c : cases) {
        WCHAR path[MAX_PATH + 64];
        ASSERT_TRUE(BuildProfileKeyPath(c.printer, path, MAX_PATH + 64));
        EXPECT_EQ(std::u16string(path), std::u16string(c.path));
    }
    // Eight characters cannot hold even "SOFTWARE" and its terminator. The call must fail and
    // leave an empty string, so that a cut-off path is never opened as a key.
    WCHAR tiny[8];
    EXPECT_FALSE(BuildProfileKeyPath(u"Office Laser", tiny, 8));
    EXPECT_EQ(tiny[0], 0);
}

TEST_F(ProfileStoreTest, HexText) {
    const BYTE bytes[] = {0x01, 0x00, 0xAB, 0xff};
    EXPECT_EQ(Hex(bytes, 4), u"0100ABFF");
    // Both letter cases are read although the encoder writes capitals. The text must have exactly
    // two digits for each wanted byte: seven or nine digits for four bytes are refused, and so is
    // a trailing newline.
    struct Case {
        const char16_t* text;
        bool reads;
    } cases[] = {
        {u"0100ABFF", true},  {u"0100abff", true},   {u"0100ABF", false}, {u"0100ABFF0", false},
        {u"0100ABFG", false}, {u"01 0ABFF", false},  {u"", false},        {u"0100ABFF\n", false},
    };
    for (const Case& c : cases) {
        // The filler shows whether a refused text wrote anything. "0100ABFG" has three good bytes
        // before its bad digit, so a decoder that wrote as it went would have put 0x01 into
        // out[0].
        BYTE out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(DecodeProfileHex(c.text, out, 4) != FALSE, c.reads);
        if (c.reads) {
            EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
        } else {
            EXPECT_EQ(out[0], 0xEE);  // nothing decoded from a bad text
        }
    }
}

// Pins the stored layout byte by byte. Records outlive the process that wrote them, so a moved or
// resized field would make stored profiles unreadable or misread.
TEST_F(ProfileStoreTest, RecordGoldenBytes) {
    ps_.dmPublic.dmSize = sizeof(DEVMODEW);
    for (int i = 0; i < 5; ++i) ps_.dmPublic.dmDeviceName[i] = u"Laser"[i];
    ps_.dmPublic.dmPaperSize = DMPAPER_A4;
    ps_.dwAppFlags = 0x11223344;
    ps_.bPermission = 1;
    // This and the other made-up pointers and handles below are nonzero so that a copied one would
    // show up in the bytes. An address or handle means nothing to the process that later reads the
    // record.
    ps_.pszHelpFile = reinterpret_cast<LPWSTR>(0x5555);
    ps_.layout.wOutputPaperIndex = 2;
    ps_.layout.wPagesPerSheet = 1;
    ps_.layout.wOrder9Up = 3;
    ps_.layout.ahOrderIcons[0] = reinterpret_cast<HICON>(0x1234);
    ps_.layout.aPaperTable[0].code = 1;
    ps_.layout.dwOutputSize = 7;
    ps_.spooling.bNetworkConnection = 1;
    ps_.spooling.hPrinter = reinterpret_cast<HANDLE>(0x4321);
    ps_.spooling.dwEmfSpoolingOff = 1;
    ps_.quality.wResolution = 600;
    ps_.quality.wTonerDensity = 47;
    ps_.quality.bMoreOptionsReadOnly = 1;
    ps_.forms.hDevicePrinter = reinterpret_cast<HANDLE>(0x999);
    ps_.forms.dwFormCount = 5;
    ps_.forms.pForms = reinterpret_cast<PFORM_INFO_1W>(0x888);
    ps_.forms.aCustomForms[0].cx = 0x0102;
    ps_.overlay.dwFilePos = 3;
    ps_.overlay.szFilePath[0] = 'C';

    // Not initialised, so the zeros expected below must be written by RecordFromPageSettings
    // itself.
    PROFILE_RECORD r;
    RecordFromPageSettings(&ps_, &r);
    const auto* b = reinterpret_cast<const BYTE*>(&r);
    // Numbers are stored low byte first: 600 is 0x0258 and appears as 58 02. The public part
    // starts at 476 and takes 220 bytes, so the application flags follow at 696.
    struct Bytes {
        size_t offset;
        std::vector<BYTE> bytes;
    } golden[] = {
        {0, {'Z', 'U', 'D', 0}},
        {460, {40, 0, 0, 0}},
        {476 + 0, {'L', 0, 'a', 0}},                   // dmDeviceName
        {476 + 68, {0xDC, 0}},                         // dmSize 220
        {476 + 78, {DMPAPER_A4, 0}},                   // dmPaperSize
        {696, {0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0}},   // application flags, bPermission
        {704, {0, 0, 0, 0}},                           // never a pointer of the writer
        {708, {2, 0}},                                 // wOutputPaperIndex
        {708 + 16, {1, 0, 0, 0, 0, 0, 0, 0, 3, 0}},   // pages per sheet, orders
        {708 + 28, {0, 0, 0, 0}},                      // order icon handles are not stored
        {708 + 92, {1, 0}},                            // paper table
        {708 + 352, {7, 0, 0, 0}},                     // Output Size selection
        {1064, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},  // connection, no hPrinter, EMF off
        {1092, {0x58, 0x02}},                          // 600 dpi
        {1092 + 10, {47, 0}},
        {1092 + 16, {1, 0, 0, 0}},
        {1120, std::vector<BYTE>(20, 0)},              // no device printer, no form list
        {1140, {0x02, 0x01}},
        {1980, {3, 0, 0, 0}},
        {1980 + 44, {'C', 0}},
    };
    for (const Bytes& g : golden)
        EXPECT_EQ(std::vector<BYTE>(b + g.offset, b + g.offset + g.bytes.size()), g.bytes) << "offset " << g.offset;
    EXPECT_EQ(r.wMeasure, SystemMeasure());
    EXPECT_EQ(r.wFlags, 0);
}

TEST_F(ProfileStoreTest, MissingItemsAndSelection) {
    PPROFILE_LIST list = Fresh();
    EXPECT_EQ(ProfileCount(list), 0);
    // Byte 0 of the info image is the count, so the entry of item n is at 1 + n.
    for (int n = 0; n < PROFILE_MAX; ++n) EXPECT_EQ(list->abInfo[1 + n], PROFILE_ENTRY_FREE);
    LoadProfileSelection(&ps_);
    EXPECT_EQ(ps_.dwProfilePosition, static_cast<DWORD>(-1));
    EXPECT_EQ(ReadProfileSelectionIndex(&ps_), -1);

    // Only a sheet inside the shell writes the selection; others read it.
    ps_.dwProfilePosition = 2;
    ps_.bProfileModified = 1;
    SaveProfileSelection(&ps_);
    WriteProfileSelectionIndex(&ps_, 4);
    EXPECT_EQ(ItemText(u"PRESET_SELECT"), u"<none>");
    ps_.bHostExplorer = TRUE;
    SaveProfileSelection(&ps_);
    // Two 32-bit values, low byte first: position 2, then the modified flag 1.
    EXPECT_EQ(ItemText(u"PRESET_SELECT"), u"0200000001000000");
    // Replaces only the position. The modified flag already stored has to survive, hence the
    // unchanged second half of the text.
    WriteProfileSelectionIndex(&ps_, 4);
    EXPECT_EQ(ItemText(u"PRESET_SELECT"), u"0400000001000000");
    ps_.bHostExplorer = FALSE;
    LoadProfileSelection(&ps_);
    EXPECT_EQ(ps_.dwProfilePosition, 4u);
    EXPECT_EQ(ps_.bProfileModified, 1u);
}

TEST_F(ProfileStoreTest, PresetInfoRepair) {
    Store({"a", "b", "c", "d"});  // items 0..3 at positions 0..3
    // Builds an info image as text: the count, then one byte per item holding its list position,
    // with free items marked. The "reordered" case begins 04 03 02 01 00, so item 3 comes first
    // and item 0 last. The count is passed separately so that it can contradict the entries.
    auto info = [](int count, std::vector<std::pair<int, int>> entries) {
        BYTE b[PROFILE_INFO_SIZE];
        std::memset(b, PROFILE_ENTRY_FREE, sizeof b);
        b[0] = static_cast<BYTE>(count);
        for (auto [item, pos] : entries) b[1 + item] = static_cast<BYTE>(pos);
        return Hex(b, sizeof b);
    };
    // The entries decide the order, not the count. A position without a readable record is closed
    // up, so "b" moves from 2 to 1 when item 7 is missing. Two items at position 0 stay in item
    // order. An entry of 70 puts its item last instead of losing it. With a gap, positions 4 and 9
    // become 0 and 1. Items marked free are not listed even though their records still exist.
    struct Case {
        const char* what;
        std::u16string info;
        std::vector<std::string> names;
    } cases[] = {
        {"as stored", info(4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}), {"a", "b", "c", "d"}},
        {"reordered", info(4, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}), {"d", "c", "b", "a"}},
        {"missing item", info(5, {{0, 0}, {7, 1}, {1, 2}, {2, 3}, {3, 4}}), {"a", "b", "c", "d"}},
        {"count 60", info(60, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}), {"a", "b", "c", "d"}},
        {"duplicate position", info(4, {{0, 0}, {1, 0}, {2, 2}, {3, 3}}), {"a", "b", "c", "d"}},
        {"entry 70", info(4, {{0, 70}, {1, 1}, {2, 2}, {3, 3}}), {"b", "c", "d", "a"}},
        {"gap", info(2, {{2, 9}, {3, 4}}), {"d", "c"}},
        {"garbled", u"zz", {}},
    };
    for (const Case& c : cases) {
        // Only the info image changes between cases. The four records from Store stay in place, so
        // each case starts from the same data.
        SetItemText(u"PRESET_INFO", c.info);
        PPROFILE_LIST list = Fresh();
        EXPECT_EQ(Names(list), c.names) << c.what;
        ASSERT_EQ(ProfileCount(list), static_cast<int>(c.names.size())) << c.what;
        // The image in memory must be repaired along with the list: each loaded item's entry has
        // to name the position its node now has.
        for (int p = 0; p < ProfileCount(list); ++p)
            EXPECT_EQ(list->abInfo[1 + list->apNodes[p]->bItem], p) << c.what;
    }
    // A garbled record is skipped, the rest are kept and the repaired image
    // is what the next commit writes.
    SetItemText(u"PRESET_INFO", info(4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
    // The hex of the signature alone: it starts like a record but is far too short to be one.
    SetItemText(u"PRESET_01", u"5A554400");
    PPROFILE_LIST list = Fresh();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "c", "d"}));
    list->iPendingCurrent = -1;
    ASSERT_TRUE(CommitProfileList(nullptr, &ps_));
    // Count 3, item 0 at position 0, item 1 free, items 2 and 3 at positions 1 and 2.
    EXPECT_EQ(ItemText(u"PRESET_INFO").substr(0, 10), u"0300FF0102");
}

TEST_F(ProfileStoreTest, FailedCommitLosesNothingStored) {
    Store({"a", "b", "c"});
    // Delete b, rename c, add d and e: records, image, then one deletion.
    for (uint32_t n = 1;; ++n) {
        PPROFILE_LIST list = Fresh();
        RemoveProfileNode(list, 1);
        // Removing "b" moved "c" down to position 1.
        list->apNodes[1]->record.szName[0] = u'C';
        // The record is edited directly, so the node has to be marked by hand for the commit to
        // write it again.
        list->apNodes[1]->bFlags |= PROFILE_NODE_CHANGED;
        for (const char* name : {"d", "e"}) {
            const PROFILE_RECORD r = NamedRecord(name);
            ASSERT_GE(AddProfileNode(list, &r), 0);
        }
        list->iPendingCurrent = -1;
        // Armed only after the edits and disarmed before Fresh, so that the count covers the
        // writes of the commit alone.
        plat::faults::Arm(plat::faults::Kind::RegistryWrite, n);
        const BOOL ok = CommitProfileList(nullptr, &ps_);
        plat::faults::DisarmAll();
        const std::vector<std::string> after = Names(Fresh());
        // Whatever failed, every profile the stored image names reads
        // back. Until the new image is stored it is the old list, where a
        // record already written shows through: the renamed one, or the
        // new one that took the deleted profile's number.
        if (ok) {
            EXPECT_EQ(after, (std::vector<std::string>{"a", "C", "d", "e"}));
            break;
        }
        ASSERT_EQ(after.size(), 3u) << "failure at write " << n;
        EXPECT_EQ(after[0], "a");
        EXPECT_TRUE(after[1] == "b" || after[1] == "d") << "failure at write " << n;
        EXPECT_TRUE(after[2] == "c" || after[2] == "C") << "failure at write " << n;
        // The failed commit may already have replaced some records, so the starting state is
        // stored anew for the next round.
        Store({"a", "b", "c"});
        // Stops the loop if the commit never succeeds.
        ASSERT_LT(n, 40u);
    }
}

TEST_F(ProfileStoreTest, ReplaceReusesTheFreedNumberAndDeleteRenumbers) {
    Store({"a", "b", "c", "d", "e"});
    PPROFILE_LIST list = Fresh();
    // Delete position 2 of 5: 3 and 4 move to 2 and 3 and keep their items.
    list->iPendingCurrent = 3;
    list->iPendingSelection = 2;
    RemoveProfileNode(list, 2);
    EXPECT_EQ(list->iPendingCurrent, 2);
    EXPECT_EQ(list->iPendingSelection, -1);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(list->apNodes[2]->bItem, 3);
    EXPECT_EQ(list->apNodes[3]->bItem, 4);
    ASSERT_TRUE(CommitProfileList(nullptr, &ps_));
    EXPECT_EQ(ItemText(u"PRESET_02"), u"<none>");
    // Count 4, items 0 and 1 unmoved, item 2 free, items 3 and 4 at positions 2 and 3. No record
    // has to be rewritten to close the gap, because only the image holds positions.
    EXPECT_EQ(ItemText(u"PRESET_INFO").substr(0, 12), u"040001FF0203");
    EXPECT_EQ(ps_.dwProfilePosition, 2u);

    // Replacing "a" by name: its item is freed and the new record takes
    // the lowest free number, which is then not deleted at commit.
    list = Fresh();
    const int old = FindProfileByName(list, u"a");
    ASSERT_EQ(old, 0);
    RemoveProfileNode(list, old);
    PROFILE_RECORD r = NamedRecord("a");
    r.bIcon = 9;
    // The list now holds b, d and e on items 1, 3 and 4, which leaves 0 and 2 free among the low
    // numbers. The new node goes to the end, position 3, but takes item 0. Position and item
    // number are independent.
    ASSERT_EQ(AddProfileNode(list, &r), 3);
    EXPECT_EQ(list->apNodes[3]->bItem, 0);
    list->iPendingCurrent = -1;
    ASSERT_TRUE(CommitProfileList(nullptr, &ps_));
    list = Fresh();
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b", "d", "e", "a"}));
    // The icon number tells the new record from the old "a" that was stored under the same item.
    EXPECT_EQ(list->apNodes[3]->record.bIcon, 9);
    // The name lookup distinguishes upper and lower case.
    EXPECT_EQ(FindProfileByName(list, u"A"), -1);
}

TEST_F(ProfileStoreTest, FiftyProfilesFillEveryNumber) {
    PPROFILE_LIST list = Fresh();
    for (int i = 0; i < PROFILE_MAX; ++i) {
        // All fifty share one name: adding a node does not check for duplicates, so a caller that
        // wants to replace a profile must find and remove the old one first.
        const PROFILE_RECORD r = NamedRecord("p");
        ASSERT_EQ(AddProfileNode(list, &r), i);
    }
    const PROFILE_RECORD r = NamedRecord("q");
    // A full list refuses the node with -1 and stays as it was.
    EXPECT_EQ(AddProfileNode(list, &r), -1);
    EXPECT_EQ(ProfileCount(list), PROFILE_MAX);
    // Deleting everything and committing leaves an empty image.
    while (ProfileCount(list)) RemoveProfileNode(list, 0);
    list->iPendingCurrent = -1;
    ASSERT_TRUE(CommitProfileList(nullptr, &ps_));
    // A zero count followed by fifty free entries of two digits each.
    EXPECT_EQ(ItemText(u"PRESET_INFO"), u"00" + std::u16string(100, u'F'));
}

TEST_F(ProfileStoreTest, LockHasOneOwner) {
    const std::u16string path = KeyPath();
    ReleaseProfileLock(path.c_str());
    EXPECT_TRUE(TakeProfileLock(path.c_str()));
    // The lock cannot be taken twice, not even by the process that holds it, so a holder must
    // release it before taking it again.
    EXPECT_FALSE(TakeProfileLock(path.c_str()));
    ReleaseProfileLock(path.c_str());
    EXPECT_TRUE(TakeProfileLock(path.c_str()));
    ReleaseProfileLock(path.c_str());
}

// Separates three kinds of values: those taken from the record, those taken but corrected when out
// of range, and those that belong to the open sheet and must survive, such as handles, permission,
// application flags and page size.
TEST_F(ProfileStoreTest, ApplyBringsValuesIntoRange) {
    ps_.dmPublic.dmSize = sizeof(DEVMODEW);
    ps_.dmPublic.dmPaperSize = DMPAPER_A4;
    ps_.dmPublic.dmFormName[0] = u'A';
    ps_.layout.wLastPaperSize = DMPAPER_A4;
    ps_.layout.aPaperTable[0].code = DMPAPER_A4;
    ps_.layout.ahOrderIcons[0] = reinterpret_cast<HICON>(0x77);
    ps_.spooling.hPrinter = reinterpret_cast<HANDLE>(0x55);
    ps_.bPermission = 1;
    ps_.dwAppFlags = 0x20;
    PROFILE_RECORD r = NamedRecord("x");
    DEVMODEW dm{};
    dm.dmPaperSize = DMPAPER_LETTER;
    dm.dmCopies = 5000;
    dm.dmOrientation = DMORIENT_LANDSCAPE;
    // This DEVMODEW has a dmSize of zero and another paper size. Copying it whole would spoil
    // both, so the checks below want the sheet's own values back.
    std::memcpy(r.abPublic, &dm, sizeof dm);
    r.bPermission = 0;
    r.dwAppFlags = 0;
    r.layout.wLastPaperSize = DMPAPER_LETTER;
    r.layout.wPagesPerSheet = 9;
    r.layout.wOrder4Up = 2;
    r.layout.wManualScale = 1000;
    // A nonzero value in the stored handle's place, which must not replace the live handle 0x55.
    r.spooling.dwPrinter = 0x1234;
    // Out-of-range values are not all cut to the nearest limit. Resolution 1200 becomes 600 and
    // toner density 30 becomes 31, but brightness and contrast both return to 50.
    r.quality = {1200, 7, 5, 95, 3, 30, 1, 1, {}};
    r.overlay.dwFilePos = 2;
    // Fills the path to its last byte, leaving no terminator. Applying the record has to put one
    // there, or later string reads would run past the field.
    std::memset(r.overlay.szFilePath, 'x', sizeof r.overlay.szFilePath);

    lstrcpyW(r.forms.aCustomForms[0].name, u"Junk");
    r.forms.aCustomForms[0].cx = 1;

    // A node built by hand is enough, as ps_ has no profile list here.
    PROFILE_NODE node{};
    node.record = r;
    ApplyProfile(&ps_, &node);
    // The custom forms follow the spooler's, never the record.
    CUSTOM_FORM_SLOT spooler[CUSTOM_FORM_SLOTS];
    ASSERT_TRUE(LoadCustomFormSlots(UiModule(), printer_, spooler, CUSTOM_FORM_SLOTS, FALSE));
    EXPECT_EQ(std::memcmp(ps_.forms.aCustomForms, spooler, sizeof spooler), 0);
    EXPECT_NE(std::u16string(ps_.forms.aCustomForms[0].name), u"Junk");
    EXPECT_EQ(ps_.dmPublic.dmPaperSize, DMPAPER_A4);  // the page size stays
    EXPECT_EQ(ps_.dmPublic.dmFormName[0], u'A');
    EXPECT_EQ(ps_.dmPublic.dmSize, sizeof(DEVMODEW));
    EXPECT_EQ(ps_.layout.wLastPaperSize, DMPAPER_A4);
    EXPECT_EQ(ps_.layout.ahOrderIcons[0], reinterpret_cast<HICON>(0x77));
    EXPECT_EQ(ps_.spooling.hPrinter, reinterpret_cast<HANDLE>(0x55));
    EXPECT_EQ(ps_.bPermission, 1u);
    EXPECT_EQ(ps_.dwAppFlags, 0x20u);
    EXPECT_EQ(ps_.dmPublic.dmCopies, COPIES_MAX);
    EXPECT_EQ(ps_.dmPublic.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(ps_.layout.wPagesPerSheet, 0);
    EXPECT_EQ(ps_.layout.wOrder4Up, 2);
    EXPECT_EQ(ps_.layout.wManualScale, SCALE_MAX);
    EXPECT_EQ(ps_.quality.wResolution, 600);
    EXPECT_EQ(ps_.quality.wHalftoning, 0);
    EXPECT_EQ(ps_.quality.wBrightness, 50);
    EXPECT_EQ(ps_.quality.wContrast, 50);
    EXPECT_EQ(ps_.quality.wImageRefinement, 2);
    EXPECT_EQ(ps_.quality.wTonerDensity, 31);
    EXPECT_EQ(ps_.quality.bMoreOptionsReadOnly, 0u);  // not a value of the profile
    EXPECT_EQ(ps_.overlay.dwFilePos, 2u);
    EXPECT_EQ(ps_.overlay.szFilePath[sizeof ps_.overlay.szFilePath - 1], 0);

    // A connection keeps printing without enhanced metafile spooling.
    ps_.spooling.bNetworkConnection = 1;
    ps_.spooling.dwEmfSpoolingOff = 1;
    // The record asks for enhanced metafile spooling and says it is not a connection. Both values
    // of the sheet must win.
    node.record.spooling.dwEmfSpoolingOff = 0;
    ApplyProfile(&ps_, &node);
    EXPECT_EQ(ps_.spooling.dwEmfSpoolingOff, 1u);
    EXPECT_EQ(ps_.spooling.bNetworkConnection, 1u);
}

TEST_F(ProfileStoreTest, ValidateRecord) {
    PROFILE_RECORD good = NamedRecord("v");
    DWORD ms = 0, ls = 0;
    // Taken from the running library, so the valid cases keep passing when its version changes.
    GetLibraryVersion(&ms, &ls);
    good.dwFileVersionMS = ms;
    good.dwFileVersionLS = ls + 1;  // not compared
    good.wMeasure = SystemMeasure();
    DEVMODEW dm{};
    // Twelve characters and the terminator, two bytes each.
    std::memcpy(dm.dmDeviceName, u"Office Laser", 26);
    std::memcpy(good.abPublic, &dm, sizeof dm);
    // Cases that damage a field pass no device name, so only that field can cause the refusal. The
    // device name is compared with regard to case: "Office laser" is another device. Flipping bit
    // 16 of the version changes its major number.
    struct Case {
        const char* what;
        void (*change)(PROFILE_RECORD&);
        const char16_t* device;
        bool valid;
    } cases[] = {
        {"good", [](PROFILE_RECORD&) {}, u"Office Laser", true},
        {"no device given", [](PROFILE_RECORD&) {}, nullptr, true},
        {"other device", [](PROFILE_RECORD&) {}, u"Office laser", false},
        {"signature", [](PROFILE_RECORD& r) { r.achSignature[3] = 'X'; }, nullptr, false},
        {"format", [](PROFILE_RECORD& r) { r.dwFormat = 41; }, nullptr, false},
        {"major version", [](PROFILE_RECORD& r) { r.dwFileVersionMS ^= 0x10000; }, nullptr, false},
        {"measure", [](PROFILE_RECORD& r) { r.wMeasure ^= 1; }, nullptr, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one change from carrying over into the next.
        PROFILE_RECORD r = good;
        c.change(r);
        EXPECT_EQ(ValidateProfileRecord(c.device, &r) != FALSE, c.valid) << c.what;
    }
}

}  // namespace
