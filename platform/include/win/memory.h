// Heaps, global, local and virtual memory (kernel).
#pragma once

#include <cstring>

#include "win/types.h"
#include "win/error.h"

// Heap flags. HEAP_NO_SERIALIZE is accepted and ignored (every heap is
// serialised); HEAP_GENERATE_EXCEPTIONS is accepted and ignored: a failed
// allocation always answers NULL with the last error set.
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GROWABLE 0x00000002
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
// With HeapReAlloc this clears only the bytes added, not the ones already in the block.
#define HEAP_ZERO_MEMORY 0x00000008
// Makes HeapReAlloc fail rather than move the block, for callers that hold other pointers into it.
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010
#define HEAP_CREATE_ENABLE_EXECUTE 0x00040000

HANDLE WINAPI GetProcessHeap(void);
HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
BOOL WINAPI HeapDestroy(HANDLE hHeap);
LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// On failure the old block stays allocated. Store the answer in a second variable first, or the
// NULL overwrites the last pointer to it.
LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
SIZE_T WINAPI HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
BOOL WINAPI HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

// Global and local memory share one implementation (as on Windows).
#define GMEM_FIXED 0x0000
// GMEM_FIXED is 0 and cannot be tested with &; memory is fixed when this bit is clear.
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE GMEM_SHARE
#define GMEM_DISCARDED 0x4000
// Masks the lock count out of the GlobalFlags answer.
#define GMEM_LOCKCOUNT 0x00FF
#define GMEM_INVALID_HANDLE 0x8000
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_NOCOMPACT 0x0010
#define LMEM_NODISCARD 0x0020
#define LMEM_ZEROINIT 0x0040
#define LMEM_MODIFY 0x0080
// Wider than GMEM_DISCARDABLE (0x0100), so the two sets of flags are not equal throughout.
#define LMEM_DISCARDABLE 0x0F00
#define LMEM_DISCARDED 0x4000
#define LMEM_LOCKCOUNT 0x00FF
#define LMEM_INVALID_HANDLE 0x8000
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
// Size before flags, the reverse of GlobalAlloc. Both are integers, so swapped arguments still
// compile.
HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags);
// Answers null on success and the handle itself on failure, the opposite of the allocating calls.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
LPVOID WINAPI GlobalLock(HGLOBAL hMem);
// Answers FALSE when the last lock is released, which is no failure; the last error tells the two
// apart.
BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
UINT WINAPI GlobalFlags(HGLOBAL hMem);

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalReAlloc(HLOCAL hMem, SIZE_T uBytes, UINT uFlags);
HLOCAL WINAPI LocalFree(HLOCAL hMem);
LPVOID WINAPI LocalLock(HLOCAL hMem);
BOOL WINAPI LocalUnlock(HLOCAL hMem);
SIZE_T WINAPI LocalSize(HLOCAL hMem);
HLOCAL WINAPI LocalHandle(LPCVOID pMem);
UINT WINAPI LocalFlags(HLOCAL hMem);

typedef struct _MEMORYSTATUS {
    // Set by the caller to the record's size. GlobalMemoryStatus returns void, so it has no way to
    // report a failure.
    DWORD dwLength;
    DWORD dwMemoryLoad;
    SIZE_T dwTotalPhys;
    SIZE_T dwAvailPhys;
    SIZE_T dwTotalPageFile;
    SIZE_T dwAvailPageFile;
    SIZE_T dwTotalVirtual;
    SIZE_T dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS lpBuffer);

// Virtual memory: 4096-byte pages, reservations on 64 KiB boundaries.
#define MEM_COMMIT 0x00001000
// Can be joined with MEM_COMMIT, 0x3000 together, to reserve and commit in one call.
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
// Gives back a whole reservation: VirtualFree then wants the base address from VirtualAlloc and a
// size of 0.
#define MEM_RELEASE 0x00008000
// A state that VirtualQuery reports, as MEM_PRIVATE is a type; neither is a request to
// VirtualAlloc.
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000
#define MEM_RESET 0x00080000
#define MEM_TOP_DOWN 0x00100000

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_EXECUTE_WRITECOPY 0x80
// This and the two below modify a protection and are joined to one of the values above, which
// exclude one another.
#define PAGE_GUARD 0x100
#define PAGE_NOCACHE 0x200
#define PAGE_WRITECOMBINE 0x400

typedef struct _MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    // Bytes from BaseAddress on that share the same state and protection; adding it to BaseAddress
    // gives the next address to query.
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
BOOL WINAPI VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect);
SIZE_T WINAPI VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

// Block copies. Move handles overlap; Copy does not need to.
#define MoveMemory(dst, src, len) std::memmove((dst), (src), (len))
// Overlapping blocks are undefined behaviour here; use MoveMemory for them.
#define CopyMemory(dst, src, len) std::memcpy((dst), (src), (len))
// Length comes before the fill value, while memset takes the value first; the macro swaps them.
#define FillMemory(dst, len, fill) std::memset((dst), (fill), (len))
#define ZeroMemory(dst, len) std::memset((dst), 0, (len))
#define RtlMoveMemory MoveMemory
#define RtlCopyMemory CopyMemory
#define RtlFillMemory FillMemory
#define RtlZeroMemory ZeroMemory
// Zeroes through a volatile pointer so the stores are never dropped.
inline PVOID SecureZeroMemory(PVOID ptr, SIZE_T cnt) {
    volatile BYTE* p = static_cast<volatile BYTE*>(ptr);
    while (cnt--) *p++ = 0;
    // The loop moved p, so the untouched ptr is returned. With cnt 3 it clears offsets 0, 1 and 2;
    // with cnt 0 it writes nothing.
    return ptr;
}
