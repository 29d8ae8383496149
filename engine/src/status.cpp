// Status polling: the printer's replies become the printer-status and
// job-status words, the page counters are followed one step at a time, and
// changes worth reporting become the status record that the NOTIFY thread
// hands to the status callback.
#include "status.h"

#include <cstdio>
#include <cstring>

#include "model_table.h"
#include "page.h"
#include "protocol.h"

namespace {

constexpr DWORD kCommErrors = EMON_PS_COMM_ERRORS;
constexpr DWORD kCommOrBusy = 0xBE000000;
// Conditions whose end makes a shown job result stale.
constexpr DWORD kLatched = 0x3F630000;
constexpr DWORD kResumable = EMON_PS_PAUSE | EMON_PS_REALTIME_FAULT | EMON_PS_ADD_PAPER | EMON_PS_CHANGE_PAPER |
                             EMON_PS_PAPER_MISMATCH | EMON_PS_BIT20;

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

WORD Counter(const BYTE* reply, int i) { return EmonGet16(reply + 12 + 2 * i); }

bool SourceHasPaper(const EMON_ENGINE* e, DWORD source) {
    return (e->lastStatusReply[8] & (0x80u >> (source & 7))) != 0 && !(EmonGet16(e->lastStatusReply + 10) & (1u << 9));
}

// Every page of the job is delivered. A job that lost a page on the way in
// ends as aborted, never as completed.
void AllDelivered(EMON_ENGINE* e) {
    e->jobStatus |= e->job.dwPageRefused ? EMON_JS_ABORT_REQUEST : EMON_JS_COMPLETED;
}

void Step(EMON_ENGINE* e, int i) {
    EMON_JOB& job = e->job;
    ++job.dwCounter[i];
    switch (i) {
        case 0:
            if (job.dwPagePhase == 0) {
                EMON_PAGE* page = EmonFindPage(e, job.dwCounter[0]);
                if (page && !page->pSetup[EMON_SETUP_HOLD]) {
                    job.dwPagePhase = 1;
                    e->jobStatus |= EMON_JS_MISC_CHANGED;
                }
            }
            break;
        case 1:
            e->jobStatus |= EMON_JS_MISC_CHANGED;
            job.dwPagePhase = 2;
            if (EMON_PAGE* page = job.pCurrentPage) {
                if (page->dwCopiesToImage) --page->dwCopiesToImage;
                if (!page->dwCopiesToImage) job.pCurrentPage = page->pNext;
            }
            break;
        case 2:
            if (EMON_PAGE* page = job.pCurrentPage) {
                if (page->pSetup[EMON_SETUP_SOURCE] != e->status.dwSourceIndex ||
                    page->pSetup[EMON_SETUP_COMPANION] != e->status.dwSourceParam ||
                    EmonGet32(page->pHeader + EMON_HEADER_PAPER) != e->status.dwPaperSize)
                    e->jobStatus |= EMON_JS_PAPER_SIZE_CHANGED;
            }
            break;
        case 3:
            e->jobStatus |= EMON_JS_MISC_CHANGED;
            if (job.dwCounter[3] == job.dwTotalPages) AllDelivered(e);
            if (EMON_PAGE* head = job.pQueueHead) {
                ++head->dwFirstPage;
                if (head->dwRepeat) --head->dwRepeat;
                if (!head->dwRepeat) EmonRemovePage(e, head);
            }
            PulseEvent(e->hEvents[EMON_EV_MEMORY]);
            break;
    }
}

LPWSTR DupChars(const WCHAR* text, size_t chars) {
    auto* out = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), 0, (chars + 1) * sizeof(WCHAR)));
    if (!out) return nullptr;
    std::memcpy(out, text, chars * sizeof(WCHAR));
    out[chars] = 0;
    return out;
}

void Replace(LPWSTR& slot, LPWSTR text) {
    EmonFree(slot);
    slot = text;
}

