// ZUDAFEN.EXE: the application flag editor. No command line is read.
#include "afe.h"

int main() { return EditorWinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT); }
