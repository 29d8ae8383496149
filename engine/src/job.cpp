// Job and page transmission: the ENGINE thread's polling, the job loop, the
// page phase that checks paper and sends each copy of each page, and the
// cleaning job. Runs with the engine lock held except while waiting,
// sleeping or in the port calls.
#include <cstring>

#include "page.h"
#include "protocol.h"
#include "status.h"

namespace {

constexpr DWORD kCommErrors = EMON_PS_COMM_ERRORS;
// Bit 30 is left out of this mask and of the three below, so a status with just that bit set
// passes these tests.
constexpr DWORD kCommOrBusy = 0xBE000000;
constexpr DWORD kJobError = 0xBFFDE001;   // an error status in the job loop
// Differs from kJobError in bit 0 alone: a status with just that bit keeps the job loop from
// starting a page phase, but does not end one that is running.
constexpr DWORD kPageError = 0xBFFDE000;  // an error status in the page phase
// kPageError without bit 16, so that bit alone does not keep a cleaning job from starting. Once
// the cleaning is started, the wait that follows tests kPageError and does end on it.
constexpr DWORD kCleaningStop = 0xBFFCE000;

bool Stopping(EMON_ENGINE* e) {
    return (__atomic_load_n(&e->lThreadControl, __ATOMIC_SEQ_CST) & (1 << EMON_THREAD_ENGINE)) ||
           __atomic_load_n(&e->lClosing, __ATOMIC_SEQ_CST);
}

// Waits on the engine thread's event for at most ms. The lock is not held meanwhile, so callers
// look at the engine state again afterwards instead of relying on what they read before.
void Wait(EMON_ENGINE* e, DWORD ms) { EmonWait(e, EMON_EV_ENGINE, ms); }

// A sleep between send attempts: no pulse cuts it short.
void Nap(EMON_ENGINE* e, DWORD ms) {
    LeaveCriticalSection(e->pLock);
    Sleep(ms);
    EnterCriticalSection(e->pLock);
}

bool PortSpecial(const EMON_ENGINE* e) { return e->dwPortType == 5 || e->dwPortType == 6; }

BOOL PortControl(EMON_ENGINE* e, DWORD id) {
    DWORD returned = 0;
    if (!e->port.pfnGetPrinterDataFromPort) return FALSE;
    // The port call may block, so the other threads get the lock for its duration. Engine state
    // may have changed when it returns.
    LeaveCriticalSection(e->pLock);
    const BOOL ok = e->port.pfnGetPrinterDataFromPort(e->hPort, id, nullptr, nullptr, 0, nullptr, 0, &returned);
    EnterCriticalSection(e->pLock);
    return ok;
}

// Byte 8 of the status reply has one bit per source, highest bit first: source 0 tests 0x80,
// source 2 tests 0x20. Bit 9 of the word at offset 10 overrules them and makes any source count as
// empty.
bool SourceHasPaper(const EMON_ENGINE* e, DWORD source) {
    return (e->lastStatusReply[8] & (0x80u >> (source & 7))) != 0 && !(EmonGet16(e->lastStatusReply + 10) & (1u << 9));
}

// Without a job header the flags read as 0, so the normal paper check applies.
DWORD HeaderFlags(const EMON_ENGINE* e) {
    return e->job.pJobHeader ? EmonGet32(e->job.pJobHeader + EMON_JOB_HEADER_FLAGS) : 0;
}

// Fails at once while the printer cannot be talked to, and while a detail
// is pending on a printer that is still printing.
BOOL ClearFaults(EMON_ENGINE* e) {
    if (e->printerStatus & kCommOrBusy) return FALSE;
    const BYTE state = e->lastStatusReply[6], fault = e->lastStatusReply[7];
    const WORD cond = EmonGet16(e->lastStatusReply + 10);
    if (cond & 0xC0) {
        if (state & 0x04) return FALSE;
        // The detail is acknowledged before the fault, and each status bit is dropped once its
        // step has gone through. A failed command returns with the later bits still set, so the
        // next call can try again.
        if (!EmonCommand(e, PCMD_ACK_DETAIL)) return FALSE;
    }
    e->printerStatus &= ~EMON_PS_PAPER_MISMATCH;
    if ((fault & 0x4F) && !EmonCommand(e, PCMD_ACK_FAULT)) return FALSE;
    e->printerStatus &= ~EMON_PS_REALTIME_FAULT;
    return TRUE;
}

BOOL ReleaseHeldPage(EMON_ENGINE* e) {
    if (!EmonCommand(e, PCMD_RELEASE_PAGE)) return FALSE;
    // Cleared only after the command succeeded. The send loops test this flag, so a page is not
    // released twice, and a failed release stays pending.
    e->job.dwHoldPending = 0;
    if (e->job.dwPagePhase == 0) {
        e->job.dwPagePhase = 1;
        e->jobStatus |= EMON_JS_MISC_CHANGED;
    }
    return TRUE;
}

// The printer holds a page for want of paper once every page it imaged
// is fed: shown as for a page that could not be sent. True when it does.
bool PrinterWaitsForPaper(EMON_ENGINE* e) {
    EMON_JOB& job = e->job;
    EMON_PAGE* current = job.pCurrentPage;
    // dwCounter[1] counts imaged pages and dwCounter[2] fed ones. With 3 imaged and 2 fed a sheet
    // is still on its way, so the answer is false; at 3 and 3 the printer is really waiting.
    if (!current || !(EmonGet16(e->lastStatusReply + 10) & (1u << 9)) || job.dwCounter[2] != job.dwCounter[1])
        return false;
    e->printerStatus |= EMON_PS_ADD_PAPER;
    e->jobStatus |= EMON_JS_WAIT_PAPER;
    e->dwWaitingSource = current->pSetup[EMON_SETUP_SOURCE];
    return true;
}

// A packet waits for room in the printer: when the pages ahead of it wait
// for paper, that is said now and unsaid once the paper is back, instead
// of waiting in silence.
void WaitForRoom(EMON_ENGINE* e) {
    // A false answer from PrinterWaitsForPaper may just mean that the counters differ, so the
    // message is withdrawn only when the source it was shown for reports paper again.
    if (!PrinterWaitsForPaper(e) && (e->jobStatus & EMON_JS_WAIT_PAPER) && SourceHasPaper(e, e->dwWaitingSource)) {
        e->printerStatus &= ~EMON_PS_ADD_PAPER;
        e->jobStatus &= ~EMON_JS_WAIT_PAPER;
    }
    EmonReportChanges(e);
    Nap(e, e->dwShortWaitMs);
}

// Each attempt to send a packet starts with a status round.
BOOL Attempt(EMON_ENGINE* e) {
    if (Stopping(e)) return FALSE;
    // An abort does not cut a copy off at once: it may go on until dwGiveUpMs after its start. The
    // unsigned difference stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // present 0x10 give 0x20, 32 ms.
    if ((e->jobStatus & EMON_JS_ABORT_REQUEST) && GetTickCount() - e->job.dwSendStart > e->dwGiveUpMs)
        return FALSE;
    if (!EmonStatusRound(e)) return FALSE;
    return !(e->printerStatus & kPageError) && !(e->lastStatusReply[4] & 0x30) &&
           (e->jobStatus & EMON_JS_JOB_STARTED);
}

// Repeats status rounds until the reply shows room for a page packet (bit 0x04 of byte 4 clear),
// then writes the packet once. FALSE means the copy cannot go on; SendPage then gives it up with
// dwUnfinishedCopy still set.
BOOL SendPagePacket(EMON_ENGINE* e, const BYTE* packet, DWORD length, bool dataEnd) {
    EMON_JOB& job = e->job;
    for (;;) {
        if (!Attempt(e)) return FALSE;
        if (e->lastStatusReply[4] & 0x04) {
            // All earlier pages are fed and there is still no room, so waiting for them cannot
            // make any. The held page is released here, before its data end is sent; otherwise
            // this loop could wait on a page that itself waits for the release.
            if (job.dwHoldPending && dataEnd && job.dwCounter[2] == job.dwPagesSent && !ReleaseHeldPage(e))
                return FALSE;
            WaitForRoom(e);
            continue;
        }
        if (job.dwHoldPending && dataEnd) {
            // The page is released once the printer has accepted it.
            if (job.dwCounter[0] != job.dwPagesSent + 1) {
                Nap(e, e->dwShortWaitMs);
                continue;
            }
            if (!ReleaseHeldPage(e)) return FALSE;
        }
        return EmonWritePacket(e, packet, length);
    }
}

// Works as SendPagePacket does, but band data has its own room bit, 0x08. A held page may have to
// be released in the middle of its data, when nothing ahead of it is left to free room.
BOOL SendBandPacket(EMON_ENGINE* e, const BYTE* packet, DWORD length) {
    EMON_JOB& job = e->job;
    for (;;) {
        if (!Attempt(e)) return FALSE;
        if (e->lastStatusReply[4] & 0x08) {
            if (job.dwHoldPending && job.dwCounter[2] == job.dwPagesSent && !ReleaseHeldPage(e)) return FALSE;
            WaitForRoom(e);
            continue;
        }
        return EmonWritePacket(e, packet, length);
    }
}

// Sends every copy of the page still to print.
BOOL SendPage(EMON_ENGINE* e, EMON_PAGE* page) {
    EMON_JOB& job = e->job;
    // On port type 3 each page is held, whatever its setup packet asked for. The byte is changed
    // in the packet itself, so the printer is told the same.
    if (e->dwPortType == 3) page->pSetup[EMON_SETUP_HOLD] = 1;
    const DWORD copies = page->dwRepeat;
    for (DWORD copy = 0; copy < copies; ++copy) {
        EmonSetPhase(e, 12);
        if (EmonBlocked(e)) return FALSE;
        // Restarted for each copy, so the give-up time in Attempt is measured per copy and not per
        // page or job.
        job.dwSendStart = GetTickCount();
        job.dwHoldPending = page->pSetup[EMON_SETUP_HOLD] == 1;
        // The page's packets run from its setup to its data end; the page
        // may not change under us (its conversion is not under way).
        const BYTE* p = page->pSetup;
        const BYTE* end = page->pDataEnd + 4;
        // Stays 1 on each failed return below. The job loop then stops the printer before it
        // starts another page phase, so that the rest of a broken copy is not waited for.
        job.dwUnfinishedCopy = 1;
        while (p < end) {
            // Zero words between packets are filler and are stepped over two bytes at a time. For
            // a real packet the word at offset 2 gives the length with its four header bytes
            // included, which is why p moves on by exactly that.
            const WORD code = EmonGet16(p);
            if (code == 0) {
                p += 2;
                continue;
            }
            const DWORD length = EmonGet16(p + 2);
            if (EmonIsBandData(code)) {
                EmonSetPhase(e, 15);
                if (!SendBandPacket(e, p, length)) return FALSE;
            } else {
                const bool dataEnd = code == PAGE_DATA_END_PACKET;
                EmonSetPhase(e, code == PAGE_SETUP_PACKET ? 13 : dataEnd ? 16 : 14);
                if (!SendPagePacket(e, p, length, dataEnd)) return FALSE;
                if (dataEnd) break;
            }
            p += length;
        }
        job.dwUnfinishedCopy = 0;
        // Counts copies, not queue entries, to stay comparable with the printer's counters: a page
        // with dwRepeat 3 adds 3.
        ++job.dwPagesSent;
        EmonSetPhase(e, 17);
    }
    return TRUE;
}

// The round a paper check repeats while it waits.
void WaitAndLook(EMON_ENGINE* e) {
    EmonReportChanges(e);
    Wait(e, e->dwShortWaitMs);
    EmonPaperRound(e);
}

bool SamePaperAsPrevious(const EMON_ENGINE* e, const EMON_PAGE* page) {
    return page->bPaperCode == e->job.bPreviousPaper && page->wWidth == e->job.wPreviousWidth &&
           page->wHeight == e->job.wPreviousHeight;
}

// Compares the page with the paper entry the printer reported for the source. A matching code is
// enough except for the three codes below, where width and height must agree too.
bool FitsSource(const EMON_ENGINE* e, const EMON_PAGE* page, DWORD source) {
    const BYTE* entry = e->paperInfo + (source & 7) * EMON_PAPER_ENTRY;
    if (entry[3] == 0 || !(entry[0] & 0x30)) return true;  // no size known: anything goes
    if (entry[3] != page->bPaperCode) return false;
    // The top bit is ignored just for choosing the codes that need a size comparison: 0x93 becomes
    // 19 and is compared by size. The equality test above used the full byte.
    const BYTE code = page->bPaperCode & 0x7F;
    if (code == 19 || code == 20 || code == 79)
        return EmonGet16(entry + 4) == page->wWidth && EmonGet16(entry + 6) == page->wHeight;
    return true;
}

// True: send the page now. False: leave the page phase.
bool PaperCheck(EMON_ENGINE* e, EMON_PAGE* page, bool firstOfPhase) {
    // Each pass goes through the same order: stop conditions, paper present, paper fitting,
    // printer ready for this setup. A wait goes back to the top, since the paper may have been
    // taken out or changed in the meantime.
    EMON_JOB& job = e->job;
    const DWORD source = page->pSetup[EMON_SETUP_SOURCE];
    for (;;) {
        if (Stopping(e) || (e->jobStatus & EMON_JS_ABORT_REQUEST) || (e->printerStatus & kPageError)) return false;
        if (!SourceHasPaper(e, source)) {
            EmonSetPhase(e, 9);
            // An imaged page may still be on its way from the source. The call for paper is raised
            // only when the fed count has caught up with the imaged count, and the phase is then
            // left.
            if (job.dwCounter[2] != job.dwCounter[1]) {
                WaitAndLook(e);
                continue;
            }
            e->printerStatus |= EMON_PS_ADD_PAPER;
            e->jobStatus |= EMON_JS_WAIT_PAPER;
            e->dwWaitingSource = source;
            return false;
        }
        // Within a phase the page is compared with the one sent before it. The first page of a
        // phase is compared with what the source reports, as the paper may have been changed since
        // the last phase.
        const bool previous = !firstOfPhase && job.pPreviousSetup;
        if (!(HeaderFlags(e) & JHF_NO_PAPER_CHECK)) {
            bool fits = true;
            // A resumed job takes the paper as it is. PagePhase clears the flag after the first
            // page it sends, so later pages are compared again.
            if (e->jobStatus & EMON_JS_RESUMING)
                fits = true;
            else if (previous)
                fits = SamePaperAsPrevious(e, page);
            else
                fits = FitsSource(e, page, source);
            if (!fits) {
                EmonSetPhase(e, 10);
                // Pages already accepted still need the old paper. With 5 accepted and 3 fed this
                // waits; at 5 and 5 the change is asked for.
                if (job.dwCounter[2] == job.dwCounter[0]) {
                    e->printerStatus |= EMON_PS_CHANGE_PAPER;
                    e->jobStatus |= EMON_JS_WAIT_PAPER_CHANGE;
                    e->dwWaitingSource = source;
                    EmonReportChanges(e);
                    return false;
                }
                WaitAndLook(e);
                continue;
            }
        } else if (previous && !SamePaperAsPrevious(e, page) && job.dwCounter[2] != job.dwCounter[0]) {
            WaitAndLook(e);
            continue;
        }
        if (EmonBlocked(e)) return false;
        const BYTE* prev = job.pPreviousSetup;
        // A page whose setup agrees with the previous one in bytes 12 and 16 may follow while the
        // printer is still printing. Otherwise, and for the first page of a phase, the printing
        // bit 0x04 must be clear first.
        if ((previous && prev[12] == page->pSetup[12] && prev[16] == page->pSetup[16]) ||
            !(e->lastStatusReply[6] & 0x04))
            return true;
        EmonSetPhase(e, 11);
        WaitAndLook(e);
        if (EmonBlocked(e)) return false;
    }
}

void KeepPreviousSetup(EMON_ENGINE* e, const EMON_PAGE* page) {
    EMON_JOB& job = e->job;
    const DWORD length = EmonGet16(page->pSetup + 2);
    if (!job.pPreviousSetup || job.cbPreviousSetup < length) {
        EmonFree(job.pPreviousSetup);
        job.pPreviousSetup = static_cast<LPBYTE>(HeapAlloc(GetProcessHeap(), 0, length));
        // A failed allocation leaves a null pointer and size 0. PaperCheck then treats the next
        // page as having no predecessor and compares it with the source instead.
        job.cbPreviousSetup = job.pPreviousSetup ? length : 0;
    }
    if (job.pPreviousSetup) std::memcpy(job.pPreviousSetup, page->pSetup, length);
    job.bPreviousPaper = page->bPaperCode;
    job.wPreviousWidth = page->wWidth;
    job.wPreviousHeight = page->wHeight;
}

void PagePhase(EMON_ENGINE* e) {
    EMON_JOB& job = e->job;
    // Everything restarts from the delivered count. If 5 copies were sent and 3 delivered, all
    // counters become 3, the printer is started at 3, and sending begins again at the head of the
    // queue.
    const DWORD d = job.dwCounter[3];
    job.dwCounter[0] = job.dwCounter[1] = job.dwCounter[2] = job.dwPagesSent = d;
    job.dwPagePhase = 0;
    job.pCurrentPage = job.pNextToSend = job.pQueueHead;
    EmonSetPhase(e, 7);
    if (!ClearFaults(e)) return;
    e->jobStatus |= EMON_JS_FIRST_PAGE;
    if (!EmonCommand(e, PCMD_PREPARE_JOB) || !EmonStartJob(e, WORD(d))) return;
    job.dwUnfinishedCopy = 0;  // the start dropped whatever the printer held
    // The printer counts from d now; the next reply's counters are compared
    // with that, not with what the printer showed before the start.
    for (int i = 0; i < 4; ++i) EmonPut16(e->lastStatusReply + 12 + 2 * i, d);
    // False when a phase starts again after pages were delivered, so the paper size change is
    // announced for the start of a job only.
    bool firstOfJob = d == 0;
    bool firstOfPhase = true;
    for (;;) {
        if (Stopping(e)) break;
        EmonPaperRound(e);
        if ((e->jobStatus & (EMON_JS_ENGAGED | EMON_JS_ABORT_REQUEST | EMON_JS_COMPLETED)) ||
            (e->printerStatus & kPageError))
            break;
        EMON_PAGE* page = job.pNextToSend;
        // With no page to send, or with its conversion under way (state 1), the phase keeps
        // polling instead of ending, so that a page which becomes ready later still goes out in
        // the same phase.
        if (!page || page->lConversionState == 1) {
            EmonSetPhase(e, 8);
            // Every page is in the printer and it waits for paper.
            if (PrinterWaitsForPaper(e)) break;
            if (EmonBlocked(e)) break;
            Wait(e, e->dwShortWaitMs);
            continue;
        }
        if (page->dwNeedsConversion) {
            // A realtime fault on this page: send it again in a simpler form.
            if (page->lConversionState == 0) {
                // The conversion state goes from 0 (asked for here) through 1 (waited for above)
                // to 2 (finished). State 2 is set back to 0 and the need is cleared, so the next
                // pass sends the page.
                EmonRequestConversion(e, page, 1);
            } else if (page->lConversionState == 2) {
                page->lConversionState = 0;
                page->dwNeedsConversion = 0;
            }
            Wait(e, e->dwShortWaitMs);
            continue;
        }
        page->dwCopiesToImage = page->dwRepeat;
        if (firstOfJob) e->jobStatus |= EMON_JS_PAPER_SIZE_CHANGED;
        firstOfJob = false;
        if (HeaderFlags(e) & JHF_PRINTER_NO_CHECK) page->pSetup[EMON_SETUP_FLAGS] |= 1;
        if (!PaperCheck(e, page, firstOfPhase)) break;
        // Has to follow PaperCheck, which still compares with the setup of the page before this
        // one.
        KeepPreviousSetup(e, page);
        // Moving on before the send loses nothing if the send fails: the phase ends and the next
        // one starts again from pQueueHead.
        job.pNextToSend = page->pNext;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        const BOOL sent = SendPage(e, page);
        e->jobStatus &= ~EMON_JS_RESUMING;
        // Restored before the result is looked at, so a failed send does not leave the thread
        // running at time-critical priority.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        firstOfPhase = false;
        if (!sent) break;
    }
    EmonReportChanges(e);
}

void JobLoop(EMON_ENGINE* e) {
    EMON_JOB& job = e->job;
    job.dwTotalPages = job.dwAnnouncedPages;
    job.dwUnfinishedCopy = job.dwPrinterCounting = 0;
    for (DWORD& c : job.dwCounter) c = 0;
    job.dwPagePhase = 0;
    e->printerStatus &= ~EMON_PS_NO_PAPER;
    e->jobStatus &= ~(EMON_JS_DONE | EMON_JS_COMPLETED | EMON_JS_ABORTED | EMON_JS_JOB_REQUESTED | EMON_JS_JOB_STARTED);
    // The job starts engaged, so the loop polls the printer first; a page phase runs once the flag
    // has been cleared.
    e->jobStatus |= EMON_JS_PRINTING | EMON_JS_ENGAGED;
    e->dwDataParameter = 0xFFFFFFFF;
    EmonSetPhase(e, 1);
    while (!(e->jobStatus & (EMON_JS_ABORT_REQUEST | EMON_JS_COMPLETED)) && !Stopping(e)) {
        if (e->jobStatus & EMON_JS_PORT_TO_OPEN) {
            EmonSetPhase(e, 2);
            if (!EmonOpenPort(e)) {
                EmonReportChanges(e);
                Wait(e, e->dwShortWaitMs);
                continue;
            }
            e->jobStatus &= ~EMON_JS_PORT_TO_OPEN;
        }
        if (e->dwPortType == 3 && !(e->jobStatus & EMON_JS_CONNECTED)) {
            if (!PortControl(e, PORTCTL_CONNECT)) {
                EmonReportChanges(e);
                Wait(e, e->dwShortWaitMs);
                continue;
            }
            e->jobStatus |= EMON_JS_CONNECTED;
        }
        // The results of this check and of the reservation are not looked at. Their flags are
        // tested again on the next pass, which repeats whatever has not been done.
        if (!(e->jobStatus & EMON_JS_DEVICE_ID_CHECKED)) {
            EmonSetPhase(e, 3);
            EmonCheckDeviceId(e);
        }
        if (!(e->printerStatus & kCommErrors) && !(e->jobStatus & EMON_JS_RESERVED)) {
            EmonSetPhase(e, 4);
            EmonReservePrinter(e);
        }
        // On port type 3 the cleaning job disconnects and clears EMON_JS_CONNECTED, so the next
        // pass of this loop connects again.
        if (e->jobStatus & EMON_JS_CLEANING_REQUEST) EmonCleaningJob(e);
        // Half a page would keep the printer busy for ever: it is dropped,
        // with the pages behind it that are not imaged yet; they go again
        // from the delivered count.
        if (job.dwUnfinishedCopy && !(e->printerStatus & kCommOrBusy) && EmonCommand(e, PCMD_STOP))
            job.dwUnfinishedCopy = 0;
        EmonFullStatusRound(e);
        if (e->printerStatus & kJobError) {
            // On port types 5 and 6 a printer communication error ends the job. On other ports the
            // loop goes on polling until the error is gone or the job is ended.
            if (PortSpecial(e) && (e->printerStatus & EMON_PS_PRINTER_COMM_ERROR))
                e->jobStatus |= EMON_JS_ENGAGED | EMON_JS_STOP_REQUEST | EMON_JS_ABORT_REQUEST;
            EmonSetPhase(e, 5);
            Wait(e, e->dwPollMs);
        } else if (!(e->jobStatus & EMON_JS_ENGAGED)) {
            PagePhase(e);
            // Set however the phase ended. Without it the next pass could start a new phase at
            // once, before the state that ended this one has been dealt with.
            e->jobStatus |= EMON_JS_ENGAGED;
        } else {
            EmonSetPhase(e, 6);
            Wait(e, e->dwShortWaitMs);
        }
    }
    // Let the printer finish what it holds, for at most the give-up time.
    if (!(e->printerStatus & kCommOrBusy)) {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < e->dwGiveUpMs && !Stopping(e)) {
            EmonFullStatusRound(e);
            if ((e->printerStatus & kCommOrBusy) || !(e->jobStatus & EMON_JS_ENGAGED)) break;
            Wait(e, e->dwShortWaitMs);
        }
    }
    ClearFaults(e);
    if (e->jobStatus & (EMON_JS_CONNECTED | EMON_JS_RESERVED)) EmonReleasePrinter(e);
    if (e->dwPortType == 3) {
        PortControl(e, PORTCTL_DISCONNECT);
        e->jobStatus &= ~EMON_JS_CONNECTED;
    }
    e->jobStatus |= EMON_JS_JOB_FINISHED;
    e->printerStatus &= ~(EMON_PS_PAUSE | EMON_PS_INSUFFICIENT_MEMORY | EMON_PS_REALTIME_FAULT | EMON_PS_ADD_PAPER |
                          EMON_PS_CHANGE_PAPER | EMON_PS_PAPER_MISMATCH | EMON_PS_BIT20);
    if (e->jobStatus & EMON_JS_ABORT_REQUEST) {
        e->jobStatus &= ~EMON_JS_ABORT_REQUEST;
        // A job that completed before the abort took effect counts as completed, not as aborted.
        if (!(e->jobStatus & EMON_JS_COMPLETED)) e->jobStatus |= EMON_JS_ABORTED;
    }
    if (e->jobStatus & EMON_JS_COMPLETED) EmonSetPhase(e, 18);
    EmonRemoveAllPages(e);
    EmonFree(job.pJobHeader);
    job.pJobHeader = nullptr;
    EmonFree(job.pPreviousSetup);
    job.pPreviousSetup = nullptr;
    job.cbPreviousSetup = 0;
    job.dwAnnouncedPages = job.dwPagesWritten = job.dwQueued = job.dwPageRefused = 0;
    e->jobStatus &= ~(EMON_JS_PRINTING | EMON_JS_JOB_INFO_TO_SEND | EMON_JS_RESUMING | EMON_JS_ABORT_REQUEST |
                      EMON_JS_PRINT_REQUEST | EMON_JS_RESUME_REQUEST | EMON_JS_STOP_REQUEST | EMON_JS_FIRST_PAGE |
                      (0x1Fu << 21));
    e->jobStatus |= EMON_JS_DONE;
    job.dwPagePhase = 0;
    // The queue is empty now, so threads waiting for memory can go on. A pulse wakes just those
    // waiting at this moment.
    PulseEvent(e->hEvents[EMON_EV_MEMORY]);
    EmonReportChanges(e);
}

}  // namespace

