// Moves and deletions held until the machine restarts.
#include "machine_internal.h"
#include "win/file.h"

namespace plat::machine::detail {

// Kept in the registry's PendingFileRenameOperations; until the registry is
// available the request is refused rather than silently dropped.
BOOL RecordDelayedMove(const std::u16string&, const std::u16string*, bool) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

}  // namespace plat::machine::detail
