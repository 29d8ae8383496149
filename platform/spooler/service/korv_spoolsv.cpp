// korv-spoolsv [ROOT] [--ready-fd N]: the spooler service of a machine (of
// KORV_MACHINE when no ROOT is given). Installed into a machine as
// C:\WINDOWS\system32\spoolsv.exe; see docs/platform-spooler-service.md.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/spooler.h"

namespace {

// A service keeps nothing of whoever started it: descriptors it inherited
// (a pipe a starter waits on to end, say) are closed, the ready descriptor
// and standard ones aside.
void CloseInherited(int keep) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    std::vector<int> fds;
    for (dirent* e; (e = ::readdir(dir));)
        if (e->d_name[0] != '.') fds.push_back(std::atoi(e->d_name));
    const int own = ::dirfd(dir);
    for (int fd : fds)
        if (fd > 2 && fd != keep && fd != own) ::close(fd);
    ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ready-fd") == 0 && i + 1 < argc) {
            readyFd = std::atoi(argv[++i]);
        } else if (argv[i][0] != '-' && root.empty()) {
            root = argv[i];
        } else {
            std::fprintf(stderr, "usage: korv-spoolsv [ROOT] [--ready-fd N]\n");
            return 2;
        }
    }
    CloseInherited(readyFd);
    if (root.empty())
        if (const char* machine = std::getenv("KORV_MACHINE")) root = machine;
    const int rc = plat::spooler::RunService(root, readyFd);
    std::fflush(nullptr);
    // Connections are served by detached threads; the process ends without
    // running destructors under them.
    ::_exit(rc);
}
