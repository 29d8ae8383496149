// korv-halftone-data <folder>: writes ZUDHT.BIN and ZUD1AHT.BIN.
#include <cstdio>

#include "halftone_data/halftone_data.h"

// Exit status 2 means a wrong argument count, 1 a failed write and 0 success, so a calling script
// can tell them apart.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korv-halftone-data <folder>\n");
        return 2;
    }
    if (!outside::halftone_data::WriteBoth(argv[1])) {
        std::fprintf(stderr, "korv-halftone-data: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
