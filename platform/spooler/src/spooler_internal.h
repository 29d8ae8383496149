// The spooler's core: state kept in the machine's registry (printers,
// drivers, monitors, ports, forms, printer data) and the in-memory queue.
// The operations here take the caller's identity and answer value records
// and Windows error codes; they are the requests a client sends to the
// spooler service, so the W and A functions only marshal around them.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/registry.h"
#include "plat/spooler.h"
#include "win/spool.h"
#include "win/time.h"

namespace plat::spooler::detail {

using Bytes = std::vector<BYTE>;

// Records read from the registry, kept while the machine's hive stays as it
// was (plat::registry::ChangeStamp): a job asks for its printer's and
// driver's records a dozen times, and each read was some twenty registry
// queries. Every record here lies below HKEY_LOCAL_MACHINE, so any write
// there, of this process or another, drops them all; a user's settings
// written meanwhile (a printing application writes some below
// HKEY_CURRENT_USER for each DC) leave them. Only successful reads are kept,
// and of those only what `keep` allows.
template <class Record>
class RegistryCache {
public:
    template <class Load>
    DWORD Get(const std::u16string& key, Record& out, Load load) {
        return Get(key, out, load, [](const Record&) { return true; });
    }
    template <class Load, class Keep>
    DWORD Get(const std::u16string& key, Record& out, Load load, Keep keep) {
        // The stamp is taken before the read: a write meanwhile moves it, so
        // the copy is not trusted the next time.
        const uint64_t stamp = plat::registry::ChangeStamp(HKEY_LOCAL_MACHINE);
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (auto it = map_.find(key); it != map_.end() && it->second.first == stamp) {
                out = it->second.second;
                return ERROR_SUCCESS;
            }
        }
        Record fresh;
        const DWORD rc = load(fresh);
        if (rc != ERROR_SUCCESS) return rc;
        if (!keep(fresh)) {
            out = std::move(fresh);
            return ERROR_SUCCESS;
        }
        std::lock_guard<std::mutex> guard(lock_);
        if (map_.size() > 256) map_.clear();  // names come and go; keep it small
        map_[key] = {stamp, fresh};
        out = std::move(fresh);
        return ERROR_SUCCESS;
    }

private:
    std::mutex lock_;
    std::unordered_map<std::u16string, std::pair<uint64_t, Record>> map_;
};

// Who is calling: the process's user for the in-process spooler, the
// client's user for the service.
struct Caller {
    std::u16string user;
    bool admin = false;
    std::u16string computer;  // a user of another computer of the network (empty: of this machine)
};
Caller CurrentCaller();

// The service's serving of one connection's frames (fd is closed at the
// end), for a caller already known; the service's own loop finds the caller
// from the socket's peer first. The request frames' fuzz target drives it
// over a socket pair.
void ServeStream(int fd, const Caller& caller);

// While it lives, the thread acts for a client of the service (printer
// events and the calls they make back run as that client).
class ClientScope {
public:
    explicit ClientScope(const Caller& client);
    ~ClientScope();
    ClientScope(const ClientScope&) = delete;
    ClientScope& operator=(const ClientScope&) = delete;

private:
    std::optional<Caller> previous_;
};

// ---- registry access (as the system account) -------------------------------

class Key {
public:
    Key() = default;
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY h = nullptr;
};

LONG OpenKey(HKEY root, const std::u16string& path, Key& key);
LONG CreateKey(HKEY root, const std::u16string& path, Key& key);
std::optional<std::u16string> ReadSz(HKEY key, const char16_t* name);
std::optional<DWORD> ReadDword(HKEY key, const char16_t* name);
std::optional<Bytes> ReadValue(HKEY key, const std::u16string& name, DWORD* type = nullptr);
std::vector<std::u16string> ReadMultiSz(HKEY key, const char16_t* name);
LONG WriteSz(HKEY key, const char16_t* name, const std::u16string& value);
LONG WriteDword(HKEY key, const char16_t* name, DWORD value);
LONG WriteValue(HKEY key, const std::u16string& name, DWORD type, const BYTE* data, DWORD size);
LONG WriteMultiSz(HKEY key, const char16_t* name, const std::vector<std::u16string>& items);
std::vector<std::u16string> SubKeys(HKEY key);
std::vector<std::u16string> ValueNames(HKEY key);
LONG DeleteTree(HKEY root, const std::u16string& path);

bool EqualNoCase(const std::u16string& a, const std::u16string& b);

