// Rights of the callers of "SMWindow" and the RPC server program.
#include "rights.h"

#include <vector>

#include "plat/machine.h"

namespace korv::sm::rights {

namespace {

// lstrcmpiW compares by the locale's rules and ignores case, as user and computer names need.
bool Same(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

}  // namespace

// Codes not listed fall to Need::None, which MayRequest refuses to everyone, so a new request code
// stays closed until it gets a case here.
Need NeedFor(DWORD code) {
    switch (code) {
        case 2048: return Need::Owner;
        case 2049: case 2050: case 2051: case 2052: case 2053: return Need::CurrentJob;
        case 2054: case 2055: return Need::Administer;
        case 2062: return Need::OwnSession;
        default: return Need::None;
    }
}

bool IsAdministrator(const std::u16string& user) {
    for (const auto& u : plat::machine::Current().users)
        if (Same(u.name, user)) return u.administrator;
    return false;
}

namespace {

// Whether a job was submitted by `user` from `computer`.
bool Submitted(const JOB_INFO_1W& job, const std::u16string& user, const std::u16string& computer) {
    // "\\PC7" becomes "PC7", the form in which Caller gives its computer. A job without a user
    // name matches nobody.
    std::u16string machine = job.pMachineName ? job.pMachineName : u"";
    if (machine.rfind(u"\\\\", 0) == 0) machine.erase(0, 2);
    // A job of this computer's own names no machine.
    if (machine.empty()) {
        WCHAR own[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (GetComputerNameW(own, &size)) machine = own;
    }
    return job.pUserName && Same(job.pUserName, user) && Same(machine, computer);
}

}  // namespace

bool OwnsJob(const std::u16string& printer, DWORD jobId, const std::u16string& user,
             const std::u16string& computer) {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) return false;
    DWORD needed = 0;
    // Asks for the size only. A job that is gone leaves `needed` at 0, and one that outgrows the
    // buffer before the second call fails there; both count as not owned.
    GetJobW(h, jobId, 1, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    bool owner = false;
    if (needed && GetJobW(h, jobId, 1, buffer.data(), needed, &needed))
        owner = Submitted(*reinterpret_cast<const JOB_INFO_1W*>(buffer.data()), user, computer);
    ClosePrinter(h);
    return owner;
}

bool OwnsPrintingJob(const std::u16string& printer, const std::u16string& user, const std::u16string& computer) {
    HANDLE h = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printer.c_str()), &h, nullptr)) return false;
    DWORD needed = 0, count = 0;
    // From position 0 with the largest count, so the whole queue is examined; an empty queue needs
    // no bytes and gives false.
    EnumJobsW(h, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed ? needed : 1);
    bool owner = false;
    if (needed && EnumJobsW(h, 0, 0xFFFFFFFF, 1, buffer.data(), needed, &needed, &count)) {
        const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        // The printing bit and the submitter must match on the same job; owning one that merely
        // waits in the queue is not enough.
        for (DWORD i = 0; i < count && !owner; ++i)
            owner = (jobs[i].Status & JOB_STATUS_PRINTING) && Submitted(jobs[i], user, computer);
    }
    ClosePrinter(h);
    return owner;
}

// Administrators are decided first, which spares them the spooler lookups. What `value` means
// depends on the code: a job id for Need::Owner, a session for Need::OwnSession.
bool MayRequest(const Caller& caller, const std::u16string& printer, DWORD code, DWORD value) {
    switch (NeedFor(code)) {
        case Need::CurrentJob:
            // Pause, resume, force and cleaning act on the job being
            // printed: as a spooler asks of a job's control, its owner or
            // one who administers the printer. With no job being printed,
            // only an administrator.
            return caller.administrator || OwnsPrintingJob(printer, caller.jobUser, caller.computer);
        case Need::Owner:
            return caller.administrator || OwnsJob(printer, value, caller.jobUser, caller.computer);
        case Need::Administer:
            return caller.administrator;
        case Need::OwnSession:
            // Being an administrator gives no exception here: even they may name only their own
            // session.
            return value == caller.session;
        case Need::None:
            break;
    }
    return false;
}

bool IsNetbiosCharacter(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) return true;
    return std::u16string_view(u"!@#$%^&'()-_{}~").find(c) != std::u16string_view::npos;
}

bool IsNetbiosName(const std::u16string& name) {
    // NetBIOS names have 15 usable characters. "PC-7" passes, while "pc.lan" fails because the dot
    // is not in the accepted set.
    if (name.empty() || name.size() > 15) return false;
    for (char16_t c : name)
        if (!IsNetbiosCharacter(c)) return false;
    return true;
}

}  // namespace korv::sm::rights