// The other host's job information on a network adapter port.
BOOL ReadBack(EMON_ENGINE* e) {
    BYTE reply[349];
    BYTE request[4];
    EmonPut16(request, PCMD_GET_JOB_INFO);
    EmonPut16(request + 2, 4);
    if (!EmonExchange(e, request, sizeof request, reply, sizeof reply)) return FALSE;
    const DWORD total = EmonGet32(reply + 8);
    const DWORD m = EmonGet16(reply + 12), u = EmonGet16(reply + 14), d = EmonGet16(reply + 16);
    const DWORD bytes = m + u + d;
    if (total == 0 && e->dwReadBackTotal == 0 && bytes && bytes == e->cbReadBackStrings &&
        std::memcmp(reply + 20, e->readBack + 20, bytes) == 0)
        return TRUE;
    if (m > 30 || u > 40 || d > 256 || bytes > 326 || (m | u | d) & 1) return Fail(EMON_ERR_BAD_REPLY);
    std::memcpy(e->readBack, reply, sizeof reply);
    e->dwReadBackTotal = total;
    e->cbReadBackStrings = bytes;
    e->jobInfoState |= EMON_JI_STRINGS_CHANGED;
    return TRUE;
}

LPWSTR ReadBackString(const EMON_ENGINE* e, DWORD offset, DWORD bytes) {
    WCHAR text[160];
    const DWORD chars = bytes / 2;
    for (DWORD i = 0; i < chars; ++i) text[i] = WCHAR(EmonGet16(e->readBack + 20 + offset + 2 * i));
    return DupChars(text, chars);
}

void BuildRecord(EMON_ENGINE* e) {
    EMON_STATUS& s = e->status;
    EMON_JOB& job = e->job;
    const bool otherJob = e->dwPortType == 3 && (e->jobInfoState & EMON_JI_VALID);
    s.cbSize = sizeof(EMON_STATUS);
    s.dwPrinterStatus = e->printerStatus;
    s.dwJobStatus = e->jobStatus | (otherJob ? EMON_JS_PRINTING : 0);
    s.reserved12 = s.reserved16 = 0;
    if (e->dwDeviceIdChanged) {
        Replace(s.pszDeviceId, e->cchDeviceId ? DupChars(e->deviceId, e->cchDeviceId) : nullptr);
        e->dwDeviceIdChanged = 0;
    }
    e->jobStatus &= ~EMON_JS_DEVICE_ID_CHANGED;
    e->pModelRow->pfnStatus(e);
    if (e->jobStatus & EMON_JS_PAPER_INFO_CHANGED) {
        for (size_t i = 0; i < EMON_PAPER_SOURCES; ++i) {
            const BYTE* entry = e->paperInfo + i * EMON_PAPER_ENTRY;
            e->dwSourcePaper[i] = 0;
            Replace(e->pszSourcePaperName[i], nullptr);
            if (entry[0] & 0x40) {
                e->dwSourcePaper[i] = EmonDevmodePaperCode(entry[3]);
                e->pszSourcePaperName[i] = EmonDupString(EmonPaperName(entry[3]));
            }
        }
        s.cSources = EMON_PAPER_SOURCES;
        s.pdwSourcePaper = e->dwSourcePaper;
        s.ppszSourcePaperName = e->pszSourcePaperName;
        e->jobStatus &= ~EMON_JS_PAPER_INFO_CHANGED;
    }
    if (otherJob) {
        s.dwJobId = 0;
        s.dwTotalPages = e->dwReadBackTotal;
        s.dwPagesStarted = 0;
        s.dwPagesPrinted = e->dwReadBackPrinted;
        s.dwPagePhase = 0;
    } else {
        s.dwJobId = job.dwJobId;
        s.dwTotalPages = job.dwTotalPages;
        s.dwPagesStarted = job.dwCounter[1];
        s.dwPagesPrinted = job.dwCounter[3];
        s.dwPagePhase = job.dwPagePhase;
    }
    if (e->jobStatus & EMON_JS_PAPER_SIZE_CHANGED) {
        if (EMON_PAGE* page = job.pCurrentPage) {
            s.dwPaperSize = EmonGet32(page->pHeader + EMON_HEADER_PAPER);
            WCHAR name[32];
            size_t n = 0;
            for (; n < 32; ++n) {
                name[n] = WCHAR(EmonGet16(page->pHeader + EMON_HEADER_PAPER_NAME + 2 * n));
                if (!name[n]) break;
            }
            Replace(s.pszPaperName, DupChars(name, n));
            e->pModelRow->pfnPage(e, page->pSetup);
        }
        e->jobStatus &= ~EMON_JS_PAPER_SIZE_CHANGED;
    }
    if (e->dwPortType == 3 && (e->jobInfoState & EMON_JI_ACTIVE) && (e->jobInfoState & EMON_JI_STRINGS_CHANGED)) {
        const DWORD m = EmonGet16(e->readBack + 12), u = EmonGet16(e->readBack + 14), d = EmonGet16(e->readBack + 16);
        Replace(s.pszMachine, ReadBackString(e, 0, m));
        Replace(s.pszUser, ReadBackString(e, m, u));
        Replace(s.pszDocument, ReadBackString(e, m + u, d));
        Replace(s.pszNotifyName, nullptr);
        e->jobInfoState &= ~EMON_JI_STRINGS_CHANGED;
    } else if (e->jobStatus & EMON_JS_JOB_STRINGS_CHANGED) {
        const auto* info = reinterpret_cast<const JOB_INFO_2W*>(job.pJobInfo);
        Replace(s.pszMachine, info ? EmonDupString(info->pMachineName) : nullptr);
        Replace(s.pszUser, info ? EmonDupString(info->pUserName) : nullptr);
        Replace(s.pszDocument, info ? EmonDupString(info->pDocument) : nullptr);
        Replace(s.pszNotifyName, info ? EmonDupString(info->pNotifyName) : nullptr);
        e->jobStatus &= ~EMON_JS_JOB_STRINGS_CHANGED;
    }
    e->jobStatus &= ~EMON_JS_MISC_CHANGED;
}

}  // namespace

