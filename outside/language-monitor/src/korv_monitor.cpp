/*
 * Implements the spooler's language monitor calls on top of an engine and the port monitor below
 * it. OpenPortEx opens the port monitor, then the engine, then starts a control and a query
 * thread; ClosePort ends the threads first. Document data goes from WritePort into a
 * LanguageMonitor, which reaches the engine through EmonEngineCalls, while the control thread
 * watches the spooler's job for deletion. Status reports enter at OnStatus, are stored by folded
 * printer name and go on to the observer. Where locks nest, the order is docLock, State::lock,
 * watchLock.
 */
#include "langmon/korv_monitor.h"

#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "plat/handles.h"

namespace korv::langmon {

namespace {

constexpr DWORD kWatchIntervalMs = 1000;  // how often the control thread looks at the spooler's job
constexpr char16_t kGetStatus[] = u"GetStatus:";

std::u16string Upper(std::u16string text) {
    for (auto& c : text)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return text;
}

// One port opened by OpenPortEx; its address is the handle the spooler gets. source stays the one
// that opened the engine, even if SetEngineSource picks another later.
struct Port {
    std::u16string printer, portName;
    MONITOR below{};
    HANDLE belowHandle = nullptr;
    EngineSource* source = nullptr;
    EngineNode node;

    // The document, as the spooler's thread drives it (one call at a time).
    std::mutex docLock;
    bool docOpen = false;
    std::unique_ptr<EmonEngineCalls> calls;
    std::unique_ptr<LanguageMonitor> core;
    // Kept here because the engine is handed pointers to them; docInfo points into docName and
    // datatype.
    std::vector<BYTE> jobInfo;
    std::u16string docName, datatype;
    DOC_INFO_1W docInfo{};

    // What the control thread watches; never held across an engine call.
    std::mutex watchLock;
    DWORD jobId = 0;
    HANDLE spooler = nullptr;  // printer handle for the open document
    bool watching = false;
    bool cancelled = false;
    std::vector<DWORD> cancelRequests;

