// Modules: built ELF files carrying Windows names, loaded with the dynamic
// linker and reference-counted here. Handle values are ids, not addresses:
// the program is 0x00400000, each library load gets the next multiple of
// 0x10000 from 0x10000000, and a module loaded as a data file has its low
// bit set, as on Windows. Ids are never reused within the process.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "module_internal.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "win/file.h"
#include "win/machine.h"
#include "win/module.h"
#include "win/session.h"

namespace fs = std::filesystem;

namespace plat::modules::internal {

namespace {

using EntryFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

constexpr uintptr_t kProgramId = 0x00400000;
constexpr uintptr_t kFirstLibraryId = 0x10000000;
// Every id is a multiple of 0x10000, which leaves the low bit free for the data-file mark. The
// third registration gets 0x10020000, and if it is a data file its handle reads 0x10020001. Data
// files, loaded libraries and adopted libraries all draw from this one sequence.
constexpr uintptr_t kIdStep = 0x10000;

// One record per registered module. LoadCode fills in dl, map and possibly entry; LoadDataFile
// fills in copy and leaves dl and map null; Program and AdoptLinked set pinned and never look for
// an entry routine.
struct Module {
    uintptr_t id = 0;
    std::string path;  // canonical Linux path
    void* dl = nullptr;
    // Identity of the loaded object. Two paths that lead to the same object give the same link
    // map, so lookups compare this where a path comparison could miss.
    link_map* map = nullptr;
    // Counts LoadLibrary calls not yet matched by FreeLibrary. It stays 0 for pinned modules,
    // since both sides test pinned before touching it.
    int refs = 0;
    bool pinned = false;    // the program and libraries the dynamic linker loaded itself
    bool dataFile = false;  // resources only, no code
    // Set just before the attach call and cleared just before the matching detach, so a library is
    // told about detach at most once, whether by FreeLibrary or at process exit.
    bool attached = false;  // the entry routine saw DLL_PROCESS_ATTACH
    EntryFn entry = nullptr;
    // Kept in the record because blob is constructed from this buffer's address. It must not be
    // resized or released while the module is registered.
    std::vector<uint8_t> copy;  // data files: the resource section read from disk
    Blob blob;

