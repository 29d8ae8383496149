// Sounds and help on a machine: which waves play and for how long, the
// default sound, aliases of the user's sound scheme, a sound still playing,
// and the journals every process of the machine writes to.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "machine_scripted_fixture.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "windows.h"

using namespace usertest;
namespace script = plat::user::script;

namespace {

// A PCM wave: header, format, data of `dataBytes` (or a different size
// said in its chunk header).
std::vector<uint8_t> Wave(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t dataBytes,
                          int32_t sizeSaid = -1, uint16_t tag = 1) {
    std::vector<uint8_t> w;
    // Little-endian whatever the host's byte order: 800 (0x320) goes out as 20 03 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        w.push_back(uint8_t(v));
        w.push_back(uint8_t(v >> 8));
    };
    auto tagOf = [&](const char* t) {
        for (int i = 0; i < 4; ++i) w.push_back(uint8_t(t[i]));
    };
    // Bytes in one frame across the channels: 2 channels of 16 bits give 4, so 22050 Hz stereo
    // runs at 88200 bytes a second.
    const uint16_t blockAlign = uint16_t(channels * bits / 8);
    // A negative `sizeSaid` means the header tells the truth; any other value goes into the
    // headers while `dataBytes` bytes still follow.
    const uint32_t said = sizeSaid < 0 ? dataBytes : uint32_t(sizeSaid);
    tagOf("RIFF");
    // Counts what follows this field: "WAVE", the LIST chunk with its pad byte, the fmt chunk, the
    // data header and the data. That is 48 + 800 = 848 for 800 data bytes, in a file of 856.
    put32(4 + 12 + 8 + 16 + 8 + said);
    tagOf("WAVE");
    tagOf("LIST");  // a chunk we skip
    // The size leaves out the pad byte that RIFF adds after an odd chunk. A reader that steps on
    // by 3 instead of 4 lands on the pad and misses "fmt ".
    put32(3);
    w.insert(w.end(), {'a', 'b', 'c', 0});  // with its pad byte
    tagOf("fmt ");
    put32(16);
    put16(tag);
    put16(channels);
    put32(rate);
    put32(rate * blockAlign);
    put16(blockAlign);
    put16(bits);
    tagOf("data");
    put32(said);
    // 0x80 is silence in unsigned 8-bit PCM. No pad byte is added here, so `dataBytes` should stay
    // even, as it is in every call below.
    w.insert(w.end(), dataBytes, 0x80);
    return w;
}

class SoundHelpTest : public MachineScriptedTest {
  protected:
    // Replaces a file that is already there; an empty `bytes` leaves a file of length zero. A
    // failed ASSERT leaves only this helper, and the test that called it goes on.
    static void Write(const std::u16string& path, const std::vector<uint8_t>& bytes) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        // The file was opened with share mode 0, so it has to be closed before a sound call can
        // open it.
        CloseHandle(h);
    }
    // Points a scheme event at a wave file through the default value of the event's .Current key.
    // The file need not exist, which the alias test uses for its "Broken" event.
    static void SchemeSound(const std::u16string& event, const std::u16string& file) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(
                      HKEY_CURRENT_USER,
                      (u"AppEvents\\Schemes\\Apps\\.Default\\" + event + u"\\.Current").c_str(), 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The null name picks the key's default value. The size is in bytes and counts the
        // terminator: the 11 characters of C:\ding.wav make 24.
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                       DWORD((file.size() + 1) * 2));
        RegCloseKey(key);
    }
};

