// Who may talk to the window: status records only from this process or the
// spooler's status manager; the private messages also from this session.
#include "plat/broker.h"
#include "psw.h"

namespace {

DWORD OwnSession() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    return session;
}

DWORD StatusManagerProcess() {
    DWORD pid = 0;
    if (HWND sm = StatusManagerWindow()) GetWindowThreadProcessId(sm, &pid);
    return pid;
}

}  // namespace

HWND StatusManagerWindow() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, PSW_MONITOR_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    DWORD value = 0, size = sizeof value, type = 0;
    const LONG rc = RegQueryValueExW(key, u"LP Window handle", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != sizeof value || !value) return nullptr;
    HWND hwnd = reinterpret_cast<HWND>(uintptr_t(value));
    WCHAR cls[64] = {};
    if (!IsWindow(hwnd) || !GetClassNameW(hwnd, cls, 64) || lstrcmpW(cls, u"SMWindowClass") != 0) return nullptr;
    // The status manager lives in the spooler service, which runs in
    // session 0; a window of that class in a user's session is not it.
    DWORD pid = 0, session = 1;
    GetWindowThreadProcessId(hwnd, &pid);
    if (!pid || !ProcessIdToSessionId(pid, &session) || session != 0) return nullptr;
    return hwnd;
}

bool SenderMayCopyData() {
    plat::broker::Sender s;
    if (!plat::broker::CurrentMessageSender(s)) return true;  // this process
    return s.processId == StatusManagerProcess() && s.processId != 0;
}

bool SenderMaySendPswMessage() {
    plat::broker::Sender s;
    if (!plat::broker::CurrentMessageSender(s)) return true;
    if (s.computer.empty() || s.computer == u".") {
        if (s.sessionId == OwnSession()) return true;
    } else {
        WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        GetComputerNameW(name, &size);
        if (lstrcmpiW(s.computer.c_str(), name) == 0 && s.sessionId == OwnSession()) return true;
    }
    return s.processId != 0 && s.processId == StatusManagerProcess();
}