    HMODULE Handle() const { return reinterpret_cast<HMODULE>(id | (dataFile ? 1 : 0)); }
};

// All module state of the process. Module pointers taken from it are valid only while the lock is
// held and the module stays registered. The lock is recursive because an entry routine runs under
// it and may itself call LoadLibrary, FreeLibrary or GetProcAddress on the same thread.
struct Table {
    std::recursive_mutex lock;  // held while entry routines run, like the loader lock
    std::map<uintptr_t, std::unique_ptr<Module>> modules;
    // Ids of the libraries loaded through LoadCode, oldest first. Data files, the program and
    // adopted libraries are not in it, as they get no detach call.
    std::vector<uintptr_t> loadOrder;
    uintptr_t nextId = kFirstLibraryId;
    // Makes the exit pass run once, although DetachAllAtExit is registered anew by each load that
    // ran an entry routine.
    bool exiting = false;
};

// Never destroyed: entry routines still run at process exit.
Table& T() {
    static Table* t = new Table;
    return *t;
}

// Resolves links and dots so that paths can be compared as plain text. When realpath fails, for
// example because the file does not exist, the input comes back unchanged.
std::string Canonical(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Uses the error_code overload, so an unreadable or missing path yields false instead of an
// exception. Links to regular files count as files.
bool IsFile(const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Compares byte by byte. The sizes are checked first because std::equal reads as many bytes from b
// as a has, and the casts are needed because tolower is undefined for negative char values.
bool SameIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string BaseName(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// The entry of `dir` named `name` ignoring case (an exact match wins).
std::optional<std::string> FindInDir(const std::string& dir, const std::string& name, bool wantFile) {
    std::error_code ec;
    std::string exact = dir + "/" + name;
    // The direct test avoids a directory scan in the common case and gives the exact spelling
    // precedence over entries that differ only in case.
    if (wantFile ? fs::is_regular_file(exact, ec) : fs::is_directory(exact, ec)) return exact;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        if (SameIgnoreCase(e->d_name, name)) {
            std::string p = dir + "/" + e->d_name;
            // An entry with the right name but the wrong kind does not end the scan, so a folder
            // called "Foo" does not hide a file called "foo". Among several matches the first one
            // readdir returns is used.
            if (wantFile ? fs::is_regular_file(p, ec) : fs::is_directory(p, ec)) {
                found = p;
                break;
            }
        }
    }
    ::closedir(d);
    return found;
}

// Windows path -> Linux path. The machine's own mapping first; until it
// knows the path, drive letters map to <root>/drive_<letter> and relative
// paths to the current directory, components matched ignoring case.
std::optional<std::string> WindowsToLinux(const std::u16string& win) {
    // The rest of the function is only the fallback for when the machine has no mapping for this
    // path.
    if (auto mapped = plat::machine::MapPath(win)) return mapped;
    std::string s = ToUtf8(win);
    std::replace(s.begin(), s.end(), '\\', '/');
    std::string base;
    if (s.size() >= 2 && s[1] == ':' && std::isalpha(static_cast<unsigned char>(s[0]))) {
        std::string root = plat::machine::Root();
        if (root.empty()) return std::nullopt;
        auto drive = FindInDir(root, std::string("drive_") + char(std::tolower(static_cast<unsigned char>(s[0]))), false);
        if (!drive) return std::nullopt;
        base = *drive;
        // Only the letter and colon are removed. Empty components are dropped later, so "C:\x" and
        // "C:x" both start at the root of the drive here.
        s = s.substr(2);
    } else {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return std::nullopt;
        base = cwd;
    }
    // Splits the path and folds dots before touching the disk: "/a/./b/../c" becomes {a, c}. The
    // loop runs while i <= size so that the final component, which has no slash after it, is also
    // taken.
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string part = s.substr(i, j - i);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;  // never above the drive
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string cur = base;
    for (size_t k = 0; k < parts.size(); ++k) {
        // Components before the last must be directories. The last is tried as a file first and
        // then as a directory, so one walk serves both ResolveFile and the folder lookups.
        bool last = k + 1 == parts.size();
        auto next = FindInDir(cur, parts[k], last);
        if (!next && last) next = FindInDir(cur, parts[k], false);
        if (!next) return cur + "/" + parts[k] + (last ? "" : "");  // does not exist; callers check
        cur = *next;
    }
    return cur;
}

// Linux path -> Windows path when it lies on a drive of the machine;
// otherwise the Linux path itself.
std::u16string LinuxToWindows(const std::string& linux) {
    std::string root = plat::machine::Root();
    if (!root.empty()) {
        // The prefix includes "/drive_", so the character right after it is the drive letter. With
        // root /srv/m, the path /srv/m/drive_c/WINDOWS/a.dll has 'c' at that index and the rest
        // "/WINDOWS/a.dll", which gives "C:\WINDOWS\a.dll". Both sides are made canonical first,
        // or a link in the root would stop the prefix from matching.
        std::string croot = Canonical(root) + "/drive_";
        std::string p = Canonical(linux);
        if (p.size() > croot.size() + 1 && p.compare(0, croot.size(), croot) == 0 &&
            (p.size() == croot.size() + 1 || p[croot.size() + 1] == '/')) {
            std::string rest = p.substr(croot.size() + 1);
            std::replace(rest.begin(), rest.end(), '/', '\\');
            std::string win = std::string(1, char(std::toupper(static_cast<unsigned char>(p[croot.size()])))) + ":" +
                              (rest.empty() ? "\\" : rest);
            return FromUtf8(win);
        }
    }
    return FromUtf8(linux);
}

std::string ProgramLinuxPath() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::u16string ProgramWindowsPath() {
    // KORV_PROGRAM_PATH overrides the real executable's path; set but empty, it counts as unset.
    if (const char* env = std::getenv("KORV_PROGRAM_PATH"); env && *env) return FromUtf8(env);
    return LinuxToWindows(ProgramLinuxPath());
}

// Where bare names are looked for, in order.
std::vector<std::string> SearchFolders() {
    std::vector<std::string> dirs;
    // Folders that do not resolve or do not exist are dropped here, so callers can scan the whole
    // result without checking it.
    auto add = [&](const std::optional<std::string>& d) {
        std::error_code ec;
        if (d && fs::is_directory(*d, ec)) dirs.push_back(*d);
    };
    if (const char* env = std::getenv("KORV_PROGRAM_PATH"); env && *env) {
        std::u16string p = FromUtf8(env);
        size_t s = p.find_last_of(u"\\/");
        // The separator is kept, so a program at "C:\a.exe" gives the folder "C:\".
        if (s != std::u16string::npos) add(WindowsToLinux(p.substr(0, s + 1)));
    } else {
        add(fs::path(ProgramLinuxPath()).parent_path().string());
    }
    add(WindowsToLinux(u"C:\\WINDOWS\\system32"));
    add(WindowsToLinux(u"C:\\WINDOWS"));
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) add(std::string(cwd));
    if (const char* env = std::getenv("KORV_DLL_PATH")) {
        std::string s = env;
        size_t i = 0;
        while (i <= s.size()) {
            size_t j = s.find(':', i);
            if (j == std::string::npos) j = s.size();
            // Skips empty pieces, so "/x::/y" adds only /x and /y.
            if (j > i) add(s.substr(i, j - i));
            i = j + 1;
        }
    }
    return dirs;
}

// A colon also disqualifies a name, so "C:mod.dll" is treated as a path and not looked up in the
// search folders.
bool IsBareName(const std::u16string& name) { return name.find_first_of(u"\\/:") == std::u16string::npos; }

// A bare name without extension gets ".DLL"; a trailing dot means "no extension".
std::u16string WithDefaultExtension(std::u16string name) {
    size_t slash = name.find_last_of(u"\\/");
    // Only the last component decides, so a dot in a folder name does not count as an extension:
    // "v1.2\mod" becomes "v1.2\mod.DLL", "mod." becomes "mod", and "mod.drv" stays as it is.
    std::u16string last = slash == std::u16string::npos ? name : name.substr(slash + 1);
    if (!last.empty() && last.back() == u'.') {
        name.pop_back();
        return name;
    }
    if (last.find(u'.') == std::u16string::npos) name += u".DLL";
    return name;
}

// The object the dynamic linker loaded with this link map, for checks that
// an address lies inside it.
struct Segments {
    const link_map* map;
    uintptr_t from, to;
    bool inside;
};

// Tells whether the range from..to, with to exclusive, lies wholly inside one readable loaded
// segment of the object. A range that spans two segments is refused.
bool InsideLoadedSegment(const link_map* map, uintptr_t from, uintptr_t to) {
    Segments s{map, from, to, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Segments*>(data);
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            const char* mapName = s->map->l_name ? s->map->l_name : "";
            // Returning 0 continues the walk over the loaded objects, and returning 1 ends it once
            // the matching one has been examined. Both load address and name must agree.
            if (info->dlpi_addr != s->map->l_addr || std::strcmp(name, mapName) != 0) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_R)) continue;
                uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
                if (s->from >= lo && s->to <= hi) s->inside = true;
            }
            return 1;
        },
        &s);
    return s.inside;
}

