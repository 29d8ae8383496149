// "KORV Monitor" as the spooler sees it: the language monitor's function
// table. A port opened through it opens the port monitor's port below,
// gets the printer's engine from the engine source and runs two threads:
// a control thread (cancels the engine's job when the spooler's job is
// deleted, deletes spooler jobs the status side asks to cancel) and a query
// thread (answers "GetStatus:<printer>" with a status report).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "korv/monitor_contract.h"
#include "langmon/engine_node.h"

namespace korv::langmon {

// The table to register with the spooler (or to hand out from
// InitializePrintMonitor).
const MONITOR& MonitorTable();

// The engine source of ports opened from now on; null goes back to the
// direct binding to the engine library. The source must outlive the ports.
void SetEngineSource(EngineSource* source);

// The callbacks the status manager is given: cancel a job, a printer
// removed, a printer renamed.
const SM_SPL_CALLBACKS& Callbacks();

// What the monitor keeps of an engine's last status report.
struct StatusSnapshot {
    DWORD printerStatus = 0;
    DWORD jobStatus = 0;
    DWORD jobId = 0;
    DWORD totalPages = 0;
    DWORD pagesPrinted = 0;
    DWORD pagePhase = 0;
    std::u16string deviceId;
    std::u16string document;
};

// Sees every status report; `answer` is true when it answers a "GetStatus"
// request. Called on engine or monitor threads, never with the spooler's
// lock held.
// The engine's last status report for a printer; false before the first.
bool LastStatus(const std::u16string& printer, StatusSnapshot& out);

using StatusObserver = std::function<void(const std::u16string& printer, const StatusSnapshot& status, bool answer)>;
void SetStatusObserver(StatusObserver observer);

// How the last document on a printer went through the monitor.
struct DocumentReport {
    DWORD jobId = 0;
    uint32_t pagesWritten = 0;
    uint32_t pagesRefused = 0;
    DWORD refusalError = 0;   // the engine's error for the last page it refused
    std::string streamError;  // the stream was malformed: where and why
    bool cancelled = false;   // the control thread cancelled the engine's job
    bool ended = false;       // EndDocPort ran
};
bool LastDocument(const std::u16string& printer, DocumentReport& out);

}  // namespace korv::langmon
