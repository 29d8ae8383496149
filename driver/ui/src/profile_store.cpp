// The profile store: records, their hex text below the printer's PROFILE
// key, the in-memory list the pages of one sheet share, commit and reload,
// and the lock that lets one open sheet of a printer change profiles.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "page_setup.h"
#include "profile.h"

namespace {

// Keeps named snapshots of a printer's page settings in the registry and moves them between there
// and a PROFILE_LIST. Loading reads the info image first, then the records it names, and rebuilds
// the image from what could be read. RecordFromPageSettings and AddProfileNode bring a sheet's
// settings into the list, and ApplyProfile takes them back to a sheet. Edits stay in memory until
// CommitProfileList writes them or ReloadProfileList drops them. Throughout, apNodes is ordered by
// position while abInfo is indexed by item number, and the two must agree. Profiles live under the
// current user, the lock under the local machine.
constexpr WCHAR kRoot[] = u"SOFTWARE\\Velto\\KORV";
constexpr WCHAR kInfo[] = u"PRESET_INFO";
constexpr WCHAR kSelect[] = u"PRESET_SELECT";
constexpr WCHAR kPermission[] = u"PRESET_PERMISSION";

// Answers -1 for a character that is no hex digit, the terminator included; DecodeProfileHex
// relies on that to stop at the end of a short text.
int HexDigit(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Item 7 becomes PRESET_07. The characters are plain ASCII, so widening them one by one is enough.
// The buffer must hold the name and its terminator; callers here pass 16 characters.
void ItemName(int n, LPWSTR buffer) {
    char narrow[16];
    std::snprintf(narrow, sizeof narrow, "PRESET_%02d", n);
    int i = 0;
    for (; narrow[i]; ++i) buffer[i] = static_cast<WCHAR>(narrow[i]);
    buffer[i] = 0;
}

// Cuts the text to fit and terminates it; a null source gives an empty text. `chars` must be at
// least 1, because the terminator is written in any case.
void CopyText(LPWSTR to, size_t chars, LPCWSTR from) {
    size_t i = 0;
    for (; from && from[i] && i + 1 < chars; ++i) to[i] = from[i];
    to[i] = 0;
}

// Reads the unnamed value of the subkey `item`, since RegQueryValueW addresses subkeys and not
// named values. With `hex` the stored text must decode to exactly `length` bytes; otherwise
// `buffer` receives the text itself and `length` is its size in bytes.
BOOL ReadItemIn(HKEY root, LPCWSTR keyPath, LPCWSTR item, BYTE* buffer, DWORD length, BOOL hex) {
    HKEY key = nullptr;
    if (RegOpenKeyW(root, keyPath, &key) != ERROR_SUCCESS) return FALSE;
    BOOL ok = FALSE;
    if (hex) {
        // Two digits of two bytes for each data byte, plus room for the terminator and one spare
        // character. For an 8-byte selection pair that is 36 bytes, or 18 characters: 16 digits,
        // the terminator and the spare. Text longer than that makes the query fail, and text one
        // digit too long is refused by the decoder.
        const LONG bytes = static_cast<LONG>(4 * length + 4);
        auto* text = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, static_cast<SIZE_T>(bytes)));
        LONG cb = bytes;
        if (text && RegQueryValueW(key, item, text, &cb) == ERROR_SUCCESS) {
            text[bytes / 2 - 1] = 0;
            ok = DecodeProfileHex(text, buffer, length);
        }
        if (text) HeapFree(GetProcessHeap(), 0, text);
    } else {
        LONG cb = static_cast<LONG>(length);
        ok = RegQueryValueW(key, item, reinterpret_cast<LPWSTR>(buffer), &cb) == ERROR_SUCCESS;
        // Forces a terminator into the last whole character, as a registry string need not have
        // been stored with one.
        if (ok && length >= 2) reinterpret_cast<LPWSTR>(buffer)[length / 2 - 1] = 0;
    }
    RegCloseKey(key);
    return ok;
}

