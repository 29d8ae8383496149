// Printers, drivers, monitors, ports, forms, connections and printer data:
// the state in the registry and the API around it.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "spooler_fixture.h"

namespace korv_test {
namespace {

// Checks the printing state kept in the registry and the calls that read and change it. Tests
// install a driver and printer through the fixture, act through the API, and compare its answers
// with values read straight from the registry, so both views have to agree. Some switch to a
// standard user to check rights and per-user state, and others fork so that a second process makes
// the change. The last test first makes the spooler read its records, then changes them by one
// route after another and expects the next read to show it.
std::u16string Sz(HKEY root, const std::u16string& path, const char16_t* name) {
    HKEY key = nullptr;
    // A missing key and a missing value give different texts, so the rename test can tell that the
    // whole old key has gone.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    // Zero-filled, so a shorter value stored without a terminator still ends. A value over 1024
    // bytes does not fit, the query fails, and the result reads as no value.
    WCHAR buffer[512] = {};
    DWORD size = sizeof buffer, type = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? std::u16string(buffer) : u"<no value>";
}

// Both paths end in a backslash so that a printer or driver name can be appended directly. The
// version folder matches the cVersion of 3 that the driver tests use.
const std::u16string kPrinters = u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
const std::u16string kDrivers =
    u"System\\CurrentControlSet\\Control\\Print\\Environments\\Windows NT x86\\Drivers\\Version-3\\";

TEST_F(SpoolerTest, InstalledPrinterAndDriverLiveWhereWindowsKeepsThem) {
    AddDriver(kDriver, u"KORV Monitor");
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kPrinters + kPrinter, u"Name"), kPrinter);
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kPrinters + kPrinter, u"Port"), u"LPT1:");
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kPrinters + kPrinter, u"Printer Driver"), kDriver);
    // The registry holds bare file names, while the API below answers the same files with their
    // folder.
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kDrivers + kDriver, u"Configuration File"), u"ZUD1UIK.DLL");
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kDrivers + kDriver, u"Monitor"), u"KORV Monitor");
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kDrivers + kDriver, u"Driver"), u"ZUD1K.DLL");

    // The API answers full paths in the driver's version folder.
    BYTE buffer[2048];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterDriverW(h, nullptr, 3, buffer, sizeof buffer, &needed));
    auto* info = reinterpret_cast<DRIVER_INFO_3W*>(buffer);
    EXPECT_EQ(info->cVersion, 3u);
    EXPECT_EQ(std::u16string(info->pConfigFile), u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\ZUD1UIK.DLL");
    EXPECT_EQ(std::u16string(info->pMonitorName), u"KORV Monitor");
    // The dependent files are a list of strings one after another, so reading it as a single
    // string compares the first entry.
    EXPECT_EQ(std::u16string(info->pDependentFiles), u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\A.DLL");

    // A change through SetPrinterW shows in the registry at once.
    ASSERT_TRUE(GetPrinterW(h, 2, buffer, sizeof buffer, &needed));
    auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    EXPECT_EQ(p2->Attributes & PRINTER_ATTRIBUTE_LOCAL, DWORD(PRINTER_ATTRIBUTE_LOCAL));
    // The structure just read is handed back with one pointer replaced, so the other fields go in
    // with the values they already have.
    p2->pComment = const_cast<LPWSTR>(u"Second floor");
    ASSERT_TRUE(SetPrinterW(h, 2, buffer, 0));
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kPrinters + kPrinter, u"Description"), u"Second floor");
    EXPECT_TRUE(ClosePrinter(h));
    // The first close ended the handle, so a second one is an error, not a silent success.
    EXPECT_FALSE(ClosePrinter(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(SpoolerTest, AddPrinterChecksItsArguments) {
    AddDriver();
    // Each row has one bad argument and its own expected error: a backslash, a comma or no text in
    // the name, then an unknown port, then an unknown driver.
    struct Case {
        const char16_t* name;
        const char16_t* port;
        const char16_t* driver;
        DWORD error;
    } cases[] = {
        {u"Bad\\Name", u"LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {u"Bad,Name", u"LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {u"", u"LPT1:", kDriver, ERROR_INVALID_PRINTER_NAME},
        {u"P", u"NOPORT:", kDriver, ERROR_UNKNOWN_PORT},
        {u"P", u"LPT1:", u"No Such Driver", ERROR_UNKNOWN_PRINTER_DRIVER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddPrinter(c.name, c.port, c.driver), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    ASSERT_NE(AddPrinter(), nullptr);
    // The same name in capitals counts as a duplicate, so printer names are compared without
    // regard to case.
    EXPECT_EQ(AddPrinter(u"OFFICE LASER"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_ALREADY_EXISTS));
}

// Each Get/Enum call: no buffer and a buffer one byte short fail with the
// size needed and leave the buffer alone; the size needed succeeds, and
// the strings point inside the caller's buffer.
TEST_F(SpoolerTest, SizeQueryProtocolOnEveryEnumeratingCall) {
    // What the table reads has to exist first: a form, a connection and a queued job besides the
    // printer. An empty list would need 0 bytes and fail the check that a size was asked for.
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr);
    FORM_INFO_1W form{FORM_USER, const_cast<LPWSTR>(u"Card"), {100000, 150000}, {0, 0, 100000, 150000}};
    ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<LPBYTE>(&form)));
    // The connection names the printer just added, by way of this computer's own name.
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\Office Laser")));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Report"), nullptr, const_cast<LPWSTR>(u"RAW")};
    SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PAUSE);  // keep the job queued
    DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(job, 0u);
    ASSERT_TRUE(EndDocPrinter(h));

    using Call = std::function<BOOL(LPBYTE, DWORD, LPDWORD, LPDWORD)>;
    struct Case {
        const char* what;
        Call call;
        DWORD minCount;
    };
    auto enumPrinters = [](DWORD flags, DWORD level) {
        // Flags and level are captured by value, because the returned callable outlives this call.
        return [=](LPBYTE b, DWORD cb, LPDWORD need, LPDWORD count) {
            return EnumPrintersW(flags, nullptr, level, b, cb, need, count);
        };
    };
    auto single = [](std::function<BOOL(LPBYTE, DWORD, LPDWORD)> f) {
        // Gives the calls without a count the same four-parameter shape as the enumerating ones,
        // and reports one item for them.
        return [=](LPBYTE b, DWORD cb, LPDWORD need, LPDWORD count) {
            *count = 1;
            return f(b, cb, need);
        };
    };
    const Case cases[] = {
        {"EnumPrintersW local 1", enumPrinters(PRINTER_ENUM_LOCAL, 1), 1},
        {"EnumPrintersW local 2", enumPrinters(PRINTER_ENUM_LOCAL, 2), 1},
        {"EnumPrintersW local+connections 4", enumPrinters(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, 4), 2},
        {"EnumPrintersW connections 2", enumPrinters(PRINTER_ENUM_CONNECTIONS, 2), 1},
        {"EnumPortsW 1", [](LPBYTE b, DWORD cb, LPDWORD n, LPDWORD c) { return EnumPortsW(nullptr, 1, b, cb, n, c); }, 8},
        {"EnumPortsW 2", [](LPBYTE b, DWORD cb, LPDWORD n, LPDWORD c) { return EnumPortsW(nullptr, 2, b, cb, n, c); }, 8},
        {"EnumFormsW 1", [h](LPBYTE b, DWORD cb, LPDWORD n, LPDWORD c) { return EnumFormsW(h, 1, b, cb, n, c); }, 42},
        {"EnumJobsW 1", [h](LPBYTE b, DWORD cb, LPDWORD n, LPDWORD c) { return EnumJobsW(h, 0, 10, 1, b, cb, n, c); }, 1},
        {"EnumJobsW 2", [h](LPBYTE b, DWORD cb, LPDWORD n, LPDWORD c) { return EnumJobsW(h, 0, 10, 2, b, cb, n, c); }, 1},
        {"GetJobW 2", single([h, job](LPBYTE b, DWORD cb, LPDWORD n) { return GetJobW(h, job, 2, b, cb, n); }), 1},
        {"GetPrinterW 1", single([h](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterW(h, 1, b, cb, n); }), 1},
        {"GetPrinterW 2", single([h](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterW(h, 2, b, cb, n); }), 1},
        {"GetPrinterDriverW 1",
         single([h](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterDriverW(h, nullptr, 1, b, cb, n); }), 1},
        {"GetPrinterDriverW 2",
         single([h](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterDriverW(h, nullptr, 2, b, cb, n); }), 1},
        {"GetPrinterDriverW 3",
         single([h](LPBYTE b, DWORD cb, LPDWORD n) { return GetPrinterDriverW(h, nullptr, 3, b, cb, n); }), 1},
        {"GetPrinterDriverDirectoryW", single([](LPBYTE b, DWORD cb, LPDWORD n) {
             return GetPrinterDriverDirectoryW(nullptr, nullptr, 1, b, cb, n);
         }),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The count starts at a value that no row expects as its minimum, and the last error is
        // cleared so that a code from an earlier call cannot pass.
        DWORD needed = 0, count = 99;
        SetLastError(0);
        EXPECT_FALSE(c.call(nullptr, 0, &needed, &count));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_GT(needed, 0u);
        // Sixteen guard bytes follow the size asked for. If 100 bytes are needed the buffer has
        // 116, and byte 100 is the first the call may not touch.
        std::vector<BYTE> buffer(needed + 16, 0xCD);
        DWORD again = 0;
        // One byte short is the tightest failing case. It has to report the same size as the query
        // without a buffer.
        EXPECT_FALSE(c.call(buffer.data(), needed - 1, &again, &count));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(again, needed);
        EXPECT_EQ(buffer[0], 0xCD);
        // Exactly the size asked for has to be enough, with no hidden margin.
        ASSERT_TRUE(c.call(buffer.data(), needed, &again, &count));
        // A lower bound, because a list can hold entries besides those this test added.
        EXPECT_GE(count, c.minCount);
        EXPECT_EQ(buffer[needed], 0xCD) << "wrote past the size it asked for";
    }
    // An empty list is a success with nothing needed.
    DWORD needed = 1, count = 1;
    EXPECT_TRUE(EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &count));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(count, 0u);
    // A buffer without room claimed is refused.
    EXPECT_FALSE(EnumPortsW(nullptr, 1, nullptr, 100, &needed, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    // The printer is paused, so the job would otherwise stay queued.
    SetPrinterW(h, 0, nullptr, PRINTER_CONTROL_PURGE);
    ClosePrinter(h);
}

TEST_F(SpoolerTest, StandardUserRights) {
    AddDriver();
    // The printer is added before the switch of user, because a standard user is refused that
    // call.
    HANDLE admin = AddPrinter();
    ASSERT_NE(admin, nullptr);
    BecomeUser("User");

    // A mask that includes administering or deleting the printer is refused as a whole, generic
    // all among them. Use, read and a mask of 0 are granted.
    struct OpenCase {
        ACCESS_MASK access;
        bool allowed;
    } opens[] = {
        {PRINTER_ALL_ACCESS, false},  {PRINTER_ACCESS_ADMINISTER, false}, {GENERIC_ALL, false},
        {DELETE, false},              {PRINTER_ACCESS_USE, true},         {PRINTER_READ, true},
        {GENERIC_READ, true},         {0, true},
    };
    for (const auto& c : opens) {
        SCOPED_TRACE(c.access);
        HANDLE h = Open(kPrinter, c.access);
        EXPECT_EQ(h != nullptr, c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
        }
        if (h) ClosePrinter(h);
    }
    // Opened with use access, which is enough for reading and printing. The changes below are
    // refused on this handle.
    HANDLE use = Open(kPrinter, PRINTER_ACCESS_USE);
    ASSERT_NE(use, nullptr);
    DWORD value = 1;
    // The printer data calls return their error code directly. The calls that return a BOOL leave
    // theirs in GetLastError.
    EXPECT_EQ(SetPrinterDataW(use, const_cast<LPWSTR>(u"X"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
              DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(DeletePrinterDataW(use, const_cast<LPWSTR>(u"X")), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetPrinterW(use, 0, nullptr, PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeletePrinter(use));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(AddPrinter(u"Mine"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    FORM_INFO_1W form{FORM_USER, const_cast<LPWSTR>(u"Card"), {100000, 150000}, {0, 0, 100000, 150000}};
    EXPECT_FALSE(AddFormW(use, 1, reinterpret_cast<LPBYTE>(&form)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The driver is in use by the printer, yet the answer is access denied: rights are checked
    // before use. An administrator gets the in-use error in this situation.
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(kDriver)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    MONITOR_INFO_2W monitor{const_cast<LPWSTR>(u"M"), nullptr, const_cast<LPWSTR>(u"M.DLL")};
    // Rights come before the library check as well. M.DLL is not created here, and for an
    // administrator a missing library gives ERROR_MOD_NOT_FOUND.
    EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    HANDLE server = nullptr;
    PRINTER_DEFAULTSW serverAdmin{nullptr, nullptr, SERVER_ALL_ACCESS};
    // A null name opens the machine's print server instead of a printer, and full access to it is
    // refused too.
    EXPECT_FALSE(OpenPrinterW(nullptr, &server, &serverAdmin));
    // What a standard user may do: read, print, keep their own connections.
    BYTE buffer[1024];
    DWORD needed = 0;
    EXPECT_TRUE(GetPrinterW(use, 2, buffer, sizeof buffer, &needed));
    EXPECT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\Office Laser")));
    ClosePrinter(use);
    ClosePrinter(admin);
}

// One value of printer data: its name, its registry type and its exact bytes. Strings are spelled
// out as UTF-16 with the low byte first, so a case can leave out the terminator or half a
// character.
struct DataCase {
    const char* what;
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
};

// A stored settings record whose size fields claim more than is stored is
// not handed out. This driver's library gives no defaults, so the printer
// is answered without a record; the stored bytes and the rest stay.
TEST_F(SpoolerTest, StoredSettingsRecordThatLiesIsNotHandedOut) {
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr) << GetLastError();
    // The other pointers stay null, the settings record among them, so none is passed in along
    // with the comment.
    PRINTER_INFO_2W set{};
    set.pComment = const_cast<LPWSTR>(u"Kept");
    ASSERT_TRUE(SetPrinterW(h, 2, reinterpret_cast<LPBYTE>(&set), 0)) << GetLastError();
    // The record is planted straight in the registry, past the API.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrinters + kPrinter).c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // 120 bytes claiming 220 + 4000.
    std::vector<BYTE> lying(120, 0);
    // The offsets are those of DEVMODEW, whose device name fills the first 64 bytes: version at
    // 64, size at 68, driver extra at 70. Numbers are stored low byte first, so A0 0F is 0x0FA0,
    // or 4000. The claimed total is 4220 bytes against 120 stored.
    lying[64] = 0x01, lying[65] = 0x04;  // version 4.01
    lying[68] = 220;
    lying[70] = 0xA0, lying[71] = 0x0F;  // 4000
    ASSERT_EQ(RegSetValueExW(key, u"Default DevMode", 0, REG_BINARY, lying.data(), DWORD(lying.size())),
              ERROR_SUCCESS);
    BYTE buffer[4096];
    DWORD needed = 0, count = 0;
    // A bad record does not fail the whole call: the printer is answered with a null settings
    // pointer and its comment intact.
    ASSERT_TRUE(GetPrinterW(h, 2, buffer, sizeof buffer, &needed)) << GetLastError();
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buffer)->pDevMode, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(buffer)->pComment), u"Kept");
    // The enumerating call has to leave the record out as well as the single query.
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer, sizeof buffer, &needed, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(buffer)->pDevMode, nullptr);
    // Larger than the planted record, so a value that had been rewritten longer would show.
    // Equality proves that reading neither repaired nor removed it.
    std::vector<BYTE> stored(4096);
    DWORD size = DWORD(stored.size()), type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Default DevMode", nullptr, &type, stored.data(), &size), ERROR_SUCCESS);
    stored.resize(size);
    EXPECT_EQ(stored, lying);
    RegCloseKey(key);
    ClosePrinter(h);
}

TEST_F(SpoolerTest, PrinterDataStoredByteExact) {
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr);
    // Sizes and terminators here are deliberately irregular, because data has to come back as it
    // was set. The order counts too: the enumeration further down expects value i to be row i.
    const DataCase cases[] = {
        {"terminated string", u"Model", REG_SZ, {'Q', 0, 'M', 0, 'T', 0, 0, 0}},
        {"unterminated string", u"Raw", REG_SZ, {'A', 0, 'B', 0}},
        {"odd-length string", u"Odd", REG_SZ, {'A', 0, 'B'}},
        {"dword", u"Flags", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"binary with zeros", u"Record", REG_BINARY, {0, 1, 0, 2, 0xFF, 0}},
        {"empty binary", u"Empty", REG_BINARY, {}},
        {"multi string", u"List", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
    };
    // All values are stored before the first is read, so the read-back also shows that none
    // disturbed another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(c.name), c.type, const_cast<BYTE*>(c.bytes.data()),
                                  static_cast<DWORD>(c.bytes.size())),
                  DWORD(ERROR_SUCCESS));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD type = 0, needed = 0;
        // Without a buffer the call reports type and size and answers that there is more data. The
        // empty value is complete at 0 bytes, so for it the same call succeeds.
        EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(c.name), &type, nullptr, 0, &needed),
                  c.bytes.empty() ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_MORE_DATA));
        EXPECT_EQ(needed, c.bytes.size());
        EXPECT_EQ(type, c.type);
        // Four extra bytes act as a guard behind the data, and they give the empty value a real
        // buffer to pass.
        std::vector<BYTE> out(c.bytes.size() + 4, 0xEE);
        EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(c.name), &type, out.data(), static_cast<DWORD>(out.size()),
                                  &needed),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + needed), c.bytes);
        EXPECT_EQ(out[needed], 0xEE);
        // The package reads the same bytes straight from the registry.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrinters + kPrinter + u"\\PrinterDriverData").c_str(), 0,
                                KEY_READ, &key),
                  ERROR_SUCCESS);
        // Set anew because the registry call takes the buffer's size in and writes the value's
        // size back.
        DWORD size = static_cast<DWORD>(out.size());
        EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, out.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + size), c.bytes);
        RegCloseKey(key);
    }
    // Enumeration: the largest sizes first, then the values in the order set.
    DWORD nameBytes = 0, dataBytes = 0, type = 0;
    EXPECT_EQ(EnumPrinterDataW(h, 0, nullptr, 0, &nameBytes, &type, nullptr, 0, &dataBytes), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(nameBytes, 7u * 2);  // "Record" + terminator
    // The multi string is the longest value: five UTF-16 units of two bytes each.
    EXPECT_EQ(dataBytes, 10u);
    for (DWORD i = 0; i < std::size(cases); ++i) {
        WCHAR name[32];
        BYTE data[32];
        ASSERT_EQ(EnumPrinterDataW(h, i, name, sizeof name, &nameBytes, &type, data, sizeof data, &dataBytes),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(std::u16string(name), cases[i].name);
        EXPECT_EQ(std::vector<BYTE>(data, data + dataBytes), cases[i].bytes);
    }
    // Four bytes cannot hold "Model", which needs (5 + 1) * 2 = 12, so the call fails although the
    // data buffer is large enough.
    WCHAR name[2];
    BYTE data[32];
    EXPECT_EQ(EnumPrinterDataW(h, 0, name, sizeof name, &nameBytes, &type, data, sizeof data, &dataBytes),
              DWORD(ERROR_MORE_DATA));
    // The seven values have indexes 0 to 6, so 7 is past the end. That is reported even though the
    // name buffer is too small.
    EXPECT_EQ(EnumPrinterDataW(h, 7, name, sizeof name, &nameBytes, &type, data, sizeof data, &dataBytes),
              DWORD(ERROR_NO_MORE_ITEMS));

    EXPECT_EQ(DeletePrinterDataW(h, const_cast<LPWSTR>(u"Raw")), DWORD(ERROR_SUCCESS));
    DWORD needed = 0;
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Raw"), &type, nullptr, 0, &needed), DWORD(ERROR_FILE_NOT_FOUND));
    // Deleting a value that is already gone is an error, the same one that reading it gives.
    EXPECT_EQ(DeletePrinterDataW(h, const_cast<LPWSTR>(u"Raw")), DWORD(ERROR_FILE_NOT_FOUND));
    ClosePrinter(h);
}

TEST_F(SpoolerTest, EightBitPrinterDataKeepsStringsAsUtf16) {
    AddDriver();
    HANDLE h = nullptr;
    ASSERT_NE(AddPrinter(), nullptr);
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterA(const_cast<LPSTR>("Office Laser"), &h, &defaults));
    // The bytes handed to the 8-bit call and the UTF-16 bytes that have to be stored for them.
    // 0xE9 has the same number in both and becomes E9 00, while 0x80 is the euro sign, U+20AC,
    // stored as AC 20.
    struct Case {
        const char* what;
        std::string ansi;
        std::vector<BYTE> stored;
    } cases[] = {
        {"terminated", std::string("ab\0", 3), {'a', 0, 'b', 0, 0, 0}},
        {"unterminated", "ab", {'a', 0, 'b', 0}},
        {"code page 1252", "\xE9", {0xE9, 0}},
        {"euro sign", "\x80", {0xAC, 0x20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row overwrites the same value, so a longer string from an earlier row must not
        // leave a tail behind a shorter one.
        ASSERT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("Text"), REG_SZ,
                                  reinterpret_cast<LPBYTE>(const_cast<char*>(c.ansi.data())),
                                  static_cast<DWORD>(c.ansi.size())),
                  DWORD(ERROR_SUCCESS));
        BYTE out[16];
        DWORD type = 0, needed = 0;
        // Read through the wide call to see what is really stored: three 8-bit characters come
        // back as six bytes.
        ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Text"), &type, out, sizeof out, &needed),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(std::vector<BYTE>(out, out + needed), c.stored);
        // The 8-bit read converts back and has to give the original bytes, with a terminator just
        // where one was set.
        ASSERT_EQ(GetPrinterDataA(h, const_cast<LPSTR>("Text"), &type, out, sizeof out, &needed), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), needed), c.ansi);
    }
    // Other types pass through untouched.
    BYTE raw[3] = {1, 0, 2};
    ASSERT_EQ(SetPrinterDataA(h, const_cast<LPSTR>("Bin"), REG_BINARY, raw, 3), DWORD(ERROR_SUCCESS));
    BYTE out[8];
    DWORD type = 0, needed = 0;
    ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Bin"), &type, out, sizeof out, &needed), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(std::vector<BYTE>(out, out + needed), std::vector<BYTE>(raw, raw + 3));

    // The 8-bit printer list carries 8-bit names.
    DWORD count = 0;
    ASSERT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
    // Sized by the 8-bit query, so that call's own answer has to be enough for the 8-bit strings.
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count));
    ASSERT_EQ(count, 1u);
    auto* p = reinterpret_cast<PRINTER_INFO_2A*>(buffer.data());
    EXPECT_STREQ(p->pPrinterName, "Office Laser");
    EXPECT_STREQ(p->pPortName, "LPT1:");
    ClosePrinter(h);
}