BOOL EmonReadStatus(EMON_ENGINE* e) {
    if (e->printerStatus & kCommErrors) return Fail(EMON_ERR_PRINTER);
    if ((e->jobStatus & EMON_JS_RESERVED) && !e->dwExtStatusDue) {
        BYTE shortReply[6];
        if (!EmonCommand(e, PCMD_GET_STATUS, shortReply, sizeof shortReply)) return FALSE;
        // A job starting or ending in the printer is looked at whole, even
        // when the printer does not flag it.
        const bool jobChanged = ((shortReply[4] ^ e->lastStatusReply[4]) & 0x60) != 0;
        if (!(shortReply[5] & 1) && !jobChanged) {
            std::memcpy(e->lastStatusReply, shortReply, sizeof shortReply);
            return TRUE;
        }
    }
    BYTE reply[22];
    if (!EmonCommand(e, PCMD_GET_EXT_STATUS, reply, sizeof reply)) return FALSE;
    e->dwExtStatusDue = 0;
    // A page delivered stays delivered: D is followed for as long as the
    // printer counts this job's pages, also after it dropped the job (in
    // the very reply that shows the drop, and while it still delivers the
    // pages it had imaged), or the restart from D would print them again.
    // The other counters die with the dropped job.
    const DWORD want = EMON_JS_PRINTING | EMON_JS_JOB_STARTED;
    const bool all = (e->jobStatus & want) == want && !(reply[4] & 0x20);
    const bool following = all || ((e->jobStatus & EMON_JS_PRINTING) && e->job.dwPrinterCounting);
    // While another host's job runs, the counters are its pages, not ours:
    // they are not followed, and the kept ones stay at our own counts, so
    // the first reply that shows ours again is compared with those.
    const bool otherHost = (reply[6] & 0x02) != 0;
    if (following && !otherHost) {
        for (int i = all ? 0 : 3; i < 4; ++i) {
            const WORD now = Counter(reply, i);
            const WORD own = WORD(e->job.dwCounter[i]);
            const WORD ahead = WORD(now - own);
            if (ahead == 0) continue;
            if (now == WORD(Counter(e->lastStatusReply, i) + 1) && ahead == 1) {
                // The step is recorded before the page queue moves, so a later
                // step of another counter compares against this reply.
                EmonPut16(e->lastStatusReply + 12 + 2 * i, now);
                Step(e, i);
                continue;
            }
            // A jump (the printer went on while its counters showed another
            // host's job, or steps were missed): taken only when two extended
            // replies in a row show it and it stays within what the counter
            // before it (or, for A, the pages sent) allows; until then the
            // next reading is the extended status again.
            const DWORD bound = (i == 0 || !all) ? e->job.dwPagesSent : e->job.dwCounter[i - 1];
            const WORD before = Counter(e->lastStatusReply, i);
            const bool plausible = ahead <= WORD(bound - own) && ahead < 0x8000;
            const bool confirmed = WORD(before - own) != 0 && WORD(before - own) <= ahead;
            if (!plausible) continue;
            if (!confirmed) {
                e->dwExtStatusDue = 1;
                continue;
            }
            for (WORD n = 0; n < ahead; ++n) {
                EmonPut16(e->lastStatusReply + 12 + 2 * i, WORD(own + n + 1));
                Step(e, i);
            }
        }
    }
    std::memcpy(e->lastStatusReply, reply, sizeof e->lastStatusReply);
    e->lastStatusWord = EmonGet16(reply + 20);
    if (following && otherHost) {
        for (int i = 0; i < 4; ++i) EmonPut16(e->lastStatusReply + 12 + 2 * i, WORD(e->job.dwCounter[i]));
        // The end of the other host's job is seen at the first reply after it.
        e->dwExtStatusDue = 1;
    } else if (otherHost) {
        e->dwExtStatusDue = 1;
    }
    return TRUE;
}

