/*
 * Backs the driver interface with the C heap and remembers live pointers in one set for heap and
 * one for global memory, which gives tests their leak counts. Failures are simulated by call
 * number, and a simulated failure also raises the out-of-memory flag.
 */
#include <cstdlib>
#include <cstring>

#include "displaylist/testing.h"

namespace dltest {

FakeHost::~FakeHost() {
    for (void* p : heapLive) std::free(p);
    for (void* p : globalLive) std::free(p);
}

// Failed calls count too, and Alloc comes through here, so both share one numbering.
void* FakeHost::AllocZeroed(size_t bytes) {
    ++heapCalls;
    if (failAllHeap || (failHeapAt && heapCalls == failHeapAt)) {
        outOfMemory = true;
        return nullptr;
    }
    // Zero bytes are rounded up to one, so that null can mean failure.
    void* p = std::calloc(1, bytes ? bytes : 1);
    heapLive.insert(p);
    return p;
}

void* FakeHost::Alloc(size_t bytes) {
    void* p = AllocZeroed(bytes);
    if (p) std::memset(p, kUnzeroed, bytes ? bytes : 1);
    return p;
}

void FakeHost::FreeHeap(void* p) {
    // Null, unknown or already freed pointers are ignored.
    if (heapLive.erase(p)) std::free(p);
}

void* FakeHost::AllocGlobal(size_t bytes) {
    ++globalCalls;
    if (failGlobalAt && globalCalls == failGlobalAt) {
        outOfMemory = true;
        return nullptr;
    }
    void* p = std::calloc(1, bytes ? bytes : 1);
    globalLive.insert(p);
    return p;
}

void FakeHost::FreeGlobal(void* p) {
    if (globalLive.erase(p)) std::free(p);
}

RplBlock* FakeHost::FindBandBlock(WORD band) {
    auto it = bands.find(band);
    return it == bands.end() ? nullptr : it->second;
}

std::vector<BYTE> Flatten(const HRE_PART* parts, size_t count) {
    std::vector<BYTE> out;
    for (size_t i = 0; i < count; ++i)
        if (parts[i].wLength) out.insert(out.end(), parts[i].pData, parts[i].pData + parts[i].wLength);
    return out;
}

std::vector<BYTE> SerializeToBytes(DisplayListObject& object) {
    HRE_PART parts[RPL_PART_COUNT] = {};
    DWORD total = object.Serialize(parts);
    if (total == 0) return {};
    return Flatten(parts, object.wPartCount);
}

}  // namespace dltest
