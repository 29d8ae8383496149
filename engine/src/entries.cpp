// The entry table and its entries. Every entry reaches its engine through
// the live-engine table and counts itself in for as long as it runs.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine.h"
#include "page.h"
#include "protocol.h"
#include "status.h"
#include "plat/export.h"

namespace {

// Runs `body` on a live engine with its lock held.
template <typename R, typename Body>
R WithEngine(HANDLE handle, R failed, Body body) {
    // Each body returns through this one place, so an early return inside an entry's lambda still
    // unlocks and counts the caller out. A body that drops the lock for a while must hold it again
    // when it returns.
    EMON_ENGINE* engine = EmonAcquire(handle);
    if (!engine) return failed;
    EmonLock(engine);
    R result = body(engine);
    // Kept in a local because unlocking and releasing may change the thread's last error; it is
    // put back once both are done.
    const DWORD error = GetLastError();
    EmonUnlock(engine);
    EmonRelease(engine);
    SetLastError(error);
    return result;
}

// Returns FALSE so that a body can set the error and leave in a single statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// StartDoc sets the bit and the end of EndDoc clears it. Call with the lock held, as other threads
// change jobStatus.
bool DocOpen(EMON_ENGINE* e) { return (e->jobStatus & EMON_JS_JOB_OPEND) != 0; }

// Puts the "Mode" setting into the port record and reads the record back.
BOOL SetPortMode(EMON_ENGINE* e) {
    auto control = e->port.pfnGetPrinterDataFromPort;
    if (!control) return Fail(ERROR_NOT_SUPPORTED);
    PORT_RECORD record{};
    DWORD returned = 0;
    if (!control(e->hPort, PORTCTL_GET_PORT_RECORD, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(&record),
                 sizeof record, &returned))
        return FALSE;
    // The mode alone is replaced; the other fields go back to the port as they were just read.
    record.dwMode = EmonReadPortMode(e);
    if (!control(e->hPort, PORTCTL_SET_PORT_RECORD, nullptr, reinterpret_cast<LPWSTR>(&record), sizeof record,
                 nullptr, 0, &returned))
        return FALSE;
    // Overwrites the record that was sent, so what gets saved is what the port now reports, even
    // if it did not take the mode as given.
    if (!control(e->hPort, PORTCTL_GET_PORT_RECORD, nullptr, nullptr, 0, reinterpret_cast<LPWSTR>(&record),
                 sizeof record, &returned))
        return FALSE;
    return EmonSavePortRecord(e, record) ? TRUE : Fail(ERROR_ACCESS_DENIED);
}

BOOL WINAPI Open(LPCWSTR portName, HANDLE port, const MONITOR* monitor, HANDLE* engine, DWORD context,
                 EMON_STATUS_CALLBACK callback, LPCWSTR printerName) {
    return EmonOpenEngine(portName, port, monitor, engine, context, callback, printerName);
}

BOOL WINAPI Close(HANDLE engine) { return EmonCloseEngine(engine); }

BOOL WINAPI StartDoc(HANDLE handle, LPCWSTR, DWORD jobId, DWORD level, LPBYTE docInfo) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (DocOpen(e)) return Fail(EMON_ERR_DOC_OPEN);
        e->job.dwJobId = jobId;
        e->job.dwLevel = level;
        if (docInfo) {
            // The old copy goes first; if the new one fails, pDocInfo is left null and the
            // document stays closed, because JOB_OPEND is set further down.
            EmonFreeDocInfo(e->job.pDocInfo);
            e->job.pDocInfo = EmonCopyDocInfo(level, docInfo);
            if (!e->job.pDocInfo) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        // JobInfo takes a page count only while this is zero, so the reset lets the new document
        // announce its own.
        e->job.dwAnnouncedPages = 0;
        e->dwDataParameter = 0xFFFFFFFF;
        // The last document's result is not this one's: reports carry this
        // job's id from now on.
        if (!(e->jobStatus & EMON_JS_PRINTING)) e->jobStatus &= ~(EMON_JS_COMPLETED | EMON_JS_ABORTED);
        e->jobStatus |= EMON_JS_JOB_OPEND | EMON_JS_PORT_TO_OPEN;
        return TRUE;
    });
}

