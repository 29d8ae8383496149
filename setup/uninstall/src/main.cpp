// ZUD1UNIK.EXE: the uninstaller. No command line is read.
#include "uninstaller.h"

int main() { return RunUninstaller(GetModuleHandleW(nullptr)); }
