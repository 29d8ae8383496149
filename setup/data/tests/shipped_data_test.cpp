// The data files and the sound archive that the package ships agree with
// their formats and with each other, read by the package's own readers on a
// machine.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "setup/data_file.h"
#include "setup/sound_archive.h"
#include "plat/user.h"
#include "setup_machine.h"

namespace {

using korv_machine_test::Narrow;
using setup_test::SetupMachine;

// Tests the shipped files in two ways: the sound archive directly in memory, and the data files
// after copying them to a test machine. Built reads a file from the build's data directory as raw
// bytes, giving an empty string if it cannot be opened, and Install writes those bytes into the
// driver folder. The package's own readers then parse the installed copy. The tests cross-check
// the results, so that sounds and shortcuts refer to listed files and the application index
// matches its items.
std::string Built(const std::string& name) {
    std::ifstream in(std::string(KORV_SETUP_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// bit of an int.
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The 19 event names a sound item may use; the set's size is also the number of items expected in
// a data file.
const std::set<std::u16string> kSoundEvents = {
    u"PrintStop",    u"PrintComplete", u"PrintResume", u"PrintStart",  u"Cleaning",    u"PrintPause",  u"AddPaper",
    u"CheckPrinter", u"CoverOpen",     u"PrinterError", u"PaperJam",   u"ChangePaper", u"ManualDuplex", u"CheckServer",
    u"LowMemory",    u"NoCartridge",   u"PrinterBusy", u"PortBusy",    u"PrintFail"};

// Widens byte by byte without a code page, which is right for plain ASCII names such as those used
// here.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(ShippedSoundArchive, HoldsPlayableWaves) {
    const std::string bytes = Built("ZUDZWAV.BIN");
    std::vector<SoundArchiveFile> files;
    ASSERT_EQ(ParseSoundArchive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), files),
              SoundArchiveError::None);
    ASSERT_GE(files.size(), 1u);
    for (const SoundArchiveFile& f : files) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(bytes.data()) + f.offset;
        // The header takes 44 bytes: 12 for RIFF and WAVE, 24 for the format chunk and 8 for the
        // data chunk's tag and size. The check is fatal because the reads below reach up to byte
        // 43.
        ASSERT_GE(f.size, 44u) << f.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(w), 4), "RIFF") << f.name;
        // The RIFF size leaves out its own tag and size field. A file of 1044 bytes must say 1036
        // here and 1000 in the data chunk.
        EXPECT_EQ(U32(w + 4), f.size - 8) << f.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(w + 8), 8), "WAVEfmt ") << f.name;
        // These four bytes hold the format tag and the channel count; the mask keeps the tag.
        EXPECT_EQ(U32(w + 20) & 0xFFFF, 1u) << f.name;  // PCM
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(w + 36), 4), "data") << f.name;
        EXPECT_EQ(U32(w + 40), f.size - 44) << f.name;
        DWORD ms = 0;  // and the platform's sound plays it
        EXPECT_TRUE(plat::user::CheckWave(w, f.size, &ms)) << f.name;
        EXPECT_GT(ms, 0u) << f.name;
    }
}

class ShippedData : public SetupMachine {
protected:
    std::u16string Install(const char* name) {
        const std::u16string path = DriverFolder() + u"\\" + Wide(name);
        WriteBytes(path, Built(name));
        return path;
    }
};

