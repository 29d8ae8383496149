// The two manager routines of SmRpc. Each checks who calls and what they
// may ask, then hands the call to "SMWindow" and answers what it made of
// the share: 1 done, 0 not.
#include <vector>

#include "payload.h"
#include "plat/rpc.h"
#include "rights.h"
#include "server.h"
#include "smrpc/smrpc.h"

namespace korv::rpcsrv {

namespace {

namespace rights = korv::sm::rights;

bool Same(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

std::u16string ThisComputer() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::u16string(name) : std::u16string();
}

// The printer a request names, by share first, else by its own name; a
// printer of this computer that is not shared is only for this computer.
bool FindPrinter(const std::u16string& name, bool localCaller, std::u16string& printer) {
    DWORD needed = 0, count = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed ? needed : 1);
    if (!needed || !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count))
        return false;
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i)
        if ((info[i].Attributes & PRINTER_ATTRIBUTE_SHARED) && info[i].pShareName && Same(info[i].pShareName, name)) {
            printer = info[i].pPrinterName;
            return true;
        }
    if (!localCaller) return false;
    for (DWORD i = 0; i < count; ++i)
        if (info[i].pPrinterName && Same(info[i].pPrinterName, name)) {
            printer = info[i].pPrinterName;
            return true;
        }
    return false;
}

// The caller of the call this thread serves; false when it is not known.
bool Who(handle_t call, plat::rpc::Identity& who, rights::Caller& caller) {
    if (plat::rpc::CallerIdentity(call, who) != RPC_S_OK) return false;
    caller.user = who.localUser;
    caller.jobUser = who.user;
    caller.computer = who.computer;
    caller.session = who.session;
    caller.administrator = who.administrator;
    return true;
}

BYTE Forward(ULONG_PTR code, std::vector<BYTE> payload) {
    HWND window = korv::sm::ReadManagerWindow();
    if (!window) return 0;
    COPYDATASTRUCT cds{code, DWORD(payload.size()), payload.data()};
    const LRESULT answer = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    return answer == (korv::sm::SM_SHARE_ANSWERED | SM_SHARE_DONE) ? 1 : 0;
}

}  // namespace

}  // namespace korv::rpcsrv

using namespace korv::rpcsrv;

BYTE SmRpc_JobRequest(handle_t call, LONG requestCode, LONG value, WCHAR* shareName, WCHAR* clientComputer) {
    plat::rpc::Identity who;
    korv::sm::rights::Caller caller;
    if (!shareName || !clientComputer || !Who(call, who, caller)) return 0;
    const bool local = Same(who.computer, ThisComputer());
    std::u16string printer;
    if (!FindPrinter(shareName, local, printer)) return 0;
    // A session of another computer means nothing here.
    if (DWORD(requestCode) == SM_REQ_REGISTER_SESSION && !local) return 0;
    // A request the caller may not make is refused as a spooler refuses
    // it: access denied, which the caller's window can tell.
    if (!korv::sm::rights::MayRequest(caller, printer, DWORD(requestCode), DWORD(value)))
        RpcRaiseException(ERROR_ACCESS_DENIED);
    return Forward(SMCD_REMOTE_JOB_REQUEST, korv::sm::RecordPayload(DWORD(requestCode), DWORD(value), shareName));
}

BYTE SmRpc_PollStatus(handle_t call, LONG lastSequence, LONG sessionId, WCHAR* shareName, WCHAR* clientComputer) {
    plat::rpc::Identity who;
    korv::sm::rights::Caller caller;
    if (!shareName || !clientComputer || !Who(call, who, caller)) return 0;
    // The reply goes to the computer that called, named as the caller's
    // own words say only where they agree.
    const std::u16string computer = clientComputer;
    if (!korv::sm::rights::IsNetbiosName(computer) || !Same(computer, who.computer)) return 0;
    const bool local = Same(who.computer, ThisComputer());
    // A caller polls for its own session (of its own computer), no other.
    if (DWORD(sessionId) != who.session) return 0;
    std::u16string printer;
    if (!FindPrinter(shareName, local, printer)) return 0;
    return Forward(SMCD_REMOTE_POLL,
                   korv::sm::RecordPayload(DWORD(lastSequence), DWORD(sessionId), shareName, computer));
}
