// The setup's message route: a box before Vista, the active session's
// screen from Vista on (the spooler's session shows nothing there).
#include "setup/maintenance.h"

int ShowSetupMessage(HWND owner, LPCWSTR text, LPCWSTR title, UINT style) {
    if (!IsVistaOrLater()) return MessageBoxW(owner, text, title, style);
    // From Vista on the installation runs where nobody sees a window: the
    // message goes to the screen of the first active session.
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return 0;
    int answer = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (sessions[i].State != WTSActive) continue;
        DWORD response = 0;
        const DWORD titleBytes = static_cast<DWORD>((lstrlenW(title) + 1) * sizeof(WCHAR));
        const DWORD textBytes = static_cast<DWORD>((lstrlenW(text) + 1) * sizeof(WCHAR));
        if (WTSSendMessageW(WTS_CURRENT_SERVER_HANDLE, sessions[i].SessionId, const_cast<LPWSTR>(title), titleBytes,
                            const_cast<LPWSTR>(text), textBytes, style, 0, &response, TRUE) &&
            response != IDTIMEOUT)
            answer = static_cast<int>(response);
        break;
    }
    WTSFreeMemory(sessions);
    return answer;
}
