// The product's printers and their flag tables in printer data, read and
// written through the 8-bit spooler functions.
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "afe.h"

namespace {

constexpr const char* kTitle = "Application Flag Editor";

// The template must take the code as its first argument and may take `more` as its second; a
// template without "%s" just ignores the latter. Text beyond 511 bytes is cut off.
std::string Format(const char* format, DWORD code, const std::string& more = {}) {
    char text[512];
    std::snprintf(text, sizeof text, format, static_cast<int>(code), more.c_str());
    return text;
}

// Searches at character starts only: a trail byte of a double-byte
// character never begins a match.
bool ContainsAtCharacter(const std::string& text, const char* what) {
    const size_t n = std::strlen(what);
    for (const char* p = text.c_str(); *p; p = CharNextA(p))
        if (std::strncmp(p, what, n) == 0) return true;
    return false;
}

// Compares the first four characters, fewer when the name is shorter. "app-X-01" matches, while
// "APPINFO" and "APPINFO-SIZE" do not, which keeps those two values out of the deletions in
// SavePrinterTable.
bool StartsWithAppCaseBlind(const char* name) {
    const std::string head(name, strnlen(name, 4));
    return lstrcmpiA(head.c_str(), "APP-") == 0;
}

// Owns the spooler handle, so each return path of loading and saving closes it. Hand it on by
// reference: a copy would close the same handle twice.
struct Printer {
    HANDLE h = nullptr;
    ~Printer() {
        if (h) ClosePrinter(h);
    }
};

// Asks for full access even when the table is only going to be read, so loading fails for a user
// without those rights. OpenPrinterA takes a writable string, hence the copy of the name.
bool OpenForEdit(const std::string& name, Printer& p) {
    PRINTER_DEFAULTSA defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    std::string copy = name;
    return OpenPrinterA(copy.data(), &p.h, &defaults) != FALSE;
}

// NoTable means the printer opened but has no usable APPINFO-SIZE. LoadPrinterTable takes that as
// a valid empty table, ReadPrinterForExport as nothing to export.
enum class Loaded { Table, NoTable, Failed };

// Steps 2 to 6 of loading: the printer's APPINFO walked within the bytes
// returned, each listed version read. `unread` counts versions that could
// not be read; `appInfo`, when given, gets the APPINFO text as it was read.
Loaded LoadTable(HWND owner, const std::string& printer, EditorFlagTable& t, size_t* unread,
                 std::string* appInfo = nullptr) {
    // Emptied before the printer is opened, so a failed load leaves an empty table instead of the
    // previous printer's entries.
    t.names.clear();
    t.entries.clear();
    t.currentApplication = t.currentEntry = 0;
    t.currentVersionPosition = 0;
    t.truncated = false;
    if (unread) *unread = 0;
    Printer p;
    if (!OpenForEdit(printer, p)) {
        Say(owner, Format("Open Printer fail\nCode=%d\n%s", GetLastError(), printer));
        return Loaded::Failed;
    }
    DWORD type = 0, needed = 0, declared = 0;
    if (GetPrinterDataA(p.h, const_cast<LPSTR>("APPINFO-SIZE"), &type, reinterpret_cast<LPBYTE>(&declared),
                        sizeof declared, &needed) != ERROR_SUCCESS ||
        needed != sizeof declared)
        return Loaded::NoTable;  // no table yet: empty, without a message
    // The declared size bounds the read; an absurd one is not allocated.
    const DWORD room = std::min<DWORD>(declared, 4 * kMaxAppInfoBytes) + 2;
    HGLOBAL buffer = GlobalAlloc(GPTR, room);
    if (!buffer) {
        Say(owner, "GlobalAlloc fail");
        return Loaded::Failed;
    }
    auto* text = static_cast<char*>(GlobalLock(buffer));
    DWORD rc = GetPrinterDataA(p.h, const_cast<LPSTR>("APPINFO"), &type, reinterpret_cast<LPBYTE>(text), room,
                               &needed);
    if (rc != ERROR_SUCCESS) {
        Say(owner, Format("Get application name fail\nCode=%d", rc));
        GlobalUnlock(buffer);
        GlobalFree(buffer);
        return Loaded::Failed;
    }
    // Stops at the first NUL, but goes no further than the bytes returned, so a stored text
    // without a terminator is still read within the buffer.
    const size_t length = strnlen(text, std::min<DWORD>(needed, room));
    if (appInfo) appInfo->assign(text, length);
    size_t at = 0;
    while (at < length) {
        if (text[at] == ';') {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < length && text[end] != ';') ++end;
        const std::string item(text + at, end - at);
        at = end + 1;
        // An entry needs two digits and at least one character of name. One that fails is skipped
        // and the walk goes on behind its ";", so later applications still load.
        if (item.size() < 3 || item[0] < '0' || item[0] > '9' || item[1] < '0' || item[1] > '9' ||
            item.size() - 2 > kMaxNameBytes || t.names.size() >= kMaxApplications) {
            t.truncated = true;  // not an entry the editor can hold: left out, and saving refused
            continue;
        }
        // "07A" means seven versions of A, stored as APP-A-01 to APP-A-07. A count of "00" keeps
        // the name in the table without a version.
        const int count = (item[0] - '0') * 10 + (item[1] - '0');
        const std::string name = item.substr(2);
        t.names.push_back(name);
        for (int n = 1; n <= count; ++n) {
            if (t.entries.size() >= kMaxEntries) {
                t.truncated = true;
                break;
            }
            APP_FLAG_RECORD record{};
            std::string value = AppValueName(name, n);
            DWORD got = 0;
            rc = GetPrinterDataA(p.h, value.data(), &type, reinterpret_cast<LPBYTE>(&record), sizeof record, &got);
            // A value shorter than the record is read without an error, so its length is compared
            // as well; otherwise the missing fields would pass as zeros.
            if (rc == ERROR_SUCCESS && got != sizeof record) rc = ERROR_INVALID_DATA;
            if (rc != ERROR_SUCCESS) {
                Say(owner, Format("get flag data fail\nCode=%d", rc));
                if (unread) ++*unread;
                continue;
            }
            // The name was added just above, so its index is the last one in `names`.
            t.entries.push_back({static_cast<WORD>(t.names.size() - 1), record.dwFileVersionMS,
                                 record.dwFileVersionLS, record.dwFlags});
        }
    }
    GlobalUnlock(buffer);
    GlobalFree(buffer);
    if (t.truncated)
        Say(owner, "The printer's application flags go beyond what the editor can hold.\n"
                   "What fits was loaded; saving this printer is not possible.",
            MB_OK | MB_ICONEXCLAMATION);
    return Loaded::Table;
}

}  // namespace