BOOL WINAPI EndDoc(HANDLE handle) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        EMON_JOB& job = e->job;
        // Without a running or requested job there is no end to wait for, and the call goes
        // straight on to the clean-up. Otherwise the total is settled here: with 10 pages
        // announced and 3 written, a normal end makes it 3, while a cancelled job keeps max(10, 3)
        // = 10.
        if (e->jobStatus & (EMON_JS_PRINTING | EMON_JS_JOB_REQUESTED)) {
            // The job is as long as what was written: an over-announced job
            // still completes, and one without pages is done at once. A job
            // being cancelled ends aborted whatever its total, which then
            // keeps the announced length: the windows show "1 of 10", not
            // the few pages that reached the engine before the cancel.
            if (e->jobStatus & EMON_JS_ABORT_REQUEST)
                job.dwAnnouncedPages = std::max(job.dwAnnouncedPages, job.dwPagesWritten);
            else
                job.dwAnnouncedPages = job.dwPagesWritten;
            if (job.dwAnnouncedPages == 0) {
                // Set here so that the wait for DONE below falls through: with no pages there is
                // nothing left to finish.
                e->jobStatus |= EMON_JS_DONE;
                // Its only pages were refused: the document did not print.
                if (job.dwPageRefused && !(e->jobStatus & EMON_JS_PRINTING)) {
                    e->jobStatus |= EMON_JS_ABORTED;
                    EmonReportChanges(e);
                }
                if (!(e->jobStatus & EMON_JS_PRINTING)) {
                    // No job loop ran: nothing of this job may be taken for the next one's.
                    e->jobStatus &= ~EMON_JS_JOB_REQUESTED;
                    // JobInfo copies a header only while this pointer is null. One left behind
                    // would make it ignore the next document's header.
                    EmonFree(job.pJobHeader);
                    job.pJobHeader = nullptr;
                }
            }
            // A pulse wakes just the threads waiting at that instant and leaves nothing behind for
            // later ones. That is why the waits in these entries have a time limit and test their
            // condition again in a loop.
            PulseEvent(e->hEvents[EMON_EV_ENGINE]);
            // EmonWait gives up the lock while it waits, which lets another thread set DONE. It
            // returns false once the engine is closing, and then the document's flags are left as
            // they are.
            while (!(e->jobStatus & EMON_JS_DONE))
                if (!EmonWait(e, EMON_EV_MEMORY, 1000)) return Fail(ERROR_INVALID_HANDLE);
        }
        // Page-memory requests still in the queue must leave it before the document is closed; the
        // count is looked at again at least every 100 ms.
        while (e->dwPendingRequests)
            if (!EmonWait(e, EMON_EV_ENGINE, 100)) return Fail(ERROR_INVALID_HANDLE);
        if (e->jobStatus & EMON_JS_ABORTED) {
            // The lock is dropped for the pause so the engine's threads can carry on. It is
            // retaken because WithEngine unlocks afterwards, and the flags are read afresh below
            // since they may have changed in that second.
            EmonUnlock(e);
            Sleep(1000);
            EmonLock(e);
        }
        // A port that is still marked to be opened is left alone; the close is for one that is
        // open with no opening outstanding.
        if (!(e->jobStatus & EMON_JS_PORT_TO_OPEN) && (e->jobStatus & EMON_JS_PORT_OPEN)) EmonClosePort(e);
        // COMPLETED and ABORTED are not in this list: the result outlives the document until the
        // next StartDoc clears it.
        e->jobStatus &= ~(EMON_JS_DONE | EMON_JS_JOB_FINISHED | EMON_JS_JOB_OPEND | EMON_JS_PORT_TO_OPEN);
        job.dwPageRefused = 0;
        return TRUE;
    });
}

// Tells whether a page can be queued now. The answer holds only while the lock is held, so
// WritePage asks again after each wait.
bool Accepting(const EMON_ENGINE* e) {
    return (e->jobStatus & (EMON_JS_PRINTING | EMON_JS_JOB_REQUESTED)) && !(e->jobStatus & EMON_JS_ABORT_REQUEST) &&
           !(e->printerStatus & EMON_PS_WRONG_PORT);
}