TEST_F(ShippedData, SetupDataFilesListEverythingTheyUse) {
    WriteBytes(DriverFolder() + u"\\ZUDZWAV.BIN", Built("ZUDZWAV.BIN"));
    // Unpacking comes first, because the sound checks below look for the waves in the driver
    // folder.
    ASSERT_TRUE(UnpackSoundArchive());
    const struct {
        const char* file;
        std::vector<std::u16string> own;  // files of the model group
    } cases[] = {
        {"ZUD1INFK.DAT", {u"ZUD1INFK.DAT", u"ZUD1APP.DAT", u"ZUDHT.BIN", u"ZUD1.HLP"}},
        {"ZUD1AINK.DAT", {u"ZUD1AINK.DAT", u"ZUD1AAPP.DAT", u"ZUD1AHT.BIN", u"ZUD1A.HLP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::u16string path = Install(c.file);
        const auto body = ReadFileConfigSection(path.c_str());
        // Fatal, since the loop below dereferences the section, and an empty one would make its
        // checks pass without testing anything.
        ASSERT_TRUE(body && !body->empty());
        std::set<std::u16string> listed;
        for (const FileConfigEntry& e : ParseFileConfigSection(*body)) {
            SCOPED_TRACE(Narrow(e.fileName));
            EXPECT_EQ(e.rest.size(), 4u);  // size, time, date, version
            for (const std::u16string* dir : {&e.dir1, &e.dir2, &e.dir3}) {
                const auto code = ParseDirectoryCode(*dir);
                ASSERT_TRUE(code);
                // The code has to be one that the setup reader acts on; parsing alone does not
                // show that.
                EXPECT_TRUE(ReaderUsesDirectory(DataFileReader::Setup, *code));
            }
            EXPECT_TRUE(e.installAlways == u"0" || e.installAlways == u"1");
            // The set collects the names for the later cross-checks, and insert reports a name
            // that is already in it.
            EXPECT_TRUE(listed.insert(e.fileName).second) << "listed twice";
        }
        for (const std::u16string& own : c.own) EXPECT_TRUE(listed.count(own)) << Narrow(own);
        for (const char16_t* always : {u"ZUD1K.DLL", u"ZUDMONK.DLL", u"ZUDLPTN.SYS", u"ZUDPSWK.EXE", u"ZUDONN.EXE",
                                       u"ZUD1UNIK.EXE", u"ZUDZWAV.BIN"})
            EXPECT_TRUE(listed.count(always)) << Narrow(always);

        // Every sound item names an event of the status window and a wave
        // that the archive unpacked and that the uninstaller will find.
        const auto title = ParseSoundTitle(ReadProfileText(path.c_str(), kSoundSection, u"SoundTitle", u""));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->valueName, u"Title");
        const auto sounds = ReadSectionItems(path.c_str(), kSoundSection, u"KORVItem", kItemChars, u"");
        EXPECT_EQ(sounds.size(), kSoundEvents.size());
        for (const std::u16string& text : sounds) {
            const auto item = ParseSoundItem(text);
            ASSERT_TRUE(item) << Narrow(text);
            EXPECT_TRUE(kSoundEvents.count(item->eventName)) << Narrow(text);
            EXPECT_TRUE(Exists(DriverFolder() + u"\\" + item->waveFile)) << Narrow(text);
            EXPECT_TRUE(listed.count(item->waveFile)) << Narrow(text);
        }

        // Shortcuts start programs the file lists.
        for (const char16_t* section : {kGroupsSection, kStartupSection}) {
            // The two sections are read with different item length limits, so the limit follows
            // the section.
            const DWORD limit = section == kGroupsSection ? kGroupItemChars : kItemChars;
            const auto items = ReadSectionItems(path.c_str(), section, u"KORVItem", limit, kNameNone);
            EXPECT_FALSE(items.empty());
            for (const std::u16string& text : items) {
                const auto item = ParseShortcutItem(text);
                ASSERT_TRUE(item) << Narrow(text);
                EXPECT_TRUE(listed.count(item->target)) << Narrow(text);
            }
        }
        EXPECT_EQ(ReadProfileText(path.c_str(), kGroupsSection, u"GroupName", kNameNone), kDefaultGroupName);
    }
}

TEST_F(ShippedData, ApplicationFlagListsMatchTheirIndex) {
    for (const char* file : {"ZUD1APP.DAT", "ZUD1AAPP.DAT"}) {
        SCOPED_TRACE(file);
        const std::u16string path = Install(file);
        const std::u16string info = ReadProfileText(path.c_str(), kAppFlagSection, u"AppInfo", u"", 4096);
        const UINT size = GetPrivateProfileIntW(kAppFlagSection, u"AppInfoSize", 0, path.c_str());
        // The stored size counts bytes of UTF-16 text with its terminator: 10 characters give 2 *
        // 10 + 2 = 22.
        EXPECT_EQ(size, 2 * info.size() + 2);

        // "nnNAME;" per application gives the value names in order.
        std::vector<std::u16string> names;
        for (size_t at = 0; at < info.size();) {
            const size_t end = info.find(u';', at);
            ASSERT_NE(end, std::u16string::npos);
            // Two decimal digits give the number of values for the name that follows. An entry
            // "02NAME;" yields APP-NAME-01 and APP-NAME-02, numbered from 1 with two digits.
            const int count = (info[at] - u'0') * 10 + (info[at + 1] - u'0');
            // The name lies between the digits and the semicolon, so its length is the distance to
            // the semicolon less two.
            const std::u16string exe = info.substr(at + 2, end - at - 2);
            for (int k = 1; k <= count; ++k)
                names.push_back(u"APP-" + exe + u"-" + char16_t(u'0' + k / 10) + char16_t(u'0' + k % 10));
            at = end + 1;
        }
        const auto items = ReadSectionItems(path.c_str(), kAppFlagSection, u"AppFlag", kItemChars, u"");
        // Fatal because the loop indexes both lists with the same i; item order has to follow the
        // index too.
        ASSERT_EQ(items.size(), names.size());
        for (size_t i = 0; i < items.size(); ++i) {
            const auto item = ParseAppFlagItem(items[i]);
            ASSERT_TRUE(item) << Narrow(items[i]);
            EXPECT_EQ(item->valueName, names[i]);
            EXPECT_NE(item->record.dwFlags, 0u);
        }
    }
}

}  // namespace
