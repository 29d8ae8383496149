// Entry points of the renderer: handles, resource and built-in directories,
// the queue of record blocks, and execution into a band bitmap.
#include <algorithm>
#include <mutex>
#include <vector>

#include "plat/export.h"
#include "renderer_internal.h"

// ---------------------------------------------------------------------------
// Memory.

void* REAlloc(size_t bytes) {
    // GHND memory is zeroed and moveable. The zeroing is relied on: a new node's pNext, a new
    // slot's pParts and a new work area's cbRow all start out null or 0 without being set.
    HGLOBAL h = GlobalAlloc(GHND, bytes);
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) GlobalFree(h);
    return p;
}

// Takes back a pointer from REAlloc. The handle isn't kept anywhere, so it is looked up again from
// the locked address. Null is accepted, which lets the cleanup paths free half-made sets without
// testing each pointer.
void REFree(void* p) {
    if (!p) return;
    HGLOBAL h = GlobalHandle(p);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}

// ---------------------------------------------------------------------------
// Built-in patterns: white, black and hollow. Their ids are stored
// little-endian, unlike the driver's resources.

namespace {

constexpr BYTE LE(DWORD id, int i) { return static_cast<BYTE>(id >> (8 * i)); }

// Laid out as raw bytes like a resource: id in bytes 0 to 3, then 0 and the kind, then the pattern
// bits from byte 6. Bytes are used so that the id's order doesn't depend on a struct's layout.
struct BuiltinPattern {
    BYTE bytes[sizeof(RES_PATTERN)];
};

constexpr BuiltinPattern MakeBuiltin(DWORD id, BYTE fill) {
    BuiltinPattern p{};
    p.bytes[0] = LE(id, 0);
    p.bytes[1] = LE(id, 1);
    p.bytes[2] = LE(id, 2);
    p.bytes[3] = LE(id, 3);
    p.bytes[4] = 0;
    p.bytes[5] = HRE_RES_PATTERN;
    for (size_t i = 0; i < PATTERN_BYTES; ++i) p.bytes[6 + i] = fill;
    return p;
}

constexpr BuiltinPattern kWhite = MakeBuiltin(RPL_PATTERN_WHITE, 0x00);
constexpr BuiltinPattern kBlack = MakeBuiltin(RPL_PATTERN_BLACK, 0xFF);
constexpr BuiltinPattern kHollow = MakeBuiltin(RPL_PATTERN_HOLLOW, 0x00);

// A null pattern gives an entry with no data, which BuildBuiltinDirectory passes over, as it does
// the zeroed hatch entries.
constexpr HRE_PART Entry(const BuiltinPattern* p) {
    return HRE_PART{0, p ? static_cast<WORD>(sizeof(RES_PATTERN)) : WORD{0}, p ? p->bytes : nullptr};
}

}  // namespace

// Hatch brushes select nothing here: the driver makes its own patterns.
static const HRE_PART PCR_Hatch300[6] = {};

// Entry 0 is white and entries 1 to 64 are all the same black pattern. They share one id, so in
// the built-in directory they land in one slot, which ends up pointing at the last of them.
static const HRE_PART PCR_Brush300[65] = {
    Entry(&kWhite),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
    Entry(&kBlack), Entry(&kBlack), Entry(&kBlack), Entry(&kBlack),
};

static const HRE_PART PCR_HollowFrame0[1] = {Entry(&kHollow)};

// ---------------------------------------------------------------------------
// Process-wide state.

HRE_RENDER_STATE* lpgREState = nullptr;
// The band's limits in pixels, both exclusive: blits clip to 0 .. PRT_Max_X - 1 and 0 .. PRT_Max_Y
// - 1. SetBand sets them, with the pitch and start below, before any record runs.
WORD PRT_Max_X = 0;
WORD PRT_Max_Y = 0;
DWORD PRT_BytesPerScanLine = 0;
BYTE* PRT_FrameStart = nullptr;
BYTE ubRP_RawRop = RPL_START_ROP;
BYTE ubRP_Rop = 0;
// Added to a band row's number, modulo 32, to choose the pattern row drawn there.
UINT uiRP_PatternPhase = 0;
const HRE_PART* lpgPatternTable = nullptr;

