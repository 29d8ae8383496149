// Change notifications: watches on a printer's (or the machine's) changes,
// kept where the queue is (the service, or the process without one), each
// with an event that a change in its filter sets; and the Windows functions
// on top of them, which answer the current job and printer data as
// PRINTER_NOTIFY_INFO.
#include <cstdlib>
#include <map>
#include <mutex>

#include "plat/handles.h"
#include "spooler_internal.h"
#include "win/spool_notify.h"
#include "win/sync.h"

namespace plat::spooler::detail {

namespace {

// Keeps a table of watches, each pairing a filter with an event, and runs the Windows
// change-notification calls on top of it. RaiseChange gathers matching bits in a watch and sets
// its event; TakeChanges hands those bits over and clears them. FindFirstPrinterChangeNotification
// gets a watch and files the requested fields under its event handle,
// FindNextPrinterChangeNotification resets the event, takes the bits and packs current values
// through InfoBuilder, and FindClosePrinterChangeNotification undoes the registration. Watches and
// notifications sit in two tables, each under its own lock, and no function here takes one lock
// while holding the other.
struct Watch {
    std::u16string printer;  // empty: every printer of the machine
    DWORD filter = 0;
    // Bits raised since the last TakeChanges. Several changes between two takes merge here, so a
    // watch tells which kinds of change happened, not how often.
    DWORD pending = 0;
    HANDLE event = nullptr;
    // True makes RemoveWatch and ResetWatches close the event; otherwise closing it stays with
    // whoever supplied it.
    bool ownsEvent = false;
};

struct Watches {
    std::mutex lock;
    std::map<DWORD, Watch> byId;
    // Counting starts at 1, so the 0 that a fresh Notification carries is not the id of the first
    // watch.
    DWORD next = 1;
};

// The table is built on first use, which C++ makes safe when several threads arrive at once.
Watches& W() {
    static Watches* watches = new Watches;  // outlives static destructors of callers
    return *watches;
}

}  // namespace

namespace queue {

// The event passes to the table only on success: a rejected call has stored nothing, so the caller
// still has to dispose of the event, whatever ownsEvent says.
DWORD AddWatch(const std::u16string& printer, DWORD filter, HANDLE event, bool ownsEvent, DWORD* id) {
    if (!event || !(filter & PRINTER_CHANGE_ALL)) return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> guard(W().lock);
    const DWORD watch = W().next++;
    // Only known change bits are kept, so RaiseChange can test a watch with a plain AND.
    W().byId[watch] = Watch{printer, filter & PRINTER_CHANGE_ALL, 0, event, ownsEvent};
    *id = watch;
    return ERROR_SUCCESS;
}

// Reading and clearing happen under one lock, so a change raised by another thread lands either in
// this answer or in the next one. For an unknown id the output is left untouched.
DWORD TakeChanges(DWORD id, DWORD* changes) {
    std::lock_guard<std::mutex> guard(W().lock);
    auto it = W().byId.find(id);
    if (it == W().byId.end()) return ERROR_INVALID_HANDLE;
    *changes = it->second.pending;
    it->second.pending = 0;
    return ERROR_SUCCESS;
}

// An unknown id is ignored, so removing a watch twice does no harm.
void RemoveWatch(DWORD id) {
    Watch gone;
    {
        std::lock_guard<std::mutex> guard(W().lock);
        auto it = W().byId.find(id);
        if (it == W().byId.end()) return;
        // The watch is copied out so that its event can be closed after the lock is released.
        // Since RaiseChange sets events under that lock, it can no longer reach this one once the
        // entry is erased.
        gone = it->second;
        W().byId.erase(it);
    }
    if (gone.ownsEvent) CloseHandle(gone.event);
}

void RaiseChange(const std::u16string& printer, DWORD changes) {
    std::lock_guard<std::mutex> guard(W().lock);
    for (auto& [id, watch] : W().byId) {
        // A change of the machine (a form, a driver) reaches every watch;
        // a printer's change its own watches and the machine's.
        if (!printer.empty() && !watch.printer.empty() && !EqualNoCase(watch.printer, printer)) continue;
        // For example, changes of PRINTER_CHANGE_ADD_JOB and PRINTER_CHANGE_SET_PRINTER against a
        // filter of PRINTER_CHANGE_JOB leave just the add-job bit; with nothing left the event is
        // not set and the waiter sleeps on.
        const DWORD mine = changes & watch.filter;
        if (!mine) continue;
        watch.pending |= mine;
        SetEvent(watch.event);
    }
}

// Empties the table but does not restart the id counter, so an id from before the reset is not
// handed to a new watch and mistaken for it.
void ResetWatches() {
    std::map<DWORD, Watch> gone;
    {
        std::lock_guard<std::mutex> guard(W().lock);
        // The swap takes all watches out in one step; their events are then closed without holding
        // the lock.
        gone.swap(W().byId);
    }
    for (auto& [id, watch] : gone)
        if (watch.ownsEvent) CloseHandle(watch.event);
}

}  // namespace queue

namespace {

// What FindFirstPrinterChangeNotification handed out: the event is the
// handle the caller waits on.
struct Notification {
    // Borrowed, not owned: it is looked up again on each request for data, so the caller must keep
    // the printer handle open for as long as it wants that data.
    HANDLE printer = nullptr;
    DWORD watch = 0;
    // Kept in the order requested, duplicates included; the answer repeats that order for each
    // printer and job.
    std::vector<WORD> printerFields, jobFields;
    // Set whenever options were passed, even with no types in them; such a caller gets a block
    // with a Count of 0.
    bool withInfo = false;
};

// Guards the map alone. The functions below copy an entry out and release the lock before calling
// into the queue or the driver data.
std::mutex g_notificationsLock;
std::map<HANDLE, Notification> g_notifications;

// Highest field numbers accepted in a request; FindFirstPrinterChangeNotification rejects anything
// above them.
constexpr WORD kLastJobField = JOB_NOTIFY_FIELD_BYTES_PRINTED;
constexpr WORD kLastPrinterField = PRINTER_NOTIFY_FIELD_BYTES_PRINTED;

// Builds the answer: one block holding the header, the entries and the data
// they point to, freed by FreePrinterNotifyInfo.
class InfoBuilder {
public:
    // One value of the answer: isDword says whether value or data holds it. The bytes are a copy,
    // because the job and printer records they come from are gone before Finish runs.
    struct Entry {
        WORD type, field;
        DWORD id;
        bool isDword;
        DWORD value;
        Bytes data;
    };