// The resource blob of a mapped object, read in place from its memory.
Blob MappedBlob(const std::string& path, const link_map* map) {
    SectionLookup look = FindResourceSection(path);
    if (look.error || !look.section.allocated || look.section.size == 0) return {};
    // The section's address is relative to the object's load address: 0x5000 in an object loaded
    // at 0x7f0000000000 is read at 0x7f0000005000. The section details come from the file on disk,
    // so the range is checked against the segments actually mapped before any byte is read. Any
    // failed check yields an empty blob.
    uintptr_t from = map->l_addr + look.section.address;
    if (!InsideLoadedSegment(map, from, from + look.section.size)) return {};
    Blob b(reinterpret_cast<const uint8_t*>(from), look.section.size);
    return b.Validate() ? b : Blob{};
}

// Tells whether the object containing the address is the one with this link map. It is needed
// because dlsym on a handle also searches that object's dependencies and can return a symbol from
// one of them.
bool BelongsTo(const void* address, const link_map* map) {
    Dl_info info;
    link_map* owner = nullptr;
    return dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) && owner == map;
}

EntryFn FindEntry(void* dl, const link_map* map) {
    // The names are tried in this order, and a symbol found only in a dependency is passed over.
    // Without that test, a library with no entry routine would have another library's routine
    // called in its name.
    for (const char* name : {"DllEntryPoint", "DllMain", "DllInitialize", "DLLMain"}) {
        void* sym = dlsym(dl, name);
        if (sym && BelongsTo(sym, map)) return reinterpret_cast<EntryFn>(sym);
    }
    return nullptr;
}

