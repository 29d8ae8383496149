// The sound archive: checking, packing and unpacking. The whole archive is
// checked before the first file is written, so a damaged one leaves the
// driver directory as it was.
#include "setup/sound_archive.h"

#include <algorithm>
#include <cstring>

#include "plat/handles.h"
#include "setup/data_file.h"

namespace {

// Reads, builds and unpacks a container that holds a header with magic and count, a directory of
// sizes and name slots, and then the files' bytes back to back in directory order. No offsets are
// stored, so the parser finds each one by adding up the sizes before it. The builder passes its
// own result through that parser, and unpacking converts every name before it creates a file.
// Numbers are little-endian and are handled byte by byte, so neither alignment nor the host's byte
// order matters.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Low byte first, the mirror of ReadU32: 0x102 goes out as 02 01 00 00.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The name in a slot: 1 to 28 printable bytes, then only NULs.
bool SlotName(const char* slot, std::string& name) {
    // Without a NUL the search stops at the slot's end, so a name may fill all 28 bytes
    // unterminated.
    const size_t length = size_t(std::find(slot, slot + 28, '\0') - slot);
    if (length == 0) return false;
    for (size_t i = length; i < 28; ++i)
        if (slot[i] != '\0') return false;
    // Where char is signed, bytes from 0x80 up would compare as negative and be refused as control
    // characters without the cast.
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(slot[i]) < 0x20) return false;
    name.assign(slot, length);
    return true;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A name usable as a file of the target folder: converts in the system
// code page and names no other folder.
bool WideName(const std::string& name, std::u16string& wide) {
    // This call only measures; the flag makes bytes that the code page cannot convert fail here
    // instead of becoming substitute characters.
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), int(name.size()), nullptr, 0);
    if (n <= 0) return false;
    wide.assign(size_t(n), u'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), int(name.size()), wide.data(), n);
    if (wide == u"." || wide == u"..") return false;
    return wide.find_first_of(u"\\/:*?\"<>|") == std::u16string::npos;
}

// Replaces an existing file. An empty entry skips WriteFile but still leaves an empty file, and a
// short write counts as a failure.
bool WriteWhole(const std::u16string& path, const uint8_t* data, uint32_t size, const FILETIME& lastWrite) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = size == 0 || (WriteFile(file, data, size, &written, nullptr) && written == size);
    ok = ok && SetFileTime(file, nullptr, nullptr, &lastWrite);
    // CloseHandle may change the last error, so the failed step's code is kept across it for the
    // caller.
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

}  // namespace

const char* SoundArchiveErrorText(SoundArchiveError error) {
    switch (error) {
    case SoundArchiveError::None: return "no error";
    case SoundArchiveError::Truncated: return "archive is truncated";
    case SoundArchiveError::BadMagic: return "archive magic is not ZUDSNDFMT111";
    case SoundArchiveError::TooManyEntries: return "archive has more than 20 entries";
    case SoundArchiveError::BadName: return "archive entry name is empty, not NUL-padded or repeated";
    case SoundArchiveError::TrailingBytes: return "archive has bytes after its last file";
    case SoundArchiveError::TooLarge: return "archive is too large";
    }
    return "unknown error";
}

// Entries collect in a local list, so the output stays empty on every error. The offsets count
// from the start of data, which the caller must keep to reach the contents.
SoundArchiveError ParseSoundArchive(const uint8_t* data, size_t size, std::vector<SoundArchiveFile>& files) {
    files.clear();
    if (size > kMaxSoundArchiveBytes) return SoundArchiveError::TooLarge;
    // Each length test comes before the read it covers: first the header, then the directory,
    // whose size is computed only after the count is bounded.
    if (size < sizeof(SoundArchiveHeader)) return SoundArchiveError::Truncated;
    if (std::memcmp(data, kSoundArchiveMagic, sizeof kSoundArchiveMagic) != 0) return SoundArchiveError::BadMagic;
    const uint32_t count = ReadU32(data + offsetof(SoundArchiveHeader, EntryCount));
    if (count > kMaxSoundArchiveEntries) return SoundArchiveError::TooManyEntries;
    const size_t directoryEnd = sizeof(SoundArchiveHeader) + size_t(count) * sizeof(SoundArchiveEntry);
    if (size < directoryEnd) return SoundArchiveError::Truncated;

    std::vector<SoundArchiveFile> list;
    size_t offset = directoryEnd;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + sizeof(SoundArchiveHeader) + size_t(i) * sizeof(SoundArchiveEntry);
        SoundArchiveFile file;
        file.size = ReadU32(entry + offsetof(SoundArchiveEntry, EntrySize));
        if (!SlotName(reinterpret_cast<const char*>(entry + offsetof(SoundArchiveEntry, EntryName)), file.name))
            return SoundArchiveError::BadName;
        // Compares exact bytes, so names that differ only in case pass here; UnpackSoundArchiveTo
        // refuses those.
        for (const SoundArchiveFile& earlier : list)
            if (earlier.name == file.name) return SoundArchiveError::BadName;
        file.offset = offset;
        // offset never exceeds size here, so the subtraction cannot wrap, while a sum of offset
        // and file.size could in 32 bits. With size 100 and offset 90, an entry of 10 bytes fits
        // and one of 11 is truncated.
        if (file.size > size - offset) return SoundArchiveError::Truncated;
        offset += file.size;
        list.push_back(std::move(file));
    }
    if (offset != size) return SoundArchiveError::TrailingBytes;
    files = std::move(list);
    return SoundArchiveError::None;
}

