// The network between simulated machines. Machines that name the same
// network folder in their settings (machine.ini: [Machine] Network=...) are
// computers of one network: each is registered there under its computer
// name, and their brokers carry mailslot datagrams to one another through
// sockets in that folder. docs/platform-net.md describes the folder, the
// datagrams and the injected faults.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace plat::network {

// The network folder of the machine at `root` (empty: the process's
// machine), or empty when the machine is on no network.
std::string FolderOf(const std::string& root = {});

// Enters a machine into a network folder under its computer name
// (<folder>/machines/<NAME> holds the machine's root). Refuses a name that
// another existing machine holds there. False with a reason.
bool Register(const std::string& folder, const std::u16string& computerName, const std::string& root,
              std::string* error = nullptr);

// The root folder of the machine called `computerName` (without regard to
// case) as the process's machine sees it: its own name gives its own root,
// other names the machines registered on its network. False when no such
// computer is reachable. Other areas (the spooler's \\server\printer
// connections, network checks) find the other machine's run folder here.
bool MachineRoot(const std::u16string& computerName, std::string& root);

// The computer names registered on the process's machine's network, sorted.
std::vector<std::u16string> Computers();

// Disk shares of the machine at `root`: the Windows folder a share name
// stands for ("C:\Shared"). Shares live where Windows keeps them, values of
// HKLM\System\CurrentControlSet\Services\LanmanServer\Shares (REG_MULTI_SZ
// with "Path=...", "Type=0", "Remark=..."); the administrative shares C$
// (C:\) and ADMIN$ (C:\WINDOWS) always exist. False for an unknown share
// or one that is no disk share.
bool ShareFolder(const std::string& root, const std::u16string& share, std::u16string& windowsFolder);

// Shares a folder of the process's machine (administrators only, as on
// Windows): writes the share's value. ERROR_SUCCESS or the Windows error.
DWORD AddShare(const std::u16string& share, const std::u16string& windowsFolder, const std::u16string& remark = {});

// Faults the network injects into the datagrams sent after this call, for
// tests: the next `drop` datagrams are lost, then the next `duplicate`
// arrive twice, then the next `delay` arrive `delayMs` late (real time), so
// later ones overtake them. Kept in <folder>/faults; every broker of the
// network consumes them as it sends. Zeros clear them.
struct Faults {
    DWORD drop = 0;
    DWORD duplicate = 0;
    DWORD delay = 0;
    DWORD delayMs = 0;
};
bool InjectFaults(const std::string& folder, const Faults& faults);

// Takes a computer off the network (down) or puts it back, for tests: a
// computer that is down, or whose peer is, exchanges no mailslot
// messages and no RPC calls with other computers, and WNet finds it
// unreachable. Kept as <folder>/down/<NAME>. Served by platform_net.
bool SetDown(const std::u16string& computerName, bool down);
// Whether the computer of that name is down (the process's network).
bool IsDown(const std::u16string& computerName);

}  // namespace plat::network