// Registers the program on first use, so callers never have to set it up. It goes through here
// rather than a plain table lookup because the entry may not exist yet.
Module* Program(Table& t) {
    auto it = t.modules.find(kProgramId);
    if (it != t.modules.end()) return it->second.get();
    auto m = std::make_unique<Module>();
    m->id = kProgramId;
    m->path = Canonical(ProgramLinuxPath());
    m->pinned = true;
    // A null name gives the handle of the main program. Symbol lookups through it also reach other
    // global objects, which is why GetProcAddress checks the owner of what it finds.
    m->dl = dlopen(nullptr, RTLD_NOW);
    if (m->dl) dlinfo(m->dl, RTLD_DI_LINKMAP, &m->map);
    if (m->map) m->blob = MappedBlob(m->path, m->map);
    Module* raw = m.get();
    t.modules[kProgramId] = std::move(m);
    return raw;
}

// Turns a handle into its module, or null if it is unknown. A null handle means the program, so
// callers that must reject null test for it first.
Module* Find(Table& t, HMODULE h) {
    if (!h) return Program(t);
    auto v = reinterpret_cast<uintptr_t>(h);
    if (v == kProgramId) return Program(t);
    auto it = t.modules.find(v & ~uintptr_t(1));
    // The low bit has to agree with the module's kind. If 0x10010000 was registered as a data
    // file, 0x10010001 finds it and 0x10010000 does not.
    if (it == t.modules.end() || it->second->dataFile != ((v & 1) != 0)) return nullptr;
    return it->second.get();
}

// Compares paths as exact text, so the caller must pass a canonical path as ResolveFile returns
// it.
Module* FindLoaded(Table& t, const std::string& path, bool dataFileToo) {
    for (auto& [id, m] : t.modules)
        if (m->path == path && (dataFileToo || !m->dataFile)) return m.get();
    return nullptr;
}

// A library the dynamic linker loaded itself (a link-time dependency):
// registered on first sight, never unloaded.
Module* AdoptLinked(Table& t, link_map* map) {
    for (auto& [id, m] : t.modules)
        if (m->map == map) return m.get();
    // The main program's link map has an empty name, so it is answered by the program's own record
    // instead of a second one.
    if (!map->l_name || !*map->l_name) return Program(t);
    // RTLD_NOLOAD only succeeds for an object already in the process. The reference it takes is
    // kept in the record and never closed, which keeps the library mapped for as long as its
    // handle can be used.
    void* dl = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD);
    if (!dl) return nullptr;
    auto m = std::make_unique<Module>();
    m->id = t.nextId;
    t.nextId += kIdStep;
    m->path = Canonical(map->l_name);
    m->dl = dl;
    m->map = map;
    m->pinned = true;
    m->blob = MappedBlob(m->path, map);
    Module* raw = m.get();
    t.modules[m->id] = std::move(m);
    return raw;
}

// Searches the objects already in the process by file name, ignoring case, and registers the match
// if it has no record yet. It never loads anything from disk.
Module* FindLinkedByName(Table& t, const std::string& baseName) {
    struct Search {
        std::string name;
        std::string found;
    } s{baseName, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && *info->dlpi_name && SameIgnoreCase(BaseName(info->dlpi_name), s->name)) {
                // The name is copied out and the dlopen call is made only after the walk has
                // ended.
                s->found = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &s);
    if (s.found.empty()) return nullptr;
    void* dl = dlopen(s.found.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) return nullptr;
    link_map* map = nullptr;
    dlinfo(dl, RTLD_DI_LINKMAP, &map);
    // This reference served only to obtain the link map. AdoptLinked takes and keeps one of its
    // own.
    dlclose(dl);
    return map ? AdoptLinked(t, map) : nullptr;
}

