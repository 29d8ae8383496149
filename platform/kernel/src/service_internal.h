// Pieces shared by the service control manager's files: the handle
// objects, the service keys (the mirror of what the manager was told) and
// the run states, which live beside the machine's sockets in run/scm so
// that every process sees them and a restart forgets them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/handles.h"
#include "win/service.h"

namespace plat::scm {

inline constexpr const char16_t* kServicesKey = u"System\\CurrentControlSet\\Services";

// A manager or service handle. A service handle holds a shared lock on the
// service's open-marker file while it is open, so any process can tell
// whether a service is still open somewhere (a dead holder lets go).
class ServiceObject : public plat::KernelObject {
  public:
    ServiceObject(bool manager, std::u16string name, DWORD access);
    ~ServiceObject() override;
    void Release();  // drops the open marker (at close)
    const bool manager;
    const std::u16string name;  // the service key's own name (empty for the manager)
    const DWORD access;

  private:
    int openFd_ = -1;
};

std::shared_ptr<ServiceObject> Lookup(SC_HANDLE handle);
// Whether a handle's access (generic rights mapped) includes the right.
bool HasRight(const ServiceObject& object, DWORD right);

// The service key's own name when the key is a service (has a DWORD Type).
bool FindService(const std::u16string& name, std::u16string& own, DWORD* type = nullptr);
// Every service key's name, in the registry's order.
std::vector<std::u16string> ServiceNames();

struct Config {
    std::u16string name;
    DWORD type = 0;
    DWORD start = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::u16string imagePath;  // as stored (not expanded)
    std::u16string group;
    std::vector<std::u16string> dependServices, dependGroups;
    std::u16string displayName;
    std::u16string objectName;
    bool deleteFlag = false;
};
bool ReadConfig(const std::u16string& own, Config& out);
// Writes every value of the config into its key (creating it); values
// that are empty are removed. ERROR_SUCCESS or the registry's error.
LONG WriteConfig(const Config& config);

bool IsDriver(DWORD type);

// Run states.
struct RunState {
    DWORD state = SERVICE_STOPPED;
    DWORD exitCode = ERROR_SERVICE_NEVER_STARTED;
};
RunState ReadRunState(const Config& config);
void WriteRunState(const std::u16string& own, const RunState& state);
void ForgetRunStates();  // a restart
SERVICE_STATUS StatusOf(const Config& config);

// One state change at a time across the machine (a file lock).
class Turn {
  public:
    Turn();
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    int fd_ = -1;
};

// Whether any process holds a handle of the service open.
bool OpenSomewhere(const std::u16string& own);
// Removes a service marked for deletion once it is stopped and no longer
// open anywhere (call under the turn).
void RemoveIfDeleted(const std::u16string& own);

// Whether another process holds the database lock.
bool LockedByOther();

// The driver's image as a Windows path (ImagePath in its stored forms:
// "\??\C:\...", "\SystemRoot\...", "system32\drivers\x.sys", or none).
std::u16string DriverImage(const Config& config);

// Starts a service and what it depends on (under the turn). The service
// start fault applies to the outermost call only.
DWORD StartByName(const std::u16string& own, int depth = 0);

// At a restart: forgets run states, removes services marked for deletion
// and starts the boot, system and automatic drivers. log gets a line each.
void StartDriversAtRestart(std::vector<std::string>* log);

// Deletes a registry key and everything below it.
LONG DeleteTree(HKEY root, const std::u16string& path);

}  // namespace plat::scm
