// Inspection of the kernel's memory bookkeeping, for tests of leaks and of
// heap destruction.
#pragma once

#include <cstddef>

#include "win/types.h"

namespace plat::memory {

// Live blocks of one heap; 0 for a heap that does not exist.
size_t LiveHeapBlocks(HANDLE heap);
// Live blocks of every private heap plus the process heap.
size_t LiveHeapBlocksAll();
// Live global/local memory blocks.
size_t LiveGlobalBlocks();
// Live virtual memory reservations.
size_t LiveVirtualRegions();

}  // namespace plat::memory
