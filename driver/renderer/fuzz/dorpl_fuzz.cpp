// libFuzzer entry: any bytes, as a renderer script, must run without a
// sanitizer report and leave everything outside the band untouched.
#include <cstdlib>

#include "renderer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!rfuzz::RunRendererInput(data, size).bandIntact) std::abort();
    return 0;
}
