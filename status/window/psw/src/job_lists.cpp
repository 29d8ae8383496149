// The three job lists: the current job's five rows from the stored status
// record, the printed-job history kept in memory, and the waiting jobs the
// job-watching thread hands over. Everything here runs on the window's
// thread.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "korv/driver_devmode.h"
#include "korv/status_manager.h"
#include "psw.h"

namespace {

// Both constants are bits of the record's dwJobStatus: this one makes a history row read Cancel
// instead of Done, and the next must be set before the current job's rows are filled.
constexpr DWORD kJobAborted = 1u << 2;
constexpr DWORD kJobPrinting = 1u << 3;
// Printer states under which the current job's rows stay empty.
constexpr DWORD kNoJobRowsMask = 0x3F2FE000;

// Items of the waiting list carry addresses of rows inside this table as their lParam, so the list
// has to be emptied before the table is freed or replaced.
std::unique_ptr<WaitingJobTable> g_rows;
// Holds copies of job id and status, not row pointers, so the selection outlives a change of
// table.
std::vector<WaitingPick> g_selection;
// Oldest job first. The entries come from PswAlloc, are released with PswFree, and serve as the
// lParam of the history list's items.
std::vector<PrintedJob*> g_printed;

// Null while the record is shorter than a whole status blob. The result points into Win().record,
// so it must not be kept across a change of that vector.
const EMON_STATUS_BLOB* StoredRecord() {
    const PswWindow& w = Win();
    return w.record.size() >= sizeof(EMON_STATUS_BLOB) ? reinterpret_cast<const EMON_STATUS_BLOB*>(w.record.data())
                                                     : nullptr;
}

// "%d", "%u" or "%-2d" (flags and width as printf) filled with one value;
// anything else in the text is kept as it stands.
std::u16string FormatOne(const std::u16string& format, DWORD value, bool isSigned) {
    // Just the first percent sign is looked at; a second specifier would come out as plain text.
    const size_t at = format.find(u'%');
    if (at == std::u16string::npos) return format;
    size_t i = at + 1;
    // A minus sign asks for padding on the right. A zero flag is skipped without effect, since the
    // padding below is made of spaces.
    bool left = false;
    while (i < format.size() && (format[i] == u'-' || format[i] == u'0')) left |= format[i++] == u'-';
    size_t width = 0;
    while (i < format.size() && format[i] >= u'0' && format[i] <= u'9') width = width * 10 + (format[i++] - u'0');
    // An unsupported conversion or a text ending inside the specifier returns the format
    // unchanged.
    if (i >= format.size() || (format[i] != u'd' && format[i] != u'u')) return format;
    std::u16string digits;
    const bool negative = isSigned && format[i] == u'd' && LONG(value) < 0;
    // The negation runs in 64 bits, so the lowest LONG, -2147483648, yields the digits 2147483648
    // without overflow.
    unsigned long long v = negative ? 0ull - (unsigned long long)(LONG(value)) : value;
    // The body runs at least once, so zero gives the digit 0 and not an empty text.
    do {
        digits.insert(digits.begin(), char16_t(u'0' + v % 10));
        v /= 10;
    } while (v);
    if (negative) digits.insert(digits.begin(), u'-');
    // The width comes from a loadable text; the cap keeps a huge number there from asking for a
    // huge pad.
    width = std::min<size_t>(width, 32);
    if (digits.size() < width) {
        const std::u16string pad(width - digits.size(), u' ');
        digits = left ? digits + pad : pad + digits;
    }
    // With "%-2d hours" and 3, the digits become "3 " and the result is "3  hours", with two
    // spaces.
    return format.substr(0, at) + digits + format.substr(i + 1);
}

// The capacity counts the terminator and must be at least 1, because 0 would wrap in the
// subtraction. A 260-character field takes up to 259 characters of text.
void CopyCut(WCHAR* to, size_t capacity, const std::u16string& text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n * sizeof(WCHAR));
    to[n] = 0;
}