// Windows' own libraries are ours: a system name reaches the platform
// library that carries its functions, when the process has it.
Module* SystemLibrary(Table& t, const std::u16string& name) {
    static const struct {
        const char* windows;
        const char* ours;
    } kLibraries[] = {
        {"kernel32.dll", "libplatform_kernel.so"}, {"advapi32.dll", "libplatform_kernel.so"},
        {"ntdll.dll", "libplatform_kernel.so"},    {"version.dll", "libplatform_kernel.so"},
        {"wtsapi32.dll", "libplatform_kernel.so"}, {"userenv.dll", "libplatform_kernel.so"},
        {"netapi32.dll", "libplatform_kernel.so"}, {"mpr.dll", "libplatform_net.so"},
        {"rpcrt4.dll", "libplatform_net.so"},   {"user32.dll", "libplatform_user.so"},
        {"comctl32.dll", "libplatform_user.so"},   {"comdlg32.dll", "libplatform_user.so"},
        {"winmm.dll", "libplatform_user.so"},      {"imm32.dll", "libplatform_user.so"},
        {"gdi32.dll", "libplatform_gdi.so"},       {"winspool.drv", "libplatform_spooler.so"},
        {"spoolss.dll", "libplatform_spooler.so"}, {"shell32.dll", "libplatform_shell.so"},
        {"ole32.dll", "libplatform_shell.so"},     {"shlwapi.dll", "libplatform_shell.so"},
    };
    if (!IsBareName(name)) return nullptr;
    // The table is keyed by names with extensions, so "KERNEL32" becomes "KERNEL32.DLL", matches
    // "kernel32.dll" without regard to case, and leads to libplatform_kernel.so.
    const std::string base = ToUtf8(WithDefaultExtension(name));
    for (const auto& library : kLibraries)
        if (SameIgnoreCase(base, library.windows)) return FindLinkedByName(t, library.ours);
    return nullptr;
}

// Our Windows functions carry C++ names, so the ones programs look up by
// their Windows name in the system's libraries are listed here.
void* KernelFunction(const Module* m, const char* name) {
    static const struct {
        const char* name;
        void* function;
    } kFunctions[] = {
        {"GetDiskFreeSpaceExW", reinterpret_cast<void*>(&GetDiskFreeSpaceExW)},
        {"GlobalMemoryStatusEx", reinterpret_cast<void*>(&GlobalMemoryStatusEx)},
        {"GetVersionExW", reinterpret_cast<void*>(&GetVersionExW)},
        {"ProcessIdToSessionId", reinterpret_cast<void*>(&ProcessIdToSessionId)},
        {"WTSGetActiveConsoleSessionId", reinterpret_cast<void*>(&WTSGetActiveConsoleSessionId)},
    };
    for (const auto& f : kFunctions)
        if (std::strcmp(f.name, name) == 0 && BelongsTo(f.function, m->map)) return f.function;
    return nullptr;
}

// AtProcessEnd's steps; never freed, as exit handlers may still look.
std::mutex& EndStepsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::vector<void (*)()>& EndSteps() {
    static auto* steps = new std::vector<void (*)()>;
    return *steps;
}

// Runs the registered steps in the order they were added, until none are left. Each step is
// removed before it is called, so overlapping passes do not run it twice, and the lock is free
// during the call, so a step may itself register another one, which this loop then picks up.
void RunEndSteps() {
    for (;;) {
        void (*step)() = nullptr;
        {
            std::lock_guard<std::mutex> g(EndStepsLock());
            if (EndSteps().empty()) return;
            step = EndSteps().front();
            EndSteps().erase(EndSteps().begin());
        }
        step();
    }
}