void EmonCleaningJob(EMON_ENGINE* e) {
    // Called from the idle loop and from within a job, so it notes what it opened and reserved
    // itself and gives back only that at the end.
    bool opened = false, reservedHere = false;
    if (!(e->printerStatus & kCleaningStop)) {
        opened = EmonOpenPort(e);
        bool ready = opened;
        if (ready && e->dwPortType == 3) {
            ready = PortControl(e, PORTCTL_CONNECT);
            if (ready) e->jobStatus |= EMON_JS_CONNECTED;
        }
        if (ready && !(e->jobStatus & EMON_JS_DEVICE_ID_CHECKED)) ready = EmonCheckDeviceId(e);
        if (ready && !(e->jobStatus & EMON_JS_RESERVED)) ready = reservedHere = EmonReservePrinter(e);
        if (ready) {
            e->jobStatus |= EMON_JS_ENGAGED;
            while (!(e->jobStatus & EMON_JS_ABORT_REQUEST) && !Stopping(e)) {
                EmonFullStatusRound(e);
                if (e->printerStatus & kCleaningStop) break;
                // Cleaning needs a sheet from source 0 and a printer that is no longer engaged.
                // The flag was set above, so at least one status round comes before the start
                // command.
                if ((e->jobStatus & EMON_JS_ENGAGED) || !SourceHasPaper(e, 0)) {
                    Wait(e, e->dwShortWaitMs);
                    continue;
                }
                if (EmonStartSpecial(e, 0, 0, 0)) {
                    // Waits until the printer reports that it is cleaning, or an error, not until
                    // the cleaning is over. An abort request is not looked at here.
                    while (!Stopping(e)) {
                        EmonFullStatusRound(e);
                        if (e->printerStatus & (EMON_PS_CLEANING | kPageError)) break;
                        Wait(e, e->dwShortWaitMs);
                    }
                    break;
                }
                Wait(e, e->dwShortWaitMs);
            }
        }
    }
    if (reservedHere && (e->jobStatus & EMON_JS_RESERVED)) EmonReleasePrinter(e);
    if (e->dwPortType == 3) {
        PortControl(e, PORTCTL_DISCONNECT);
        e->jobStatus &= ~EMON_JS_CONNECTED;
    }
    if (opened) EmonClosePort(e);
    // The request is dropped even when the cleaning could not start, so a faulty printer does not
    // bring it back on each pass.
    e->jobStatus &= ~(EMON_JS_COMPLETED | EMON_JS_ABORTED | EMON_JS_CLEANING_REQUEST);
    PulseEvent(e->hEvents[EMON_EV_MEMORY]);
    EmonReportChanges(e);
}