// RegCreateKeyW opens the key or creates it with its missing parents, so the first write for a
// printer needs no preparation. `item` becomes a subkey holding the text as its unnamed value.
BOOL WriteItemIn(HKEY root, LPCWSTR keyPath, LPCWSTR item, const BYTE* data, DWORD length, BOOL hex) {
    HKEY key = nullptr;
    if (RegCreateKeyW(root, keyPath, &key) != ERROR_SUCCESS) return FALSE;
    LONG rc;
    if (hex) {
        auto* text = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, (2 * length + 1) * sizeof(WCHAR)));
        if (!text) {
            RegCloseKey(key);
            return FALSE;
        }
        EncodeProfileHex(data, length, text);
        rc = RegSetValueW(key, item, REG_SZ, text, 2 * length * sizeof(WCHAR));
        HeapFree(GetProcessHeap(), 0, text);
    } else {
        // The size comes from the text, not from `length`, so `data` must be terminated here.
        const auto* text = reinterpret_cast<LPCWSTR>(data);
        rc = RegSetValueW(key, item, REG_SZ, text, static_cast<DWORD>(lstrlenW(text) * sizeof(WCHAR)));
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Byte 0 of the image is the number of profiles; byte 1 + n holds the position of item n, or
// PROFILE_ENTRY_FREE when the item is unused. Only the image is reset, the nodes stay.
void ResetInfo(PPROFILE_LIST list) {
    list->abInfo[0] = 0;
    std::memset(list->abInfo + 1, PROFILE_ENTRY_FREE, PROFILE_MAX);
}

// A value outside the range is replaced, not moved to the nearest limit: a brightness of 95 with
// limits 10 and 90 becomes the default 50, not 90.
SHORT InRange(SHORT value, SHORT low, SHORT high, SHORT otherwise) {
    return value >= low && value <= high ? value : otherwise;
}

// Follows the current user's locale, where "0" means metric, unlike SystemMeasure, which asks the
// system locale. A failed query counts as not metric.
BOOL UserMetric() {
    WCHAR text[4] = {};
    return GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, text, 4) > 0 && text[0] == u'0';
}

}  // namespace

// ---- Hex text ---------------------------------------------------------------

void EncodeProfileHex(const BYTE* data, size_t size, LPWSTR text) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = static_cast<WCHAR>(kDigits[data[i] >> 4]);
        text[2 * i + 1] = static_cast<WCHAR>(kDigits[data[i] & 15]);
    }
    text[2 * size] = 0;
}

// Accepts exactly 2 * size digits, in either case, followed by the terminator. The whole text is
// checked before the first byte is stored, so `data` is unchanged when the answer is FALSE.
BOOL DecodeProfileHex(LPCWSTR text, BYTE* data, size_t size) {
    if (!text) return FALSE;
    for (size_t i = 0; i < 2 * size; ++i)
        if (HexDigit(text[i]) < 0) return FALSE;  // also stops at the terminator
    if (text[2 * size] != 0) return FALSE;
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<BYTE>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    return TRUE;
}

// ---- Registry ---------------------------------------------------------------

void PrinterKeyName(LPCWSTR printerName, LPWSTR buffer, size_t chars) {
    CopyText(buffer, chars, printerName);
    if (buffer[0] == u'\\' && buffer[1] == u'\\')
        for (LPWSTR p = buffer; *p; ++p)
            if (*p == u'\\') *p = u',';
}

// Fails for a null or empty name or a buffer that is too small, and then leaves an empty path if
// there is room for one.
BOOL BuildProfileKeyPath(LPCWSTR printerName, LPWSTR buffer, size_t chars) {
    WCHAR key[UI_PRINTER_NAME_CHARS] = {};
    PrinterKeyName(printerName, key, UI_PRINTER_NAME_CHARS);
    // Root, separator, key, the 8 characters of the separator and PROFILE, and the terminator.
    // With a 6-character key this is 19 + 1 + 6 + 8 + 1 = 35.
    const size_t need = std::char_traits<char16_t>::length(kRoot) + 1 + std::char_traits<char16_t>::length(key) + 8 + 1;
    if (!printerName || !*printerName || need > chars) {
        if (chars) buffer[0] = 0;
        return FALSE;
    }
    wsprintfW(buffer, u"%s\\%s\\%s", kRoot, key, u"PROFILE");
    return TRUE;
}

BOOL ReadProfileItem(LPCWSTR keyPath, LPCWSTR item, BYTE* buffer, DWORD length, BOOL hex) {
    return ReadItemIn(HKEY_CURRENT_USER, keyPath, item, buffer, length, hex);
}

BOOL WriteProfileItem(LPCWSTR keyPath, LPCWSTR item, const BYTE* data, DWORD length, BOOL hex) {
    return WriteItemIn(HKEY_CURRENT_USER, keyPath, item, data, length, hex);
}

// An item is a subkey, so removing it means deleting a key, not a value. RegDeleteKeyW refuses a
// key that has subkeys of its own. FALSE also comes back when the item does not exist.
BOOL DeleteProfileItem(LPCWSTR keyPath, LPCWSTR item) {
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_CURRENT_USER, keyPath, &key) != ERROR_SUCCESS) return FALSE;
    const BOOL ok = RegDeleteKeyW(key, item) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

BOOL ReadMachineProfileItem(LPCWSTR keyPath, LPCWSTR item, BYTE* buffer, DWORD length) {
    return ReadItemIn(HKEY_LOCAL_MACHINE, keyPath, item, buffer, length, TRUE);
}

BOOL WriteMachineProfileItem(LPCWSTR keyPath, LPCWSTR item, const BYTE* data, DWORD length) {
    return WriteItemIn(HKEY_LOCAL_MACHINE, keyPath, item, data, length, TRUE);
}

// ---- The chosen profile -------------------------------------------------------