// Converting with length -1 takes the terminator along, so `n` counts it. If a conversion fails,
// an empty text is shown instead. Without a title the editor's own name is used.
int Say(HWND owner, const std::string& text, UINT type, const char* title) {
    // Texts are the code page's; the message box takes them as UTF-16.
    auto wide = [](const std::string& s) {
        int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
        std::u16string w(n > 0 ? n : 1, u'\0');
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
        return w;
    };
    std::u16string t = wide(text), c = wide(title ? title : kTitle);
    return MessageBoxW(owner, t.c_str(), c.c_str(), type);
}

// Splits "name;port;driver" at the first two semicolons; later ones stay in the driver, so
// "P;L;D;x" gives "P", "L" and "D;x". The walk goes by whole characters, so the second byte of a
// double-byte character is not taken for a separator. With fewer separators the result is false,
// yet the parts found are filled in.
bool SplitPrinterText(const std::string& text, std::string& printer, std::string& port, std::string& driver) {
    std::string parts[3];
    int part = 0;
    for (const char* p = text.c_str(); *p;) {
        const char* next = CharNextA(p);
        if (*p == ';' && next == p + 1 && part < 2)
            ++part;
        else
            parts[part].append(p, next);
        p = next;
    }
    printer = parts[0];
    port = parts[1];
    driver = parts[2];
    return part == 2;
}

// Returns "name;port;driver" for each matching printer, the form SplitPrinterText takes apart
// again. An empty result with `error` at 0 means that nothing matched; a nonzero `error` is the
// string resource to show.
std::vector<std::string> ProductPrinterTexts(UINT* error) {
    std::vector<std::string> out;
    if (error) *error = 0;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, count = 0;
    // Called without a buffer just to learn the size. The second call can still fail, for instance
    // when a printer was added in between, and is therefore checked on its own.
    EnumPrintersA(flags, nullptr, 2, nullptr, 0, &needed, &count);
    if (needed == 0) return out;  // no printers at all
    HLOCAL buffer = LocalAlloc(LPTR, needed);
    if (!buffer) {
        if (error) *error = IDS_LOCALALLOC_FAILED;
        return out;
    }
    if (!EnumPrintersA(flags, nullptr, 2, static_cast<LPBYTE>(buffer), needed, &needed, &count)) {
        if (error) *error = IDS_ENUMPRINTERS_FAILED;
        LocalFree(buffer);
        return out;
    }
    const auto* info = static_cast<const PRINTER_INFO_2A*>(buffer);
    // The strings lie in the same buffer as the structures, so they are copied before it is freed.
    // The match runs on the joined text: a product name in the port or driver counts as well.
    for (DWORD i = 0; i < count; ++i) {
        auto s = [](LPSTR p) { return std::string(p ? p : ""); };
        std::string text = s(info[i].pPrinterName) + ";" + s(info[i].pPortName) + ";" + s(info[i].pDriverName);
        if (ContainsAtCharacter(text, "QMT-A10") || ContainsAtCharacter(text, "QMT-A20")) out.push_back(text);
    }
    LocalFree(buffer);
    return out;
}

bool LoadPrinterTable(HWND owner, const std::string& printer, EditorFlagTable& t) {
    return LoadTable(owner, printer, t, nullptr) != Loaded::Failed;
}

