// libFuzzer entry: any bytes as a setup data file (ZUD1INFK.DAT and its
// kin), read the way the setup, the uninstaller and the trouble shooter
// read them: the file list section as raw text, the other sections with
// the profile functions. Whatever the file holds, every reader must end
// with bounded results.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korv/fuzz_machine.h"
#include "setup/data_file.h"

namespace {

// Aborts so that libFuzzer reports the input as a crash; unlike assert, it also works with NDEBUG
// set.
void Check(bool ok) {
    if (!ok) std::abort();
}

// An empty token fails too, which lets the caller read the first character of a file name.
bool NoDelimiter(const std::u16string& token, std::u16string_view delimiters) {
    return !token.empty() && token.find_first_of(delimiters) == std::u16string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The same file under two names: the Linux path for writing and the machine's path for the
    // readers.
    static const std::string file = korv::fuzz::Machine::Get().Root() + "/drive_c/ZUD1INFK.DAT";
    static const LPCWSTR path = u"C:\\ZUD1INFK.DAT";
    {
        // The inner block closes the stream, so the bytes are on disk before the first read.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    if (auto body = ReadFileConfigSection(path)) {
        for (const FileConfigEntry& e : ParseFileConfigSection(*body)) {
            Check(NoDelimiter(e.fileName, u" =,\t\n\r") && e.fileName[0] != u';');
            for (const std::u16string& t : e.rest) Check(NoDelimiter(t, u" =,\t\n\r"));
            (void)ParseDirectoryCode(e.dir1);
        }
    }
    struct Section {
        LPCWSTR name, prefix;
        DWORD limit;
    };
    const Section sections[] = {{kGroupsSection, u"KORVItem", kGroupItemChars},
                                {kStartupSection, u"KORVItem", kItemChars},
                                {kSoundSection, u"KORVItem", kItemChars},
                                {kAppFlagSection, u"AppFlag", kItemChars}};
    for (const Section& s : sections) {
        // The file may claim any count, such as NumItems=99999, so the result must be capped.
        Check(ReadNumItems(path, s.name) <= kMaxSectionItems);
        const auto items = ReadSectionItems(path, s.name, s.prefix, s.limit, kNameNone);
        Check(items.size() <= kMaxSectionItems);
        for (const std::u16string& item : items) {
            // Strictly less, because the limit leaves room for a terminator.
            Check(item.size() < s.limit);
            // Compares pointers, not text, which works because the table holds these same
            // constants.
            if (s.name == kAppFlagSection) {
                (void)ParseAppFlagItem(item);
            } else if (s.name == kSoundSection) {
                // Refusing an item is fine; one that is accepted must have both parts.
                if (auto sound = ParseSoundItem(item)) Check(!sound->eventName.empty() && !sound->waveFile.empty());
            } else if (auto shortcut = ParseShortcutItem(item)) {
                Check(!shortcut->target.empty() && !shortcut->linkName.empty());
                Check(shortcut->iconIndex >= 0 && shortcut->iconIndex <= 2);
            }
        }
    }
    const std::u16string title = ReadProfileText(path, kSoundSection, u"SoundTitle", kDefaultSoundTitle);
    // The text comes from the file or the default, and the bound holds for both.
    Check(title.size() < kItemChars);
    (void)ParseSoundTitle(title);
    const std::u16string appInfo = ReadProfileText(path, kAppFlagSection, u"AppInfo", u"");
    Check(appInfo.size() < kItemChars);
    return 0;
}
