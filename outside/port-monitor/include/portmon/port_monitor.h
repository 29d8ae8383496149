// The port monitor stand-in: one port of a given type in front of a
// simulated printer, in process. Records every call and fails chosen ones.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "portmon/port_contract.h"
#include "printersim/printer.h"

namespace korv::portmon {

struct PortConfig {
    DWORD type = 4;
    uint32_t readTimeoutMs = 3000;  // blocking reads (types other than 4-6)
    DWORD writePiece = 4096;        // types 5 and 6 take at most this much per WritePort
    DWORD modes = 0x7;
    DWORD mode = 1;
    bool keepCalls = true;  // every call kept for Calls(); off for long runs (demo, benchmarks)
};

enum class Call { StartDocPort, EndDocPort, WritePort, ReadPort, GetPrinterDataFromPort };

struct CallRecord {
    Call call;
    DWORD controlId = 0;  // GetPrinterDataFromPort only
    DWORD size = 0;       // bytes asked
    DWORD done = 0;       // bytes moved or returned
    BOOL result = FALSE;
    DWORD error = 0;      // last error when it failed
};

class PortMonitor {
public:
    PortMonitor(printersim::Printer& printer, PortConfig config);
    ~PortMonitor();
    PortMonitor(const PortMonitor&) = delete;
    PortMonitor& operator=(const PortMonitor&) = delete;

    // The handle to give the engine with Functions(); the table's entries
    // find this port by it and fail with ERROR_INVALID_HANDLE otherwise.
    HANDLE Handle() { return this; }
    static const PortFunctions& Functions();

    // For the spooler: the table's OpenPort finds a port by the name it was
    // attached under (ERROR_UNKNOWN_PORT otherwise), so the table can be
    // registered as a port monitor whose ports are simulated printers.
    // Detaching does not close handles already given out; the port object
    // must outlive them.
    static void Attach(const std::u16string& portName, PortMonitor& port);
    static void Detach(const std::u16string& portName);

    BOOL StartDocPort(LPWSTR printerName, DWORD jobId, DWORD level, LPBYTE docInfo);
    BOOL EndDocPort();
    BOOL WritePort(LPBYTE buffer, DWORD size, LPDWORD written);
    BOOL ReadPort(LPBYTE buffer, DWORD size, LPDWORD read);
    BOOL GetPrinterDataFromPort(DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize, LPWSTR out,
                                DWORD outSize, LPDWORD returned);

    // The next `times` calls of the kind (for GetPrinterDataFromPort, of
    // the control id; 0 = any) fail with `error`.
    void FailNext(Call call, DWORD error, uint32_t times = 1, DWORD controlId = 0);
    void SetAdapterReachable(bool reachable);  // type 3: StartDocPort and connect fail when not

    std::vector<CallRecord> Calls() const;
    bool DocOpen() const;
    bool Connected() const;
    DWORD DataParameter() const;  // last PORTCTL_SET_PARAM value, -1 before

private:
    struct Failure {
        Call call;
        DWORD controlId;
        DWORD error;
        uint32_t times;
    };
    bool Injected(Call call, DWORD controlId);
    BOOL Finish(CallRecord r);

    printersim::Printer& printer_;
    PortConfig config_;
    mutable std::mutex mutex_;
    std::vector<CallRecord> calls_;
    std::vector<Failure> failures_;
    bool docOpen_ = false;
    bool connected_ = false;
    bool adapterReachable_ = true;
    DWORD dataParameter_ = 0xFFFFFFFF;
    PORT_RECORD record_{};
};

}  // namespace korv::portmon
