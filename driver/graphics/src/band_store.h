// The band store: what the driver has recorded for the current sheet until
// it is rendered. The BandList holds one record block per band; the
// ResourceStore holds the resources those blocks select, indexed by their
// ids. When a block would outgrow its streams, or the ids run out, bands
// are rendered early into rasters that their next blocks draw first
// ("backgrounds", at ids of a window reserved for them); the end of a sheet
// renders every band for good and writes it to the job stream.
//
// Drawing code uses it like this (the instance is the objects' host):
//   WORD id = ppdev->pResourceStore->GetBuiltinPattern(brushId);  // or AddPattern / AddBitmap
//   RplBlock* block = ppdev->pBandList->GetBandBlockFor(band, bytes);  // renders early when full
//   block->SetRopAndPattern(rop, id); block->Span(...);
// Anything that adds an id may render every band early (the ids ran out):
// look the band's block up again after it, never keep one across it.
#pragma once

#include <bit>
#include <cstdint>

#include "displaylist/display_list.h"
#include "draw_context.h"
#include "job_stream.h"
#include "windows.h"

// Ids 0 .. RS_ID_LIMIT - 1 are the store's; an id of RS_ID_LIMIT or more
// is never handed out (everything is rendered and released first).
inline constexpr WORD RS_ID_LIMIT = 2047;
inline constexpr WORD RS_ITEM_SLOTS = 2049;
inline constexpr WORD RS_PATTERN_MAP_SIZE = 264;
// Answered when no resource could be made (memory ran out).
inline constexpr WORD RS_NO_RESOURCE = 0;
// Rows of blank lines after a sheet's last band.
inline constexpr WORD BL_TAIL_ROWS = PSP_TAIL_LINES;

class PDEV;

class BandList;

// How a sheet lies in the printer.
struct BAND_GEOMETRY {
    WORD wPageHeight;  // band rows of the sheet: printable height minus 1
    WORD wBandHeight;  // 104 at 600 dpi, 208 otherwise
    WORD wLineWidth;   // line-width value: printable width minus 1
};

class ResourceStore {
public:
    // bandSlots: the first window's size (80 at 600 dpi, 20 otherwise).
    // Null when memory runs out (last error set).
    static ResourceStore* Create(PDEV* owner, JobStream* stream, WORD bandSlots);
    // Destroys every resource object and the store.
    static void Destroy(ResourceStore* store);

    PDEV* Owner() const { return pOwner; }
    // The host of the objects the store makes: the owning instance.
    DisplayListHost* Host() const;
    // A settings reset hands the store to the new instance.
    void SetOwner(PDEV* owner) { pOwner = owner; }
    JobStream* Stream() const { return pStream; }
    BandList* CurrentBandList() const { return pBandList; }

    // The id a record selects for a brush id: resource ids and the
    // renderer's built-ins as they are, other grey and hatch ids as a
    // pattern resource made once per store. RS_NO_RESOURCE: out of memory.
    WORD GetBuiltinPattern(WORD brushId);
    // A new pattern resource; its id, or RS_NO_RESOURCE.
    WORD AddPattern(const BYTE* pattern);
    // A new bitmap resource of the band with zeroed rows for the caller to
    // fill (Rows(), stride wStride); its id is dwId. Null: out of memory or
    // rows of more than 65535 bytes (split such bitmaps).
    BitmapResource* AddBitmap(BYTE k, WORD width, WORD rows, WORD band);
    // Makes room for n more ids: when they would reach the limit, every
    // band is rendered early and every resource released first (TRUE then).
    BOOL EnsureRoom(WORD n);
    void FlushAll();
    // The document's generator for Smooth halftoning: seeded when the store
    // is made, so a document prints the same every time and the
    // application's own random sequence is left alone.
    DWORD NextRandom();

