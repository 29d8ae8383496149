// The editor's table: applications, their versions and flags, and the
// changes the window makes to it.
#include <algorithm>
#include <cstdio>

#include "afe.h"

// Made on first use and never destroyed, so the reference stays valid until the process ends.
EditorFlagTable& Table() {
    static EditorFlagTable* table = new EditorFlagTable;
    return *table;
}

// Returns indexes into `entries` in ascending order. That order is the version order everywhere:
// it sets the numbers in value names, the lines of a dump and the positions in the version list.
// The indexes are stale once an entry is removed.
std::vector<size_t> VersionsOf(const EditorFlagTable& t, size_t application) {
    std::vector<size_t> out;
    for (size_t i = 0; i < t.entries.size(); ++i)
        if (t.entries[i].application == application) out.push_back(i);
    return out;
}

namespace {

// Case-blind comparison in the code page. Plain ASCII names, the usual
// kind, are folded here; others go to lstrcmpiA.
bool SameName(const std::string& a, const std::string& b) {
    auto ascii = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(a) && ascii(b)) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            char x = a[i], y = b[i];
            if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
            if (x != y) return false;
        }
        return true;
    }
    return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

}  // namespace

// Returns the first match, ignoring case, so "foo" finds "FOO".
std::optional<size_t> FindApplication(const EditorFlagTable& t, const std::string& name) {
    for (size_t i = 0; i < t.names.size(); ++i)
        if (SameName(t.names[i], name)) return i;
    return std::nullopt;
}

bool HasVersion(const EditorFlagTable& t, size_t application, DWORD ms, DWORD ls) {
    for (size_t e : VersionsOf(t, application))
        if (t.entries[e].VersionMS == ms && t.entries[e].VersionLS == ls) return true;
    return false;
}

// Checks run in a fixed order, so the first reason found is the one reported. ";" is refused
// because it ends an entry in APPINFO, and the length counts bytes, so a double-byte character
// takes two. `except` lets a rename match the application itself; without it, any match is
// refused.
Refusal CheckName(const EditorFlagTable& t, const std::string& name, std::optional<size_t> except) {
    if (name.empty()) return Refusal::Empty;
    if (name.find(';') != std::string::npos) return Refusal::Semicolon;
    if (name.size() > kMaxNameBytes) return Refusal::TooLong;
    auto same = FindApplication(t, name);
    if (same && same != except) return Refusal::Exists;
    return Refusal::None;
}

bool NameHasSeparator(const std::string& name) { return name.find_first_of(" ,") != std::string::npos; }

const char* RefusalText(Refusal r) {
    switch (r) {
        case Refusal::None: return "";
        case Refusal::Empty: return "Application is NULL\nRevise it";
        case Refusal::Semicolon: return "An application name cannot contain \";\".";
        case Refusal::TooLong: return "An application name can have at most 80 characters.";
        case Refusal::Exists: return "An application of that name already exists.";
        case Refusal::TooManyApplications: return "The table cannot hold more than 5000 applications.";
        case Refusal::TooManyVersions: return "An application cannot have more than 99 versions.";
        case Refusal::TooManyEntries: return "The table cannot hold more than 10000 versions.";
    }
    return "";
}

// Tests come before changes, so a refusal leaves the table as it was. The new application gets one
// version with its flags cleared and stands last in `names`.
Refusal AddApplication(EditorFlagTable& t, const std::string& name, DWORD ms, DWORD ls) {
    if (Refusal r = CheckName(t, name); r != Refusal::None) return r;
    if (t.names.size() >= kMaxApplications) return Refusal::TooManyApplications;
    if (t.entries.size() >= kMaxEntries) return Refusal::TooManyEntries;
    t.names.push_back(name);
    t.entries.push_back({static_cast<WORD>(t.names.size() - 1), ms, ls, 0});
    t.modified = TRUE;
    return Refusal::None;
}

