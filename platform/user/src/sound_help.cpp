// Help and sounds. WinHelp shows nothing: each call is written to the
// machine's help journal. PlaySound checks the wave it is given and "plays"
// it for its duration on the platform clock: the machine's sound device is
// busy meanwhile (SND_NOSTOP refuses then), a synchronous call waits it
// out. What sounded goes to the machine's sound journal. Journals, the
// device count and injected busy answers live in <root>/run, shared by
// the machine's processes.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "user_internal.h"
#include "windows.h"

namespace script = plat::user::script;

namespace {

// 64 MiB. ReadWholeFile refuses a larger file before it sizes its buffer.
constexpr size_t kMaxWaveBytes = 64u << 20;  // more is no sound of ours

// Built byte by byte, so the result depends neither on the host's byte order nor on alignment:
// chunks start at even offsets, not always at multiples of four.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The first call measures, the second fills. The length is passed explicitly, so no terminator is
// counted in n.
std::string Utf8(const std::u16string& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    // Fields splits at tabs and Lines at line ends, so one of these inside a name would shift the
    // fields behind it. The price is that a name holding a tab reads back with a space.
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';  // one field, one line
    return out;
}

std::u16string Wide(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Strings from callers are read up to a bound.
std::u16string Text(LPCWSTR text) {
    if (!text) return {};
    // The bound is tested before the character, so text[4096] is never read. A longer string is
    // cut to 4096 units.
    size_t n = 0;
    while (n < 4096 && text[n]) ++n;
    return std::u16string(text, n);
}

// ---- The machine's shared sound and help state ----

std::string RunPath(const char* name) {
    // An empty result is the sign, tested throughout, that there is no machine and the state lives
    // in Local.
    const std::string root = plat::machine::Root();
    return root.empty() ? std::string() : root + "/run/" + name;
}

// Without a machine everything stays in the process.
struct Local {
    // Guards the fields below. Shared holds it for its whole life, with a machine or without, and
    // the help functions take it directly. It is not recursive, so code running under a Shared
    // must not lock it again.
    std::mutex mu;
    std::vector<std::string> soundLines, helpLines;
    UINT devices = 1, busy = 0;
    int64_t playingUntil = 0;
};
Local& L() {
    // Never deleted, so it stays valid for calls made while static objects are being destroyed.
    static Local* l = new Local;
    return *l;
}

// The machine's sound state, taken under a file lock for the call.
class Shared {
  public:
    // The mutex orders the threads of this process, the file lock orders the processes. The mutex
    // is a member, so it is released only after the destructor body has closed the lock file.
    Shared() : local_(L().mu) {
        const std::string path = RunPath("sound.lock");
        if (path.empty()) return;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        std::ifstream in(RunPath("sound.state"));
        // Read into locals first, because a failed extraction may overwrite its target. With a
        // missing or damaged file the members keep their defaults: one device, not busy, nothing
        // playing.
        UINT devices = 1, busy = 0;
        long long until = 0;
        if (in >> devices >> busy >> until) {
            devices_ = devices;
            busy_ = busy;
            playingUntil_ = until;
        }
    }
    // Without a machine the members are copied back to Local here, even if Save was never called.
    // So Load must come first, or the defaults would overwrite the stored state. With a machine,
    // closing the descriptor releases the file lock, and changes not saved by then are lost.
    ~Shared() {
        if (fd_ < 0) {
            if (RunPath("sound.state").empty()) {
                L().devices = devices_;
                L().busy = busy_;
                L().playingUntil = playingUntil_;
            }
            return;
        }
        ::close(fd_);
    }
    // Fetches the state from Local when there is no machine. With one, the constructor has already
    // read the file and this does nothing.
    void Load() {
        if (fd_ < 0 && RunPath("sound.state").empty()) {
            devices_ = L().devices;
            busy_ = L().busy;
            playingUntil_ = L().playingUntil;
        }
    }
    void Save() {
        const std::string path = RunPath("sound.state");
        if (path.empty()) return;
        // Written beside the target and then renamed over it, so a reader finds either the old
        // state or the new one, not half a line. The process id keeps the temporary names of
        // processes apart.
        const std::string temp = path + "." + std::to_string(::getpid());
        {
            // The inner scope closes the stream, and so flushes it, before the rename.
            std::ofstream out(temp, std::ios::trunc);
            out << devices_ << ' ' << busy_ << ' ' << playingUntil_ << '\n';
        }
        std::rename(temp.c_str(), path.c_str());
    }
    UINT devices_ = 1, busy_ = 0;
    int64_t playingUntil_ = 0;  // steady clock, ns since its epoch (machine-wide on one host)

  private:
    std::lock_guard<std::mutex> local_;
    int fd_ = -1;
};

// Nanoseconds, the unit of playingUntil_, so that PlaySoundW can compare the two directly.
int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller must hold L().mu, directly or through a Shared, since without a machine the line goes
// into a vector in Local.
void Append(const char* journal, const std::string& line, std::vector<std::string>& local) {
    const std::string path = RunPath(journal);
    if (path.empty()) {
        local.push_back(line);
        return;
    }
    // One write of a whole line with O_APPEND: lines of processes never mix.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string whole = line + "\n";
    (void)!::write(fd, whole.data(), whole.size());
    ::close(fd);
}

// Also called under L().mu. It returns a copy, so callers can parse after unlocking. A journal not
// yet written gives no lines.
std::vector<std::string> Lines(const char* journal, const std::vector<std::string>& local) {
    const std::string path = RunPath(journal);
    if (path.empty()) return local;
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A number of a journal field; a damaged field reads as 0.
unsigned long long Number(const std::string& field) {
    return std::strtoull(field.c_str(), nullptr, 10);
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    // getline yields nothing after a final tab, so an empty last field is added by hand. A help
    // line without pairs, such as "12\t0\t2\t0\t0\t\t", splits into six fields and becomes seven
    // here. HelpCalls would otherwise drop it as too short.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

// ---- Waves ----

bool ReadWholeFile(const std::u16string& path, std::vector<uint8_t>& out) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(file, nullptr);
    bool ok = size != INVALID_FILE_SIZE && size <= kMaxWaveBytes;
    if (ok) {
        out.resize(size);
        DWORD read = 0;
        // A short read counts as failure. An empty file succeeds with no bytes, and CheckWave then
        // turns it down.
        ok = size == 0 || (ReadFile(file, out.data(), size, &read, nullptr) && read == size);
    }
    CloseHandle(file);
    return ok;
}

// The sound file registered for an event of the user's sound scheme.
std::u16string AliasFile(const std::u16string& alias) {
    // Each alias has its own key, and the file name is that key's unnamed value. A missing key
    // gives an empty name, which WaveOfFile rejects.
    const std::u16string path = u"AppEvents\\Schemes\\Apps\\.Default\\" + alias + u"\\.Current";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    WCHAR data[MAX_PATH + 1] = {};
    // One WCHAR less than the zeroed buffer is offered, so the text stays terminated even if the
    // stored value has no terminator.
    DWORD size = sizeof data - sizeof(WCHAR), type = 0;
    std::u16string file;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        file = data;
        if (type == REG_EXPAND_SZ) {
            WCHAR expanded[MAX_PATH + 1] = {};
            if (ExpandEnvironmentStringsW(data, expanded, MAX_PATH + 1)) file = expanded;
        }
    }
    RegCloseKey(key);
    return file;
}

// A file's wave, when it is one; its duration.
bool WaveOfFile(const std::u16string& path, DWORD& duration) {
    std::vector<uint8_t> bytes;
    return !path.empty() && ReadWholeFile(path, bytes) &&
           plat::user::CheckWave(bytes.data(), bytes.size(), &duration);
}

}  // namespace

namespace plat::user {

// Walks the chunks until it meets the data chunk, which must follow a valid format chunk. Other
// chunks are skipped. Reaching the end without data means the bytes are no wave.
bool CheckWave(const void* data, size_t size, DWORD* durationMs) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!bytes || size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    // The chunks end with the RIFF chunk, or the bytes if they end first.
    const uint64_t end = std::min<uint64_t>(size, uint64_t(Le32(bytes + 4)) + 8);
    uint32_t bytesPerSecond = 0;
    bool format = false;
    // Starts behind "RIFF", the size and "WAVE". Offsets are 64 bits wide, so adding a chunk
    // length near the 32-bit limit cannot wrap past the checks against end.
    uint64_t at = 12;
    while (at + 8 <= end) {
        const uint8_t* chunk = bytes + at;
        const uint64_t length = Le32(chunk + 4);
        const uint64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below take up the first 16 bytes of the body; longer format chunks
            // are accepted.
            if (length < 16 || body + length > end) return false;
            const uint16_t tag = Le16(chunk + 8), channels = Le16(chunk + 10),
                           blockAlign = Le16(chunk + 20), bits = Le16(chunk + 22);
            const uint32_t rate = Le32(chunk + 12);
            bytesPerSecond = Le32(chunk + 16);
            // Only PCM, tag 1, passes, and the byte rate must agree with the other fields: 44100
            // frames of 4 bytes need 176400.
            if (tag != 1 || channels == 0 || rate == 0 || blockAlign == 0 || bits == 0 ||
                bytesPerSecond != rate * blockAlign)
                return false;
            format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format || body + length > end)
                return false;  // a truncated file ends inside its data
            // The length is 64 bits wide, so the product does not overflow. 264600 bytes at 176400
            // per second give 1500 ms; fractions are dropped.
            if (durationMs) *durationMs = static_cast<DWORD>(length * 1000 / bytesPerSecond);
            return true;
        }
        // The pad byte is not part of the length: a chunk at 12 with 5 bytes has its body at 20
        // and the next chunk at 26.
        at = body + length + (length & 1);  // chunks are padded to even sizes
    }
    return false;
}

}  // namespace plat::user

