/*
 * Collects the current sheet's drawing in one record block per band and turns the blocks into
 * rasters, early when ids or block room run out and for good at the end of the sheet. The store
 * keeps resource objects in numbered slots, with a window of consecutive ids set aside so that
 * band b's raster sits at window first + b. Rendering a band queues its resources, then its block,
 * and starts a fresh block that draws the raster. Store and list point at each other, so adding a
 * resource can replace the blocks of the whole list.
 */
#include "band_store.h"

#include "brush.h"
#include "pdev.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace {

constexpr BYTE kBackgroundRop = 0xCC;  // the background is copied as it is

}  // namespace

// ---------------------------------------------------------------------------
// ResourceStore

ResourceStore* ResourceStore::Create(PDEV* owner, JobStream* stream, WORD bandSlots) {
    // The first window takes ids 0 to bandSlots - 1 and new resources start right after it: 80
    // slots give window 0..79 and first free id 80, which has to be below the limit.
    if (!owner || bandSlots == 0 || bandSlots >= RS_ID_LIMIT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Made by hand: the constructor is private to keep the object in global memory.
    void* memory = reinterpret_cast<void*>(GlobalAlloc(GPTR, sizeof(ResourceStore)));
    if (!memory) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* s = new (memory) ResourceStore();
    s->pOwner = owner;
    s->pStream = stream;
    s->wBandSlots = bandSlots;
    s->wNextFreeId = bandSlots;
    s->wWindowFirst = 0;
    s->wWindowLast = static_cast<WORD>(bandSlots - 1);
    return s;
}

// The objects go before the store itself. A band list that outlives the store gets its pointer
// cleared, which BandList::Destroy tests before it hands blocks back.
void ResourceStore::Destroy(ResourceStore* s) {
    if (!s) return;
    s->ReleaseResources(TRUE);
    if (s->pBandList) s->pBandList->pStore = nullptr;
    s->~ResourceStore();
    GlobalFree(reinterpret_cast<HGLOBAL>(s));
}

DisplayListHost* ResourceStore::Host() const { return pOwner; }

DWORD ResourceStore::NextRandom() {
    // The product wraps at 32 bits by design of the generator; the answer is bits 16 to 30, so 0
    // to 32767.
    dwRandom = dwRandom * 1103515245u + 12345u;
    return (dwRandom >> 16) & 0x7FFF;
}

const BYTE* ResourceStore::HalftonePattern(WORD index) const {
    if (!pOwner || !pOwner->pHalftoneData) return nullptr;
    DWORD end = (static_cast<DWORD>(index) + 1) * HALFTONE_RECORD_SIZE;
    if (end > pOwner->cbHalftoneData) return nullptr;  // a short entry: no such record
    return pOwner->pHalftoneData + static_cast<DWORD>(index) * HALFTONE_RECORD_SIZE + sizeof(RES_PATTERN_HEADER);
}

// The slot is the object's own dwId. It must be empty, because SetItem overwrites the pointer
// without destroying what was there. From here on the store owns the object.
BOOL ResourceStore::Store(DisplayListObject* object) {
    if (!object || object->dwId >= RS_ITEM_SLOTS) return FALSE;
    SetItem(static_cast<WORD>(object->dwId), object);
    return TRUE;
}

// A flush sets wNextFreeId back, so callers read it only after this call. Both conditions are
// tested again because the flush itself may run out of memory.
BOOL ResourceStore::MakeRoomForOne() {
    if (wNextFreeId >= RS_ID_LIMIT) FlushAll();
    return !Host()->IsOutOfMemory() && wNextFreeId < RS_ID_LIMIT;
}

// Ids without the top bit are resource ids already and pass through. Others map to a halftone
// record, whose pattern resource is made on first use and found again through awPatternMap.
WORD ResourceStore::GetBuiltinPattern(WORD brushId) {
    if (!(brushId & 0x8000)) return brushId;
    switch (brushId) {
    case RPL_PATTERN_WHITE:
    case RPL_PATTERN_BLACK:
    case RPL_PATTERN_HOLLOW: return brushId;
    case 0x8300: return RPL_PATTERN_WHITE;  // grey level 0 at 600 dpi
    case 0x8400: return RPL_PATTERN_BLACK;  // grey level 256 at 600 dpi
    default: break;
    }
    WORD index = static_cast<WORD>(HalftoneRecordIndex(brushId));
    if (index == 0) return RPL_PATTERN_BLACK;  // no record for such an id: drawn black as brushes that fail
    if (WORD id = awPatternMap[index]) {
        if (DisplayListObject* item = Item(id)) {
            // A pattern made for an earlier sheet is stamped with the current serial; without
            // that, band renderings would pass over it and the block would select a resource that
            // was not queued.
            item->wSheetSerial = awSerial[id] = Host()->SheetSerial();
            UpdateSheetItem(id);
            return id;
        }
        // The slot was emptied, so the mapping is forgotten and the pattern is made again below.
        awPatternMap[index] = 0;
    }
    const BYTE* pattern = HalftonePattern(index);
    if (!pattern) return RPL_PATTERN_BLACK;
    // This may flush and wipe the pattern map, so the id is taken and the map entry written only
    // afterwards.
    if (!MakeRoomForOne()) return RS_NO_RESOURCE;
    WORD id = wNextFreeId;
    PatternResource* object = PatternResource::Create(Host(), pattern, id);
    if (!object) return RS_NO_RESOURCE;
    Store(object);
    awPatternMap[index] = id;
    ++wNextFreeId;
    return id;
}

// The pattern is read after a possible flush, so it must not point into a resource of this store.
WORD ResourceStore::AddPattern(const BYTE* pattern) {
    if (!pattern || !MakeRoomForOne()) return RS_NO_RESOURCE;
    WORD id = wNextFreeId;
    PatternResource* object = PatternResource::Create(Host(), pattern, id);
    if (!object) return RS_NO_RESOURCE;
    Store(object);
    ++wNextFreeId;
    return id;
}

// The id is used up only at the end: a failure before that leaves it free for the next resource.
BitmapResource* ResourceStore::AddBitmap(BYTE k, WORD width, WORD rows, WORD band) {
    if (!MakeRoomForOne()) return nullptr;
    WORD id = wNextFreeId;
    BitmapResource* object = BitmapResource::Create(Host(), k, width, rows, band, id);
    if (!object) return nullptr;
    if (!object->Rows()) {
        DisplayListObject::Destroy(object);
        return nullptr;
    }
    Store(object);
    ++wNextFreeId;
    return object;
}

// TRUE tells the caller that ids and blocks it obtained earlier are no longer valid. With n = 3, a
// next id of 2043 still fits (2046 < 2047), while 2044 reaches 2047 and flushes.
BOOL ResourceStore::EnsureRoom(WORD n) {
    if (static_cast<DWORD>(wNextFreeId) + n < RS_ID_LIMIT) return FALSE;
    FlushAll();
    return TRUE;
}

// The order matters: rendering reads the resources, so they are released after it. The rasters in
// the window survive, and the window then moves down to give back the ids: 1900..1979 becomes
// 0..79 and the next free id is 80.
void ResourceStore::FlushAll() {
    if (pBandList) pBandList->RenderAllBands(FALSE);
    ReleaseResources(FALSE);
    wNextFreeId = MoveBandWindow(0);
}

void ResourceStore::ReserveBandWindow(WORD bands) {
    BOOL occupied = FALSE;
    for (DWORD id = wWindowFirst; id <= wWindowLast && !occupied; ++id) occupied = apItems[id] != nullptr;
    // The window is reused only when it is large enough and empty. Rasters of an earlier sheet
    // still in it would otherwise be taken for this sheet's backgrounds.
    if (static_cast<DWORD>(wWindowLast - wWindowFirst) + 1 >= bands && !occupied) return;
    WORD first = wNextFreeId;
    // With 80 bands and next id 2000 the sum 2080 passes the limit, so everything is released and
    // the window becomes 0..79. Otherwise the new window starts at the next free id and old
    // rasters stay behind as ordinary slots.
    if (static_cast<DWORD>(wNextFreeId) + bands >= RS_ID_LIMIT) {
        ReleaseResources(TRUE);
        first = 0;
    }
    SetWindow(first, static_cast<WORD>(first + bands - 1));
    wNextFreeId = static_cast<WORD>(wWindowLast + 1);
}

// Moves the window and its rasters down to start at `to`, and answers the first id after the
// window. The target slots must be empty, as they are in FlushAll once everything outside the
// window is released.
WORD ResourceStore::MoveBandWindow(WORD to) {
    WORD span = static_cast<WORD>(wWindowLast - wWindowFirst);
    // Moves only when the ranges cannot overlap. Window 100..179 can go to 0 since 79 < 100;
    // window 50..129 stays and the answer is 130.
    if (static_cast<DWORD>(to) + span >= wWindowFirst) return static_cast<WORD>(wWindowLast + 1);
    WORD from = wWindowFirst;
    SetWindow(to, static_cast<WORD>(to + span));
    for (WORD i = 0; i <= span; ++i) {
        DisplayListObject* item = apItems[from + i];
        if (!item) continue;
        WORD id = static_cast<WORD>(to + i);
        SetItem(static_cast<WORD>(from + i), nullptr);
        // The raster has to be in its new slot before RebaseBand, which looks it up there for the
        // block it starts.
        SetItem(id, item);
        item->dwId = id;
        if (pBandList) pBandList->RebaseBand(i, id);
    }
    return static_cast<WORD>(wWindowLast + 1);
}

BOOL ResourceStore::AddBandBackground(WORD width, WORD rows, WORD band, WORD id) {
    if (id >= RS_ITEM_SLOTS) return FALSE;
    // Destroys a leftover object first, since storing over it would lose the pointer.
    if (apItems[id]) ReleaseResource(id);
    BitmapResource* object = BitmapResource::CreateEmpty(Host(), 0, width, rows, band, id);
    return object && Store(object);
}

void ResourceStore::FindSheetItems(WORD first, WORD now) {
    wSheetFirst = first;
    wSheetNow = now;
    std::fill(std::begin(aqwSheet), std::end(aqwSheet), uint64_t{0});
    // Set before the walk: UpdateSheetItem does nothing while this is false, and the set would
    // stay empty.
    bSheetValid = true;
    ForEachItem([&](WORD id) { UpdateSheetItem(id); });
}

// Takes over the block in either case: it is kept if there is room and it belongs to the present
// host, and destroyed otherwise.
void ResourceStore::KeepSpareBlock(RplBlock* block) {
    if (!block) return;
    if (wSpareBlocks < JS_MAX_BANDS && block->Host() == Host())
        apSpare[wSpareBlocks++] = block;
    else
        DisplayListObject::Destroy(block);
}

// The caller owns the block from here on; the slot is cleared so that the store cannot destroy it
// too.
RplBlock* ResourceStore::TakeSpareBlock() {
    if (wSpareBlocks == 0) return nullptr;
    RplBlock* spare = apSpare[--wSpareBlocks];
    apSpare[wSpareBlocks] = nullptr;
    return spare;
}

void ResourceStore::DropSpareBlocks() {
    while (wSpareBlocks) {
        DisplayListObject::Destroy(apSpare[--wSpareBlocks]);
        apSpare[wSpareBlocks] = nullptr;
    }
}

// With FALSE the window's rasters and the spare blocks stay. wNextFreeId is not touched, so
// released ids come into use again only when the caller sets it back.
void ResourceStore::ReleaseResources(BOOL all) {
    if (all) DropSpareBlocks();
    ForEachItem([&](WORD id) {
        if (all || !InWindow(id)) ReleaseResource(id);
    });
    std::fill(std::begin(awPatternMap), std::end(awPatternMap), WORD{0});
}

void ResourceStore::ReleaseResource(WORD id) {
    if (id >= RS_ITEM_SLOTS || !apItems[id]) return;
    DisplayListObject::Destroy(apItems[id]);  // a bitmap frees its rows
    SetItem(id, nullptr);
    // A mapping left behind would make GetBuiltinPattern answer whatever object takes this slot
    // next.
    for (WORD& mapped : awPatternMap)
        if (mapped == id) mapped = 0;
}

BOOL ResourceStore::QueueObject(DisplayListObject* object, WORD band, BOOL final) {
    if (!object || !pStream || !pBandList) return FALSE;
    JS_FLAT_BLOCK flat{};
    // Kept apart from other failures: only running out of memory marks the host, which then stops
    // further rendering.
    BOOL outOfMemory = FALSE;
    DWORD width = JobLinePixels(pBandList->LineWidth());
    // Resources repeat in every band's queue, so their bytes are reused.
    BOOL isRecordBlock = object->GetType() == HRE_RPL;
    if (!FlattenObject(object, width, pBandList->BandHeight(), &flat, &outOfMemory, isRecordBlock ? nullptr : pStream)) {
        if (outOfMemory) Host()->SetOutOfMemory();
        return FALSE;
    }
    object->wWritten = 1;
    // The band's raster id goes along with each block, so the window must not move between a
    // band's resources and its record block.
    BOOL ok = pStream->QueueBlock(&flat, band, static_cast<WORD>(wWindowFirst + band), isRecordBlock, final);
    // A resource that cannot be queued is lost to the band: the sheet is incomplete.
    if (!ok && !isRecordBlock && !pStream->Failed()) Host()->SetOutOfMemory();
    return ok;
}

// ---------------------------------------------------------------------------
// BandList

BandList* BandList::Create(ResourceStore* store, const BAND_GEOMETRY& g) {
    if (!store || g.wBandHeight == 0 || g.wPageHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rounds up, in 32 bits so the sum cannot wrap: 6811 rows at 104 per band give 6914 / 104 = 66
    // bands, the last one with 6811 - 65 * 104 = 51 rows.
    DWORD bands = (static_cast<DWORD>(g.wPageHeight) + g.wBandHeight - 1) / g.wBandHeight;
    // The first limit is the size of the per-band arrays; the second keeps the window below half
    // of the ids.
    if (bands > JS_MAX_BANDS || bands >= RS_ID_LIMIT / 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* memory = reinterpret_cast<void*>(GlobalAlloc(GPTR, sizeof(BandList)));
    if (!memory) {
        store->Host()->SetOutOfMemory();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* list = new (memory) BandList();
    list->pStore = store;
    list->geometry = g;
    list->wBands = static_cast<WORD>(bands);
    // The lower bound for OfThisSheet: resources stamped before this serial are left out of the
    // sheet's renderings.
    list->wSheetSerial = store->Host()->SheetSerial();
    store->ReserveBandWindow(list->wBands);
    store->pBandList = list;
    return list;
}

void BandList::Destroy(BandList* list) {
    if (!list) return;
    // Blocks go to the store as spares for the next sheet, or are destroyed when the store is
    // already gone.
    for (RplBlock*& block : list->apBlocks) {
        if (block && list->pStore)
            list->pStore->KeepSpareBlock(block);
        else if (block)
            DisplayListObject::Destroy(block);
        block = nullptr;
    }
    if (list->pStore) {
        if (list->pScratch) list->pStore->Host()->FreeHeap(list->pScratch);
        if (list->pCarry) list->pStore->Host()->FreeHeap(list->pCarry);
        // The store may already point at a newer list, which must stay attached.
        if (list->pStore->pBandList == list) list->pStore->pBandList = nullptr;
    }
    list->~BandList();
    GlobalFree(reinterpret_cast<HGLOBAL>(list));
}

WORD BandList::BandRows(WORD band) const {
    if (band >= wBands) return 0;
    if (band + 1 < wBands) return geometry.wBandHeight;
    return static_cast<WORD>(geometry.wPageHeight - (wBands - 1) * geometry.wBandHeight);
}

// Rows outside the sheet are clamped to the first or last band. At 104 rows per band, row 207 is
// in band 1 and row 208 in band 2.
WORD BandList::BandOfRow(LONG row) const {
    if (row < 0) return 0;
    return static_cast<WORD>(std::min<LONG>(row / geometry.wBandHeight, wBands - 1));
}

// Only remembered here: a block gets the new placement the next time it is looked up.
void BandList::SetPlacement(WORD flags, SHORT xOffset, SHORT yOffset) {
    wPlaceFlags = flags;
    sXOffset = xOffset;
    sYOffset = yOffset;
}

// Growing gives a new zeroed row: the old errors are not copied and earlier pointers become
// invalid. Without growth the row comes back as it was left. If memory runs out, the old row is
// kept.
SHORT* BandList::CarryRow(DWORD entries) {
    if (!pStore) return nullptr;
    if (cCarry < entries) {
        auto* grown = static_cast<SHORT*>(pStore->Host()->AllocZeroed(static_cast<size_t>(entries) * sizeof(SHORT)));
        if (!grown) return nullptr;
        if (pCarry) pStore->Host()->FreeHeap(pCarry);
        pCarry = grown;
        cCarry = entries;
    }
    return pCarry;
}

// One buffer shared by all users of the list; it is zeroed when made, not between uses.
BYTE* BandList::ScratchBuffer() {
    if (!pScratch && pStore)
        pScratch = static_cast<BYTE*>(pStore->Host()->AllocZeroed(static_cast<size_t>(geometry.wLineWidth) * 4 + 16));
    return pScratch;
}

RplBlock* BandList::GetBandBlock(WORD band) {
    if (band >= wBands || !pStore) return nullptr;
    RplBlock* block = apBlocks[band] ? apBlocks[band] : RenderBandBlock(band, FALSE);
    if (block) block->SetPlacement(wPlaceFlags, sXOffset, sYOffset);
    return block;
}

RplBlock* BandList::GetBandBlockFor(WORD band, DWORD extra) {
    RplBlock* block = GetBandBlock(band);
    if (block && RplBlock::IsFullFor(block, extra)) {
        // The full block becomes a raster and the band goes on with a block holding little more
        // than that raster's record. Block pointers the caller held for this band are stale now.
        block = RenderBandBlock(band, FALSE);
        if (block) block->SetPlacement(wPlaceFlags, sXOffset, sYOffset);
    }
    return block;
}

// A fresh block whose first record draws the band's last raster, made in
// the place of the band's block that is done with (which is gone after).
RplBlock* BandList::StartBlock(WORD band, WORD backgroundId, RplBlock* done) {
    RplBlock* block = RplBlock::Renew(done, band, geometry.wBandHeight, geometry.wPageHeight);
    if (!block) return nullptr;
    block->SetRopAndPattern(kBackgroundRop, RPL_PATTERN_BLACK);
    block->DrawBitmapResource(0, block->FirstRow(), backgroundId);
    if (auto* background = static_cast<BitmapResource*>(pStore->Item(backgroundId)))
        block->CountResource(background->DataBytes());
    // Measured after the background record and before any drawing, so an equal size later means
    // that nothing was added.
    adwBackgroundOnly[band] = block->Size();
    return block;
}

BOOL BandList::WriteBand(WORD band) {
    // Blank lines where a band's raster could not be written: the sheet
    // keeps the lines its setup announces.
    JobStream* stream = pStore->Stream();
    // wBandsWritten counts bands from the top, so final bands have to be written in ascending
    // order.
    if (wBandsWritten > band) return TRUE;
    // Counted before the attempt, so a failed write is not tried again.
    wBandsWritten = static_cast<WORD>(band + 1);
    return stream && stream->WriteBlankBand(band, geometry.wLineWidth, BandRows(band));
}

// A band without a block just gets its first one; a block unchanged since its last rendering is
// kept; any other is queued behind its resources and replaced by one that draws the raster.
RplBlock* BandList::RenderBandBlock(WORD band, BOOL final) {
    if (band >= wBands || !pStore) return nullptr;
    DisplayListHost* host = pStore->Host();
    JobStream* stream = pStore->Stream();
    WORD backgroundId = static_cast<WORD>(pStore->WindowFirst() + band);
    RplBlock* old = apBlocks[band];
    // The block belongs to this call until a block is put back at the end. After a failure the
    // band is left without one.
    apBlocks[band] = nullptr;
    RplBlock* fresh = nullptr;

    if (!old) {
        // A block of the last sheet is made the band's first one.
        RplBlock* spare = pStore->TakeSpareBlock();
        fresh = spare ? RplBlock::Renew(spare, band, geometry.wBandHeight, geometry.wPageHeight)
                      : RplBlock::Create(host, band, geometry.wBandHeight, geometry.wPageHeight);
        // Zero marks a block without a background, so it can never pass for unchanged below.
        adwBackgroundOnly[band] = 0;
    } else {
        BOOL existed = pStore->Item(backgroundId) != nullptr;
        if (existed && adwBackgroundOnly[band] && old->Size() == adwBackgroundOnly[band]) {
            // Nothing drawn since the last rendering: its raster goes out again.
            if (final && wBandsWritten <= band && stream) {
                // A failed stream counts as written too, since blank lines could not go out
                // either.
                if (stream->RepeatBand(band) || stream->Failed())
                    wBandsWritten = static_cast<WORD>(band + 1);
                else
                    WriteBand(band);  // no raster was kept: the rendering failed
            }
            apBlocks[band] = old;
            return old;
        }
        // The raster must exist before the block is queued to draw into it. It has full band
        // height even for a shorter last band.
        if (!existed) pStore->AddBandBackground(static_cast<WORD>(JobLinePixels(geometry.wLineWidth)),
                                                geometry.wBandHeight, band, backgroundId);
        const WORD now = host->SheetSerial();
        if (!host->IsOutOfMemory()) {
            // Resources go ahead of the block because its records select them by id.
            pStore->ForEachSheetItem(wSheetSerial, now, [&](WORD id) {
                // Leaves only this one callback, so the memory test is repeated for each item. The
                // serial test works across a wrap: for a sheet begun at 65535 with now = 0, serial
                // 0 gives 1 <= 1 and is in, while 65534 gives 65535 and is out.
                if (pStore->InWindow(id) || !OfThisSheet(pStore->ItemSerial(id), now) || host->IsOutOfMemory()) return;
                DisplayListObject* item = pStore->Item(id);
                // Patterns go to every band, bitmaps only to the band they were made for.
                if (item->GetType() == HRE_RES_BITMAP && static_cast<BitmapResource*>(item)->wBand != band) return;
                pStore->QueueObject(item, band, final);
            });
        }
        if (!host->IsOutOfMemory()) {
            BOOL queued = pStore->QueueObject(old, band, final);
            if (final) {
                // A block that could not be queued is replaced by blank lines, unless the stream
                // has failed or memory ran out; in the latter case CompleteSheet fills in later.
                if (queued || (stream && stream->Failed()))
                    wBandsWritten = static_cast<WORD>(band + 1);
                else if (!host->IsOutOfMemory())
                    WriteBand(band);
            }
            fresh = StartBlock(band, backgroundId, old);
            old = nullptr;  // made into the fresh one
            // What the raster now holds needs no bitmap of its own any more.
            pStore->ForEachSheetItem(wSheetSerial, now, [&](WORD id) {
                if (pStore->InWindow(id) || !OfThisSheet(pStore->ItemSerial(id), now)) return;
                DisplayListObject* item = pStore->Item(id);
                // Patterns stay, because other bands and later records may still select them.
                if (item->GetType() == HRE_RES_BITMAP && static_cast<BitmapResource*>(item)->wBand == band)
                    pStore->ReleaseResource(id);
            });
        }
        // Still set only when memory ran out before the block could be renewed.
        DisplayListObject::Destroy(old);
    }
    if (!fresh) return nullptr;
    if (host->IsOutOfMemory()) {
        DisplayListObject::Destroy(fresh);
        return nullptr;
    }
    fresh->SetPlacement(wPlaceFlags, sXOffset, sYOffset);
    apBlocks[band] = fresh;
    return fresh;
}

// Stops at the first band that runs out of memory; in a final run FlushSheet then has the
// remaining lines written blank.
BOOL BandList::RenderAllBands(BOOL final) {
    DisplayListHost* host = pStore ? pStore->Host() : nullptr;
    if (!host) return FALSE;
    for (WORD band = 0; band < wBands; ++band) {
        if (apBlocks[band]) {
            RenderBandBlock(band, final);
            if (host->IsOutOfMemory()) return FALSE;
        } else if (final) {
            // A band nobody drew on is written blank in its turn, which keeps the bands in order.
            WriteBand(band);
        }
    }
    if (final) return CompleteSheet();
    return TRUE;
}

BOOL BandList::CompleteSheet() {
    JobStream* stream = pStore ? pStore->Stream() : nullptr;
    if (!stream) return FALSE;
    for (WORD band = wBandsWritten; band < wBands; ++band) WriteBand(band);
    // True once per sheet: with 66 bands the count goes from 66 to 67, so the second call from
    // FlushSheet adds no other tail.
    if (wBandsWritten == wBands) {
        wBandsWritten = static_cast<WORD>(wBands + 1);  // the tail is written once
        stream->WriteBlankBand(wBands, geometry.wLineWidth, BL_TAIL_ROWS);
    }
    return !stream->Failed();
}

BOOL BandList::FlushSheet() {
    if (!pStore || !pStore->Stream()) return FALSE;
    DisplayListHost* host = pStore->Host();
    JobStream* stream = pStore->Stream();
    dwFlushing = 1;
    if (!host->IsOutOfMemory()) RenderAllBands(TRUE);
    if (!host->IsOutOfMemory()) {
        const WORD now = host->SheetSerial();
        // The pixel rows of this sheet's bitmaps are freed, those of the window's rasters
        // included, while the objects keep their slots and ids until they are released.
        pStore->ForEachItem([&](WORD id) {
            DisplayListObject* item = pStore->Item(id);
            if (OfThisSheet(pStore->ItemSerial(id), now) && item->GetType() == HRE_RES_BITMAP)
                static_cast<BitmapResource*>(item)->FreeRows();
        });
        if (pStore->Owner()->dwAppFlags & APPFLAG_FLUSH_RESOURCES_PER_SHEET) pStore->ReleaseResources(FALSE);
    }
    // Does the work when rendering was skipped or broke off, and writes nothing more after a full
    // run.
    CompleteSheet();
    dwFlushing = 0;
    // A failed stream is reported ahead of lack of memory, and that ahead of an error of this
    // sheet alone, which is cleared so that it does not fail the next sheet.
    if (stream->Failed()) {
        SetLastError(stream->WriteError());
        return FALSE;
    }
    if (host->IsOutOfMemory()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    if (DWORD error = stream->SheetError()) {
        stream->ClearSheetError();
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Called when the band's raster has moved to another id, which the block's first record still
// names. Whatever else the block held is dropped, so this belongs right after a rendering.
void BandList::RebaseBand(WORD band, WORD id) {
    if (band >= wBands || !apBlocks[band]) return;
    // The band's block is made into the fresh one (a band of the list
    // always has one to be made).
    RplBlock* fresh = StartBlock(band, id, apBlocks[band]);
    apBlocks[band] = fresh;
    if (fresh) fresh->SetPlacement(wPlaceFlags, sXOffset, sYOffset);
}
