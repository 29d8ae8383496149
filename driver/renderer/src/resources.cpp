// Resource checks, id lookup and selection.
#include <cstring>

#include "renderer_internal.h"

namespace {

// A need of zero passes even with a null pointer; any other need takes both the length and a real
// address.
bool PartReadable(const HRE_PART& part, DWORD need) { return part.wLength >= need && (need == 0 || part.pData); }

}  // namespace

BOOL IsValidResource(const HRE_PART* parts, DWORD count) {
    // The kind is a two-byte value, so the first part must reach past it before the switch below
    // may read it.
    if (!parts || count == 0 || !PartReadable(parts[0], HRE_KIND_OFFSET + 2)) return FALSE;
    // An empty part may carry a null pointer, but one that claims bytes may not.
    for (DWORD i = 0; i < count; ++i)
        if (parts[i].wLength && !parts[i].pData) return FALSE;
    const BYTE* head = parts[0].pData;
    switch (GetBE16(head + HRE_KIND_OFFSET)) {
    case HRE_RES_FONT:
        return parts[0].wLength >= sizeof(RES_FONT_HEADER);
    case HRE_RES_PATTERN:
        // In one part the pattern bits follow their header directly; otherwise the second part
        // holds them from its start.
        if (count == 1) return parts[0].wLength >= sizeof(RES_PATTERN);
        return parts[0].wLength >= sizeof(RES_PATTERN_HEADER) && PartReadable(parts[1], PATTERN_BYTES);
    case HRE_RES_BITMAP: {
        if (parts[0].wLength < sizeof(RES_BITMAP_HEADER)) return FALSE;
        const auto* hdr = reinterpret_cast<const RES_BITMAP_HEADER*>(head);
        if (hdr->bFirstBit > RES_BITMAP_MAX_FIRST_BIT) return FALSE;
        // The rows must all be there: the renderer reads rows x stride bytes.
        const DWORD need = GetBE16(hdr->abRows) * BitmapStride(hdr->bFirstBit, GetBE16(hdr->abWidth));
        // A lone part carries header and rows together, so it must cover both sizes; a bitmap of
        // no rows needs only the header.
        if (count == 1) return parts[0].wLength >= sizeof(RES_BITMAP_HEADER) + need;
        return PartReadable(parts[1], need);
    }
    default:
        return TRUE;  // other kinds are never drawn
    }
}

// Checks only the shape of the block: one part, or at least RPL_PART_COUNT of them, with a whole
// header in the first. The records themselves are not looked at.
BOOL IsValidRecordBlock(const HRE_PART* parts, DWORD count) {
    if (!parts || (count != 1 && count < RPL_PART_COUNT)) return FALSE;
    if (!PartReadable(parts[0], sizeof(RPL_HEADER))) return FALSE;
    if (count > 1)
        for (DWORD i = 1; i < RPL_PART_COUNT; ++i)
            if (parts[i].wLength && !parts[i].pData) return FALSE;
    return TRUE;
}

// Bit 15 of the id picks the built-in directory and the low 15 bits index it: 0x8002 is built-in
// slot 2, while 2 is slot 2 of the resource directory. A slot without parts counts as not found.
const HRE_RESDIR_SLOT* lprhMAPuid(const HRE_HANDLE* h, DWORD id) {
    const HRE_RESDIR_SLOT* slot = nullptr;
    if (id & 0x8000) {
        const DWORD index = id & 0x7FFF;
        if (index < h->wBuiltinDirSize && h->lpBuiltinDir) slot = &h->lpBuiltinDir[index];
    } else if (id < h->wResDirSize && h->lpResDir) {
        slot = &h->lpResDir[id];
    }
    return slot && slot->pParts && slot->cParts ? slot : nullptr;
}

// Fonts and bitmaps are kept as pointers, so the slot and its data must outlive their use; pattern
// bytes are copied into the state.
BOOL SelectResource(const HRE_RESDIR_SLOT* slot) {
    // Slots written through uiHREWrite were checked already; a caller's own
    // directory (uiHREExecuteRPL) is checked here.
    if (!slot || !IsValidResource(slot->pParts, slot->cParts)) return FALSE;
    HRE_RENDER_STATE* state = lpgREState;
    const HRE_PART* parts = slot->pParts;
    switch (GetBE16(parts[0].pData + HRE_KIND_OFFSET)) {
    case HRE_RES_FONT:
        state->lpFont = slot;
        break;
    case HRE_RES_PATTERN: {
        const BYTE* bytes = slot->cParts == 1 ? parts[0].pData + sizeof(RES_PATTERN_HEADER) : parts[1].pData;
        // The expanded rows stay valid while the bytes stay the same (every
        // block selects black first, and most blocks only use black).
        if (std::memcmp(state->abPattern, bytes, PATTERN_BYTES) != 0) {
            std::memcpy(state->abPattern, bytes, PATTERN_BYTES);
            RP_PatternChanged();
        }
        state->lpPatternSlot = slot;
        // Runs even when the bytes did not change, because the operation depends on which slot is
        // current as well as on its bits.
        RP_NewRop(ubRP_RawRop, slot);
        break;
    }
    case HRE_RES_BITMAP:
        state->lpBitmapHeader = parts[0].pData;
        if (slot->cParts == 1) {
            state->lpBitmapRows = parts[0].pData + sizeof(RES_BITMAP_HEADER);
            // Cannot wrap below zero: the check at the top has refused a bitmap part shorter than
            // its header.
            state->cbBitmapRows = parts[0].wLength - static_cast<DWORD>(sizeof(RES_BITMAP_HEADER));
        } else {
            state->lpBitmapRows = parts[1].pData;
            state->cbBitmapRows = parts[1].wLength;
        }
        break;
    default:
        break;
    }
    return TRUE;
}