namespace plat::user_impl {

// With the state file gone, the next Shared starts from its defaults. sound.lock is left in place:
// were it deleted, a new opener would lock a fresh file and no longer exclude a process still
// holding the old one.
void ResetSoundAndHelp() {
    {
        std::lock_guard lock(L().mu);
        L().soundLines.clear();
        L().helpLines.clear();
        L().devices = 1;
        L().busy = 0;
        L().playingUntil = 0;
    }
    for (const char* name : {"sound.state", "sounds.journal", "help.journal"}) {
        const std::string path = RunPath(name);
        if (!path.empty()) std::remove(path.c_str());
    }
}

}  // namespace plat::user_impl

BOOL WINAPI WinHelpW(HWND hwnd, LPCWSTR file, UINT command, ULONG_PTR data) {
    const std::u16string path = Text(file);
    std::string pairs;
    if ((command == HELP_CONTEXTMENU || command == HELP_WM_HELP) && data) {
        // (control id, topic) pairs up to a zero pair.
        auto* ids = reinterpret_cast<const DWORD*>(data);
        // Stops at the first zero id, whatever topic follows it, or after 1024 pairs. The ids 101,
        // 5001, 102, 5002, 0 become "101,5001,102,5002".
        for (size_t i = 0; i + 1 < 2048 && ids[i]; i += 2)
            pairs += (pairs.empty() ? "" : ",") + std::to_string(ids[i]) + "," +
                     std::to_string(ids[i + 1]);
    }
    // Quitting names no file.
    const bool exists =
        !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Seven tab-separated fields. HelpCalls reads them by position, so a change of order must be
    // made in both places.
    const std::string line = std::to_string(::getpid()) + "\t" +
                             std::to_string(reinterpret_cast<uintptr_t>(hwnd)) + "\t" +
                             std::to_string(command) + "\t" + std::to_string(data) + "\t" +
                             (exists ? "1" : "0") + "\t" + Utf8(path) + "\t" + pairs;
    std::lock_guard lock(L().mu);
    Append("help.journal", line, L().helpLines);
    return TRUE;
}

