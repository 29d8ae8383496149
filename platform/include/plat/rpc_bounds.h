// Bounds of the RPC server of a process: how many associations it keeps, how
// long one may wait, and how many threads serve them. Every endpoint of the
// process shares them.
#pragma once

#include "win/types.h"

namespace plat::rpc {

struct ServerBounds {
    // Open associations of the process. A new one past it takes the place of
    // the oldest that has not shown a ticket yet; with none such it is closed.
    unsigned associations = 256;
    // Associations of one authenticated caller (computer and user). A new
    // one past it takes the place of that caller's oldest idle one; with
    // none idle it is refused (bind_nak, local limit exceeded).
    unsigned perCaller = 16;
    // Platform-clock milliseconds an association lives without a redeemed
    // ticket (waiting for its bind, or bound without one).
    DWORD unauthenticatedMs = 10000;
    // Platform-clock milliseconds an authenticated association may wait for
    // its next request.
    DWORD idleMs = 120000;
    // Threads that redeem tickets and run calls; calls waiting for their
    // turn hold one each.
    unsigned workers = 16;
};

ServerBounds GetServerBounds();
// Takes effect for associations accepted from then on (and for the deadlines
// of those already open at their next request).
void SetServerBounds(const ServerBounds& bounds);

// What the server holds now: open associations and its threads (the event
// loop's and the workers'), for tests.
unsigned OpenAssociations();
unsigned ServerThreads();

}  // namespace plat::rpc
