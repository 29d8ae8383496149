// The tray: Shell_NotifyIconW keeps each session's icons where every
// process of the machine sees them (a small file per session in the
// machine's run folder, changed under a lock), so a test in one process
// can click the icon another process added. Outside a machine the icons
// stay in the process. Also RegisterWindowMessageW, which the shell's
// "TaskbarCreated" needs to mean the same message in every process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat/broker.h"
#include "plat/broker_protocol.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "plat/tray_format.h"
#include "user_internal.h"
#include "win/error.h"
#include "win/shell.h"
#include "win/string.h"
#include "win/sync.h"

using plat::user::script::TrayIcon;
namespace fmt = plat::tray_format;

namespace {

std::mutex g_lock;  // this process's icons and its use of the file

std::vector<TrayIcon>& LocalIcons() {
    static auto* icons = new std::vector<TrayIcon>;
    return *icons;
}

std::string TrayFile() {
    std::string root = plat::machine::Root();
    if (root.empty()) return {};
    return root + "/run/tray-" + std::to_string(plat::machine::CurrentSession());
}

// Runs `change` on the session's icons under the machine-wide lock and
// writes them back when it answers true.
template <class F>
bool WithIcons(F change) {
    std::lock_guard lock(g_lock);
    std::string path = TrayFile();
    if (path.empty()) return change(LocalIcons());
    int lockFd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0) {
        // No run folder: the process's own icons still work.
        return change(LocalIcons());
    }
    ::flock(lockFd, LOCK_EX);
    std::vector<uint8_t> bytes;
    if (int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        uint8_t buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
        ::close(fd);
    }
    std::vector<TrayIcon> icons;
    // A damaged file is a tray nobody can trust: start again empty.
    if (!bytes.empty() && !fmt::Decode(bytes, icons)) icons.clear();
    bool changed = change(icons);
    if (changed) {
        std::vector<uint8_t> out = fmt::Encode(icons);
        std::string tmp = path + ".new";
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        bool ok = fd >= 0 && ::write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
        if (fd >= 0) ::close(fd);
        if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) changed = false;
    }
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return changed;
}

std::vector<TrayIcon>::iterator Find(std::vector<TrayIcon>& icons, HWND hwnd, UINT id) {
    return std::find_if(icons.begin(), icons.end(), [&](const TrayIcon& t) { return t.window == hwnd && t.id == id; });
}

void Apply(TrayIcon& t, const NOTIFYICONDATAW& d, size_t tipMax) {
    if (d.uFlags & NIF_MESSAGE) t.callbackMessage = d.uCallbackMessage;
    if (d.uFlags & NIF_ICON) t.icon = static_cast<DWORD>(reinterpret_cast<uintptr_t>(d.hIcon));
    if (d.uFlags & NIF_TIP) {
        // A tip without its terminator is cut at the layout's size.
        size_t n = 0;
        while (n < tipMax - 1 && d.szTip[n]) n++;
        t.tip.assign(d.szTip, n);
    }
    if ((d.uFlags & NIF_STATE) && d.cbSize >= NOTIFYICONDATAW_V2_SIZE)
        t.state = (t.state & ~d.dwStateMask) | (d.dwState & d.dwStateMask);
    t.flags |= d.uFlags & (NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE);
}

}  // namespace

BOOL WINAPI Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    if (!data || data->cbSize < NOTIFYICONDATAW_V1_SIZE || message > NIM_SETVERSION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (message == NIM_ADD && !IsWindow(data->hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    size_t tipMax = data->cbSize >= NOTIFYICONDATAW_V2_SIZE ? 128 : 64;
    NOTIFYICONDATAW d{};
    std::memcpy(&d, data, std::min<size_t>(data->cbSize, sizeof d));
    bool ok = WithIcons([&](std::vector<TrayIcon>& icons) {
        auto it = Find(icons, d.hWnd, d.uID);
        switch (message) {
            case NIM_ADD: {
                if (it != icons.end()) return false;
                TrayIcon t;
                t.window = d.hWnd;
                t.id = d.uID;
                t.processId = GetCurrentProcessId();
                Apply(t, d, tipMax);
                icons.push_back(std::move(t));
                return true;
            }
            case NIM_MODIFY:
                if (it == icons.end()) return false;
                Apply(*it, d, tipMax);
                return true;
            case NIM_DELETE:
                if (it == icons.end()) return false;
                icons.erase(it);
                return true;
            default: return it != icons.end();
        }
    });
    if (!ok) SetLastError(ERROR_INVALID_PARAMETER);
    return ok;
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string key(name);
    // The machine's broker numbers the names of the session, so every
    // process of it agrees.
    UINT msg = 0;
    DWORD status = plat::broker::RegisterMessageName(key, msg);
    if (status == ERROR_SUCCESS) return msg;
    if (status != ERROR_NOT_SUPPORTED) {
        SetLastError(status);
        return 0;
    }
    // No broker (outside a machine): numbered here, the same name keeping
    // its number within the process.
    if (key.size() > plat::broker::wire::kMaxMessageName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
    static std::mutex lock;
    static auto* numbers = new std::map<std::u16string, UINT>;
    std::lock_guard guard(lock);
    if (auto it = numbers->find(key); it != numbers->end()) return it->second;
    UINT next = plat::broker::wire::kFirstRegisteredMessage + static_cast<UINT>(numbers->size());
    if (next > plat::broker::wire::kLastRegisteredMessage) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    numbers->emplace(key, next);
    return next;
}

namespace plat::user::script {

std::vector<TrayIcon> TrayIcons() {
    std::vector<TrayIcon> out;
    WithIcons([&](std::vector<TrayIcon>& icons) {
        size_t before = icons.size();
        icons.erase(std::remove_if(icons.begin(), icons.end(), [](const TrayIcon& t) { return !IsWindow(t.window); }),
                    icons.end());
        out = icons;
        return icons.size() != before;
    });
    return out;
}

bool ClickTrayIcon(HWND window, UINT id, TrayButton button) {
    auto icons = TrayIcons();
    for (size_t i = 0; i < icons.size(); i++) {
        const TrayIcon& t = icons[i];
        if (t.window != window || t.id != id) continue;
        if (!(t.flags & NIF_MESSAGE)) return false;
        // The pointer rests on the icon: the tray's 20-pixel places run
        // leftwards from the clock at the screen's bottom right, newer icons
        // further left.
        int place = static_cast<int>(i + 1);
        SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 60 - 20 * place + 10, GetSystemMetrics(SM_CYSCREEN) - 14);
        std::vector<UINT> mouse;
        switch (button) {
            case TrayButton::Left: mouse = {WM_LBUTTONDOWN, WM_LBUTTONUP}; break;
            case TrayButton::Right: mouse = {WM_RBUTTONDOWN, WM_RBUTTONUP}; break;
            case TrayButton::LeftDouble:
                mouse = {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
                break;
        }
        for (UINT m : mouse)
            if (!PostMessageW(window, t.callbackMessage, id, m)) return false;
        return true;
    }
    return false;
}

void RestartShell() {
    WithIcons([](std::vector<TrayIcon>& icons) {
        icons.clear();
        return true;
    });
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(u"TaskbarCreated"), 0, 0);
}

}  // namespace plat::user::script
