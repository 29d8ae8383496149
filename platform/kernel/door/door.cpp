// Linked into the programs from outside that own the machines they work in
// (the machine tool, the demo, test programs, benchmarks): they enter their
// machines through the door, with a launch ticket they write into the
// machine's folder. No program of a machine links it.
#include "plat/broker.h"

namespace {
const bool g_doorOpened = (plat::broker::OpenDoor(), true);
}  // namespace