// The checks run in a fixed order: stop request, no device, injected busy answer, SND_NOSTOP, then
// the search for a wave. Every outcome, refusals included, is journaled.
BOOL WINAPI PlaySoundW(LPCWSTR sound, HMODULE, DWORD flags) {
    script::SoundCall call{u"", flags, false, u"", 0, static_cast<DWORD>(::getpid())};
    // Tested first, because with SND_MEMORY the pointer leads to wave bytes and must not be read
    // as a string.
    if (sound && (flags & SND_MEMORY)) {
        call.sound = u"<memory>";
    } else if (sound && IS_INTRESOURCE(sound)) {
        // The pointer value itself is the resource number, so 7 is logged as "#7". No wave is
        // looked up for it below; it gets the default sound unless SND_NODEFAULT is set.
        call.sound = u"#" + Wide(std::to_string(reinterpret_cast<uintptr_t>(sound)));
    } else {
        call.sound = Text(sound);
    }
    DWORD duration = 0;
    {
        // Held from the checks through Save and Append, so two processes cannot both find the
        // device free. The scope ends before the Sleep: otherwise another process's SND_NOSTOP
        // call would wait for the lock instead of being refused at once.
        Shared shared;
        shared.Load();
        if (!sound) {
            shared.playingUntil_ = 0;  // stopping always works
            call.played = true;
        } else if (shared.devices_ == 0) {
            call.played = false;
        } else if (shared.busy_ > 0) {
            // Each refusal uses up one busy answer, and played stays false. After
            // SetSoundDevices(1, 2) the next two sounds fail and the third is tried; stop requests
            // do not count.
            shared.busy_--;
        } else if ((flags & SND_NOSTOP) && SteadyNow() < shared.playingUntil_) {
            call.played = false;  // another sound still plays
        } else {
            bool found = false;
            if (flags & SND_MEMORY) {
                // A wave in memory says its own size.
                const auto* bytes = reinterpret_cast<const uint8_t*>(sound);
                // The RIFF size leaves out the first 8 bytes, so a stored 36 means 44 bytes in
                // all.
                found = plat::user::CheckWave(bytes, size_t(Le32(bytes + 4)) + 8, &duration);
                if (found) call.file = u"<memory>";
            } else if (!IS_INTRESOURCE(sound)) {
                // SND_FILENAME skips the alias and SND_ALIAS skips the file. With neither flag the
                // name is tried as an alias, then as a file.
                if (!(flags & SND_FILENAME)) {  // an alias first, unless it is a file's name
                    const std::u16string file = AliasFile(call.sound);
                    if (WaveOfFile(file, duration)) call.file = file, found = true;
                }
                if (!found && !(flags & SND_ALIAS) && WaveOfFile(call.sound, duration))
                    call.file = call.sound, found = true;
            }
            if (!found && !(flags & SND_NODEFAULT)) {
                const std::u16string file = AliasFile(u".Default");
                // Without a usable default wave the call still counts as played, with duration 0,
                // and so does not wait.
                if (!WaveOfFile(file, duration)) duration = 0;
                call.file = u"<default>";
                found = true;
            }
            call.played = found;
            if (found) {
                const auto until = plat::clock::Deadline(duration);
                // Without SND_NOSTOP this point is reached while another sound still plays; the
                // new end time then replaces the old one.
                shared.playingUntil_ =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch())
                        .count();
            }
        }
        call.durationMs = call.played && sound ? duration : 0;
        shared.Save();
        {
            // Six fields, read back by position in Sounds. An empty file name leaves a trailing
            // tab, which Fields turns into the sixth field.
            const std::string line = std::to_string(call.processId) + "\t" + std::to_string(flags) +
                                     "\t" + (call.played ? "1" : "0") + "\t" +
                                     std::to_string(call.durationMs) + "\t" + Utf8(call.sound) +
                                     "\t" + Utf8(call.file);
            // Shared already holds L().mu, so it is not locked here.
            Append("sounds.journal", line, L().soundLines);
        }
    }
    // A synchronous sound returns once it has played.
    if (call.played && sound && !(flags & SND_ASYNC) && call.durationMs) Sleep(call.durationMs);
    return call.played ? TRUE : FALSE;
}

