// ZUDRPCSK.EXE's entry point.
#include "server.h"

int main() { return korv::rpcsrv::Run(); }
