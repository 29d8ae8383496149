// Our sheets against a general-purpose rasterizer in the same run. Each
// sheet is printed through the package's driver (as bench_print_road does)
// and written as PostScript from the same generators and seeds, which
// Ghostscript renders to a 1-bit raster at the same resolution and page
// size; its cost per page is the slope between a 1-page and a many-page
// run. Both sides run pinned to the same processors, by turns, in three
// rounds. Ghostscript is found on the PATH;
// bench/peer/install_ghostscript.sh installs it. bench/README.md explains
// the figures.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "sample_page.h"
#include "support/bench_document.h"
#include "support/keep_modules.h"
#include "support/sample_sheet.h"
#include "support/sheets.h"

extern char** environ;

namespace {

using namespace korv::bench;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// PostScript of the sheets: device dots, y down from the top of the
// printable area, as the sheets are drawn on a DC.

class PostScript {
public:
    PostScript(int width, int height, int dpi) {
        out_ += "%!PS-Adobe-3.0\n";
        out_ += "<< /PageSize [" + Num(width * 72.0 / dpi) + " " + Num(height * 72.0 / dpi) + "] >> setpagedevice\n";
        out_ += Num(72.0 / dpi) + " dup scale 0 " + std::to_string(height) + " translate 1 -1 scale\n";
        out_ += "1 setlinecap 1 setlinejoin\n";
        out_ += "/L { moveto lineto stroke } bind def\n/F { rectfill } bind def\n/S { rectstroke } bind def\n";
    }
    static std::string Num(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", v);
        return text;
    }
    PostScript& operator<<(const std::string& text) {
        out_ += text;
        return *this;
    }
    PostScript& Ints(std::initializer_list<int> values) {
        for (int v : values) out_ += std::to_string(v) + " ";
        return *this;
    }
    std::string& Text() { return out_; }

private:
    std::string out_;
};

std::string TextSheetPs(int width, int height, int dpi) {
    PostScript ps(width, height, dpi);
    const int size = TextSize(height);
    // The em of the face, its y axis turned down like the page's.
    ps << "/Helvetica findfont [" << std::to_string(size) << " 0 0 " << std::to_string(-size) << " 0 0] makefont setfont\n";
    std::string line(kTextLine.begin(), kTextLine.end());
    const int baseline = size * 9 / 10;  // the cell's top to its baseline, about
    for (int i = 0; i < 60; ++i)
        ps.Ints({width / 20, size + i * TextStep(height) + baseline}) << "moveto (" << line << ") show\n";
    ps << "showpage\n";
    return ps.Text();
}

std::string VectorSheetPs(int width, int height, int dpi) {
    PostScript ps(width, height, dpi);
    const VectorShapes shapes = VectorSheet(width, height);
    int pen = -1;
    for (const auto& l : shapes.lines) {
        if (l.pen != pen) ps << std::to_string((pen = l.pen) * width / 2000) << " setlinewidth\n";
        ps.Ints({l.x1, l.y1, l.x0, l.y0}) << "L\n";
    }
    int grey = -1;
    for (const auto& b : shapes.boxes) {
        if (b.grey != grey) ps << PostScript::Num((grey = b.grey) * 16 / 255.0) << " setgray\n";
        ps.Ints({b.left, b.top, b.right - b.left - 1, b.bottom - b.top - 1}) << "F\n";
    }
    ps << "showpage\n";
    return ps.Text();
}

// The six hatch styles (HS_HORIZONTAL .. HS_DIAGCROSS) as uncoloured 8 x 8
// dot patterns H0 .. H5, and P, which makes one of them the colour:
// "red green blue H5 P".
void HatchPatterns(PostScript& ps) {
    const char* strokes[] = {"0 4 moveto 8 4 lineto", "4 0 moveto 4 8 lineto", "0 0 moveto 8 8 lineto",
                             "0 8 moveto 8 0 lineto", "0 4 moveto 8 4 lineto 4 0 moveto 4 8 lineto",
                             "0 0 moveto 8 8 lineto 0 8 moveto 8 0 lineto"};
    for (int i = 0; i < 6; ++i)
        ps << "/H" << std::to_string(i) << " << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] "
           << "/XStep 8 /YStep 8 /PaintProc { pop 1 setlinewidth " << strokes[i] << " stroke } >> matrix makepattern def\n";
    ps << "/P { [/Pattern /DeviceRGB] setcolorspace setcolor } bind def\n";
}

std::string HatchSheetPs(int width, int height, int dpi) {
    PostScript ps(width, height, dpi);
    HatchPatterns(ps);
    ps << "0 setlinewidth\n";
    for (const HatchBar& b : HatchBars(width, height)) {
        ps << PostScript::Num(b.red / 255.0) << " " << PostScript::Num(b.green / 255.0) << " "
           << PostScript::Num(b.blue / 255.0) << " H" << std::to_string(b.style) << " P ";
        ps.Ints({b.left, b.top, b.right - b.left, b.bottom - b.top}) << "F 0 setgray ";
        ps.Ints({b.left, b.top, b.right - b.left - 1, b.bottom - b.top - 1}) << "S\n";
    }
    ps.Ints({width - 1, height - 1, 0, height - 1}) << "L ";
    ps.Ints({0, height - 1, 0, 0}) << "L\nshowpage\n";
    return ps.Text();
}

std::string PhotoSheetPs(int width, int height, int dpi) {
    static const Photo photo;
    PostScript ps(width, height, dpi);
    // The picture's stored rows run bottom-up, blue first.
    ps << "/DeviceRGB setcolorspace ";
    ps.Ints({width, height}) << "scale\n";
    ps << "<< /ImageType 1 /Width " << std::to_string(Photo::kWidth) << " /Height " << std::to_string(Photo::kHeight)
       << " /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [" << std::to_string(Photo::kWidth) << " 0 0 "
       << std::to_string(-Photo::kHeight) << " 0 " << std::to_string(Photo::kHeight)
       << "] /DataSource currentfile >> image\n";
    std::string& out = ps.Text();
    const size_t stride = static_cast<size_t>((Photo::kWidth * 3 + 3) & ~3);
    for (int y = 0; y < Photo::kHeight; ++y)
        for (int x = 0; x < Photo::kWidth; ++x) {
            const BYTE* p = &photo.bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
            out += static_cast<char>(p[2]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]);
        }
    out += "\nshowpage\n";
    return out;
}