BOOL EmonStatusRound(EMON_ENGINE* e) {
    if (__atomic_load_n(&e->job.lLockWaiters, __ATOMIC_SEQ_CST) > 0) {
        LeaveCriticalSection(e->pLock);
        Sleep(1);
        EnterCriticalSection(e->pLock);
    }
    if (e->jobStatus & EMON_JS_STOP_REQUEST) {
        e->jobStatus &= ~EMON_JS_STOP_REQUEST;
        if (!(e->printerStatus & kCommOrBusy) && !EmonCommand(e, PCMD_STOP)) return FALSE;
    }
    if (!EmonReadStatus(e)) return FALSE;
    // The bits a full round renews go only now that the reply is in, and
    // come back before the lock is given up again: an entry point never sees
    // the printer's conditions gone for the length of an exchange.
    e->printerStatus &= ~(EMON_PS_SERVICE_MARKER | EMON_PS_SERVICE_DETAILS | e->dwClearAfterRead);
    e->dwClearAfterRead = 0;
    const BYTE* r = e->lastStatusReply;
    const BYTE status = r[4], state = r[6], fault = r[7];
    const WORD cond = EmonGet16(r + 10);
    if (fault & 0x10) e->printerStatus |= EMON_PS_SERVICE_ERROR | EMON_PS_SERVICE_MARKER;
    if (cond & (1u << 8)) e->printerStatus |= EMON_PS_PAPER_JAM;
    if (cond & (1u << 14)) e->printerStatus |= EMON_PS_COVER_OPEN;
    if (cond & (1u << 13)) e->printerStatus |= EMON_PS_NO_CARTRIDGE;
    if (cond & (1u << 2)) e->printerStatus |= EMON_PS_CLEANING;
    if (cond & (1u << 1)) e->printerStatus |= EMON_PS_SERVICE_ERROR;
    if (fault & 0x0F) e->printerStatus |= EMON_PS_REALTIME_FAULT;
    if (cond & (1u << 1)) {
        e->wOptions = 0;
        BYTE options[8];
        if (EmonCommand(e, PCMD_GET_OPTIONS, options, sizeof options)) {
            e->wOptions = EmonGet16(options + 6);
            if (e->wOptions & (1u << 12)) e->printerStatus |= 1u << 8;
            if (e->wOptions & (1u << 11)) e->printerStatus |= 1u << 9;
            if (e->wOptions & (1u << 10)) e->printerStatus |= 1u << 10;
        }
    }

    if (!(cond & 0xC0)) {
        std::memset(e->errorDetail, 0, sizeof e->errorDetail);
    } else {
        if (!e->errorDetail[6] && !e->errorDetail[7]) {
            BYTE detail[8];
            if (!EmonCommand(e, PCMD_GET_ERROR_DETAIL, detail, sizeof detail)) return FALSE;
            std::memcpy(e->errorDetail, detail, sizeof detail);
        }
        // The kept detail is looked at every round (it is not read again).
        const BYTE d = e->errorDetail[7];
        if ((d & 0x04) && e->job.pQueueHead && (e->jobStatus & EMON_JS_FIRST_PAGE)) {
            e->printerStatus |= EMON_PS_PAPER_MISMATCH;
            e->jobStatus |= EMON_JS_WAIT_PAPER_CHANGE;
            e->dwWaitingSource = e->job.pQueueHead->pSetup[EMON_SETUP_SOURCE];
        }
        if (d & 0x18) e->printerStatus |= EMON_PS_SERVICE_ERROR;
        if (state & 0x04) e->errorDetail[6] = 0;
    }

    if (!(state & 0x02) || (e->dwPortType == 3 && !(status & 0x40))) {
        e->printerStatus &= ~EMON_PS_PRINTER_BUSY;
    } else if (!(e->jobStatus & (EMON_JS_PRINTING | EMON_JS_CLEANING_REQUEST))) {
        e->jobStatus &= ~EMON_JS_RESERVED;
        e->printerStatus |= EMON_PS_PRINTER_BUSY;
    }
    if (!(e->jobStatus & EMON_JS_CONNECTED)) {
        if (status & 0x40) {
            e->jobInfoState &= ~(EMON_JI_READ_REQUESTED | EMON_JI_VALID | EMON_JI_ACTIVE);
        } else if (!(e->jobInfoState & EMON_JI_ACTIVE)) {
            e->jobInfoState = EMON_JI_READ_REQUESTED | EMON_JI_ACTIVE;
            e->jobStatus &= ~(EMON_JS_COMPLETED | EMON_JS_ABORTED);
        }
    }
    if (status & 0x20) e->jobStatus &= ~EMON_JS_JOB_STARTED;
    if (fault & 0x0F) {
        e->printerStatus |= EMON_PS_REALTIME_FAULT;
        // The page the printer was imaging: its own count B, else the next.
        const DWORD b = e->job.dwCounter[1];
        const DWORD printerB = (b & 0xFFFF0000u) | Counter(r, 1);
        EMON_PAGE* page = printerB ? EmonFindPage(e, printerB) : nullptr;
        if (!page) page = EmonFindPage(e, b + 1);
        if (page) page->dwNeedsConversion = 1;
    }
    if ((e->jobStatus & EMON_JS_WAIT_PAPER_CHANGE) && !SourceHasPaper(e, e->dwWaitingSource)) {
        e->jobStatus &= ~EMON_JS_WAIT_PAPER_CHANGE;
        e->jobStatus |= EMON_JS_WAIT_PAPER;
    }
    return TRUE;
}