namespace {

// Handles this process opened and has not closed. A value is only ever
// locked after it was found here, so a stray value is never dereferenced.
std::mutex gLiveLock;
// Guarded by gLiveLock; null while no handle is open.
std::vector<HANDLE>* gLive = nullptr;

// Running out of memory comes back as false, so that hHREOpen can undo its allocations in the
// ordinary way.
bool Register(HANDLE h) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    try {
        if (!gLive) gLive = new std::vector<HANDLE>;
        gLive->push_back(h);
        return true;
    } catch (...) {
        return false;
    }
}

void Unregister(HANDLE h) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    if (!gLive) return;
    gLive->erase(std::remove(gLive->begin(), gLive->end(), h), gLive->end());
    // The library is freed after every document: the table must not outlive
    // its last handle.
    if (gLive->empty()) {
        delete gLive;
        gLive = nullptr;
    }
}

bool IsLive(HANDLE h) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    return h && gLive && std::find(gLive->begin(), gLive->end(), h) != gLive->end();
}

// Locks a handle for one call; unlocks on every return.
class LockedHandle {
public:
    // The block stays null unless the value is in the live list, can be locked and names itself in
    // hSelf. Callers must test the object before using it; the destructor unlocks only what passed
    // all three.
    explicit LockedHandle(HANDLE h) : hMem(h) {
        if (!IsLive(h)) return;
        auto* p = static_cast<HRE_HANDLE*>(GlobalLock(h));
        if (!p) return;
        if (p->hSelf != h) {
            GlobalUnlock(h);
            return;
        }
        block = p;
    }
    ~LockedHandle() {
        if (block) GlobalUnlock(hMem);
    }
    LockedHandle(const LockedHandle&) = delete;
    LockedHandle& operator=(const LockedHandle&) = delete;
    HRE_HANDLE* operator->() const { return block; }
    HRE_HANDLE* get() const { return block; }
    explicit operator bool() const { return block != nullptr; }

private:
    HANDLE hMem;
    HRE_HANDLE* block = nullptr;
};

// Frees the descriptor arrays and leaves the directory itself. Not for the built-in directory,
// whose slots point into constant tables.
void FreeSlots(HRE_RESDIR_SLOT* dir, WORD count) {
    if (!dir) return;
    for (WORD i = 0; i < count; ++i) {
        REFree(dir[i].pParts);
        dir[i].pParts = nullptr;
        dir[i].cParts = 0;
    }
}

void FreeQueue(HRE_HANDLE* h) {
    HRE_RPL_NODE* node = h->lpQueueHead;
    while (node) {
        HRE_RPL_NODE* next = node->pNext;
        REFree(node->pParts);
        REFree(node);
        node = next;
    }
    h->lpQueueHead = h->lpQueueTail = nullptr;
}

void FreeState(HRE_RENDER_STATE* state) {
    if (!state) return;
    if (state->lpWork) {
        REFree(state->lpWork->pbPattern);
        REFree(state->lpWork->pbSource);
        REFree(state->lpWork);
    }
    // The global must not keep pointing at a freed state: RP_PatternChanged tests it for null
    // before it follows it.
    if (lpgREState == state) lpgREState = nullptr;
    REFree(state);
}

// Everything a handle block owns (the block itself stays).
void FreeContents(HRE_HANDLE* h) {
    // Works on a partly built handle too, since every step accepts null; hHREOpen relies on this
    // when an allocation fails.
    FreeQueue(h);
    REFree(h->lpSpareParts);
    h->lpSpareParts = nullptr;
    h->cSpareParts = 0;
    FreeSlots(h->lpResDir, h->wResDirSize);
    REFree(h->lpResDir);
    h->lpResDir = nullptr;
    // Only the array goes: its pParts are addresses of static table entries, which REAlloc never
    // made.
    REFree(h->lpBuiltinDir);
    h->lpBuiltinDir = nullptr;
    FreeState(h->lpState);
    h->lpState = nullptr;
}