// ---------------------------------------------------------------------------
// The demo's sample page (outside/demo/src/sample_document.cpp) as
// PostScript: its layout restated here in the same device dots, its bitmaps
// the page's own (the same generators), Ghostscript's base faces for the
// TrueType faces ours draws with.

// A PostScript string of the bytes.
std::string PsString(std::string_view text) {
    std::string out = "(";
    for (const unsigned char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + ")";
}

// The face at an em of `em` dots, its y axis turned down like the page's.
std::string PsFont(const char* face, int em) {
    return std::string("/") + face + " findfont [" + std::to_string(em) + " 0 0 " + std::to_string(-em) +
           " 0 0] makefont setfont\n";
}

// An image of `columns` x `rows` samples on the box (x, y, boxWidth,
// boxHeight), its rows bottom-up as a DIB's, in the colour space with the
// dictionary's other entries; the samples follow it in the file.
void PsImage(PostScript& ps, int x, int y, int boxWidth, int boxHeight, int columns, int rows,
             const std::string& colourSpace, const std::string& entries, const std::string& samples) {
    ps << "gsave " << colourSpace << " setcolorspace ";
    ps.Ints({x, y}) << "translate ";
    ps.Ints({boxWidth, boxHeight}) << "scale\n<< /ImageType 1 /Width " << std::to_string(columns) << " /Height "
                                   << std::to_string(rows) << " " << entries << " /ImageMatrix ["
                                   << std::to_string(columns) << " 0 0 " << std::to_string(-rows) << " 0 "
                                   << std::to_string(rows) << "] /DataSource currentfile >> image\n";
    ps.Text() += samples;
    ps << "\ngrestore\n";
}

// The pixels of an 8-bit DIB coded in runs (BI_RLE8), bottom-up rows of
// palette indices; what the code skips stays index 0.
std::vector<BYTE> DecodeRle8(const std::vector<BYTE>& coded, int width, int height) {
    std::vector<BYTE> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    int x = 0, y = 0;
    auto put = [&](BYTE index) {
        if (x < width && y < height) pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = index;
        ++x;
    };
    for (size_t i = 0; i + 1 < coded.size();) {
        const BYTE count = coded[i], value = coded[i + 1];
        i += 2;
        if (count) {
            for (int k = 0; k < count; ++k) put(value);
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (i + 1 >= coded.size()) break;
            x += coded[i];
            y += coded[i + 1];
            i += 2;
        } else {  // `value` indices as they stand, padded to a word
            for (int k = 0; k < value && i + static_cast<size_t>(k) < coded.size(); ++k) put(coded[i + static_cast<size_t>(k)]);
            i += static_cast<size_t>(value + (value & 1));
        }
    }
    return pixels;
}

std::string SamplePagePs(int w, int h, int dpi) {
    namespace sample = korv::demo::sample_page;
    PostScript ps(w, h, dpi);
    HatchPatterns(ps);
    const int m = dpi / 2;

    // Frame.
    ps << std::to_string(dpi / 50) << " setlinewidth ";
    ps.Ints({m, m, w - 2 * m - 1, h - 2 * m - 1}) << "S\n";

    // Rules under the title space: one-dot lines.
    ps << "0 setlinewidth\n";
    for (int i = 0; i < 3; ++i) ps.Ints({w - m - dpi / 4, m + dpi + i * dpi / 8, m + dpi / 4, m + dpi + i * dpi / 8}) << "L\n";

    // Boxes of growing line weight.
    const int box = dpi * 3 / 4;
    for (int i = 0; i < 5; ++i) {
        const int x = m + dpi / 4 + i * (box + dpi / 4);
        ps << std::to_string(1 + i * dpi / 100) << " setlinewidth ";
        ps.Ints({x, m + dpi * 3 / 2, box - 1, box - 1}) << "S\n";
    }

    // Diagonals, one dashed (the driver's style unit is dpi / 25 dots; a
    // dash three units, a gap one).
    const int top = m + dpi * 5 / 2;
    ps << "0 setlinewidth ";
    ps.Ints({w / 2, top + dpi * 2, m + dpi / 4, top}) << "L\n[";
    ps.Ints({3 * (dpi / 25), dpi / 25}) << "] 0 setdash ";
    ps.Ints({w / 2, top, m + dpi / 4, top + dpi * 2}) << "L [] 0 setdash\n";

    // Filled shapes with one-dot outlines: a grey box, an ellipse hatched
    // crosswise (an opaque hatch: its background white, then the hatch)
    // and a light grey triangle.
    {
        const int l = w / 2 + dpi / 4, r = w / 2 + dpi * 5 / 4, b = top + dpi;
        ps << "0.502 setgray ";
        ps.Ints({l, top, r - l, b - top}) << "F 0 setgray ";
        ps.Ints({l, top, r - l - 1, b - top - 1}) << "S\n";
    }
    {
        const int l = w / 2 + dpi * 3 / 2, r = w - m - dpi / 4, b = top + dpi;
        ps << "matrix currentmatrix " << PostScript::Num((l + r - 1) / 2.0) << " " << PostScript::Num((top + b - 1) / 2.0)
           << " translate " << PostScript::Num((r - l - 1) / 2.0) << " " << PostScript::Num((b - top - 1) / 2.0)
           << " scale 0 0 1 0 360 arc closepath setmatrix\n"
           << "gsave 1 setgray fill grestore gsave 0 0 0 H5 P fill grestore 0 setgray stroke\n";
    }
    ps << "0.7529 setgray ";
    ps.Ints({w / 2 + dpi / 4, top + dpi * 2}) << "moveto ";
    ps.Ints({w / 2 + dpi * 5 / 4, top + dpi * 2}) << "lineto ";
    ps.Ints({w / 2 + dpi * 3 / 4, top + dpi * 5 / 4}) << "lineto closepath gsave fill grestore 0 setgray stroke\n";

    // A halftoned picture, two inches square (its grey pixels as RGB).
    {
        BITMAPINFO info;
        const std::vector<BYTE> bits = sample::Picture(64, info);
        const size_t stride = (64 * 3 + 3) / 4 * 4;
        std::string rgb;
        for (size_t y = 0; y < 64; ++y)
            for (size_t x = 0; x < 64; ++x)
                for (int c = 2; c >= 0; --c) rgb += static_cast<char>(bits[y * stride + x * 3 + static_cast<size_t>(c)]);
        PsImage(ps, m + dpi / 4, top + dpi * 5 / 2, dpi * 2, dpi * 2, 64, 64, "/DeviceRGB",
                "/BitsPerComponent 8 /Decode [0 1 0 1 0 1]", rgb);
    }

    // Text: the title and the samples beside the picture from the top of
    // their cells, placed by the ascent of the faces ours draws with.
    struct Face {
        const char* name;
        double ascent;  // of the em
    };
    constexpr Face kSerifBold{"Times-Bold", 0.891}, kSerif{"Times-Roman", 0.891}, kSerifItalic{"Times-Italic", 0.891},
        kSans{"Helvetica", 0.905}, kSansBold{"Helvetica-Bold", 0.905}, kMono{"Courier", 0.833};
    auto showFromTop = [&](const Face& face, int points, int x, int y, std::string_view text, bool underline) {
        const int em = points * dpi / 72;
        const int baseline = y + static_cast<int>(em * face.ascent + 0.5);
        ps << PsFont(face.name, em);
        ps.Ints({x, baseline}) << "moveto " << PsString(text) << " show";
        if (underline)  // under the baseline by a tenth of the em, as thick as a fourteenth
            ps << " " << std::to_string(x) << " " << std::to_string(baseline + em / 10) << " currentpoint pop "
               << std::to_string(x) << " sub " << std::to_string(std::max(1, em / 14)) << " rectfill";
        ps << "\n";
    };
    showFromTop(kSerifBold, 28, m + dpi / 4, m + dpi / 8, "KORV sample page", false);
    const int textX = w / 2 + dpi / 4;
    int y = top + dpi * 5 / 2;
    const struct {
        Face face;
        int points;
        bool underline;
        const char* text;
    } samples[] = {
        {kSans, 8, false, "Arial 8 pt: the quick brown fox"},
        {kSans, 12, false, "Arial 12 pt: jumps over"},
        {kSerifItalic, 14, false, "Times 14 pt italic"},
        {kMono, 10, false, "Courier New 10 pt: 0123456789"},
        {kSansBold, 18, true, "Arial 18 pt bold"},
        {kSerif, 24, false, "Times 24 pt"},
    };
    for (const auto& t : samples) {
        showFromTop(t.face, t.points, textX, y, t.text, t.underline);
        y += t.points * dpi / 72 * 3 / 2;
    }

    // The monochrome bitmap at its own size and twice as large: palette
    // entry 0 black, 1 white, painted both (SRCCOPY).
    {
        struct {
            BITMAPINFO info;
            RGBQUAD second;
        } mono;
        const std::vector<BYTE> bits = sample::MonoBitmap(160, mono.info, mono.second);
        const std::string samplesOf(bits.begin(), bits.end());  // rows of 20 bytes, no padding
        for (const auto& [x, size] : {std::pair{textX, 160}, std::pair{textX + dpi / 2, dpi}})
            PsImage(ps, x, y, size, size, 160, 160, "/DeviceGray", "/BitsPerComponent 1 /Decode [0 1]", samplesOf);
    }

    // Turned text from its baseline's start (the page's y runs down, so a
    // turn up the page is a negative angle here), the formula in the
    // symbol face, whose codes are the same, and the dingbats line with
    // the nearest dingbats of ZapfDingbats: scissors, telephone, two boxes
    // for the folders, aeroplane, a circle for the face, a pointing hand, a
    // check mark and a shadowed box for the ticked ballot box.
    const int bottom = h - m - dpi / 4;
    ps << "gsave ";
    ps.Ints({m + dpi / 2, bottom}) << "translate -90 rotate " << PsFont("Helvetica", 14 * dpi / 72)
                                   << "0 0 moveto (Turned 90 degrees) show grestore\ngsave ";
    ps.Ints({m + dpi, bottom}) << "translate -30 rotate " << PsFont("Times-Bold", 14 * dpi / 72)
                               << "0 0 moveto (Turned 30 degrees) show grestore\n";
    ps << PsFont("Symbol", 18 * dpi / 72);
    ps.Ints({textX, y + dpi * 3 / 2}) << "moveto " << PsString("a + b = g,  D \xB9 S p r \xD7 m") << " show\n";
    ps << PsFont("ZapfDingbats", 18 * dpi / 72);
    ps.Ints({textX, y + dpi * 2}) << "moveto " << PsString("\"%op( m+3r") << " show\n";

    // Bitmaps of 32 bits with bit fields (each field's value to 8 bits)
    // and of 8 bits coded in runs (decoded to its palette's indices), under
    // the picture.
    const int row = top + dpi * 9 / 2 + dpi / 8;
    {
        std::vector<DWORD> info;
        const std::vector<BYTE> bits = sample::FieldsBitmap(96, 64, info);
        const DWORD* masks = info.data() + sizeof(BITMAPINFOHEADER) / 4;
        std::string rgb;
        for (size_t i = 0; i + 4 <= bits.size(); i += 4) {
            DWORD v;
            std::memcpy(&v, &bits[i], 4);
            for (int c = 0; c < 3; ++c) {
                const DWORD mask = masks[c];
                int shift = 0;
                while (shift < 32 && !((mask >> shift) & 1)) ++shift;
                const DWORD most = mask >> shift;
                rgb += static_cast<char>(most ? ((v & mask) >> shift) * 255 / most : 0);
            }
        }
        PsImage(ps, m + dpi * 3 / 4, row, dpi * 6 / 5, dpi * 4 / 5, 96, 64, "/DeviceRGB",
                "/BitsPerComponent 8 /Decode [0 1 0 1 0 1]", rgb);
    }
    {
        std::vector<DWORD> info;
        const std::vector<BYTE> coded = sample::CodedBitmap(96, 64, info);
        const DWORD* colours = info.data() + sizeof(BITMAPINFOHEADER) / 4;
        std::string palette = "[/Indexed /DeviceRGB 3 <";
        for (int i = 0; i < 4; ++i) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%06x", static_cast<unsigned>(colours[i] & 0xFFFFFF));  // 0x00RRGGBB
            palette += hex;
        }
        palette += ">]";
        const std::vector<BYTE> pixels = DecodeRle8(coded, 96, 64);
        PsImage(ps, m + dpi * 2, row, dpi * 6 / 5, dpi * 4 / 5, 96, 64, palette, "/BitsPerComponent 8 /Decode [0 255]",
                std::string(pixels.begin(), pixels.end()));
    }
    ps << "showpage\n";
    return ps.Text();
}