void LoadProfileSelection(PPAGE_SETTINGS ps) {
    ps->dwProfilePosition = static_cast<DWORD>(-1);
    ps->bProfileModified = FALSE;
    WCHAR path[MAX_PATH + 64];
    DWORD pair[2];
    if (ps->pszPrinterName && BuildProfileKeyPath(ps->pszPrinterName, path, MAX_PATH + 64) &&
        ReadProfileItem(path, kSelect, reinterpret_cast<BYTE*>(pair), sizeof pair, TRUE)) {
        ps->dwProfilePosition = pair[0];
        ps->bProfileModified = pair[1];
    }
}

void SaveProfileSelection(PPAGE_SETTINGS ps) {
    // Only a sheet with bHostExplorer set stores its choice; for others this does nothing, and
    // WriteProfileSelectionIndex keeps the same rule.
    if (!ps || !ps->bHostExplorer) return;
    WCHAR path[MAX_PATH + 64];
    if (!BuildProfileKeyPath(ps->pszPrinterName, path, MAX_PATH + 64)) return;
    const DWORD pair[2] = {ps->dwProfilePosition, ps->bProfileModified};
    WriteProfileItem(path, kSelect, reinterpret_cast<const BYTE*>(pair), sizeof pair, TRUE);
}

// Drops the pointers without freeing what they refer to, so whoever owns the list must still hold
// it and release it through FreeProfileList.
void ClearProfileState(PPAGE_SETTINGS ps) {
    ps->pProfileList = nullptr;
    ps->phProfileIcons = nullptr;
}

// Answers -1 when nothing is stored. A stored "no profile" is the DWORD of all one bits, which
// also converts to -1, so callers see one value for both.
int ReadProfileSelectionIndex(PPAGE_SETTINGS ps) {
    WCHAR path[MAX_PATH + 64];
    DWORD pair[2];
    if (!BuildProfileKeyPath(ps->pszPrinterName, path, MAX_PATH + 64) ||
        !ReadProfileItem(path, kSelect, reinterpret_cast<BYTE*>(pair), sizeof pair, TRUE))
        return -1;
    return static_cast<int>(pair[0]);
}

void WriteProfileSelectionIndex(PPAGE_SETTINGS ps, int position) {
    if (!ps->bHostExplorer) return;
    WCHAR path[MAX_PATH + 64];
    if (!BuildProfileKeyPath(ps->pszPrinterName, path, MAX_PATH + 64)) return;
    DWORD pair[2] = {0, 0};
    // Reads the old pair first so that changing the position keeps the stored modified flag; with
    // no readable pair the flag starts at 0.
    if (!ReadProfileItem(path, kSelect, reinterpret_cast<BYTE*>(pair), sizeof pair, TRUE)) pair[1] = 0;
    pair[0] = static_cast<DWORD>(position);
    WriteProfileItem(path, kSelect, reinterpret_cast<const BYTE*>(pair), sizeof pair, TRUE);
}

// ---- The list -----------------------------------------------------------------

PPROFILE_LIST CreateProfileList(LPCWSTR printerName) {
    auto* list = static_cast<PPROFILE_LIST>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PROFILE_LIST)));
    if (!list) return nullptr;
    // Position 0 is a real profile, so the zeroed memory would select the first one; -1 stands for
    // none.
    list->iCurrent = list->iEditSelection = list->iPendingCurrent = list->iPendingSelection = -1;
    BuildProfileKeyPath(printerName, list->szKeyPath, sizeof(list->szKeyPath) / sizeof(WCHAR));
    ResetInfo(list);
    return list;
}

// Runs to PROFILE_MAX and not to the count, so it also finds nodes beyond the live ones. The image
// is left alone; a caller that frees live nodes must bring abInfo into line itself.
void FreeProfileNodesFrom(PPROFILE_LIST list, int from) {
    for (int i = from < 0 ? 0 : from; i < PROFILE_MAX; ++i)
        if (list->apNodes[i]) {
            HeapFree(GetProcessHeap(), 0, list->apNodes[i]);
            list->apNodes[i] = nullptr;
        }
}

void FreeProfileList(PPROFILE_LIST list) {
    if (!list) return;
    FreeProfileNodesFrom(list, 0);
    HeapFree(GetProcessHeap(), 0, list);
}

int ProfileCount(const PROFILE_LIST* list) { return list ? list->abInfo[0] : 0; }

// Must run before LoadAllProfiles, which takes from the image which items to read. An image that
// is missing or does not decode counts as an empty list.
void LoadPresetInfo(PPROFILE_LIST list) {
    if (!ReadProfileItem(list->szKeyPath, kInfo, list->abInfo, PROFILE_INFO_SIZE, TRUE)) ResetInfo(list);
}