TEST_F(SpoolerTest, BuiltInAndUserForms) {
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr);
    // Form sizes are in thousandths of a millimetre: 101600 by 152400 is 101.6 by 152.4 mm, or 4
    // by 6 inches. The printable area is set 5 mm in from each edge.
    FORM_INFO_1W card{FORM_USER, const_cast<LPWSTR>(u"Form 1"), {101600, 152400}, {5000, 5000, 96600, 147400}};
    ASSERT_TRUE(AddFormW(h, 1, reinterpret_cast<LPBYTE>(&card)));
    DWORD needed = 0, count = 0;
    EnumFormsW(h, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumFormsW(h, 1, buffer.data(), needed, &needed, &count));
    auto* forms = reinterpret_cast<FORM_INFO_1W*>(buffer.data());
    // Looks a form up by exact name in the list just read. The pointer it returns points into the
    // buffer and is valid no longer than that.
    auto find = [&](const std::u16string& name) -> const FORM_INFO_1W* {
        for (DWORD i = 0; i < count; ++i)
            if (name == forms[i].pName) return &forms[i];
        return nullptr;
    };
    struct Expect {
        const char16_t* name;
        LONG cx, cy;
    } expected[] = {
        {u"Letter", 215900, 279400},      {u"Legal", 215900, 355600},        {u"Executive", 184150, 266700},
        {u"A4", 210000, 297000},          {u"A5", 148000, 210000},           {u"B5 (JIS)", 182000, 257000},
        {u"Envelope #10", 104775, 241300}, {u"Envelope DL", 110000, 220000}, {u"Envelope C5", 162000, 229000},
        {u"Envelope Monarch", 98425, 190500},
    };
    for (const auto& e : expected) {
        // The names here are plain ASCII, so narrowing each unit to a char is enough for the trace
        // text.
        SCOPED_TRACE(std::string(e.name, e.name + std::char_traits<char16_t>::length(e.name)));
        const FORM_INFO_1W* f = find(e.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->Flags, DWORD(FORM_BUILTIN));
        EXPECT_EQ(f->Size.cx, e.cx);
        EXPECT_EQ(f->Size.cy, e.cy);
        // The printable area of a built-in form is the whole sheet.
        EXPECT_EQ(f->ImageableArea.right, e.cx);
        EXPECT_EQ(f->ImageableArea.bottom, e.cy);
    }
    // Form index = paper code: A4 is the ninth.
    EXPECT_EQ(std::u16string(forms[8].pName), u"A4");
    const FORM_INFO_1W* added = find(u"Form 1");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Flags, DWORD(FORM_USER));
    EXPECT_EQ(added->ImageableArea.left, 5000);
    // A user's form comes after the built-in ones, so the one just added is the last entry.
    EXPECT_EQ(added, &forms[count - 1]);

    // Each row breaks one rule: a name already taken, whatever its case and whether by a user or a
    // built-in form, an empty name, a width of 0, or a printable area 2000 wide on a sheet of
    // 1000.
    struct Bad {
        const char16_t* name;
        SIZEL size;
        RECTL area;
        DWORD error;
    } bad[] = {
        {u"form 1", {1000, 1000}, {0, 0, 1000, 1000}, ERROR_FILE_EXISTS},
        {u"Letter", {1000, 1000}, {0, 0, 1000, 1000}, ERROR_FILE_EXISTS},
        {u"", {1000, 1000}, {0, 0, 1000, 1000}, ERROR_INVALID_FORM_NAME},
        {u"Zero", {0, 1000}, {0, 0, 0, 1000}, ERROR_INVALID_FORM_SIZE},
        {u"Outside", {1000, 1000}, {0, 0, 2000, 1000}, ERROR_INVALID_FORM_SIZE},
    };
    for (const auto& b : bad) {
        FORM_INFO_1W f{FORM_USER, const_cast<LPWSTR>(b.name), b.size, b.area};
        EXPECT_FALSE(AddFormW(h, 1, reinterpret_cast<LPBYTE>(&f)));
        EXPECT_EQ(GetLastError(), b.error);
    }
    // A built-in form cannot be deleted, and its error differs from that for a name which is not
    // in the list.
    EXPECT_FALSE(DeleteFormW(h, const_cast<LPWSTR>(u"A4")));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Deletion ignores case as well, so the next call finds nothing under the original spelling.
    EXPECT_TRUE(DeleteFormW(h, const_cast<LPWSTR>(u"FORM 1")));
    EXPECT_FALSE(DeleteFormW(h, const_cast<LPWSTR>(u"Form 1")));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FORM_NAME));
    ClosePrinter(h);
}