// Where Windows keeps the spooler's state.
extern const char16_t kPrintKey[];     // System\CurrentControlSet\Control\Print
extern const char16_t kPrintersKey[];  // ...\Printers
extern const char16_t kMonitorsKey[];  // ...\Monitors
extern const char16_t kFormsKey[];     // ...\Forms
extern const char16_t kPortsKey[];     // SOFTWARE\Microsoft\Windows NT\CurrentVersion\Ports
extern const char16_t kConnectionsKey[];  // Printers\Connections (HKCU)
extern const char16_t kWindowsKey[];   // Software\Microsoft\Windows NT\CurrentVersion\Windows (HKCU)
extern const char16_t kDefaultEnvironment[];  // Windows NT x86
extern const char16_t kSystemDirectory[];     // C:\WINDOWS\system32

// The Linux path of a Windows path on the machine's drive.
std::string LinuxPath(const std::u16string& windowsPath);

// ---- records --------------------------------------------------------------

struct PrinterRecord {
    std::u16string name, server, share, port, driver, comment, location, sepFile;
    std::u16string printProcessor = u"WinPrint", datatype = u"RAW", parameters;
    DWORD attributes = 0, status = 0, priority = 1, defaultPriority = 0, startTime = 0, untilTime = 0;
    DWORD jobs = 0;
    Bytes devMode;
    bool devModeFailed = false;  // the stored record failed its size check and is not in devMode
    bool connection = false;
};

struct DriverRecord {
    DWORD version = 3;
    std::u16string name, environment;
    std::u16string driverPath, dataFile, configFile, helpFile, monitor, defaultDatatype;  // full paths
    std::vector<std::u16string> dependentFiles;                                           // full paths
};

struct FormRecord {
    DWORD flags = FORM_USER;
    std::u16string name;
    SIZEL size{};
    RECTL imageable{};
};

struct PortRecord {
    std::u16string name, monitor, description;
    DWORD type = PORT_TYPE_WRITE;
};

struct MonitorRecord {
    std::u16string name, environment, dll;
};

struct JobRecord {
    DWORD id = 0;
    std::u16string printer, machine, user, document, datatype = u"RAW", driver;
    DWORD status = 0, priority = 1, position = 0, totalPages = 0, size = 0, pagesPrinted = 0;
    SYSTEMTIME submitted{};
    Bytes devMode;
    std::u16string statusText;  // why a held job waits (JOB_STATUS_BLOCKED_DEVQ), as the driver said
    uint64_t order = 0;         // the job's place in the machine's queue (never sent; pages a listing)
};

// ---- printers ---------------------------------------------------------------

DWORD ValidatePrinterName(const std::u16string& name);
// A printer record from its key's values (`get` answers a value's bytes).
using ValueSource = std::function<std::optional<Bytes>(const char16_t* value)>;
PrinterRecord PrinterFrom(const std::u16string& name, const ValueSource& get);
DWORD LoadPrinter(const std::u16string& name, PrinterRecord& out);  // local printers
DWORD SavePrinter(const PrinterRecord& record, bool create);
std::vector<std::u16string> PrinterNames();
DWORD DeletePrinterState(const std::u16string& name);
DWORD RenamePrinterState(const std::u16string& from, const std::u16string& to);

// "\\computer\name" split into computer and name; nullopt for another form.
std::optional<std::pair<std::u16string, std::u16string>> SplitRemoteName(const std::u16string& name);

// Connections of the calling user, as "\\server\share".
std::vector<std::u16string> Connections();
DWORD AddConnection(const std::u16string& name);
DWORD DeleteConnection(const std::u16string& name);
bool FindConnection(const std::u16string& name, std::u16string* stored = nullptr);
// The connection's digest of its server printer as last seen (see ServerPrinterStamp).
inline constexpr char16_t kConnectionStampValue[] = u"CacheStamp";
std::optional<uint64_t> ConnectionStamp(const std::u16string& stored);
DWORD SetConnectionStamp(const std::u16string& stored, uint64_t stamp);
// The connection's copy of its server printer's data (connection_cache.cpp).
struct ServerPrinter;
void CacheConnectionData(const std::u16string& connection, const ServerPrinter& where);
void ForgetConnectionData(const std::u16string& connection);
// Settings travelling between a server's printer and a connection pass
// through the driver's DrvConvertDevMode (connection_settings.cpp): the
// driver's defaults (CDM_DRIVER_DEFAULT) with `in` laid over them
// (CDM_CONVERT). nullopt when the driver answers FALSE or cannot be loaded;
// a driver without the entry keeps `in` as it is.
std::optional<Bytes> ConvertSettings(const std::u16string& printer, const std::u16string& driver, const Bytes& in);
// The connection's converted copy of its server printer's settings (level
// 8), kept beside its copy of the printer data; a failed conversion keeps
// the copy it had.
void CacheConnectionSettings(const std::u16string& connection, const ServerPrinter& where);
std::optional<Bytes> ConnectionSettings(const std::u16string& connection);
// The user's own settings of a printer or connection (level 9), in
// HKCU\Printers\DevModePerUser under the printer's name.
std::optional<Bytes> PerUserSettings(const std::u16string& printer);
DWORD SetPerUserSettings(const std::u16string& printer, const Bytes& devMode);
void ForgetPerUserSettings(const std::u16string& printer);
// The driver's entries of its user-interface library (jobs.cpp).
bool LoadDriverEntries(const std::u16string& driver, DriverEntries& entries);
PrinterRecord ConnectionRecord(const std::u16string& name);