    DisplayListObject* Item(WORD id) const { return id < RS_ITEM_SLOTS ? apItems[id] : nullptr; }
    // As ForEachItem over the occupied slots outside the band window whose
    // objects are of the sheet begun at serial `first` (up to serial `now`),
    // the ones band renderings look at; the set is kept up to date as slots
    // change and made again when the window or the sheet moves.
    template <class F>
    void ForEachSheetItem(WORD first, WORD now, F&& f) {
        if (!bSheetValid || wSheetFirst != first || wSheetNow != now) FindSheetItems(first, now);
        for (DWORD word = 0; word < kLiveWords; ++word) {
            for (uint64_t bits = aqwSheet[word]; bits;) {
                const DWORD bit = static_cast<DWORD>(std::countr_zero(bits));
                f(static_cast<WORD>(word * 64 + bit));
                if (!bSheetValid) FindSheetItems(first, now);  // the window moved under the walk
                bits = bit == 63 ? 0 : aqwSheet[word] & (~uint64_t{0} << (bit + 1));
            }
        }
    }
    // The sheet serial of the slot's object, kept beside the slots: the
    // walks over every band skip the objects of earlier sheets (which stay
    // until the ids run out) without touching them.
    WORD ItemSerial(WORD id) const { return id < RS_ITEM_SLOTS ? awSerial[id] : 0; }
    // Calls f(id) for every occupied slot, lowest id first, as a scan of
    // every slot would: a slot filled or emptied by f is seen (or skipped)
    // when the walk reaches it. A sheet holds a few resources among two
    // thousand slots, and bands are rendered dozens of times a sheet.
    template <class F>
    void ForEachItem(F&& f) {
        for (DWORD word = 0; word < kLiveWords; ++word) {
            for (uint64_t bits = aqwLive[word]; bits;) {
                const DWORD bit = static_cast<DWORD>(std::countr_zero(bits));
                f(static_cast<WORD>(word * 64 + bit));
                // Read again: f may have filled or emptied slots after this one.
                bits = bit == 63 ? 0 : aqwLive[word] & (~uint64_t{0} << (bit + 1));
            }
        }
    }
    WORD NextFreeId() const { return wNextFreeId; }
    WORD WindowFirst() const { return wWindowFirst; }
    WORD WindowLast() const { return wWindowLast; }
    BOOL InWindow(WORD id) const { return id >= wWindowFirst && id <= wWindowLast; }

    // Called by the band list.
    void ReserveBandWindow(WORD bands);
    WORD MoveBandWindow(WORD to);
    BOOL AddBandBackground(WORD width, WORD rows, WORD band, WORD id);
    void ReleaseResources(BOOL all);
    void ReleaseResource(WORD id);
    BOOL QueueObject(DisplayListObject* object, WORD band, BOOL final);
    // Blocks of a finished sheet, kept for the room their streams grew to:
    // the next sheet's blocks start with it instead of growing again.
    // Dropped with every resource (a reset must keep nothing of the old
    // instance) and when the store goes.
    void KeepSpareBlock(RplBlock* block);
    // A kept block, handed over (to be made a band's fresh block with
    // RplBlock::Renew); null when none is kept.
    RplBlock* TakeSpareBlock();
    void DropSpareBlocks();
    WORD SpareBlocks() const { return wSpareBlocks; }

    // Kept by the document and page calls.
    WORD wLogicalPage = 0;       // page of the current sheet, 0 between sheets
    DWORD dwSheetPending = 0;    // a page of the sheet was sent, the sheet not yet written
    DWORD dwSheetComplete = 1;   // the last sheet was written
    DWORD dwSheetOpen = 0;       // the sheet's head records are written, its end records not yet

private:
    friend class BandList;
    ResourceStore() = default;
    ~ResourceStore() = default;
    BOOL Store(DisplayListObject* object);
    // Every write to apItems goes through here, keeping aqwLive in step.
    void SetItem(WORD id, DisplayListObject* object) {
        apItems[id] = object;
        awSerial[id] = object ? object->wSheetSerial : 0;
        const uint64_t bit = uint64_t{1} << (id % 64);
        if (object)
            aqwLive[id / 64] |= bit;
        else
            aqwLive[id / 64] &= ~bit;
        UpdateSheetItem(id);
    }
    bool IsSheetItem(WORD id) const {
        return apItems[id] && !InWindow(id) &&
               static_cast<WORD>(awSerial[id] - wSheetFirst) <= static_cast<WORD>(wSheetNow - wSheetFirst);
    }
    void UpdateSheetItem(WORD id) {
        if (!bSheetValid) return;
        const uint64_t bit = uint64_t{1} << (id % 64);
        if (IsSheetItem(id))
            aqwSheet[id / 64] |= bit;
        else
            aqwSheet[id / 64] &= ~bit;
    }
    void FindSheetItems(WORD first, WORD now);
    void SetWindow(WORD first, WORD last) {
        wWindowFirst = first;
        wWindowLast = last;
        bSheetValid = false;
    }
    BOOL MakeRoomForOne();
    // The 128 pattern bytes of a record of the owner's halftone data, or null.
    const BYTE* HalftonePattern(WORD recordIndex) const;

    PDEV* pOwner = nullptr;
    JobStream* pStream = nullptr;
    BandList* pBandList = nullptr;
    WORD wBandSlots = 0;
    WORD wNextFreeId = 0;
    WORD wWindowFirst = 0;
    WORD wWindowLast = 0;
    WORD awPatternMap[RS_PATTERN_MAP_SIZE] = {};
    DWORD dwRandom = 0x4B4F5256u;
    DisplayListObject* apItems[RS_ITEM_SLOTS] = {};
    static constexpr DWORD kLiveWords = (RS_ITEM_SLOTS + 63) / 64;
    uint64_t aqwLive[kLiveWords] = {};  // bit id % 64 of word id / 64: apItems[id] is set
    uint64_t aqwSheet[kLiveWords] = {};  // IsSheetItem(id), while bSheetValid
    bool bSheetValid = false;
    WORD wSheetFirst = 0, wSheetNow = 0;
    RplBlock* apSpare[JS_MAX_BANDS] = {};
    WORD wSpareBlocks = 0;
    WORD awSerial[RS_ITEM_SLOTS] = {};  // apItems[id]->wSheetSerial
};