// Answers TRUE only when the image described the stored records exactly: every used item was read,
// positions ran from 0 without gaps or duplicates, and the count matched. Otherwise the list is
// still usable, holding what could be read. Entries 3, 0, 3 for items 0, 1, 2 give the order 1, 0,
// 2 at positions 0, 1, 2, and the answer FALSE.
BOOL LoadAllProfiles(PPROFILE_LIST list) {
    // Items that read, ordered by the position their entry names (out of
    // range last), the lower item first on a tie; then compacted.
    struct Read {
        int want;
        int item;
        PPROFILE_NODE node;
    } read[PROFILE_MAX];
    int count = 0;
    BOOL exact = TRUE;
    for (int n = 0; n < PROFILE_MAX; ++n) {
        const BYTE entry = list->abInfo[1 + n];
        if (entry == PROFILE_ENTRY_FREE) continue;
        PPROFILE_NODE node = nullptr;
        // Takes over a node of an earlier load if there is one. Clearing its slot hands ownership
        // to this loop, so the clean-up after the loop cannot free it a second time.
        if (count < PROFILE_MAX && list->apNodes[count]) {
            node = list->apNodes[count];
            list->apNodes[count] = nullptr;
        } else {
            node = static_cast<PPROFILE_NODE>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PROFILE_NODE)));
        }
        if (!node) {
            exact = FALSE;
            continue;
        }
        WCHAR item[16];
        ItemName(n, item);
        if (!ReadProfileItem(list->szKeyPath, item, reinterpret_cast<BYTE*>(&node->record), sizeof(PROFILE_RECORD),
                             TRUE)) {
            HeapFree(GetProcessHeap(), 0, node);
            exact = FALSE;
            continue;
        }
        node->bItem = static_cast<BYTE>(n);
        node->bFlags = 0;
        if (entry >= PROFILE_MAX) exact = FALSE;
        int at = count++;
        const int want = entry < PROFILE_MAX ? entry : PROFILE_MAX;
        // Insertion sort while reading. The strict comparison leaves equal positions in item
        // order, since items arrive in ascending order.
        while (at > 0 && read[at - 1].want > want) {
            read[at] = read[at - 1];
            --at;
        }
        read[at] = {want, n, node};
    }
    // Nodes left over from an earlier load are no longer needed.
    FreeProfileNodesFrom(list, 0);
    for (int p = 0; p < count; ++p) {
        if (read[p].want != p) exact = FALSE;
        list->apNodes[p] = read[p].node;
    }
    if (list->abInfo[0] != count) exact = FALSE;
    // The image is rebuilt from the nodes that were read, so an item that failed becomes free and
    // can be given to a new profile. The count must be set before RenumberProfilePositions, which
    // loops up to it.
    ResetInfo(list);
    list->abInfo[0] = static_cast<BYTE>(count);
    RenumberProfilePositions(list);
    return exact;
}

// Appends a copy of the record, which stays the caller's, and answers its position, or -1 when the
// list is full or memory runs out. Item number and position are independent: with items 0 and 2 in
// use, the new profile takes item 1 at position 2. Nothing reaches the registry until the commit.
int AddProfileNode(PPROFILE_LIST list, const PROFILE_RECORD* record) {
    const int count = ProfileCount(list);
    if (count >= PROFILE_MAX) return -1;
    int n = 0;
    while (n < PROFILE_MAX && list->abInfo[1 + n] != PROFILE_ENTRY_FREE) ++n;
    if (n == PROFILE_MAX) return -1;
    auto* node = static_cast<PPROFILE_NODE>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(PROFILE_NODE)));
    if (!node) return -1;
    node->bItem = static_cast<BYTE>(n);
    node->bFlags = PROFILE_NODE_NEW;
    node->record = *record;
    list->apNodes[count] = node;
    list->abInfo[1 + n] = static_cast<BYTE>(count);
    list->abInfo[0] = static_cast<BYTE>(count + 1);
    return count;
}

// Writes only the entries of live nodes. The entry of a removed item must be set free separately,
// as RemoveProfileNode does before calling this.
void RenumberProfilePositions(PPROFILE_LIST list) {
    for (int p = 0; p < ProfileCount(list); ++p)
        if (list->apNodes[p]) list->abInfo[1 + list->apNodes[p]->bItem] = static_cast<BYTE>(p);
}

// Closes the gap in the node order and updates the image, in memory only. A position outside the
// list is ignored.
void RemoveProfileNode(PPROFILE_LIST list, int p) {
    const int count = ProfileCount(list);
    if (count == 0 || p < 0 || p >= count) return;
    PPROFILE_NODE node = list->apNodes[p];
    for (int i = p; i + 1 < count; ++i) list->apNodes[i] = list->apNodes[i + 1];
    list->apNodes[count - 1] = nullptr;
    list->abInfo[0] = static_cast<BYTE>(count - 1);
    list->abInfo[1 + node->bItem] = PROFILE_ENTRY_FREE;
    RenumberProfilePositions(list);
    // A node still marked new was never written by a commit, so there is nothing of its own to
    // delete. Others are queued, and CommitProfileList removes their registry items later.
    if (!(node->bFlags & PROFILE_NODE_NEW) && list->nDeleted < PROFILE_MAX)
        list->abDeleted[list->nDeleted++] = node->bItem;
    // Keeps the pending positions on the same profiles. After removing position 1, a pending 2
    // becomes 1, a pending 1 becomes -1 and a pending 0 stays. iCurrent is not touched until the
    // commit.
    for (int* pending : {&list->iPendingCurrent, &list->iPendingSelection}) {
        if (*pending == p)
            *pending = -1;
        else if (*pending > p)
            --*pending;
    }
    HeapFree(GetProcessHeap(), 0, node);
}

