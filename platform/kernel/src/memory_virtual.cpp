// Virtual memory on top of mmap. A reservation is an inaccessible mapping
// aligned to 64 KiB; committing a page makes it accessible, decommitting
// discards its contents (so a later commit sees zeros again) and makes it
// inaccessible. Each reservation records its pages' protections.
#include <sys/mman.h>

#include <map>
#include <mutex>
#include <vector>

#include "memory_internal.h"
#include "plat/faults.h"
#include "plat/memory.h"
#include "win/machine.h"
#include "win/memory.h"

namespace {

// Bookkeeping and protection changes work in pages of 4096 bytes, while reservations start on
// 65536-byte boundaries, so 16 pages lie between two possible bases.
constexpr uintptr_t kPage = 4096;
constexpr uintptr_t kGranularity = 65536;

// Both helpers mask off low bits, so `unit` must be a power of two: with 4096, 4097 rounds down to
// 4096 and up to 8192, and an exact multiple stays as it is.
uintptr_t RoundDown(uintptr_t v, uintptr_t unit) { return v & ~(unit - 1); }
uintptr_t RoundUp(uintptr_t v, uintptr_t unit) { return (v + unit - 1) & ~(unit - 1); }

struct Region {
    uintptr_t size = 0;
    DWORD allocationProtect = 0;
    // Holds size / kPage entries. 0 is free to mean reserved because SystemProtection refuses it,
    // so no committed page can carry it.
    std::vector<DWORD> pages;  // protection per page; 0 = reserved only
};

struct Space {
    // Held across the mmap, mprotect and munmap calls as well as the map updates, so the records
    // and the real mappings change together.
    std::mutex lock;
    std::map<uintptr_t, Region> regions;  // by base address
};

Space& space() {
    // Allocated once and never deleted, so calls made during static destruction still find the
    // lock and the map.
    static Space* s = new Space;
    return *s;
}

// Under the lock: the region holding [begin, end), or null.
std::pair<const uintptr_t, Region>* FindRegion(Space& s, uintptr_t begin, uintptr_t end) {
    // upper_bound gives the first region that starts above `begin`, so the one before it is the
    // only candidate. With a region at 0x10000 of size 0x3000, [0x11000, 0x13000) is found, but an
    // end of 0x14000 is refused.
    auto it = s.regions.upper_bound(begin);
    if (it == s.regions.begin()) return nullptr;
    --it;
    if (begin < it->first || end > it->first + it->second.size) return nullptr;
    // Points into the map's own node, which other insertions and erasures don't move; it is valid
    // until this region is erased, so use it only under the lock.
    return &*it;
}

// The system protection for a page protection, or -1 when the value is not
// one valid protection.
int SystemProtection(DWORD protect) {
    // Only the low byte chooses the protection; modifier bits above it are ignored here, though
    // callers record the full value. Two protections combined, such as PAGE_READONLY |
    // PAGE_READWRITE (0x06), match no case and give -1.
    switch (protect & 0xFF) {
        case PAGE_NOACCESS: return PROT_NONE;
        case PAGE_READONLY: return PROT_READ;
        case PAGE_READWRITE:
        case PAGE_WRITECOPY: return PROT_READ | PROT_WRITE;
        case PAGE_EXECUTE: return PROT_EXEC;
        case PAGE_EXECUTE_READ: return PROT_READ | PROT_EXEC;
        case PAGE_EXECUTE_READWRITE:
        case PAGE_EXECUTE_WRITECOPY: return PROT_READ | PROT_WRITE | PROT_EXEC;
        default: return -1;
    }
}

// Best effort: a system that refuses executable pages still gets the rest.
bool Protect(uintptr_t begin, uintptr_t length, int prot) {
    void* at = reinterpret_cast<void*>(begin);
    if (mprotect(at, length, prot) == 0) return true;
    // The retry drops only the execute right: read and execute becomes read, and PAGE_EXECUTE
    // alone becomes no access. The caller still records the protection that was asked for.
    return (prot & PROT_EXEC) && mprotect(at, length, prot & ~PROT_EXEC) == 0;
}

// Reserves [size] bytes at `wanted` (a 64 KiB boundary) or anywhere; 0 on
// failure with the last error set.
uintptr_t Reserve(uintptr_t wanted, uintptr_t size) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    if (wanted) {
        void* at = mmap(reinterpret_cast<void*>(wanted), size, PROT_NONE, flags | MAP_FIXED_NOREPLACE, -1, 0);
        // MAP_FIXED_NOREPLACE fails rather than replace an existing mapping, but a kernel that
        // doesn't know the flag treats the address as a hint and may map elsewhere. Hence the
        // comparison, and the unmapping of a misplaced result.
        if (at == MAP_FAILED || reinterpret_cast<uintptr_t>(at) != wanted) {
            if (at != MAP_FAILED) munmap(at, size);
            SetLastError(ERROR_INVALID_ADDRESS);
            return 0;
        }
        return wanted;
    }
    // Over-reserve, then trim to the 64 KiB boundary.
    uintptr_t span = size + kGranularity;
    void* at = mmap(nullptr, span, PROT_NONE, flags, -1, 0);
    if (at == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    uintptr_t raw = reinterpret_cast<uintptr_t>(at);
    // For size 0x3000 the span is 0x13000. If raw ends in 0x5000, base is 0xB000 higher; that head
    // is unmapped, then the 0x5000 bytes left behind base + size.
    uintptr_t base = RoundUp(raw, kGranularity);
    if (base > raw) munmap(at, base - raw);
    if (raw + span > base + size) munmap(reinterpret_cast<void*>(base + size), raw + span - (base + size));
    return base;
}

// Under the lock: commits the pages of [begin, end) of the region.
bool CommitLocked(std::pair<const uintptr_t, Region>& region, uintptr_t begin, uintptr_t end, DWORD protect) {
    // Callers must have checked `protect` already, as a -1 from SystemProtection isn't caught
    // here. The records are touched only after the system call succeeds.
    if (!Protect(begin, end - begin, SystemProtection(protect))) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    for (uintptr_t p = begin; p < end; p += kPage) region.second.pages[(p - region.first) / kPage] = protect;
    return true;
}

void DecommitLocked(std::pair<const uintptr_t, Region>& region, uintptr_t begin, uintptr_t end) {
    void* at = reinterpret_cast<void*>(begin);
    // Dropping the contents is what makes a later commit read zeros; changing the protection alone
    // would keep the old data.
    madvise(at, end - begin, MADV_DONTNEED);
    mprotect(at, end - begin, PROT_NONE);
    for (uintptr_t p = begin; p < end; p += kPage) region.second.pages[(p - region.first) / kPage] = 0;
}

}  // namespace

