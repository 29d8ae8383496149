// What the status window's process tests need of a user's session and of
// the machine's RPC server program.
#pragma once

#include <string>
#include <vector>

#include "korv/status_manager.h"
#include "plat/broker.h"
#include "psw.h"
#include "win/rpc.h"

extern char** environ;

namespace psw_session {

// The environment of a program of the machine at `root` run as "User" in
// session 1, started as the machine tool starts one (with a launch ticket).
inline std::vector<std::string> UserSessionEnvironment(const std::string& root) {
    std::vector<std::string> env = {"KORV_MACHINE=" + root, "KORV_SESSION=1", "KORV_USER=User"};
    plat::broker::AddLaunchTicket(env);
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("KORV_MACHINE=", 0) && entry.rfind("KORV_SESSION=", 0) && entry.rfind("KORV_USER=", 0))
            env.push_back(entry);
    }
    return env;
}

// Whether the machine's RPC server program listens on its named pipe.
inline bool RpcServerListens() {
    WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(computer, &size);
    RPC_WSTR text = nullptr;
    RPC_BINDING_HANDLE binding = nullptr;
    RpcStringBindingComposeW(nullptr, const_cast<RPC_WSTR>(u"ncacn_np"), computer,
                             const_cast<RPC_WSTR>(u"\\pipe\\ZUD1"), nullptr, &text);
    RpcBindingFromStringBindingW(text, &binding);
    RpcStringFreeW(&text);
    const RPC_STATUS status = RpcMgmtIsServerListening(binding);
    RpcBindingFree(&binding);
    return status == RPC_S_OK;
}

// Whether a request for the printer came through the RPC server program
// and was carried out: the status manager leaves its answer, 0, under the
// printer's name. Windows of the spooler's session never go that way.
inline bool CameThroughRpc(const std::u16string& printer) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD value = 1, size = sizeof value, type = 0;
    const bool done = RegQueryValueExW(key, printer.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                          ERROR_SUCCESS &&
                      value == 0;
    RegCloseKey(key);
    return done;
}

}  // namespace psw_session