TEST_F(SpoolerTest, DriverInUseMonitorFileAndPorts) {
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr);
    // The printer still names this driver. Deleting the printer is what releases it, so the same
    // call succeeds below.
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(kDriver)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINTER_DRIVER_IN_USE));
    ASSERT_TRUE(DeletePrinter(h));
    ClosePrinter(h);
    EXPECT_TRUE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(kDriver)));
    EXPECT_FALSE(DeletePrinterDriverW(nullptr, nullptr, const_cast<LPWSTR>(kDriver)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PRINTER_DRIVER));

    // A monitor whose library is not in the system folder is refused.
    MONITOR_INFO_2W monitor{const_cast<LPWSTR>(u"KORV Monitor"), nullptr, const_cast<LPWSTR>(u"ZUDMONK.DLL")};
    EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    std::filesystem::create_directories(root_ + "/drive_c/WINDOWS/system32");
    // One letter is enough as content: adding the monitor checks that the file is there, not that
    // it is a working library.
    std::ofstream(root_ + "/drive_c/WINDOWS/system32/ZUDMONK.DLL") << "x";
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor))) << GetLastError();
    // The monitor's name is now taken, which is reported differently from the missing library
    // above.
    EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&monitor)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PRINT_MONITOR_ALREADY_INSTALLED));
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\KORV Monitor", u"Driver"),
              u"ZUDMONK.DLL");

    // Ports: the local ones and those a monitor owns.
    ASSERT_EQ(plat::spooler::AddMonitorPort(u"KORV Monitor", u"USB001", PORT_TYPE_WRITE | PORT_TYPE_READ),
              DWORD(ERROR_SUCCESS));
    DWORD needed = 0, count = 0;
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &count));
    auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
    // Local ports come first in the list and the newly added monitor port last, so the two ends
    // show both kinds.
    EXPECT_EQ(std::u16string(ports[0].pPortName), u"LPT1:");
    EXPECT_EQ(std::u16string(ports[0].pMonitorName), u"Local Port");
    EXPECT_EQ(std::u16string(ports[count - 1].pPortName), u"USB001");
    EXPECT_EQ(std::u16string(ports[count - 1].pMonitorName), u"KORV Monitor");
    EXPECT_EQ(ports[count - 1].fPortType, DWORD(PORT_TYPE_WRITE | PORT_TYPE_READ));
}

