// The job-watching thread: spooler change notifications on the printer's
// jobs become a new table of waiting-job rows, which the thread hands to
// the window's thread. The window's thread alone owns the table it shows
// and list 509; the only thing the two threads share is the hand-over slot,
// whose lock is never held across a message call.
#include <map>
#include <mutex>
#include <utility>
#include <cstring>

#include "psw.h"

namespace {

// The newest table the window has not taken yet, and the window to tell.
struct HandOver {
    std::mutex lock;
    WaitingJobTable* pending = nullptr;
    HWND window = nullptr;
    bool closed = false;  // the window has gone: nothing waits for it any more
};
HandOver& Slot() {
    static HandOver slot;
    return slot;
}

// A string entry's text, or null when it is not a terminated string.
LPWSTR EntryText(const PRINTER_NOTIFY_INFO_DATA& d) {
    auto* text = static_cast<LPWSTR>(d.NotifyData.Data.pBuf);
    const DWORD chars = d.NotifyData.Data.cbBuf / sizeof(WCHAR);
    if (!text || chars == 0) return nullptr;
    for (DWORD i = 0; i < chars; ++i)
        if (!text[i]) return text;
    return nullptr;
}

}  // namespace

WaitingJobTable::~WaitingJobTable() {
    if (data) FreePrinterNotifyInfo(data);
}

WaitingJobTable* BuildWaitingRows(PPRINTER_NOTIFY_INFO data) {
    auto* table = new WaitingJobTable;
    table->data = data;
    if (!data) return table;
    std::map<DWORD, size_t> byId;
    for (DWORD i = 0; i < data->Count; ++i) {
        const PRINTER_NOTIFY_INFO_DATA& d = data->aData[i];
        if (d.Type != JOB_NOTIFY_TYPE) continue;
        auto [at, added] = byId.try_emplace(d.Id, table->rows.size());
        if (added) {
            table->rows.emplace_back();
            table->rows.back().info.JobId = d.Id;
        }
        WaitingJobRow& row = table->rows[at->second];
        switch (d.Field) {
        case JOB_NOTIFY_FIELD_USER_NAME: row.info.pUserName = EntryText(d); break;
        case JOB_NOTIFY_FIELD_STATUS: row.info.Status = d.NotifyData.adwData[0]; break;
        case JOB_NOTIFY_FIELD_DOCUMENT: row.info.pDocument = EntryText(d); break;
        case JOB_NOTIFY_FIELD_SUBMITTED:
            if (d.NotifyData.Data.pBuf && d.NotifyData.Data.cbBuf >= sizeof(SYSTEMTIME))
                std::memcpy(&row.info.Submitted, d.NotifyData.Data.pBuf, sizeof(SYSTEMTIME));
            break;
        case JOB_NOTIFY_FIELD_TOTAL_PAGES: row.info.TotalPages = d.NotifyData.adwData[0]; break;
        case JOB_NOTIFY_FIELD_DEVMODE:
            if (d.NotifyData.Data.pBuf && d.NotifyData.Data.cbBuf) {
                row.info.pDevMode = static_cast<LPDEVMODEW>(d.NotifyData.Data.pBuf);
                row.cbDevMode = d.NotifyData.Data.cbBuf;
            }
            break;
        case JOB_NOTIFY_FIELD_DATATYPE: row.info.pDatatype = EntryText(d); break;
        default: break;
        }
    }
    std::erase_if(table->rows, [](const WaitingJobRow& r) { return (r.info.Status & JOB_STATUS_PRINTED) != 0; });
    return table;
}

void HandOverWaitingRows(WaitingJobTable* table) {
    WaitingJobTable* dropped = nullptr;
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        if (Slot().closed) {
            dropped = table;
        } else {
            dropped = Slot().pending;
            Slot().pending = table;
            window = Slot().window;
        }
    }
    // A table the window never took is simply replaced by the newer one.
    delete dropped;
    if (window) PostMessageW(window, WM_PSW_JOB_ROWS, 0, 0);
}

void AttachJobLists(HWND main) {
    bool waiting = false;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        Slot().window = main;
        Slot().closed = false;
        waiting = Slot().pending != nullptr;
    }
    // A table that came before the window: taken once the message loop runs.
    if (main && waiting) PostMessageW(main, WM_PSW_JOB_ROWS, 0, 0);
}