class BandList {
public:
    // The sheet's list: ceil(page height / band height) bands, the last one
    // exact; reserves the band window. Null when memory runs out or the
    // sheet has no rows or more bands than a sheet can hold.
    static BandList* Create(ResourceStore* store, const BAND_GEOMETRY& geometry);
    static void Destroy(BandList* list);

    // The band's block for drawing, made when there is none; the current
    // placement is copied into it. Null when memory runs out.
    RplBlock* GetBandBlock(WORD band);
    // As GetBandBlock, rendering the band early first when its block has no
    // room for `extra` more bytes.
    RplBlock* GetBandBlockFor(WORD band, DWORD extra);
    // The band's current block, without making one.
    RplBlock* FindBandBlock(WORD band) const { return band < wBands ? apBlocks[band] : nullptr; }
    // Renders the band's block (early unless final) and starts a fresh one
    // that draws the result first; answers the fresh block.
    RplBlock* RenderBandBlock(WORD band, BOOL final);
    BOOL RenderAllBands(BOOL final);
    // Renders and writes every band and the tail. FALSE when content was
    // lost (out of memory, renderer failure) or the stream is torn; the
    // sheet's lines are written in full even then.
    BOOL FlushSheet();
    // Writes white lines for every band not yet written, and the tail:
    // a sheet always carries the lines its setup announces.
    BOOL CompleteSheet();
    void RebaseBand(WORD band, WORD id);

    // Placement of the current logical page (pages per sheet): copied into
    // every block looked up, whose records add the offsets themselves.
    void SetPlacement(WORD flags, SHORT xOffset, SHORT yOffset);
    // Where a page coordinate lands on the sheet: to pick the bands a
    // drawing crosses.
    LONG PlacedX(LONG x) const { return (wPlaceFlags & RPL_PLACE_X) ? x + sXOffset : x; }
    LONG PlacedY(LONG y) const { return (wPlaceFlags & RPL_PLACE_Y) ? y + sYOffset : y; }
    // Zeroed bytes (line-width value x 4 + 16) for the colour bitmap code.
    BYTE* ScratchBuffer();
    // Smooth halftoning's carry on this sheet: the last bitmap drawn and
    // the error row it left (entries SHORTs, zeroed when first made or
    // grown; null when memory runs out).
    LAST_BITMAP& LastBitmap() { return lastBitmap; }
    SHORT* CarryRow(DWORD entries);

    WORD BandCount() const { return wBands; }
    WORD BandHeight() const { return geometry.wBandHeight; }
    WORD PageHeight() const { return geometry.wPageHeight; }
    WORD LineWidth() const { return geometry.wLineWidth; }
    WORD BandRows(WORD band) const;
    WORD BandOfRow(LONG row) const;
    BOOL Flushing() const { return dwFlushing != 0; }
    WORD SheetSerial() const { return wSheetSerial; }

private:
    friend class ResourceStore;
    BandList() = default;
    ~BandList() = default;
    RplBlock* StartBlock(WORD band, WORD backgroundId, RplBlock* done = nullptr);
    // Made while this sheet was being recorded.
    BOOL OfThisSheet(WORD serial) const { return OfThisSheet(serial, pStore->Host()->SheetSerial()); }
    // The same with the host's serial asked once for a whole walk.
    BOOL OfThisSheet(WORD serial, WORD now) const {
        // Sheet serials only grow within a document (and may wrap).
        return static_cast<WORD>(serial - wSheetSerial) <= static_cast<WORD>(now - wSheetSerial);
    }
    BOOL WriteBand(WORD band);

    ResourceStore* pStore = nullptr;
    BAND_GEOMETRY geometry{};
    WORD wBands = 0;
    WORD wBandsWritten = 0;  // bands already in the job stream (final)
    DWORD dwFlushing = 0;
    BYTE* pScratch = nullptr;
    LAST_BITMAP lastBitmap;
    SHORT* pCarry = nullptr;
    DWORD cCarry = 0;
    WORD wSheetSerial = 0;
    WORD wPlaceFlags = 0;
    SHORT sXOffset = 0, sYOffset = 0;
    RplBlock* apBlocks[JS_MAX_BANDS] = {};
    // Size of each block right after it drew its background: a block still
    // of that size has not changed since its last rendering (0: no background).
    DWORD adwBackgroundOnly[JS_MAX_BANDS] = {};
};
