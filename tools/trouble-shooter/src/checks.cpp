// The spooler and rights tests and the tokenizer the file checks use. The
// other checks live beside it: file_checks.cpp, setting_checks.cpp,
// registry_checks.cpp, network_checks.cpp.
#include <vector>

#include "setup/maintenance.h"
#include "trouble_shooter.h"

#include "win/service.h"

// ---- Spooler, rights, privileges ----

int TroubleShooterApp::IsSpoolerRunning() {
    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) return 0;
    DWORD needed = 0, count = 0, resume = 0;
    ::EnumServicesStatusW(manager, SERVICE_WIN32, SERVICE_ACTIVE, nullptr, 0, &needed, &count, &resume);
    // The first call gets no buffer and only reports the bytes needed. The buffer must outlive the
    // loop below, because the name pointers in the entries point into it.
    std::vector<BYTE> buffer(needed);
    resume = 0;
    // SERVICE_ACTIVE covers every state but stopped, so a paused or still starting spooler counts
    // as running. A failed call leaves the answer 0.
    int running = 0;
    if (needed && ::EnumServicesStatusW(manager, SERVICE_WIN32, SERVICE_ACTIVE,
                                       reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data()), needed, &needed,
                                       &count, &resume)) {
        auto* services = reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            if (services[i].lpServiceName && ::lstrcmpW(services[i].lpServiceName, u"Spooler") == 0) running = 1;
    }
    ::CloseServiceHandle(manager);
    return running;
}

int TroubleShooterApp::IsAdministrator() { return ::IsAdministrator() ? 1 : 0; }
int TroubleShooterApp::EnablePrivilege(LPCWSTR privilege) { return ::EnablePrivilege(privilege) ? 1 : 0; }
int TroubleShooterApp::DisablePrivilege(LPCWSTR privilege) { return ::DisablePrivilege(privilege) ? 1 : 0; }

// ---- Tokenizer ----

void TroubleShooterApp::InitTokenizer(TokenizerState& state) { state = TokenizerState{}; }

// Frees the private copy and resets the state, so a second call does nothing more. Every token
// handed out from this state dangles afterwards.
void TroubleShooterApp::FreeTokenizer(TokenizerState& state) {
    delete[] state.copy;
    state = TokenizerState{};
}

// Answers a pointer into text at its first character that is in set, or null when there is none or
// either argument is null.
LPCWSTR TroubleShooterApp::FindAnyOf(LPCWSTR text, LPCWSTR set) {
    if (!text || !set) return nullptr;
    for (; *text; ++text)
        for (LPCWSTR s = set; *s; ++s)
            if (*text == *s) return text;
    return nullptr;
}

// A non-null text starts a new walk over a private copy, and null continues it. Runs of delimiters
// give no empty tokens: "a, b" cut at " ," gives "a", "b", then null. The old copy is freed first,
// so text must not point into it.
LPWSTR TroubleShooterApp::NextToken(LPCWSTR text, LPCWSTR delimiters, TokenizerState& state) {
    if (text) {
        FreeTokenizer(state);
        int length = ::lstrlenW(text);
        state.copy = new WCHAR[static_cast<size_t>(length) + 1];
        for (int i = 0; i <= length; ++i) state.copy[i] = text[i];
        state.next = state.copy;
    }
    if (!state.next) return nullptr;
    auto isDelimiter = [&](WCHAR c) {
        for (LPCWSTR d = delimiters; d && *d; ++d)
            if (c == *d) return true;
        return false;
    };
    LPWSTR p = state.next;
    while (*p && isDelimiter(*p)) ++p;
    if (!*p) {
        state.next = nullptr;
        return nullptr;
    }
    LPWSTR token = p;
    while (*p && !isDelimiter(*p)) ++p;
    if (*p) {
        *p = 0;
        state.next = p + 1;
    } else {
        // The last token leaves next on the terminator, so the following call finds nothing and
        // ends the walk.
        state.next = p;
    }
    return token;
}
