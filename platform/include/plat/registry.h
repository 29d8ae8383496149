// The registry's own interface for the rest of the platform: the machine's
// restart and tools, and tests that switch machines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/registry.h"

namespace plat::registry {

// The database file of the machine at `root` (empty: the process's machine).
std::string DatabasePath(const std::string& root = {});

// Drops every volatile key (and its values) of the machine at `root`
// (empty: the process's machine), as a restart of the machine does.
// Answers ERROR_SUCCESS or the Windows error.
LONG DropVolatileKeys(const std::string& root = {});

// Reads a value of a key below HKEY_LOCAL_MACHINE of the machine at `root`
// (another machine's too: its database is opened read-only for the call).
// ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (no machine, key or value) or the error.
LONG ReadMachineValue(const std::string& root, std::u16string_view keyPath, std::u16string_view name, DWORD* type,
                      std::vector<BYTE>* data);

// A key below HKEY_LOCAL_MACHINE of the machine at `root`, read the same
// way: its subkey names (sorted without case) and its values (in the order
// they were written), either may be null. ERROR_FILE_NOT_FOUND for no such
// machine or key.
struct MachineValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};
LONG ReadMachineKey(const std::string& root, std::u16string_view keyPath, std::vector<std::u16string>* subkeys,
                    std::vector<MachineValue>* values);

// Closes the process's connection to the registry database; the next
// registry call opens it again. Open HKEYs stay valid while the process's
// machine stays the same. For tests that remove a machine's folder.
void Disconnect();

// A number that changes whenever the process's machine's registry may have
// changed since the last call: a write of this process, a commit of another
// process, another machine or a new connection. Caches of what was read
// from the registry keep it beside their copy and read again when it moved.
uint64_t ChangeStamp();

// The same for one hive: moves when that hive may have changed (a write of
// this process to it, another process's commit to it, another machine or
// a new connection), and stays put while only the other hive is written.
// HKEY_LOCAL_MACHINE (HKEY_CLASSES_ROOT and HKEY_CURRENT_CONFIG lie in it)
// or HKEY_USERS (HKEY_CURRENT_USER lies in it); any other key answers
// ChangeStamp(). A cache of keys below HKEY_LOCAL_MACHINE keeps its copy
// while users' settings are written.
uint64_t ChangeStamp(HKEY hive);

// While alive, registry calls of the constructing thread act as the system
// account: every key may be written whatever the process's user. For the
// spooler service, which keeps printer data below HKEY_LOCAL_MACHINE on
// behalf of any user, and for the machine's own tools. Scopes nest.
class SystemScope {
public:
    SystemScope();
    ~SystemScope();
    SystemScope(const SystemScope&) = delete;
    SystemScope& operator=(const SystemScope&) = delete;
};

// The key and everything below it as text in the registry editor's export
// form: a "[full path]" line per key (subkeys in enumeration order), then
// one line per value in its order ("@" for the default value; strings
// quoted with \ and \" escaped; dword:xxxxxxxx; other types and strings
// that are not terminated as hex(type):xx,xx,...), a blank line after each
// key. Answers ERROR_SUCCESS or the error of the first call that failed.
LONG Dump(HKEY root, const std::u16string& path, std::u16string* text);

}  // namespace plat::registry
