// korv-machine: create a simulated machine, look inside it, run a program
// in it, restart it. See docs/platform-machine.md.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include <signal.h>

#include "plat/broker.h"
#include "plat/handles.h"
#include "plat/logon.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "windows.h"

namespace {

namespace m = plat::machine;

// Each malformed command line ends here: callers return this 2 directly, which keeps it apart from
// the 1 used when a well-formed command fails.
int Usage() {
    std::fprintf(stderr,
                 "usage: korv-machine create ROOT [--version xp|vista|2000] [--codepage 1252|932]\n"
                 "                           [--computer NAME] [--user NAME[:admin]]... [--network FOLDER]\n"
                 "       korv-machine inspect ROOT files [WINDOWS-PATH]\n"
                 "       korv-machine inspect ROOT registry [KEY]   (KEY like HKLM\\SOFTWARE)\n"
                 "       korv-machine run ROOT [--user U] [--session N] PROGRAM [ARGS...]\n"
                 "       korv-machine restart ROOT   (ends the machine's processes, applies delayed moves,\n"
                 "                                    starts the drivers and the auto-start services)\n"
                 "       korv-machine logon ROOT USER [--session N]   (runs Run, RunOnce and Startup as USER)\n");
    return 2;
}

// Arguments and output are UTF-8.
std::u16string Wide(const std::string& s) {
    // The conversion API treats a zero length as an error, so an empty string has to leave before
    // the first call.
    if (s.empty()) return u"";
    // The first call only measures. Because an explicit length is passed, no terminator is counted
    // or written, so n is exactly the size of the result: the two UTF-8 bytes of "é" give n = 1.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Reverse of Wide, with the same measure-then-convert pair. The result is a temporary; where its
// c_str() is handed straight to printf or setenv, it lives until that whole call has finished.
std::string Narrow(const std::u16string& s) {
    if (s.empty()) return "";
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Joins a relative path to the current directory as plain text: "m1" in /home/x becomes
// /home/x/m1. Nothing is resolved, so ".." and symbolic links stay in the result, and the path
// need not exist yet. If the current directory cannot be read, the path comes back as given.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// Makes the tool itself run inside the machine, as its first administrator.
bool Enter(const std::string& root) {
    m::Settings settings;
    std::string error;
    // Settings are loaded before the environment is touched, so a root that cannot be loaded
    // leaves this process as it was.
    if (!m::LoadSettings(root, settings, &error)) {
        std::fprintf(stderr, "korv-machine: %s\n", error.c_str());
        return false;
    }
    ::setenv("KORV_MACHINE", root.c_str(), 1);
    // Only the first administrator in settings order counts. With none in the list, KORV_USER
    // keeps whatever value it already had.
    for (const auto& u : settings.users) {
        if (u.administrator) {
            ::setenv("KORV_USER", Narrow(u.name).c_str(), 1);
            break;
        }
    }
    // Comes last, once both variables are in place, and before callers make any registry, file or
    // broker call.
    m::Reload();
    return true;
}

int Create(const std::string& root, int argc, char** argv) {
    m::Options o;
    bool usersGiven = false;
    // Machines made for one network may all take it from the environment.
    if (const char* net = std::getenv("KORV_NETWORK"); net && *net) o.network = Absolute(net);
    // Each option takes exactly one value, so the loop consumes words in pairs. A last word
    // without a partner is refused before it is even recognised: "--version" alone gives the usage
    // text.
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        std::string value = argv[++i];
        if (arg == "--version") {
            if (value == "xp") {
                o.version = m::WindowsVersion::Xp;
            } else if (value == "vista") {
                o.version = m::WindowsVersion::Vista;
            } else if (value == "2000") {
                o.version = m::WindowsVersion::W2000;
            } else {
                return Usage();
            }
        } else if (arg == "--codepage") {
            o.codePage = static_cast<UINT>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--network") {
            // Replaces a folder taken from KORV_NETWORK above, so the command line wins over the
            // environment.
            o.network = Absolute(value);
        } else if (arg == "--computer") {
            o.computerName = Wide(value);
        } else if (arg == "--user") {
            // The first --user drops the users that Options starts with; later ones add to the
            // list. Without any --user, those initial users stay.
            if (!usersGiven) o.users.clear();
            usersGiven = true;
            // The length must exceed the six characters of ":admin", so a name is left over.
            // "ann:admin" has nine characters, matches from position 3 and becomes administrator
            // "ann"; a bare ":admin" is taken as an ordinary name.
            bool admin = value.size() > 6 && value.compare(value.size() - 6, 6, ":admin") == 0;
            if (admin) value.resize(value.size() - 6);
            o.users.push_back({Wide(value), admin});
        } else {
            return Usage();
        }
    }
    std::string error;
    if (!m::Create(Absolute(root), o, &error)) {
        std::fprintf(stderr, "korv-machine: %s\n", error.c_str());
        return 1;
    }
    std::printf("created machine at %s\n", Absolute(root).c_str());
    // The machine must exist before it can be entered, and the steps below take no root argument,
    // so they have to follow this call.
    if (!Enter(Absolute(root))) return 1;
    if (DWORD rc = m::PrepareHardware()) {
        std::fprintf(stderr, "korv-machine: the parallel ports were not laid out (error %u)\n", rc);
        return 1;
    }
    // Every machine has the common property sheet library in its system folder.
    if (!plat::modules::InstallIntoSystemFolder(KORV_COMPSTUI_DLL)) {
        std::fprintf(stderr, "korv-machine: COMPSTUI.DLL was not installed\n");
        return 1;
    }
    // Every machine has its spooler, started when the machine restarts.
    // KORV_SPOOLSV names another program, or "off" for none.
    const char* given = std::getenv("KORV_SPOOLSV");
    const std::string program = given ? given : KORV_SPOOLSV_PROGRAM;
    // Leaves before the service is installed, yet counts as success: the machine is complete, just
    // without a spooler.
    if (program == "off") return 0;
    if (DWORD rc = plat::spooler::InstallService(program)) {
        std::fprintf(stderr, "korv-machine: the spooler service was not installed (error %u)\n", rc);
        return 1;
    }
    std::printf("installed the spooler service as C:\\WINDOWS\\system32\\spoolsv.exe\n");
    return 0;
}

// Gives a fixed five-column field, one position per attribute, so listings line up. Read-only plus
// archive (0x21) gives "-r--a".
std::string AttributeLetters(DWORD a) {
    std::string s;
    s += (a & FILE_ATTRIBUTE_DIRECTORY) ? 'd' : '-';
    s += (a & FILE_ATTRIBUTE_READONLY) ? 'r' : '-';
    s += (a & FILE_ATTRIBUTE_HIDDEN) ? 'h' : '-';
    s += (a & FILE_ATTRIBUTE_SYSTEM) ? 's' : '-';
    s += (a & FILE_ATTRIBUTE_ARCHIVE) ? 'a' : '-';
    return s;
}

void ListFiles(const std::u16string& folder, int depth) {
    WIN32_FIND_DATAW data{};
    std::u16string base = folder;
    if (base.back() != u'\\') base.push_back(u'\\');
    HANDLE h = FindFirstFileW((base + u"*").c_str(), &data);
    // A subfolder that cannot be searched adds no lines of its own, and the listing goes on with
    // its siblings.
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::u16string name = data.cFileName;
        // Without this the recursion would re-enter the same folder or its parent endlessly. In a
        // do-while, continue still evaluates the condition, so FindNextFileW moves on to the next
        // entry.
        if (name == u"." || name == u"..") continue;
        // The size arrives as two 32-bit halves. The high half is widened before the shift so its
        // bits survive: high 1 and low 0 give 4294967296.
        uint64_t size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        std::printf("%s %10llu  %s%s\n", AttributeLetters(data.dwFileAttributes).c_str(),
                    static_cast<unsigned long long>(size), std::string(depth * 2, ' ').c_str(), Narrow(name).c_str());
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListFiles(base + name, depth + 1);
    } while (FindNextFileW(h, &data));
    FindClose(h);
}

// Turns raw registry bytes into one printable line. Text types are decoded and quoted, a four-byte
// REG_DWORD is shown as a number, and everything else becomes a hex dump, so data of an unexpected
// type or length still shows up.
std::string ValueText(DWORD type, const std::vector<BYTE>& data) {
    auto text = [&](size_t from, size_t to) {
        std::u16string s;
        // Builds each character from two bytes, low byte first. An odd byte at the end has no
        // partner and is dropped, so no read goes past the data: 41 00 42 gives "A".
        for (size_t i = from; i + 1 < to; i += 2) s.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        return s;
    };
    char buf[32];
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::u16string s = text(0, data.size());
            while (!s.empty() && s.back() == 0) s.pop_back();
            return (type == REG_SZ ? "REG_SZ \"" : "REG_EXPAND_SZ \"") + Narrow(s) + "\"";
        }
        case REG_MULTI_SZ: {
            std::u16string s = text(0, data.size());
            std::string out = "REG_MULTI_SZ";
            size_t pos = 0;
            while (pos < s.size()) {
                size_t end = s.find(u'\0', pos);
                if (end == std::u16string::npos) end = s.size();
                // Tells the list's closing NUL from an empty string inside it. For a, NUL, b, NUL,
                // NUL the size is 5; after "b" pos and end are both 4 and end + 1 reaches 5, so
                // the loop stops. An empty string earlier in the list is printed as "".
                if (end == pos && end + 1 >= s.size()) break;
                out += " \"" + Narrow(s.substr(pos, end - pos)) + "\"";
                pos = end + 1;
            }
            return out;
        }
        case REG_DWORD:
            if (data.size() == 4) {
                // Assembled from little-endian bytes, so 78 56 34 12 prints as 0x12345678. The top
                // byte is made unsigned first, so that shifting it by 24 cannot run into an int's
                // sign bit.
                std::snprintf(buf, sizeof buf, "REG_DWORD 0x%08x",
                              data[0] | (data[1] << 8) | (data[2] << 16) | (unsigned(data[3]) << 24));
                return buf;
            }
            // A REG_DWORD that is not four bytes long is dumped like an unknown type, for example
            // "type 4: 01 02".
            [[fallthrough]];
        default: {
            std::snprintf(buf, sizeof buf, "type %u:", type);
            std::string out = buf;
            for (BYTE b : data) {
                std::snprintf(buf, sizeof buf, " %02x", b);
                out += buf;
            }
            return out;
        }
    }
}

