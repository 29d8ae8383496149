// Limits shared by the kernel's memory functions.
#pragma once

#include "win/types.h"

namespace plat::memory_internal {

// Larger requests fail with ERROR_NOT_ENOUGH_MEMORY before reaching the
// system allocator, so an absurd size is a clean failure (also under the
// sanitizers, which abort on such sizes).
constexpr SIZE_T kMaxBlock = SIZE_T{1} << 36;

}  // namespace plat::memory_internal
