// ZUDPSWK.EXE's entry point.
#include "psw.h"

int main() { return PswMain(GetModuleHandleW(nullptr), GetCommandLineW()); }