void BuildBuiltinDirectory(HRE_RESDIR_SLOT* dir) {
    const struct {
        const HRE_PART* entries;
        size_t count;
    } tables[] = {{PCR_Hatch300, std::size(PCR_Hatch300)},
                  {PCR_Brush300, std::size(PCR_Brush300)},
                  {PCR_HollowFrame0, std::size(PCR_HollowFrame0)}};
    for (const auto& table : tables) {
        for (size_t i = 0; i < table.count; ++i) {
            const HRE_PART& entry = table.entries[i];
            if (!entry.pData) continue;
            const BYTE* b = entry.pData;
            DWORD id = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<DWORD>(b[3]) << 24);
            // Ids 0x8000 to 0x81FF map to slots 0 to 0x1FF by dropping the top bit, so 0x8001 goes
            // to slot 1. An id outside the range ends the whole build, not just its own entry.
            if (id < 0x8000 || id > 0x81FF) return;
            HRE_RESDIR_SLOT& slot = dir[id & 0x7FFF];
            slot.cParts = 1;
            slot.pParts = const_cast<HRE_PART*>(&entry);
        }
    }
}

// Copies the descriptors only. Each pData still points at the caller's bytes, so those must stay
// valid as long as the slot or queued block that uses them.
HRE_PART* CopyParts(const HRE_PART* parts, DWORD count) {
    auto* copy = static_cast<HRE_PART*>(REAlloc(sizeof(HRE_PART) * count));
    if (copy) std::copy(parts, parts + count, copy);
    return copy;
}

// Descriptor arrays beyond this are refused rather than copied: the
// largest a font can use is two per glyph code.
constexpr DWORD kMaxParts = 2 * 65536 + 2;

bool ValidBand(const BITMAP* band) {
    if (!band || !band->bmBits) return false;
    if (band->bmPlanes != 1 || band->bmBitsPixel != 1) return false;
    // The upper limit matters because SetBand narrows width and height to WORD; 0x10000 would
    // become 0.
    if (band->bmWidth <= 0 || band->bmHeight <= 0 || band->bmWidth > 0xFFFF || band->bmHeight > 0xFFFF) return false;
    // A row must hold all its pixels: 2400 need 300 bytes, 2401 need 301. Wider rows are accepted
    // as padding.
    return band->bmWidthBytes >= (band->bmWidth + 7) / 8;
}

void SetBand(HRE_RENDER_STATE* state, const BITMAP* band) {
    // These are process-wide, so they describe one band at a time. The narrowing casts need a band
    // that ValidBand has passed.
    lpgREState = state;
    state->lpBand = static_cast<BYTE*>(band->bmBits);
    PRT_FrameStart = state->lpBand;
    PRT_Max_X = static_cast<WORD>(band->bmWidth);
    PRT_Max_Y = static_cast<WORD>(band->bmHeight);
    PRT_BytesPerScanLine = static_cast<DWORD>(band->bmWidthBytes);
    lpgPatternTable = PCR_Brush300;
}

// Distinct nodes of a caller's list; a list that loops back on itself
// counts each node once (tortoise and hare).
size_t CountNodes(const HRE_RPL_NODE* head) {
    const HRE_RPL_NODE* slow = head;
    const HRE_RPL_NODE* fast = head;
    bool loops = false;
    // The fast pointer moves two nodes for each one of the slow. It either reaches the end, or
    // both meet inside the loop.
    while (fast && fast->pNext) {
        slow = slow->pNext;
        fast = fast->pNext->pNext;
        if (slow == fast) {
            loops = true;
            break;
        }
    }
    size_t count = 0;
    if (!loops) {
        for (const HRE_RPL_NODE* n = head; n; n = n->pNext) ++count;
        return count;
    }
    // Single steps from the head and from the meeting node come together at the loop's first node;
    // one lap then counts the loop. For A, B, C with C leading back to B, the two meet at C; the
    // walk gives 1 for A, and the lap adds 2, so 3.
    const HRE_RPL_NODE* start = head;
    while (start != fast) start = start->pNext, fast = fast->pNext, ++count;
    const HRE_RPL_NODE* n = start->pNext;
    ++count;
    while (n != start) n = n->pNext, ++count;
    return count;
}

}  // namespace

const HRE_RESDIR_SLOT* BuiltinSlot(const HRE_HANDLE* h, WORD id) {
    if (!h->lpBuiltinDir) return nullptr;
    // The second mask keeps the index inside the directory for any id.
    return &h->lpBuiltinDir[id & 0x7FFF & (HRE_BUILTIN_SLOTS - 1)];
}

