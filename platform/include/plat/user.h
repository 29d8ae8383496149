// The window system's own interfaces, beside the Windows functions of
// win/user.h.
#pragma once

#include "win/types.h"

namespace plat::user {

// Messages for a window this process does not know go to the router the
// machine broker installs (cross-process delivery). Without a router such
// a window is an invalid handle. Send answers false when the router does
// not know the window either; the broker delivers what it receives into
// this process by calling SendMessageW/PostMessageW on a thread of its own,
// which the queues already serve like any other thread.
class MessageRouter {
public:
    virtual ~MessageRouter() = default;
    virtual bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
};

// Installs (or with nullptr removes) the router. Not owned.
void SetMessageRouter(MessageRouter* router);

}  // namespace plat::user