TEST_F(SpoolerTest, ConnectionsAndDefaultPrinter) {
    AddDriver();
    WCHAR name[64];
    DWORD chars = 64;
    // With no printer installed there is no default, and that is a different error from a buffer
    // that is too small.
    EXPECT_FALSE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    ASSERT_NE(AddPrinter(), nullptr);
    ASSERT_NE(AddPrinter(u"Second"), nullptr);
    // The first printer became the default.
    chars = 3;
    EXPECT_FALSE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(chars, 13u);
    ASSERT_TRUE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(std::u16string(name), kPrinter);
    // The default is a value of the current user, made of printer name, the word winspool and
    // port, separated by commas. Commas are refused in printer names.
    EXPECT_EQ(Sz(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", u"Device"),
              u"Office Laser,winspool,LPT1:");

    // A connection names a printer a computer reaches: "\\computer\printer".
    struct Refused {
        const char16_t* name;
        DWORD error;
    } refused[] = {{u"\\\\server", ERROR_INVALID_PRINTER_NAME},
                   {u"\\\\SRV1\\Laser", ERROR_INVALID_PRINTER_NAME},  // no such computer
                   {u"\\\\KORVPC\\Missing", ERROR_INVALID_PRINTER_NAME}};
    for (const auto& r : refused) {
        EXPECT_FALSE(AddPrinterConnectionW(const_cast<LPWSTR>(r.name)));
        EXPECT_EQ(GetLastError(), r.error);
    }
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\Second")));
    // A key name cannot contain a backslash, so each one in the connection's name is stored as a
    // comma.
    EXPECT_EQ(Sz(HKEY_CURRENT_USER, u"Printers\\Connections\\,,KORVPC,Second", u"Server"), u"\\\\KORVPC");
    EXPECT_EQ(Sz(HKEY_CURRENT_USER, u"Printers\\Connections\\,,KORVPC,Second", u"Provider"), u"win32spl.dll");
    // Given in lower case, but the answer below has the spelling of the stored connection.
    ASSERT_TRUE(SetDefaultPrinterW(u"\\\\korvpc\\second"));
    chars = 64;
    ASSERT_TRUE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(std::u16string(name), u"\\\\KORVPC\\Second");

    DWORD needed = 0, count = 0;
    BYTE buffer[2048];
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer, sizeof buffer, &needed, &count));
    ASSERT_EQ(count, 1u);
    auto* p = reinterpret_cast<PRINTER_INFO_4W*>(buffer);
    EXPECT_EQ(std::u16string(p->pPrinterName), u"\\\\KORVPC\\Second");
    EXPECT_EQ(std::u16string(p->pServerName), u"\\\\KORVPC");
    // Exactly the network attribute, so the connection does not count as a local printer.
    EXPECT_EQ(p->Attributes, DWORD(PRINTER_ATTRIBUTE_NETWORK));
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer, sizeof buffer,
                              &needed, &count));
    // Two local printers and one connection.
    EXPECT_EQ(count, 3u);

    // Connections are the user's own.
    BecomeUser("User");
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer, sizeof buffer, &needed, &count));
    EXPECT_EQ(count, 0u);
    BecomeUser("Administrator");
    // The connection is found whatever the case. It was the default printer too, so the default
    // has to move, as checked below.
    ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\korvpc\\SECOND")));
    EXPECT_FALSE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\korvpc\\SECOND")));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    // The default went with it, to the first printer left.
    chars = 64;
    ASSERT_TRUE(GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(std::u16string(name), kPrinter);
}

