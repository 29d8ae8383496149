// A simulated machine for fuzz targets whose input lives in files, printer
// data or windows: made once per process in a temporary folder (the same
// way the platform's test fixtures make theirs) and removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/machine.h"

namespace korv::fuzz {

class Machine {
public:
    // The process's machine, made on first use; user is the account the
    // process runs as.
    static Machine& Get(const char* user = "Administrator") {
        static Machine machine(user);
        return machine;
    }
    const std::string& Root() const { return root_; }

private:
    explicit Machine(const char* user) {
        char folder[] = "/tmp/korv-fuzz-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        root_ = folder;
        std::string error;
        if (!plat::machine::Create(root_, {}, &error)) {
            std::fprintf(stderr, "cannot make a machine: %s\n", error.c_str());
            std::abort();
        }
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        ::setenv("KORV_USER", user, 1);
        plat::machine::Reload();
        plat::machine::PrepareHardware();
        static std::string removeAtExit;
        removeAtExit = root_;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removeAtExit, ec);
        });
    }
    std::string root_;
};

}  // namespace korv::fuzz