BOOL EmonReadPaperInfo(EMON_ENGINE* e) {
    BYTE reply[134];
    if (!EmonCommand(e, PCMD_GET_PAPER_INFO, reply, sizeof reply)) return FALSE;
    if (std::memcmp(e->paperInfo, reply + 6, sizeof e->paperInfo) != 0) {
        std::memcpy(e->paperInfo, reply + 6, sizeof e->paperInfo);
        e->jobStatus |= EMON_JS_PAPER_INFO_CHANGED;
    }
    return TRUE;
}

void EmonFullStatusRound(EMON_ENGINE* e) {
    if (!(e->printerStatus & kCommErrors)) {
        e->dwClearAfterRead = EMON_PS_CLEANING | EMON_PS_REALTIME_FAULT | EMON_PS_NO_PAPER | EMON_PS_PAPER_MISMATCH |
                              EMON_PS_NO_CARTRIDGE | EMON_PS_COVER_OPEN | EMON_PS_PAPER_JAM | EMON_PS_SERVICE_ERROR;
        EmonStatusRound(e);
        e->printerStatus &= ~e->dwClearAfterRead;  // no reply came: cleared all the same
        e->dwClearAfterRead = 0;
        if (!(e->printerStatus & kCommErrors)) {
            if (!(e->lastStatusReply[6] & 0x84)) e->jobStatus &= ~EMON_JS_ENGAGED;
            EmonReadPaperInfo(e);
        }
    }
    const BYTE paper = e->lastStatusReply[8];
    const WORD cond = EmonGet16(e->lastStatusReply + 10);
    if (!(e->printerStatus & kCommErrors) && !(e->jobStatus & EMON_JS_PRINTING) && (paper == 0 || (cond & (1u << 9))))
        e->printerStatus |= EMON_PS_NO_PAPER;
    if (!(e->printerStatus & kCommOrBusy)) {
        constexpr DWORD kPaperBits = EMON_PS_CHANGE_PAPER | EMON_PS_PAPER_MISMATCH;
        if ((e->jobStatus & EMON_JS_PRINT_REQUEST) && (e->printerStatus & kPaperBits)) {
            e->printerStatus &= ~kPaperBits;
            e->jobStatus &= ~(EMON_JS_FIRST_PAGE | EMON_JS_WAIT_PAPER_CHANGE);
            if (e->job.pJobHeader)
                EmonPut32(e->job.pJobHeader + EMON_JOB_HEADER_FLAGS,
                          EmonGet32(e->job.pJobHeader + EMON_JOB_HEADER_FLAGS) | JHF_PRINTER_NO_CHECK |
                              JHF_NO_PAPER_CHECK);
        }
        if ((e->jobStatus & EMON_JS_RESUME_REQUEST) && (e->printerStatus & kResumable)) {
            e->printerStatus &= ~kResumable;
            e->jobStatus &= ~(EMON_JS_FIRST_PAGE | EMON_JS_WAIT_PAPER_CHANGE);
            e->jobStatus |= EMON_JS_RESUMING;
        }
        if ((e->jobStatus & EMON_JS_WAIT_PAPER) && SourceHasPaper(e, e->dwWaitingSource)) {
            e->printerStatus &= ~(EMON_PS_ADD_PAPER | kPaperBits);
            e->jobStatus &= ~(EMON_JS_WAIT_PAPER | EMON_JS_FIRST_PAGE);
        }
    }
    if (e->dwPortType == 3 && (e->jobInfoState & EMON_JI_ACTIVE)) {
        if (e->jobInfoState & EMON_JI_READ_REQUESTED) {
            if (ReadBack(e)) {
                if (e->dwReadBackTotal) e->jobInfoState &= ~EMON_JI_READ_REQUESTED;
                e->jobInfoState |= EMON_JI_VALID;
            } else {
                e->jobInfoState &= ~EMON_JI_VALID;
            }
        }
        if ((e->jobInfoState & EMON_JI_VALID) && e->job.dwCounter[3] != e->dwReadBackPrinted) {
            e->dwReadBackPrinted = e->job.dwCounter[3];
            e->jobStatus |= EMON_JS_MISC_CHANGED;
        }
    }
    e->jobStatus &= ~(EMON_JS_PRINT_REQUEST | EMON_JS_RESUME_REQUEST);
    EmonReportChanges(e);
    if (!(e->jobStatus & EMON_JS_STATUS_VALID)) {
        e->jobStatus |= EMON_JS_STATUS_VALID;
        e->dwFirstRoundDone = 1;
        PulseEvent(e->hEvents[EMON_EV_MEMORY]);
    }
}

