// A scripted user on a machine of its own, for the window functions that
// read files, the registry or the machine's code page.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "plat/machine.h"
#include "user_fixture.h"

namespace usertest {

class MachineScriptedTest : public ScriptedTest {
  protected:
    virtual plat::machine::Options MachineOptions() { return {}; }
    void SetUp() override {
        char templ[] = "/tmp/korv-user-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, MachineOptions(), &error)) << error;
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        plat::machine::Reload();
        ScriptedTest::SetUp();
    }
    void TearDown() override {
        ScriptedTest::TearDown();
        ::unsetenv("KORV_MACHINE");
        plat::machine::Reload();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_;
};

}  // namespace usertest
