// The program's entry for applications built on the framework: the
// application object registered itself when it was constructed.
#include "mfc/app.h"

int main() { return AfxWinMain(); }
