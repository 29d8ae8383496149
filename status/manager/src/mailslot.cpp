// Passing status on to other sessions and computers by mailslot datagrams.
// The transport is not built yet: every send answers FALSE, as a send does
// when no receiver listens.
#include "sm_state.h"

namespace korv::sm {

BOOL SendBlobByMailslot(const std::u16string&, const std::u16string&, DWORD, const std::vector<BYTE>&, DWORD) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

BOOL SendStateDatagram(const std::u16string&, const std::u16string&, DWORD, DWORD) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

}  // namespace korv::sm