// The pages-per-sheet index of a DEVMODE of `have` bytes (-1: no reduction),
// and whether it is ours with the overlay on. A record is ours by its
// private part's size; one shorter than its sizes claim is not.
int PagesPerSheetIndex(const BYTE* dm, DWORD have, bool* overlayOn) {
    *overlayOn = false;
    // dmSize and dmDriverExtra both lie before dmFields, so this length is enough to read the two
    // sizes.
    if (!dm || have < offsetof(DEVMODEW, dmFields)) return -1;
    WORD size = 0, extra = 0;
    // The bytes are copied out because dm need not be aligned for a direct WORD read.
    std::memcpy(&size, dm + offsetof(DEVMODEW, dmSize), 2);
    std::memcpy(&extra, dm + offsetof(DEVMODEW, dmDriverExtra), 2);
    if (extra == DRIVER_DEVMODE_PRIVATE_SIZE && DWORD(size) + extra <= have) {
        // The offset is the size the record states, not sizeof(DEVMODEW), so a public part of
        // another length still leads to the right place.
        const BYTE* priv = dm + size;  // the private part follows the public one
        SHORT index = 0;
        std::memcpy(&index, priv + offsetof(DEVMODE_PRIVATE, wPagesPerSheet), 2);
        *overlayOn = priv[offsetof(DEVMODE_PRIVATE, bOverlay)] == 1;
        return index;
    }
    // Another driver's record: the index where an older record of ours kept
    // it, when the record says it reaches that far and really does.
    if (std::min<DWORD>(DWORD(size) + extra, have) >= 493) {
        // The value takes bytes 491 and 492, hence the minimum of 493 bytes above.
        WORD index = 0;
        std::memcpy(&index, dm + 491, 2);
        return index;
    }
    return -1;
}

// Divides by 2, 4, 8 or 9 and rounds up, so a partly filled sheet counts: 5 pages with index 2
// give 1 + 1 = 2 sheets. Adding the remainder test after the division cannot overflow, as n + 3
// could. Other indexes, -1 included, leave the count alone.
DWORD Reduce(DWORD n, int index) {
    switch (index) {
    case 1: return n / 2 + (n % 2 != 0);
    case 2: return n / 4 + (n % 4 != 0);
    case 3: return n / 8 + (n % 8 != 0);
    case 4: return n / 9 + (n % 9 != 0);
    default: return n;
    }
}

std::u16string Unsigned(DWORD value) { return FormatOne(u"%u", value, false); }

void SetCurrentValue(int row, const std::u16string& text) {
    HWND list = Win().current;
    if (!list) return;
    // Only a changed value is set: setting repaints, and painting refreshes.
    WCHAR now[512] = {};
    // The buffer takes 511 characters plus the terminator, more than the 259 to which the document
    // name is cut, so an unchanged name compares equal.
    LVITEMW get{};
    get.iSubItem = 1;
    get.pszText = now;
    get.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&get));
    if (text == now) return;
    // The item structure wants a writable pointer, so the text is copied first.
    std::u16string value = text;
    LVITEMW set{};
    set.iSubItem = 1;
    set.pszText = value.data();
    SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&set));
}

// The list stores no texts for these items; it asks for them when needed, and FillJobDisplayInfo
// answers from the object behind lParam. That object must therefore live as long as the item.
void InsertCallbackItem(HWND list, int index, LPARAM lParam) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = index;
    item.pszText = LPSTR_TEXTCALLBACKW;
    item.lParam = lParam;
    const int at = int(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    if (at < 0) return;
    // Inserting sets column 0 alone, so the other four columns are marked as callbacks one by one,
    // at the index the list really returned.
    for (int column = 1; column < 5; ++column) {
        LVITEMW cell{};
        cell.iSubItem = column;
        cell.pszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(list, LVM_SETITEMTEXTW, WPARAM(at), reinterpret_cast<LPARAM>(&cell));
    }
}

void SetDisplayText(NMLVDISPINFOW* info, const std::u16string& text) {
    // The length check also guards the subtraction below, which would go wrong for a buffer of
    // zero characters.
    if (!(info->item.mask & LVIF_TEXT) || !info->item.pszText || info->item.cchTextMax <= 0) return;
    const size_t n = std::min(text.size(), size_t(info->item.cchTextMax - 1));
    std::memcpy(info->item.pszText, text.data(), n * sizeof(WCHAR));
    info->item.pszText[n] = 0;
}

std::u16string LocalNowText() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return UserTimeText(now);
}

}  // namespace

// ---- Sheets and texts ------------------------------------------------------------

DWORD SheetsOfJob(DWORD totalPages, const void* devMode, DWORD cbDevMode, LPCWSTR datatype, bool halveOverlay) {
    // Halving comes before the reduction: 20 pages of a RAW job with the overlay on and index 2
    // become 10, then 3 sheets.
    DWORD n = totalPages;
    bool overlayOn = false;
    const int index = PagesPerSheetIndex(static_cast<const BYTE*>(devMode), cbDevMode, &overlayOn);
    // The overlay doubles the page count of a RAW job.
    if (halveOverlay && overlayOn && datatype && lstrcmpW(datatype, u"RAW") == 0) n /= 2;
    return Reduce(n, index);
}

