// The spooler's W functions for documents and jobs: a document's start,
// pages, data and end on a printer handle, and the queue's jobs listed,
// read and controlled.
#include "api_internal.h"
#include "spooler_internal.h"

using namespace plat::spooler::detail;
using namespace plat::spooler::api;

// ---- documents and jobs -------------------------------------------------------------------

DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    // This is a local copy of the handle's state. Changes made to it count for later calls only
    // after UpdateHandle writes them back.
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return 0;
    // Neither a server handle nor a connection whose computer was out of reach at opening has a
    // queue that could take a job.
    if (handle.server || (handle.connection && handle.serverRoot.empty())) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (Level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
    if (!doc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A handle carries one document at a time; the earlier one has to be ended or aborted first.
    if (handle.job) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    DWORD id = 0;
    bool here = false;
    if (DWORD rc = StartJob(handle, CurrentCaller(), Str(doc->pDocName), Str(doc->pDatatype), &id, &here)) {
        SetLastError(rc);
        return 0;
    }
    // Stored only after StartJob succeeded, so a failed start leaves the handle free for another
    // try. The later page, write and end calls find the job through these fields.
    handle.job = id;
    handle.jobHere = here;
    handle.inPage = false;
    UpdateHandle(hPrinter, handle);
    return id;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    // The page is added to the job before the handle is marked; if that fails, the handle stays as
    // it was.
    if (DWORD rc = AddJobPage(handle.job, handle.serverRoot, handle.jobHere)) return Fail(rc);
    handle.inPage = true;
    UpdateHandle(hPrinter, handle);
    return TRUE;
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    // Called for every few kilobytes of a job stream: the handle's document
    // only, not a copy of the whole handle.
    HandleJob handle;
    if (!GetHandleJob(hPrinter, handle)) return FALSE;
    // A null buffer is accepted only with a length of zero.
    if (!pcWritten || (!pBuf && cbBuf)) return Fail(ERROR_INVALID_PARAMETER);
    *pcWritten = 0;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    DWORD written = 0;
    // The count reaches the caller only on success; after a failed write it still reads zero.
    if (DWORD rc = WriteJob(handle.job, static_cast<const BYTE*>(pBuf), cbBuf, &written, handle.serverRoot,
                            handle.here))
        return Fail(rc);
    *pcWritten = written;
    return TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    // The page was already added to the job by StartPagePrinter, so ending it only clears the mark
    // on the handle.
    handle.inPage = false;
    UpdateHandle(hPrinter, handle);
    return TRUE;
}

namespace {

// The handle's document ends, printed (EndJob) or thrown away (AbortJob):
// the handle holds no job from then on.
BOOL CloseDocument(HANDLE hPrinter, DWORD (*close)(DWORD job, const std::string& server, bool here)) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!handle.job) return Fail(ERROR_SPL_NO_STARTDOC);
    // The job's number and place are kept aside because the fields are cleared before the job is
    // closed.
    const DWORD job = handle.job;
    const bool here = handle.jobHere;
    handle.job = 0;
    handle.jobHere = false;
    handle.inPage = false;
    // Written back before the close runs, so even a close that fails leaves the handle ready for a
    // new StartDocPrinter.
    UpdateHandle(hPrinter, handle);
    return Done(close(job, handle.serverRoot, here));
}

}  // namespace

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) { return CloseDocument(hPrinter, EndJob); }

BOOL WINAPI AbortPrinter(HANDLE hPrinter) { return CloseDocument(hPrinter, AbortJob); }

