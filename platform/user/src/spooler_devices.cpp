// The spooler's "devices" broadcast goes through the window system where
// there is one, so that this process's own windows hear it as well as the
// session's other processes', each within the spooler's time-out.
#include "plat/spooler.h"
#include "win/user.h"

namespace plat::user_impl {
namespace {

[[maybe_unused]] const bool g_devicesHook = [] {
    plat::spooler::SetDevicesHook([](const char16_t* section, DWORD timeoutMs) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(section), SMTO_ABORTIFHUNG,
                            timeoutMs, &ignored);
    });
    return true;
}();

}  // namespace
}  // namespace plat::user_impl