std::u16string WaitingStatusText(DWORD s) {
    static const struct {
        DWORD bit;
        UINT id;
        const char16_t* text;
    } kTexts[] = {{JOB_STATUS_PAUSED, 2032, u"Paused"},     {JOB_STATUS_ERROR, 2033, u"Error"},
                  {JOB_STATUS_DELETING, 2034, u"Deleting"}, {JOB_STATUS_SPOOLING, 2035, u"Spooling"},
                  {JOB_STATUS_PRINTING, 2036, u"Printing"}, {JOB_STATUS_OFFLINE, 2037, u"Offline"},
                  {JOB_STATUS_PAPEROUT, 2038, u"PaperOut"}, {JOB_STATUS_PRINTED, 2039, u"Printed"}};
    // The order of the table is the priority when several bits are set: a job both paused and
    // printing reads Paused. A status with none of these bits reads Waiting.
    for (const auto& t : kTexts)
        if (s & t.bit) return LoadPswString(t.id, t.text);
    return LoadPswString(2040, u"Waiting");
}

std::u16string WaitingPagesText(const WaitingJobRow& row) {
    const JOB_INFO_2W& job = row.info;
    // A job with its own DEVMODE is counted by that; otherwise the printer's default DEVMODE is
    // fetched below. If that fails too, the plain page total is shown.
    if (job.pDevMode) return Unsigned(SheetsOfJob(job.TotalPages, job.pDevMode, row.cbDevMode, job.pDatatype));
    HANDLE printer = nullptr;
    if (!OpenPrinterW(Psw().printerName, &printer, nullptr)) return Unsigned(job.TotalPages);
    DWORD pages = job.TotalPages, needed = 0;
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1, 0);
    if (needed && GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        const BYTE* dm = reinterpret_cast<const BYTE*>(info->pDevMode);
        // The DEVMODE lies in the same buffer as the printer info, so the bytes from it to the
        // buffer's end bound what may be read.
        const BYTE* end = buffer.data() + buffer.size();
        if (dm && dm >= buffer.data() && dm < end)
            pages = SheetsOfJob(job.TotalPages, dm, DWORD(end - dm), nullptr, false);
    }
    ClosePrinter(printer);
    return Unsigned(pages);
}

std::u16string UserTimeText(const SYSTEMTIME& local) {
    WCHAR format[80] = {}, text[80] = {};
    // Without a format of the user's own, the null passed below selects the locale's default time
    // format.
    const bool haveFormat = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, format, 80) > 0;
    if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &local, haveFormat ? format : nullptr, text, 80) <= 0) return {};
    return text;
}

// Values are rounded down and units change at two: 7200 gives 2 hours, 7199 gives 119 minutes, 120
// gives 2 minutes and 119 stays in seconds. Hours and minutes thus never fall below 2, and only
// seconds need a singular text.
std::u16string TimeLeftText(DWORD s) {
    if (s >= 7200) return FormatOne(LoadPswString(2005, u"%-2d hours"), s / 3600, true);
    if (s < 120) return FormatOne(s == 1 ? LoadPswString(2008, u"%-2d second") : LoadPswString(2007, u"%-2d seconds"), s, true);
    return FormatOne(LoadPswString(2006, u"%-2d minutes"), s / 60, true);
}

// ---- The waiting list --------------------------------------------------------------

const WaitingJobTable* CurrentWaitingRows() { return g_rows.get(); }

// Also runs from DetachJobLists, when the list window may already be destroyed, hence the IsWindow
// test. The items go before the rows they point to.
void ForgetWaitingRows() {
    if (Win().waiting && IsWindow(Win().waiting)) SendMessageW(Win().waiting, LVM_DELETEALLITEMS, 0, 0);
    g_rows.reset();
    ClearWaitingSelection();
}

const std::vector<WaitingPick>& WaitingSelection() { return g_selection; }

