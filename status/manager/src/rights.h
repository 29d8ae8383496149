// Who may ask the print server for what. "SMWindow" checks the processes of
// this machine that send it requests; the RPC server program checks the
// callers of other sessions and computers with the same rules before it
// passes a call on. Neither trusts what a payload says about its sender.
#pragma once

#include <string>

#include "windows.h"

namespace korv::sm::rights {

enum class Need {
    None,        // not a request anyone may make
    CurrentJob,  // 2049-2053: the owner of the job being printed, or an administrator
    Owner,       // 2048: the job's owner, or an administrator
    Administer,  // 2054, 2055: printer ADMINISTER
    OwnSession,  // 2062: only for the caller's own session
};

// What a request code needs; Need::None for codes outside 2048-2055 and 2062.
Need NeedFor(DWORD code);

// Whether a user of this machine is one of its administrators.
bool IsAdministrator(const std::u16string& user);

// Whether a job of a printer of this machine was submitted by `user` from
// `computer` (names compared without regard to case; the job's machine
// without its leading "\\").
bool OwnsJob(const std::u16string& printer, DWORD jobId, const std::u16string& user,
             const std::u16string& computer);

// The caller as the rules see it.
struct Caller {
    std::u16string user;      // on this machine (a remote caller: the user it counts as)
    std::u16string jobUser;   // as a job of theirs names them
    std::u16string computer;  // where the caller runs
    DWORD session = 0;
    bool administrator = false;
};

// Whether a job of a printer of this machine that the spooler is printing
// was submitted by `user` from `computer`.
bool OwnsPrintingJob(const std::u16string& printer, const std::u16string& user, const std::u16string& computer);

// Whether `caller` may make the request `code` with `value` for `printer`.
bool MayRequest(const Caller& caller, const std::u16string& printer, DWORD code, DWORD value);

// Letters, digits and the marks a NetBIOS computer name may hold.
bool IsNetbiosCharacter(char16_t c);
// A NetBIOS computer name: 1-15 characters, none of them outside the
// characters such a name may hold.
bool IsNetbiosName(const std::u16string& name);

}  // namespace korv::sm::rights