std::optional<std::u16string> DefaultPrinter();
DWORD SetDefault(const std::u16string& name);

// ---- other computers (connections.cpp) -----------------------------------------

// The root of a computer of the network; empty for this machine's own
// name. False when no such computer is reachable.
bool ComputerRoot(const std::u16string& computer, std::string& root);

// The printer "\\computer\name" stands for. On this machine (root empty)
// the local printer of that name or share name; on another computer a
// printer shared there under that share name (or that name). Its state is
// read from that machine's registry, read-only.
struct ServerPrinter {
    std::string root;
    std::u16string computer;  // as the name gave it
    std::u16string printer;   // the printer's name on its machine
};
DWORD FindServerPrinter(const std::u16string& name, ServerPrinter& out);
DWORD LoadServerPrinter(const ServerPrinter& where, PrinterRecord& out);
// The printer data of another machine's printer: one value, or all (names in order).
std::optional<Bytes> ServerPrinterData(const ServerPrinter& where, const std::u16string& name, DWORD* type);
std::vector<std::u16string> ServerPrinterDataNames(const ServerPrinter& where);
// A digest of what a connection keeps of another machine's printer (its
// settings and printer data, not its passing status); 0 when unreadable.
uint64_t ServerPrinterStamp(const ServerPrinter& where);
// Opening a connection whose server printer changed since the user last
// looked refreshes it: the stamp is kept and the driver hears
// PRINTER_EVENT_CACHE_REFRESH. A new connection only takes the stamp.
void RefreshConnection(const std::u16string& stored, const ServerPrinter& where, bool announce);

// The values a server handle answers in GetPrinterDataW (root empty: this
// machine): ERROR_SUCCESS with type and bytes, else ERROR_INVALID_PARAMETER.
DWORD ServerValue(const std::string& root, const std::u16string& name, DWORD* type, Bytes& out);

// Printers were added, deleted, set, or the user's connections changed:
// the session's top-level windows hear WM_WININICHANGE "devices".
void DevicesChanged();

// ---- drivers, monitors, ports, forms ------------------------------------------

DWORD EnvironmentDirectory(const std::u16string& environment, std::u16string* dir);  // W32X86, WIN40
std::u16string DriverDirectory(const std::u16string& environment);  // C:\WINDOWS\system32\spool\DRIVERS\W32X86
DWORD LoadDriver(const std::u16string& name, const std::u16string& environment, DriverRecord& out);
DWORD SaveDriver(const DriverRecord& record, bool* replaced);
DWORD DeleteDriverState(const std::u16string& name, const std::u16string& environment);

std::vector<MonitorRecord> Monitors();
DWORD AddMonitorState(const MonitorRecord& record);
std::vector<PortRecord> Ports();
std::optional<PortRecord> FindPort(const std::u16string& name);

std::vector<FormRecord> BuiltInForms();
std::vector<FormRecord> Forms();
DWORD AddFormState(const FormRecord& form);
DWORD DeleteFormState(const std::u16string& name);

// ---- printer data ---------------------------------------------------------------

std::u16string PrinterDataKey(const std::u16string& printer);
// A value of the printer's data key (nullopt: none), as GetPrinterData
// reads it.
std::optional<Bytes> ReadPrinterData(const std::u16string& printer, const std::u16string& name, DWORD* type);

// ---- handles, jobs, print path ------------------------------------------------------

