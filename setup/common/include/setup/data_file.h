// The setup data files: INI-style 8-bit text in the system code page,
// installed into the product's driver directory. [KORVFileConfig] lists the
// product's files and is read as raw text; "KORV Groups", "KORV Startup",
// "KORV Sound" and "DEFAPPFLAG" are read with the profile functions.
// docs/setup-data.md describes the files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korv/printer_data.h"
#include "windows.h"

// ---- File names ----

inline constexpr LPCWSTR kDataFileGroup1 = u"ZUD1INFK.DAT";     // MODEL_GROUP_1
inline constexpr LPCWSTR kDataFileGroup2 = u"ZUD1AINK.DAT";     // any other driver
inline constexpr LPCWSTR kAppFlagFileGroup1 = u"ZUD1APP.DAT";
inline constexpr LPCWSTR kAppFlagFileGroup2 = u"ZUD1AAPP.DAT";
inline constexpr LPCWSTR kSoundArchiveFile = u"ZUDZWAV.BIN";

struct SetupDataFiles {
    LPCWSTR dataFile;
    LPCWSTR appFlagFile;
};
// The setup's choice by the printer's driver name (exact comparison).
SetupDataFiles DataFilesForDriver(LPCWSTR driverName);

// ---- Directory codes ----

enum class DirectoryCode { W32_3, W32_2, W32, SYS32, SYS, DRV, WIN };

// The code of a text, compared case-sensitively; none for an unknown code.
std::optional<DirectoryCode> ParseDirectoryCode(std::u16string_view text);

enum class DataFileReader { Setup, Uninstaller, TroubleShooter };
// Whether a reader acts on a directory code; an unknown code, or one the
// reader does not use, is skipped for that line.
bool ReaderUsesDirectory(DataFileReader reader, DirectoryCode code);

// The directory of a code, built from the system (or Windows) directory at
// run time, without a trailing backslash; empty when the directory cannot
// be read.
std::u16string DirectoryPath(DirectoryCode code);
// The product's driver directory, W32_3.
std::u16string DriverDirectory();

// ---- [KORVFileConfig] ----

// One line: FileName = InstallAlways,InstallOnClient,Flag3,Dir1,Dir2,Dir3,
// then FileSize,Time,Date,Version for the trouble shooter. Fields a line
// lacks are empty.
struct FileConfigEntry {
    std::u16string fileName;
    std::u16string installAlways;
    std::u16string installOnClient;
    std::u16string flag3;
    std::u16string dir1, dir2, dir3;
    std::vector<std::u16string> rest;  // the tokens after Dir3
};

// The section body as UTF-16 (the text after "[KORVFileConfig]" up to the
// next "[" or the end); none when the file cannot be opened or read, is
// larger than kMaxDataFileBytes, or does not convert. A file without the
// section gives an empty body.
inline constexpr DWORD kMaxDataFileBytes = 4u << 20;
std::optional<std::u16string> ReadFileConfigSection(LPCWSTR path);

// The setup's and uninstaller's tokenisation of a body: tokens split at any
// run of " =,\t\n\r", one entry per line. The body's first line (the rest of
// the header line) is not read; empty lines and lines whose first token
// begins with ";" are skipped.
std::vector<FileConfigEntry> ParseFileConfigSection(std::u16string_view body);

// ---- Profile sections ----

inline constexpr LPCWSTR kGroupsSection = u"KORV Groups";
inline constexpr LPCWSTR kStartupSection = u"KORV Startup";
inline constexpr LPCWSTR kSoundSection = u"KORV Sound";
inline constexpr LPCWSTR kAppFlagSection = u"DEFAPPFLAG";
inline constexpr LPCWSTR kDefaultGroupName = u"Velto KORV Tools";
inline constexpr LPCWSTR kDefaultSoundTitle = u"Title,Standard";
inline constexpr LPCWSTR kNameNone = u"NAME_NONE!";
// Item limits of the setup: a group item, a start-up item, anything else.
inline constexpr DWORD kGroupItemChars = 256;
inline constexpr DWORD kItemChars = 520;
// No section lists more items than this; a larger NumItems is cut to it.
inline constexpr UINT kMaxSectionItems = 1000;

// A key's text, at most limit - 1 characters, or def when missing.
std::u16string ReadProfileText(LPCWSTR path, LPCWSTR section, LPCWSTR key, LPCWSTR def, DWORD limit = kItemChars);
// "NumItems" of a section (0 when missing), at most kMaxSectionItems.
UINT ReadNumItems(LPCWSTR path, LPCWSTR section);
// Items 1 .. NumItems of a section read by keyPrefix + number
// ("KORVItem1", "AppFlag1", ...), each at most limit - 1 characters, def
// for a missing one.
std::vector<std::u16string> ReadSectionItems(LPCWSTR path, LPCWSTR section, LPCWSTR keyPrefix, DWORD limit,
                                             LPCWSTR def);

// A program group or start-up item: Target,LinkName,Arguments,IconFlag,
// IconIndex split at "," only. Arguments "@" means no arguments and no icon;
// IconFlag "@" means no icon; otherwise the icon is the Target file's icon
// number iconIndex ("0", "1" or "2"; anything else 0).
struct ShortcutItem {
    std::u16string target;
    std::u16string linkName;
    std::u16string arguments;  // empty: none
    bool iconFromTarget = false;
    int iconIndex = 0;
};
// None when Target or LinkName is missing or empty.
std::optional<ShortcutItem> ParseShortcutItem(std::u16string_view text);

// "KORV Sound": SoundTitle is ValueName,Title; an item EventName,WaveFile;
// both split at blank or comma.
struct SoundTitle {
    std::u16string valueName;
    std::u16string title;
};
struct SoundItem {
    std::u16string eventName;
    std::u16string waveFile;
};
// None when a part is missing.
std::optional<SoundTitle> ParseSoundTitle(std::u16string_view text);
std::optional<SoundItem> ParseSoundItem(std::u16string_view text);

// "DEFAPPFLAG": an item ValueName,VersionMS,VersionLS,Flags split at blank
// or comma, the numbers hexadecimal with up to eight digits.
struct AppFlagItem {
    std::u16string valueName;
    APP_FLAG_RECORD record{};
};
// None when a part is missing or a number is not hexadecimal.
std::optional<AppFlagItem> ParseAppFlagItem(std::u16string_view text);

// Splits text at any run of the delimiters (no empty tokens).
std::vector<std::u16string> SplitTokens(std::u16string_view text, std::u16string_view delimiters);
