// Another process of the machine, for the broker's cross-process tests.
// Each command does one thing and prints what it saw on one line.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/broker.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "windows.h"

namespace {

std::u16string Wide(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string Utf8(const std::u16string& s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.c_str(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Writes text to a file of the machine (a Windows path).
bool WriteWindowsFile(const std::u16string& path, const std::string& text) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(h);
    return ok;
}

// Starts a program of the machine; the process handle, or null.
HANDLE Start(const std::u16string& commandLine, PROCESS_INFORMATION& pi) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    std::u16string line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

DWORD Ms(const char* s) { return static_cast<DWORD>(std::strtoul(s, nullptr, 10)); }

// The line the parent waits for before it goes on.
void Say(const char* format, unsigned long value) {
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

// "who TAG from PID session S user U", or "who TAG from nobody".
void SayWho(WPARAM tag) {
    plat::broker::Sender sender;
    if (plat::broker::CurrentMessageSender(sender))
        std::printf("who %lu from %lu session %lu user %s\n", static_cast<unsigned long>(tag),
                    static_cast<unsigned long>(sender.processId), static_cast<unsigned long>(sender.sessionId),
                    Narrow(sender.user).c_str());
    else
        std::printf("who %lu from nobody\n", static_cast<unsigned long>(tag));
    std::fflush(stdout);
}

}  // namespace

// A window of the peer for the cross-process message tests.
LRESULT CALLBACK PeerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    plat::broker::Sender sender;
    switch (m) {
        case WM_USER + 1:  // doubles wParam; tells who sent it
            if (plat::broker::CurrentMessageSender(sender))
                std::printf("from %lu session %lu user %s\n", static_cast<unsigned long>(sender.processId),
                            static_cast<unsigned long>(sender.sessionId), Narrow(sender.user).c_str());
            else
                std::printf("from nobody\n");
            std::fflush(stdout);
            return static_cast<LRESULT>(w * 2);
        case WM_COPYDATA: {
            auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(l);
            std::printf("copydata %lu %s\n", static_cast<unsigned long>(cds->dwData),
                        std::string(static_cast<const char*>(cds->lpData), cds->cbData).c_str());
            std::fflush(stdout);
            return static_cast<LRESULT>(cds->cbData);
        }
        case WM_USER + 8:  // sent or posted: tells who sent it (wParam names the way)
            SayWho(w);
            if (w == 99) {  // then messages of its own: sent (101) and posted (100)
                SendMessageW(h, WM_USER + 8, 101, 0);
                PostMessageW(h, WM_USER + 8, 100, 0);
            }
            return 0;
        case WM_USER + 2:  // sends back to the sender's window while the sender waits
            return SendMessageW(reinterpret_cast<HWND>(l), WM_USER + 3, 0, 0) + 1;
        case WM_USER + 4:
            Say("posted %lu", static_cast<unsigned long>(w));
            return 0;
        case WM_SETTINGCHANGE:  // a setting changed (broadcast): tells which section
            Say((std::string("setting ") + Utf8(l ? reinterpret_cast<const char16_t*>(l) : u"-") + " %lu").c_str(),
                static_cast<unsigned long>(w));
            return 0;
        case WM_USER + 5:  // dies in the middle of a send
            std::_Exit(0);
        case WM_USER + 6: {  // answers 7, but only once the event KorvLate is set
            HANDLE late = OpenEventW(SYNCHRONIZE, FALSE, u"KorvLate");
            WaitForSingleObject(late, 20000);
            CloseHandle(late);
            return 7;
        }
        case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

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
    if (command == "mailslot-write") {  // PATH TEXT...: one message per text
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Say("open failed %lu", GetLastError()), 2;
        for (int i = 3; i < argc; ++i) {
            DWORD written = 0;
            if (!WriteFile(h, argv[i], static_cast<DWORD>(std::strlen(argv[i])), &written, nullptr))
                return Say("write failed %lu", GetLastError()), 2;
        }
        Say("pid %lu", GetCurrentProcessId());
        return 0;
    }
    if (command == "mailslot-read") {  // PATH COUNT: makes the slot, reads COUNT messages and tells who sent each
        HANDLE slot = CreateMailslotW(name.c_str(), 0, 20000, nullptr);
        if (slot == INVALID_HANDLE_VALUE) return Say("create failed %lu", GetLastError()), 2;
        Say("ready %lu", 0);
        for (DWORD i = 0, n = Ms(argv[3]); i < n; ++i) {
            char buf[512];
            DWORD read = 0;
            if (!ReadFile(slot, buf, sizeof buf, &read, nullptr)) return Say("read failed %lu", GetLastError()), 2;
            plat::broker::Sender from;
            plat::broker::LastMailslotSender(slot, from);
            std::printf("%s %s %lu %lu %s\n", std::string(buf, read).c_str(), Narrow(from.computer).c_str(),
                        static_cast<unsigned long>(from.processId), static_cast<unsigned long>(from.sessionId),
                        Narrow(from.user).c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    if (command == "session-of") {  // PID
        DWORD session = 0;
        if (!ProcessIdToSessionId(Ms(argv[2]), &session)) return Say("failed %lu", GetLastError()), 2;
        Say("session %lu", session);
        return 0;
    }
    if (command == "report") {  // FILE EXITCODE [ARGS...]: what the process was started with
        std::string text = "cmd=" + Utf8(GetCommandLineW()) + "\n";
        for (int i = 4; i < argc; ++i) text += "arg=" + std::string(argv[i]) + "\n";
        WCHAR buf[MAX_PATH];
        DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
        text += "module=" + Utf8(std::u16string(buf, n)) + "\n";
        n = GetCurrentDirectoryW(MAX_PATH, buf);
        text += "cwd=" + Utf8(std::u16string(buf, n)) + "\n";
        DWORD session = 99;
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        text += "session=" + std::to_string(session) + "\n";
        DWORD size = MAX_PATH;
        if (GetUserNameW(buf, &size)) text += "user=" + Utf8(buf) + "\n";
        STARTUPINFOW si{};
        GetStartupInfoW(&si);
        text += "show=" + ((si.dwFlags & STARTF_USESHOWWINDOW) ? std::to_string(si.wShowWindow) : std::string("-")) + "\n";
        text += "own-group=" + std::to_string(::getpgrp() == ::getpid()) + "\n";
        const char* extra = std::getenv("PEER_EXTRA");
        text += "extra=" + std::string(extra ? extra : "-") + "\n";
        if (!WriteWindowsFile(name, text)) return 3;
        return static_cast<int>(Ms(argv[3]));
    }
    if (command == "service") {  // NAME FILE: as a service: who the broker says it is, then running until told to stop
        DWORD session = 99;
        std::u16string user;
        if (!plat::broker::IdentifyProcess(GetCurrentProcessId(), session, user)) return 2;
        if (!WriteWindowsFile(Wide(argv[3]), "user=" + Utf8(user) + "\nsession=" + std::to_string(session) + "\n"))
            return 3;
        const std::u16string name = Wide(argv[2]);
        HANDLE running = CreateEventW(nullptr, TRUE, FALSE, (u"Global\\KorvServiceRunning." + name).c_str());
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, (u"Global\\PeerServiceStop." + name).c_str());
        SetEvent(running);
        WaitForSingleObject(stop, 60000);
        return 0;
    }
    if (command == "token-check") {  // FILE HEX: who the broker says we are; whether it gives us a token
                                     // for Administrator, and a launch ticket for the token id HEX
        DWORD session = 99, issue = 0, launch = 0;
        std::u16string user;
        plat::broker::IdentifyProcess(GetCurrentProcessId(), session, user);
        std::array<uint8_t, 16> token{}, ticket{};
        if (plat::broker::IssueToken(u"Administrator", session, token, &issue)) plat::broker::CloseToken(token);
        const std::string hex = argv[3];
        for (size_t i = 0; i < token.size() && 2 * i + 1 < hex.size(); ++i)
            token[i] = uint8_t(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
        plat::broker::LaunchTicketForToken(token, ticket, &launch);
        const std::string text = "user=" + Utf8(user) + "\nsession=" + std::to_string(session) +
                                 "\nissue=" + std::to_string(issue) + "\nlaunch=" + std::to_string(launch) + "\n";
        return WriteWindowsFile(Wide(argv[2]), text) ? 0 : 3;
    }
    if (command == "intrude") {  // ROOT USER [TICKET]: started from outside the machine, without a
                                 // ticket; names the machine and a user itself (and a made-up
                                 // ticket), then tells who the broker takes it for and whether it
                                 // gets a token or a launch ticket for Administrator
        ::setenv("KORV_MACHINE", argv[2], 1);
        ::setenv("KORV_USER", argc > 3 ? argv[3] : "Administrator", 1);
        if (argc > 4) ::setenv(plat::broker::kLaunchTicketVariable, argv[4], 1);
        plat::machine::Reload();
        DWORD session = 99, issue = 0, launch = 0;
        std::u16string user;
        if (!plat::broker::IdentifyProcess(GetCurrentProcessId(), session, user)) return 2;
        std::array<uint8_t, 16> token{}, ticket{};
        if (plat::broker::IssueToken(u"Administrator", 0, token, &issue)) plat::broker::CloseToken(token);
        if (plat::broker::LaunchTicketAs(u"Administrator", 0, ticket, &launch)) launch = 0;
        std::printf("user=%s issue=%lu launch=%lu\n", Utf8(user).c_str(), static_cast<unsigned long>(issue),
                    static_cast<unsigned long>(launch));
        std::fflush(stdout);
        return 0;
    }
    if (command == "linger") {  // -: stays until it is ended
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
        return 0;
    }
    if (command == "spawn") {  // COMMANDLINE [end]: starts it (and ends it), waits, tells its session and exit code
        PROCESS_INFORMATION pi{};
        HANDLE h = Start(Wide(argv[2]), pi);
        if (!h) return Say("start failed %lu", GetLastError()), 2;
        DWORD session = 99;
        ProcessIdToSessionId(pi.dwProcessId, &session);
        Say("child session %lu", session);
        if (argc > 3) TerminateProcess(h, 3);
        WaitForSingleObject(h, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        Say("child exit %lu", code);
        CloseHandle(h);
        return 0;
    }
    if (command == "spawn-wait") {  // COMMANDLINE: starts it, tells its id, waits and tells its exit code
        PROCESS_INFORMATION pi{};
        HANDLE h = Start(Wide(argv[2]), pi);
        if (!h) return Say("start failed %lu", GetLastError()), 2;
        Say("child %lu", pi.dwProcessId);
        WaitForSingleObject(h, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(h, &code);
        Say("child exit %lu", code);
        CloseHandle(h);
        return 0;
    }
    if (command == "screen") {  // RESPONSE: answers its session's messages (0: never answers)
        DWORD response = Ms(argv[2]);
        bool ok = plat::broker::AnswerSessionMessages([response](const plat::broker::SessionMessage& m) -> DWORD {
            std::string text;
            for (char c : Utf8(m.text)) text += c == '\n' ? std::string("\\n") : std::string(1, c);
            std::printf("shown %s|%s|%lu|%lu|%lu\n", Utf8(m.title).c_str(), text.c_str(),
                        static_cast<unsigned long>(m.style), static_cast<unsigned long>(m.senderProcess),
                        static_cast<unsigned long>(m.senderSession));
            std::fflush(stdout);
            if (response == 0) {
                HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
                WaitForSingleObject(never, INFINITE);
            }
            return response;
        });
        Say("answering %lu", ok);
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
        return 0;
    }
    if (command == "send-message") {  // TITLE TEXT STYLE: a box to its own session, waiting for the answer
        std::u16string title = Wide(argv[2]), text = Wide(argv[3]);
        DWORD response = 0;
        if (!WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, title.data(),
                             static_cast<DWORD>(title.size() * 2), text.data(), static_cast<DWORD>(text.size() * 2),
                             Ms(argv[4]), 0, &response, TRUE))
            return Say("failed %lu", GetLastError()), 2;
        Say("response %lu", response);
        return 0;
    }
    if (command == "window") {  // CLASS TITLE: a window with user data 0x5150, served until closed
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = PeerProc;
        wc.lpszClassName = name.c_str();
        if (!RegisterClassExW(&wc)) return 2;
        std::u16string title = Wide(argv[3]);
        HWND h = CreateWindowExW(0, name.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        if (!h) return 2;
        SetWindowLongPtrW(h, GWLP_USERDATA, 0x5150);
        Say("window %lu", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (!msg.hwnd && msg.message == WM_USER + 8) {
                SayWho(msg.wParam);
                continue;
            }
            if (!msg.hwnd) Say("thread message %lu", static_cast<unsigned long>(msg.wParam));
            DispatchMessageW(&msg);
        }
        Say("closed %lu", 0);
        return 0;
    }
    if (command == "hold-file" || command == "hold-early" || command == "hold-quiet") {
        // PATH SHARE [FLAGS]: opens the file for reading and writing and
        // keeps it; hold-early opens before it speaks to the broker,
        // hold-quiet never asks for it.
        bool early = command == "hold-early";
        if (command == "hold-file") plat::broker::Connect();
        DWORD flags = argc > 4 ? Ms(argv[4]) : 0;
        HANDLE f = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, Ms(argv[3]), nullptr, OPEN_ALWAYS, flags, nullptr);
        if (f == INVALID_HANDLE_VALUE) return Say("open failed %lu", GetLastError()), 2;
        if (early && !plat::broker::Connect()) return Say("no broker %lu", 0), 2;
        Say("holding %lu", 0);
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
        return 0;
    }
    if (command == "message") {  // HWND TAG: sends, posts, posts to its thread, broadcasts WM_USER+8 with wParam TAG
        HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoul(argv[2], nullptr, 10)));
        WPARAM tag = Ms(argv[3]);
        bool ok = true;
        ok = SendMessageW(h, WM_USER + 8, tag, 0) == 0 && ok;
        ok = PostMessageW(h, WM_USER + 8, tag + 1, 0) && ok;
        ok = PostThreadMessageW(GetWindowThreadProcessId(h, nullptr), WM_USER + 8, tag + 2, 0) && ok;
        ok = SendMessageW(HWND_BROADCAST, WM_USER + 8, tag + 3, 0) == 0 && ok;
        ok = PostMessageW(HWND_BROADCAST, WM_USER + 8, tag + 4, 0) && ok;
        Say("sent %lu", ok);
        return ok ? 0 : 1;
    }
    if (command == "register") {  // NAME...: the registered message of each name, on one line
        std::string line;
        for (int i = 2; i < argc; ++i) line += std::to_string(RegisterWindowMessageW(Wide(argv[i]).c_str())) + " ";
        std::printf("%s\n", line.c_str());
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
