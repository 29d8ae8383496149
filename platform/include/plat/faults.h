// Failure injection: "fail the N-th call of this kind". Tests arm a kind in
// process, or for child processes through KORV_FAULTS="heap:3,file_write:1".
#pragma once

#include <cstdint>

namespace plat::faults {

enum class Kind {
    Heap,          // HeapAlloc / HeapReAlloc
    Global,        // GlobalAlloc / LocalAlloc and their ReAlloc
    Virtual,       // VirtualAlloc
    FileWrite,     // WriteFile
    RegistryWrite, // RegSetValueEx, RegCreateKeyEx, RegDelete*
    WritePrinter,  // the spooler's WritePrinter (failure)
    WritePrinterShort, // the spooler's WritePrinter (short write)
    StretchDIBits, // the graphics engine's StretchDIBits (nothing drawn)
    ServiceStart,  // StartService: the start times out (ERROR_SERVICE_REQUEST_TIMEOUT)
    Thread,        // CreateThread (ERROR_NOT_ENOUGH_MEMORY)
    SpoolFile,     // the spooler's write of spooled bytes to the spool file (the disk full)
    Count_
};

// Makes the n-th next call of the kind fail (1 = the very next call), and
// with `times` above 1 that many calls in a row from it. 0 disarms.
// Counting restarts on each Arm.
void Arm(Kind kind, uint32_t n, uint32_t times = 1);
void DisarmAll();

// Called by the platform at each call of the kind; true when this call
// must fail. Cheap when nothing is armed.
bool ShouldFail(Kind kind);

// The kind's name as used in KORV_FAULTS ("heap", "global", "virtual",
// "file_write", "registry_write", "write_printer", "write_printer_short",
// "stretch_dibits", "service_start", "thread", "spool_file").
const char* Name(Kind kind);

}  // namespace plat::faults
