// The sound archive: its bytes, the checks that refuse damaged archives,
// and unpacking onto a machine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "setup/sound_archive.h"
#include "setup_machine.h"

namespace {

using korv_machine_test::Narrow;
using setup_test::SetupMachine;
using Bytes = std::vector<uint8_t>;

// Checks sound archives first as byte vectors in memory and then as files on a test machine.
// Golden spells out by hand the archive expected for kTwoFiles, a three-byte file and an empty
// one, and the damage tests cut or alter copies of it. The Unpack fixtures write an archive into
// the driver folder with a fixed last-write time; a test then calls UnpackSoundArchive and
// inspects the folder and GetLastError. SetUp fills the shared paths folder_ and archive_ before a
// test body runs.
const std::vector<SoundArchiveInput> kTwoFiles = {{"A.WAV", {1, 2, 3}}, {"B.WAV", {}}};

// Layout: a 16-byte header whose last four bytes are the little-endian file count, then 32-byte
// entries of a 4-byte size and a 28-byte name, then the file data back to back. Two entries put
// the data at 16 + 2 * 32 = 80, and three data bytes make 83 in all.
Bytes Golden() {
    Bytes b = {'Z', 'U', 'D', 'S', 'N', 'D', 'F', 'M', 'T', '1', '1', '1', 2, 0, 0, 0};
    const Bytes a = {3, 0, 0, 0, 'A', '.', 'W', 'A', 'V'};
    const Bytes second = {0, 0, 0, 0, 'B', '.', 'W', 'A', 'V'};
    b.insert(b.end(), a.begin(), a.end());
    // The entry fills 9 of its 32 bytes; resizing supplies the 23 zeros that pad the name.
    b.resize(16 + 32, 0);
    b.insert(b.end(), second.begin(), second.end());
    b.resize(16 + 64, 0);
    b.insert(b.end(), {1, 2, 3});
    return b;
}

TEST(SoundArchive, BuildsTheGoldenBytes) {
    const Bytes built = BuildSoundArchive(kTwoFiles);
    EXPECT_EQ(built, Golden());
    ASSERT_EQ(built.size(), 83u);

    std::vector<SoundArchiveFile> files;
    ASSERT_EQ(ParseSoundArchive(built.data(), built.size(), files), SoundArchiveError::None);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "A.WAV");
    EXPECT_EQ(files[0].offset, 80u);
    EXPECT_EQ(files[0].size, 3u);
    EXPECT_EQ(files[1].name, "B.WAV");
    // An empty file still gets an offset: the place where its data would start, here the end of
    // the archive, 80 + 3.
    EXPECT_EQ(files[1].offset, 83u);
    EXPECT_EQ(files[1].size, 0u);

    // Names of 1 to 28 characters and at most 20 files, nothing else.
    EXPECT_TRUE(BuildSoundArchive({{"", {}}}).empty());
    EXPECT_TRUE(BuildSoundArchive({{std::string(29, 'N'), {}}}).empty());
    // The explicit length keeps the NUL inside the name; a plain literal would stop at "A" and be
    // a valid name.
    EXPECT_TRUE(BuildSoundArchive({{std::string("A\0B", 3), {}}}).empty());
    EXPECT_TRUE(BuildSoundArchive({{"A.WAV", {}}, {"A.WAV", {}}}).empty());
    EXPECT_TRUE(BuildSoundArchive(std::vector<SoundArchiveInput>(21, {"X", {}})).empty());
    EXPECT_EQ(BuildSoundArchive({}).size(), 16u);
}

