// korv-streamcheck: checks a job stream file and writes its sheets as
// images.
//
//   korv-streamcheck [--png DIR] [--pbm DIR] [--paper] [--no-paper-table]
//                    [--quiet] FILE
//
// Exit code 0 when the stream is sound, 1 at the first fault, 2 when the
// file or an image cannot be read or written.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "streamcheck/stream_check.h"

namespace {

// Returns the exit code, so that `main` can end with `return Usage()`. A wrong command line thus
// shares code 2 with an unreadable file.
int Usage() {
    std::fprintf(stderr,
                 "usage: korv-streamcheck [--png DIR] [--pbm DIR] [--paper] [--no-paper-table] [--quiet] FILE\n"
                 "  --png DIR         write every sheet as DIR/sheet-NNN.png\n"
                 "  --pbm DIR         write every sheet as DIR/sheet-NNN.pbm\n"
                 "  --paper           place the raster on the whole paper at its margins\n"
                 "  --no-paper-table  do not compare the setup with the paper table\n"
                 "  --quiet           print only faults\n");
    return 2;
}

// Works on UTF-16 units, not characters: a unit from 0x80 up becomes one '?', so a surrogate pair
// prints as two.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pngDir, pbmDir, file;
    bool paper = false, quiet = false;
    korv::streamcheck::CheckOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The argument after the option is taken as the directory whatever it looks like. If it is
        // missing, the option falls through to the usage text, as do an unknown option, an empty
        // argument and a second file name.
        if ((a == "--png" || a == "--pbm") && i + 1 < argc) {
            (a == "--png" ? pngDir : pbmDir) = argv[++i];
        } else if (a == "--paper") {
            paper = true;
        } else if (a == "--no-paper-table") {
            options.paperTable = false;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            file = a;
        } else {
            return Usage();
        }
    }
    if (file.empty()) return Usage();
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "korv-streamcheck: cannot read %s\n", file.c_str());
        return 2;
    }
    // The whole file is held in memory. An empty file is readable and gives an empty vector, which
    // the checker reports as a stream fault, so it ends with code 1 and not 2.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    korv::streamcheck::Report report = korv::streamcheck::CheckStream(data.data(), data.size(), options);

    if (!quiet) {
        // The sheets are listed before `report.ok` is looked at, so a stream with a fault still
        // shows the sheets found up to there.
        for (const auto& s : report.sheets) {
            std::printf("sheet %u at byte %zu: paper %d \"%s\", %u dpi%s, %u x %u raster (%u bytes per line), "
                        "%u band packets, %llu payload bytes, %zu ink pixels\n",
                        s.index, s.offset, s.paperCode, Narrow(s.paperName).c_str(), s.dpi,
                        s.geometryChecked ? (s.landscape ? " landscape" : " portrait") : "", s.rasterWidth,
                        s.setup.lines, s.setup.bytesPerLine, s.bandPackets,
                        static_cast<unsigned long long>(s.payloadBytes), s.raster.InkCount());
        }
        for (const auto& n : report.notes) std::printf("note: %s\n", n.c_str());
    }
    // A failed image write is remembered here and the loop goes on to the other images. A stream
    // fault takes precedence: it returns 1 below even when `rc` is 2.
    int rc = 0;
    for (const auto& s : report.sheets) {
        // A sheet whose data is incomplete is still written: it shows how far it got.
        if (s.raster.bits.empty()) continue;
        korv::imaging::Bitmap1 image = paper ? s.OnPaper() : s.raster;
        char name[32];
        // Numbers are padded to three digits and grow beyond that, so sheet 1 is sheet-001 and
        // sheet 1000 is sheet-1000. Even ten digits fit the buffer.
        std::snprintf(name, sizeof name, "sheet-%03u", s.index);
        std::string error;
        if (!pngDir.empty() && !korv::imaging::WritePng(image, pngDir + "/" + name + ".png", &error)) {
            std::fprintf(stderr, "korv-streamcheck: %s\n", error.c_str());
            rc = 2;
        }
        if (!pbmDir.empty() && !korv::imaging::WritePbm(image, pbmDir + "/" + name + ".pbm", &error)) {
            std::fprintf(stderr, "korv-streamcheck: %s\n", error.c_str());
            rc = 2;
        }
    }
    if (!report.ok) {
        // Goes to standard output like the rest of the report, and is printed with --quiet too.
        std::printf("FAULT: %s\n", report.fault->Text().c_str());
        return 1;
    }
    if (!quiet) std::printf("OK: %u records, %zu sheets\n", report.records, report.sheets.size());
    return rc;
}
