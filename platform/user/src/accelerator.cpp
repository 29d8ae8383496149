// Accelerator tables: loaded from RT_ACCELERATOR resources (8-byte entries,
// 0x80 marking the last) or made from ACCEL arrays, and matched against
// key and character messages.
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "user_internal.h"
#include "win/error.h"
#include "win/resource.h"

using namespace plat::user_impl;

namespace {

// Keeps the process's accelerator tables behind opaque handles and turns matching keyboard
// messages into WM_COMMAND. Tables from resources and from arrays both end in Store, which issues
// the handle that the other calls look up under one mutex. Lookup hands out a copy, so no lock is
// held while TranslateAcceleratorW sends its message, and the window procedure may create or
// destroy tables meanwhile.
struct Tables {
    std::mutex mu;
    std::map<uintptr_t, std::vector<ACCEL>> tables;
    uintptr_t next = 0x000A0004;
};

// Never deleted, so the tables can still be used while static objects are destroyed at exit.
Tables& T() {
    static Tables* t = new Tables;
    return *t;
}

HACCEL Store(std::vector<ACCEL> entries) {
    std::lock_guard lock(T().mu);
    uintptr_t id = T().next;
    // Numbers are not reused after a table is destroyed, so an old handle is not found instead of
    // reaching a newer table. The first two are 0x000A0004 and 0x000A0008.
    T().next += 4;
    T().tables[id] = std::move(entries);
    return reinterpret_cast<HACCEL>(id);
}

bool Lookup(HACCEL h, std::vector<ACCEL>* out) {
    std::lock_guard lock(T().mu);
    auto it = T().tables.find(reinterpret_cast<uintptr_t>(h));
    if (it == T().tables.end()) return false;
    *out = it->second;
    return true;
}

}  // namespace

HACCEL WINAPI LoadAcceleratorsW(HINSTANCE inst, LPCWSTR name) {
    HRSRC res = FindResourceW(inst, name, RT_ACCELERATOR);
    if (!res) return nullptr;
    auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(inst, res)));
    DWORD size = SizeofResource(inst, res);
    if (!bytes) return nullptr;
    std::vector<ACCEL> entries;
    // The last two bytes of an entry are padding and are skipped. An incomplete tail is ignored:
    // 20 bytes give entries at 0 and 8.
    for (DWORD at = 0; at + 8 <= size; at += 8) {
        WORD flags, key, cmd;
        std::memcpy(&flags, bytes + at, 2);
        std::memcpy(&key, bytes + at + 2, 2);
        std::memcpy(&cmd, bytes + at + 4, 2);
        // The end mark is kept out of fVirt, but the entry that carries it still belongs to the
        // table.
        entries.push_back(ACCEL{static_cast<BYTE>(flags & 0x7F), key, cmd});
        if (flags & 0x80) break;
    }
    if (entries.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return Store(std::move(entries));
}

HACCEL WINAPI CreateAcceleratorTableW(LPACCEL entries, int count) {
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Store(std::vector<ACCEL>(entries, entries + count));
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL h) {
    std::lock_guard lock(T().mu);
    return T().tables.erase(reinterpret_cast<uintptr_t>(h)) ? TRUE : FALSE;
}

int WINAPI CopyAcceleratorTableW(HACCEL h, LPACCEL out, int count) {
    std::vector<ACCEL> entries;
    if (!Lookup(h, &entries)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Without a buffer the call reports the number of entries, so a caller can size its array
    // first.
    if (!out) return static_cast<int>(entries.size());
    int n = std::min(count, static_cast<int>(entries.size()));
    for (int i = 0; i < n; i++) out[i] = entries[i];
    return n;
}

int WINAPI TranslateAcceleratorW(HWND hwnd, HACCEL h, LPMSG msg) {
    if (!msg) return 0;
    std::vector<ACCEL> entries;
    if (!Lookup(h, &entries)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool chr = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!key && !chr) return 0;
    bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    // The SYS messages imply Alt, whatever the key state says.
    bool alt = GetKeyState(VK_MENU) < 0 || msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCHAR;
    // The first match in table order wins.
    for (const ACCEL& a : entries) {
        bool match;
        if (a.fVirt & FVIRTKEY) {
            // Modifiers must agree exactly: an entry for Ctrl+S doesn't fire on Ctrl+Shift+S.
            match = key && a.key == static_cast<WORD>(msg->wParam) && shift == ((a.fVirt & FSHIFT) != 0) &&
                    ctrl == ((a.fVirt & FCONTROL) != 0) && alt == ((a.fVirt & FALT) != 0);
        } else {
            // Character entries match the character typed.
            match = chr && a.key == static_cast<WORD>(msg->wParam) && alt == ((a.fVirt & FALT) != 0);
        }
        if (!match) continue;
        // The 1 in the high word tells the window that the command came from an accelerator. The
        // message is handled before the return, and the result 1 tells the message loop not to
        // process the key further.
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}