struct Handle {
    bool server = false;
    bool connection = false;
    std::u16string printer;  // as stored (a connection: "\\computer\share")
    std::string serverRoot;  // another machine's: its server handle, or a connection to its printer
    std::u16string serverPrinter;  // the connection's printer as its machine names it
    // The queue the handle's jobs go to, on serverRoot's machine when set.
    const std::u16string& QueueName() const { return serverRoot.empty() ? printer : serverPrinter; }
    ACCESS_MASK access = 0;
    DWORD job = 0;  // the document started on this handle
    bool jobHere = false;  // the job is in this process's own queue
    bool inPage = false;
};

HANDLE NewHandle(const Handle& handle);
// Copies the handle's state; false with ERROR_INVALID_HANDLE.
bool GetHandle(HANDLE h, Handle& out);
// The handle's document only (what each write needs), without copying the
// rest; false with ERROR_INVALID_HANDLE.
struct HandleJob {
    DWORD job = 0;
    bool here = false;
    std::string serverRoot;
};
bool GetHandleJob(HANDLE h, HandleJob& out);
void UpdateHandle(HANDLE h, const Handle& handle);
bool CloseHandleEntry(HANDLE h);

// The queue and the print path. In a process of a machine whose spooler
// service runs, these go to the service (service_client.cpp); in the
// service itself, and where no service runs, to the queue of this process
// (the same names in namespace queue, jobs.cpp).
// *here tells whether the job went to this process's own queue: the calls
// on the job given `here` go there too (no look for a service on each
// write), whatever service the machine starts meanwhile.
DWORD StartJob(const Handle& handle, const Caller& caller, const std::u16string& document,
               const std::u16string& datatype, DWORD* jobId, bool* here);
// `server` is another machine's root (empty: this machine's queue): jobs
// of a connection go to that machine's spooler service.
DWORD WriteJob(DWORD jobId, const BYTE* data, DWORD size, DWORD* written, const std::string& server = {},
               bool here = false);
DWORD AddJobPage(DWORD jobId, const std::string& server = {}, bool here = false);
DWORD EndJob(DWORD jobId, const std::string& server = {}, bool here = false);
DWORD AbortJob(DWORD jobId, const std::string& server = {}, bool here = false);
// The whole queue of a printer, or the error why it cannot be listed.
DWORD JobsOf(const std::u16string& printer, std::vector<JobRecord>& out, const std::string& server = {});
DWORD GetJobRecord(const std::u16string& printer, DWORD jobId, JobRecord& out, const std::string& server = {});
DWORD ControlJob(const Handle& handle, const Caller& caller, DWORD jobId, DWORD command,
                 const JobRecord* update);
DWORD CountJobs(const std::u16string& printer, DWORD& count, const std::string& server = {});
void PurgeJobs(const std::u16string& printer);
void WakeDespooler();
// A renamed printer keeps its queue and its open handles.
void RenameInMemory(const std::u16string& from, const std::u16string& to);

// The language monitor's answer to a printer-data name that has no stored
// value; nullopt when the printer has no such monitor.
std::optional<DWORD> AskLanguageMonitor(const std::u16string& printer, const std::u16string& valueName, BYTE* out,
                                        DWORD size, DWORD* needed, const std::string& server = {});
void ClosePrinterPorts(const std::u16string& printer);

// Sends a printer event to the driver's user-interface library; no lock
// is held during the call. ERROR_SUCCESS when the driver answered TRUE (or
// has no such entry), else the error it left (ERROR_CANCELLED when none).
DWORD SendPrinterEvent(const std::u16string& printer, const std::u16string& driver, INT event, LPARAM lParam);
void SendUpgrade(const std::u16string& printer, const DriverRecord& driver);

// Open printer handles of this process that name a printer get its new name.
void RenameHandles(const std::u16string& from, const std::u16string& to);

// The service: its socket, and who the service takes the calling process
// for (ERROR_SERVICE_NOT_ACTIVE when no service serves this thread).
std::string ServiceSocketPath(const std::string& root);
DWORD ServiceWhoAmI(Caller& out);
// Forgets which machines were found without the service (tests install it).
void ForgetServiceLookups();

// Change notifications. A watch is on one printer's changes (printer
// empty: every printer's and the machine's); a change in its filter is
// kept until taken and sets its event. The client side creates the event
// (named, when the service keeps the watch) and answers it.
DWORD WatchChanges(const std::u16string& printer, DWORD filter, HANDLE* event, DWORD* id);
DWORD TakeChanges(DWORD id, DWORD* changes);
void EndWatch(DWORD id);
// Tells the watches of a change (printer empty: a change of the machine).
void RaiseChange(const std::u16string& printer, DWORD changes);
// The name of the event of a client's watch: the service opens only names
// made of the calling process's id.
std::u16string WatchEventName(DWORD pid, DWORD number);

