/*
 * Provides the growable buffers and resource records that a sheet's display list is made of.
 * Memory comes from the DisplayListHost passed at construction and goes back to it, so the host
 * must outlive these objects. Buffers can hand their allocation to one another, which spares a new
 * block from growing again from nothing. Resources fill in their big-endian headers only when
 * serialized, then return parts that point into their own memory, so an object must stay alive and
 * unchanged until its parts have been used.
 */
#include <algorithm>
#include <cstring>

#include "displaylist/display_list.h"

// ---------------------------------------------------------------------------
// GrowArray

GrowArray::GrowArray(DisplayListHost* host, WORD itemSize, WORD growthStep, WORD initialCapacity)
    : wGrowthStep(growthStep ? growthStep : 1), wItemSize(itemSize), pOwner(host) {
    if (!host || itemSize == 0) return;
    WORD initial = std::min(initialCapacity, MaxItems());
    if (initial == 0) return;
    // Only the bytes appended are ever read or handed over.
    pbData = static_cast<BYTE*>(host->Alloc(static_cast<size_t>(initial) * itemSize));
    // Capacity is recorded only once the memory exists, so after a failed allocation the array has
    // no room and a later Grow can try again.
    if (pbData) wCapacity = initial;
}

// Takes over the allocation of room but not its contents. When room is given but does not match,
// initialCapacity is not used either, and the first append has to allocate.
GrowArray::GrowArray(DisplayListHost* host, WORD itemSize, WORD growthStep, WORD initialCapacity, GrowArray* room)
    : GrowArray(host, itemSize, growthStep, room ? 0 : initialCapacity) {
    if (!room || room->pOwner != host || room->wItemSize != itemSize) return;
    pbData = room->pbData;
    wCapacity = room->wCapacity;
    // The donor must forget the block, or both destructors would free it.
    room->pbData = nullptr;
    room->wCapacity = room->wUsed = room->wWritePos = 0;
}

GrowArray::~GrowArray() {
    if (pbData && pOwner) pOwner->FreeHeap(pbData);
}

// Makes room for count more items without changing how many are in use. When it has to allocate,
// the data moves, so pointers taken into the old block no longer hold.
BOOL GrowArray::Grow(DWORD count) {
    if (!pOwner || wItemSize == 0) return FALSE;
    DWORD wanted = static_cast<DWORD>(wUsed) + count;
    if (wanted <= wCapacity) return TRUE;
    if (wanted > MaxItems()) {
        // Beyond what one stream may hold: the record is lost, so the sheet
        // must not pass as complete.
        pOwner->SetOutOfMemory();
        return FALSE;
    }
    // At least double: a block that grows by a fixed step is copied again
    // on every step, which made filling a block quadratic.
    DWORD rounded = (wanted + wGrowthStep - 1) / wGrowthStep * wGrowthStep;
    // With a step of 16, capacity 64, 60 items used and 10 more asked for, wanted is 70, rounded
    // is 80 and doubling gives 128, so 128 is allocated unless MaxItems() is lower.
    DWORD items = std::min<DWORD>(std::max<DWORD>(rounded, 2u * wCapacity), MaxItems());
    auto* grown = static_cast<BYTE*>(pOwner->Alloc(static_cast<size_t>(items) * wItemSize));
    if (!grown) return FALSE;  // the host marked the instance; old data stays
    if (pbData) {
        // wWritePos counts bytes while wUsed counts items, so this copies just the filled part.
        std::memcpy(grown, pbData, wWritePos);
        pOwner->FreeHeap(pbData);
    }
    pbData = grown;
    wCapacity = static_cast<WORD>(items);
    return TRUE;
}