// Compares exactly, case included, and answers the first match or -1. A stored name that fills all
// PROFILE_NAME_CHARS without a terminator matches only a name of just that length.
int FindProfileByName(const PROFILE_LIST* list, LPCWSTR name) {
    for (int p = 0; p < ProfileCount(list); ++p) {
        const PROFILE_RECORD& r = list->apNodes[p]->record;
        int i = 0;
        while (i < PROFILE_NAME_CHARS && r.szName[i] == name[i] && name[i]) ++i;
        const bool same = i < PROFILE_NAME_CHARS ? r.szName[i] == name[i] : name[i] == 0;
        if (same) return p;
    }
    return -1;
}

// Makes the pending choice current, then writes the list. Only the sheet's copy of the position
// changes here; storing it in the registry is left to SaveProfileSelection.
BOOL CommitProfileList(HWND hOwner, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    if (!list) return FALSE;
    list->iCurrent = list->iPendingCurrent;
    ps->dwProfilePosition = static_cast<DWORD>(list->iCurrent);
    // Records first, then the image that names them, then the stale items:
    // a failure at any step leaves every item the stored image names
    // readable.
    BOOL ok = TRUE;
    for (int p = 0; p < ProfileCount(list) && ok; ++p) {
        PPROFILE_NODE node = list->apNodes[p];
        // Unchanged records are skipped. Flags are cleared only after a successful write, so after
        // a failure a later commit tries again from the record that failed.
        if (!(node->bFlags & (PROFILE_NODE_CHANGED | PROFILE_NODE_NEW))) continue;
        WCHAR item[16];
        ItemName(node->bItem, item);
        if (WriteProfileItem(list->szKeyPath, item, reinterpret_cast<const BYTE*>(&node->record),
                             sizeof(PROFILE_RECORD), TRUE))
            node->bFlags = 0;
        else
            ok = FALSE;
    }
    if (ok) ok = WriteProfileItem(list->szKeyPath, kInfo, list->abInfo, PROFILE_INFO_SIZE, TRUE);
    if (ok) {
        int kept = 0;
        for (int i = 0; i < list->nDeleted; ++i) {
            const BYTE n = list->abDeleted[i];
            // An item number deleted and then given to a new profile already holds the new record,
            // so deleting it here would lose that profile. The number also leaves the queue,
            // because it is not kept.
            if (list->abInfo[1 + n] != PROFILE_ENTRY_FREE) continue;  // reused by a live profile
            WCHAR item[16];
            ItemName(n, item);
            // Items that could not be deleted move to the front of the queue for the next commit.
            // Their failure does not fail this one, as the stored image no longer names them.
            if (!DeleteProfileItem(list->szKeyPath, item)) list->abDeleted[kept++] = n;
        }
        list->nDeleted = kept;
        FreeProfileNodesFrom(list, ProfileCount(list));
    } else {
        ProfileMessageBox(hOwner, PMB_TITLE_PROFILE | PMB_CANNOT_WRITE_INFO, MB_OK);
    }
    return ok;
}

// Throws away uncommitted additions, edits and removals by reading the registry again. The delete
// queue must be emptied too, or a later commit would act on removals that were taken back.
void ReloadProfileList(HWND, PPAGE_SETTINGS ps) {
    PPROFILE_LIST list = ps->pProfileList;
    if (!list) return;
    LoadPresetInfo(list);
    LoadAllProfiles(list);
    FreeProfileNodesFrom(list, ProfileCount(list));
    list->nDeleted = 0;
}

// ---- Records --------------------------------------------------------------------

WORD SystemMeasure(void) {
    WCHAR text[4] = {};
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IMEASURE, text, 4) <= 0) return 1;
    return text[0] == u'0' ? 0 : 1;
}