UINT WINAPI waveOutGetNumDevs(void) {
    Shared shared;
    shared.Load();
    return shared.devices_;
}

std::vector<script::HelpCall> script::HelpCalls() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(L().mu);
        lines = Lines("help.journal", L().helpLines);
    }
    std::vector<HelpCall> calls;
    for (const auto& line : lines) {
        auto f = Fields(line);
        if (f.size() < 7) continue;
        // Numbers were written in decimal, the window handle too, and are cast back to their types
        // here.
        HelpCall call{
            reinterpret_cast<HWND>(Number(f[1])), Wide(f[5]), static_cast<UINT>(Number(f[2])),
            static_cast<ULONG_PTR>(Number(f[3])), {},         f[4] == "1",
            static_cast<DWORD>(Number(f[0]))};
        std::stringstream pairs(f[6]);
        std::string id;
        // The result stays a flat list in which ids and topics alternate, as in the caller's
        // array.
        while (std::getline(pairs, id, ','))
            if (!id.empty()) call.contextPairs.push_back(static_cast<DWORD>(Number(id)));
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<script::SoundCall> script::Sounds() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(L().mu);
        lines = Lines("sounds.journal", L().soundLines);
    }
    std::vector<SoundCall> calls;
    for (const auto& line : lines) {
        auto f = Fields(line);
        // A line with too few fields is passed over, so one damaged entry does not spoil the rest.
        if (f.size() < 6) continue;
        calls.push_back({Wide(f[4]), static_cast<DWORD>(Number(f[1])), f[2] == "1", Wide(f[5]),
                         static_cast<DWORD>(Number(f[3])), static_cast<DWORD>(Number(f[0]))});
    }
    return calls;
}

// Load keeps the current end of play, so only the count and the busy answers change. With a count
// of 0, PlaySoundW refuses everything but a stop request.
void script::SetSoundDevices(UINT count, UINT busyTimes) {
    Shared shared;
    shared.Load();
    shared.devices_ = count;
    shared.busy_ = busyTimes;
    shared.Save();
}
