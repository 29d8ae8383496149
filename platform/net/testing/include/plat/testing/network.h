// Computers of one network for tests: a temporary network folder, simulated
// machines registered on it under their computer names, this test process
// placed on one of them, and programs started on any of them as a given
// user in a given session (KORV_MACHINE, KORV_USER, KORV_SESSION). Plain
// C++: tests assert on the answers; the destructor ends what it started
// and removes every folder.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/machine.h"

namespace plat::testing {

class Network {
public:
    Network();
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // A new computer on the network; `options` as for plat::machine::Create
    // (its computer name and network are set here). False with Error().
    bool AddComputer(const std::u16string& name, plat::machine::Options options = {});
    // Writes machine.ini [Network] Protseqs= of a computer (a comma list).
    bool SetProtseqs(const std::u16string& name, const std::string& list);
    std::string Root(const std::u16string& name) const;
    const std::string& Folder() const { return folder_; }
    const std::string& Error() const { return error_; }

    // Runs this process on that computer from now on, as `user` (empty: the
    // machine's first administrator) in `session`.
    void Enter(const std::u16string& name, const std::u16string& user = {}, DWORD session = 0);

    // A program started on a computer, its standard input and output on
    // pipes.
    class Program {
    public:
        ~Program();
        pid_t Pid() const { return pid_; }
        // The next line it printed ("" once it ended, or after 20 s of
        // silence, so that a broken test fails rather than hangs).
        std::string Line();
        // Writes a line to its standard input.
        bool Say(const std::string& line);
        // Waits for its end: the exit status, -1 when a signal ended it.
        int Exit();
        // Ends it at once (SIGKILL) and waits for it.
        void Kill();

    private:
        friend class Network;
        pid_t pid_ = -1;
        int in_ = -1;
        int out_ = -1;
        bool reaped_ = false;
        int status_ = 0;
    };
    std::unique_ptr<Program> Start(const std::u16string& computer, const std::string& program,
                                   const std::vector<std::string>& args, const std::u16string& user = {},
                                   DWORD session = 0, const std::vector<std::string>& env = {});

private:
    std::string base_;
    std::string folder_;
    std::map<std::u16string, std::string> roots_;
    std::string error_;
};

}  // namespace plat::testing