// Prints a key's values first and then recurses into its subkeys, extending the path each time.
// The caller keeps ownership of the key; only subkeys opened here are closed here.
void DumpKey(HKEY key, const std::u16string& path) {
    std::printf("[%s]\n", Narrow(path).c_str());
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        // Lengths are in characters and include room for the terminator; a registry value name has
        // at most 16383 characters.
        DWORD nameLen = 16384, type = 0, size = 0;
        // This pass passes no data buffer and only learns the type and size. Any result other than
        // success ends the list, including the normal end of the values.
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size);
        // The first call replaced nameLen with the length of the name it found, so the full
        // capacity must be restored before the name is read again.
        nameLen = 16384;
        RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data.data(), &size);
        data.resize(size);
        std::printf("  %s = %s\n", nameLen ? Narrow(name).c_str() : "(default)", ValueText(type, data).c_str());
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD len = 256;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        // A subkey that cannot be opened is left out without ending the dump of its siblings.
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            DumpKey(sub, path + u"\\" + name);
            RegCloseKey(sub);
        }
    }
}

int InspectRegistry(const std::string& path) {
    struct Root {
        const char* name;
        const char* shortName;
        HKEY key;
    } roots[] = {{"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
                 {"HKEY_USERS", "HKU", HKEY_USERS},
                 {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
                 {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT}};
    std::vector<std::pair<std::u16string, HKEY>> starts;
    if (path.empty()) {
        // Two roots are enough for a full dump, because HKEY_CURRENT_USER and HKEY_CLASSES_ROOT
        // are views onto keys below these.
        starts = {{u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKEY_USERS", HKEY_USERS}};
    } else {
        // Splits at the first backslash: HKLM\SOFTWARE\X gives head "HKLM" and rest "SOFTWARE\X".
        // Without a backslash the rest is empty and the root itself is opened.
        std::string head = path.substr(0, path.find('\\'));
        std::string rest = path.find('\\') == std::string::npos ? "" : path.substr(path.find('\\') + 1);
        for (const auto& r : roots) {
            if (strcasecmp(head.c_str(), r.name) != 0 && strcasecmp(head.c_str(), r.shortName) != 0) continue;
            HKEY key = nullptr;
            LONG rc = RegOpenKeyExW(r.key, Wide(rest).c_str(), 0, KEY_READ, &key);
            if (rc != ERROR_SUCCESS) {
                std::fprintf(stderr, "korv-machine: cannot open %s (error %ld)\n", path.c_str(), long(rc));
                return 1;
            }
            // Headings use the root's long name even when the short one was typed, so output is
            // the same for both spellings.
            DumpKey(key, Wide(std::string(r.name) + (rest.empty() ? "" : "\\" + rest)));
            RegCloseKey(key);
            return 0;
        }
        std::fprintf(stderr, "korv-machine: unknown registry root in %s\n", path.c_str());
        return 1;
    }
    for (const auto& [name, key] : starts) DumpKey(key, name);
    return 0;
}

int Inspect(const std::string& root, const std::string& what, const std::string& path) {
    if (!Enter(root)) return 1;
    if (what == "files") {
        std::u16string folder = path.empty() ? u"C:\\" : Wide(path);
        DWORD attrs = GetFileAttributesW(folder.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            std::fprintf(stderr, "korv-machine: no folder %s (error %u)\n", Narrow(folder).c_str(), GetLastError());
            return 1;
        }
        ListFiles(folder, 0);
        return 0;
    }
    if (what == "registry") return InspectRegistry(path);
    return Usage();
}

// Replaces this process with the program instead of starting a child, so on success the program's
// own exit status is what the caller sees. It does not go through Enter, because the environment
// must name the chosen user, not always the first administrator.
int Run(const std::string& root, int argc, char** argv) {
    std::string user, session = "0";
    int i = 0;
    // Options end at the first word without "--"; from there on everything belongs to the program.
    // In "--user ann app.exe --x", i stops at 2 and --x is passed to app.exe.
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (i + 1 >= argc) return Usage();
        std::string arg = argv[i];
        if (arg == "--user") {
            user = argv[i + 1];
        } else if (arg == "--session") {
            session = argv[i + 1];
            // Digits only, because the number parser used below would also take "-1" or "1x".
            if (session.empty() || session.find_first_not_of("0123456789") != std::string::npos) return Usage();
        } else {
            return Usage();
        }
    }
    if (i >= argc) return Usage();
    m::Settings settings;
    std::string error;
    if (!m::LoadSettings(root, settings, &error)) {
        std::fprintf(stderr, "korv-machine: %s\n", error.c_str());
        return 1;
    }
    if (user.empty()) {
        for (const auto& u : settings.users) {
            if (u.administrator) {
                user = Narrow(u.name);
                break;
            }
        }
    } else {
        // The user's name as the machine spells it.
        bool known = false;
        for (const auto& u : settings.users) {
            // Matching ignores case, but the stored spelling replaces the typed one, since the
            // environment and the ticket both carry this name. The first match wins.
            if (!known && strcasecmp(Narrow(u.name).c_str(), user.c_str()) == 0) {
                user = Narrow(u.name);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "korv-machine: no user %s on this machine\n", user.c_str());
            return 1;
        }
    }
    std::u16string commandLine;
    // Starts at the program itself, so its name is the first word of the command line. Each
    // argument is quoted separately to keep one containing spaces in one piece.
    for (int k = i; k < argc; ++k) {
        if (k > i) commandLine.push_back(u' ');
        commandLine += m::QuoteArgument(Wide(argv[k]));
    }
    ::setenv("KORV_MACHINE", root.c_str(), 1);
    ::setenv("KORV_USER", user.c_str(), 1);
    ::setenv("KORV_SESSION", session.c_str(), 1);
    ::setenv("KORV_COMMAND_LINE", Narrow(commandLine).c_str(), 1);
    // The door from outside: the program is the user named here because its
    // launch ticket says so, not because its environment does.
    std::array<uint8_t, 16> ticket{};
    if (!plat::broker::WriteDoorTicket(root, Wide(user), static_cast<DWORD>(std::stoul(session)), ticket)) {
        std::fprintf(stderr, "korv-machine: cannot write a launch ticket into %s/run\n", root.c_str());
        return 1;
    }
    // The entry has the form NAME=value, while setenv takes the two apart, so only the text after
    // the first "=" is passed on.
    const std::string entry = plat::broker::LaunchTicketEntry(ticket);
    ::setenv(plat::broker::kLaunchTicketVariable, entry.substr(entry.find('=') + 1).c_str(), 1);
    // Straight to the program: no shell sees the arguments.
    ::execvp(argv[i], argv + i);
    // Reached only when execvp fails, as a successful call does not return. 127 is the status
    // shells use for a command that was not found.
    std::fprintf(stderr, "korv-machine: cannot run %s: %s\n", argv[i], std::strerror(errno));
    return 127;
}

// The programs of the machine's service processes (their ImagePath, expanded).
std::vector<std::u16string> ServicePrograms() {
    std::vector<std::u16string> programs;
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services", 0, KEY_READ, &services) != ERROR_SUCCESS)
        return programs;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(services, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY key = nullptr;
        // A service key that cannot be opened is skipped; there is no handle to close yet.
        if (RegOpenKeyExW(services, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        WCHAR image[MAX_PATH] = {}, expanded[MAX_PATH] = {};
        // Offers the buffer less one character. As the array starts zeroed, the text stays
        // terminated even if the stored value has no NUL. A longer value makes the query fail, and
        // that service is left out.
        DWORD size = sizeof image - sizeof(WCHAR), type = 0;
        if (RegQueryValueExW(key, u"ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(image), &size) ==
                ERROR_SUCCESS &&
            ExpandEnvironmentStringsW(image, expanded, MAX_PATH))
            programs.emplace_back(expanded);
        RegCloseKey(key);
    }
    RegCloseKey(services);
    return programs;
}

// This process and the ones that started it: whoever runs the restart.
std::vector<DWORD> OwnLine() {
    std::vector<DWORD> line;
    // Climbs from parent to parent until it reaches process 1, with a cap of 64 steps. Each pid is
    // recorded before its stat file is read, so this process is in the list even if the read
    // fails.
    for (pid_t pid = ::getpid(); pid > 1 && line.size() < 64;) {
        line.push_back(static_cast<DWORD>(pid));
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses and may itself contain spaces or ")", so parsing
        // starts after the last one. From "42 (a) b) S 7" this leaves "S 7", hence parent 7.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) break;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) break;
        pid = parent;
    }
    return line;
}

// Ends the machine's programs (the processes the broker knows), as Windows
// ends them before it restarts. Service processes stay: the restart finds
// them running and leaves them. So does whoever runs the restart.
void EndPrograms(std::vector<std::string>& log) {
    std::vector<plat::broker::ProcessInfo> processes;
    // Without a process list nothing is ended, and the restart carries on.
    if (!plat::broker::Processes(processes)) return;
    const auto own = OwnLine();
    const auto services = ServicePrograms();
    std::vector<DWORD> ended;
    for (const auto& p : processes) {
        if (std::find(own.begin(), own.end(), p.processId) != own.end()) continue;
        bool service = false;
        // The broker may know a program by its file name only.
        auto base = [](const std::u16string& path) { return path.substr(path.find_last_of(u'\\') + 1); };
        // A full path or a bare file name may match, both ignoring case. For a name without a
        // backslash, find_last_of gives npos, and adding 1 wraps to 0, so base returns the whole
        // name. A process that shares a service's file name is therefore kept too.
        for (const auto& program : services)
            service = service || lstrcmpiW(program.c_str(), p.program.c_str()) == 0 ||
                      lstrcmpiW(base(program).c_str(), base(p.program).c_str()) == 0;
        if (service) continue;
        // Only processes that were really signalled are logged and waited for; one that had
        // already gone would otherwise be reported as ended.
        if (::kill(static_cast<pid_t>(p.processId), SIGKILL) == 0) {
            ended.push_back(p.processId);
            log.push_back("ended process " + std::to_string(p.processId) + " (" + Narrow(p.program) + ")");
        }
    }
    // The broker lets go of what they held once it sees them gone.
    for (int round = 0; round < 500 && !ended.empty(); ++round) {
        // Asks the broker afresh each round, 10 ms apart, for at most 500 rounds or about five
        // seconds. After that the restart goes ahead even if some processes are still listed.
        std::vector<plat::broker::ProcessInfo> now;
        if (!plat::broker::Processes(now)) break;
        bool any = false;
        for (const auto& p : now)
            for (DWORD pid : ended) any = any || p.processId == pid;
        if (!any) break;
        ::usleep(10000);
    }
}

// Enter must come first, because the broker and registry calls in EndPrograms take no root.
// Programs are ended before m::Restart runs, so that it does not work alongside them.
int Restart(const std::string& root) {
    if (!Enter(root)) return 1;
    std::vector<std::string> log;
    EndPrograms(log);
    DWORD rc = m::Restart(&log);
    // Both steps write to the same log, and it is printed before the result is checked, so a
    // failed restart still shows how far it got.
    for (const auto& line : log) std::printf("%s\n", line.c_str());
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "korv-machine: restart failed (error %u)\n", rc);
        return 1;
    }
    std::printf("restarted %s\n", root.c_str());
    return 0;
}

}  // namespace

// Accepts the user alone or the user followed by --session and a number; the option cannot come
// first. Enter makes the tool itself an administrator, while the user to log on is passed to
// m::Logon.
int Logon(const std::string& root, int argc, char** argv) {
    if (argc != 1 && !(argc == 3 && std::string(argv[1]) == "--session")) return Usage();
    const std::string session = argc == 3 ? argv[2] : "0";
    if (session.empty() || session.find_first_not_of("0123456789") != std::string::npos) return Usage();
    if (!Enter(root)) return 1;
    DWORD error = 0;
    auto started = m::Logon(Wide(argv[0]), static_cast<DWORD>(std::strtoul(session.c_str(), nullptr, 10)), &error);
    if (error) {
        std::fprintf(stderr, "korv-machine: no user %s on this machine\n", argv[0]);
        return 1;
    }
    for (auto& s : started) {
        // Each start-up entry carries its own error. One that could not be started is reported,
        // but the logon still counts as successful.
        if (s.error)
            std::printf("%s %s: could not start %s (error %u)\n", s.source.c_str(), Narrow(s.name).c_str(),
                        Narrow(s.commandLine).c_str(), s.error);
        else
            std::printf("%s %s: started %s (process %u)\n", s.source.c_str(), Narrow(s.name).c_str(),
                        Narrow(s.commandLine).c_str(), s.processId);
        // Gives up only this tool's handle; the started process keeps running.
        if (s.process) CloseHandle(s.process);
    }
    std::printf("%s logged on to session %s\n", argv[0], session.c_str());
    return 0;
}

int main(int argc, char** argv) {
    // Each command needs a ROOT, so two words after the tool's name are the minimum.
    if (argc < 3) return Usage();
    std::string command = argv[1];
    // Made absolute once here, so later steps and the programs started get a root that does not
    // depend on the current directory. Trailing slashes are then removed, but a lone "/" is kept.
    std::string root = Absolute(argv[2]);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Handlers with options get the words after ROOT, so their index 0 is argv[3].
    if (command == "create") return Create(root, argc - 3, argv + 3);
    if (command == "inspect") {
        if (argc < 4 || argc > 5) return Usage();
        return Inspect(root, argv[3], argc == 5 ? argv[4] : "");
    }
    if (command == "run") return Run(root, argc - 3, argv + 3);
    if (command == "restart") return argc == 3 ? Restart(root) : Usage();
    if (command == "logon") return argc >= 4 ? Logon(root, argc - 3, argv + 3) : Usage();
    return Usage();
}