TEST_F(SpoolerTest, RenameKeepsPrinterData) {
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr);
    DWORD value = 7;
    ASSERT_EQ(SetPrinterDataW(h, const_cast<LPWSTR>(u"Seven"), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
              DWORD(ERROR_SUCCESS));
    BYTE buffer[2048];
    DWORD needed = 0;
    ASSERT_TRUE(GetPrinterW(h, 2, buffer, sizeof buffer, &needed));
    auto* p = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    // A rename is an ordinary level 2 set with a new name; the other fields are those just read.
    p->pPrinterName = const_cast<LPWSTR>(u"Renamed");
    ASSERT_TRUE(SetPrinterW(h, 2, buffer, 0)) << GetLastError();
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kPrinters + u"Renamed", u"Name"), u"Renamed");
    // The key under the old name has to disappear, or the printer would be listed twice.
    EXPECT_EQ(Sz(HKEY_LOCAL_MACHINE, kPrinters + kPrinter, u"Name"), u"<no key>");
    DWORD type = 0, out = 0;
    // The handle was opened under the old name and still works after the rename, and the value has
    // moved to the new key with the printer.
    EXPECT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"Seven"), &type, reinterpret_cast<LPBYTE>(&out), 4, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(out, 7u);
    ClosePrinter(h);
}

