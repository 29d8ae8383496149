// The window system's own interfaces, beside the Windows functions of
// win/user.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace plat::user {

// Messages for a window this process does not know go to the router the
// machine broker installs (cross-process delivery). Without a router such
// a window is an invalid handle. Send answers false when the router does
// not know the window either; the broker delivers what it receives into
// this process by calling SendMessageW/PostMessageW on a thread of its own,
// which the queues already serve like any other thread.
struct RemoteWindow {
    DWORD processId = 0;
    DWORD threadId = 0;
    LONG_PTR userData = 0;
    std::u16string className;
    std::u16string title;
};

class MessageRouter {
public:
    virtual ~MessageRouter() = default;
    virtual bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
    // PostThreadMessageW to a thread this process does not have.
    virtual bool PostThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) { return false; }
    // SendMessageTimeoutW: a broadcast gives each window of this process
    // the time-out and flags.
    virtual bool SendWithin(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            LRESULT* result) {
        return Send(hwnd, msg, wParam, lParam, result);
    }

    // The machine's window table. A new window's handle (null: the window
    // system numbers it); its title and user data as they change; its end.
    virtual HWND NewWindow(DWORD threadId, const std::u16string& className, bool topLevel) { return nullptr; }
    virtual void WindowChanged(HWND hwnd, const std::u16string& title, LONG_PTR userData) {}
    virtual void WindowGone(HWND hwnd) {}
    // A top-level window of another process after `after` (null arguments
    // match anything), and what is known of another process's window.
    virtual HWND Find(const std::u16string* className, const std::u16string* title, HWND after) { return nullptr; }
    virtual bool Describe(HWND hwnd, RemoteWindow& out) { return false; }
};

// Installs (or with nullptr removes) the router. Not owned.
void SetMessageRouter(MessageRouter* router);

// ---- Pictures ----

// What a window shows: its whole window rectangle (frame included), top
// row first, each pixel blue | green << 8 | red << 16.
struct Picture {
    LONG width = 0, height = 0;
    std::vector<uint32_t> px;
    // The colour at a point as a COLORREF (red in the low byte); CLR_INVALID
    // (0xFFFFFFFF) outside the picture.
    DWORD At(LONG x, LONG y) const;
};

// What the window has painted so far (a child: its part of its top-level
// window). Empty for a window that is gone.
Picture Snapshot(HWND hwnd);
// Paints the window afresh first, frame, background, content and visible
// children, by their own paint code on the window's thread (hidden
// top-level windows too, so a dialog can be shown before it is), then
// takes the snapshot. Deterministic: the same window gives the same pixels.
Picture Render(HWND hwnd);
// Render as a PNG file at a host path (or its bytes). False (empty) when
// the window is gone or the file cannot be written.
bool SavePicture(HWND hwnd, const std::string& hostPath);
std::vector<uint8_t> PictureBytes(HWND hwnd);

// Whether bytes are a wave file PlaySoundW plays: RIFF, WAVE, a PCM "fmt "
// chunk with a sound rate, and a "data" chunk that lies wholly inside the
// bytes. durationMs (when valid) is the data's playing time.
bool CheckWave(const void* bytes, size_t size, DWORD* durationMs = nullptr);

}  // namespace plat::user
