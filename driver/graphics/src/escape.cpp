// The printer escapes an application may send through the engine.
#include <cstring>

#include "drv_entries.h"
#include "pdev.h"

namespace {

constexpr char kTechnology[] = "KORV";  // four characters and the terminator
constexpr SHORT kMinCopies = 1;
constexpr SHORT kMaxCopies = 999;

ULONG InvalidParameter(ULONG answer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return answer;
}

// The buffer comes from the caller as untyped bytes and may lie at an odd address, so the word is
// copied out and not read through a WORD pointer.
WORD ReadWord(const void* p) {
    WORD v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

}  // namespace

ULONG WINAPI DrvEscape(SURFOBJ* pso, ULONG iEsc, ULONG cjIn, PVOID pvIn, ULONG cjOut, PVOID pvOut) {
    PDEV* ppdev = PdevFromSurface(pso);
    if (!ppdev) return 0;
    const bool noSetCopyCount = (ppdev->dwAppFlags & APPFLAG_NO_SETCOPYCOUNT) != 0;
    switch (iEsc) {
        case QUERYESCSUPPORT: {
            if (!pvIn || cjIn < sizeof(WORD)) return InvalidParameter(0);
            switch (ReadWord(pvIn)) {
                case QUERYESCSUPPORT:
                case GETTECHNOLOGY: return 1;
                // The answer follows the same flag the SETCOPYCOUNT case tests, so the query and
                // the call agree.
                case SETCOPYCOUNT: return noSetCopyCount ? 0 : 1;
                default: return 0;
            }
        }
        case SETCOPYCOUNT: {
            if (noSetCopyCount) return 0;
            // Either buffer may be left out. Both are checked before the count changes, so a
            // refused call leaves wCopies as it was.
            if ((pvIn && cjIn < sizeof(WORD)) || (pvOut && cjOut < sizeof(WORD)))
                return InvalidParameter(0);
            if (pvIn) {
                // The word is taken as signed: 0xFFFF reads as -1 and becomes 1, while 1000
                // becomes 999.
                SHORT count = SHORT(ReadWord(pvIn));
                if (count < kMinCopies) count = kMinCopies;
                if (count > kMaxCopies) count = kMaxCopies;
                if (count != ppdev->wCopies) ppdev->wCopies = count;
            }
            // Copied after the update, so the caller sees the count in force after clamping; with
            // no input this is a plain query.
            if (pvOut) std::memcpy(pvOut, &ppdev->wCopies, sizeof(WORD));
            return 1;
        }
        case GETTECHNOLOGY:
            // The text needs five bytes with its terminator. Failure here is -1, not 0.
            if (!pvOut || cjOut <= 4) return InvalidParameter(ULONG(-1));
            std::memcpy(pvOut, kTechnology, sizeof(kTechnology));
            return 1;
        default: return 0;
    }
}