void CollectWaitingSelection() {
    g_selection.clear();
    HWND list = Win().waiting;
    if (list) {
        // Starting from -1 makes the search include item 0. Each found index is the start of the
        // next search, so skipping an unusable item below still moves on.
        for (int i = -1; g_selection.size() < PSW_MAX_WAITING_SELECTION;) {
            i = int(SendMessageW(list, LVM_GETNEXTITEM, WPARAM(i), MAKELPARAM(LVNI_SELECTED, 0)));
            if (i < 0) break;
            LVITEMW item{};
            item.mask = LVIF_PARAM;
            item.iItem = i;
            if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)) || !item.lParam) continue;
            const auto* row = reinterpret_cast<const WaitingJobRow*>(item.lParam);
            g_selection.push_back({row->info.JobId, row->info.Status});
        }
    }
    Win().waitingSelected = int(g_selection.size());
}

void ReadWaitingSelection() { CollectWaitingSelection(); }

void ClearWaitingSelection() {
    g_selection.clear();
    Win().waitingSelected = 0;
}

void TakeWaitingRows() {
    // TakePendingRows gives up ownership of the table. Null means nothing new is waiting, and the
    // rows on show stay.
    std::unique_ptr<WaitingJobTable> fresh(TakePendingRows());
    if (!fresh) return;
    HWND list = Win().waiting;
    // The list points into the old table: emptied before that is freed.
    if (list) SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    // The new table is in place before its items are inserted, because FillJobDisplayInfo accepts
    // only row addresses inside g_rows.
    std::unique_ptr<WaitingJobTable> old = std::exchange(g_rows, std::move(fresh));
    std::vector<WaitingPick> kept;
    for (size_t i = 0; i < g_rows->rows.size(); ++i) {
        // The address of this element goes into the list, so the vector must not grow or shrink
        // afterwards.
        WaitingJobRow& row = g_rows->rows[i];
        if (list) InsertCallbackItem(list, int(i), reinterpret_cast<LPARAM>(&row));
        // Jobs are matched by id, since positions shift between tables: if job 7 was selected in
        // row 2 and now stands in row 0, row 0 is selected.
        const bool wasSelected = std::any_of(g_selection.begin(), g_selection.end(),
                                             [&](const WaitingPick& p) { return p.jobId == row.info.JobId; });
        if (!wasSelected || kept.size() >= PSW_MAX_WAITING_SELECTION) continue;
        kept.push_back({row.info.JobId, row.info.Status});
        if (list) {
            LVITEMW state{};
            state.stateMask = LVIS_SELECTED;
            state.state = LVIS_SELECTED;
            SendMessageW(list, LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&state));
        }
    }
    // Selected jobs missing from the new table drop out here, and the kept ones carry their fresh
    // status.
    g_selection = std::move(kept);
    Win().waitingSelected = int(g_selection.size());
    old.reset();
    UpdateJobControls(false, false);
}

// ---- The printed-job history ---------------------------------------------------------

size_t PrintedJobCount() { return g_printed.size(); }

const PrintedJob* PrintedJobAt(size_t index) { return index < g_printed.size() ? g_printed[index] : nullptr; }

// The items are deleted first, as they point to the jobs freed next.
void ResetPrintedHistory() {
    if (Win().printed) SendMessageW(Win().printed, LVM_DELETEALLITEMS, 0, 0);
    for (PrintedJob* job : g_printed) PswFree(job);
    g_printed.clear();
}

void AddPrintedJob(LPCWSTR documentName) {
    PswWindow& w = Win();
    const EMON_STATUS_BLOB* r = StoredRecord();
    // At the limit the oldest job makes room: its item at index 0 goes first, then its memory,
    // then its entry, which keeps list and vector in the same order.
    if (g_printed.size() >= PSW_MAX_PRINTED_JOBS) {
        if (w.printed) SendMessageW(w.printed, LVM_DELETEITEM, 0, 0);
        PswFree(g_printed.front());
        g_printed.erase(g_printed.begin());
    }
    auto* job = static_cast<PrintedJob*>(PswAlloc(sizeof(PrintedJob)));
    if (!job) return;
    std::memset(job, 0, sizeof *job);
    CopyCut(job->document, 260, documentName ? documentName : u"");
    // Without a stored record the job is entered as Done, with no owner and 0 pages.
    const bool aborted = r && (r->dwJobStatus & kJobAborted);
    CopyCut(job->result, 64, aborted ? LoadPswString(2041, u"Cancel") : LoadPswString(2042, u"Done"));
    CopyCut(job->owner, 64, r ? RecordString(r->pszUser) : u"");
    job->pages = r ? r->dwPagesPrinted : 0;
    CopyCut(job->printedAt, 64, LocalNowText());
    // Entered before the item is inserted, so that a text request for the new item finds the job
    // in g_printed.
    g_printed.push_back(job);
    if (w.printed) InsertCallbackItem(w.printed, int(g_printed.size() - 1), reinterpret_cast<LPARAM>(job));
    if (w.detail) InvalidateRect(w.detail, nullptr, TRUE);
}

