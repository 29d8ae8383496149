// Linked into the programs from outside that own the machines they work in
// (the machine tool, the demo, test programs, benchmarks): they enter their
// machines through the door, with a launch ticket they write into the
// machine's folder. No program of a machine links it. A program that does
// not load the kernel at all has no machine to enter: the reference is weak.
#include "plat/broker.h"

namespace plat::broker {
void OpenDoor() __attribute__((weak));
}  // namespace plat::broker

namespace {
const bool g_doorOpened = [] {
    if (&plat::broker::OpenDoor) plat::broker::OpenDoor();
    return true;
}();
}  // namespace
