// One fuzzing input for metafile playback: any bytes, taken as a metafile
// and played into a small memory DC. Shared by the libFuzzer target and the
// test that replays its seeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gdifuzz {

struct Outcome {
    bool made = false;    // SetMetaFileBitsEx took the bytes
    bool played = false;  // PlayMetaFile answered TRUE
    bool intact = true;   // the guard rows around the picture are untouched
};

Outcome PlayMetafileInput(const uint8_t* data, size_t size);

}  // namespace gdifuzz