// ---- List texts ---------------------------------------------------------------------

void FillJobDisplayInfo(NMLVDISPINFOW* info, bool printed) {
    if (!info) return;
    if (printed) {
        const auto* job = reinterpret_cast<const PrintedJob*>(info->item.lParam);
        // Just the pointer value is compared here; the job is read once it is known to be in the
        // history. An unknown one gets an empty text.
        if (std::find(g_printed.begin(), g_printed.end(), job) == g_printed.end()) return SetDisplayText(info, u"");
        switch (info->item.iSubItem) {
        case 0: return SetDisplayText(info, job->document);
        case 1: return SetDisplayText(info, job->result);
        case 2: return SetDisplayText(info, job->owner);
        case 3: return SetDisplayText(info, Unsigned(job->pages));
        case 4: return SetDisplayText(info, job->printedAt);
        default: return SetDisplayText(info, u"");
        }
    }
    const auto* row = reinterpret_cast<const WaitingJobRow*>(info->item.lParam);
    // The same test for waiting rows, by address range; without a table no row is known.
    const bool known = g_rows && row >= g_rows->rows.data() && row < g_rows->rows.data() + g_rows->rows.size();
    if (!known) return SetDisplayText(info, u"");
    const JOB_INFO_2W& job = row->info;
    switch (info->item.iSubItem) {
    case 0: return SetDisplayText(info, job.pDocument ? job.pDocument : u"");
    case 1: return SetDisplayText(info, WaitingStatusText(job.Status));
    case 2: return SetDisplayText(info, job.pUserName ? job.pUserName : u"");
    case 3: return SetDisplayText(info, WaitingPagesText(*row));
    case 4: {
        SYSTEMTIME local{};
        SetDisplayText(info, SystemTimeToTzSpecificLocalTime(nullptr, &job.Submitted, &local) ? UserTimeText(local)
                                                                                              : std::u16string());
        // Answering for the last column also re-reads the selection and updates the job controls,
        // so drawing the list has this side effect.
        CollectWaitingSelection();
        UpdateJobControls(false, false);
        return;
    }
    default: return SetDisplayText(info, u"");
    }
}

// ---- The current job -----------------------------------------------------------------

CurrentJobValues CurrentJobRowValues() {
    CurrentJobValues out;
    const EMON_STATUS_BLOB* r = StoredRecord();
    // All five values stay empty unless a job is printing and none of the masked printer states is
    // set.
    if (!r || !(r->dwJobStatus & kJobPrinting) || (r->dwPrinterStatus & kNoJobRowsMask)) return out;
    out.value[0] = KeptDocumentName();
    out.value[1] = RecordString(r->pszUser).substr(0, 256);
    std::u16string machine = RecordString(r->pszMachine);
    // A name such as \\SERVER1 is shown as SERVER1, and the 15-character cut applies after the
    // backslashes are gone.
    if (machine.starts_with(u"\\\\")) machine.erase(0, 2);
    out.value[2] = machine.substr(0, 15);
    const DWORD code = Win().display.dwCode;
    const bool noTimes = (code >= 201 && code <= 204) || code == 402 || code == 403 || code == 405 || r->dwJobId == 0;
    // The document, user and machine values filled so far are still returned; only the two times
    // stay empty.
    if (noTimes) return out;
    const PswTimeLeft left = ComputeTimeLeft();
    out.value[3] = TimeLeftText(left.seconds);
    SYSTEMTIME finish{};
    // Supplies a valid date for the formatting call; the time fields are then overwritten with the
    // finish time.
    GetLocalTime(&finish);
    finish.wHour = left.hour;
    finish.wMinute = left.minute;
    finish.wSecond = left.second;
    finish.wMilliseconds = 0;
    out.value[4] = UserTimeText(finish);
    return out;
}

void RefreshCurrentJobRows() {
    const CurrentJobValues values = CurrentJobRowValues();
    // Empty values are written too, which clears the rows once the job is over.
    for (int i = 0; i < 5; ++i) SetCurrentValue(i, values.value[i]);
}
