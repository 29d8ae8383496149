// The framework's entry as a real process: its exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

int RunProbe(const std::string& args) {
    std::string command = std::string(KORV_EXIT_PROBE) + " " + args;
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramEntry, ExitCodeFollowsInitInstanceRunAndExitInstance) {
    struct Case {
        const char* args;
        int code;
    } cases[] = {
        {"false", 0},     // InitInstance FALSE: ExitInstance runs, the code is 0
        {"quit 7", 107},  // Run ends with WM_QUIT's 7, ExitInstance answers the code
        {"quit 0", 100},
    };
    for (const auto& c : cases) EXPECT_EQ(RunProbe(c.args), c.code) << c.args;
}

}  // namespace