// The events that make a printer or a connection (printer_event_rules.cpp):
// ERROR_SUCCESS, or the driver's error after the printer or connection
// (when the driver left it) has been removed again.
DWORD InitializeAddedPrinter(const std::u16string& printer, const std::u16string& driver);
DWORD AnnounceConnection(const std::u16string& name, const std::u16string& driver);

// A printer's hours: StartTime and UntilTime in minutes after midnight UTC
// (equal: always). The minutes from `minute` until they open, 0 when open.
DWORD MinutesUntilHours(DWORD start, DWORD until, DWORD minute);

namespace queue {
DWORD AddWatch(const std::u16string& printer, DWORD filter, HANDLE event, bool ownsEvent, DWORD* id);
DWORD TakeChanges(DWORD id, DWORD* changes);
void RemoveWatch(DWORD id);
void RaiseChange(const std::u16string& printer, DWORD changes);
void ResetWatches();
DWORD StartJob(const std::u16string& printer, const Caller& caller, const std::u16string& document,
               const std::u16string& datatype, DWORD* jobId);
DWORD WriteJob(DWORD jobId, const BYTE* data, DWORD size, DWORD* written);
DWORD AddJobPage(DWORD jobId);
DWORD EndJob(DWORD jobId);
DWORD AbortJob(DWORD jobId);
std::vector<JobRecord> JobsOf(const std::u16string& printer);
// The printer a job is queued on; nullopt when there is no such job.
std::optional<std::u16string> PrinterOfJob(DWORD jobId);
DWORD ControlJob(const std::u16string& printer, ACCESS_MASK access, const Caller& caller, DWORD jobId,
                 DWORD command, const JobRecord* update);
void PurgeJobs(const std::u16string& printer);
void WakeDespooler();
void RenameJobs(const std::u16string& from, const std::u16string& to);
std::optional<DWORD> AskLanguageMonitor(const std::u16string& printer, const std::u16string& valueName, BYTE* out,
                                        DWORD size, DWORD* needed);
void ClosePrinterPorts(const std::u16string& printer);
DWORD SendPrinterEvent(const std::u16string& printer, const std::u16string& driver, INT event, LPARAM lParam);
void SendUpgrade(const std::u16string& printer, const DriverRecord& driver);
bool WaitIdle(DWORD timeoutMs);
}  // namespace queue

// Size-query marshalling: fixed records first, strings and blobs after.
class Packer {
public:
    Packer(BYTE* buffer, size_t fixed) : buffer_(buffer), pos_(fixed) {}
    LPWSTR Str(const std::u16string& text);
    LPWSTR OptStr(const std::u16string& text) { return text.empty() ? nullptr : Str(text); }
    LPSTR Ansi(const std::u16string& text);
    LPSTR OptAnsi(const std::u16string& text) { return text.empty() ? nullptr : Ansi(text); }
    LPWSTR MultiSz(const std::vector<std::u16string>& items);
    BYTE* Blob(const Bytes& data);
    size_t Size() const { return pos_; }

private:
    BYTE* Reserve(size_t size, size_t align);
    BYTE* buffer_;
    size_t pos_;
};

std::string ToAnsi(const std::u16string& text);
std::u16string FromAnsi(const char* text);
std::u16string FromAnsi(const char* text, size_t length);

// Packs items as an array of Rec with fill(rec, item, packer); follows the
// size protocol (ERROR_INSUFFICIENT_BUFFER and the size needed).
template <class Rec, class Item, class Fill>
BOOL PackArray(const std::vector<Item>& items, Fill fill, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded,
               LPDWORD pcReturned) {
    if (pcReturned) *pcReturned = 0;
    if (!pcbNeeded || (!buffer && cbBuf)) {
        SetLastError(pcbNeeded ? ERROR_INVALID_USER_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const size_t fixed = items.size() * sizeof(Rec);
    Packer measure(nullptr, fixed);
    for (const auto& item : items) {
        Rec rec{};
        fill(rec, item, measure);
    }
    if (measure.Size() > 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *pcbNeeded = static_cast<DWORD>(measure.Size());
    if (measure.Size() > cbBuf) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Packer write(buffer, fixed);
    for (size_t i = 0; i < items.size(); ++i) {
        Rec rec{};
        fill(rec, items[i], write);
        std::memcpy(buffer + i * sizeof(Rec), &rec, sizeof(Rec));
    }
    if (pcReturned) *pcReturned = static_cast<DWORD>(items.size());
    return TRUE;
}

}  // namespace plat::spooler::detail
