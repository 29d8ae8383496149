// The simulated machine the process runs in. Its root folder comes from
// KORV_MACHINE; the process's user and session from KORV_USER and
// KORV_SESSION (children inherit all three). The root holds drive_c/, the
// registry database, the machine's settings (machine.ini) and its run-time
// sockets. docs/platform-machine.md describes the layout and the settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/types.h"

namespace plat::machine {

// The machine's root folder (absolute, no trailing slash), or empty when
// KORV_MACHINE is not set.
std::string Root();
// Whether Root() is `root`, answered without a copy of it (asked on every
// spooler call).
bool RootIs(const std::string& root);

// The process's user name and session id. The user defaults to the first
// administrator of the machine, the session to 0.
std::u16string CurrentUser();
DWORD CurrentSession();

// Whether the process's user is an administrator of the machine (from the
// users list of the settings).
bool IsAdministrator();

// Maps a Windows path ("C:\WINDOWS\system32\ZUD1K.DLL", relative paths
// against the current directory) to the Linux path under the root, matching
// existing components case-insensitively. Empty when the path is invalid or
// escapes the root.
std::optional<std::string> MapPath(const std::u16string& windowsPath);

// As MapPath, with the Windows error that a file function reports for a
// path it cannot map (ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
// ERROR_ACCESS_DENIED, ERROR_BAD_NETPATH) and the normalised full Windows
// path ("C:\Dir\File", the given case kept).
struct MappedPath {
    std::string linux;       // absolute Linux path
    std::u16string windows;  // full Windows path
};
DWORD ResolvePath(const std::u16string& windowsPath, MappedPath& out);

// The Windows path of a Linux path under the machine's drive_c (the
// inverse of MapPath), or empty when it lies elsewhere.
std::u16string WindowsPathOf(const std::string& linuxPath);

enum class WindowsVersion { Xp, Vista, W2000 };

struct User {
    std::u16string name;
    bool administrator = false;
};

// Everything the settings file holds.
struct Settings {
    std::u16string computerName = u"KORVPC";
    std::u16string domain = u"WORKGROUP";
    DWORD majorVersion = 5;
    DWORD minorVersion = 1;
    DWORD buildNumber = 2600;
    std::u16string servicePack = u"Service Pack 2";
    WORD servicePackMajor = 2;
    WORD servicePackMinor = 0;
    WORD suiteMask = 0x0100;
    BYTE productType = 1;  // workstation
    UINT codePage = 1252;
    LCID userLocale = 0x0409;
    LCID systemLocale = 0x0409;
    std::u16string timeZone = u"GMT Standard Time";
    LONG timeZoneBias = 0;  // minutes, UTC = local + bias
    std::vector<User> users{{u"Administrator", true}, {u"User", false}};
    std::string network;  // the network folder ([Machine] Network), empty: on no network
    DWORD parallelPorts = 1;  // [Machine] ParallelPorts: LPT1.. in the device map
    // What the machine reports as its memory and its drive C: ([Machine]
    // MemoryMB, FreeMemoryMB, DiskMB, FreeDiskMB), never the host's: the
    // figures stay put while the process runs, so what a program shows
    // and what it logs later agree.
    DWORD memoryMB = 512;
    DWORD freeMemoryMB = 256;
    DWORD diskMB = 40960;
    DWORD freeDiskMB = 20480;
};

// What a new machine gets; every field has the default shown.
struct Options {
    WindowsVersion version = WindowsVersion::Xp;
    UINT codePage = 1252;  // 1252 or 932
    std::u16string computerName = u"KORVPC";
    std::u16string domain = u"WORKGROUP";
    std::vector<User> users{{u"Administrator", true}, {u"User", false}};
    LCID locale = 0;  // 0: 0x0409, or 0x0411 with code page 932
    std::u16string timeZone;  // empty: "GMT Standard Time" (bias 0)
    LONG timeZoneBias = 0;
    std::string network;  // a network folder to join (plat/network.h); empty: none
    DWORD parallelPorts = 1;  // 0 to 9
    // Memory and drive C: in MB, free at most total (Settings).
    DWORD memoryMB = 512;
    DWORD freeMemoryMB = 256;
    DWORD diskMB = 40960;
    DWORD freeDiskMB = 20480;
};

// Creates a machine at root (the folder may exist but must not already hold
// a machine): drive_c with the Windows XP layout, a profile per user, and
// machine.ini. False with a readable reason on bad options or I/O failure.
bool Create(const std::string& root, const Options& options, std::string* error = nullptr);

// Reads a machine's settings file. False with a reason when missing or bad.
bool LoadSettings(const std::string& root, Settings& out, std::string* error = nullptr);

// The current machine's settings (cached per root; defaults when no machine).
const Settings& Current();

// Forgets cached settings and the process's current directory and Windows
// environment, so the next call reads the machine again (tests switch
// machines within one process).
void Reload();

// The machine's hardware as Windows describes it in the registry: the
// parallel port driver "Parport" (kernel driver, demand start, group
// "Parallel arbitrator", its image in system32\drivers) and the volatile
// device map HARDWARE\DEVICEMAP\PARALLEL PORTS, one "\Device\ParallelN"
// = "\DosDevices\LPT<N+1>" per port of the settings. The tools that
// create machines call it once inside the new machine; Restart rebuilds
// the device map. ERROR_SUCCESS or the Windows error.
DWORD PrepareHardware();

// Restarts the current machine: applies PendingFileRenameOperations in
// order (an empty target deletes, a "!" target replaces), clears the value,
// drops the registry's volatile keys, removes the services marked for
// deletion, rebuilds the device map (PrepareHardware), starts the boot,
// system and automatic drivers and then the auto-start services.
// Run as an administrator. log (if given) receives a line per operation.
// ERROR_SUCCESS or the Windows error.
DWORD Restart(std::vector<std::string>* log = nullptr);

// The processes of the machine at `root` (those whose KORV_MACHINE names
// it) other than this one and the machine's broker.
std::vector<DWORD> ProcessesOf(const std::string& root);
// Ends what still runs of the machine at `root` before its folder is
// removed, as a power-off would: a process left running (a service, a
// program a test started) or still ending writes into the folder (its
// exit, its identity, its logs) and the folder would stay behind. Kills
// every process of the machine but its broker (which ends by itself once
// its last client has left) and this one, and waits until they are gone
// and the ends of those this process started are recorded. Answers how
// many it killed.
size_t EndProcesses(const std::string& root);

// Starts the machine's auto-start services (the keys below
// System\CurrentControlSet\Services with Start 2 and a Win32 process
// Type) with CreateProcessW on their ImagePath, the spooler first, one
// after the other: each start waits until the service signals its running
// event or ends. A service whose event is already signalled runs already
// and is left alone. log (if given) receives a line per service.
DWORD StartAutoStartServices(std::vector<std::string>* log = nullptr);

// Starts one installed service of the current machine (automatic or not)
// the same way, on demand: ERROR_SUCCESS once it runs (now or already),
// ERROR_SERVICE_DOES_NOT_EXIST when the machine has no such service,
// ERROR_SERVICE_NO_THREAD when it ended as it started,
// ERROR_SERVICE_REQUEST_TIMEOUT when it did not report running, or the
// error of CreateProcessW. Starters of one service take turns.
DWORD StartServiceProcess(const std::u16string& name, std::vector<std::string>* log = nullptr);
bool ServiceInstalled(const std::u16string& name);

// The named event (manual reset) a service signals once it serves, and
// holds while it runs.
std::u16string ServiceRunningEventName(const std::u16string& service);

// Well-known folders of the current machine and user, as Windows paths
// without a trailing backslash.
std::u16string WindowsDirectory();              // C:\WINDOWS
std::u16string SystemDirectory();               // C:\WINDOWS\system32
std::u16string ProfileDirectory(const std::u16string& user);  // C:\Documents and Settings\<user>
std::u16string TempDirectory(const std::u16string& user);     // ...\Local Settings\Temp

// One argument quoted the Windows way, so that the usual command-line
// parser gives it back unchanged.
std::u16string QuoteArgument(const std::u16string& argument);

// The system code page's conversions, for the 8-bit functions.
std::u16string FromAnsi(const char* text, size_t length);
std::u16string FromAnsi(const char* text);
std::string ToAnsi(const std::u16string& text);

}  // namespace plat::machine
