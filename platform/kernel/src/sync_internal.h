// Shared between the kernel's synchronisation sources.
#pragma once

#include "plat/sync.h"

namespace plat::sync_internal {

// Abandons every mutex the thread still owns and wakes their waiters.
// Called as the thread ends.
void AbandonMutexesOf(DWORD threadId);

}  // namespace plat::sync_internal