TEST(SoundArchive, DamagedArchivesAreRefused) {
    auto with = [](auto change) {
        Bytes b = Golden();
        change(b);
        return b;
    };
    // Clears the whole 28-byte field before copying, so a shorter name leaves no old bytes behind
    // its terminator, which would be a different kind of damage. A 28-character name fills the
    // field and has no terminator.
    auto setName = [](Bytes& b, int entry, const std::string& name) {
        char* slot = reinterpret_cast<char*>(b.data()) + 16 + 32 * entry + 4;
        std::memset(slot, 0, 28);
        std::memcpy(slot, name.data(), std::min<size_t>(name.size(), 28));
    };
    auto prefix = [](size_t n) {
        const Bytes good = Golden();
        return Bytes(good.begin(), good.begin() + n);
    };
    // Writes little-endian, as the format does: 21 at offset 12 becomes the bytes 21, 0, 0, 0.
    // Offset 12 is the file count, 16 the first entry's size and 48 the second's.
    auto setU32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    const struct {
        const char* what;
        Bytes bytes;
        SoundArchiveError error;
        size_t files;
    } cases[] = {
        {"empty", {}, SoundArchiveError::Truncated, 0},
        {"header cut", prefix(15), SoundArchiveError::Truncated, 0},
        {"directory cut", prefix(79), SoundArchiveError::Truncated, 0},
        {"data cut", prefix(82), SoundArchiveError::Truncated, 0},
        {"magic in other case", with([](Bytes& b) { b[0] = 'z'; }), SoundArchiveError::BadMagic, 0},
        {"21 entries", with([&](Bytes& b) { setU32(b, 12, 21); }), SoundArchiveError::TooManyEntries, 0},
        {"huge count", with([&](Bytes& b) { setU32(b, 12, 0xFFFFFFFFu); }), SoundArchiveError::TooManyEntries, 0},
        {"count beyond the directory", with([&](Bytes& b) { setU32(b, 12, 3); }), SoundArchiveError::Truncated, 0},
        {"size past the end", with([&](Bytes& b) { setU32(b, 16, 4); }), SoundArchiveError::Truncated, 0},
        {"size near 4 GiB", with([&](Bytes& b) { setU32(b, 16, 0xFFFFFFFFu); }), SoundArchiveError::Truncated, 0},
        {"second size past the end", with([&](Bytes& b) { setU32(b, 48, 1); }), SoundArchiveError::Truncated, 0},
        {"empty name", with([&](Bytes& b) { setName(b, 0, ""); }), SoundArchiveError::BadName, 0},
        {"bytes after the terminator", with([](Bytes& b) { b[16 + 4 + 10] = 'x'; }), SoundArchiveError::BadName, 0},
        {"control character", with([&](Bytes& b) { setName(b, 1, "B\x01.WAV"); }), SoundArchiveError::BadName, 0},
        {"same name twice", with([&](Bytes& b) { setName(b, 1, "A.WAV"); }), SoundArchiveError::BadName, 0},
        {"bytes after the last file", with([](Bytes& b) { b.push_back(0); }), SoundArchiveError::TrailingBytes, 0},
        {"all 28 name characters", with([&](Bytes& b) { setName(b, 0, std::string(28, 'N')); }),
         SoundArchiveError::None, 2},
        {"no entries", with([&](Bytes& b) {
             // With the count at zero the directory and data would be 67 surplus bytes, so the
             // archive is also cut to its bare header.
             setU32(b, 12, 0);
             b.resize(16);
         }),
         SoundArchiveError::None, 0},
    };
    for (const auto& c : cases) {
        // The stale entry shows that the parser empties the list on failure too, and does not
        // append on success.
        std::vector<SoundArchiveFile> files = {{"stale", 0, 0}};
        EXPECT_EQ(ParseSoundArchive(c.bytes.data(), c.bytes.size(), files), c.error) << c.what;
        EXPECT_EQ(files.size(), c.files) << c.what;
        // Runs for the None cases as well, so success also needs a text of its own.
        EXPECT_STRNE(SoundArchiveErrorText(c.error), "unknown error");
    }
    std::vector<SoundArchiveFile> files;
    // The claimed size is far larger than the 83 bytes behind the pointer, so the parser has to
    // refuse by size before it reads that far. The temporary vector lives until the whole call has
    // finished.
    EXPECT_EQ(ParseSoundArchive(Golden().data(), size_t(kMaxSoundArchiveBytes) + 1, files),
              SoundArchiveError::TooLarge);
}