void DetachAllAtExit() {
    // The process's own threads stop before any library is told.
    RunEndSteps();
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    if (t.exiting) return;
    t.exiting = true;
    // Reverse load order; a non-NULL reserved argument says the process is ending.
    for (auto it = t.loadOrder.rbegin(); it != t.loadOrder.rend(); ++it) {
        auto found = t.modules.find(*it);
        if (found == t.modules.end()) continue;
        Module* m = found->second.get();
        if (m->attached && m->entry) {
            // Cleared before the call, so a nested path that reaches this module again does not
            // send a second detach.
            m->attached = false;
            m->entry(reinterpret_cast<HINSTANCE>(m->Handle()), DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
        }
    }
}

HMODULE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

HMODULE LoadDataFile(Table& t, const std::string& path) {
    // Any existing record for the file will do, including one loaded as code. In that case the
    // handle returned has its low bit clear.
    if (Module* m = FindLoaded(t, path, true)) {
        if (!m->pinned) ++m->refs;
        return m->Handle();
    }
    SectionLookup look = FindResourceSection(path);
    if (look.error == ERROR_FILE_NOT_FOUND) return Fail(ERROR_MOD_NOT_FOUND);
    // A file without a resource section still loads and gets a handle, only with an empty blob.
    // Other errors mean the file cannot be used as a module.
    if (look.error && look.error != ERROR_RESOURCE_DATA_NOT_FOUND) return Fail(ERROR_BAD_EXE_FORMAT);
    auto m = std::make_unique<Module>();
    m->id = t.nextId;
    t.nextId += kIdStep;
    m->path = path;
    m->dataFile = true;
    m->refs = 1;
    if (!look.error && ReadSection(path, look.section, m->copy)) {
        Blob b(m->copy.data(), m->copy.size());
        if (b.Validate()) m->blob = b;
    }
    HMODULE h = m->Handle();
    t.modules[m->id] = std::move(m);
    return h;
}

// Loads a library as code, or returns the existing module with one more reference. A file
// registered only as a data file is not reused: it gets a second record with its own id, and both
// handles stay valid side by side.
HMODULE LoadCode(Table& t, const std::string& path, bool callEntry) {
    if (path == Program(t)->path) return Program(t)->Handle();
    if (Module* m = FindLoaded(t, path, false)) {
        if (!m->pinned) ++m->refs;
        return m->Handle();
    }
    if (!LooksLikeElf(path)) return Fail(ERROR_BAD_EXE_FORMAT);
    // RTLD_NOW makes unresolved symbols fail the load here rather than at a later call. RTLD_LOCAL
    // keeps the library's symbols from satisfying references in objects loaded afterwards.
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        // dlerror clears its message when read, so it is called once and the text kept.
        const char* why = dlerror();
        // A missing dependency is "module not found" on Windows too.
        return Fail(why && std::strstr(why, "No such file") ? ERROR_MOD_NOT_FOUND : ERROR_BAD_EXE_FORMAT);
    }
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        dlclose(dl);
        return Fail(ERROR_BAD_EXE_FORMAT);
    }
    for (auto& [id, m] : t.modules)
        if (m->map == map) {  // already there under another path (a link)
            // dlopen added a reference to an object that is already recorded. It is given back,
            // because the record holds one reference however high refs goes.
            dlclose(dl);
            if (!m->pinned) ++m->refs;
            return m->Handle();
        }
    auto owned = std::make_unique<Module>();
    Module* m = owned.get();
    m->id = t.nextId;
    t.nextId += kIdStep;
    m->path = path;
    m->dl = dl;
    m->map = map;
    m->refs = 1;
    m->blob = MappedBlob(path, map);
    m->entry = FindEntry(dl, map);
    uintptr_t id = m->id;
    // The module is registered before its entry routine runs, so the routine can already use its
    // own handle, for instance to ask for its file name. Libraries it loads in turn come later in
    // loadOrder and are therefore detached earlier at exit.
    t.modules[id] = std::move(owned);
    t.loadOrder.push_back(id);
    HMODULE h = m->Handle();
    if (m->entry && callEntry) {
        m->attached = true;
        // An entry routine that returns FALSE is sent a detach, and then the record, its place in
        // the load order and the dlopen reference are all undone. Erasing destroys the Module, so
        // the steps after it use the local id and dl and not m.
        if (!m->entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_ATTACH, nullptr)) {
            m->entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr);
            t.modules.erase(id);
            t.loadOrder.erase(std::remove(t.loadOrder.begin(), t.loadOrder.end(), id), t.loadOrder.end());
            dlclose(dl);
            return Fail(ERROR_DLL_INIT_FAILED);
        }
        // Registered after the library's own exit handlers, so it runs before them.
        std::atexit(DetachAllAtExit);
    }
    return h;
}

}  // namespace

// Finds the file a Windows name stands for and returns its canonical Linux path, or nothing if
// there is no such regular file. A leading slash marks a Linux path, a name with any separator or
// colon goes through WindowsToLinux, and only a bare name is searched for in SearchFolders.
std::optional<std::string> ResolveFile(const std::u16string& name, bool defaultExtension) {
    if (name.empty()) return std::nullopt;
    std::u16string n = defaultExtension ? WithDefaultExtension(name) : name;
    if (n[0] == u'/') {  // a Linux path
        std::string p = ToUtf8(n);
        return IsFile(p) ? std::optional<std::string>(Canonical(p)) : std::nullopt;
    }
    if (!IsBareName(n)) {
        auto p = WindowsToLinux(n);
        return p && IsFile(*p) ? std::optional<std::string>(Canonical(*p)) : std::nullopt;
    }
    std::string file = ToUtf8(n);
    for (const auto& dir : SearchFolders())
        if (auto found = FindInDir(dir, file, true)) return Canonical(*found);
    return std::nullopt;
}