bool EmonBlocked(const EMON_ENGINE* e) {
    const BYTE status = e->lastStatusReply[4], fault = e->lastStatusReply[7];
    return (e->printerStatus & 0xBFFDE001) || (status & 0x30) || (fault & 0x4F) ||
           (e->jobStatus & (EMON_JS_ENGAGED | EMON_JS_ABORT_REQUEST)) || !(e->jobStatus & EMON_JS_JOB_STARTED);
}

BOOL EmonPaperRound(EMON_ENGINE* e) {
    BOOL ok = FALSE;
    if (!(e->printerStatus & kCommErrors)) ok = EmonStatusRound(e) && EmonReadPaperInfo(e);
    EmonReportChanges(e);
    return ok && !EmonBlocked(e);
}

void EmonReportChanges(EMON_ENGINE* e) {
    EMON_JOB& job = e->job;
    if ((e->jobStatus & EMON_JS_PRINTING) && job.dwAnnouncedPages && job.dwAnnouncedPages != job.dwTotalPages) {
        job.dwTotalPages = job.dwAnnouncedPages;
        e->jobStatus |= EMON_JS_MISC_CHANGED;
        if (job.dwTotalPages == job.dwCounter[3]) AllDelivered(e);
    }
    constexpr DWORD kShown = EMON_JS_COMPLETED | EMON_JS_ABORTED | EMON_JS_PRINTING | EMON_JS_ABORT_REQUEST;
    if (e->printerStatus != e->reportedPrinterStatus || ((e->jobStatus ^ e->reportedJobStatus) & kShown) ||
        ((e->jobInfoState ^ e->reportedJobInfoState) & (EMON_JI_STRINGS_CHANGED | EMON_JI_VALID)))
        e->jobStatus |= EMON_JS_MISC_CHANGED;
    if (e->dwPortType == 3 && (e->jobStatus & EMON_JS_PRINTING) && (e->jobStatus & EMON_JS_JOB_INFO_TO_SEND)) {
        EmonSendJobInfo(e);
        e->jobStatus &= ~EMON_JS_JOB_INFO_TO_SEND;
    }
    if (e->jobStatus & 0xF0000000u) {
        // A job result already shown goes when the conditions shown with it
        // clear; one that appears in this very report stays.
        const DWORD before = e->reportedPrinterStatus & kLatched, now = e->printerStatus & kLatched;
        const DWORD shown = e->reportedJobStatus & (EMON_JS_COMPLETED | EMON_JS_ABORTED);
        if (before && !now) e->jobStatus &= ~shown;
        if ((before ^ now) && (before & ~now)) e->jobStatus &= ~(shown & EMON_JS_ABORTED);
        if (!__atomic_load_n(&e->lNotifyBusy, __ATOMIC_SEQ_CST)) {
            BuildRecord(e);
            SetEvent(e->hEvents[EMON_EV_NOTIFY]);
        }
    }
    e->reportedPrinterStatus = e->printerStatus;
    e->reportedJobStatus = e->jobStatus;
    e->reportedJobInfoState = e->jobInfoState;
}

void EmonNotifyLoop(EMON_ENGINE* e) {
    // The wait has a time-out: the ENGINE thread's ending pulses this event
    // and may reset it before this thread waits on it.
    for (;;) {
        const DWORD woke = WaitForSingleObject(e->hEvents[EMON_EV_NOTIFY], e->dwPollMs);
        if ((__atomic_load_n(&e->lThreadControl, __ATOMIC_SEQ_CST) >> EMON_THREAD_NOTIFY) & 1) return;
        if (woke != WAIT_OBJECT_0) continue;
        EnterCriticalSection(e->pLock);
        __atomic_store_n(&e->lNotifyBusy, 1, __ATOMIC_SEQ_CST);
        ResetEvent(e->hEvents[EMON_EV_NOTIFY]);
        LeaveCriticalSection(e->pLock);
        // The record does not change while we are busy: it is rebuilt only
        // while this thread is idle.
        if (e->pfnCallback) e->pfnCallback(e->dwContext, &e->status);
        EnterCriticalSection(e->pLock);
        __atomic_store_n(&e->lNotifyBusy, 0, __ATOMIC_SEQ_CST);
        LeaveCriticalSection(e->pLock);
    }
}