    void Dword(WORD type, WORD field, DWORD id, DWORD value) { entries_.push_back({type, field, id, true, value, {}}); }
    void Data(WORD type, WORD field, DWORD id, const void* data, size_t size) {
        const BYTE* bytes = static_cast<const BYTE*>(data);
        entries_.push_back({type, field, id, false, 0, Bytes(bytes, bytes + size)});
    }
    void Text(WORD type, WORD field, DWORD id, const std::u16string& text) {
        // The terminating zero is counted in the size: "Doc" becomes 4 units, 8 bytes.
        Data(type, field, id, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    }

    // Works in two passes: the first adds up the size, the second fills the block, with the
    // entries in front and their data behind. Returns null when memory runs out.
    PRINTER_NOTIFY_INFO* Finish() const {
        const size_t head = offsetof(PRINTER_NOTIFY_INFO, aData) +
                            std::max<size_t>(entries_.size(), 1) * sizeof(PRINTER_NOTIFY_INFO_DATA);
        size_t total = head;
        // Each piece of data is rounded up to 8 bytes, so the next one starts aligned: 10 bytes
        // take 16, 8 take 8, 0 take none. The step in the fill loop must use the same rounding, or
        // the data would run past the block.
        for (const auto& e : entries_) total += (e.data.size() + 7) & ~size_t(7);
        auto* info = static_cast<PRINTER_NOTIFY_INFO*>(std::calloc(1, total));
        if (!info) return nullptr;
        info->Version = 2;
        info->Flags = 0;
        info->Count = static_cast<DWORD>(entries_.size());
        BYTE* at = reinterpret_cast<BYTE*>(info) + head;
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& e = entries_[i];
            PRINTER_NOTIFY_INFO_DATA& d = info->aData[i];
            d.Type = e.type;
            d.Field = e.field;
            d.Id = e.id;
            if (e.isDword) {
                // A number lives inside the entry itself, so the data position does not move.
                d.NotifyData.adwData[0] = e.value;
                continue;
            }
            d.NotifyData.Data.cbBuf = static_cast<DWORD>(e.data.size());
            d.NotifyData.Data.pBuf = e.data.empty() ? nullptr : at;
            if (!e.data.empty()) std::memcpy(at, e.data.data(), e.data.size());
            at += (e.data.size() + 7) & ~size_t(7);
        }
        return info;
    }

private:
    std::vector<Entry> entries_;
};

// Most values come from the job, but port and print processor come from the printer's record.
// Fields with no stored value get an empty text, a zero or empty data, so the caller still finds
// an entry for them.
void AddJobField(InfoBuilder& b, const JobRecord& job, const PrinterRecord& printer, WORD field) {
    const WORD t = JOB_NOTIFY_TYPE;
    const DWORD id = job.id;
    switch (field) {
    case JOB_NOTIFY_FIELD_PRINTER_NAME: return b.Text(t, field, id, job.printer);
    case JOB_NOTIFY_FIELD_MACHINE_NAME: return b.Text(t, field, id, job.machine);
    case JOB_NOTIFY_FIELD_PORT_NAME: return b.Text(t, field, id, printer.port);
    case JOB_NOTIFY_FIELD_USER_NAME:
    case JOB_NOTIFY_FIELD_NOTIFY_NAME: return b.Text(t, field, id, job.user);
    case JOB_NOTIFY_FIELD_DATATYPE: return b.Text(t, field, id, job.datatype);
    case JOB_NOTIFY_FIELD_PRINT_PROCESSOR: return b.Text(t, field, id, printer.printProcessor);
    case JOB_NOTIFY_FIELD_PARAMETERS: return b.Text(t, field, id, u"");
    case JOB_NOTIFY_FIELD_DRIVER_NAME: return b.Text(t, field, id, job.driver);
    case JOB_NOTIFY_FIELD_DEVMODE: return b.Data(t, field, id, job.devMode.data(), job.devMode.size());
    case JOB_NOTIFY_FIELD_STATUS: return b.Dword(t, field, id, job.status);
    case JOB_NOTIFY_FIELD_STATUS_STRING: return b.Text(t, field, id, u"");
    case JOB_NOTIFY_FIELD_SECURITY_DESCRIPTOR: return b.Data(t, field, id, nullptr, 0);
    case JOB_NOTIFY_FIELD_DOCUMENT: return b.Text(t, field, id, job.document);
    case JOB_NOTIFY_FIELD_PRIORITY: return b.Dword(t, field, id, job.priority);
    case JOB_NOTIFY_FIELD_POSITION: return b.Dword(t, field, id, job.position);
    case JOB_NOTIFY_FIELD_SUBMITTED: return b.Data(t, field, id, &job.submitted, sizeof(SYSTEMTIME));
    case JOB_NOTIFY_FIELD_START_TIME:
    case JOB_NOTIFY_FIELD_UNTIL_TIME:
    case JOB_NOTIFY_FIELD_TIME: return b.Dword(t, field, id, 0);
    case JOB_NOTIFY_FIELD_TOTAL_PAGES: return b.Dword(t, field, id, job.totalPages);
    case JOB_NOTIFY_FIELD_PAGES_PRINTED: return b.Dword(t, field, id, job.pagesPrinted);
    case JOB_NOTIFY_FIELD_TOTAL_BYTES: return b.Dword(t, field, id, job.size);
    case JOB_NOTIFY_FIELD_BYTES_PRINTED:
        // There is no running count of bytes: a job reports 0 until its status has
        // JOB_STATUS_PRINTED, then its full size.
        return b.Dword(t, field, id, (job.status & JOB_STATUS_PRINTED) ? job.size : 0);
    default: return;
    }
}

// The id is the printer's index in the caller's list, whereas job entries carry the job's own id.
// An unlisted field is answered with 0 here, while AddJobField adds no entry.
void AddPrinterField(InfoBuilder& b, const PrinterRecord& p, DWORD id, WORD field) {
    const WORD t = PRINTER_NOTIFY_TYPE;
    switch (field) {
    case PRINTER_NOTIFY_FIELD_SERVER_NAME: return b.Text(t, field, id, p.server);
    case PRINTER_NOTIFY_FIELD_PRINTER_NAME: return b.Text(t, field, id, p.name);
    case PRINTER_NOTIFY_FIELD_SHARE_NAME: return b.Text(t, field, id, p.share);
    case PRINTER_NOTIFY_FIELD_PORT_NAME: return b.Text(t, field, id, p.port);
    case PRINTER_NOTIFY_FIELD_DRIVER_NAME: return b.Text(t, field, id, p.driver);
    case PRINTER_NOTIFY_FIELD_COMMENT: return b.Text(t, field, id, p.comment);
    case PRINTER_NOTIFY_FIELD_LOCATION: return b.Text(t, field, id, p.location);
    case PRINTER_NOTIFY_FIELD_DEVMODE: return b.Data(t, field, id, p.devMode.data(), p.devMode.size());
    case PRINTER_NOTIFY_FIELD_SEPFILE: return b.Text(t, field, id, p.sepFile);
    case PRINTER_NOTIFY_FIELD_PRINT_PROCESSOR: return b.Text(t, field, id, p.printProcessor);
    case PRINTER_NOTIFY_FIELD_PARAMETERS: return b.Text(t, field, id, p.parameters);
    case PRINTER_NOTIFY_FIELD_DATATYPE: return b.Text(t, field, id, p.datatype);
    case PRINTER_NOTIFY_FIELD_SECURITY_DESCRIPTOR: return b.Data(t, field, id, nullptr, 0);
    case PRINTER_NOTIFY_FIELD_ATTRIBUTES: return b.Dword(t, field, id, p.attributes);
    case PRINTER_NOTIFY_FIELD_PRIORITY: return b.Dword(t, field, id, p.priority);
    case PRINTER_NOTIFY_FIELD_DEFAULT_PRIORITY: return b.Dword(t, field, id, p.defaultPriority);
    case PRINTER_NOTIFY_FIELD_START_TIME: return b.Dword(t, field, id, p.startTime);
    case PRINTER_NOTIFY_FIELD_UNTIL_TIME: return b.Dword(t, field, id, p.untilTime);
    case PRINTER_NOTIFY_FIELD_STATUS: return b.Dword(t, field, id, p.status);
    case PRINTER_NOTIFY_FIELD_STATUS_STRING: return b.Text(t, field, id, u"");
    case PRINTER_NOTIFY_FIELD_CJOBS: return b.Dword(t, field, id, p.jobs);
    default: return b.Dword(t, field, id, 0);  // page and byte counters are not kept
    }
}

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

}  // namespace plat::spooler::detail

using namespace plat::spooler::detail;

// Checks the whole request before creating a watch, so the early failures have nothing to undo. A
// server handle watches under an empty name, which RaiseChange matches with every printer.
HANDLE WINAPI FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD fdwOptions,
                                                 LPVOID pPrinterNotifyOptions) {
    (void)fdwOptions;  // PRINTER_NOTIFY_CATEGORY_* choose among 3D views; there is one here
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return INVALID_HANDLE_VALUE;
    Notification n;
    n.printer = hPrinter;
    if (pPrinterNotifyOptions) {
        const auto* options = static_cast<const PRINTER_NOTIFY_OPTIONS*>(pPrinterNotifyOptions);
        if (options->Version != 2 || (options->Count && !options->pTypes)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        for (DWORD i = 0; i < options->Count; ++i) {
            const PRINTER_NOTIFY_OPTIONS_TYPE& type = options->pTypes[i];
            const bool job = type.Type == JOB_NOTIFY_TYPE;
            // A type must be a job or printer type, and a non-zero field count needs a field
            // array; one bad type rejects the whole request.
            if ((!job && type.Type != PRINTER_NOTIFY_TYPE) || (type.Count && !type.pFields)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            auto& fields = job ? n.jobFields : n.printerFields;
            for (DWORD f = 0; f < type.Count; ++f) {
                if (type.pFields[f] > (job ? kLastJobField : kLastPrinterField)) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return INVALID_HANDLE_VALUE;
                }
                fields.push_back(type.pFields[f]);
            }
            // Asking for fields of a kind is asking for its changes.
            fdwFilter |= job ? PRINTER_CHANGE_JOB : PRINTER_CHANGE_PRINTER;
        }
        n.withInfo = true;
    }
    // Tested after the options have widened the filter, so a caller may pass a filter of 0 as long
    // as it names at least one type.
    if (!(fdwFilter & PRINTER_CHANGE_ALL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE event = nullptr;
    if (DWORD rc = WatchChanges(handle.server ? u"" : handle.printer, fdwFilter, &event, &n.watch)) {
        SetLastError(rc);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(g_notificationsLock);
    g_notifications[event] = std::move(n);
    return event;
}

BOOL WINAPI FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved,
                                              LPVOID* ppPrinterNotifyInfo) {
    (void)pvReserved;  // every answer is a full one, as a refresh gives
    if (ppPrinterNotifyInfo) *ppPrinterNotifyInfo = nullptr;
    Notification n;
    {
        std::lock_guard<std::mutex> guard(g_notificationsLock);
        auto it = g_notifications.find(hChange);
        if (it == g_notifications.end()) return FailWith(ERROR_INVALID_HANDLE);
        // Works on a copy, so the lock is not held while printers and jobs are read below.
        n = it->second;
    }
    // Reset before taking: a change after this sets the event again.
    ResetEvent(hChange);
    DWORD changes = 0;
    if (DWORD rc = TakeChanges(n.watch, &changes)) return FailWith(rc);
    if (pdwChange) *pdwChange = changes;
    // The change bits are already taken at this point; a caller that wants only those is done.
    if (!ppPrinterNotifyInfo || !n.withInfo) return TRUE;
    Handle handle;
    if (!GetHandle(n.printer, handle)) return FALSE;
    std::vector<std::u16string> printers;
    if (handle.server)
        printers = PrinterNames();
    else
        printers.push_back(handle.printer);
    InfoBuilder b;
    // The index advances past a deleted printer too: if the second of three is gone, the others
    // report ids 0 and 2.
    for (size_t index = 0; index < printers.size(); ++index) {
        PrinterRecord printer;
        // A connection's record is built from its name and its jobs are not listed, so it yields
        // no job entries and a job count of 0.
        if (handle.connection) {
            printer = ConnectionRecord(printers[index]);
        } else if (LoadPrinter(printers[index], printer) != ERROR_SUCCESS) {
            continue;  // deleted meanwhile
        }
        std::vector<JobRecord> jobs;
        if (!handle.connection)
            if (DWORD rc = JobsOf(printer.name, jobs)) return FailWith(rc);  // never a queue with jobs left out
        // Overwrites the loaded count with the length of the list just read, so
        // PRINTER_NOTIFY_FIELD_CJOBS agrees with the job entries in the same answer.
        printer.jobs = static_cast<DWORD>(jobs.size());
        for (WORD field : n.printerFields) AddPrinterField(b, printer, static_cast<DWORD>(index), field);
        for (const auto& job : jobs)
            for (WORD field : n.jobFields) AddJobField(b, job, printer, field);
    }
    auto* info = b.Finish();
    if (!info) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
    *ppPrinterNotifyInfo = info;
    return TRUE;
}

BOOL WINAPI FindClosePrinterChangeNotification(HANDLE hChange) {
    Notification n;
    {
        std::lock_guard<std::mutex> guard(g_notificationsLock);
        auto it = g_notifications.find(hChange);
        if (it == g_notifications.end()) return FailWith(ERROR_INVALID_HANDLE);
        n = it->second;
        // Erased under the lock, so of two threads closing the same handle only one goes on; the
        // other gets ERROR_INVALID_HANDLE.
        g_notifications.erase(it);
    }
    // The watch ends while the event handle is still open. Closing first would let a late change
    // signal a handle that is closed or already reused.
    EndWatch(n.watch);
    CloseHandle(hChange);
    return TRUE;
}

// One free is enough, since the texts and data lie in the same block as the header; null is
// accepted too.
BOOL WINAPI FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo) {
    std::free(pPrinterNotifyInfo);
    return TRUE;
}