BOOL WINAPI WritePage(HANDLE handle, LPVOID buffer, DWORD size) {
    // Written out instead of using WithEngine because the lock is dropped in the middle for
    // parsing. The caller count is held throughout, so both ways out below must release it.
    EMON_ENGINE* e = EmonAcquire(handle);
    if (!e) return FALSE;
    EMON_PAGE* page = nullptr;
    EmonLock(e);
    DWORD error = ERROR_SUCCESS;
    if (!DocOpen(e))
        error = EMON_ERR_NO_DOC;
    else if (e->printerStatus & EMON_PS_WRONG_PORT)
        error = EMON_ERR_PORT_UNSUPPORTED;
    else if (!buffer || size < 4)
        error = EMON_ERR_BAD_DATA;
    else if (!(page = EmonCreatePage(e, static_cast<LPBYTE>(buffer), size)))
        error = GetLastError();
    EmonUnlock(e);
    // The page is not visible to other threads yet: parsed without the lock.
    if (page && !EmonParsePageBuffer(e, page)) {
        // Taken before the page object is freed, which could change the last error.
        error = GetLastError();
        EmonFreePageObject(page);
        page = nullptr;
    }
    if (!page) {
        // Refused (the memory queue gave up on it, or its data is broken):
        // the document has lost a page and cannot complete.
        EmonLock(e);
        // Checked again because the lock was free during parsing and the document may have ended.
        // EndDoc uses the mark to report a document with no accepted pages as aborted, then clears
        // it.
        if (DocOpen(e)) e->job.dwPageRefused = 1;
        EmonUnlock(e);
    }
    if (!page) {
        EmonRelease(e);
        SetLastError(error);
        return FALSE;
    }
    EmonLock(e);
    bool queued = false;
    while (Accepting(e)) {
        // At most three pages wait in the queue: at 3 the caller is held back here, at 2 its page
        // goes in. This paces the application to the printer.
        if (e->job.dwQueued < 3) {
            // Page numbers count from one: with 0 pages written this page is 1, with 4 written it
            // is 5.
            page->dwFirstPage = e->job.dwPagesWritten + 1;
            EmonEnqueuePage(e, page);
            PulseEvent(e->hEvents[EMON_EV_ENGINE]);
            queued = true;
            break;
        }
        // The time limit makes the loop look at Accepting again even if a pulse was missed, so a
        // cancel ends the wait too. False means closing, and the page is then dropped below.
        if (!EmonWait(e, EMON_EV_MEMORY, e->dwPollMs)) break;
    }
    if (!queued) {
        // No job to take it (none asked for, cancelled, or closing): the page
        // is dropped, and the call still succeeds.
        EmonFreePageMemory(e, page->pBuffer);
        // The object goes last because pBuffer is read from it for the call before.
        EmonFreePageObject(page);
    }
    EmonUnlock(e);
    EmonRelease(e);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI Control(HANDLE handle, DWORD code, DWORD) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        // The cases mostly just set request bits; the pulse after the switch wakes the engine
        // thread to act on them. A request that does not fit the present state sets nothing and
        // still succeeds.
        const bool printing = (e->jobStatus & EMON_JS_PRINTING) != 0;
        switch (code) {
            case EMON_CTL_CANCEL:
                if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
                // ABORT_REQUEST has effects in this file at once: WritePage stops queuing pages
                // and EndDoc keeps the announced total.
                if (printing) e->jobStatus |= EMON_JS_ENGAGED | EMON_JS_STOP_REQUEST | EMON_JS_ABORT_REQUEST;
                break;
            case EMON_CTL_PAUSE:
                if (printing) {
                    e->printerStatus |= EMON_PS_PAUSE;
                    // A stop without an abort: Accepting stays true, so pages can still be queued
                    // up to the limit while the job is paused.
                    e->jobStatus |= EMON_JS_ENGAGED | EMON_JS_STOP_REQUEST;
                }
                break;
            case EMON_CTL_RESUME:
                if (e->printerStatus & (EMON_PS_PAUSE | EMON_PS_REALTIME_FAULT | EMON_PS_ADD_PAPER |
                                        EMON_PS_CHANGE_PAPER | EMON_PS_PAPER_MISMATCH | EMON_PS_BIT20))
                    e->jobStatus |= EMON_JS_RESUME_REQUEST;
                break;
            case EMON_CTL_FORCE:
                if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
                if (e->printerStatus & (EMON_PS_CHANGE_PAPER | EMON_PS_PAPER_MISMATCH))
                    e->jobStatus |= EMON_JS_ENGAGED | EMON_JS_PRINT_REQUEST;
                break;
            case EMON_CTL_CLEANING:
                // By the status bits in engine.h the mask covers the communication errors
                // (0xBC000000), service error, paper jam, open cover, missing cartridge and a
                // cleaning already running. PRINTER_BUSY, bit 25, is not in it and does not block
                // the request.
                if (!(e->printerStatus & 0xBDE02000)) e->jobStatus |= EMON_JS_ENGAGED | EMON_JS_CLEANING_REQUEST;
                break;
            case EMON_CTL_STATUS_SENSE:
                EmonReadStatusSense(e);
                break;
            case EMON_CTL_PORT_MODE:
                // Leaves with its own result and without the pulse, as no request bit was set for
                // the engine thread.
                return SetPortMode(e);
            default:
                return Fail(ERROR_NOT_SUPPORTED);
        }
        PulseEvent(e->hEvents[EMON_EV_ENGINE]);
        return TRUE;
    });
}

