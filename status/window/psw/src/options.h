// Sounds, the Status Options, Port Setting and About dialogs, and help:
// what the window's sound and dialog code share with its tests.
#pragma once

#include <string>

#include "psw.h"

// ---- Sound schemes --------------------------------------------------------------

inline constexpr size_t PSW_SOUND_ENTRIES = 20;
inline constexpr size_t PSW_SOUND_NAME_CCH = 520;  // value names up to 519 characters
inline constexpr size_t PSW_SOUND_PATH_CCH = 260;  // wave paths up to 260 characters
inline constexpr SHORT PSW_SOUND_INFORMATION = 0;
inline constexpr SHORT PSW_SOUND_WARNING = 1;
inline constexpr char16_t PSW_SOUND_ROOT[] = u"Software\\Velto\\KORV\\SOUND";

struct SoundEntry {
    SHORT kind = PSW_SOUND_INFORMATION;
    std::u16string event;  // empty: a free entry
    std::u16string path;
};

// The kind of an event name (case-insensitive), or -1 for a name no
// scheme entry takes.
int SoundEventKind(LPCWSTR name);
// The scheme table as the window holds it, and whether a scheme loaded.
const SoundEntry* SoundSchemeTable();
bool SoundSchemeLoaded();
// The resumed flag ("PrintResume" played, no "PrintStart" decided since).
bool SoundResumed();
// Forgets the table, the flag and any pending retry (tests; a new window).
void ResetSounds();

// The scheme key's name as LoadSoundScheme got it (HKLM PSW_SOUND_ROOT\<name>).
BOOL LoadSoundSchemeKey(const std::u16string& scheme);
// Plays an event of the table by the "SoundMessage" setting; FALSE without
// a wave device or a table.
BOOL PlayEvent(LPCWSTR event);
// Waits until the retry thread (if one runs) has ended; false on time-out
// (platform milliseconds).
bool WaitForSoundRetry(DWORD timeoutMs);

// ---- Sound schemes offered in Status Options ----------------------------------

struct SoundSchemeChoice {
    std::u16string key;    // subkey of PSW_SOUND_ROOT
    std::u16string title;  // its "Title"
};
// Every installed scheme with a "Title", in enumeration order.
std::vector<SoundSchemeChoice> InstalledSoundSchemes();

// ---- Port settings ---------------------------------------------------------------

// HKLM "SOFTWARE\Velto\KORV\Monitors\KORV Monitor\LPT<n>:" for a port
// "LPT<n>..."; empty for a port without a digit after "LPT".
std::u16string PortSettingsKey(LPCWSTR port);
inline constexpr DWORD PSW_PORT_MODE_STANDARD = 1;
inline constexpr DWORD PSW_PORT_MODE_ECP = 3;
inline constexpr DWORD PSW_PORT_MODE_ECP_DMA = 4;
// "CurrentMode" (default 1) and "Attribute" (default 8) of the port; the
// key is not created.
DWORD ReadPortCurrentMode(LPCWSTR port);
DWORD ReadPortAttribute(LPCWSTR port);

// ---- Help ------------------------------------------------------------------------

// The help id of a dialog control (0: none).
DWORD DialogHelpId(int control);
// The help file's path ("<driver directory>\3\<file>"); empty when there
// is none to open.
std::u16string HelpFilePath();
// What the dialogs do with WM_HELP, WM_CONTEXTMENU and WM_RBUTTONUP.
bool HandleDialogHelp(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Dialog procedures -------------------------------------------------------------

INT_PTR CALLBACK StatusOptionsProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PortSettingProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
