/*
 * Exercises the registry through the Win32 calls a program would make and, where those cannot show
 * enough, through the SQLite database and the commit count file beneath them. Tests build keys
 * with Create and Put as Administrator, then read them back through another handle, spelling,
 * user, thread or process. The user and the machine are read from the environment, so switching
 * either in the middle of a test takes effect on the calls that follow. Tests that replace files
 * on disk disconnect first, so that the next call has to open them afresh. The stamp tests take
 * ChangeStamp, write here or in a forked child, and compare.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "registry_fixture.h"

namespace {

using korv_test::MachineTest;
using Registry = MachineTest;

// One 10-byte value is asked for with no buffer, with room for 4 bytes and with room for 16. The
// size comes back as 10 in all three cases, so a caller can allocate from the first or the failed
// answer and ask again.
TEST_F(Registry, SizeQueryAndMoreData) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV");
    const std::vector<BYTE> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(Put(key, u"Blob", REG_BINARY, data), ERROR_SUCCESS);

    // The type starts at 99, which is not the expected type, so the check below passes only if the
    // call really wrote it.
    DWORD type = 99, size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, 10u);

    BYTE buffer[16];
    // The fill makes stray writes visible: the full read replaces bytes 0 to 9, and buffer[10]
    // must still be 0xEE.
    std::memset(buffer, 0xEE, sizeof buffer);
    // The size is the capacity on the way in and the value's length on the way out, so it must be
    // set again before each call that passes a buffer. Here 4 goes in and 10 comes out.
    size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);

    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + 10), data);
    EXPECT_EQ(buffer[10], 0xEE);

    // The same protocol in the enumeration.
    WCHAR name[16];
    // Sixteen characters are ample for "Blob" and its terminator, so the ERROR_MORE_DATA below can
    // only come from the 3-byte data size.
    DWORD nameLen = 16;
    size = 3;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &nameLen, nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);

    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size pointer has no known capacity, so the call is refused instead of
    // writing into it.
    EXPECT_EQ(RegQueryValueExW(key, u"Blob", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// Type and data are stored independently of each other: a string without a terminator, a string of
// 3 bytes and a binary value of no bytes must come back as given. Nothing is padded, cut to whole
// characters or terminated on the way in or out.
TEST_F(Registry, ValuesKeepExactlyTheBytesGiven) {
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    const Case cases[] = {
        {u"Terminated", REG_SZ, Utf16(u"KORV Monitor")},
        {u"Unterminated", REG_SZ, Utf16(u"LPT1:", false)},
        {u"OddLength", REG_SZ, {'A', 0, 'B'}},
        {u"Expand", REG_EXPAND_SZ, Utf16(u"%SystemRoot%\\system32")},
        {u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {u"Dword", REG_DWORD, Dword(0x80000001u)},
        {u"BigEndian", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}},
        {u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {u"EmptyBinary", REG_BINARY, {}},
        {u"Zeros", REG_BINARY, {0, 0, 0, 0}},
        {u"None", REG_NONE, {0xFF}},
        {u"", REG_SZ, Utf16(u"default")},
    };
    HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Velto\\KORV\\OverPID");
    // All twelve values are stored before the first is read, so a value that disturbed an earlier
    // one would be noticed.
    for (const auto& c : cases) ASSERT_EQ(Put(key, c.name, c.type, c.data), ERROR_SUCCESS) << "set";
    for (const auto& c : cases) {
        // The names are plain ASCII, so narrowing each char16_t to char loses nothing in the
        // trace.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        Read r = Get(key, c.name);
        EXPECT_EQ(r.rc, ERROR_SUCCESS);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.data, c.data);
    }
    // A null name is the default value.
    EXPECT_EQ(Get(key, nullptr).data, Utf16(u"default"));
    RegCloseKey(key);

    // What lies in the database is the caller's bytes, nothing added.
    plat::registry::Disconnect();
    sqlite3* db = nullptr;
    // The database is opened directly because a terminator added on writing and removed again on
    // reading would not show through the registry calls.
    ASSERT_EQ(sqlite3_open(plat::registry::DatabasePath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT type, hex(data) FROM vals WHERE name = 'Unterminated'", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), REG_SZ);
    // "LPT1:" is five characters, ten bytes with the low byte first: 4C00, 5000, 5400, 3100, 3A00.
    // A stored terminator would show as four more zeros at the end.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "4C005000540031003A00");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Lookups ignore case while enumeration returns the spelling of the first creation. Both halves
// are checked for keys and for values, since each has its own names.
TEST_F(Registry, NamesAreCaseInsensitiveAndCasePreserving) {
    HKEY created = Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\KORV");
    ASSERT_EQ(Put(created, u"PollingMode", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(Put(created, u"Port", REG_SZ, Utf16(u"LPT1:")), ERROR_SUCCESS);
    // Setting through another case changes the data, not the name or its place.
    ASSERT_EQ(Put(created, u"POLLINGMODE", REG_DWORD, Dword(0)), ERROR_SUCCESS);
    RegCloseKey(created);

    HKEY opened = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\VELTO\\korv", 0, KEY_READ, &opened), ERROR_SUCCESS);
    // The value was last written as POLLINGMODE and is read as pollingmode; the data 0 shows that
    // both reach the one value made as PollingMode.
    EXPECT_EQ(Get(opened, u"pollingmode").data, Dword(0));
    WCHAR name[32];
    DWORD len = 32;
    // Index 0 must still be PollingMode, set before Port. Had the overwrite deleted and added the
    // value again, Port would have come first.
    ASSERT_EQ(RegEnumValueW(opened, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, len), u"PollingMode");
    RegCloseKey(opened);

    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    len = 32;
    // The key was made as Velto and since opened as VELTO, yet the enumeration must return the
    // first spelling.
    ASSERT_EQ(RegEnumKeyExW(software, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, len), u"Velto");
    RegCloseKey(software);

    // Beyond ASCII: Latin-1, Latin Extended-A, Greek (both final and medial
    // sigma), Cyrillic and full-width letters fold as Windows folds them.
    const std::pair<const char16_t*, const char16_t*> pairs[] = {
        {u"Grüße", u"GRÜßE"},
        {u"Łódź", u"łÓDŹ"},
        {u"σίσυφος", u"ΣΊΣΥΦΟΣ"},
        {u"Принтер", u"пРИНТЕР"},
        {u"ｋｏｒｖ", u"ＫＯＲＶ"},
    };
    // The same word names both the key and a value in it, so one round checks the folding of key
    // names and of value names. The ß in the first pair is the same letter on both sides, since it
    // has no single upper-case letter to fold to here.
    for (auto [stored, asked] : pairs) {
        HKEY key = Create(HKEY_CURRENT_USER, stored);
        ASSERT_EQ(Put(key, stored, REG_DWORD, Dword(7)), ERROR_SUCCESS);
        RegCloseKey(key);
        HKEY again = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, asked, 0, KEY_READ, &again), ERROR_SUCCESS);
        EXPECT_EQ(Get(again, asked).data, Dword(7));
        RegCloseKey(again);
    }
    // Letters that only look alike stay apart.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Grusse"));
}

// The first path ends in a backslash and the second does not, and their case differs, yet both
// must name one key. The disposition tells which call made it.
TEST_F(Registry, CreateReportsDispositionAndMakesIntermediateKeys) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    // This parent was never asked for by itself; it exists because the longer path needed it.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet"));
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"system\\currentcontrolset\\control\\print", 0, nullptr, 0,
                              KEY_READ, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_BAD_PATHNAME);
    // Before the failed call, key still held the number of the handle closed above, so null here
    // proves that a failure clears the output.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // A single key name may have 255 characters, so 256 is the first length that must be refused.
    const std::u16string tooLong(256, u'k');
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, tooLong.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);

    // HKEY_CLASSES_ROOT is the machine's Software\Classes.
    HKEY cls = Create(HKEY_CLASSES_ROOT, u".cfg");
    RegCloseKey(cls);
    // Created as .cfg through one root and looked up as .CFG through the other, so this checks the
    // mapping and the folding together.
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.CFG"));
}

// The handle named parent stays open while its key is deleted and later made again. That is how
// the test tells a deleted key from a missing one and from a new key with the old name.
TEST_F(Registry, DeleteRules) {
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Printer\\PROFILE");
    ASSERT_EQ(Put(parent, u"Lock", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    HKEY child = Create(parent, u"PRESET_01");
    RegCloseKey(child);

    // A key with subkeys stays, with its values.
    HKEY printer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Printer", 0, KEY_ALL_ACCESS, &printer),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(printer, u"PROFILE"), ERROR_ACCESS_DENIED);
    // The refused delete must not have removed the values first: Lock still reads 1.
    EXPECT_EQ(Get(parent, u"Lock").data, Dword(1));

    EXPECT_EQ(RegDeleteKeyW(parent, u"preset_01"), ERROR_SUCCESS);
    // The second attempt differs only in spelling and finds nothing, so the first one really
    // removed the key under its other spelling.
    EXPECT_EQ(RegDeleteKeyW(parent, u"PRESET_01"), ERROR_FILE_NOT_FOUND);
    // With its last subkey gone the same delete now succeeds, although the handle parent is still
    // open on the key.
    EXPECT_EQ(RegDeleteKeyW(printer, u"PROFILE"), ERROR_SUCCESS);

    // The handle to the deleted key is still a handle, to nothing.
    EXPECT_EQ(Get(parent, u"Lock").rc, ERROR_KEY_DELETED);
    EXPECT_EQ(Put(parent, u"Lock", REG_DWORD, Dword(2)), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    // ... and a key of the same name made later is a new key.
    HKEY again = Create(printer, u"PROFILE");
    // ERROR_FILE_NOT_FOUND, not ERROR_KEY_DELETED: the new key is alive, but the old key's Lock
    // did not come back with its name.
    EXPECT_EQ(Get(again, u"Lock").rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);

    EXPECT_EQ(RegDeleteValueW(printer, u"Missing"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Put(printer, u"Port", REG_SZ, Utf16(u"LPT1:")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(printer, u"PORT"), ERROR_SUCCESS);
    EXPECT_EQ(Get(printer, u"Port").rc, ERROR_FILE_NOT_FOUND);

    // An empty subkey name deletes the handle's own key.
    HKEY leaf = Create(printer, u"Leaf");
    // The key goes while its own handle is open, and that handle still has to be closed
    // afterwards.
    EXPECT_EQ(RegDeleteKeyW(leaf, u""), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(printer, u"Leaf"));
    RegCloseKey(leaf);
    RegCloseKey(printer);

    // The roots and the hives are not deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
    // A direct child of HKEY_USERS is a user's hive. It is refused even though it is empty and the
    // caller is Administrator, so neither subkeys nor missing rights explain the error.
    HKEY hive = Create(HKEY_USERS, u"Guest");
    RegCloseKey(hive);
    EXPECT_EQ(RegDeleteKeyW(HKEY_USERS, u"Guest"), ERROR_ACCESS_DENIED);
}

TEST_F(Registry, EnumerationOrder) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Order");
    // Subkeys: by upper-cased name, whatever order they were made in.
    for (const char16_t* name : {u"gamma", u"Beta", u"alpha2", u"ALPHA", u"Ärger", u"_under", u"Zeta"})
        RegCloseKey(Create(key, name));
    // The order follows the upper-cased character codes. The underscore (0x5F) comes after Z
    // (0x5A), so _under follows Zeta, and Ä (0xC4) comes last. ALPHA precedes alpha2 because it is
    // a prefix of ALPHA2.
    const std::u16string keys[] = {u"ALPHA", u"alpha2", u"Beta", u"gamma", u"Zeta", u"_under", u"Ärger"};
    WCHAR name[64];
    for (DWORD i = 0; i < 7; ++i) {
        // The length is capacity in and name length out, so it is set back to 64 on each pass;
        // otherwise the next name would have to fit into the length of the last.
        DWORD len = 64;
        ASSERT_EQ(RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name, len), keys[i]) << i;
    }
    DWORD len = 64;
    EXPECT_EQ(RegEnumKeyExW(key, 7, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyW(key, 2, name, 64), ERROR_SUCCESS);
    // This older form returns no length, so the name is read up to its terminator.
    EXPECT_EQ(std::u16string(name), u"Beta");

    // A name buffer must hold the terminator too.
    len = 5;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(len, 5u);
    // ALPHA has five letters and needs six characters with its terminator. Six is therefore just
    // enough, and the length reported on success is 5, without the terminator.
    len = 6;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(len, 5u);

    // Values: in the order they were first set; a deleted and re-added
    // value moves to the end.
    for (const char16_t* v : {u"z", u"a", u"m", u"Z", u"q"}) ASSERT_EQ(Put(key, v, REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, u"a"), ERROR_SUCCESS);
    ASSERT_EQ(Put(key, u"A", REG_DWORD, Dword(2)), ERROR_SUCCESS);
    // The fourth set, "Z", only overwrites "z", which keeps its place and spelling. That leaves z,
    // a, m, q; deleting "a" and setting "A" gives z, m, q, A.
    const std::u16string values[] = {u"z", u"m", u"q", u"A"};
    for (DWORD i = 0; i < 4; ++i) {
        len = 64;
        ASSERT_EQ(RegEnumValueW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::u16string(name, len), values[i]) << i;
    }
    len = 64;
    EXPECT_EQ(RegEnumValueW(key, 4, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    // One character holds "z" but not its terminator, so value names follow the same rule as key
    // names.
    len = 1;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    RegCloseKey(key);
}

// Builds a key whose counts and longest lengths are known, then checks each figure. Lengths of
// names are in characters without the terminator, while the data length is in bytes.
TEST_F(Registry, QueryInfoKey) {
    HKEY key = nullptr;
    WCHAR cls[] = u"PrinterClass";
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Info", 0, cls, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(Create(key, u"Short"));
    RegCloseKey(Create(key, u"ALongerName"));
    ASSERT_EQ(Put(key, u"Name", REG_SZ, Utf16(u"x")), ERROR_SUCCESS);
    ASSERT_EQ(Put(key, u"LongestName", REG_BINARY, std::vector<BYTE>(540)), ERROR_SUCCESS);
    ASSERT_EQ(Put(key, u"", REG_DWORD, Dword(3)), ERROR_SUCCESS);

    // The class length starts at 9 because the expected answer is 0: the two subkeys are made
    // without a class, and an output left untouched must not pass as correct.
    DWORD subkeys = 0, maxSub = 0, maxClass = 9, values = 0, maxName = 0, maxData = 0;
    FILETIME written{};
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, &maxClass, &values, &maxName,
                               &maxData, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 2u);
    // "ALongerName" and, among the values, "LongestName" both have 11 characters. The largest data
    // is the 540 bytes of LongestName; the string "x" takes 4 bytes with its terminator, and so
    // does the DWORD.
    EXPECT_EQ(maxSub, 11u);
    EXPECT_EQ(maxClass, 0u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 11u);
    EXPECT_EQ(maxData, 540u);
    // A FILETIME counts steps of 100 nanoseconds from 1601, so the high half of a present-day time
    // cannot be zero.
    EXPECT_NE(written.dwHighDateTime, 0u);

    WCHAR buffer[32];
    DWORD len = 5;
    EXPECT_EQ(RegQueryInfoKeyW(key, buffer, &len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_MORE_DATA);
    // "PrinterClass" has 12 characters. The failed call reports that length without the
    // terminator, so a caller needs room for 13.
    EXPECT_EQ(len, 12u);
    len = 32;
    EXPECT_EQ(RegQueryInfoKeyW(key, buffer, &len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buffer, len), u"PrinterClass");
    RegCloseKey(key);
}

// Checks what a user who is not an administrator may do to the machine's keys, to another user's
// hive and to their own. The refusals must be ERROR_ACCESS_DENIED and leave nothing behind.
TEST_F(Registry, StandardUserRights) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV"));
    // Both keys must be made before the switch of user, since alice is refused the creation of
    // either.
    RegCloseKey(Create(HKEY_USERS, u"Administrator\\Software"));
    BecomeUser("alice");

    // Each mask is granted whole or refused whole: KEY_ALL_ACCESS contains the reading rights but
    // is denied, not cut down to them. KEY_WOW64_64KEY selects a view and asks for no right, so
    // KEY_READ with it still succeeds.
    struct Case {
        REGSAM sam;
        LONG expected;
    };
    const Case cases[] = {
        {KEY_READ, ERROR_SUCCESS},        {KEY_QUERY_VALUE, ERROR_SUCCESS},   {KEY_ENUMERATE_SUB_KEYS, ERROR_SUCCESS},
        {GENERIC_READ, ERROR_SUCCESS},    {KEY_WRITE, ERROR_ACCESS_DENIED},   {KEY_SET_VALUE, ERROR_ACCESS_DENIED},
        {KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED}, {KEY_ALL_ACCESS, ERROR_ACCESS_DENIED},
        {GENERIC_WRITE, ERROR_ACCESS_DENIED}, {GENERIC_ALL, ERROR_ACCESS_DENIED}, {DELETE, ERROR_ACCESS_DENIED},
        {KEY_READ | KEY_WOW64_64KEY, ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV", 0, c.sam, &key), c.expected)
            << std::hex << c.sam;
        if (key) RegCloseKey(key);
        // Another user's hive is as closed as the machine's.
        EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"Administrator\\Software", 0, c.sam, &key), c.expected)
            << std::hex << c.sam;
        // The variable is reused from the open before. This close relies on a failed open setting
        // it to null; a leftover number would be closed a second time.
        if (key) RegCloseKey(key);
    }

    // The predefined machine handle reads but does not write.
    EXPECT_EQ(Put(HKEY_LOCAL_MACHINE, u"X", REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
    HKEY key = nullptr;
    // The handle is asked for with KEY_READ only, but making the key writes to its parent, and
    // that is what gets refused.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\New", 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\New"));
    EXPECT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\New", &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV"), ERROR_ACCESS_DENIED);

    // Opening an existing key with the older forms gives what is allowed: reading.
    ASSERT_EQ(RegCreateKeyW(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV", &key), ERROR_SUCCESS);
    EXPECT_EQ(Put(key, u"X", REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
    // ERROR_FILE_NOT_FOUND shows two things: the handle may read, and the refused Put left no
    // value.
    EXPECT_EQ(Get(key, u"X").rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // The user's own hive is theirs, and it is their own.
    HKEY own = Create(HKEY_CURRENT_USER, u"Software\\Velto\\KORV");
    EXPECT_EQ(Put(own, u"Scheme", REG_SZ, Utf16(u"alice")), ERROR_SUCCESS);
    RegCloseKey(own);
    HKEY viaUsers = nullptr;
    // HKEY_CURRENT_USER is the branch of HKEY_USERS named after the user, found here in another
    // case.
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, u"ALICE\\Software\\Velto\\KORV", 0, KEY_ALL_ACCESS, &viaUsers), ERROR_SUCCESS);
    EXPECT_EQ(Get(viaUsers, u"Scheme").data, Utf16(u"alice"));
    RegCloseKey(viaUsers);
    BecomeUser("bob");
    // The same predefined handle now leads to bob's hive, where alice's key does not exist.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Software\\Velto\\KORV"));

    // Administrators write anywhere.
    BecomeUser("Administrator");
    // This is the very write refused to alice above. The rights of a predefined handle follow the
    // user at the time of the call.
    EXPECT_EQ(Put(HKEY_LOCAL_MACHINE, u"X", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, u"alice\\Software", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

// One user opens the same key twice with different rights. The user could do everything here, so
// each refusal comes from what the handle was opened with, not from who is asking.
TEST_F(Registry, HandleRightsLimitWhatItDoes) {
    RegCloseKey(Create(HKEY_CURRENT_USER, u"Software\\Rights"));
    HKEY reader = nullptr, writer = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_READ, &reader), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, KEY_SET_VALUE, &writer), ERROR_SUCCESS);

    EXPECT_EQ(Put(reader, u"V", REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Put(writer, u"V", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    // Deleting a value needs the right to set values. The next read finds the value still there,
    // so the refused delete had no effect.
    EXPECT_EQ(RegDeleteValueW(reader, u"V"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Get(reader, u"V").data, Dword(1));
    // KEY_SET_VALUE does not include reading: even the size query that Get makes first is refused,
    // on a value this handle has just written.
    EXPECT_EQ(Get(writer, u"V").rc, ERROR_ACCESS_DENIED);
    WCHAR name[8];
    DWORD len = 8;
    EXPECT_EQ(RegEnumKeyExW(writer, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(writer, u"V"), ERROR_SUCCESS);
    RegCloseKey(reader);
    RegCloseKey(writer);
}

TEST_F(Registry, HandlesArePerProcessIdsAndPredefinedKeysStay) {
    HKEY a = Create(HKEY_LOCAL_MACHINE, u"Software\\H");
    HKEY b = Create(HKEY_LOCAL_MACHINE, u"Software\\H");
    // Two opens of one key give two handles, so closing a must leave b usable on its own.
    EXPECT_NE(a, b);
    EXPECT_LE(reinterpret_cast<uintptr_t>(a), 0xFFFFFFFFu);  // fits the 4-byte fields that store handles
    EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get(a, u"X").rc, ERROR_INVALID_HANDLE);
    HKEY c = Create(HKEY_LOCAL_MACHINE, u"Software\\H");
    // The number of a closed handle must not be handed out again at once. If c equalled a, a stale
    // copy of a would silently reach the new key.
    EXPECT_NE(c, a);
    RegCloseKey(b);
    RegCloseKey(c);

    // Closing a predefined key reports success but takes nothing away, so the same constant must
    // still open keys on the next line.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\H"));
    // A predefined key that went through a 32-bit field still works.
    auto narrowed = reinterpret_cast<HKEY>(uintptr_t(uint32_t(reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE))));
    // The cast through uint32_t clears the upper half of the handle. A lookup that compared whole
    // pointers could miss a constant with bits set there.
    EXPECT_TRUE(Exists(narrowed, u"Software\\H"));
    EXPECT_EQ(Get(reinterpret_cast<HKEY>(uintptr_t(0x1234)), u"X").rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get(HKEY_PERFORMANCE_DATA, u"X").rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// DropVolatileKeys stands in for a restart of the machine. The stable branch must be made first:
// Software and KORV then already exist as stable keys and do not become volatile as parents of the
// keys below.
TEST_F(Registry, VolatileKeysGoAtRestart) {
    HKEY stable = Create(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Keep");
    ASSERT_EQ(Put(stable, u"Mode", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(stable);
    // Missing parents are made with the options of the key asked for.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Temp\\Deep", REG_OPTION_VOLATILE));
    HKEY vol = Create(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Run", REG_OPTION_VOLATILE);
    ASSERT_EQ(Put(vol, u"LP Window handle", REG_BINARY, Dword(0x10002)), ERROR_SUCCESS);
    RegCloseKey(Create(vol, u"Child", REG_OPTION_VOLATILE));
    HKEY key = nullptr;
    // A stable key under a volatile one would lose its parent at the restart, so the creation is
    // refused and nothing is made.
    EXPECT_EQ(RegCreateKeyExW(vol, u"Stable", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_FALSE(Exists(vol, u"Stable"));
    // Opening an existing volatile key without the option is fine.
    RegCloseKey(Create(vol, u"Child"));
    RegCloseKey(vol);

    ASSERT_EQ(plat::registry::DropVolatileKeys(root_), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Run"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Run\\Child"));
    // Only Deep was asked for as volatile. Temp was missing and was made along with it, so it has
    // to go too.
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Temp"));
    ASSERT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Keep"));
    stable = Create(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV\\Keep");
    // Finding the value as well as the key shows that Create opened the old Keep and did not make
    // an empty one.
    EXPECT_EQ(Get(stable, u"Mode").data, Dword(1));
    RegCloseKey(stable);
}

// Each kind of write is made to fail once on the same key, and the same starting state is checked
// after each. A write that took effect in part would fail the checks of its own case.
TEST_F(Registry, InjectedWriteFailureChangesNothing) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Faults");
    ASSERT_EQ(Put(key, u"Kept", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(Create(key, u"Leaf"));

    struct Case {
        const char* what;
        std::function<LONG()> write;
    };
    const Case cases[] = {
        {"set", [&] { return Put(key, u"Kept", REG_DWORD, Dword(2)); }},
        {"set new", [&] { return Put(key, u"New", REG_DWORD, Dword(2)); }},
        {"delete value", [&] { return RegDeleteValueW(key, u"Kept"); }},
        {"delete key", [&] { return RegDeleteKeyW(key, u"Leaf"); }},
        {"create key",
         [&] {
             HKEY k = nullptr;
             // This one call has to make two keys, A and then B. The later check that A is absent
             // shows that a failure leaves no half-made path.
             LONG rc = RegCreateKeyExW(key, u"A\\B", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
             if (k) RegCloseKey(k);
             return rc;
         }},
        {"older set", [&] { return RegSetValueW(key, u"Item", REG_SZ, u"01000000", 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Armed anew for each case, since one armed fault fails a single write and is then spent.
        // The count 1 means the very next write.
        plat::faults::Arm(plat::faults::Kind::RegistryWrite, 1);
        EXPECT_EQ(c.write(), ERROR_REGISTRY_IO_FAILED);
        EXPECT_EQ(Get(key, u"Kept").data, Dword(1));
        EXPECT_EQ(Get(key, u"New").rc, ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(Exists(key, u"Leaf"));
        EXPECT_FALSE(Exists(key, u"A"));
        // The older set makes the subkey Item and its default value in one call, so a failure must
        // leave no empty Item behind.
        EXPECT_FALSE(Exists(key, u"Item"));
    }
    // The N-th write fails, not the ones before it; reads do not count.
    plat::faults::Arm(plat::faults::Kind::RegistryWrite, 2);
    // With the count at 2, this read uses none of it. First is write one and passes, Second is
    // write two and fails, and Third passes because the fault is spent.
    EXPECT_EQ(Get(key, u"Kept").rc, ERROR_SUCCESS);
    EXPECT_EQ(Put(key, u"First", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    EXPECT_EQ(Put(key, u"Second", REG_DWORD, Dword(1)), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(Put(key, u"Third", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, OlderForms) {
    // Profile items: a subkey whose default value holds the text.
    ASSERT_EQ(RegSetValueW(HKEY_CURRENT_USER, u"Software\\P\\PRESET_01", REG_SZ, u"0100", 0), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"Software\\P", &key), ERROR_SUCCESS);
    // The text went to the default value of PRESET_01, so P, made only as its parent, has no
    // default value.
    EXPECT_EQ(Get(key, u"").rc, ERROR_FILE_NOT_FOUND);

    LONG size = 0;
    ASSERT_EQ(RegQueryValueW(key, u"PRESET_01", nullptr, &size), ERROR_SUCCESS);
    // Sizes are in bytes here and include the terminator: "0100" is four characters plus one, two
    // bytes each, so 10.
    EXPECT_EQ(size, 10);
    WCHAR text[8];
    size = 4;
    EXPECT_EQ(RegQueryValueW(key, u"PRESET_01", text, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10);
    size = sizeof text;
    ASSERT_EQ(RegQueryValueW(key, u"preset_01", text, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"0100");

    // A key without a default value reads as an empty text; a missing key fails.
    size = sizeof text;
    EXPECT_EQ(RegQueryValueW(key, nullptr, text, &size), ERROR_SUCCESS);
    // The empty text is a lone terminator, 2 bytes. The newer query reports the same missing value
    // as ERROR_FILE_NOT_FOUND, as checked above.
    EXPECT_EQ(size, 2);
    EXPECT_EQ(text[0], 0);
    EXPECT_EQ(RegQueryValueW(key, u"PRESET_02", text, &size), ERROR_FILE_NOT_FOUND);

    HKEY same = nullptr;
    EXPECT_EQ(RegOpenKeyW(key, nullptr, &same), ERROR_SUCCESS);
    // Opening with a null name returns the handle itself, not a second one, so same must not be
    // closed apart from key.
    EXPECT_EQ(same, key);
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyW(key, u"PRESET_02", &created), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueW(created, nullptr, REG_SZ, u"FF", 0), ERROR_SUCCESS);
    // The length passed to RegSetValueW was 0, yet the whole text and its terminator are stored:
    // the call measures the string itself.
    EXPECT_EQ(Get(created, nullptr).data, Utf16(u"FF"));
    EXPECT_EQ(RegSetValueW(created, nullptr, REG_DWORD, u"FF", 0), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(Put(created, nullptr, REG_BINARY, {1, 2}), ERROR_SUCCESS);
    size = sizeof text;
    // The older query can return nothing but text, so a default value that the newer call made
    // binary is an error and is not copied out as characters.
    EXPECT_EQ(RegQueryValueW(created, nullptr, text, &size), ERROR_INVALID_DATA);
    RegCloseKey(created);
    RegCloseKey(key);
}

TEST_F(Registry, WithoutMachineOpensFailCleanly) {
    unsetenv("KORV_MACHINE");
    // A value other than null to start with, so that the check after the failed open shows it was
    // cleared.
    HKEY key = reinterpret_cast<HKEY>(uintptr_t(1));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Put(HKEY_LOCAL_MACHINE, u"X", REG_DWORD, Dword(1)), ERROR_FILE_NOT_FOUND);

    // The two failures are told apart: no machine named gives ERROR_FILE_NOT_FOUND, while a name
    // that leads to no folder gives ERROR_PATH_NOT_FOUND. TearDown works from root_, so it still
    // removes the right folder.
    setenv("KORV_MACHINE", (root_ + "/no-such-machine").c_str(), 1);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &key), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(plat::registry::DropVolatileKeys(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Registry, DamagedDatabaseFailsCleanly) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Before"));
    // Disconnecting makes the next call open the file again. With the old connection still open,
    // the damage could go unnoticed.
    plat::registry::Disconnect();
    // SQLite's side files could still hold good pages, so they go too. Removing a file that is not
    // there is no error for this function.
    std::filesystem::remove(root_ + "/registry.db-wal");
    std::filesystem::remove(root_ + "/registry.db-shm");
    FILE* f = std::fopen(plat::registry::DatabasePath().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("this is not a registry, just some text that is long enough to look like a header", f);
    std::fclose(f);

    HKEY key = nullptr;
    // An unreadable database must not look like a missing key, or a caller would take the damage
    // for an empty registry and go on with defaults.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Before", 0, KEY_READ, &key), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(Put(HKEY_CURRENT_USER, u"X", REG_DWORD, Dword(1)), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(plat::registry::DropVolatileKeys(), ERROR_REGISTRY_IO_FAILED);
}

// A handle belongs to the machine it was opened on. After the switch it must be refused, not
// looked up in the other database, where its number could stand for an unrelated key.
TEST_F(Registry, HandlesDoNotCrossMachines) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\First");
    // The second machine lies inside the first one's folder, so TearDown removes both.
    std::string other = root_ + "/other";
    std::filesystem::create_directory(other);
    setenv("KORV_MACHINE", other.c_str(), 1);
    EXPECT_EQ(Get(key, u"X").rc, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Software\\First"));
    setenv("KORV_MACHINE", root_.c_str(), 1);
}

// Within the block alice may write to the machine's keys, although she is not an administrator.
// The permission ends with the scope object and does not reach other threads.
TEST_F(Registry, SystemScopeWritesForAnyUser) {
    BecomeUser("alice");
    {
        plat::registry::SystemScope system;
        HKEY key = Create(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Printers\\P1");
        EXPECT_EQ(Put(key, u"Port", REG_SZ, Utf16(u"LPT1:")), ERROR_SUCCESS);
        RegCloseKey(key);
        // The scope belongs to its thread.
        LONG other = ERROR_SUCCESS;
        // The thread starts while the scope is alive, so its refusal shows that the scope is not
        // process-wide. The join comes before the result is read, which keeps the shared variable
        // free of a race.
        std::thread([&] { other = Put(HKEY_LOCAL_MACHINE, u"X", REG_DWORD, Dword(1)); }).join();
        EXPECT_EQ(other, ERROR_ACCESS_DENIED);
    }
    // The same write as in the thread, now on the thread that held the scope: leaving the block
    // has taken the permission away again.
    EXPECT_EQ(Put(HKEY_LOCAL_MACHINE, u"X", REG_DWORD, Dword(1)), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Printers\\P1"));
}

TEST_F(Registry, DumpShowsABranchAsText) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Velto\\KORV");
    ASSERT_EQ(Put(key, u"", REG_SZ, Utf16(u"C:\\Dir \"q\"")), ERROR_SUCCESS);
    ASSERT_EQ(Put(key, u"Mode", REG_DWORD, Dword(0x10)), ERROR_SUCCESS);
    // Stored without a terminator on purpose: the dump has to show it differently from a proper
    // string.
    ASSERT_EQ(Put(key, u"Raw", REG_SZ, Utf16(u"ab", false)), ERROR_SUCCESS);
    ASSERT_EQ(Put(key, u"Bin", REG_BINARY, {0x00, 0xFF}), ERROR_SUCCESS);
    ASSERT_EQ(Put(key, u"List", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}), ERROR_SUCCESS);
    // Made before A, although the dump must list it after A.
    RegCloseKey(Create(key, u"b"));
    HKEY a = Create(key, u"A");
    ASSERT_EQ(Put(a, u"Empty", REG_SZ, Utf16(u"")), ERROR_SUCCESS);
    RegCloseKey(a);
    RegCloseKey(key);

    std::u16string text;
    ASSERT_EQ(plat::registry::Dump(HKEY_LOCAL_MACHINE, u"software\\velto", &text), ERROR_SUCCESS);
    // The heading repeats the path as it was asked for, while keys below it show their stored
    // spelling. Values keep the order they were set in, and subkeys are sorted. The unterminated
    // string appears as hex(1) bytes, because quoted text would hide that its terminator is
    // missing. Backslashes and quotes inside text are escaped, and each key ends with a blank
    // line.
    EXPECT_EQ(text,
              u"[HKEY_LOCAL_MACHINE\\software\\velto]\n"
              u"\n"
              u"[HKEY_LOCAL_MACHINE\\software\\velto\\KORV]\n"
              u"@=\"C:\\\\Dir \\\"q\\\"\"\n"
              u"\"Mode\"=dword:00000010\n"
              u"\"Raw\"=hex(1):61,00,62,00\n"
              u"\"Bin\"=hex:00,ff\n"
              u"\"List\"=hex(7):61,00,00,00,00,00\n"
              u"\n"
              u"[HKEY_LOCAL_MACHINE\\software\\velto\\KORV\\A]\n"
              u"\"Empty\"=\"\"\n"
              u"\n"
              u"[HKEY_LOCAL_MACHINE\\software\\velto\\KORV\\b]\n"
              u"\n");
    EXPECT_EQ(plat::registry::Dump(HKEY_LOCAL_MACHINE, u"Software\\None", &text), ERROR_FILE_NOT_FOUND);
}

// Two processes write at once, into one shared key and one key each; every
// write must be there afterwards, and creating the same keys concurrently
// must neither fail nor duplicate them.
TEST_F(Registry, TwoProcessesWritingAtOnceStayConsistent) {
    constexpr int kWrites = 200;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Shared"));
    plat::registry::Disconnect();  // the children open their own connections

    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // A child cannot pass a failed test assertion to the parent, so it counts failures and
            // reports them through its exit status.
            int failures = 0;
            std::u16string own = u"Software\\Own" + std::u16string(1, char16_t(u'0' + c));
            HKEY shared = nullptr, mine = nullptr;
            failures += RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_ALL_ACCESS, &shared) != 0;
            failures += RegCreateKeyExW(HKEY_LOCAL_MACHINE, own.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mine,
                                        nullptr) != 0;
            // The loop stops after a pass with a failure, so the child ends soon and does not go
            // on with a handle that may be null.
            for (int i = 0; i < kWrites && failures == 0; ++i) {
                std::string n = std::to_string(i);
                // Child 0 writes a0 to a199 and child 1 writes b0 to b199, so the two never
                // overwrite each other in the shared key and a lost write lowers the count.
                std::u16string name = std::u16string(1, char16_t(u'a' + c)) + std::u16string(n.begin(), n.end());
                DWORD v = DWORD(i);
                failures += RegSetValueExW(shared, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0;
                failures += RegSetValueExW(mine, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0;
                // True for i = 0, 20, ... 180, ten times. Both children ask for the same names, so
                // either may be the one that creates the key.
                if (i % 20 == 0) {
                    std::u16string sub = u"Sub" + std::u16string(n.begin(), n.end());
                    HKEY k = nullptr;
                    failures += RegCreateKeyExW(shared, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                                nullptr) != 0;
                    failures += RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != 0;
                    RegCloseKey(k);
                }
            }
            // _exit leaves at once, without running the exit handlers and static destructors
            // copied from the parent, and without going on into the rest of the test.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The lambda returns nothing, which the ASSERT macros inside it require.
    auto count = [](const char16_t* path, DWORD* values, DWORD* subkeys) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr, values, nullptr, nullptr,
                                   nullptr, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    };
    DWORD values = 0, subkeys = 0;
    count(u"Software\\Shared", &values, &subkeys);
    EXPECT_EQ(values, DWORD(2 * kWrites));
    // Ten and not twenty: each Sub key was asked for by both children but may exist only once.
    EXPECT_EQ(subkeys, DWORD(kWrites / 20));
    for (const char16_t* own : {u"Software\\Own0", u"Software\\Own1"}) {
        count(own, &values, &subkeys);
        EXPECT_EQ(values, DWORD(kWrites));
    }
    count(u"Software\\Shared\\Sub100", &values, &subkeys);
    // Both children wrote into Sub100, a100 and b100. A duplicate key would have split the two
    // values.
    EXPECT_EQ(values, 2u);
    HKEY shared = Create(HKEY_LOCAL_MACHINE, u"Software\\Shared");
    EXPECT_EQ(Get(shared, u"b199").data, Dword(199));
    RegCloseKey(shared);
}

// Reads go through prepared statements kept between calls, and caches above
// the registry trust ChangeStamp. Every kind of write, by this process or by
// another, must move the stamp and be seen by the next read; reads alone
// leave the stamp where it was.
// Runs a registry write in this process, or in a child forked for it (a
// write another process made).
testing::AssertionResult WriteHereOrInChild(bool otherProcess, const std::function<LONG()>& write) {
    if (!otherProcess) {
        const LONG rc = write();
        if (rc == ERROR_SUCCESS) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the write failed with " << rc;
    }
    const pid_t child = fork();
    if (child < 0) return testing::AssertionFailure() << "fork failed";
    // The child's only answer is its exit status, so the write's error code is reduced to 0 or 1.
    // It must not return from here, or two processes would run the rest of the test.
    if (child == 0) _exit(write() == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    // A child killed by a signal has no exit status to look at, so the way it ended is checked
    // before the status.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return testing::AssertionFailure() << "the other process's write failed";
    return testing::AssertionSuccess();
}

TEST_F(Registry, EveryWriteMovesTheStampAndIsSeenByTheNextRead) {
    struct Case {
        const char* what;
        std::function<LONG()> write;
        std::function<bool()> seen;  // the write's effect, read back here
    };
    auto dword = [](HKEY key, const char16_t* name, DWORD v) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    };
    // Opens the key or creates it, runs the body and passes on the first error. For "key created"
    // the creation is itself the write, and the body has nothing to do.
    auto under = [](const char16_t* path, const std::function<LONG(HKEY)>& body) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc == ERROR_SUCCESS) rc = body(key);
        RegCloseKey(key);
        return rc;
    };
    // Gives -1 when the key is missing and -2 when the value is, so a deleted value is not
    // confused with a lost key. The values stored here are 1 and 2, clear of both.
    auto value = [](const char16_t* name) {
        HKEY key = nullptr;
        DWORD v = 0, size = 4, type = 0;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Cached", 0, KEY_READ, &key) != ERROR_SUCCESS) return -1L;
        LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? long(v) : -2L;
    };
    // The cases run in this order and build on each other: A becomes 1, then 2 through the name
    // "a", then is deleted; Child is made and then deleted. Each pass ends where it began, so the
    // second can run the same list from another process.
    const Case cases[] = {
        {"new value", [&] { return under(u"Software\\Cached", [&](HKEY k) { return dword(k, u"A", 1); }); },
         [&] { return value(u"A") == 1; }},
        {"value overwritten", [&] { return under(u"Software\\Cached", [&](HKEY k) { return dword(k, u"a", 2); }); },
         [&] { return value(u"A") == 2; }},
        {"value deleted", [&] { return under(u"Software\\Cached", [](HKEY k) { return RegDeleteValueW(k, u"A"); }); },
         [&] { return value(u"A") == -2; }},
        {"key created", [&] { return under(u"Software\\Cached\\Child", [](HKEY) { return LONG(ERROR_SUCCESS); }); },
         [&] { return Exists(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Child"); }},
        {"key deleted", [] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Child"); },
         [&] { return !Exists(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Child"); }},
        {"volatile keys dropped", [] { return plat::registry::DropVolatileKeys(); },
         [&] { return !Exists(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Passing"); }},
    };
    // Made as a stable key first. Otherwise the volatile Passing below would bring a volatile
    // Cached with it, and dropping the volatile keys would remove both.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Cached"));
    for (bool otherProcess : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (otherProcess ? " by another process" : " by this process"));
            // Comes before the stamp is taken, because making the key is a write. It makes sure
            // that the last case always has a volatile key to drop.
            RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Cached\\Passing", REG_OPTION_VOLATILE));
            // Read first, so the statements and the stamp are warm.
            value(u"A");
            const uint64_t before = plat::registry::ChangeStamp();
            EXPECT_EQ(plat::registry::ChangeStamp(), before) << "a read moved the stamp";
            ASSERT_TRUE(WriteHereOrInChild(otherProcess, c.write));
            EXPECT_NE(plat::registry::ChangeStamp(), before);
            // A moved stamp alone is not enough: the read that follows must also return the new
            // state and not an answer kept from the earlier one.
            EXPECT_TRUE(c.seen());
        }
    }
}

// A cache of keys below HKEY_LOCAL_MACHINE (the spooler's printers) trusts
// ChangeStamp(HKEY_LOCAL_MACHINE) and keeps its copy while a user's keys are
// written. Each hive's stamp must move with every write to that hive, by
// this process or another, and the write must be seen by the next read; a
// write to the other hive must leave it where it was.
TEST_F(Registry, AHiveStampMovesWithWritesToThatHiveOnly) {
    // These are bits, so Both (3) is Machine (1) with Users (2), and each hive is tested below
    // with a single mask.
    enum Moves { Machine = 1, Users = 2, Both = 3 };
    struct Case {
        const char* what;
        Moves moves;
        std::function<LONG()> write;
        std::function<bool()> seen;
    };
    auto set = [](HKEY root, const char16_t* path, const char16_t* name, DWORD v) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (rc == ERROR_SUCCESS) rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
        RegCloseKey(key);
        return rc;
    };
    // As in the test above, -1 means no key and -2 no value. The deletion case expects -2, so the
    // key itself must have survived.
    auto value = [](HKEY root, const char16_t* path, const char16_t* name) {
        HKEY key = nullptr;
        DWORD v = 0, size = 4, type = 0;
        if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1L;
        LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(key);
        return rc == ERROR_SUCCESS ? long(v) : -2L;
    };
    // Each round writes a new value, so a write that is not seen shows.
    DWORD round = 0;
    // A user without a hive yet: the hive is made by the first open of
    // HKEY_CURRENT_USER, a write inside what is otherwise a read.
    std::string newUser;
    // The user is switched back before returning, so the read that follows runs as Administrator.
    // In a forked child the switch touches the child's environment alone.
    auto asNewUser = [&](const std::function<LONG()>& body) {
        BecomeUser(newUser.c_str());
        LONG rc = body();
        BecomeUser("Administrator");
        return rc;
    };
    // The order matters: a value or key is set before the case that deletes it. Several cases
    // write through one root and read through another, for example HKEY_CLASSES_ROOT and then
    // Software\Classes, so a stamp kept per root and not per hive would fail.
    const Case cases[] = {
        {"machine value set", Machine, [&] { return set(HKEY_LOCAL_MACHINE, u"Software\\Hives", u"M", round); },
         [&] { return value(HKEY_LOCAL_MACHINE, u"Software\\Hives", u"M") == long(round); }},
        {"user value set", Users, [&] { return set(HKEY_CURRENT_USER, u"Software\\Hives", u"U", round); },
         [&] { return value(HKEY_CURRENT_USER, u"Software\\Hives", u"U") == long(round); }},
        {"user value deleted", Users,
         [&] {
             // The key exists since the case before, so this opens it and the deletion is the only
             // change made.
             HKEY key = Create(HKEY_CURRENT_USER, u"Software\\Hives");
             LONG rc = RegDeleteValueW(key, u"U");
             RegCloseKey(key);
             return rc;
         },
         [&] { return value(HKEY_CURRENT_USER, u"Software\\Hives", u"U") == -2; }},
        {"user key created", Users, [&] { return set(HKEY_USERS, u"Administrator\\Made", u"K", round); },
         [&] { return value(HKEY_CURRENT_USER, u"Made", u"K") == long(round); }},
        {"user key deleted", Users, [] { return RegDeleteKeyW(HKEY_CURRENT_USER, u"Made"); },
         [&] { return !Exists(HKEY_CURRENT_USER, u"Made"); }},
        {"classes value set", Machine, [&] { return set(HKEY_CLASSES_ROOT, u".korv", u"C", round); },
         [&] { return value(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.korv", u"C") == long(round); }},
        {"machine key deleted", Machine, [] { return RegDeleteKeyW(HKEY_CLASSES_ROOT, u".korv"); },
         [&] { return !Exists(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.korv"); }},
        {"a new user's hive made by an open", Users,
         [&] {
             return asNewUser([] {
                 HKEY key = nullptr;
                 const LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, u"Missing", 0, KEY_READ, &key);
                 // Missing is not expected to be found. That error means the open got as far as
                 // making the hive, so it counts as success; other errors are passed on.
                 return rc == ERROR_FILE_NOT_FOUND ? LONG(ERROR_SUCCESS) : rc;
             });
         },
         [&] { return Exists(HKEY_USERS, std::u16string(newUser.begin(), newUser.end()).c_str()); }},
        {"volatile keys dropped", Both, [] { return plat::registry::DropVolatileKeys(); },
         [&] { return !Exists(HKEY_LOCAL_MACHINE, u"Software\\Passing"); }},
    };
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Hives"));  // not below the volatile key's parents
    for (bool otherProcess : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (otherProcess ? " by another process" : " by this process"));
            // Counts across both passes, so each case writes a number not used before and each new
            // user has a name without a hive.
            ++round;
            newUser = "newcomer" + std::to_string(round);
            RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Passing", REG_OPTION_VOLATILE));
            // The result is ignored, as the effect is usually not there yet; the call is made for
            // its reads.
            c.seen();  // statements and stamps warm
            const uint64_t machine = plat::registry::ChangeStamp(HKEY_LOCAL_MACHINE);
            const uint64_t users = plat::registry::ChangeStamp(HKEY_USERS);
            const uint64_t any = plat::registry::ChangeStamp();
            c.seen();
            EXPECT_EQ(plat::registry::ChangeStamp(HKEY_LOCAL_MACHINE), machine) << "a read moved the stamp";
            EXPECT_EQ(plat::registry::ChangeStamp(HKEY_USERS), users) << "a read moved the stamp";
            ASSERT_TRUE(WriteHereOrInChild(otherProcess, c.write));
            // Either order of asking: the first question must not use up
            // what the other is to see.
            const bool machineFirst = round % 2 == 0;
            // There are nine cases in a pass, an odd number, so each case meets both orders. The
            // first runs in round 1, users first, and in round 10, machine first.
            uint64_t machineNow = 0, usersNow = 0;
            if (machineFirst) machineNow = plat::registry::ChangeStamp(HKEY_LOCAL_MACHINE);
            // Asked through HKEY_CURRENT_USER here and HKEY_CLASSES_ROOT below, while the earlier
            // stamps came from the other roots. The comparison holds only if each root gives the
            // stamp of the hive it lies in.
            usersNow = plat::registry::ChangeStamp(HKEY_CURRENT_USER);
            if (!machineFirst) machineNow = plat::registry::ChangeStamp(HKEY_CLASSES_ROOT);
            // Compared as two truth values, so the test fails both when a stamp misses its own
            // hive's write and when it moves for the other's.
            EXPECT_EQ(machineNow != machine, (c.moves & Machine) != 0);
            EXPECT_EQ(usersNow != users, (c.moves & Users) != 0);
            EXPECT_NE(plat::registry::ChangeStamp(), any);
            EXPECT_TRUE(c.seen());
        }
    }
}

// Every process of the machine counts its commits where the others see
// them without reading the database, and skips that read while nothing was
// committed. A writer that died inside a commit leaves the count unsettled:
// from then on every look reads the database, so even a commit the count
// never heard of is seen.
TEST_F(Registry, ACommitLeftUnfinishedMakesEveryLookReadTheDatabase) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Hives");
    // Opened without O_CREAT, so the Create before it is needed: the registry itself must have
    // made the file by now.
    const int fd = ::open((root_ + "/registry.commits").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The file: 16 bytes, commits begun at offset 0 and ended at 8, each a
    // 64-bit count in the machine's byte order; one value set is one commit.
    auto counts = [fd] {
        std::array<uint64_t, 2> c{};
        EXPECT_EQ(::pread(fd, c.data(), sizeof c, 0), ssize_t(sizeof c));
        return c;
    };
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 16);
    const auto settled = counts();
    // At rest the two counts are equal. A difference means that a commit is under way or was never
    // finished.
    EXPECT_EQ(settled[0], settled[1]);
    ASSERT_EQ(Put(key, u"Counted", REG_DWORD, Dword(1)), ERROR_SUCCESS);
    RegCloseKey(key);
    const auto after = counts();
    EXPECT_EQ(after[0], settled[0] + 1);
    EXPECT_EQ(after[1], settled[1] + 1);

    // Taken while the counts are equal, so this is the stamp that a look trusting the count would
    // go on returning.
    const uint64_t before = plat::registry::ChangeStamp(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(plat::registry::ChangeStamp(HKEY_LOCAL_MACHINE), before);
    uint64_t begun = 0;
    // Reads and writes back just the first 8 bytes. Counts of, say, 5 and 5 become 6 and 5, as a
    // writer leaves them when it dies in the middle of a commit.
    ASSERT_EQ(::pread(fd, &begun, sizeof begun, 0), ssize_t(sizeof begun));
    ++begun;  // begun, never ended
    ASSERT_EQ(::pwrite(fd, &begun, sizeof begun, 0), ssize_t(sizeof begun));
    ::close(fd);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(plat::registry::DatabasePath().c_str(), &db), SQLITE_OK);
    // The stamp is raised by plain SQL behind the registry's back. The commit count does not
    // change with it, so the new stamp can be found only by reading the database.
    EXPECT_EQ(sqlite3_exec(db, "UPDATE stamps SET n = n + 1 WHERE hive = 1", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_NE(plat::registry::ChangeStamp(HKEY_LOCAL_MACHINE), before);
}

// Where the count of commits cannot be kept, the registry fails cleanly
// (a commit the other processes never hear of would leave them reading
// stale copies), and nothing written before is lost.
TEST_F(Registry, ACommitCountThatCannotBeKeptFailsCleanly) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Before"));
    // Disconnecting makes the next call open the count file again, which is where the failure is
    // staged.
    plat::registry::Disconnect();
    const std::string beacon = root_ + "/registry.commits";
    ASSERT_TRUE(std::filesystem::remove(beacon));
    // A directory with the file's name cannot be opened for writing, whatever rights the test runs
    // with. Changed permission bits would not stop a run as root.
    ASSERT_TRUE(std::filesystem::create_directory(beacon));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Before", 0, KEY_READ, &key), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(Put(HKEY_CURRENT_USER, u"X", REG_DWORD, Dword(1)), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(plat::registry::DropVolatileKeys(), ERROR_REGISTRY_IO_FAILED);
    // No Disconnect is needed after this: the failed attempts must not stick, and the next call
    // has to make the count file again and find the old key.
    ASSERT_TRUE(std::filesystem::remove(beacon));
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, u"Software\\Before"));
    EXPECT_EQ(Put(HKEY_CURRENT_USER, u"X", REG_DWORD, Dword(1)), ERROR_SUCCESS);
}

}  // namespace