// An empty vector means refusal; it cannot be mistaken for a result, since even an archive without
// files has its header.
std::vector<uint8_t> BuildSoundArchive(const std::vector<SoundArchiveInput>& files) {
    if (files.size() > kMaxSoundArchiveEntries) return {};
    std::vector<uint8_t> out(kSoundArchiveMagic, kSoundArchiveMagic + sizeof kSoundArchiveMagic);
    PutU32(out, uint32_t(files.size()));
    for (const SoundArchiveInput& file : files) {
        // The length test must come before the copy into the 28-byte slot. A name of exactly 28
        // bytes is stored without a NUL.
        if (file.name.empty() || file.name.size() > 28 || file.name.find('\0') != std::string::npos) return {};
        PutU32(out, uint32_t(file.bytes.size()));
        char slot[28] = {};
        std::memcpy(slot, file.name.data(), file.name.size());
        out.insert(out.end(), slot, slot + 28);
    }
    for (const SoundArchiveInput& file : files) out.insert(out.end(), file.bytes.begin(), file.bytes.end());
    // Parsing the result catches what the loop above does not test: control characters, repeated
    // names and too large a total.
    std::vector<SoundArchiveFile> check;
    if (ParseSoundArchive(out.data(), out.size(), check) != SoundArchiveError::None) return {};
    return out;
}

BOOL UnpackSoundArchiveTo(LPCWSTR archivePath, LPCWSTR targetFolder) {
    if (!archivePath || !targetFolder) return Fail(ERROR_INVALID_PARAMETER);
    HANDLE archive =
        CreateFileW(archivePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (archive == INVALID_HANDLE_VALUE) return FALSE;
    FILETIME lastWrite{};
    DWORD high = 0;
    const DWORD size = GetFileSize(archive, &high);
    if (!GetFileTime(archive, nullptr, nullptr, &lastWrite) || (size == INVALID_FILE_SIZE && GetLastError()) ||
        high || size > kMaxSoundArchiveBytes) {
        CloseHandle(archive);
        return Fail(ERROR_INVALID_DATA);
    }
    std::vector<uint8_t> bytes(size);
    DWORD read = 0;
    const BOOL ok = size == 0 || ReadFile(archive, bytes.data(), size, &read, nullptr);
    CloseHandle(archive);
    if (!ok) return FALSE;
    // ReadFile can succeed with fewer bytes than asked for, and the rest of the buffer would then
    // be zeros.
    if (read != size) return Fail(ERROR_INVALID_DATA);

    std::vector<SoundArchiveFile> files;
    if (ParseSoundArchive(bytes.data(), bytes.size(), files) != SoundArchiveError::None) return Fail(ERROR_INVALID_DATA);
    // Runs parallel to files: names[i] is the converted name of files[i].
    std::vector<std::u16string> names;
    for (const SoundArchiveFile& file : files) {
        std::u16string wide;
        if (!WideName(file.name, wide)) return Fail(ERROR_INVALID_DATA);
        for (const std::u16string& earlier : names)  // one file of the folder, whatever the case
            if (lstrcmpiW(earlier.c_str(), wide.c_str()) == 0) return Fail(ERROR_INVALID_DATA);
        names.push_back(std::move(wide));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::u16string path = std::u16string(targetFolder) + u"\\" + names[i];
        // Every unpacked file gets the archive's own last-write time.
        if (!WriteWhole(path, bytes.data() + files[i].offset, files[i].size, lastWrite)) return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The archive lies in the driver directory and is unpacked beside itself. The temporary path
// string lives until the call returns.
BOOL UnpackSoundArchive() {
    const std::u16string folder = DriverDirectory();
    if (folder.empty()) return FALSE;
    return UnpackSoundArchiveTo((folder + u"\\" + kSoundArchiveFile).c_str(), folder.c_str());
}
