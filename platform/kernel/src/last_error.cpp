#include "win/error.h"

namespace {
// Set on many hot paths (every unlock of a global memory block that ends
// its locks, every failed look-up). Every process links this library at
// start, so its thread's slot can be at a fixed offset from the thread
// pointer instead of being looked up through the dynamic loader per call.
thread_local DWORD t_lastError __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;
}  // namespace

DWORD WINAPI GetLastError(void) { return t_lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