// Takes just the printer's name from the editor's table and reads everything else from the printer
// again. Look at the result before `complete`: a load that failed early has counted no unread
// version and so reports complete.
bool ReadPrinterForExport(HWND owner, EditorFlagTable& out, bool* complete, std::string* appInfo) {
    size_t unread = 0;
    out.printerName = Table().printerName;
    if (appInfo) appInfo->clear();
    const Loaded loaded = LoadTable(owner, out.printerName, out, &unread, appInfo);
    if (complete) *complete = unread == 0;
    return loaded == Loaded::Table;
}

// Writes in an order that keeps the stored list usable: first the version values, then APPINFO
// that names them, then its size, and last the removal of leftovers. A return on the way leaves
// the steps already done in place.
BOOL SavePrinterTable(HWND owner, const EditorFlagTable& t) {
    if (t.truncated) {
        Say(owner, "This printer's application flags go beyond what the editor can hold;\n"
                   "saving them would lose the rest, so they are not saved.",
            MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    std::string appInfo = BuildAppInfo(t);
    if (appInfo.size() + 1 > kMaxAppInfoBytes) {
        Say(owner, "The list of applications is too long to be saved.", MB_OK | MB_ICONEXCLAMATION);
        return FALSE;
    }
    Printer p;
    if (!OpenForEdit(t.printerName, p)) {
        Say(owner, Format("Open Printer fail\nCode=%d", GetLastError()));
        return FALSE;
    }
    // The "APP-" values there now; those not written again go last, once
    // the new table stands.
    std::vector<std::string> old;
    DWORD maxName = 0, maxData = 0;
    // Names are collected here and deleted later, since deleting while enumerating by index would
    // shift the values still to come. The buffers are sized by the largest name and data reported.
    if (EnumPrinterDataA(p.h, 0, nullptr, 0, &maxName, nullptr, nullptr, 0, &maxData) == ERROR_MORE_DATA) {
        std::vector<char> name(maxName + 1);
        std::vector<BYTE> data(maxData + 1);
        for (DWORD i = 0;; ++i) {
            DWORD nameBytes = 0, dataBytes = 0, type = 0;
            if (EnumPrinterDataA(p.h, i, name.data(), static_cast<DWORD>(name.size()), &nameBytes, &type,
                                 data.data(), static_cast<DWORD>(data.size()), &dataBytes) != ERROR_SUCCESS)
                break;
            if (StartsWithAppCaseBlind(name.data())) old.emplace_back(name.data());
        }
    }
    std::vector<std::string> written;
    for (size_t a = 0; a < t.names.size(); ++a) {
        int number = 0;
        for (size_t e : VersionsOf(t, a)) {
            const auto& entry = t.entries[e];
            APP_FLAG_RECORD record{entry.VersionMS, entry.VersionLS, entry.flags};
            // Numbers follow the order in VersionsOf and start at 1 without gaps, as LoadTable
            // expects when it counts up from 1 to the entry's count.
            std::string value = AppValueName(t.names[a], ++number);
            DWORD rc = SetPrinterDataA(p.h, value.data(), REG_BINARY, reinterpret_cast<LPBYTE>(&record),
                                       sizeof record);
            if (rc != ERROR_SUCCESS) {
                // Stop here: the stored APPINFO still names values that exist.
                Say(owner, Format("SetPrinterData fail(binary)\nCode=%d", rc));
                return FALSE;
            }
            written.push_back(value);
        }
    }
    DWORD rc = SetPrinterDataA(p.h, const_cast<LPSTR>("APPINFO"), REG_SZ,
                               reinterpret_cast<LPBYTE>(appInfo.data()), static_cast<DWORD>(appInfo.size() + 1));
    if (rc != ERROR_SUCCESS) {
        Say(owner, Format("SetPrinterData fail(sz)\nCode=%d", rc));
        return FALSE;
    }
    // Twice the bytes with the terminator, the same figure as in the dump: "01A;" gives 10.
    DWORD size = static_cast<DWORD>(2 * (appInfo.size() + 1));
    rc = SetPrinterDataA(p.h, const_cast<LPSTR>("APPINFO-SIZE"), REG_DWORD, reinterpret_cast<LPBYTE>(&size),
                         sizeof size);
    if (rc != ERROR_SUCCESS) {
        Say(owner, Format("SetPrinterData fail(dword)\nCode=%d", rc));
        return FALSE;
    }
    BOOL ok = TRUE;
    for (std::string& name : old) {
        bool kept = false;
        // Compared case-blind because value names are not case-sensitive. After renaming "foo" to
        // "FOO", the old "APP-foo-01" is the value just written, and deleting it would lose that
        // version.
        for (const std::string& w : written) kept = kept || lstrcmpiA(w.c_str(), name.c_str()) == 0;
        if (kept) continue;
        rc = DeletePrinterDataA(p.h, name.data());
        // A value that is already gone counts as deleted. After another error the loop goes on
        // with the rest, and the result is FALSE although the new table is stored.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            Say(owner, Format("DeletePrinterData fail\nCode=%d", rc));
            ok = FALSE;
        }
    }
    return ok;
}