void DetachJobLists() {
    WaitingJobTable* dropped = nullptr;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        Slot().window = nullptr;
        Slot().closed = true;
        dropped = std::exchange(Slot().pending, nullptr);
    }
    delete dropped;
    ForgetWaitingRows();
}

// Window thread: the slot's table, or null when none waits.
WaitingJobTable* TakePendingRows() {
    std::lock_guard<std::mutex> guard(Slot().lock);
    return std::exchange(Slot().pending, nullptr);
}

DWORD WINAPI JobWatchThread(LPVOID params) {
    const JOB_WATCH_PARAMS watch = *static_cast<const JOB_WATCH_PARAMS*>(params);
    PRINTER_NOTIFY_OPTIONS_TYPE type{};
    type.Type = JOB_NOTIFY_TYPE;
    type.Count = 7;
    type.pFields = const_cast<WORD*>(PSW_JOB_FIELDS);
    PRINTER_NOTIFY_OPTIONS options{};
    options.Version = 2;
    options.Flags = PRINTER_NOTIFY_OPTIONS_REFRESH;
    options.Count = 1;
    options.pTypes = &type;
    HANDLE change = FindFirstPrinterChangeNotification(watch.hPrinter, watch.dwChangeFlags, 0, &options);
    if (change == INVALID_HANDLE_VALUE || !change) return 1;

    // The jobs already queued when watching starts are listed at once, not
    // only after the next change.
    DWORD changes = 0;
    LPVOID info = nullptr;
    if (FindNextPrinterChangeNotification(change, &changes, &options, &info))
        HandOverWaitingRows(BuildWaitingRows(static_cast<PPRINTER_NOTIFY_INFO>(info)));

    const HANDLE waits[2] = {watch.hStopEvent, change};
    for (;;) {
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1) break;  // stopped, or the wait failed
        info = nullptr;
        if (!FindNextPrinterChangeNotification(change, &changes, &options, &info)) break;
        if (!(changes & (PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_SET_JOB | PRINTER_CHANGE_DELETE_JOB))) {
            if (info) FreePrinterNotifyInfo(static_cast<PPRINTER_NOTIFY_INFO>(info));
            continue;
        }
        HandOverWaitingRows(BuildWaitingRows(static_cast<PPRINTER_NOTIFY_INFO>(info)));
    }
    FindClosePrinterChangeNotification(change);
    return 0;
}

bool StartJobWatch() {
    PswProcess& p = Psw();
    p.watch = JOB_WATCH_PARAMS{CreateEventW(nullptr, TRUE, FALSE, nullptr), p.printer, 0xFF00, {0, 0}};
    if (!p.watch.hStopEvent) return false;
    p.watchThread = CreateThread(nullptr, 0, JobWatchThread, &p.watch, 0, nullptr);
    return p.watchThread != nullptr;
}

void StopJobWatch() {
    PswProcess& p = Psw();
    if (p.watch.hStopEvent) SetEvent(p.watch.hStopEvent);
    if (p.watchThread) {
        // The thread never waits for the window, so it ends promptly.
        WaitForSingleObject(p.watchThread, INFINITE);
        CloseHandle(p.watchThread);
        p.watchThread = nullptr;
    }
    if (p.watch.hStopEvent) CloseHandle(p.watch.hStopEvent);
    p.watch = JOB_WATCH_PARAMS{};
}

bool RestartJobWatch() {
    PswProcess& p = Psw();
    DWORD code = STILL_ACTIVE;
    if (p.watchThread && GetExitCodeThread(p.watchThread, &code) && code == STILL_ACTIVE) return false;
    // The thread has ended: it no longer reads the printer handle or the event.
    if (p.watchThread) CloseHandle(p.watchThread);
    p.watchThread = nullptr;
    if (p.watch.hStopEvent) CloseHandle(p.watch.hStopEvent);
    p.watch.hStopEvent = nullptr;
    if (p.printer) ClosePrinter(p.printer);
    p.printer = nullptr;
    HANDLE printer = nullptr;
    if (!OpenPrinterW(p.printerName, &printer, nullptr)) return false;  // the next tick tries again
    p.printer = printer;
    return StartJobWatch();
}