namespace {

void FillJob1(JOB_INFO_1W& r, const JobRecord& j, Packer& pk) {
    r.JobId = j.id;
    r.pPrinterName = pk.Str(j.printer);
    r.pMachineName = pk.OptStr(j.machine);
    r.pUserName = pk.Str(j.user);
    r.pDocument = pk.Str(j.document);
    r.pDatatype = pk.Str(j.datatype);
    r.pStatus = pk.OptStr(j.statusText);
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = j.position;
    r.TotalPages = j.totalPages;
    r.PagesPrinted = j.pagesPrinted;
    r.Submitted = j.submitted;
}

// Follows FillJob1 for the common fields and adds the driver, device mode and size. Fields the job
// record has no value for get fixed ones.
void FillJob2(JOB_INFO_2W& r, const JobRecord& j, Packer& pk) {
    r.JobId = j.id;
    r.pPrinterName = pk.Str(j.printer);
    r.pMachineName = pk.OptStr(j.machine);
    r.pUserName = pk.Str(j.user);
    r.pDocument = pk.Str(j.document);
    // The job record holds no separate name to notify, so the submitting user is given.
    r.pNotifyName = pk.Str(j.user);
    r.pDatatype = pk.Str(j.datatype);
    r.pPrintProcessor = pk.Str(u"WinPrint");
    r.pParameters = pk.Str(u"");
    r.pDriverName = pk.Str(j.driver);
    // Blob aligns the data to 8 bytes, as a structure will be read from it, and returns null when
    // the job has no device mode.
    r.pDevMode = reinterpret_cast<LPDEVMODEW>(pk.Blob(j.devMode));
    r.pStatus = pk.OptStr(j.statusText);
    r.pSecurityDescriptor = nullptr;
    r.Status = j.status;
    r.Priority = j.priority;
    r.Position = j.position;
    r.StartTime = 0;
    r.UntilTime = 0;
    r.TotalPages = j.totalPages;
    r.Size = j.size;
    r.Submitted = j.submitted;
    r.Time = 0;
    r.PagesPrinted = j.pagesPrinted;
}

}  // namespace

BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return Fail(ERROR_INVALID_HANDLE);
    if (!pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<JobRecord> all;
    if (DWORD rc = JobsOf(handle.QueueName(), all, handle.serverRoot)) return Fail(rc);
    std::vector<JobRecord> list;
    // FirstJob is a zero-based position in the queue, not a job number. With 4 jobs, FirstJob 2
    // and NoJobs 3, the jobs at positions 2 and 3 are returned; a start past the end gives an
    // empty list, not an error.
    for (size_t i = FirstJob; i < all.size() && list.size() < NoJobs; ++i) list.push_back(all[i]);
    if (Level == 1) return PackArray<JOB_INFO_1W>(list, FillJob1, pJob, cbBuf, pcbNeeded, pcReturned);
    if (Level == 2) return PackArray<JOB_INFO_2W>(list, FillJob2, pJob, cbBuf, pcbNeeded, pcReturned);
    return Fail(ERROR_INVALID_LEVEL);
}

BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return Fail(ERROR_INVALID_HANDLE);
    // Checked before the job is read, so the final return below can take the level to be 2.
    if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
    JobRecord job;
    if (DWORD rc = GetJobRecord(handle.QueueName(), JobId, job, handle.serverRoot)) return Fail(rc);
    std::vector<JobRecord> one{job};
    if (Level == 1) return PackArray<JOB_INFO_1W>(one, FillJob1, pJob, cbBuf, pcbNeeded, nullptr);
    return PackArray<JOB_INFO_2W>(one, FillJob2, pJob, cbBuf, pcbNeeded, nullptr);
}

BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (handle.server || (handle.connection && handle.serverRoot.empty())) return Fail(ERROR_INVALID_HANDLE);
    JobRecord update;
    // Stays null at level 0, which tells ControlJob that there is only a command and no new
    // values.
    const JobRecord* changes = nullptr;
    if (Level == 1 || Level == 2) {
        if (!pJob) return Fail(ERROR_INVALID_PARAMETER);
        // Both levels start with JobId, printer, machine, user, document.
        const auto* in = reinterpret_cast<const JOB_INFO_1W*>(pJob);
        update.document = Str(in->pDocument);
        // Priority lies at a different offset in the two structures, so it has to be read through
        // the type that matches the level.
        update.priority = Level == 1 ? in->Priority : reinterpret_cast<const JOB_INFO_2W*>(pJob)->Priority;
        // New settings for the job (a held job is asked about again).
        if (Level == 2 && !CopyDevMode(reinterpret_cast<const JOB_INFO_2W*>(pJob)->pDevMode, update.devMode))
            return Fail(ERROR_INVALID_PARAMETER);
        changes = &update;
    } else if (Level != 0) {
        return Fail(ERROR_INVALID_LEVEL);
    }
    // The command and the changes go down in one call together with the caller, whose rights are
    // not checked in this function.
    return Done(ControlJob(handle, CurrentCaller(), JobId, Command, changes));
}