BOOL WINAPI JobInfo(HANDLE handle, DWORD pages, LPBYTE jobInfo2, LPBYTE jobHeader) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        if (e->printerStatus & EMON_PS_WRONG_PORT) return Fail(EMON_ERR_PORT_UNSUPPORTED);
        EMON_JOB& job = e->job;
        // Header, page count and job information are each taken once per job; later calls leave a
        // part that is already there unchanged.
        if (jobHeader && !job.pJobHeader) {
            e->jobStatus |= EMON_JS_MISC_CHANGED;
            EmonFreeJobInfo(job.pJobInfo);
            // Null here makes the test further down accept the job information that comes with
            // this new header.
            job.pJobInfo = nullptr;
            const DWORD length = EmonGet16(jobHeader + 2);
            // The length field counts its own four bytes of operation and length, so anything
            // below 4 cannot be valid.
            if (EmonGet16(jobHeader) != EMON_OP_JOB_HEADER || length < 4) return Fail(EMON_ERR_BAD_DATA);
            // A short header is padded with zeros up to EMON_JOB_HEADER_KEPT, so that many bytes
            // can be read from the copy whatever length was given. A longer one is kept whole.
            const DWORD kept = length < EMON_JOB_HEADER_KEPT ? EMON_JOB_HEADER_KEPT : length;
            job.pJobHeader = static_cast<LPBYTE>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kept));
            if (!job.pJobHeader) return Fail(ERROR_NOT_ENOUGH_MEMORY);
            std::memcpy(job.pJobHeader, jobHeader, length);
        }
        if (pages && !job.dwAnnouncedPages) {
            e->jobStatus |= EMON_JS_MISC_CHANGED | EMON_JS_JOB_INFO_TO_SEND;
            job.dwAnnouncedPages = pages;
        }
        if (jobInfo2 && !job.pJobInfo) {
            job.pJobInfo = EmonCopyJobInfo(jobInfo2);
            if (!job.pJobInfo) return Fail(ERROR_NOT_ENOUGH_MEMORY);
            e->jobStatus |= EMON_JS_JOB_STRINGS_CHANGED | EMON_JS_JOB_INFO_TO_SEND;
            const auto* info = reinterpret_cast<const JOB_INFO_2W*>(job.pJobInfo);
            EMON_JOB_STRINGS& strings = e->jobStrings;
            // These still belong to the previous job information and are heap copies, so they are
            // freed before the pointers are replaced.
            for (LPWSTR p : {strings.pMachine, strings.pUser, strings.pDocument}) EmonFree(p);
            strings.pMachine = EmonDupString(info->pMachineName);
            strings.pUser = EmonDupString(info->pUserName);
            strings.pDocument = EmonDupString(info->pDocument);
        }
        // From here on Accepting lets pages in. A page written after StartDoc but before this call
        // is dropped, though WritePage reports success.
        if (!(e->jobStatus & (EMON_JS_PRINTING | EMON_JS_JOB_REQUESTED))) e->jobStatus |= EMON_JS_JOB_REQUESTED;
        PulseEvent(e->hEvents[EMON_EV_ENGINE]);
        return TRUE;
    });
}

BOOL WINAPI Read(HANDLE handle, LPBYTE buffer, DWORD size, LPDWORD read) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        if (!e->port.pfnReadPort) return Fail(ERROR_NOT_SUPPORTED);
        // The lock is held during the read, so other entries on this engine wait until the port
        // returns.
        return e->port.pfnReadPort(e->hPort, buffer, size, read);
    });
}