TEST_F(SoundHelpTest, WavesAreCheckedBeforeTheyPlay) {
    auto valid = Wave(8000, 1, 8, 800);  // 100 ms
    auto truncated = valid;
    // The data header still says 800 bytes, but only 790 are left.
    truncated.resize(truncated.size() - 10);
    auto notRiff = valid;
    std::memcpy(notRiff.data(), "RIFX", 4);
    Write(u"C:\\valid.wav", valid);
    Write(u"C:\\stereo.wav", Wave(22050, 2, 16, 22050 * 4 / 2));  // 500 ms
    Write(u"C:\\truncated.wav", truncated);
    Write(u"C:\\notriff.wav", notRiff);
    // The -1 keeps the sizes honest, so the format tag 2 is the only thing that differs from the
    // valid wave.
    Write(u"C:\\adpcm.wav", Wave(8000, 1, 8, 800, -1, 2));
    Write(u"C:\\empty.wav", {});
    // The same bad file appears with and without SND_NODEFAULT: without it the call succeeds and
    // "<default>" sounds, with it the call fails and nothing does. Row order matters, as row i is
    // compared with journal entry i.
    const struct {
        const char16_t* file;
        DWORD flags;
        BOOL result;
        const char16_t* sounded;
        DWORD durationMs;
    } cases[] = {
        {u"C:\\valid.wav", SND_FILENAME | SND_ASYNC, TRUE, u"C:\\valid.wav", 100},
        {u"C:\\stereo.wav", SND_FILENAME | SND_ASYNC, TRUE, u"C:\\stereo.wav", 500},
        {u"C:\\truncated.wav", SND_FILENAME | SND_ASYNC, TRUE, u"<default>", 0},
        {u"C:\\truncated.wav", SND_FILENAME | SND_ASYNC | SND_NODEFAULT, FALSE, u"", 0},
        {u"C:\\notriff.wav", SND_FILENAME | SND_ASYNC | SND_NODEFAULT, FALSE, u"", 0},
        {u"C:\\adpcm.wav", SND_FILENAME | SND_ASYNC | SND_NODEFAULT, FALSE, u"", 0},
        {u"C:\\empty.wav", SND_FILENAME | SND_ASYNC | SND_NODEFAULT, FALSE, u"", 0},
        {u"C:\\missing.wav", SND_FILENAME | SND_ASYNC, TRUE, u"<default>", 0},
        {u"C:\\missing.wav", SND_FILENAME | SND_ASYNC | SND_NODEFAULT, FALSE, u"", 0},
        {u"C:\\valid.wav", SND_FILENAME, TRUE, u"C:\\valid.wav", 100},  // waits it out
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlaySoundW(c.file, nullptr, c.flags), c.result) << std::size(cases);
    auto sounds = script::Sounds();
    // Refused calls are journalled too, so there is one entry per row; the loop below relies on
    // that to index `cases`.
    ASSERT_EQ(sounds.size(), std::size(cases));
    for (size_t i = 0; i < sounds.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sounds[i].sound, cases[i].file);
        EXPECT_EQ(sounds[i].played, cases[i].result != FALSE);
        EXPECT_EQ(sounds[i].file, cases[i].sounded);
        EXPECT_EQ(sounds[i].durationMs, cases[i].durationMs);
        EXPECT_EQ(sounds[i].processId, DWORD(::getpid()));
    }
    // The user's default sound is what sounds instead.
    SchemeSound(u".Default", u"C:\\stereo.wav");
    // The same call gave "<default>" with length 0 in the table; now the scheme's .Default entry
    // supplies the 500 ms wave.
    EXPECT_TRUE(PlaySoundW(u"C:\\missing.wav", nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_EQ(script::Sounds().back().durationMs, 500u);
}

TEST_F(SoundHelpTest, AliasesComeFromTheUsersSoundScheme) {
    Write(u"C:\\ding.wav", Wave(8000, 1, 8, 1600));  // 200 ms
    SchemeSound(u"SystemAsterisk", u"C:\\ding.wav");
    SchemeSound(u"Broken", u"C:\\missing.wav");
    const struct {
        const char16_t* alias;
        DWORD flags;
        BOOL result;
        const char16_t* sounded;
    } cases[] = {
        {u"SystemAsterisk", SND_ALIAS | SND_ASYNC, TRUE, u"C:\\ding.wav"},
        {u"SystemAsterisk", SND_ASYNC, TRUE, u"C:\\ding.wav"},  // neither flag: an alias first
        {u"Broken", SND_ALIAS | SND_ASYNC | SND_NODEFAULT, FALSE, u""},
        {u"Unknown", SND_ALIAS | SND_ASYNC, TRUE, u"<default>"},
        {u"C:\\ding.wav", SND_ASYNC, TRUE, u"C:\\ding.wav"},  // then a file
    };
    // The journal is read after each call, so only its newest entry matters here.
    for (const auto& c : cases) {
        EXPECT_EQ(PlaySoundW(c.alias, nullptr, c.flags), c.result);
        EXPECT_EQ(script::Sounds().back().file, c.sounded);
    }
}

TEST_F(SoundHelpTest, NoStopRefusesWhileASoundPlaysAndBusyDevicesAreMachineWide) {
    // Long enough to be still playing at each later call, so the SND_NOSTOP results don't depend
    // on how fast the test runs.
    Write(u"C:\\long.wav", Wave(1, 1, 8, 3600));  // an hour at one byte a second
    Write(u"C:\\short.wav", Wave(8000, 1, 8, 80));
    EXPECT_TRUE(PlaySoundW(u"C:\\long.wav", nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_EQ(script::Sounds().back().durationMs, 3600u * 1000u);
    EXPECT_FALSE(PlaySoundW(u"C:\\short.wav", nullptr, SND_FILENAME | SND_ASYNC | SND_NOSTOP));
    EXPECT_TRUE(
        PlaySoundW(u"C:\\short.wav", nullptr, SND_FILENAME | SND_ASYNC));  // stops the long one
    EXPECT_TRUE(PlaySoundW(u"C:\\long.wav", nullptr, SND_FILENAME | SND_ASYNC));
    EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));  // stopping
    // SND_NOSTOP passes now because the null sound above ended the long wave.
    EXPECT_TRUE(PlaySoundW(u"C:\\short.wav", nullptr, SND_FILENAME | SND_ASYNC | SND_NOSTOP));

    // Another process of the machine finds the device busy as set here and
    // writes into the same journal.
    script::SetSoundDevices(2, 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child reports through its exit status, since a failed EXPECT in it would not reach the
    // parent's results. It leaves by _exit so that it doesn't run on into the rest of the test
    // program.
    if (child == 0) {
        const bool busy = !PlaySoundW(u"C:\\short.wav", nullptr, SND_FILENAME | SND_ASYNC);
        WinHelpW(nullptr, u"C:\\WINDOWS\\Help\\korv.hlp", HELP_FINDER, 0);
        ::_exit(busy && waveOutGetNumDevs() == 2 ? 0 : 1);
    }
    int status = 0;
    // Waiting first makes sure the child has used up the busy answer and written its entries
    // before the parent plays and reads the journals.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(PlaySoundW(u"C:\\short.wav", nullptr,
                           SND_FILENAME | SND_ASYNC));  // the busy answer was used up
    auto sounds = script::Sounds();
    ASSERT_GE(sounds.size(), 2u);
    // The parent's own successful play is the last entry, so the child's refused one is second to
    // last.
    EXPECT_EQ(sounds[sounds.size() - 2].processId, DWORD(child));
    EXPECT_FALSE(sounds[sounds.size() - 2].played);
    auto help = script::HelpCalls();
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].processId, DWORD(child));
    script::SetSoundDevices(0);
    EXPECT_EQ(waveOutGetNumDevs(), 0u);
    // With no device the call fails even though SND_NODEFAULT isn't given.
    EXPECT_FALSE(PlaySoundW(u"C:\\short.wav", nullptr, SND_FILENAME | SND_ASYNC));
}

