// Our sheets against a general-purpose rasterizer in the same run. Each
// sheet is printed through the package's driver (as bench_print_road does)
// and written as PostScript from the same generators and seeds, which
// Ghostscript renders to a 1-bit raster at the same resolution and page
// size, its start-up subtracted (an empty page, with the face rendered once
// for text). Ghostscript is found on
// the PATH; bench/peer/install_ghostscript.sh installs it. bench/README.md
// explains the figures.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bench_document.h"
#include "support/sheets.h"

extern char** environ;

namespace {

using namespace korv::bench;
using Clock = std::chrono::steady_clock;

double MedianMs(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times.empty() ? 0 : times[times.size() / 2];
}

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

// What Ghostscript does before any sheet of the kind: start, and for text
// find, scale and render the face once (our sheets are timed warm too).
std::string WarmPs(int width, int height, int dpi, bool text) {
    PostScript ps(width, height, dpi);
    if (text) {
        const int size = TextSize(height);
        ps << "/Helvetica findfont [" << std::to_string(size) << " 0 0 " << std::to_string(-size)
           << " 0 0] makefont setfont 100 100 moveto (T) show\n";
    }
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

std::string HatchSheetPs(int width, int height, int dpi) {
    PostScript ps(width, height, dpi);
    // The six hatch styles as uncoloured 8 x 8 dot patterns.
    const char* strokes[] = {"0 4 moveto 8 4 lineto", "4 0 moveto 4 8 lineto", "0 0 moveto 8 8 lineto",
                             "0 8 moveto 8 0 lineto", "0 4 moveto 8 4 lineto 4 0 moveto 4 8 lineto",
                             "0 0 moveto 8 8 lineto 0 8 moveto 8 0 lineto"};
    for (int i = 0; i < 6; ++i)
        ps << "/H" << std::to_string(i) << " << /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 8 8] "
           << "/XStep 8 /YStep 8 /PaintProc { pop 1 setlinewidth " << strokes[i] << " stroke } >> matrix makepattern def\n";
    ps << "/P { [/Pattern /DeviceRGB] setcolorspace setcolor } bind def\n0 setlinewidth\n";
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

// Milliseconds of processor time (user and system) this process has used.
double ProcessCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Milliseconds Ghostscript takes for the file at the resolution and page
// size, to a 1-bit raster thrown away; negative when it failed. cpuMs, when
// given, receives its processor time (user and system), which a busy
// machine moves far less than the time on the clock.
double GhostscriptMs(const std::string& file, int dpi, int width, int height, double* cpuMs = nullptr) {
    std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw",
                                     "-r" + std::to_string(dpi), "-g" + std::to_string(width) + "x" + std::to_string(height),
                                     "-dFIXEDMEDIA", "-sOutputFile=/dev/null", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (cpuMs) {
        auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
        *cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sheet {
    const char* name;
    Draw draw;
    std::string (*postScript)(int width, int height, int dpi);
    int copies;  // pages of the sheet in one run of Ghostscript: its start-up noise shared out
    SHORT halftoning;
    // Goals: ours at most this multiple of the peer's time, or this many ms.
    double ofPeer;
    double ms;
};

void Compare(benchmark::State& state, Setup setup, Sheet sheet, std::string folder) {
    Document doc;
    std::string error;
    if (!doc.Open(setup, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int width = doc.Width(), height = doc.Height();
    const std::string file = folder + "/" + sheet.name + "-" + std::to_string(setup.dpi) + ".ps";
    const std::string empty = folder + "/warm-" + sheet.name + ".ps";
    {
        std::ofstream out(file, std::ios::binary);
        const std::string page = sheet.postScript(width, height, setup.dpi);
        for (int i = 0; i < sheet.copies; ++i) out << page;
        std::ofstream(empty) << WarmPs(width, height, setup.dpi, sheet.postScript == TextSheetPs);
    }
    // Ours: a warm sheet, then one per iteration.
    StartPage(doc.Dc());
    sheet.draw(doc.Dc(), width, height);
    EndPage(doc.Dc());
    std::vector<double> ours, peer, startUp, oursCpu, peerCpu, startUpCpu;
    for (auto _ : state) {
        // As many sheets in a row as the peer's run has pages, so that both
        // sides are timed warm: a single sheet right after a Ghostscript run
        // finds the caches full of Ghostscript.
        const auto start = Clock::now();
        const double cpuStart = ProcessCpuMs();
        for (int i = 0; i < sheet.copies; ++i) {
            StartPage(doc.Dc());
            sheet.draw(doc.Dc(), width, height);
            EndPage(doc.Dc());
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / sheet.copies;
        oursCpu.push_back((ProcessCpuMs() - cpuStart) / sheet.copies);
        state.SetIterationTime(ms / 1e3);
        ours.push_back(ms);
        // The peer by turns with ours, so a busy machine moves both.
        state.PauseTiming();
        double cpu = 0;
        peer.push_back(GhostscriptMs(file, setup.dpi, width, height, &cpu));
        peerCpu.push_back(cpu);
        startUp.push_back(GhostscriptMs(empty, setup.dpi, width, height, &cpu));
        startUpCpu.push_back(cpu);
        state.ResumeTiming();
        if (peer.back() < 0 || startUp.back() < 0) {
            state.SkipWithError("Ghostscript failed (bench/peer/install_ghostscript.sh installs it)");
            return;
        }
    }
    const double oursMs = MedianMs(ours);
    const double peerMs = std::max(0.01, (MedianMs(peer) - MedianMs(startUp)) / sheet.copies);
    state.counters["ours_ms"] = oursMs;
    state.counters["peer_ms"] = peerMs;
    state.counters["x_peer"] = oursMs / peerMs;
    // The same in processor time: the figure to read on a loaded machine.
    const double oursCpuMs = MedianMs(oursCpu);
    const double peerCpuMs = std::max(0.01, (MedianMs(peerCpu) - MedianMs(startUpCpu)) / sheet.copies);
    state.counters["ours_cpu_ms"] = oursCpuMs;
    state.counters["peer_cpu_ms"] = peerCpuMs;
    state.counters["x_peer_cpu"] = oursCpuMs / peerCpuMs;
    if (sheet.ofPeer > 0) state.counters["of_goal"] = oursMs / (peerMs * sheet.ofPeer);
    if (sheet.ms > 0) state.counters["of_goal"] = oursMs / sheet.ms;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    korv::testsupport::TestMachine machine;
    if (!MakeBenchMachine(machine, "bench_peer")) return 1;
    char folder[] = "/tmp/korv-peer-XXXXXX";
    if (!mkdtemp(folder)) return 1;

    const Sheet sheets[] = {
        {"text", TextPage, TextSheetPs, 40, 1, 1.0, 0},           // at most the peer's time
        {"vector", VectorPage, VectorSheetPs, 2, 1, 0.5, 0},      // at most half the peer's
        {"hatch_chart", HatchChart, HatchSheetPs, 4, 1, 1.0, 0},  // stay ahead
        {"photo_smooth", PhotoPage, PhotoSheetPs, 3, 0, 0, 60},   // the existing 60 ms
        {"photo_pattern1", PhotoPage, PhotoSheetPs, 3, 1, 1.0, 0},
        {"photo_pattern2", PhotoPage, PhotoSheetPs, 3, 2, 1.0, 0},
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
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    machine.TearDown(0);
    return 0;
}
