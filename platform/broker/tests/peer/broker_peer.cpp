// Another process of the machine, for the broker's cross-process tests.
// Each command does one thing and prints what it saw on one line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/broker.h"
#include "plat/handles.h"
#include "windows.h"

namespace {

std::u16string Wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

DWORD Ms(const char* s) { return static_cast<DWORD>(std::strtoul(s, nullptr, 10)); }

// The line the parent waits for before it goes on.
void Say(const char* format, unsigned long value) {
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string command = argv[1];
    std::u16string name = Wide(argv[2]);

    if (command == "wait-event") {  // NAME TIMEOUT: opens and waits
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        if (!e) return Say("open failed %lu", GetLastError()), 2;
        Say("waiting %lu", 0);
        DWORD r = WaitForSingleObject(e, argc > 3 ? Ms(argv[3]) : INFINITE);
        Say("wait %lu", r);
        return r == WAIT_OBJECT_0 ? 0 : 1;
    }
    if (command == "set-event") {  // NAME
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
        if (!e) return 2;
        Say("existed %lu", GetLastError() == ERROR_ALREADY_EXISTS);
        return SetEvent(e) ? 0 : 2;
    }
    if (command == "hold-mutex") {  // NAME: takes the mutex and dies owning it
        HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
        if (!m || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0) return 2;
        Say("owner %lu", GetCurrentProcessId());
        std::_Exit(0);
    }
    if (command == "take-mutex") {  // NAME TIMEOUT
        HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        if (!m) return Say("open failed %lu", GetLastError()), 2;
        DWORD r = WaitForSingleObject(m, Ms(argv[3]));
        Say("wait %lu", r);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) ReleaseMutex(m);
        return 0;
    }
    if (command == "race") {  // NAME: one of many started at once
        HANDLE e = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (!e) return 2;
        bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
        std::printf("broker %lu created %d\n", static_cast<unsigned long>(plat::broker::BrokerProcessId()), !existed);
        std::fflush(stdout);
        // Stay until the parent lets everyone go, so the name lives.
        return WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
    }
    if (command == "write-mapping") {  // NAME TEXT: into an existing mapping
        HANDLE m = OpenFileMappingW(FILE_MAP_WRITE, FALSE, name.c_str());
        if (!m) return Say("open failed %lu", GetLastError()), 2;
        char* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
        if (!view) return 2;
        std::strcpy(view, argv[3]);
        UnmapViewOfFile(view);
        CloseHandle(m);
        return 0;
    }
    if (command == "read-mapping") {  // NAME
        HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
        if (!m) return Say("open failed %lu", GetLastError()), 2;
        const char* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
        if (!view) return 2;
        std::printf("%s\n", view);
        return 0;
    }
    if (command == "mailslot-write") {  // PATH TEXT
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Say("open failed %lu", GetLastError()), 2;
        DWORD written = 0;
        if (!WriteFile(h, argv[3], static_cast<DWORD>(std::strlen(argv[3])), &written, nullptr))
            return Say("write failed %lu", GetLastError()), 2;
        Say("pid %lu", GetCurrentProcessId());
        return 0;
    }
    if (command == "session-of") {  // PID
        DWORD session = 0;
        if (!ProcessIdToSessionId(Ms(argv[2]), &session)) return Say("failed %lu", GetLastError()), 2;
        Say("session %lu", session);
        return 0;
    }
    if (command == "processes") {  // -: lists the machine's processes
        std::vector<plat::broker::ProcessInfo> list;
        if (!plat::broker::Processes(list)) return 2;
        for (auto& p : list)
            std::printf("%lu %lu %s\n", static_cast<unsigned long>(p.processId), static_cast<unsigned long>(p.sessionId),
                        Narrow(p.user).c_str());
        return 0;
    }
    return 2;
}
