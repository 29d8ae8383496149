// The library's own module handle, for its resources.
#include "plat/modules.h"
#include "ui_module.h"

HMODULE UiModule() {
    static const HMODULE self = plat::modules::ModuleFromAddress(reinterpret_cast<const void*>(&UiModule));
    return self;
}