void GrowArray::TakeRoomOf(GrowArray& other) {
    // Only an empty array may swap its block, since its contents are not carried over. The owner
    // must match because it frees the block later, and the item size because capacity is counted
    // in items.
    if (wUsed != 0 || other.pOwner != pOwner || other.wItemSize != wItemSize || other.wCapacity <= wCapacity) return;
    if (pbData && pOwner) pOwner->FreeHeap(pbData);
    pbData = other.pbData;
    wCapacity = other.wCapacity;
    other.pbData = nullptr;
    other.wCapacity = other.wUsed = other.wWritePos = 0;
}

BOOL GrowArray::AppendGrowing(const void* items, DWORD count) {
    if (!Grow(count)) return FALSE;
    Put(items, count);
    return TRUE;
}

// ---------------------------------------------------------------------------
// DisplayListObject

DisplayListObject::DisplayListObject(DisplayListHost* host) : pHost(host) {
    wSheetSerial = host ? host->SheetSerial() : 0;
}

DWORD DisplayListObject::Serialize(HRE_PART*) { return 0; }
WORD DisplayListObject::GetType() { return 0; }
void DisplayListObject::SetType(WORD) {}
void DisplayListObject::SetIdHigh(WORD) {}
DWORD DisplayListObject::DataSize() { return 0; }

void DisplayListObject::Destroy(DisplayListObject* object) {
    if (!object) return;
    // The host is read first because the object's members are gone once its destructor has run.
    DisplayListHost* host = object->pHost;
    object->~DisplayListObject();
    host->FreeGlobal(object);
}

// ---------------------------------------------------------------------------
// PatternResource

PatternResource::PatternResource(DisplayListHost* host, const BYTE* pattern, WORD id)
    : ResourceObject(host) {
    wPartCount = RES_PART_COUNT;
    wType = HRE_RES_PATTERN;
    dwId = id;
    wDataSize = sizeof(RES_PATTERN);
    if (pattern) std::memcpy(record.abPattern, pattern, PATTERN_BYTES);
}

PatternResource* PatternResource::Create(DisplayListHost* host, const BYTE* pattern, WORD id) {
    return Make<PatternResource>(host, pattern, id);
}

// The id and type are written at each call, so the header carries their current values.
DWORD PatternResource::Serialize(HRE_PART* parts) {
    PutBE32(record.hdr.abId, dwId);
    PutBE16(record.hdr.abType, wType);
    parts[0] = {0, sizeof(RES_PATTERN_HEADER), reinterpret_cast<const BYTE*>(&record.hdr)};
    parts[1] = {0, PATTERN_BYTES, record.abPattern};
    return sizeof(RES_PATTERN);
}

// ---------------------------------------------------------------------------
// BitmapResource

BitmapResource::BitmapResource(DisplayListHost* host, BYTE k, WORD width, WORD rows, WORD band, WORD id,
                               bool withRows)
    : ResourceObject(host), bFirstBit(k), wRows(rows), wWidth(width), wBand(band), pOwner(host) {
    wPartCount = RES_PART_COUNT;
    wType = HRE_RES_BITMAP;
    dwId = id;
    wStride = static_cast<WORD>(BitmapStride(k, width));
    dwRowBytes = static_cast<DWORD>(wStride) * rows;
    // Create refuses more than 65535 bytes but CreateEmpty does not, so the size is capped here
    // instead of wrapping. DataSize reports such a bitmap as 0.
    wDataSize = static_cast<WORD>(std::min<DWORD>(dwRowBytes, 0xFFFF));
    if (withRows) pbRows = static_cast<BYTE*>(host->AllocZeroed(dwRowBytes + (dwRowBytes & 1)));
    // Counting has an effect on drawing: once a block's count is above zero, DrawBitmapResource
    // applies the block's placement offsets. Creating a resource before or after that call can
    // therefore change where the bitmap lands.
    if (RplBlock* block = host->FindBandBlock(band)) block->CountResource(dwRowBytes);
}

BitmapResource* BitmapResource::Create(DisplayListHost* host, BYTE k, WORD width, WORD rows, WORD band, WORD id) {
    if (k > RES_BITMAP_MAX_FIRST_BIT || width == 0 || rows == 0) return nullptr;
    if (BitmapStride(k, width) * rows > 0xFFFF) return nullptr;
    return Make<BitmapResource>(host, k, width, rows, band, id, true);
}