void RecordFromPageSettings(const PAGE_SETTINGS* ps, PPROFILE_RECORD r) {
    // The record is stored byte for byte, so padding and fields not set below must not carry
    // leftover memory. This also leaves the name, comment and icon empty for CreateProfileRecord
    // to fill in.
    std::memset(r, 0, sizeof *r);
    std::memcpy(r->achSignature, "ZUD", 4);
    r->dwFormat = PROFILE_RECORD_FORMAT;
    DWORD ms = 0, ls = 0;
    if (GetLibraryVersion(&ms, &ls)) {
        r->dwFileVersionMS = ms;
        r->dwFileVersionLS = ls;
    }
    r->wMeasure = SystemMeasure();
    std::memcpy(r->abPublic, &ps->dmPublic, DRIVER_DEVMODE_PUBLIC_SIZE);
    r->dwAppFlags = ps->dwAppFlags;
    r->bPermission = ps->bPermission;
    // Layout fields are copied one by one. The ahOrderIcons handles are not taken along, since an
    // icon handle has no meaning in stored data.
    const PAGE_LAYOUT_BLOCK& L = ps->layout;
    r->layout.wOutputPaperIndex = L.wOutputPaperIndex;
    r->layout.wLastPaperSize = L.wLastPaperSize;
    r->layout.wManualScale = L.wManualScale;
    r->layout.dwFitToOutputSize = L.dwFitToOutputSize;
    r->layout.dwManualScaling = L.dwManualScaling;
    r->layout.wPagesPerSheet = L.wPagesPerSheet;
    r->layout.wOrder2Up = L.wOrder2Up;
    r->layout.wOrder4Up = L.wOrder4Up;
    r->layout.wOrder8Up = L.wOrder8Up;
    r->layout.wOrder9Up = L.wOrder9Up;
    std::memcpy(r->layout.aPaperTable, L.aPaperTable, sizeof L.aPaperTable);
    r->layout.dwOutputSize = L.dwOutputSize;
    r->spooling.bNetworkConnection = ps->spooling.bNetworkConnection;
    r->spooling.dwEmfSpoolingOff = ps->spooling.dwEmfSpoolingOff;
    r->spooling.dwNoPaperCheck = ps->spooling.dwNoPaperCheck;
    r->spooling.adwPreferencesKept[0] = ps->spooling.adwPreferencesKept[0];
    r->spooling.adwPreferencesKept[1] = ps->spooling.adwPreferencesKept[1];
    const PAGE_QUALITY_BLOCK& Q = ps->quality;
    r->quality.wResolution = Q.wResolution;
    r->quality.wHalftoning = Q.wHalftoning;
    r->quality.wBrightness = Q.wBrightness;
    r->quality.wContrast = Q.wContrast;
    r->quality.wImageRefinement = Q.wImageRefinement;
    r->quality.wTonerDensity = Q.wTonerDensity;
    r->quality.dwTonerSaver = Q.dwTonerSaver;
    r->quality.bMoreOptionsReadOnly = Q.bMoreOptionsReadOnly;
    std::memcpy(r->forms.aCustomForms, ps->forms.aCustomForms, sizeof r->forms.aCustomForms);
    r->overlay = ps->overlay;
}

// Answers the new position, or -1 without a list, memory or a free place. Long names and comments
// are cut to fit, and an icon number out of range becomes 0. Equal names are not looked for here;
// that is FindProfileByName's task.
int CreateProfileRecord(PPAGE_SETTINGS ps, LPCWSTR name, int icon, LPCWSTR comment) {
    if (!ps->pProfileList) return -1;
    auto* r = static_cast<PPROFILE_RECORD>(HeapAlloc(GetProcessHeap(), 0, sizeof(PROFILE_RECORD)));
    if (!r) return -1;
    RecordFromPageSettings(ps, r);
    CopyText(r->szName, PROFILE_NAME_CHARS, name);
    CopyText(r->szComment, PROFILE_COMMENT_CHARS, comment);
    r->bIcon = static_cast<BYTE>(icon >= 0 && icon < PROFILE_ICONS ? icon : 0);
    const int at = AddProfileNode(ps->pProfileList, r);
    HeapFree(GetProcessHeap(), 0, r);
    return at;
}