// Alternates between a status poll, with the port opened just for its duration, and a wait in
// which jobs and cleaning requests are picked up. It returns when the thread is told to stop.
void EmonEngineLoop(EMON_ENGINE* e) {
    int rounds = 10;
    for (;;) {
        DWORD next = e->dwPollMs;
        // The first ten passes poll in any case. After that a pass polls when dwStatusSense is 1,
        // a job is printing or the printer is cleaning; otherwise it goes straight to the wait.
        if (e->dwStatusSense == 1 || rounds > 0 || (e->jobStatus & EMON_JS_PRINTING) ||
            (e->printerStatus & EMON_PS_CLEANING)) {
            bool opened = false;
            if (e->dwPortType != 0) {
                opened = EmonOpenPort(e);
                if (!opened) next = e->dwShortWaitMs;
            }
            if (e->jobStatus & EMON_JS_PORT_OPEN) {
                // The device ID is checked on any port type until it succeeds. The reservation and
                // release below run just in the pass where it does, on port types 5 and 6 with the
                // sticky flag set.
                if (!(e->jobStatus & EMON_JS_DEVICE_ID_CHECKED) && EmonCheckDeviceId(e) && PortSpecial(e) &&
                    (e->jobStatus & EMON_JS_RESERVED_STICKY)) {
                    if (EmonReservePrinter(e)) EmonCommand(e, PCMD_ACK_FAULT);
                    EmonReleasePrinter(e);
                }
                if (e->jobStatus & EMON_JS_DEVICE_ID_CHECKED) EmonFullStatusRound(e);
            } else {
                EmonReportChanges(e);
            }
            if (opened) EmonClosePort(e);
            if (rounds > 0) --rounds;
        }
        const DWORD start = GetTickCount();
        for (;;) {
            const DWORD elapsed = GetTickCount() - start;
            if (elapsed >= next) break;
            // A pulse may end the wait early, so the rest is worked out again: with next at 5000
            // and a wake after 1200 ms, 3800 ms remain.
            Wait(e, next - elapsed);
            if (Stopping(e)) return;
            // A job starts only with both its header and a first page present. On port type 3 it
            // is also put off while the job information is active; the break then leads to a new
            // pass.
            if (e->job.pJobHeader && e->job.pQueueHead) {
                if (!(e->dwPortType == 3 && (e->jobInfoState & EMON_JI_ACTIVE))) JobLoop(e);
                break;
            }
            if (e->jobStatus & EMON_JS_CLEANING_REQUEST) {
                EmonCleaningJob(e);
                break;
            }
            EmonReportChanges(e);
        }
        if (Stopping(e)) return;
    }
}
