// The sample program: what a run did, for its test to read.
#pragma once

#include <string>
#include <vector>

#include "mfc/mfc.h"

struct SampleRun {
    std::vector<std::u16string> printers;  // what the start dialog lists
    INT_PTR startResult = 0;
    std::u16string chosen;
    INT_PTR faultResult = 0;  // 0: not shown
    HWND waitWindow = nullptr;
    std::u16string summary;
};

extern SampleRun g_run;
