/*
 * Reads two system figures and appends text to a log file. The functions share no state: each call
 * opens what it needs and closes the file it opened, so they can be called in any order. The disk
 * figure goes through a function looked up by name in kernel32, while text is converted from
 * UTF-16 before it is written. A failed disk query yields 0 and a failed append FALSE; neither
 * shows a message.
 */
#include "plat/handles.h"
#include "sys_util.h"

#include <vector>

namespace {

using DiskFreeExW = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
using DiskFreeExA = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// The function is looked up at run time: older systems lack it.
FARPROC KernelFunction(LPCSTR name) {
    HMODULE kernel = ::GetModuleHandleW(u"kernel32.dll");
    if (!kernel) kernel = ::LoadLibraryW(u"kernel32.dll");
    return kernel ? ::GetProcAddress(kernel, name) : nullptr;
}

}  // namespace

DWORD SysUtil::GetFreeDiskSpaceMB() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!::GetVersionExW(&version)) return 0;
    ULARGE_INTEGER available{}, total{}, free{};
    // NT takes the wide function, the Windows 9x family the ANSI one. The null directory stands
    // for the current drive.
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        auto call = reinterpret_cast<DiskFreeExW>(KernelFunction("GetDiskFreeSpaceExW"));
        if (!call || !call(nullptr, &available, &total, &free)) return 0;
        // Shifting by 20 divides by 1048576: 5368709120 bytes give 5120.
        return static_cast<DWORD>(available.QuadPart >> 20);
    }
    if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        auto call = reinterpret_cast<DiskFreeExA>(KernelFunction("GetDiskFreeSpaceExA"));
        if (!call || !call(nullptr, &available, &total, &free)) return 0;
        return static_cast<DWORD>(available.QuadPart >> 20);
    }
    return 0;
}

SIZE_T SysUtil::GetFreePhysicalMemory() {
    MEMORYSTATUS status{};
    status.dwLength = sizeof(status);
    ::GlobalMemoryStatus(&status);
    return status.dwAvailPhys;
}

BOOL SysUtil::AppendLogLine(LPCWSTR file, LPCWSTR text) {
    HANDLE h = ::CreateFileW(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    // OPEN_ALWAYS leaves the position at the start, so without this move the text would overwrite
    // the log's beginning.
    if (::SetFilePointer(h, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) {
        ::CloseHandle(h);
        return FALSE;
    }
    BOOL ok = TRUE;
    int length = ::lstrlenW(text);
    // Empty text writes nothing and still returns TRUE, with the file created if it was missing.
    if (length > 0) {
        // With an explicit length the terminator is neither counted nor converted.
        int bytes = ::WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
        std::vector<char> converted(static_cast<size_t>(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            bytes = ::WideCharToMultiByte(CP_ACP, 0, text, length, converted.data(), bytes, nullptr, nullptr);
        DWORD written = 0;
        ok = bytes > 0 && ::WriteFile(h, converted.data(), static_cast<DWORD>(bytes), &written, nullptr) &&
             written == static_cast<DWORD>(bytes);
    }
    ::CloseHandle(h);
    return ok;
}