// Without rows, DataSize and Serialize return 0 until AttachRows supplies them.
BitmapResource* BitmapResource::CreateEmpty(DisplayListHost* host, BYTE k, WORD width, WORD rows, WORD band,
                                            WORD id) {
    if (k > RES_BITMAP_MAX_FIRST_BIT) return nullptr;
    return Make<BitmapResource>(host, k, width, rows, band, id, false);
}

BitmapResource::~BitmapResource() { FreeRows(); }

// Takes ownership: the rows are later released with FreeHeap, so they must come from the same
// host's heap. An odd byte count needs one extra byte at the end, because Serialize hands that
// over too.
void BitmapResource::AttachRows(BYTE* rows) {
    FreeRows();
    pbRows = rows;
}

void BitmapResource::FreeRows() {
    if (pbRows) pOwner->FreeHeap(pbRows);
    pbRows = nullptr;
}

DWORD BitmapResource::DataSize() {
    if (!pbRows || dwRowBytes > 0xFFFF) return 0;
    return sizeof(RES_BITMAP_HEADER) + dwRowBytes + (dwRowBytes & 1);
}

DWORD BitmapResource::Serialize(HRE_PART* parts) {
    DWORD total = DataSize();
    // Zero tells the caller there is nothing to send, and parts is left untouched.
    if (total == 0) return 0;
    PutBE32(header.abId, dwId);
    PutBE16(header.abType, wType);
    header.bMark = RES_BITMAP_MARK;
    header.bFirstBit = bFirstBit;
    PutBE16(header.abRows, wRows);
    PutBE16(header.abWidth, wWidth);
    parts[0] = {0, sizeof(RES_BITMAP_HEADER), reinterpret_cast<const BYTE*>(&header)};
    parts[1] = {0, static_cast<WORD>(total - sizeof(RES_BITMAP_HEADER)), pbRows};
    return total;
}

// ---------------------------------------------------------------------------

const char* RplOpcodeName(BYTE op) {
    switch (op) {
// Case label and text come from the same token, so they cannot drift apart. An opcode missing from
// the list yields nullptr, which callers must check before printing.
#define NAME(x) \
    case x: return #x;
        NAME(RPL_SET_Y) NAME(RPL_MOVE_Y) NAME(RPL_SET_X) NAME(RPL_MOVE_X) NAME(RPL_SET_X2) NAME(RPL_MOVE_X2)
        NAME(RPL_SELECT_ID32) NAME(RPL_SELECT_ID16) NAME(RPL_SELECT_ID8) NAME(RPL_NOP) NAME(RPL_END)
        NAME(RPL_SET_ROP) NAME(RPL_SET_STYLE) NAME(RPL_SKIP) NAME(RPL_SKIP16) NAME(RPL_SET_ROP_SELECT_ID16)
        NAME(RPL_SET_PARAM) NAME(RPL_LINE_TO) NAME(RPL_POLYLINE) NAME(RPL_LINE_REL) NAME(RPL_POLYLINE_REL)
        NAME(RPL_SLICE_LINE) NAME(RPL_STYLE_POS) NAME(RPL_SPAN) NAME(RPL_SPAN_REL) NAME(RPL_RECT8)
        NAME(RPL_RECT16) NAME(RPL_BITMAP) NAME(RPL_BITMAP_CUR) NAME(RPL_BITMAP_ROWS) NAME(RPL_GLYPH8)
        NAME(RPL_GLYPH16) NAME(RPL_GLYPH8_REL) NAME(RPL_GLYPH16_REL) NAME(RPL_GLYPH_STRING) NAME(RPL_WEDGE)
        NAME(RPL_WEDGE_SHORT)
#undef NAME
    default: return nullptr;
    }
}