size_t plat::memory::LiveVirtualRegions() {
    Space& s = space();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.regions.size();
}

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    constexpr DWORD kKnown = MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN;
    if ((flAllocationType & ~kKnown) || !(flAllocationType & (MEM_COMMIT | MEM_RESERVE)) || dwSize == 0 ||
        SystemProtection(flProtect) < 0) {
        // MEM_RESET is not in kKnown, so such a request always ends here and gets its own error
        // code.
        SetLastError((flAllocationType & MEM_RESET) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (plat::faults::ShouldFail(plat::faults::Kind::Virtual) || dwSize > plat::memory_internal::kMaxBlock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto address = reinterpret_cast<uintptr_t>(lpAddress);
    Space& s = space();
    std::lock_guard<std::mutex> guard(s.lock);

    bool reserve = (flAllocationType & MEM_RESERVE) || !lpAddress;  // commit at NULL reserves too
    if (!reserve) {
        // Commit inside an existing reservation.
        uintptr_t begin = RoundDown(address, kPage);
        // Rounded from the unrounded address, so each page touched is included: 2 bytes at 0x10FFF
        // commit both 0x10000 and 0x11000.
        uintptr_t end = RoundUp(address + dwSize, kPage);
        auto* region = FindRegion(s, begin, end);
        if (!region) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return nullptr;
        }
        // Success returns the start of the first page, which may lie below lpAddress. Committing a
        // page again keeps its contents and only changes its protection.
        return CommitLocked(*region, begin, end, flProtect) ? reinterpret_cast<LPVOID>(begin) : nullptr;
    }

    uintptr_t wanted = RoundDown(address, kGranularity);
    // Measured from the rounded base so the requested end is still covered: address 0x12345 with
    // 0x1000 bytes gives base 0x10000 and size 0x4000.
    uintptr_t size = RoundUp(address + dwSize, kPage) - wanted;
    if (!address) size = RoundUp(dwSize, kPage);
    uintptr_t base = Reserve(wanted, size);
    if (!base) return nullptr;
    Region region;
    region.size = size;
    region.allocationProtect = flProtect;
    // All pages start as reserved; flProtect reaches them only through CommitLocked below.
    region.pages.assign(size / kPage, 0);
    auto& entry = *s.regions.emplace(base, std::move(region)).first;
    if (flAllocationType & MEM_COMMIT) {
        if (!CommitLocked(entry, base, base + size, flProtect)) {
            // A failed commit undoes the whole reservation, mapping and record, so the caller has
            // nothing to release.
            munmap(reinterpret_cast<void*>(base), size);
            s.regions.erase(base);
            return nullptr;
        }
    }
    return reinterpret_cast<LPVOID>(base);
}

BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    if ((dwFreeType != MEM_RELEASE && dwFreeType != MEM_DECOMMIT) || (dwFreeType == MEM_RELEASE && dwSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto address = reinterpret_cast<uintptr_t>(lpAddress);
    Space& s = space();
    std::lock_guard<std::mutex> guard(s.lock);
    if (dwSize == 0) {
        // The whole reservation; the address must be its base.
        auto it = s.regions.find(address);
        if (it == s.regions.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        if (dwFreeType == MEM_RELEASE) {
            // Unmapped and forgotten under one hold of the lock; otherwise another thread could be
            // given the same address while the old record still stood.
            munmap(lpAddress, it->second.size);
            s.regions.erase(it);
        } else {
            // The region stays in the map, so its pages can be committed again and it still needs
            // a MEM_RELEASE.
            DecommitLocked(*it, address, address + it->second.size);
        }
        return TRUE;
    }
    // Widened to whole pages, so a page touched by one byte loses all its contents: 0x1000 bytes
    // at 0x10800 decommit two pages.
    uintptr_t begin = RoundDown(address, kPage);
    uintptr_t end = RoundUp(address + dwSize, kPage);
    auto* region = FindRegion(s, begin, end);
    if (!region) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    DecommitLocked(*region, begin, end);
    return TRUE;
}

BOOL WINAPI VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect) {
    if (!lpflOldProtect || dwSize == 0 || SystemProtection(flNewProtect) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto address = reinterpret_cast<uintptr_t>(lpAddress);
    uintptr_t begin = RoundDown(address, kPage);
    uintptr_t end = RoundUp(address + dwSize, kPage);
    Space& s = space();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* region = FindRegion(s, begin, end);
    if (!region) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    auto& pages = region->second.pages;
    // The full range is checked before anything changes, so one page that is only reserved refuses
    // the call and leaves the others as they were.
    for (uintptr_t p = begin; p < end; p += kPage) {
        if (pages[(p - region->first) / kPage] == 0) {  // only committed pages have a protection
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
    }
    *lpflOldProtect = pages[(begin - region->first) / kPage];
    // CommitLocked serves here too, since it only changes protection and records; the pages keep
    // their contents.
    return CommitLocked(*region, begin, end, flNewProtect);
}

SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
    if (!lpBuffer || dwLength < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    uintptr_t page = RoundDown(reinterpret_cast<uintptr_t>(lpAddress), kPage);
    MEMORY_BASIC_INFORMATION info{};
    info.BaseAddress = reinterpret_cast<PVOID>(page);
    Space& s = space();
    std::lock_guard<std::mutex> guard(s.lock);
    auto* region = FindRegion(s, page, page + kPage);
    if (!region) {
        // Outside our reservations: reported as one free page.
        info.State = MEM_FREE;
        info.Protect = PAGE_NOACCESS;
        info.RegionSize = kPage;
    } else {
        const auto& pages = region->second.pages;
        // The run is counted forward from the queried page, not from the region's start. With
        // pages {4, 4, 0, 0}, a query in page 0 reports 8192 bytes, and one in page 1 reports
        // 4096.
        size_t first = (page - region->first) / kPage;
        size_t last = first;
        while (last + 1 < pages.size() && pages[last + 1] == pages[first]) ++last;
        info.AllocationBase = reinterpret_cast<PVOID>(region->first);
        info.AllocationProtect = region->second.allocationProtect;
        info.RegionSize = (last - first + 1) * kPage;
        info.State = pages[first] ? MEM_COMMIT : MEM_RESERVE;
        // 0 for a page that is only reserved; the protection given at reservation is in
        // AllocationProtect.
        info.Protect = pages[first];
        info.Type = MEM_PRIVATE;
    }
    *lpBuffer = info;
    return sizeof(info);
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer) {
    if (!lpBuffer) return;
    // The machine's figures (GlobalMemoryStatusEx), not the host's.
    MEMORYSTATUSEX ex{};
    // The Ex call expects its structure's size to be filled in beforehand.
    ex.dwLength = sizeof ex;
    GlobalMemoryStatusEx(&ex);
    MEMORYSTATUS status{};
    status.dwLength = sizeof(status);
    status.dwMemoryLoad = ex.dwMemoryLoad;
    status.dwTotalPhys = static_cast<SIZE_T>(ex.ullTotalPhys);
    status.dwAvailPhys = static_cast<SIZE_T>(ex.ullAvailPhys);
    status.dwTotalPageFile = static_cast<SIZE_T>(ex.ullTotalPageFile);
    status.dwAvailPageFile = static_cast<SIZE_T>(ex.ullAvailPageFile);
    // The user address space of a 32-bit process, which is what callers expect.
    status.dwTotalVirtual = 0x7FFE0000;
    // The same constant as the total, 2 GiB less 128 KiB: live reservations are not subtracted.
    status.dwAvailVirtual = 0x7FFE0000;
    *lpBuffer = status;
}