// Every cut and every single-byte change of the header and directory is
// either refused or gives files that lie inside the archive.
TEST(SoundArchive, EveryCutAndByteChangeStaysInside) {
    const Bytes good = Golden();
    std::vector<SoundArchiveFile> files;
    // The loop stops before the full length, since the uncut archive is valid.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Bytes b(good.begin(), good.begin() + cut);
        EXPECT_NE(ParseSoundArchive(b.data(), b.size(), files), SoundArchiveError::None) << cut;
    }
    for (size_t at = 0; at < 80; ++at) {
        // The values take in NUL, a control character, both path separators, DEL and bytes with
        // the high bit set.
        for (int value : {0x00, 0x01, 0x2F, 0x5C, 0x7F, 0x80, 0xFF}) {
            Bytes b = good;
            b[at] = uint8_t(value);
            // A change may be harmless, such as another letter in a name; then the layout must
            // still add up.
            if (ParseSoundArchive(b.data(), b.size(), files) != SoundArchiveError::None) continue;
            // Walks the files as the format packs them: the first starts right after the
            // directory, the next where the one before ends, and the last ends with the archive.
            // The unchanged archive gives 80, 83, 83.
            size_t end = 16 + 32 * files.size();
            for (const SoundArchiveFile& f : files) {
                EXPECT_EQ(f.offset, end) << at << " " << value;
                end += f.size;
            }
            EXPECT_EQ(end, b.size()) << at << " " << value;
        }
    }
}

class Unpack : public SetupMachine {
protected:
    void SetUp() override {
        // The base set-up comes first because DriverFolder already works on the machine.
        SetupMachine::SetUp();
        folder_ = DriverFolder();
        archive_ = folder_ + u"\\ZUDZWAV.BIN";
    }

    // Writes the archive with a known last-write time.
    void WriteArchive(const Bytes& bytes) {
        WriteBytes(archive_, std::string(bytes.begin(), bytes.end()));
        // OPEN_EXISTING keeps the bytes just written. The time is set in a second step, after the
        // writing handle is closed, so the write cannot replace it. The two null arguments leave
        // the creation and access times alone.
        HANDLE h = CreateFileW(archive_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &kStamp));
        CloseHandle(h);
    }

    // A file that cannot be opened gives a zero time, which never equals kStamp, so the comparison
    // fails instead of passing unnoticed.
    static FILETIME LastWrite(const std::u16string& path) {
        FILETIME t{};
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            GetFileTime(h, nullptr, nullptr, &t);
            CloseHandle(h);
        }
        return t;
    }

    // The low half comes first, in the field order of FILETIME.
    static constexpr FILETIME kStamp = {0x2AC18000u, 0x01C7A000u};  // a day in 2007
    std::u16string folder_, archive_;
};

TEST_F(Unpack, WritesEveryFileWithTheArchivesTime) {
    // The old file is longer than the new three bytes, so any tail left by overwriting without
    // truncating would show.
    WriteBytes(folder_ + u"\\A.WAV", "old and longer content");
    WriteArchive(BuildSoundArchive(kTwoFiles));
    ASSERT_TRUE(UnpackSoundArchive());
    EXPECT_EQ(ReadBytes(folder_ + u"\\A.WAV"), std::string("\x01\x02\x03"));
    EXPECT_EQ(ReadBytes(folder_ + u"\\B.WAV"), "");
    for (const char16_t* name : {u"\\A.WAV", u"\\B.WAV"}) {
        const FILETIME t = LastWrite(folder_ + name);
        EXPECT_EQ(t.dwLowDateTime, kStamp.dwLowDateTime) << Narrow(name);
        EXPECT_EQ(t.dwHighDateTime, kStamp.dwHighDateTime) << Narrow(name);
    }
    EXPECT_EQ(ReadBytes(archive_).size(), 83u);  // the archive stays
}