// Two processes share the machine's registry, so what one sets through
// the API the other reads.
TEST_F(SpoolerTest, SecondProcessSeesWhatTheFirstSet) {
    AddDriver();
    HANDLE h = AddPrinter();
    ASSERT_NE(h, nullptr);
    // Closed before the fork, so that each process works through a handle it opened itself.
    ClosePrinter(h);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE c = Open(kPrinter, PRINTER_ALL_ACCESS);
        // Five bytes under a string type: two characters and a lone byte. The odd length shows
        // whether the data is passed on as it is, across processes too.
        BYTE data[5] = {'h', 0, 'i', 0, '!'};
        // The exit code carries the result: 1 when the printer could not be opened, 2 when the
        // form failed, otherwise the error of the data call.
        DWORD rc = c ? SetPrinterDataW(c, const_cast<LPWSTR>(u"FromChild"), REG_SZ, data, 5) : 1;
        FORM_INFO_1W f{FORM_USER, const_cast<LPWSTR>(u"Child Form"), {1000, 2000}, {0, 0, 1000, 2000}};
        if (rc == 0 && !AddFormW(c, 1, reinterpret_cast<LPBYTE>(&f))) rc = 2;
        // Leaves at once, so the child does not go on to run the rest of the tests or their
        // clean-up on state the parent still uses.
        _exit(static_cast<int>(rc));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed has no exit code, so a normal exit is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    h = Open(kPrinter, PRINTER_ACCESS_USE);
    ASSERT_NE(h, nullptr);
    BYTE out[8];
    DWORD type = 0, needed = 0;
    ASSERT_EQ(GetPrinterDataW(h, const_cast<LPWSTR>(u"FromChild"), &type, out, sizeof out, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(needed, 5u);
    EXPECT_EQ(out[4], '!');
    DWORD count = 0;
    EnumFormsW(h, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> forms(needed);
    ASSERT_TRUE(EnumFormsW(h, 1, forms.data(), needed, &needed, &count));
    // The newest user form is the last one in the list.
    EXPECT_EQ(std::u16string(reinterpret_cast<FORM_INFO_1W*>(forms.data())[count - 1].pName), u"Child Form");
    ClosePrinter(h);
}

// The spooler keeps printer, driver and port records while the registry
// stays as it was. Every way of changing them, through the API or straight
// in the registry, by this process or by another, must show in the next
// read.
TEST_F(SpoolerTest, KeptRecordsFollowEveryWrite) {
    AddDriver();
    HANDLE added = AddPrinter();
    ASSERT_NE(added, nullptr);
    ClosePrinter(added);
    // Reads the comment through a fresh handle each time, first the size and then the data. The
    // two spare bytes keep the buffer from being empty when the size query fails, and in that case
    // the result is the none text.
    auto comment = [] {
        HANDLE h = Open(kPrinter, PRINTER_ACCESS_USE);
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed + 2);
        const bool ok = needed && GetPrinterW(h, 2, info.data(), needed, &needed);
        ClosePrinter(h);
        const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
        return ok && p->pComment ? std::u16string(p->pComment) : std::u16string(u"<none>");
    };
    auto configFile = [] {
        HANDLE h = Open(kPrinter, PRINTER_ACCESS_USE);
        DWORD needed = 0;
        GetPrinterDriverW(h, nullptr, 3, nullptr, 0, &needed);
        std::vector<BYTE> info(needed + 2);
        const bool ok = needed && GetPrinterDriverW(h, nullptr, 3, info.data(), needed, &needed);
        ClosePrinter(h);
        const auto* d = reinterpret_cast<const DRIVER_INFO_3W*>(info.data());
        if (!ok || !d->pConfigFile) return std::u16string(u"<none>");
        std::u16string path = d->pConfigFile;
        // The API answers a full path, so the file name is cut out after the last backslash to
        // compare with what was set.
        return path.substr(path.rfind(u'\\') + 1);
    };
    auto hasPort = [](const char16_t* name) {
        DWORD needed = 0, count = 0;
        EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> ports(needed + 2);
        if (!EnumPortsW(nullptr, 1, ports.data(), needed, &needed, &count)) return false;
        for (DWORD i = 0; i < count; ++i)
            if (std::u16string(reinterpret_cast<const PORT_INFO_1W*>(ports.data())[i].pName) == name) return true;
        return false;
    };
    // Changes the comment as a client would: read the whole record, replace one pointer, set it
    // again.
    auto setComment = [](const char16_t* text) {
        HANDLE h = Open(kPrinter, PRINTER_ALL_ACCESS);
        DWORD needed = 0;
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        bool ok = needed && GetPrinterW(h, 2, info.data(), needed, &needed);
        // A writable copy that lives until the set call has returned, since the structure holds a
        // bare pointer to it.
        std::u16string copy = text;
        reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pComment = copy.data();
        ok = ok && SetPrinterW(h, 2, info.data(), 0);
        ClosePrinter(h);
        return ok;
    };
    // Writes the comment where the spooler keeps it without a spooler call, so the spooler has no
    // direct word of the change.
    auto registryComment = [](const char16_t* text) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrinters + kPrinter).c_str(), 0, KEY_SET_VALUE, &key)) return false;
        // The size in bytes with the terminator: "By the window" gives (13 + 1) * 2 = 28.
        const auto size = static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * 2);
        const bool ok = RegSetValueExW(key, u"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size) == 0;
        RegCloseKey(key);
        return ok;
    };
    // Adds the driver again under the name it already has, which replaces the record even though a
    // printer uses it. The configuration file is the field that changes.
    auto replaceDriver = [](const char16_t* config) {
        DRIVER_INFO_3W info{};
        info.cVersion = 3;
        info.pName = const_cast<LPWSTR>(kDriver);
        info.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        info.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        info.pConfigFile = const_cast<LPWSTR>(config);
        return AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&info)) != FALSE;
    };
    // A value of the printer's data: its number, -1 when there is none.
    auto data = [](const char16_t* name) {
        HANDLE h = Open(kPrinter, PRINTER_ACCESS_USE);
        DWORD value = 0, type = 0, needed = 0;
        const DWORD rc =
            GetPrinterDataW(h, const_cast<LPWSTR>(name), &type, reinterpret_cast<BYTE*>(&value), 4, &needed);
        ClosePrinter(h);
        // A missing value gives -1. Another error, type or size gives -2, so a failed read is not
        // mistaken for a deleted value.
        if (rc == ERROR_FILE_NOT_FOUND) return -1L;
        return rc == ERROR_SUCCESS && type == REG_DWORD && needed == 4 ? long(value) : -2L;
    };
    auto setData = [](const char16_t* name, DWORD value) {
        HANDLE h = Open(kPrinter, PRINTER_ALL_ACCESS);
        const DWORD rc = SetPrinterDataW(h, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
        ClosePrinter(h);
        return rc == ERROR_SUCCESS;
    };
    // The registry counterpart of setData: it writes the key where printer data is stored and
    // leaves the spooler calls out.
    auto registryData = [](const char16_t* name, DWORD value) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrinters + kPrinter + u"\\PrinterDriverData").c_str(), 0, KEY_SET_VALUE,
                          &key))
            return false;
        const bool ok = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4) == 0;
        RegCloseKey(key);
        return ok;
    };
    auto deleteData = [](const char16_t* name) {
        HANDLE h = Open(kPrinter, PRINTER_ALL_ACCESS);
        const DWORD rc = DeletePrinterDataW(h, const_cast<LPWSTR>(name));
        ClosePrinter(h);
        return rc == ERROR_SUCCESS;
    };
    // Whether the forms list has a form of that name and width.
    auto hasForm = [](const char16_t* name, LONG cx) {
        HANDLE h = Open(kPrinter, PRINTER_ACCESS_USE);
        DWORD needed = 0, count = 0;
        EnumFormsW(h, 1, nullptr, 0, &needed, &count);
        std::vector<BYTE> forms(needed + 2);
        const bool listed = needed && EnumFormsW(h, 1, forms.data(), needed, &needed, &count);
        ClosePrinter(h);
        for (DWORD i = 0; listed && i < count; ++i) {
            const auto& f = reinterpret_cast<const FORM_INFO_1W*>(forms.data())[i];
            // The first form of that name decides: one with an old width counts as not found.
            if (std::u16string(f.pName) == name) return f.Size.cx == cx;
        }
        return false;
    };
    auto addForm = [](const char16_t* name, LONG cx) {
        HANDLE h = Open(kPrinter, PRINTER_ALL_ACCESS);
        FORM_INFO_1W form{FORM_USER, const_cast<LPWSTR>(name), {cx, 200000}, {0, 0, cx, 200000}};
        const bool ok = AddFormW(h, 1, reinterpret_cast<LPBYTE>(&form)) != FALSE;
        ClosePrinter(h);
        return ok;
    };
    auto deleteForm = [](const char16_t* name) {
        HANDLE h = Open(kPrinter, PRINTER_ALL_ACCESS);
        const bool ok = DeleteFormW(h, const_cast<LPWSTR>(name)) != FALSE;
        ClosePrinter(h);
        return ok;
    };
    DWORD round = 0;  // each round writes new numbers, so a write not seen shows
    // The write reports whether the change itself worked, so a failed write is told apart from one
    // that does not show. The seen part reads through the API.
    struct Case {
        const char* what;
        std::function<bool()> write;
        std::function<bool()> seen;
    };
    // Order matters: rows use what earlier rows left, such as the value that the third deletes.
    // The lambdas capture the round by reference and so use its current number, not the one at the
    // time the table was built. The row for a missing value deletes it again once seen, so that it
    // is missing on the second pass too.
    const Case cases[] = {
        {"printer data through SetPrinterDataW", [&] { return setData(u"Kept", 100 + round); },
         [&] { return data(u"Kept") == long(100 + round) && data(u"KEPT") == long(100 + round); }},
        {"printer data straight in the registry", [&] { return registryData(u"kept", 200 + round); },
         [&] { return data(u"Kept") == long(200 + round); }},
        {"printer data deleted", [&] { return deleteData(u"Kept"); }, [&] { return data(u"Kept") == -1; }},
        {"printer data that was missing", [&] { return setData(u"Missing", 300 + round); },
         [&] { return data(u"Missing") == long(300 + round) && deleteData(u"Missing"); }},
        {"form added", [&] { return addForm(u"Kept form", LONG(100000 + round)); },
         [&] { return hasForm(u"Kept form", LONG(100000 + round)); }},
        {"form deleted", [&] { return deleteForm(u"Kept form"); },
         [&] { return !hasForm(u"Kept form", LONG(100000 + round)); }},
        {"comment through SetPrinterW", [&] { return setComment(u"Second floor"); },
         [&] { return comment() == u"Second floor"; }},
        {"comment straight in the registry", [&] { return registryComment(u"By the window"); },
         [&] { return comment() == u"By the window"; }},
        {"driver replaced", [&] { return replaceDriver(u"OTHERUI.DLL"); },
         [&] { return configFile() == u"OTHERUI.DLL"; }},
        {"driver replaced again", [&] { return replaceDriver(u"ZUD1UIK.DLL"); },
         [&] { return configFile() == u"ZUD1UIK.DLL"; }},
        {"port added", [] { return plat::spooler::AddMonitorPort(u"Local Port", u"KEPT1:", PORT_TYPE_WRITE) == 0; },
         [&] { return hasPort(u"KEPT1:"); }},
        // The records stay kept while only a user's keys are written (an
        // application writes some for each DC); a machine write right
        // after such one must still show.
        {"a user's value, then the comment in the registry",
         [&] {
             HKEY key = nullptr;
             DWORD one = 1;
             if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                 nullptr))
                 return false;
             const bool user = RegSetValueExW(key, u"PerDC", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4) == 0;
             RegCloseKey(key);
             // The parts run from left to right. The read in the middle expects the comment from
             // an earlier row, and it makes the spooler look at its records between the user's
             // write and the machine's.
             return user && comment() == u"By the window" && registryComment(u"Third floor");
         },
         [&] { return comment() == u"Third floor"; }},
    };
    // The whole table runs twice, first with the writes in this process and then with each write
    // in a forked child.
    for (bool otherProcess : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (otherProcess ? " by another process" : " by this process"));
            // With twelve rows the first row has round 1 on the first pass and 13 on the second,
            // so it writes 101 and then 113.
            ++round;
            // The records are kept now.
            comment(), configFile(), hasPort(u"LPT1:"), data(u"Kept"), data(u"Missing"), hasForm(u"Kept form", 0);
            if (otherProcess) {
                pid_t child = fork();
                ASSERT_GE(child, 0);
                // The fork comes after the reads, so the parent already holds its records. The
                // child makes the write and exits, and the parent alone checks what is seen.
                if (child == 0) _exit(c.write() ? 0 : 1);
                int status = 0;
                ASSERT_EQ(waitpid(child, &status, 0), child);
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            } else {
                ASSERT_TRUE(c.write());
            }
            EXPECT_TRUE(c.seen());
        }
        // Undo, so the other process's round changes them again.
        ASSERT_TRUE(setComment(u""));
        HKEY ports = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Print\\Monitors\\Local Port\\Ports",
                          0, KEY_ALL_ACCESS, &ports) == ERROR_SUCCESS) {
            // The port is removed straight in the registry, and the check after it expects that to
            // show as well. It also makes sure that the second pass really adds the port anew.
            RegDeleteKeyW(ports, u"KEPT1:");
            RegCloseKey(ports);
        }
        EXPECT_FALSE(hasPort(u"KEPT1:"));
    }
}

}  // namespace
}  // namespace korv_test