// Returns false only for an unknown handle. A module without resources gives true and an empty
// blob, so callers must tell the two apart.
bool ModuleBlob(HMODULE module, Blob& blob) {
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = Find(t, module);
    if (!m) return false;
    blob = m->blob;
    return true;
}

}  // namespace plat::modules::internal

using namespace plat::modules::internal;

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (!lpLibFileName || !*lpLibFileName || hFile) return Fail(ERROR_INVALID_PARAMETER);
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    bool dataFile =
        (dwFlags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
    std::u16string name = lpLibFileName;
    // Files on disk are tried before the modules already in the process, so a bare name that
    // exists in a search folder wins over a loaded library of the same name from elsewhere.
    auto path = ResolveFile(name, true);
    if (!path) {
        // A bare name also matches a library already in the process.
        if (IsBareName(name)) {
            std::string base = ToUtf8(WithDefaultExtension(name));
            for (auto& [id, m] : t.modules)
                if (!m->dataFile && SameIgnoreCase(BaseName(m->path), base)) {
                    if (!m->pinned) ++m->refs;
                    return m->Handle();
                }
            if (Module* m = SystemLibrary(t, name)) return m->Handle();
        }
        return Fail(ERROR_MOD_NOT_FOUND);
    }
    if (dataFile) return LoadDataFile(t, *path);
    // With DONT_RESOLVE_DLL_REFERENCES the library is loaded but its entry routine is not called.
    // It then stays unattached and gets no detach call either.
    return LoadCode(t, *path, (dwFlags & DONT_RESOLVE_DLL_REFERENCES) == 0);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (!lpLibFileName) return Fail(ERROR_INVALID_PARAMETER);
    // The converted string is a temporary that lives until the end of this statement, which covers
    // the whole call.
    return LoadLibraryExW(FromAnsi(lpLibFileName).c_str(), hFile, dwFlags);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) { return LoadLibraryExA(lpLibFileName, nullptr, 0); }

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    if (!hLibModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Module* m = Find(t, hLibModule);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Pinned modules report success and stay. The refs <= 0 test covers a library that frees its
    // own handle while handling the detach below, when the count has already dropped to 0.
    if (m->pinned || m->refs <= 0 || --m->refs > 0) return TRUE;
    if (m->attached && m->entry) {
        m->attached = false;
        m->entry(reinterpret_cast<HINSTANCE>(m->Handle()), DLL_PROCESS_DETACH, nullptr);
    }
    // Copied out because erasing the record destroys the Module. The library is unmapped last,
    // after its entry routine has returned and the table no longer names it.
    uintptr_t id = m->id;
    void* dl = m->dl;
    t.loadOrder.erase(std::remove(t.loadOrder.begin(), t.loadOrder.end(), id), t.loadOrder.end());
    t.modules.erase(id);
    if (dl) dlclose(dl);
    return TRUE;
}

