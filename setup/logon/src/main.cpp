// ZUDONN.EXE: the logon clean-up. No command line is read.
#include "zudon.h"

int main() { return RunLogonCleanUp(); }
