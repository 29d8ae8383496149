// Another process for the runtime's tests.
//
//   rpc_peer serve PROTSEQ=ENDPOINT... [nolisten]
//       holds the endpoints, registers the echo interface with its security
//       callback and listens (unless nolisten); prints "ready STATUS" once
//       set up and one line per call let through ("echo COMPUTER USER
//       SESSION PROCESS LOCALUSER ADMIN"); Hold prints "hold N" and never
//       returns; reads "stop", "listen" and "exit" on its standard input.
//   rpc_peer call PROTSEQ ADDRESS ENDPOINT [noauth]
//       calls Echo(5, "abc") and prints "ok RESULT" or "raised CODE".
//   rpc_peer listening PROTSEQ ADDRESS ENDPOINT
//       prints RpcMgmtIsServerListening's answer.
//   rpc_peer tickets N
//       prints N identity tickets of its broker as hex, one a line, and
//       waits for its input's end.
//   rpc_peer use PROTSEQ ENDPOINT
//       prints RpcServerUseProtseqEpW's answer and waits for its input's end.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <iostream>
#include <string>
#include <thread>

#include "../echo_interface.h"

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Serve(int argc, char** argv) {
    bool listen = true;
    RPC_STATUS st = RPC_S_OK;
    for (int i = 2; i < argc && st == RPC_S_OK; ++i) {
        std::string a = argv[i];
        if (a == "nolisten") {
            listen = false;
            continue;
        }
        size_t eq = a.find('=');
        std::u16string protseq = Wide(a.substr(0, eq)), endpoint = Wide(a.substr(eq + 1));
        st = RpcServerUseProtseqEpW(protseq.data(), 1, endpoint.data(), nullptr);
    }
    if (st == RPC_S_OK)
        st = RpcServerRegisterIfEx(const_cast<plat::rpc::Interface*>(&echo::kServer), nullptr, nullptr, 0,
                                   RPC_C_LISTEN_MAX_CALLS_DEFAULT, echo::Callback);
    echo::onEcho = [](LONG n, const std::u16string& s) {
        plat::rpc::Identity who;
        plat::rpc::CallerIdentity(nullptr, who);
        Say("echo " + Narrow(who.computer) + " " + Narrow(who.user) + " " + std::to_string(who.session) + " " +
            std::to_string(who.process) + " " + Narrow(who.localUser) + " " + (who.administrator ? "1" : "0"));
        return LONG(n + LONG(s.size()));
    };
    echo::onHold = [](LONG n) -> BYTE {
        Say("hold " + std::to_string(n));
        std::mutex m;
        std::condition_variable never;
        std::unique_lock lock(m);
        never.wait(lock, [] { return false; });
        return 0;
    };
    if (st == RPC_S_OK && listen) st = RpcServerListen(1, 2, 1);
    Say("ready " + std::to_string(st));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "stop") Say("stopped " + std::to_string(RpcMgmtStopServerListening(nullptr)));
        if (line == "listen") Say("listening " + std::to_string(RpcServerListen(1, 1, 1)));
        if (line == "exit") break;
    }
    return 0;
}

int Call(int argc, char** argv, bool question) {
    if (argc < 5) return 2;
    std::u16string protseq = Wide(argv[2]), address = Wide(argv[3]), endpoint = Wide(argv[4]);
    bool auth = !(argc > 5 && std::string(argv[5]) == "noauth");
    RPC_BINDING_HANDLE b = nullptr;
    RPC_STATUS st = echo::Bind(protseq.c_str(), address.c_str(), endpoint.c_str(), auth, b);
    if (st != RPC_S_OK) {
        Say("bind " + std::to_string(st));
        return 1;
    }
    if (question) {
        Say(std::to_string(RpcMgmtIsServerListening(b)));
    } else {
        LONG result = 0;
        RpcTryExcept {
            st = echo::Echo(b, 5, u"abc", result);
            if (st != RPC_S_OK) RpcRaiseException(st);
            Say("ok " + std::to_string(result));
        }
        RpcExcept(1) {
            Say("raised " + std::to_string(RpcExceptionCode()));
        }
        RpcEndExcept
    }
    RpcBindingFree(&b);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve") return Serve(argc, argv);
    if (mode == "call") return Call(argc, argv, false);
    if (mode == "listening") return Call(argc, argv, true);
    if (mode == "tickets" && argc == 3) {
        for (int i = 0; i < std::atoi(argv[2]); ++i) {
            plat::rpc::wire::Ticket t;
            std::string hex;
            if (plat::rpc::IssueTicket(t))
                for (uint8_t b : t.id) {
                    char two[3];
                    std::snprintf(two, sizeof two, "%02x", b);
                    hex += two;
                }
            Say(hex);
        }
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    if (mode == "use" && argc == 4) {
        std::u16string protseq = Wide(argv[2]), endpoint = Wide(argv[3]);
        Say(std::to_string(RpcServerUseProtseqEpW(protseq.data(), 1, endpoint.data(), nullptr)));
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    }
    return 2;
}
