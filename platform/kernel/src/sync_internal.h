// Shared between the kernel's synchronisation sources.
#pragma once

#include "plat/sync.h"

namespace plat::sync_internal {

// Abandons every mutex the thread still owns and wakes their waiters.
// Called as the thread ends.
void AbandonMutexesOf(DWORD threadId);
// As AbandonMutexesOf, for the process's own mutexes and those the machine
// broker serves.
void AbandonAllMutexesOf(DWORD threadId);

// Splits an object name from its "Global\" or "Local\" prefix; false with
// the last error set when it is not a valid object name.
bool ParseName(LPCWSTR text, ObjectName& out);

}  // namespace plat::sync_internal