// ---------------------------------------------------------------------------
// Exports.

KORV_EXPORT HANDLE WINAPI hHREOpen(WORD wFlags) {
    try {
        HGLOBAL hMem = GlobalAlloc(GHND, sizeof(HRE_HANDLE));
        if (!hMem) return nullptr;
        auto* h = static_cast<HRE_HANDLE*>(GlobalLock(hMem));
        if (!h) {
            GlobalFree(hMem);
            return nullptr;
        }
        // LockedHandle compares this with the value it was given.
        h->hSelf = hMem;
        h->wFlags = wFlags;
        h->wResDirSize = HRE_RESOURCE_SLOTS;
        h->lpResDir = static_cast<HRE_RESDIR_SLOT*>(REAlloc(sizeof(HRE_RESDIR_SLOT) * HRE_RESOURCE_SLOTS));
        h->lpState = static_cast<HRE_RENDER_STATE*>(REAlloc(sizeof(HRE_RENDER_STATE)));
        if (h->lpState) h->lpState->lpWork = static_cast<HRE_WORK_AREA*>(REAlloc(sizeof(HRE_WORK_AREA)));
        h->wBuiltinDirSize = HRE_BUILTIN_SLOTS;
        h->lpBuiltinDir = static_cast<HRE_RESDIR_SLOT*>(REAlloc(sizeof(HRE_RESDIR_SLOT) * HRE_BUILTIN_SLOTS));
        // Register comes last, so only a complete handle enters the live list and FreeContents
        // never runs on a listed one here.
        if (!h->lpResDir || !h->lpState || !h->lpState->lpWork || !h->lpBuiltinDir || !Register(hMem)) {
            FreeContents(h);
            GlobalUnlock(hMem);
            GlobalFree(hMem);
            return nullptr;
        }
        BuildBuiltinDirectory(h->lpBuiltinDir);
        lpgPatternTable = PCR_Brush300;
        GlobalUnlock(hMem);
        return hMem;
    } catch (...) {
        return nullptr;
    }
}

KORV_EXPORT UINT WINAPI uiHREWrite(HANDLE hRE, const HRE_PART* pParts, DWORD cParts) {
    LockedHandle h(hRE);
    if (!h || !pParts || cParts == 0 || cParts > kMaxParts) return HRE_FAILED;
    // The first part must hold the id and the kind whole, as both are read from it directly.
    if (!pParts[0].pData || pParts[0].wLength < HRE_KIND_OFFSET + 2) return HRE_FAILED;
    const WORD kind = GetBE16(pParts[0].pData + HRE_KIND_OFFSET);
    switch (kind) {
    case HRE_RES_FONT:
    case HRE_RES_PATTERN:
    case HRE_RES_BITMAP: {
        const DWORD id = GetBE32(pParts[0].pData);
        if (id >= HRE_RESOURCE_SLOTS || !h->lpResDir) return HRE_FAILED;
        if (!IsValidResource(pParts, cParts)) return HRE_FAILED;
        // The new copy is made before the old one goes, so a failure
        // leaves the slot as it was; into the spare when it has room.
        HRE_PART* copy;
        // Rewriting a slot with equally long resources stops allocating after the second write:
        // the first allocates A, the second B and leaves A as the spare, the third takes A and
        // leaves B.
        if (h->lpSpareParts && h->cSpareParts >= cParts) {
            copy = h->lpSpareParts;
            std::copy(pParts, pParts + cParts, copy);
            h->lpSpareParts = nullptr;
            h->cSpareParts = 0;
        } else {
            copy = CopyParts(pParts, cParts);
            if (!copy) return HRE_FAILED;
        }
        HRE_RESDIR_SLOT& slot = h->lpResDir[id];
        // The old copy is the next spare; of two, the larger is kept.
        if (slot.pParts && slot.cParts > h->cSpareParts) {
            REFree(h->lpSpareParts);
            h->lpSpareParts = slot.pParts;
            h->cSpareParts = slot.cParts;
        } else {
            REFree(slot.pParts);
        }
        slot.pParts = copy;
        slot.cParts = cParts;
        return HRE_OK;
    }
    case HRE_RPL: {
        // Checked here once; uiHREExecute runs queued blocks without checking them again.
        if (!IsValidRecordBlock(pParts, cParts)) return HRE_FAILED;
        auto* node = static_cast<HRE_RPL_NODE*>(REAlloc(sizeof(HRE_RPL_NODE)));
        HRE_PART* copy = node ? CopyParts(pParts, cParts) : nullptr;
        if (!copy) {
            REFree(node);
            return HRE_FAILED;
        }
        node->pParts = copy;
        node->cParts = cParts;
        // Appended at the tail, so blocks run in the order they were written.
        if (h->lpQueueTail)
            h->lpQueueTail->pNext = node;
        else
            h->lpQueueHead = node;
        h->lpQueueTail = node;
        return HRE_OK;
    }
    default:
        return HRE_OK;  // unknown kinds are ignored
    }
}