// ---------------------------------------------------------------------------

// Wall and processor time (user and system, every thread) in milliseconds,
// and minor page faults.
struct Cost {
    double ms = 0, cpuMs = 0, minorFaults = 0;
};

double TvMs(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// This process so far: every thread of it counts (the driver's band coder
// runs on a thread of its own).
Cost ProcessSoFar() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    Cost c;
    c.ms = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
    c.cpuMs = TvMs(usage.ru_utime) + TvMs(usage.ru_stime);
    c.minorFaults = static_cast<double>(usage.ru_minflt);
    return c;
}

// One run of Ghostscript on the file at the resolution and page size, to a
// 1-bit raster thrown away; false when it failed. It inherits this
// process's processors, so both sides run pinned to the same ones.
bool RunGhostscript(const std::string& file, int dpi, int width, int height, Cost* cost) {
    std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw",
                                     "-r" + std::to_string(dpi), "-g" + std::to_string(width) + "x" + std::to_string(height),
                                     "-dFIXEDMEDIA", "-sOutputFile=/dev/null", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    cost->ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cost->cpuMs = TvMs(usage.ru_utime) + TvMs(usage.ru_stime);
    cost->minorFaults = static_cast<double>(usage.ru_minflt);
    return true;
}

struct Sheet {
    const char* name;
    Draw draw;
    std::string (*postScript)(int width, int height, int dpi);
    int pages;  // the long run of each side; the peer's cost is the slope from its 1-page run
    SHORT halftoning;
    double ofPeer;  // the goal: ours at most this multiple of the peer's processor time
};