BOOL WINAPI GetData(HANDLE handle, DWORD controlId, LPCWSTR valueName, LPWSTR, DWORD, LPWSTR out, DWORD outSize,
                    LPDWORD returned) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        if (!DocOpen(e)) return Fail(EMON_ERR_NO_DOC);
        if (controlId == 0) {
            // A null name compares as different and gets the same answer as an unknown one.
            if (!EmonSameNoCase(valueName, u"EnumSources")) return Fail(ERROR_FILE_NOT_FOUND);
            // Wait for the first status round, but not for ever: an
            // unreachable printer answers after the give-up time.
            const DWORD start = GetTickCount();
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
            // 0x00000100 it gives 0x200, or 512 ms.
            while (!e->dwFirstRoundDone && GetTickCount() - start < e->dwGiveUpMs)
                if (!EmonWait(e, EMON_EV_MEMORY, 100)) return Fail(ERROR_INVALID_HANDLE);
            if (!e->dwFirstRoundDone) {
                // No status yet: the answer of an unreachable printer.
                if (returned) *returned = 32;
                // The size is reported even when the buffer is missing or too small, so a caller
                // can ask for it first; in that case nothing is written and the call succeeds.
                if (out && outSize >= 32) {
                    auto* record = reinterpret_cast<LPBYTE>(out);
                    std::memset(record, 0, 32);
                    EmonPut32(record, 32);
                    EmonPut32(record + 4, 4);
                }
                return TRUE;
            }
            return e->pModelRow->pfnSources(e, reinterpret_cast<LPBYTE>(out), outSize, returned);
        }
        if (controlId == PORTCTL_RESET) {
            // A port reset is handled as a cancel of the running job, with the same bits as
            // EMON_CTL_CANCEL; this entry sends nothing to the port itself.
            if (e->jobStatus & EMON_JS_PRINTING)
                e->jobStatus |= EMON_JS_ENGAGED | EMON_JS_STOP_REQUEST | EMON_JS_ABORT_REQUEST;
            PulseEvent(e->hEvents[EMON_EV_ENGINE]);
            return TRUE;
        }
        // Any other control id succeeds with no data.
        if (returned) *returned = 0;
        return TRUE;
    });
}

LPVOID WINAPI AllocPageMemory(HANDLE handle, LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    return WithEngine<LPVOID>(handle, nullptr, [&](EMON_ENGINE* e) -> LPVOID {
        SIZE_T got = 0;
        return EmonRequestPageMemory(e, address, size, type, protect, size, nullptr, &got);
    });
}

BOOL WINAPI FreePageMemory(HANDLE handle, LPVOID address, SIZE_T size, DWORD freeType) {
    EMON_ENGINE* engine = EmonAcquire(handle);
    if (!engine) return FALSE;
    // Runs without the engine lock; the caller count taken above is what keeps the engine and its
    // event usable for the pulse.
    const BOOL ok = VirtualFree(address, size, freeType);
    const DWORD error = GetLastError();
    // Wakes those waiting for page memory. It is pulsed after a failed free as well, which is
    // harmless because waiters test their condition again.
    PulseEvent(engine->hEvents[EMON_EV_MEMORY]);
    EmonRelease(engine);
    SetLastError(error);
    return ok;
}

BOOL WINAPI SetPrinterName(HANDLE handle, LPCWSTR name) {
    return WithEngine<BOOL>(handle, FALSE, [&](EMON_ENGINE* e) -> BOOL {
        // Copied before the old name is freed, so running out of memory leaves the engine with its
        // former name.
        LPWSTR copy = EmonDupString(name ? name : u"");
        if (!copy) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        EmonFree(e->pszPrinterName);
        e->pszPrinterName = copy;
        return TRUE;
    });
}

// Engines still open when the library goes away are closed first.
__attribute__((destructor)) void CloseEnginesAtUnload() { EmonCloseAll(); }

}  // namespace

// Fills the caller's table, which must have room for the whole structure; dwSize is written, not
// read. The entries themselves are local to this file and are reached through these pointers.
KORV_EXPORT BOOL WINAPI EMON_Init(LPCWSTR, EMON_FUNCTIONS* functions) {
    functions->dwSize = sizeof(EMON_FUNCTIONS);
    functions->pfnOpen = Open;
    functions->pfnClose = Close;
    functions->pfnStartDoc = StartDoc;
    functions->pfnEndDoc = EndDoc;
    functions->pfnWritePage = WritePage;
    functions->pfnControl = Control;
    functions->pfnJobInfo = JobInfo;
    functions->pfnRead = Read;
    functions->pfnGetData = GetData;
    functions->pfnAllocPageMemory = AllocPageMemory;
    functions->pfnFreePageMemory = FreePageMemory;
    functions->pfnSetPrinterName = SetPrinterName;
    return TRUE;
}