TEST_F(SoundHelpTest, HelpCallsSayWhetherTheFileIsThere) {
    Write(u"C:\\WINDOWS\\Help\\ZUD1.HLP", {'h', 'l', 'p'});
    // Pairs of control id and help context id, ended by zeros. The journal keeps the pair 501,
    // 3080 and drops the ending zeros.
    const DWORD pairs[] = {501, 3080, 0, 0};
    EXPECT_TRUE(WinHelpW(nullptr, u"C:\\WINDOWS\\Help\\ZUD1.HLP", HELP_CONTEXT, 1899));
    // ZUD1A.HLP was never written, yet the call returns TRUE; only `fileExists` in the journal
    // tells the difference.
    EXPECT_TRUE(
        WinHelpW(nullptr, u"C:\\WINDOWS\\Help\\ZUD1A.HLP", HELP_CONTEXTMENU, ULONG_PTR(pairs)));
    EXPECT_TRUE(WinHelpW(nullptr, u"", HELP_QUIT, 0));
    auto help = script::HelpCalls();
    ASSERT_EQ(help.size(), 3u);
    EXPECT_TRUE(help[0].fileExists);
    EXPECT_EQ(help[0].data, 1899u);
    EXPECT_FALSE(help[1].fileExists);
    EXPECT_EQ(help[1].contextPairs, (std::vector<DWORD>{501, 3080}));
    EXPECT_EQ(help[2].command, UINT(HELP_QUIT));
}

TEST(WaveCheck, ChunkSizesMustStayInsideTheBytes) {
    // 8 bytes at 8000 bytes a second last 1 ms.
    auto w = Wave(8000, 1, 8, 8);
    DWORD ms = 0;
    EXPECT_TRUE(plat::user::CheckWave(w.data(), w.size(), &ms));
    EXPECT_EQ(ms, 1u);
    auto huge = Wave(8000, 1, 8, 8, 0x7FFFFFF0);  // says more than there is
    EXPECT_FALSE(plat::user::CheckWave(huge.data(), huge.size()));
    // The whole wave is 64 bytes, so this tries each length from 0 to 63, ending inside every
    // header and, from 56 on, inside the data.
    for (size_t cut = 0; cut < w.size(); ++cut)
        EXPECT_FALSE(plat::user::CheckWave(w.data(), cut)) << cut;
    // A rate of 0 also makes the byte rate 0, which leaves nothing to work out a length from.
    auto badRate = Wave(0, 1, 8, 8);
    EXPECT_FALSE(plat::user::CheckWave(badRate.data(), badRate.size()));
}

}  // namespace