// Brings a record's values into the sheet, forcing many of them to values the pages can show,
// since a record may come from outside this sheet. The record's dwAppFlags, bPermission, paper
// table and custom forms are not applied.
void CopyProfileValues(PPAGE_SETTINGS ps, const PROFILE_RECORD* r) {
    // The public part's header and the names stay this sheet's own.
    DEVMODEW dm;
    // Copied into a local structure first, because the record holds the public part as plain
    // bytes. The sheet's own header fields are then put over it before it replaces dmPublic.
    std::memcpy(&dm, r->abPublic, sizeof dm);
    std::memcpy(dm.dmDeviceName, ps->dmPublic.dmDeviceName, sizeof dm.dmDeviceName);
    dm.dmSpecVersion = ps->dmPublic.dmSpecVersion;
    dm.dmDriverVersion = ps->dmPublic.dmDriverVersion;
    dm.dmSize = ps->dmPublic.dmSize;
    dm.dmDriverExtra = ps->dmPublic.dmDriverExtra;
    dm.dmFields = ps->dmPublic.dmFields;
    std::memcpy(dm.dmFormName, ps->dmPublic.dmFormName, sizeof dm.dmFormName);
    ps->dmPublic = dm;
    if (ps->dmPublic.dmCopies < 1) ps->dmPublic.dmCopies = 1;
    if (ps->dmPublic.dmCopies > COPIES_MAX) ps->dmPublic.dmCopies = COPIES_MAX;
    if (ps->dmPublic.dmOrientation != DMORIENT_LANDSCAPE) ps->dmPublic.dmOrientation = DMORIENT_PORTRAIT;

    PAGE_LAYOUT_BLOCK& L = ps->layout;
    L.wOutputPaperIndex = r->layout.wOutputPaperIndex;
    L.wLastPaperSize = r->layout.wLastPaperSize;
    L.wManualScale = static_cast<SHORT>(ClampScale(r->layout.wManualScale));
    L.dwFitToOutputSize = r->layout.dwFitToOutputSize ? 1 : 0;
    L.dwManualScaling = r->layout.dwManualScaling ? 1 : 0;
    L.wPagesPerSheet = r->layout.wPagesPerSheet;
    L.wOrder2Up = r->layout.wOrder2Up;
    L.wOrder4Up = r->layout.wOrder4Up;
    L.wOrder8Up = r->layout.wOrder8Up;
    L.wOrder9Up = r->layout.wOrder9Up;
    L.dwOutputSize = r->layout.dwOutputSize;

    // On a network connection EMF spooling is held off whatever the profile says.
    if (!ps->spooling.bNetworkConnection) ps->spooling.dwEmfSpoolingOff = r->spooling.dwEmfSpoolingOff ? 1 : 0;
    else ps->spooling.dwEmfSpoolingOff = 1;
    ps->spooling.dwNoPaperCheck = r->spooling.dwNoPaperCheck ? 1 : 0;
    ps->spooling.adwPreferencesKept[0] = r->spooling.adwPreferencesKept[0];
    ps->spooling.adwPreferencesKept[1] = r->spooling.adwPreferencesKept[1];

    PAGE_QUALITY_BLOCK& Q = ps->quality;
    Q.wResolution = r->quality.wResolution == 300 ? 300 : 600;
    Q.wHalftoning = InRange(r->quality.wHalftoning, 0, 2, 0);
    Q.wBrightness = InRange(r->quality.wBrightness, 10, 90, 50);
    Q.wContrast = InRange(r->quality.wContrast, 10, 90, 50);
    Q.wImageRefinement = r->quality.wImageRefinement == 1 ? 1 : 2;
    const SHORT d = r->quality.wTonerDensity;
    // Only the five slider steps are accepted; a value between them, such as 20, becomes the
    // middle step 31.
    Q.wTonerDensity = (d == 0 || d == 15 || d == 31 || d == 47 || d == 63) ? d : 31;
    Q.dwTonerSaver = r->quality.dwTonerSaver ? 1 : 0;

    ps->overlay = r->overlay;
    ps->overlay.szFilePath[sizeof ps->overlay.szFilePath - 1] = 0;
    NormalizeLayoutIndexes(ps);
}

// Applies a profile but keeps the sheet's current paper. The paper size, form name, last paper,
// order icons and paper table are saved first and put back at the end, because CopyProfileValues
// overwrites both paper sizes. A null sheet or node does nothing.
void ApplyProfile(PPAGE_SETTINGS ps, const PROFILE_NODE* node) {
    if (!ps || !node) return;
    const SHORT paper = ps->dmPublic.dmPaperSize;
    WCHAR form[CCHFORMNAME];
    std::memcpy(form, ps->dmPublic.dmFormName, sizeof form);
    const SHORT lastPaper = ps->layout.wLastPaperSize;
    HICON icons[ORDER_ICONS];
    std::memcpy(icons, ps->layout.ahOrderIcons, sizeof icons);
    PAPER_TABLE_ENTRY table[PAPER_TABLE_ROWS];
    std::memcpy(table, ps->layout.aPaperTable, sizeof table);

    CopyProfileValues(ps, &node->record);
    SaveOverlaySettings(ps);
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW access{nullptr, nullptr, PRINTER_ACCESS_USE};
    if (ps->pszPrinterName && OpenPrinterW(const_cast<LPWSTR>(ps->pszPrinterName), &printer, &access)) {
        // Custom forms come from the printer as it is now, not from the record. If the printer
        // cannot be opened, the sheet keeps the slots it has.
        LoadCustomFormSlots(UiModule(), printer, ps->forms.aCustomForms, CUSTOM_FORM_SLOTS, UserMetric());
        ClosePrinter(printer);
    }

    ps->dmPublic.dmPaperSize = paper;
    std::memcpy(ps->dmPublic.dmFormName, form, sizeof form);
    ps->layout.wLastPaperSize = lastPaper;
    std::memcpy(ps->layout.ahOrderIcons, icons, sizeof icons);
    std::memcpy(ps->layout.aPaperTable, table, sizeof table);
    // CopyProfileValues normalized the indexes while the profile's paper was in place; with the
    // sheet's own paper back they have to be worked out again.
    NormalizeLayoutIndexes(ps);
}

