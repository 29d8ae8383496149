// korv-broker ROOT [--ready-fd N]: the broker of the machine at ROOT. Started
// on demand by the machine's processes (see docs/platform-broker.md); it
// ends when its last client has left.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server.h"

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--ready-fd") == 0)) {
        std::fprintf(stderr, "usage: korv-broker ROOT [--ready-fd N]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    int readyFd = argc == 4 ? std::atoi(argv[3]) : -1;
    korv::broker::Server server(argv[1]);
    std::string error;
    if (!server.Listen(error)) {
        std::fprintf(stderr, "korv-broker: %s\n", error.c_str());
        return 1;
    }
    return server.Run(readyFd);
}
