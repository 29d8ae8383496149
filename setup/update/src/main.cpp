// ZUDUPDT.EXE: the update tool. No command line is read.
#include "update_tool.h"

int main() { return RunUpdateTool(); }