// Looks a module up without adding a reference, so the result needs no FreeLibrary. Data files are
// not found by name here.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    if (!lpModuleName) return Program(t)->Handle();
    std::u16string name = lpModuleName;
    if (IsBareName(name)) {
        std::string base = ToUtf8(WithDefaultExtension(name));
        // The default extension applies to the program too. A program file called "tool" is found
        // as "tool.", because plain "tool" is looked up as "tool.DLL".
        if (SameIgnoreCase(BaseName(Program(t)->path), base)) return Program(t)->Handle();
        for (auto& [id, m] : t.modules)
            if (!m->dataFile && SameIgnoreCase(BaseName(m->path), base)) return m->Handle();
        if (Module* m = FindLinkedByName(t, base)) return m->Handle();
        if (Module* m = SystemLibrary(t, name)) return m->Handle();
    } else if (auto path = ResolveFile(name, true)) {
        if (Module* m = FindLoaded(t, *path, false)) return m->Handle();
        if (*path == Program(t)->path) return Program(t)->Handle();
    }
    return Fail(ERROR_MOD_NOT_FOUND);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) return GetModuleHandleW(nullptr);
    return GetModuleHandleW(FromAnsi(lpModuleName).c_str());
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Our files export by name only.
    if (!lpProcName || (reinterpret_cast<uintptr_t>(lpProcName) >> 16) == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = Find(t, hModule);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* sym = m->dl && !m->dataFile ? dlsym(m->dl, lpProcName) : nullptr;
    if (!sym && m->map) sym = KernelFunction(m, lpProcName);
    // dlsym may have found the name in a dependency of the module. Such a symbol is refused, so a
    // module answers only for what it defines itself.
    if (!sym || !BelongsTo(sym, m->map)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

namespace {
template <typename Char>
DWORD CopyName(const std::basic_string<Char>& name, Char* out, DWORD size) {
    if (!out || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Success needs room for the terminator. For a 5-character name, size 6 copies it all and
    // returns 5, while size 5 copies 4 characters, returns 5 and sets ERROR_INSUFFICIENT_BUFFER. A
    // result equal to size therefore always means the name was cut.
    if (name.size() < size) {
        std::copy(name.begin(), name.end(), out);
        out[name.size()] = 0;
        return static_cast<DWORD>(name.size());
    }
    // Truncated, but always terminated.
    std::copy(name.begin(), name.begin() + (size - 1), out);
    out[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// Returns a copy of the path, so the callers can convert and copy it after the table lock is
// released. A null handle gives the program's path.
std::optional<std::u16string> ModuleWindowsPath(HMODULE h) {
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = Find(t, h);
    if (!m) return std::nullopt;
    return m->id == kProgramId ? ProgramWindowsPath() : LinuxToWindows(m->path);
}
}  // namespace

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    auto p = ModuleWindowsPath(hModule);
    if (!p) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyName(*p, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    auto p = ModuleWindowsPath(hModule);
    if (!p) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyName(ToAnsi(*p), lpFilename, nSize);
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
    // Thread attach and detach are never delivered, so there is nothing to turn off.
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    // Null is rejected before Find, which would take it to mean the program.
    if (!hLibModule || !Find(t, hLibModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace plat::modules {

// Maps a code or data address to the handle of the object containing it, and returns null if it
// lies in none. A library not seen before is registered on the way, so this lookup can add a
// pinned module to the table.
HMODULE ModuleFromAddress(const void* address) {
    Dl_info info;
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* program = Program(t);
    if (map == program->map) return program->Handle();
    for (auto& [id, m] : t.modules)
        if (m->map == map && !m->dataFile) return m->Handle();
    Module* m = AdoptLinked(t, map);
    return m ? m->Handle() : nullptr;
}

// Works for data files as well as code, and a null handle gives the program's path. Only an
// unknown handle yields nothing.
std::optional<std::string> LinuxPath(HMODULE module) {
    Table& t = T();
    std::lock_guard<std::recursive_mutex> g(t.lock);
    Module* m = Find(t, module);
    if (!m) return std::nullopt;
    return m->path;
}

void AtProcessEnd(void (*step)()) {
    {
        std::lock_guard<std::mutex> g(internal::EndStepsLock());
        auto& steps = internal::EndSteps();
        // Registering the same function again does not add a second entry while the first is still
        // waiting.
        if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
    }
    // After every handler registered so far, so it runs before them (and
    // again on every call: the steps run once, at the first of these);
    // a library loaded later registers its detach after this, and that
    // runs the steps first too.
    std::atexit(internal::RunEndSteps);
}

bool InstallIntoSystemFolder(const std::string& builtFile) {
    std::string root = plat::machine::Root();
    if (root.empty()) return false;
    std::optional<std::string> dir = WindowsToLinux(u"C:\\WINDOWS\\system32");
    std::error_code ec;
    if (!dir || !fs::is_directory(*dir, ec)) {
        // The folder is created only when no existing spelling of it is found, so a folder in
        // different case is reused.
        dir = root + "/drive_c/WINDOWS/system32";
        fs::create_directories(*dir, ec);
        if (ec) return false;
    }
    // Replace a file of the same name in any case, so the folder keeps one copy.
    std::string name = fs::path(builtFile).filename().string();
    // Removing the file first also means that a process that has the old one mapped keeps its
    // contents, instead of having them overwritten in place.
    if (auto old = FindInDir(*dir, name, true)) fs::remove(*old, ec);
    return fs::copy_file(builtFile, *dir + "/" + name, fs::copy_options::overwrite_existing, ec) && !ec;
}

}  // namespace plat::modules
