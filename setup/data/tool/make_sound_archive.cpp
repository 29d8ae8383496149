// Writes the package's sound archive ZUDZWAV.BIN: short wave files of our
// own, synthesised here (8-bit mono PCM at 11025 Hz), packed in the order
// of the table below. The output is the same on every build.
//   korv-sound-archive <output file>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "setup/sound_archive.h"

namespace {

constexpr uint32_t kRate = 11025;

struct Tone {
    double hertz;
    double seconds;
};

struct Wave {
    const char* name;
    std::vector<Tone> tones;
};

// Information sounds rise, warnings fall or repeat.
const Wave kWaves[] = {
    {"ZUDSTART.WAV", {{660, 0.08}, {880, 0.12}}},
    {"ZUDDONE.WAV", {{523, 0.08}, {659, 0.08}, {784, 0.14}}},
    {"ZUDPAUSE.WAV", {{587, 0.10}, {440, 0.14}}},
    {"ZUDCLEAN.WAV", {{700, 0.06}, {0, 0.04}, {700, 0.06}, {0, 0.04}, {933, 0.10}}},
    {"ZUDJAM.WAV", {{880, 0.07}, {0, 0.03}, {880, 0.07}, {0, 0.03}, {880, 0.07}}},
    {"ZUDCOVER.WAV", {{740, 0.10}, {554, 0.16}}},
    {"ZUDPAPER.WAV", {{494, 0.10}, {0, 0.05}, {494, 0.10}}},
    {"ZUDTONER.WAV", {{392, 0.12}, {330, 0.18}}},
    {"ZUDERROR.WAV", {{988, 0.09}, {698, 0.09}, {494, 0.16}}},
    {"ZUDBUSY.WAV", {{440, 0.05}, {0, 0.05}, {440, 0.05}, {0, 0.05}, {440, 0.05}}},
};

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}

// Each tone gets a short fade in and out so that it does not click.
std::vector<uint8_t> Samples(const std::vector<Tone>& tones) {
    std::vector<uint8_t> samples;
    for (const Tone& tone : tones) {
        const uint32_t count = uint32_t(tone.seconds * kRate);
        const uint32_t fade = kRate / 200;
        for (uint32_t i = 0; i < count; ++i) {
            double level = 0.0;
            if (tone.hertz > 0) {
                const double envelope = std::min({1.0, double(i) / fade, double(count - i) / fade});
                level = 0.6 * envelope * std::sin(2.0 * M_PI * tone.hertz * i / kRate);
            }
            samples.push_back(uint8_t(std::lround(128.0 + 127.0 * level)));
        }
    }
    if (samples.size() % 2) samples.push_back(128);  // chunks stay even-sized
    return samples;
}

std::vector<uint8_t> RiffWave(const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> out;
    PutTag(out, "RIFF");
    PutU32(out, uint32_t(4 + 8 + 16 + 8 + samples.size()));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    PutU32(out, 16);
    PutU16(out, 1);      // PCM
    PutU16(out, 1);      // mono
    PutU32(out, kRate);  // samples per second
    PutU32(out, kRate);  // bytes per second
    PutU16(out, 1);      // block align
    PutU16(out, 8);      // bits per sample
    PutTag(out, "data");
    PutU32(out, uint32_t(samples.size()));
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korv-sound-archive <output file>\n");
        return 2;
    }
    std::vector<SoundArchiveInput> files;
    for (const Wave& wave : kWaves) files.push_back({wave.name, RiffWave(Samples(wave.tones))});
    const std::vector<uint8_t> archive = BuildSoundArchive(files);
    if (archive.empty()) {
        std::fprintf(stderr, "korv-sound-archive: the waves do not make an archive\n");
        return 1;
    }
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out || std::fwrite(archive.data(), 1, archive.size(), out) != archive.size() || std::fclose(out) != 0 ||
        std::rename(tmp.c_str(), argv[1]) != 0) {
        std::perror("korv-sound-archive");
        return 1;
    }
    return 0;
}
