// How the monitor reaches a printer's engine. The status manager (ZUDSMK.DLL)
// hands out a node with the engine handle and the engine's entry table
// (StatusManagerSource); where no status manager is installed,
// DirectEngineSource loads the engine library itself by the same rules and
// hands out the same thing. EmonEngineCalls drives a node's engine for the
// monitor core.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korv/emon.h"
#include "korv/status_manager.h"
#include "langmon/language_monitor.h"

namespace korv::langmon {

inline constexpr char16_t kMonitorName[] = u"KORV Monitor";
inline constexpr char16_t kMonitorKey[] = u"SOFTWARE\\Velto\\KORV\\Monitors\\KORV Monitor";

struct EngineNode {
    HANDLE engine = nullptr;
    const EMON_FUNCTIONS* functions = nullptr;
};

// Receives every status report of every engine a source opened, on the
// engine's notify thread.
using StatusSink = std::function<void(const std::u16string& printer, const EMON_STATUS& status)>;

class EngineSource {
public:
    virtual ~EngineSource() = default;
    // The engine of a printer on a port the monitor opened below it. The
    // same printer and port give the same node; a closed one is reopened.
    virtual bool OpenPrinter(const std::u16string& printer, const std::u16string& port, HANDLE portHandle,
                             const MONITOR& portTable, EngineNode& node) = 0;
    // Closes the engines of every printer on the port.
    virtual void ClosePort(const std::u16string& port) = 0;
    virtual void SetStatusSink(StatusSink sink) = 0;
};

// The engine library of a printer's driver file: the letter before the
// first dot and everything after it give way to "EMN.DLL" (ZUD1K.DLL gives
// ZUD1EMN.DLL). Empty when the name has no dot or nothing before it.
std::u16string EngineLibraryName(const std::u16string& driverFile);

// Opens engines through the engine library directly. Only printers whose
// driver names this monitor get one. Libraries stay loaded while the
// source lives: an engine thread that failed to end must keep its code.
class DirectEngineSource : public EngineSource {
public:
    DirectEngineSource() = default;
    ~DirectEngineSource() override;
    DirectEngineSource(const DirectEngineSource&) = delete;
    DirectEngineSource& operator=(const DirectEngineSource&) = delete;

    bool OpenPrinter(const std::u16string& printer, const std::u16string& port, HANDLE portHandle,
                     const MONITOR& portTable, EngineNode& node) override;
    void ClosePort(const std::u16string& port) override;
    void SetStatusSink(StatusSink sink) override;

private:
    struct Node {
        DWORD context = 0;
        std::u16string printer, port;
        HMODULE library = nullptr;
        EMON_FUNCTIONS functions{};
        HANDLE engine = nullptr;
        MONITOR portTable{};  // the engine keeps pointers into the port's world; this copy outlives it
    };
    static BOOL WINAPI Report(DWORD context, EMON_STATUS* status);
    bool Prepare(Node& node);

    std::mutex mutex_;
    std::vector<std::unique_ptr<Node>> nodes_;
};

// Engines through the status manager ZUDSMK.DLL, loaded by its bare name:
// SmSpl_Init with the monitor's callbacks, a node per printer and port from
// SmSpl_OpenPrinter, SmSpl_ClosePort, and SmSpl_Terminate when the source
// goes. Status reports go from the status manager to the status windows,
// so the sink sees none. The library stays loaded (engine code may still
// run in it).
class StatusManagerSource : public EngineSource {
public:
    // A source whose Loaded() is false when the library or one of its
    // entries is missing, or SmSpl_Init failed.
    explicit StatusManagerSource(const SM_SPL_CALLBACKS& callbacks);
    ~StatusManagerSource() override;
    StatusManagerSource(const StatusManagerSource&) = delete;
    StatusManagerSource& operator=(const StatusManagerSource&) = delete;

    bool Loaded() const { return initialised_; }
    bool OpenPrinter(const std::u16string& printer, const std::u16string& port, HANDLE portHandle,
                     const MONITOR& portTable, EngineNode& node) override;
    void ClosePort(const std::u16string& port) override;
    void SetStatusSink(StatusSink) override {}

private:
    PFN_SMSPL_OPENPRINTER open_ = nullptr;
    PFN_SMSPL_CLOSEPORT close_ = nullptr;
    PFN_SMSPL_TERMINATE terminate_ = nullptr;
    bool initialised_ = false;
};

// The engine calls of one document through a node.
class EmonEngineCalls : public EngineCalls {
public:
    explicit EmonEngineCalls(EngineNode node) : node_(node) {}

    // What StartDoc and JobInfo hand on; the pointers must live until EndDoc.
    void SetDocument(LPCWSTR printer, DOC_INFO_1W* docInfo, JOB_INFO_2W* jobInfo) {
        printer_ = printer;
        docInfo_ = docInfo;
        jobInfo_ = jobInfo;
    }

    bool StartDoc(uint32_t jobId) override;
    bool JobInfo(uint32_t announcedPages, const uint8_t* jobHeader, size_t size) override;
    uint8_t* AllocPageMemory(size_t size) override;
    bool WritePage(uint8_t* buffer, size_t size) override;
    bool FreePageMemory(uint8_t* buffer) override;
    bool EndDoc() override;

    // The engine's error of the last page it refused, 0 when none was.
    DWORD RefusalError() const { return refusal_; }

private:
    EngineNode node_;
    DWORD refusal_ = 0;
    LPCWSTR printer_ = nullptr;
    DOC_INFO_1W* docInfo_ = nullptr;
    JOB_INFO_2W* jobInfo_ = nullptr;
};

}  // namespace korv::langmon
