// An SmRpc server for the client tests, on whichever machine KORV_MACHINE
// names:
//   sm_rpc_peer PROTSEQS
//     holds the endpoints of the protocol sequences named (a comma list of
//     nb, tcp and np), listens and tells "listening"; then takes commands,
//     one a line: "stop" (stops listening: "stopped"), "listen"
//     ("listening"). A poll answers 1 for the share "laser", else 0, and is
//     told as "poll SEQUENCE SESSION SHARE COMPUTER"; a job request answers
//     1 and is told as "job CODE VALUE SHARE COMPUTER". It ends when its
//     input ends.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "plat/rpc.h"
#include "smrpc/smrpc.h"

void* __RPC_USER midl_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER midl_user_free(void* block) { std::free(block); }

namespace {

std::string Narrow(const WCHAR* s) {
    std::string out;
    for (; s && *s; ++s) out.push_back(char(*s));
    return out;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

RPC_WSTR W(const char16_t* s) { return const_cast<RPC_WSTR>(reinterpret_cast<const WCHAR*>(s)); }

}  // namespace

BYTE SmRpc_JobRequest(handle_t, LONG code, LONG value, WCHAR* share, WCHAR* computer) {
    Say("job " + std::to_string(code) + " " + std::to_string(value) + " " + Narrow(share) + " " + Narrow(computer));
    return 1;
}

BYTE SmRpc_PollStatus(handle_t, LONG sequence, LONG session, WCHAR* share, WCHAR* computer) {
    Say("poll " + std::to_string(sequence) + " " + std::to_string(session) + " " + Narrow(share) + " " +
        Narrow(computer));
    return Narrow(share) == "laser" ? 1 : 0;
}

int main(int argc, char** argv) {
    const std::string list = argc > 1 ? argv[1] : "";
    const struct {
        const char* name;
        const char16_t* protseq;
        const char16_t* endpoint;
    } all[] = {{"nb", u"ncacn_nb_nb", u"100"}, {"tcp", u"ncacn_ip_tcp", u"1000"}, {"np", u"ncacn_np", u"\\pipe\\ZUD1"}};
    for (const auto& e : all)
        if (("," + list + ",").find("," + std::string(e.name) + ",") != std::string::npos &&
            RpcServerUseProtseqEpW(W(e.protseq), 1, W(e.endpoint), nullptr) != RPC_S_OK)
            return 3;
    if (RpcServerRegisterIfEx(SmRpc_v1_0_s_ifspec, nullptr, nullptr, 0, 1, nullptr) != RPC_S_OK) return 4;
    std::thread listener;
    auto listen = [&] {
        if (RpcServerListen(1, 1, 1) != RPC_S_OK) return false;
        listener = std::thread([] { RpcMgmtWaitServerListen(); });
        Say("listening");
        return true;
    };
    auto stop = [&] {
        if (!listener.joinable()) return;
        RpcMgmtStopServerListening(nullptr);
        listener.join();
        Say("stopped");
    };
    if (!listen()) return 5;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "stop") stop();
        if (line == "listen" && !listener.joinable()) listen();
    }
    stop();
    return 0;
}
