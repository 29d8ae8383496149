// libFuzzer entry: any bytes as the sound archive ZUDZWAV.BIN. An archive
// the checks take must pack again to the same bytes and unpack to exactly
// its files, inside the target folder; one they refuse must unpack to
// nothing at all.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "korv/fuzz_machine.h"
#include "plat/handles.h"
#include "setup/sound_archive.h"

namespace {

namespace fs = std::filesystem;

// The machine's folder for the archive and the folder it unpacks into
// (on Linux and as the machine names them).
struct Place {
    fs::path outer, target;
    std::u16string archive, targetName;
};

const Place& Folders() {
    static const Place place = [] {
        const std::string& root = korv::fuzz::Machine::Get().Root();
        Place p;
        p.outer = fs::path(root) / "drive_c" / "sounds";
        p.target = p.outer / "out";
        p.archive = u"C:\\sounds\\ZUDZWAV.BIN";
        p.targetName = u"C:\\sounds\\out";
        return p;
    }();
    return place;
}

// A file's bytes as the machine gives them; a missing file reads as one
// byte more than any archive holds, so it never matches.
std::vector<uint8_t> ReadBack(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::vector<uint8_t>(kMaxSoundArchiveBytes + 1);
    std::vector<uint8_t> bytes(GetFileSize(h, nullptr));
    DWORD read = 0;
    if (!bytes.empty() && !ReadFile(h, bytes.data(), DWORD(bytes.size()), &read, nullptr)) read = 0;
    CloseHandle(h);
    bytes.resize(read);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<SoundArchiveFile> files;
    const SoundArchiveError error = ParseSoundArchive(data, size, files);
    if (error != SoundArchiveError::None && !files.empty()) std::abort();
    if (error == SoundArchiveError::None) {
        // Every file lies inside the archive, one after the other.
        std::vector<SoundArchiveInput> again;
        for (const SoundArchiveFile& f : files) {
            if (f.offset > size || f.size > size - f.offset || f.name.empty() || f.name.size() > 28) std::abort();
            again.push_back({f.name, std::vector<uint8_t>(data + f.offset, data + f.offset + f.size)});
        }
        const std::vector<uint8_t> packed = BuildSoundArchive(again);
        if (packed != std::vector<uint8_t>(data, data + size)) std::abort();
    }

    const Place& place = Folders();
    std::error_code ec;
    fs::remove_all(place.outer, ec);
    fs::create_directories(place.target, ec);
    {
        std::ofstream out(place.outer / "ZUDZWAV.BIN", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const BOOL unpacked = UnpackSoundArchiveTo(place.archive.c_str(), place.targetName.c_str());
    if (unpacked && error != SoundArchiveError::None) std::abort();
    // Nothing lands beside the archive, whatever the names say.
    for (const auto& entry : fs::directory_iterator(place.outer, ec))
        if (entry.path() != place.target && entry.path().filename() != "ZUDZWAV.BIN") std::abort();
    std::set<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(place.target, ec)) {
        if (!entry.is_regular_file()) std::abort();  // no folders made from names
        written.insert(entry.path().filename().string());
    }
    if (error != SoundArchiveError::None && !written.empty()) std::abort();
    if (unpacked) {
        if (written.size() != files.size()) std::abort();
        for (const SoundArchiveFile& f : files) {
            // Read back through the machine, by the name in its code page.
            WCHAR wide[64] = {};
            const int n = MultiByteToWideChar(CP_ACP, 0, f.name.data(), int(f.name.size()), wide, 63);
            if (n <= 0) std::abort();
            const std::u16string path = place.targetName + u"\\" + std::u16string(wide, size_t(n));
            if (ReadBack(path) != std::vector<uint8_t>(data + f.offset, data + f.offset + f.size)) std::abort();
        }
    }
    return 0;
}
