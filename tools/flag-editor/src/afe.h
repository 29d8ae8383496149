// ZUDAFEN, the application flag editor: the table it edits, the printer
// data and files it reads and writes, and its window. 8-bit texts in the
// system code page throughout.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korv/printer_data.h"
#include "resource.h"
#include "windows.h"

// ---- Limits of the table ----

inline constexpr size_t kMaxApplications = 5000;
inline constexpr size_t kMaxNameBytes = 80;
inline constexpr size_t kMaxEntries = 10000;
inline constexpr size_t kMaxVersionsPerApp = 99;  // the count is two decimal digits
inline constexpr size_t kMaxAppInfoBytes = 200000;  // the APPINFO text with its terminator
inline constexpr DWORD kMaxDumpSize = 99999;       // the ".afe" size field has five digits
inline constexpr WORD kFreeSlot = 0xFFFF;

struct EditorFlagEntry {
    WORD application = kFreeSlot;  // index into the names
    DWORD VersionMS = 0;
    DWORD VersionLS = 0;
    DWORD flags = 0;
};

struct EditorFlagTable {
    std::vector<std::string> names;  // application names in table order
    std::vector<EditorFlagEntry> entries;
    WORD currentApplication = 0;
    WORD currentEntry = 0;
    int currentVersionPosition = 0;
    BOOL modified = FALSE;
    DWORD copiedFlags = 0;
    std::string printerName, portName, driverName;
    // The printer's data went past a limit; what fitted was loaded and
    // saving is refused, so the rest is never lost.
    bool truncated = false;
};

// The editor's one table.
EditorFlagTable& Table();

// ---- Table operations ----

// The entries of an application, in table order (its version order).
std::vector<size_t> VersionsOf(const EditorFlagTable& t, size_t application);
// An application by name, compared without regard to case (code page
// aware); none when missing.
std::optional<size_t> FindApplication(const EditorFlagTable& t, const std::string& name);
// Whether an application already has a version.
bool HasVersion(const EditorFlagTable& t, size_t application, DWORD ms, DWORD ls);

enum class Refusal { None, Empty, Semicolon, TooLong, Exists, TooManyApplications, TooManyVersions, TooManyEntries };
// What refuses a name as a new or renamed application's (none: fine).
// `except`: the application being renamed, whose own name may stay.
Refusal CheckName(const EditorFlagTable& t, const std::string& name, std::optional<size_t> except = std::nullopt);
// Names with blanks or commas cannot go into the INI export (the setup
// splits its items there).
bool NameHasSeparator(const std::string& name);
const char* RefusalText(Refusal r);

Refusal AddApplication(EditorFlagTable& t, const std::string& name, DWORD ms, DWORD ls);
Refusal AddVersion(EditorFlagTable& t, size_t application, DWORD ms, DWORD ls);
void DeleteApplication(EditorFlagTable& t, size_t application);
void DeleteEntry(EditorFlagTable& t, size_t entry);
Refusal RenameApplication(EditorFlagTable& t, size_t application, const std::string& name);
// Selection sort of the current application's versions (most significant,
// then least significant, unsigned; the earliest of equals first), written
// back into the same slots; sets modified.
void SortVersions(EditorFlagTable& t);
void SortVersions();
// The APPINFO text: "%02d" count, name and ";" per application.
std::string BuildAppInfo(const EditorFlagTable& t);
// "APP-" + name + "-" + "%02d".
std::string AppValueName(const std::string& name, int number);

// ---- Printer data ----

// A message box of the editor: owner, text, its title and style.
int Say(HWND owner, const std::string& text, UINT type = MB_OK, const char* title = nullptr);

// Splits a printer list text "name;port;driver" at its first two ";"
// (double-byte characters are never cut).
bool SplitPrinterText(const std::string& text, std::string& printer, std::string& port, std::string& driver);
// The product printers as list texts "name;port;driver" ("QMT-A10" or
// "QMT-A20" anywhere in it); error: the string id of a failure (23, 33).
std::vector<std::string> ProductPrinterTexts(UINT* error);

// Loads a printer's table into t (messages owned by `owner`); false when
// the printer could not be opened or its APPINFO read.
bool LoadPrinterTable(HWND owner, const std::string& printer, EditorFlagTable& t);
// Saves t into the printer's data: the new "APP-" values, APPINFO,
// APPINFO-SIZE, then the stale "APP-" values go. TRUE when all was written.
BOOL SavePrinterTable(HWND owner, const EditorFlagTable& t);

// ---- Files ----

// The ".afe" dump of a table; none when the size would pass 99999.
// `appInfo`: the APPINFO text to write (by default the table's own).
std::optional<std::string> BuildAfe(const EditorFlagTable& t, const std::string* appInfo = nullptr);
// Reads a dump strictly into a fresh table; why: what was wrong.
bool ParseAfe(const std::string& bytes, EditorFlagTable& out, std::string* why = nullptr);
// The INI export (`[DEFAPPFLAG]`, CR LF, "NumItems" last); none when a
// name holds a blank or a comma.
std::optional<std::string> BuildIni(const EditorFlagTable& t, const std::string* appInfo = nullptr);

// The operations of the window (messages shown to `owner`).
BOOL ImportAfe(HWND owner, LPCSTR path);
BOOL ExportAfe(HWND owner, LPCSTR path);
BOOL ExportIni(HWND owner, LPCSTR path);
// Reads the exports' source, the printer's table as stored (not the one
// in memory); complete: every version listed could be read; appInfo: the
// APPINFO text as it was read.
bool ReadPrinterForExport(HWND owner, EditorFlagTable& out, bool* complete, std::string* appInfo = nullptr);

// ---- Window ----

// Fills the printer list with the product printers and loads the first
// (TRUE); FALSE, after the messages, when there is none.
BOOL FindProductPrinters(HWND list);
// Loads a printer's table and fills the application and version lists and
// the flag boxes from it.
BOOL ReadPrinterAppFlags(LPCSTR printer);
// Saves the table whose names the application list shows.
BOOL WritePrinterAppFlags(HWND applicationList);

// Registers "APPEDIT" and creates the main window shown with `show`; null
// when either fails (the message was shown).
HWND CreateEditorWindow(HINSTANCE instance, HINSTANCE previous, int show);
// Runs queued messages through the editor's loop (accelerators of
// "MAINACCEL" for the main window) until the queue is empty; false once
// WM_QUIT was taken.
bool PumpEditor(HWND main);
// The program: window and message loop.
int WINAPI EditorWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);