KORV_EXPORT UINT WINAPI uiHREDelete(HANDLE hRE, DWORD dwId) {
    LockedHandle h(hRE);
    if (!h || dwId >= HRE_RESOURCE_SLOTS || !h->lpResDir) return HRE_FAILED;
    HRE_RESDIR_SLOT& slot = h->lpResDir[dwId];
    REFree(slot.pParts);
    slot.pParts = nullptr;
    slot.cParts = 0;
    return HRE_OK;
}

KORV_EXPORT UINT WINAPI uiHREExecute(HANDLE hRE, const BITMAP* pBand, DWORD* pBandRect) {
    LockedHandle h(hRE);
    if (!h || !pBandRect || !ValidBand(pBand)) return HRE_FAILED;
    HRE_RENDER_STATE* state = h->lpState;
    // Done before the queue is touched, so a failure here leaves the blocks queued.
    if (!RP_PrepareWorkArea(state, static_cast<DWORD>(pBand->bmWidthBytes))) return HRE_FAILED;
    SetBand(state, pBand);
    HRE_RPL_NODE* node = h->lpQueueHead;
    // The queue is detached first; each block then runs once and is freed, its successor being
    // read before the node goes.
    h->lpQueueHead = h->lpQueueTail = nullptr;
    while (node) {
        DoRPL(h.get(), node);
        HRE_RPL_NODE* next = node->pNext;
        REFree(node->pParts);
        REFree(node);
        node = next;
    }
    std::copy(state->adwBandRect, state->adwBandRect + 4, pBandRect);
    return HRE_EXECUTED;
}

KORV_EXPORT UINT WINAPI uiHREExecuteRPL(HANDLE hRE, HRE_RESDIR_SLOT* pResDir, HRE_RPL_NODE* pFirst,
                                        const BITMAP* pBand) {
    LockedHandle h(hRE);
    if (!h || !pResDir || !ValidBand(pBand)) return HRE_FAILED;
    HRE_RENDER_STATE* state = h->lpState;
    if (!RP_PrepareWorkArea(state, static_cast<DWORD>(pBand->bmWidthBytes))) return HRE_FAILED;
    // The handle gives up its own directory, copies and all, for the
    // caller's; afterwards it has none.
    FreeSlots(h->lpResDir, h->wResDirSize);
    REFree(h->lpResDir);
    // Borrowed for this call only. The caller's nodes are likewise run but not freed.
    h->lpResDir = pResDir;
    SetBand(state, pBand);
    const size_t count = CountNodes(pFirst);
    const HRE_RPL_NODE* node = pFirst;
    // These blocks didn't come through uiHREWrite, so each is checked here; one that fails is
    // skipped and the rest still run.
    for (size_t i = 0; i < count; ++i, node = node->pNext)
        if (node->pParts && IsValidRecordBlock(node->pParts, node->cParts)) DoRPL(h.get(), node);
    // Otherwise closing the handle would free the caller's directory. With none left, later
    // resource writes and deletes return HRE_FAILED.
    h->lpResDir = nullptr;
    return HRE_EXECUTED;
}

KORV_EXPORT UINT WINAPI uiHREClose(HANDLE hRE) {
    {
        // The inner scope ends before GlobalFree, so the block is unlocked by then. Unregistering
        // first makes later calls with this value fail in IsLive.
        LockedHandle h(hRE);
        if (!h) return HRE_FAILED;
        Unregister(hRE);
        FreeContents(h.get());
        h->hSelf = nullptr;
    }
    GlobalFree(hRE);
    return HRE_OK;
}