constexpr int kRounds = 3;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
double Least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Most(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Three rounds, each ours then the peer's two runs (1 page, `pages`
// pages), so that a machine whose speed moves moves both. Per round: our
// wall and processor time per sheet over `pages` sheets in a row after a
// warm one (a sheet timed alone right after Ghostscript would find the
// caches full of Ghostscript's), and the peer's as the slope between its
// runs (its start-up, font loading and exit fall out).
void Compare(benchmark::State& state, Setup setup, Sheet sheet, std::string folder) {
    Document doc;
    std::string error;
    if (!doc.Open(setup, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int width = doc.Width(), height = doc.Height();
    const std::string stem = folder + "/" + sheet.name + "-" + std::to_string(setup.dpi);
    const std::string one = stem + "-1.ps", many = stem + "-n.ps";
    {
        const std::string page = sheet.postScript(width, height, setup.dpi);
        std::ofstream(one, std::ios::binary) << page;
        std::ofstream out(many, std::ios::binary);
        for (int i = 0; i < sheet.pages; ++i) out << page;
    }
    const double loadBefore = LoadAverage();
    StartPage(doc.Dc());
    sheet.draw(doc.Dc(), width, height);
    EndPage(doc.Dc());
    std::vector<double> oursMs, oursCpu, oursFaults, peerMs, peerCpu, xWall, xCpu;
    const double n = sheet.pages;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const Cost start = ProcessSoFar();
            for (int i = 0; i < sheet.pages; ++i) {
                StartPage(doc.Dc());
                sheet.draw(doc.Dc(), width, height);
                EndPage(doc.Dc());
            }
            const Cost end = ProcessSoFar();
            oursMs.push_back((end.ms - start.ms) / n);
            oursCpu.push_back((end.cpuMs - start.cpuMs) / n);
            oursFaults.push_back((end.minorFaults - start.minorFaults) / n);
            Cost peerOne, peerMany;
            if (!RunGhostscript(one, setup.dpi, width, height, &peerOne) ||
                !RunGhostscript(many, setup.dpi, width, height, &peerMany)) {
                state.SkipWithError("Ghostscript failed (bench/peer/install_ghostscript.sh installs it)");
                return;
            }
            peerMs.push_back(std::max(0.01, (peerMany.ms - peerOne.ms) / (n - 1)));
            peerCpu.push_back(std::max(0.01, (peerMany.cpuMs - peerOne.cpuMs) / (n - 1)));
            xWall.push_back(oursMs.back() / peerMs.back());
            xCpu.push_back(oursCpu.back() / peerCpu.back());
        }
        state.SetIterationTime(Median(oursMs) / 1e3);
    }
    state.counters["ours_ms"] = Median(oursMs);
    state.counters["peer_ms"] = Median(peerMs);
    state.counters["x_peer"] = Median(xWall);
    state.counters["ours_cpu_ms"] = Median(oursCpu);
    state.counters["peer_cpu_ms"] = Median(peerCpu);
    state.counters["x_peer_cpu"] = Median(xCpu);
    state.counters["x_cpu_least"] = Least(xCpu);
    state.counters["x_cpu_most"] = Most(xCpu);
    state.counters["x_wall_least"] = Least(xWall);
    state.counters["x_wall_most"] = Most(xWall);
    state.counters["minflt"] = Median(oursFaults);
    state.counters["goal"] = sheet.ofPeer;
    // Met only when every round's processor-time ratio meets the goal.
    state.counters["met"] = Most(xCpu) <= sheet.ofPeer ? 1 : 0;
    state.counters["load"] = std::max(loadBefore, LoadAverage());
    char label[160];
    std::snprintf(label, sizeof label, "cpu x %.2f %.2f %.2f; wall x %.2f %.2f %.2f; %d pages", xCpu[0], xCpu[1], xCpu[2],
                  xWall[0], xWall[1], xWall[2], sheet.pages);
    state.SetLabel(label);
}

// Pins this process, and with it every Ghostscript it starts, to the
// processors KORV_BENCH_CPUS names ("2,3"), by default the last one this
// process may use: two processors of a virtual machine can run the same
// code at different speeds for minutes, and with two named each side's
// round would go by where the scheduler put it. Returns what it pinned to.
std::string PinProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return "not pinned";
    std::vector<int> cpus;
    if (const char* wanted = std::getenv("KORV_BENCH_CPUS"); wanted && *wanted) {
        for (const char* p = wanted; *p;) {
            char* end = nullptr;
            const long cpu = std::strtol(p, &end, 10);
            if (end == p) break;
            cpus.push_back(static_cast<int>(cpu));
            p = *end ? end + 1 : end;
        }
    } else {
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.empty(); --cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.insert(cpus.begin(), cpu);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string named;
    for (int cpu : cpus) {
        CPU_SET(cpu, &set);
        named += (named.empty() ? "" : ",") + std::to_string(cpu);
    }
    if (cpus.empty() || sched_setaffinity(0, sizeof set, &set) != 0) return "not pinned";
    return named;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    korv::testsupport::TestMachine machine;
    if (!MakeBenchMachine(machine, "bench_peer")) return 1;
    char folder[] = "/tmp/korv-peer-XXXXXX";
    if (!mkdtemp(folder)) return 1;

    const std::string pinned = PinProcessors();
    benchmark::AddCustomContext("processors", pinned);
    benchmark::AddCustomContext("load_at_start", std::to_string(LoadAverage()));
    // Pages of each run: 200 for text and the sample page (sheets of a few
    // ms, whose slope the peer's start-up would blur over fewer), 20 for the
    // rest.
    const Sheet sheets[] = {
        {"text", TextPage, TextSheetPs, 200, 1, 1.0},           // at most the peer's time
        {"vector", VectorPage, VectorSheetPs, 20, 1, 0.5},     // at most half the peer's
        {"hatch_chart", HatchChart, HatchSheetPs, 20, 1, 0.6}, // stay at 0.6 or less
        {"photo_smooth", PhotoPage, PhotoSheetPs, 20, 0, 0.6},
        {"photo_pattern1", PhotoPage, PhotoSheetPs, 20, 1, 0.6},
        {"photo_pattern2", PhotoPage, PhotoSheetPs, 20, 2, 0.6},
        {"sample_page", SamplePage, SamplePagePs, 200, 1, 1.0},  // at most the peer's time
    };
    for (const auto& [dpi, paper] : {std::pair{600, kLetter}, std::pair{300, kA4}}) {
        for (const Sheet& sheet : sheets) {
            Setup setup;
            setup.dpi = dpi;
            setup.paper = paper;
            setup.halftoning = sheet.halftoning;
            const std::string name = std::string(sheet.name) + "/" + std::to_string(dpi) + "dpi/" + paper.name;
            benchmark::RegisterBenchmark(name.c_str(), Compare, setup, sheet, std::string(folder))
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // KORV_BENCH_KEEP_PS=1 keeps the PostScript files (each sheet's 1-page
    // file is "<sheet>-<dpi>-1.ps") to be looked at.
    if (const char* keep = std::getenv("KORV_BENCH_KEEP_PS"); keep && keep[0] == '1') {
        std::fprintf(stderr, "bench_peer: the PostScript files are kept in %s\n", folder);
    } else {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    const korv::bench::KeptModules kept(machine.Root());
    machine.TearDown(0);
    kept.Restore();
    return 0;
}
