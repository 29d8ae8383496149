// Test-side helpers for display lists: a stand-in for the driver instance
// and a disassembler that turns a record block back into absolute records.
#pragma once

#include <iosfwd>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "displaylist/display_list.h"

namespace dltest {

// A driver instance stand-in: counts allocations, can fail the n-th one and
// reports blocks still alive.
class FakeHost : public DisplayListHost {
public:
    ~FakeHost() override;
    void* AllocZeroed(size_t bytes) override;
    // Filled with kUnzeroed: what reads such bytes before writing them shows.
    void* Alloc(size_t bytes) override;
    static constexpr BYTE kUnzeroed = 0xA5;
    void FreeHeap(void* p) override;
    void* AllocGlobal(size_t bytes) override;
    void FreeGlobal(void* p) override;
    void SetOutOfMemory() override { outOfMemory = true; }
    BOOL IsOutOfMemory() const override { return outOfMemory; }
    WORD SheetSerial() const override { return sheetSerial; }
    RplBlock* FindBandBlock(WORD band) override;

    // 1 = the very next call fails; 0 = none. Counting restarts on each set.
    void FailHeapAt(int n) { failHeapAt = n, heapCalls = 0; }
    void FailGlobalAt(int n) { failGlobalAt = n, globalCalls = 0; }
    // Every heap allocation fails from now on (0 restores).
    void FailAllHeap(bool on) { failAllHeap = on; }
    size_t LiveHeapBlocks() const { return heapLive.size(); }
    int HeapCalls() const { return heapCalls; }
    size_t LiveGlobalBlocks() const { return globalLive.size(); }

    bool outOfMemory = false;
    WORD sheetSerial = 0;
    std::map<WORD, RplBlock*> bands;

private:
    int failHeapAt = 0, heapCalls = 0, failGlobalAt = 0, globalCalls = 0;
    bool failAllHeap = false;
    std::set<void*> heapLive, globalLive;
};

// Concatenates the parts' bytes.
std::vector<BYTE> Flatten(const HRE_PART* parts, size_t count);

// Serializes an object and answers its bytes as one vector (empty when it
// serializes to nothing).
std::vector<BYTE> SerializeToBytes(DisplayListObject& object);

// One record of a block, with every position made absolute (page rows and
// columns, as the reader holds them while it runs the block).
struct Record {
    enum Kind {
        Rop, Select, RopSelect, Style, StylePhase, StylePos, Nop, Skip, End,
        // From here on, records draw at the current position (x, y).
        Line, SliceLine, Span, Rect, Bitmap, BitmapCur, BitmapColumn, Glyph, Wedge,
    };
    Kind kind = Nop;
    BYTE opcode = 0;        // the code that carried it
    LONG x = 0, y = 0;      // position the record starts from or draws at
    LONG x2 = 0, y2 = 0;    // end of a line; right end (exclusive) of a span
    LONG h = 0, w = 0;      // rectangle, bitmap (rows, width), wedge (h)
    LONG dx = 0, dx2 = 0;   // wedge edge movements
    DWORD id = 0;           // resource id, glyph code, style phase
    BYTE rop = 0, style = 0, k = 0;
    BYTE directions = 0, middleRuns = 0;  // slice line
    SHORT slice[6] = {};                  // error, down, up, first, last, whole
    std::vector<BYTE> data; // inline rows or column bytes
    bool outsideBand = false;  // the reader draws nothing for it and keeps its position

    bool operator==(const Record& o) const;
    std::string ToString() const;
};

struct Disassembly {
    bool ok = false;
    std::string error;      // why the block was rejected (empty when ok)
    DWORD id = 0;
    WORD firstRow = 0, lastRow = 0;
    WORD count32 = 0, count16 = 0, count8 = 0;
    std::vector<Record> records;  // those read before an error, too
    LONG finalX = 0, finalY = 0, finalX2 = 0;  // reader's position after the block (page terms)

    std::string ToString() const;
};

// Reads a block given as 4 parts or as 1 part, as the renderer would, and
// checks what the driver guarantees: streams as long as the header says,
// every operand present, known codes, RPL_END last with every stream read
// whole, even length. bandHeight 0 takes the header's rows.
Disassembly Disassemble(const HRE_PART* parts, size_t count, WORD bandHeight = 0);
Disassembly Disassemble(const std::vector<BYTE>& onePart, WORD bandHeight = 0);

// A resource record read back.
struct ResourceInfo {
    bool ok = false;
    std::string error;
    WORD kind = 0;
    DWORD id = 0;
    BYTE k = 0;
    WORD rows = 0, width = 0;
    std::vector<BYTE> data;  // pattern bytes or bitmap rows

    std::string ToString() const;
};

ResourceInfo DecodeResource(const HRE_PART* parts, size_t count);

// For test failure messages.
void PrintTo(const Record& record, std::ostream* os);

}  // namespace dltest