    HANDLE controlEvent = nullptr;  // auto-reset: a cancel request or a new document
    HANDLE queryEvent = nullptr;    // auto-reset: "GetStatus" requests are waiting
    std::atomic<bool> stopping{false};
    // Requests not yet taken up. The event cannot count them, as several SetEvent calls may wake
    // the thread once.
    std::atomic<uint32_t> queries{0};
    std::thread control, query;
};

// Shared by all ports and the status side. lock is not recursive, so it is released before an
// observer or the engine is called.
struct State {
    std::mutex lock;
    // Ports by handle. A call holds its port while it runs, so a port the
    // spooler closes meanwhile stays whole until that call returns (its
    // engine is closed by then, so the call fails rather than waits).
    std::map<Port*, std::shared_ptr<Port>> live;
    EngineSource* source = nullptr;
    StatusObserver observer;
    std::map<std::u16string, StatusSnapshot> lastStatus;  // folded printer name
    std::set<std::u16string> answerNext;                  // "GetStatus" waiting for a first report
    std::map<std::u16string, DocumentReport> reports;
};

State& S() {
    static State* state = new State;  // engine threads may report during static destruction
    return *state;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Looks the handle up as a plain address before reading through it, so a stale one gives
// ERROR_INVALID_HANDLE.
std::shared_ptr<Port> Find(HANDLE h) {
    std::lock_guard lock(S().lock);
    auto it = S().live.find(static_cast<Port*>(h));
    if (it == S().live.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

void Deliver(const std::u16string& printer, const StatusSnapshot& snapshot, bool answer) {
    StatusObserver observer;
    {
        std::lock_guard lock(S().lock);
        observer = S().observer;
    }
    if (observer) observer(printer, snapshot, answer);
}

void OnStatus(const std::u16string& printer, const EMON_STATUS& status) {
    StatusSnapshot snapshot;
    snapshot.printerStatus = status.dwPrinterStatus;
    snapshot.jobStatus = status.dwJobStatus;
    snapshot.jobId = status.dwJobId;
    snapshot.totalPages = status.dwTotalPages;
    snapshot.pagesPrinted = status.dwPagesPrinted;
    snapshot.pagePhase = status.dwPagePhase;
    if (status.pszDeviceId) snapshot.deviceId = status.pszDeviceId;
    if (status.pszDocument) snapshot.document = status.pszDocument;
    bool answer = false;
    {
        std::lock_guard lock(S().lock);
        const std::u16string key = Upper(printer);
        S().lastStatus[key] = snapshot;
        // Storing the report and clearing the mark share one lock, as do lookup and marking in
        // QueryThread, so a first report cannot slip between them and leave a request unanswered.
        answer = S().answerNext.erase(key) > 0;
    }
    Deliver(printer, snapshot, answer);
}

const SM_SPL_CALLBACKS& TheCallbacks();

// The status manager when it is installed, else the engine library
// directly. Kept for the process's life: engine code stays loaded.
EngineSource& DefaultSource() {
    static EngineSource* source = []() -> EngineSource* {
        auto* manager = new StatusManagerSource(TheCallbacks());
        if (manager->Loaded()) return manager;
        delete manager;
        auto* direct = new DirectEngineSource;
        direct->SetStatusSink(OnStatus);
        return direct;
    }();
    return *source;
}

// Builds the default source without the lock, because the callbacks handed to the status manager
// take that lock. The second check keeps a source that SetEngineSource set meanwhile.
EngineSource& Source() {
    {
        std::lock_guard lock(S().lock);
        if (S().source) return *S().source;
    }
    EngineSource& source = DefaultSource();
    std::lock_guard lock(S().lock);
    if (!S().source) S().source = &source;
    return *S().source;
}

// Deletes spooler jobs the status side asked to cancel, and cancels the
// engine's job once the spooler's job is being deleted: the spooler's own
// thread may be blocked in the engine meanwhile.
void ControlThread(Port* p) {
    while (!p->stopping) {
        // A cancel request takes two passes: this one has the spooler delete the job, and the
        // next, after at most 1000 ms of waiting, can see the deletion and cancel the engine's
        // job.
        WaitForSingleObject(p->controlEvent, kWatchIntervalMs);
        if (p->stopping) break;
        std::vector<DWORD> requests;
        bool cancelEngine = false;
        {
            std::lock_guard lock(p->watchLock);
            requests.swap(p->cancelRequests);
            if (p->watching && !p->cancelled) {
                DWORD needed = 0;
                BYTE buffer[sizeof(JOB_INFO_1W) + 1024];
                // Made under watchLock so that EndDocPort cannot close the spooler handle during
                // the call.
                if (GetJobW(p->spooler, p->jobId, 1, buffer, sizeof buffer, &needed)) {
                    const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer);
                    cancelEngine = (job->Status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0;
                } else {
                    // Too small a buffer still proves that the job exists, so it is no reason to
                    // cancel.
                    cancelEngine = GetLastError() != ERROR_INSUFFICIENT_BUFFER;  // the job is gone
                }
                if (cancelEngine) p->cancelled = true;
            }
        }
        if (cancelEngine) p->node.functions->pfnControl(p->node.engine, EMON_CTL_CANCEL, 0);
        if (requests.empty()) continue;
        HANDLE h = nullptr;
        std::u16string name = p->printer;
        if (!OpenPrinterW(name.data(), &h, nullptr)) continue;
        for (DWORD job : requests) SetJobW(h, job, 0, nullptr, JOB_CONTROL_DELETE);
        ClosePrinter(h);
    }
}

// Answers "GetStatus" requests: the engine polls now, and its last report
// goes out as the answer (or its next one, when it has not reported yet).
void QueryThread(Port* p) {
    while (!p->stopping) {
        WaitForSingleObject(p->queryEvent, INFINITE);
        if (p->stopping) break;
        // The exchange takes all waiting requests as one: three that arrive before a poll get one
        // poll and one answer. The loop goes round again for those that arrive during it.
        while (p->queries.exchange(0) > 0) {
            p->node.functions->pfnControl(p->node.engine, EMON_CTL_STATUS_SENSE, 0);
            std::optional<StatusSnapshot> last;
            {
                std::lock_guard lock(S().lock);
                const std::u16string key = Upper(p->printer);
                auto it = S().lastStatus.find(key);
                if (it != S().lastStatus.end())
                    last = it->second;
                else
                    S().answerNext.insert(key);
            }
            if (last) Deliver(p->printer, *last, true);
        }
    }
}

// The flag goes up before the events, so a woken thread sees it and leaves. Handles are closed
// after the joins, as the threads wait on them. OpenPortEx also calls this with no thread started,
// hence the checks.
void StopThreads(Port* p) {
    p->stopping = true;
    if (p->controlEvent) SetEvent(p->controlEvent);
    if (p->queryEvent) SetEvent(p->queryEvent);
    if (p->control.joinable()) p->control.join();
    if (p->query.joinable()) p->query.join();
    if (p->controlEvent) CloseHandle(p->controlEvent);
    if (p->queryEvent) CloseHandle(p->queryEvent);
}

// Opens from the bottom up: port monitor, engine, events, threads. A failure after the first step
// closes what is open and reports the saved error. The port enters live last, so no call finds it
// half built.
BOOL WINAPI OpenPortEx(LPWSTR portName, LPWSTR printerName, PHANDLE handle, MONITOR* portMonitor) {
    if (!portName || !printerName || !handle) return Fail(ERROR_INVALID_PARAMETER);
    if (!portMonitor || !portMonitor->pfnOpenPort) return Fail(ERROR_INVALID_PARAMETER);
    auto p = std::make_shared<Port>();
    p->printer = printerName;
    p->portName = portName;
    p->below = *portMonitor;
    if (!p->below.pfnOpenPort(portName, &p->belowHandle)) return FALSE;
    p->source = &Source();
    if (!p->source->OpenPrinter(p->printer, p->portName, p->belowHandle, p->below, p->node)) {
        const DWORD error = GetLastError();
        if (p->below.pfnClosePort) p->below.pfnClosePort(p->belowHandle);
        return Fail(error ? error : ERROR_GEN_FAILURE);
    }
    p->controlEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    p->queryEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!p->controlEvent || !p->queryEvent) {
        const DWORD error = GetLastError();
        StopThreads(p.get());
        p->source->ClosePort(p->portName);
        if (p->below.pfnClosePort) p->below.pfnClosePort(p->belowHandle);
        return Fail(error);
    }
    Port* raw = p.get();
    // The threads get a plain pointer: ClosePort holds the port until StopThreads has joined them.
    raw->control = std::thread(ControlThread, raw);
    raw->query = std::thread(QueryThread, raw);
    {
        std::lock_guard lock(S().lock);
        S().live.emplace(raw, std::move(p));
    }
    *handle = raw;
    return TRUE;
}

BOOL WINAPI ClosePort(HANDLE h) {
    std::shared_ptr<Port> p = Find(h);
    if (!p) return FALSE;
    {
        std::lock_guard lock(S().lock);
        S().live.erase(p.get());
    }
    // The threads call the engine, so they end before it closes; the engine was given the port's
    // handle, so it closes before the port monitor does.
    StopThreads(p.get());
    {
        std::lock_guard lock(p->watchLock);
        // Still set only when a document was not ended, since EndDocPort clears it.
        if (p->spooler) ClosePrinter(p->spooler);
    }
    p->source->ClosePort(p->portName);
    if (p->below.pfnClosePort) p->below.pfnClosePort(p->belowHandle);
    return TRUE;
}

// Reads core and calls, so EndDocPort runs it before dropping them. Each report replaces the
// printer's last: one left by a failed WritePort, with ended false, gives way to EndDocPort's.
void Record(Port* p, bool ended) {
    DocumentReport r;
    {
        std::lock_guard lock(p->watchLock);
        r.jobId = p->jobId;
        r.cancelled = p->cancelled;
    }
    r.pagesWritten = p->core->Stats().pagesWritten;
    r.pagesRefused = p->core->Stats().pagesRefused;
    r.refusalError = p->calls->RefusalError();
    r.streamError = p->core->Error();
    r.ended = ended;
    std::lock_guard lock(S().lock);
    S().reports[Upper(p->printer)] = r;
}

// Starts the engine's document and lets the control thread watch the spooler's job. If the printer
// cannot be opened, the document still goes on, unwatched and without job information.
BOOL WINAPI StartDocPort(HANDLE h, LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo) {
    std::shared_ptr<Port> p = Find(h);
    if (!p) return FALSE;
    std::lock_guard doc(p->docLock);
    if (p->docOpen) return Fail(ERROR_BUSY);
    // The job's information goes to the engine with the job header; the
    // spooler's page count is the announced one (0 when it counted none).
    HANDLE spooler = nullptr;
    std::u16string name = printerName ? printerName : p->printer;
    p->jobInfo.clear();
    if (OpenPrinterW(name.data(), &spooler, nullptr)) {
        DWORD needed = 0;
        GetJobW(spooler, jobId, 2, nullptr, 0, &needed);
        if (needed) {
            p->jobInfo.assign(needed, 0);
            if (!GetJobW(spooler, jobId, 2, p->jobInfo.data(), needed, &needed)) p->jobInfo.clear();
        }
    }
    p->docInfo = DOC_INFO_1W{};
    DOC_INFO_1W* docPtr = nullptr;
    if (level == 1 && docInfo) {
        const auto* given = reinterpret_cast<const DOC_INFO_1W*>(docInfo);
        p->docName = given->pDocName ? given->pDocName : u"";
        p->datatype = given->pDatatype ? given->pDatatype : u"";
        p->docInfo.pDocName = p->docName.data();
        p->docInfo.pDatatype = p->datatype.data();
        docPtr = &p->docInfo;
    }
    auto* job = p->jobInfo.empty() ? nullptr : reinterpret_cast<JOB_INFO_2W*>(p->jobInfo.data());
    p->calls = std::make_unique<EmonEngineCalls>(p->node);
    p->calls->SetDocument(p->printer.c_str(), docPtr, job);
    p->core = std::make_unique<LanguageMonitor>(*p->calls);
    if (!p->core->StartDoc(jobId, job ? job->TotalPages : 0)) {
        const DWORD error = GetLastError();
        if (spooler) ClosePrinter(spooler);
        p->core.reset();
        p->calls.reset();
        return Fail(error ? error : ERROR_GEN_FAILURE);
    }
    p->docOpen = true;
    {
        std::lock_guard lock(p->watchLock);
        p->jobId = jobId;
        p->spooler = spooler;
        p->watching = spooler != nullptr;
        p->cancelled = false;
    }
    // Gets the control thread to look at the new job now, not when its wait runs out.
    SetEvent(p->controlEvent);
    return TRUE;
}

BOOL WINAPI WritePort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD written) {
    std::shared_ptr<Port> p = Find(h);
    if (!p) return FALSE;
    if (written) *written = 0;
    std::lock_guard doc(p->docLock);
    if (!p->docOpen || (!buffer && size)) return Fail(ERROR_INVALID_PARAMETER);
    // Write returns true even when the engine refused a page, so RefusalError is asked separately
    // and first. With three pages in one piece and only the second refused, the third is still
    // offered, pagesRefused is 1, and this call and later ones for the document fail.
    const bool taken = p->core->Write(buffer, size);
    // A page the engine refused is lost: the job must not look printed.
    if (const DWORD refusal = p->calls->RefusalError()) {
        Record(p.get(), false);
        // The spooler shows the failure in its queue: a broken page is data
        // the system has a text for.
        return Fail(refusal == EMON_ERR_BAD_DATA ? DWORD(ERROR_INVALID_DATA) : refusal);
    }
    if (!taken) {
        Record(p.get(), false);
        return Fail(ERROR_INVALID_DATA);
    }
    if (written) *written = size;
    return TRUE;
}

BOOL WINAPI EndDocPort(HANDLE h) {
    std::shared_ptr<Port> p = Find(h);
    if (!p) return FALSE;
    std::lock_guard doc(p->docLock);
    if (!p->docOpen) return Fail(ERROR_INVALID_PARAMETER);
    const BOOL ok = p->core->EndDoc();
    const DWORD error = GetLastError();
    {
        std::lock_guard lock(p->watchLock);
        p->watching = false;
        if (p->spooler) ClosePrinter(p->spooler);
        p->spooler = nullptr;
    }
    Record(p.get(), true);
    // The document counts as closed even when EndDoc failed, so the next one can start.
    p->docOpen = false;
    p->core.reset();
    p->calls.reset();
    SetLastError(error);
    return ok;
}

// Does not take docLock, so a read is not held up by a WritePort waiting in the engine.
BOOL WINAPI ReadPort(HANDLE h, LPBYTE buffer, DWORD size, LPDWORD read) {
    std::shared_ptr<Port> p = Find(h);
    if (!p) return FALSE;
    return p->node.functions->pfnRead(p->node.engine, buffer, size, read);
}

// With control 0, a value name such as getstatus:Office, in any letter case, is split after its
// tenth character. If the rest names this port's printer, the query thread is woken and the call
// returns at once with 0 bytes; the answer goes to the observer. Other value names go to the
// engine.
BOOL WINAPI GetPrinterDataFromPort(HANDLE h, DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize, LPWSTR out,
                                   DWORD outSize, LPDWORD returned) {
    std::shared_ptr<Port> p = Find(h);
    if (!p) return FALSE;
    const std::u16string name = valueName ? valueName : u"";
    const size_t prefix = std::char_traits<char16_t>::length(kGetStatus);
    if (controlId == 0 && Upper(name.substr(0, prefix)) == Upper(kGetStatus)) {
        if (Upper(name.substr(prefix)) != Upper(p->printer)) return Fail(ERROR_INVALID_PRINTER_NAME);
        if (returned) *returned = 0;
        ++p->queries;
        SetEvent(p->queryEvent);
        return TRUE;
    }
    return p->node.functions->pfnGetData(p->node.engine, controlId, valueName, in, inSize, out, outSize, returned);
}

BOOL WINAPI NotHere(...) { return Fail(ERROR_NOT_SUPPORTED); }

// Only queues the request and wakes the port's control thread, so the status side does not wait
// for the deletion. FALSE when no watched document has this job id.
BOOL WINAPI CancelJob(DWORD jobId) {
    std::lock_guard lock(S().lock);
    for (auto& [raw, p] : S().live) {
        std::lock_guard watch(p->watchLock);
        if (!p->watching || p->jobId != jobId) continue;
        p->cancelRequests.push_back(jobId);
        SetEvent(p->controlEvent);
        return TRUE;
    }
    return FALSE;
}

BOOL WINAPI PrinterRemoved(LPCWSTR printer) {
    if (!printer) return FALSE;
    std::lock_guard lock(S().lock);
    // Otherwise a new printer of the same name would be answered with the old one's status.
    S().lastStatus.erase(Upper(printer));
    S().answerNext.erase(Upper(printer));
    return TRUE;
}

// Ports are collected under State::lock but renamed after its release: a WritePort that holds
// docLock takes State::lock in Record, so waiting for docLock with State::lock held could
// deadlock. The rename waits for a document call that is running on the port.
BOOL WINAPI PrinterRenamed(LPCWSTR oldName, LPCWSTR newName) {
    if (!oldName || !newName) return FALSE;
    std::vector<std::shared_ptr<Port>> renamed;
    {
        std::lock_guard lock(S().lock);
        for (auto& [raw, p] : S().live)
            if (Upper(p->printer) == Upper(oldName)) renamed.push_back(p);
        auto it = S().lastStatus.find(Upper(oldName));
        if (it != S().lastStatus.end()) {
            S().lastStatus[Upper(newName)] = it->second;
            S().lastStatus.erase(Upper(oldName));
        }
    }
    // The spooler closes a renamed printer's port, so a port renamed here
    // is one the status side learnt of first.
    for (auto& p : renamed) {
        std::lock_guard doc(p->docLock);
        p->printer = newName;
        p->node.functions->pfnSetPrinterName(p->node.engine, newName);
    }
    return TRUE;
}

const SM_SPL_CALLBACKS& TheCallbacks() {
    static const SM_SPL_CALLBACKS callbacks = {CancelJob, PrinterRemoved, PrinterRenamed};
    return callbacks;
}

}  // namespace

// Entries are matched by position, so their order must be that of MONITOR. Calls this monitor does
// not offer fail with ERROR_NOT_SUPPORTED; timeouts are accepted for an open port but change
// nothing.
const MONITOR& MonitorTable() {
    static const MONITOR table = {
        [](LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) -> BOOL { return NotHere(); },
        [](LPWSTR, PHANDLE) -> BOOL { return NotHere(); },  // a language monitor is opened with its port monitor
        OpenPortEx,
        StartDocPort,
        WritePort,
        ReadPort,
        EndDocPort,
        ClosePort,
        [](LPWSTR, HWND, LPWSTR) -> BOOL { return NotHere(); },
        [](LPWSTR, DWORD, LPBYTE, LPWSTR) -> BOOL { return NotHere(); },
        [](LPWSTR, HWND, LPWSTR) -> BOOL { return NotHere(); },
        [](LPWSTR, HWND, LPWSTR) -> BOOL { return NotHere(); },
        GetPrinterDataFromPort,
        [](HANDLE h, struct _COMMTIMEOUTS*, DWORD) -> BOOL { return Find(h) ? TRUE : FALSE; },
    };
    return table;
}

// Null brings back the default source at the next open; ports already open keep theirs. The sink
// is connected before the source can be picked up, so its first reports have somewhere to go.
void SetEngineSource(EngineSource* source) {
    if (source) source->SetStatusSink(OnStatus);
    std::lock_guard lock(S().lock);
    S().source = source;
}

const SM_SPL_CALLBACKS& Callbacks() { return TheCallbacks(); }

// Deliver works on a copy, so the old observer may still be called after this returns.
void SetStatusObserver(StatusObserver observer) {
    std::lock_guard lock(S().lock);
    S().observer = std::move(observer);
}

bool LastStatus(const std::u16string& printer, StatusSnapshot& out) {
    std::lock_guard lock(S().lock);
    auto it = S().lastStatus.find(Upper(printer));
    if (it == S().lastStatus.end()) return false;
    out = it->second;
    return true;
}

bool LastDocument(const std::u16string& printer, DocumentReport& out) {
    std::lock_guard lock(S().lock);
    auto it = S().reports.find(Upper(printer));
    if (it == S().reports.end()) return false;
    out = it->second;
    return true;
}

}  // namespace korv::langmon
