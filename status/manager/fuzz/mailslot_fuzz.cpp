// libFuzzer entry: any bytes as the datagrams a status window's mailslot
// receives, one after another, put together by the receiver's reassembler.
// Each datagram is a control byte (bit 0: the receiver was told the server
// is not ready first, so it forgets what it saw; bit 1: a client whose
// sequence is 0 again, so it forgets unless assembling), a 16-bit length
// and that many bytes, read in a buffer of exactly that size. What comes
// out must be a checked state or a checked status block, never more than
// the largest block the parts can carry.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korv/status_validate.h"
#include "sm_state.h"

namespace {

using korv::sm::kMaxMailslotParts;
using korv::sm::Reassembler;

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "mailslot fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reassembler receiver;
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) | size_t(data[at + 2]) << 8, size - at - 3);
        const std::vector<BYTE> datagram(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        if (control & 1) receiver.Forget();
        if (control & 2) receiver.ForgetUnlessAssembling();
        const Reassembler::Output out =
            receiver.Take(datagram.empty() ? nullptr : datagram.data(), DWORD(datagram.size()));
        switch (out.kind) {
        case Reassembler::Output::None: Require(out.bytes.empty(), "bytes without a kind"); break;
        case Reassembler::Output::Pseudo:
            Require(out.bytes.size() == sizeof(SM_PSEUDO_STATUS) &&
                        korv::monitor::CheckPseudoStatus(out.bytes.data(), out.bytes.size()) ==
                            korv::monitor::BlobFault::None,
                    "a state that is not one");
            break;
        case Reassembler::Output::Blob:
            Require(out.bytes.size() <= size_t(kMaxMailslotParts) * SM_MAILSLOT_PAYLOAD, "a block too large");
            Require(korv::monitor::CheckStatusBlob(out.bytes.data(), out.bytes.size()) == korv::monitor::BlobFault::None,
                    "a block that does not pass the check");
            break;
        }
    }
    return 0;
}
