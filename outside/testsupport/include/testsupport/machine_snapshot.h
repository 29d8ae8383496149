// What a simulated machine holds, taken at one moment, and the difference
// between two such moments: the files of drive C: (size and content hash,
// attributes), every registry key and value of HKEY_LOCAL_MACHINE and
// HKEY_USERS (type and data), the services the manager knows (their keys)
// and the shortcuts (.LNK files). Tests take a snapshot before an install
// and compare after the uninstall; an allow-list names what Windows itself
// changes on the way. docs/test-machine-snapshot.md lists it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korv::testsupport {

struct MachineSnapshot {
    // "file C:\WINDOWS\x.dll" -> "size 123 hash 0123456789abcdef attributes 0x20",
    // "key HKLM\SOFTWARE\x" -> "", "value HKLM\SOFTWARE\x\Name" -> "type 1 data ...",
    // "service Spooler" -> "", "shortcut C:\...\Name.LNK" -> its hash.
    std::map<std::string, std::string> entries;
};

// The machine of the process (KORV_MACHINE), read as its first
// administrator sees it.
MachineSnapshot TakeSnapshot();

// One difference: '+' added, '-' removed, '~' changed; entry as above.
struct SnapshotChange {
    char kind;
    std::string entry;
    std::string before, after;
};

// Patterns of entries that may differ: a trailing '*' matches any rest,
// otherwise the whole entry must match; compared without case.
using AllowList = std::vector<std::string>;
// What Windows itself changes while a product is installed, printed with
// and removed (spool folders, the spooler's own state, the user's printer
// settings of the devices section, ...).
const AllowList& StandardAllowList();

std::vector<SnapshotChange> Diff(const MachineSnapshot& before, const MachineSnapshot& after,
                                 const AllowList& allowed = {});
// One line per change ("+ file C:\...", "~ value ... : before -> after").
std::string Describe(const std::vector<SnapshotChange>& changes);

}  // namespace korv::testsupport