// Tells whether a record belongs to this driver and, if a device name is given, to that device.
// Only the upper half of the file version counts: a record from 1.20.3 fits 1.20.4 but not 1.21.
BOOL ValidateProfileRecord(LPCWSTR deviceName, const PROFILE_RECORD* r) {
    if (std::memcmp(r->achSignature, "ZUD", 4) != 0 || r->dwFormat != PROFILE_RECORD_FORMAT) return FALSE;
    DWORD ms = 0, ls = 0;
    GetLibraryVersion(&ms, &ls);
    if (r->dwFileVersionMS != ms || r->wMeasure != SystemMeasure()) return FALSE;
    if (deviceName) {
        DEVMODEW dm;
        std::memcpy(&dm, r->abPublic, sizeof dm);
        for (int i = 0; i < CCHDEVICENAME; ++i) {
            if (dm.dmDeviceName[i] != deviceName[i]) return FALSE;
            // Stops at the shared terminator, as characters behind it are not part of the name and
            // may differ.
            if (!deviceName[i]) break;
        }
    }
    return TRUE;
}

// Checks the fields ValidateProfileRecord does not look at. Both texts must end within their
// arrays, the icon must be a valid index, and a flag other than PROFILE_FLAG_LOCKED refuses the
// record.
BOOL IsSoundProfileFile(const PROFILE_RECORD* r) {
    auto terminated = [](const WCHAR* s, int n) {
        for (int i = 0; i < n; ++i)
            if (!s[i]) return true;
        return false;
    };
    return terminated(r->szName, PROFILE_NAME_CHARS) && terminated(r->szComment, PROFILE_COMMENT_CHARS) &&
           r->bIcon < PROFILE_ICONS && (r->wFlags & ~PROFILE_FLAG_LOCKED) == 0;
}

// `what` combines one title bit with one text bit. If several text bits are set, the first in
// table order wins. Without a known title and text no box appears and the answer is -1; otherwise
// it is the button from MessageBoxW.
int ProfileMessageBox(HWND hOwner, DWORD what, UINT style) {
    UINT title = 0;
    if (what & PMB_TITLE_ADD) title = IDS_ADD_PROFILE;
    else if (what & PMB_TITLE_EDIT) title = IDS_EDIT_PROFILE;
    else if (what & PMB_TITLE_PROFILE) title = IDS_PROFILE;
    static const struct {
        DWORD bit;
        UINT id;
    } kTexts[] = {{PMB_EXISTS, IDS_PROFILE_EXISTS},           {PMB_LIMIT, IDS_PROFILE_LIMIT},
                  {PMB_NOT_PROFILE, IDS_NOT_PROFILE_FILE},    {PMB_CANNOT_READ, IDS_CANNOT_READ_PROFILE},
                  {PMB_CANNOT_WRITE, IDS_CANNOT_WRITE_PROFILE}, {PMB_CANNOT_WRITE_INFO, IDS_CANNOT_WRITE_PROFILE_INFO},
                  {PMB_PRINTING, IDS_PROFILE_PRINTING}};
    UINT text = 0;
    for (const auto& t : kTexts)
        if (what & t.bit) {
            text = t.id;
            break;
        }
    if (!title || !text) return -1;
    WCHAR caption[256] = {}, message[256] = {};
    LoadStringW(UiModule(), title, caption, 256);
    LoadStringW(UiModule(), text, message, 256);
    return MessageBoxW(hOwner, message, caption, style | MB_ICONWARNING);
}

// ---- The lock -------------------------------------------------------------------

namespace {
// One machine-wide mutex per printer key guards the read-check-write.
HANDLE LockMutex(LPCWSTR keyPath) {
    WCHAR name[MAX_PATH] = u"Global\\KorvProfileLock,";
    size_t at = std::char_traits<char16_t>::length(name);
    for (LPCWSTR p = keyPath; *p && at + 1 < MAX_PATH; ++p) name[at++] = *p == u'\\' ? u',' : *p;
    name[at] = 0;
    return CreateMutexW(nullptr, FALSE, name);
}
}  // namespace

// The lock itself is a machine-wide registry value: 1 means taken, while another value or an
// unreadable item means free. The mutex covers only the check and the write, so two sheets cannot
// both find the value free. It is released before returning, whereas the value stays 1 until
// ReleaseProfileLock.
BOOL TakeProfileLock(LPCWSTR keyPath) {
    HANDLE mutex = LockMutex(keyPath);
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    DWORD value = 0;
    BOOL owns = !ReadMachineProfileItem(keyPath, kPermission, reinterpret_cast<BYTE*>(&value), sizeof value) ||
                value != 1;
    if (owns) {
        value = 1;
        WriteMachineProfileItem(keyPath, kPermission, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return owns;
}

// Writes 0 without checking who set the value, so call it only after TakeProfileLock answered
// TRUE; otherwise it would release another sheet's lock.
void ReleaseProfileLock(LPCWSTR keyPath) {
    const DWORD value = 0;
    WriteMachineProfileItem(keyPath, kPermission, reinterpret_cast<const BYTE*>(&value), sizeof value);
}