// Does not look for an equal version; callers ask HasVersion first. The entry goes to the end of
// `entries`, and the window relies on that when it makes the new version current.
Refusal AddVersion(EditorFlagTable& t, size_t application, DWORD ms, DWORD ls) {
    if (application >= t.names.size()) return Refusal::Empty;
    if (VersionsOf(t, application).size() >= kMaxVersionsPerApp) return Refusal::TooManyVersions;
    if (t.entries.size() >= kMaxEntries) return Refusal::TooManyEntries;
    t.entries.push_back({static_cast<WORD>(application), ms, ls, 0});
    t.modified = TRUE;
    return Refusal::None;
}

// Entries refer to applications by index, so both vectors must change together. Deleting
// application 1 of 0, 1 and 2 drops its entries and turns 2 into 1. The current application and
// entry are not adjusted; the caller must choose them again.
void DeleteApplication(EditorFlagTable& t, size_t application) {
    if (application >= t.names.size()) return;
    std::vector<EditorFlagEntry> kept;
    for (const auto& e : t.entries) {
        if (e.application == application) continue;
        EditorFlagEntry moved = e;
        if (moved.application > application) --moved.application;  // later names move down one place
        kept.push_back(moved);
    }
    t.entries = std::move(kept);
    t.names.erase(t.names.begin() + static_cast<long>(application));
    t.modified = TRUE;
}

// Entries behind the deleted one move down a place, so a remembered index may now mean another
// version, even of another application.
void DeleteEntry(EditorFlagTable& t, size_t entry) {
    if (entry >= t.entries.size()) return;
    t.entries.erase(t.entries.begin() + static_cast<long>(entry));
    t.modified = TRUE;
}

// Versions hold the application's index and not its name, so they follow the rename without a
// change.
Refusal RenameApplication(EditorFlagTable& t, size_t application, const std::string& name) {
    if (application >= t.names.size()) return Refusal::Empty;
    if (Refusal r = CheckName(t, name, application); r != Refusal::None) return r;
    t.names[application] = name;
    t.modified = TRUE;
    return Refusal::None;
}

// Sorts the current application's versions among the places they already occupy. If it owns places
// 0 and 2 with VersionMS 5 and 2, place 0 gets 2 and place 2 gets 5, while other applications'
// entries stay put. VersionLS decides between equal VersionMS. The table counts as modified even
// if it was in order.
void SortVersions(EditorFlagTable& t) {
    const std::vector<size_t> slots = VersionsOf(t, t.currentApplication);
    std::vector<EditorFlagEntry> work;
    for (size_t s : slots) work.push_back(t.entries[s]);
    auto less = [](const EditorFlagEntry& a, const EditorFlagEntry& b) {
        return a.VersionMS != b.VersionMS ? a.VersionMS < b.VersionMS : a.VersionLS < b.VersionLS;
    };
    for (size_t p = 0; p < work.size(); ++p) {
        size_t smallest = p;
        for (size_t i = p + 1; i < work.size(); ++i)
            if (less(work[i], work[smallest])) smallest = i;  // strictly smaller: the earliest of equals stays
        std::swap(work[p], work[smallest]);
    }
    for (size_t i = 0; i < slots.size(); ++i) t.entries[slots[i]] = work[i];
    t.modified = TRUE;
}

void SortVersions() { SortVersions(Table()); }

// "A" with number 3 gives "APP-A-03". Loading, saving and the INI export build names here, so
// changing the form would hide the values printers already hold.
std::string AppValueName(const std::string& name, int number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "-%02d", number);
    return "APP-" + name + digits;
}

// Two applications, A with two versions and B with one, give "02A;01B;". Readers take exactly two
// digits, which is why an application may not go beyond 99 versions.
std::string BuildAppInfo(const EditorFlagTable& t) {
    std::string text;
    for (size_t a = 0; a < t.names.size(); ++a) {
        char count[8];
        std::snprintf(count, sizeof count, "%02zu", VersionsOf(t, a).size());
        text += count + t.names[a] + ";";
    }
    return text;
}