TEST_F(Unpack, EmptyArchiveSucceedsAndMissingOneFails) {
    WriteArchive(BuildSoundArchive({}));
    EXPECT_TRUE(UnpackSoundArchive());
    DeleteFileW(archive_.c_str());
    EXPECT_FALSE(UnpackSoundArchive());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(UnpackSoundArchiveTo(nullptr, folder_.c_str()));
}

TEST_F(Unpack, BadArchivesWriteNothing) {
    // Builds an archive of one-byte files and checks that the builder accepts the names. A later
    // refusal therefore comes from unpacking and not from an empty archive.
    auto named = [](std::vector<std::string> names) {
        std::vector<SoundArchiveInput> in;
        for (auto& n : names) in.push_back({n, {7}});
        Bytes b = BuildSoundArchive(in);
        EXPECT_FALSE(b.empty());
        return b;
    };
    Bytes cut = BuildSoundArchive(kTwoFiles);
    cut.pop_back();
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"truncated", cut},
        {"a path upward", named({"A.WAV", "..\\..\\WIN.INI"})},
        {"a path down", named({"A.WAV", "sub/B.WAV"})},
        {"a drive", named({"A.WAV", "C:B.WAV"})},
        {"the folder itself", named({"A.WAV", ".."})},
        {"one file twice by case", named({"A.WAV", "a.wav"})},
    };
    for (const auto& c : cases) {
        WriteArchive(c.bytes);
        // Clears the error left by the case before, which would otherwise satisfy the check below.
        SetLastError(0);
        EXPECT_FALSE(UnpackSoundArchive()) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << c.what;
        // A.WAV comes first and is harmless in each case, so its absence shows that the whole
        // archive is checked before the first file is written.
        EXPECT_FALSE(Exists(folder_ + u"\\A.WAV")) << c.what;
    }
}

TEST_F(Unpack, FailedWriteStopsAndKeepsWhatWasWritten) {
    WriteBytes(folder_ + u"\\B.WAV", "kept");
    // The read-only file makes the second of three writes fail: A.WAV is already out, and C.WAV
    // must not be reached.
    ASSERT_TRUE(SetFileAttributesW((folder_ + u"\\B.WAV").c_str(), FILE_ATTRIBUTE_READONLY));
    WriteArchive(BuildSoundArchive({{"A.WAV", {1}}, {"B.WAV", {2}}, {"C.WAV", {3}}}));
    EXPECT_FALSE(UnpackSoundArchive());
    EXPECT_EQ(ReadBytes(folder_ + u"\\A.WAV"), "\x01");
    EXPECT_EQ(ReadBytes(folder_ + u"\\B.WAV"), "kept");
    EXPECT_FALSE(Exists(folder_ + u"\\C.WAV"));
}

// Runs the unpacking on a machine with code page 932, where a character may take two bytes and the
// second may have the value of a backslash.
class Unpack932 : public Unpack {
protected:
    plat::machine::Options options() override {
        plat::machine::Options o;
        o.codePage = 932;
        return o;
    }
};

TEST_F(Unpack932, NamesConvertInTheSystemCodePage) {
    // U+8868 is 0x95 0x5C: its trail byte is no path separator.
    WriteArchive(BuildSoundArchive({{"\x95\x5C.WAV", {9}}}));
    ASSERT_TRUE(UnpackSoundArchive());
    // The two name bytes must arrive as one character in a file directly inside the folder, not as
    // a path split at 0x5C.
    EXPECT_EQ(ReadBytes(folder_ + u"\\\u8868.WAV"), "\x09");
    // A lead byte without its trail byte names nothing.
    WriteArchive(BuildSoundArchive({{"\x95", {9}}}));
    EXPECT_FALSE(UnpackSoundArchive());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
}

}  // namespace
