// libFuzzer entry: any bytes, as a metafile, are either refused or played
// without a sanitizer report and without drawing outside the picture.
#include <cstdlib>

#include "metafile_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!gdifuzz::PlayMetafileInput(data, size).intact) std::abort();
    return 0;
}
