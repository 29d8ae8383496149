// How the setup library talks to the user: one message routine (a box
// before Vista, the active session's screen from Vista on), the messages
// with their step numbers, and the one-time warning for a connection
// installed without rights.
#include <cstdarg>

#include "setup/maintenance.h"
#include "setup_library.h"

namespace {

// Texts used when the string table cannot give them.
constexpr LPCWSTR kFallbackTitle = u"Velto Ostrelle Installation";
constexpr LPCWSTR kFallbackFatal =
    u"An unexpected error occurred while setting up the printer.\nThis setup failed. (ErrorCode: S%d,E%dL)";
constexpr LPCWSTR kFallbackNotSerious =
    u"An unexpected error occured while setting up the printer.\nHowever, you may continue this installation "
    u"because the error appears to be not serious.\n (ErrorCode: S%d,E%dL)";
constexpr LPCWSTR kFallbackPrivilege =
    u"Because a network printer is installed without the Administrators or Power Users privileges, some "
    u"functions are not available.(S%u,E%uL)";

constexpr UINT kOnTop = MB_SETFOREGROUND | MB_TOPMOST;

std::u16string Format(LPCWSTR format, ...) {
    // wsprintfW writes at most 1024 characters, as on Windows.
    WCHAR buffer[1025] = {};
    va_list args;
    va_start(args, format);
    wvsprintfW(buffer, format, args);
    va_end(args);
    return buffer;
}

// A message with a step and an error; the fallback text and title when
// the string is missing.
int ShowStepMessage(UINT id, LPCWSTR fallback, UINT step, DWORD error, UINT style) {
    const std::u16string format = LoadSetupString(id);
    std::u16string text, title;
    if (!format.empty()) {
        text = Format(format.c_str(), step, error);
        title = SetupTitle();
    } else {
        text = Format(fallback, step, error);
        title = kFallbackTitle;
    }
    return ShowSetupMessage(nullptr, text.c_str(), title.c_str(), style);
}

}  // namespace

std::u16string LoadSetupString(UINT id) {
    WCHAR buffer[1024] = {};
    const int n = LoadStringW(SetupModule(), id, buffer, 1024);
    return n > 0 ? std::u16string(buffer, static_cast<size_t>(n)) : std::u16string();
}

std::u16string SetupTitle() {
    const std::u16string format = LoadSetupString(IDS_SETUP_TITLE);
    if (format.empty()) return kFallbackTitle;
    return Format(format.c_str(), Setup().driverName);
}

void ReportFatal(UINT step, DWORD error) {
    ShowStepMessage(IDS_SETUP_FATAL, kFallbackFatal, step, error, MB_OK | MB_ICONHAND | kOnTop);
}

void ReportNotSeriousAlways(UINT step, DWORD error) {
    ShowStepMessage(IDS_SETUP_NOT_SERIOUS, kFallbackNotSerious, step, error, MB_OK | MB_ICONINFORMATION | kOnTop);
}

void ReportNotSerious(UINT step, DWORD error) {
    SetupState& s = Setup();
    if (s.local || (step == 9 && s.administrator)) {
        ReportNotSeriousAlways(step, error);
        return;
    }
    // A connection installed without rights fails several registry steps
    // for one reason: say it once.
    if (s.privilegeWarningShown) return;
    s.privilegeWarningShown = TRUE;
    HideWaitWindow();
    ShowStepMessage(IDS_SETUP_PRIVILEGE, kFallbackPrivilege, step, error, MB_OK | MB_ICONEXCLAMATION | kOnTop);
    ShowWaitWindow();
}

void ReportPendingUninstall() {
    const std::u16string text = LoadSetupString(IDS_SETUP_PENDING);
    ShowSetupMessage(nullptr, text.c_str(), SetupTitle().c_str(), MB_OK | MB_ICONHAND | kOnTop);
}

void ReportComplete(BOOL restart) {
    const std::u16string format = LoadSetupString(restart ? IDS_SETUP_RESTART : IDS_SETUP_COMPLETE);
    const std::u16string text = Format(format.c_str(), Setup().driverName);
    ShowSetupMessage(GetFocus(), text.c_str(), SetupTitle().c_str(), MB_OK | kOnTop);
}

int AskParallelPort() {
    const std::u16string text = LoadSetupString(IDS_SETUP_PARALLEL);
    return ShowSetupMessage(GetFocus(), text.c_str(), SetupTitle().c_str(), MB_YESNO | MB_ICONEXCLAMATION | kOnTop);
}
