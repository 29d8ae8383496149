// Whether this process is the machine's spooler service.
#include <atomic>

#include "plat/spooler.h"

namespace plat::spooler {
namespace {
std::atomic<bool> g_spoolerProcess{false};
}

void MarkSpoolerProcess(bool spooler) { g_spoolerProcess = spooler; }
bool IsSpoolerProcess() { return g_spoolerProcess; }

}  // namespace plat::spooler
