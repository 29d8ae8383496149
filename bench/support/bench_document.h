// A document on the package's printer of a benchmark machine, opened as an
// application opens one (a first DC for the driver's defaults, a DC with
// the settings, StartDoc), with the driver's job stream at hand: its
// counters and a digest of every byte it writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dc.h"
#include "job_stream.h"
#include "korv/driver_devmode.h"
#include "korv/models.h"
#include "korv/settings.h"
#include "pdev.h"
#include "testsupport/test_machine.h"
#include "windows.h"

namespace korv::bench {

inline constexpr const char16_t* kPrinter = u"Bench Laser";

struct Paper {
    const char* name;
    SHORT code;
    const char16_t* form;
};
inline constexpr Paper kLetter{"Letter", DMPAPER_LETTER, u"Letter"};
inline constexpr Paper kA4{"A4", DMPAPER_A4, u"A4"};

// What a sheet is printed with.
struct Setup {
    int dpi = 600;
    Paper paper = kLetter;
    SHORT halftoning = 1;  // 0 Smooth, 1 Pattern 1, 2 Pattern 2
    SHORT nupIndex = 0;    // 0, 1, 2, 3, 4: 1, 2, 4, 8, 9 pages per sheet
};

inline int PagesPerSheet(SHORT nupIndex) {
    static constexpr int kPages[] = {1, 2, 4, 8, 9};
    return kPages[nupIndex];
}

// A machine in a temporary folder with the package's printer kPrinter (the
// built ZUD1K.DLL and ZUDRENN.DLL named by the program's ZUD1K_PATH and
// ZUDRENN_PATH). False, with the reason on stderr, when it cannot be made.
inline bool MakeBenchMachine(korv::testsupport::TestMachine& machine, const char* program) {
    korv::testsupport::PrinterSpec printer;
    printer.name = kPrinter;
    const std::string prefix = std::string("korv-") + program;
    if (machine.CreateWithPrinter(prefix, korv::testsupport::PackageDriver(ZUD1K_PATH, ZUDRENN_PATH), printer))
        return true;
    std::fprintf(stderr, "%s: %s\n", program, machine.Error().c_str());
    return false;
}

// FNV-1a of every byte the job streams of this process wrote through
// Document; ResetStreamDigest starts it again.
inline uint64_t& StreamDigest() {
    static uint64_t digest = 14695981039346656037ull;
    return digest;
}
inline void ResetStreamDigest() { StreamDigest() = 14695981039346656037ull; }

inline BOOL WINAPI DigestingWrite(HANDLE printer, LPVOID data, DWORD size, LPDWORD written) {
    uint64_t& h = StreamDigest();
    for (DWORD i = 0; i < size; ++i) h = (h ^ static_cast<const BYTE*>(data)[i]) * 1099511628211ull;
    return WritePrinter(printer, data, size, written);
}

// A document open on a printer DC with the settings of a Setup.
class Document {
public:
    ~Document() { Close(); }

    bool Open(const Setup& setup, std::string* error) {
        // A first DC loads the driver, whose defaults the settings start from.
        HDC probe = korv::testsupport::TestMachine::CreatePrinterDC(kPrinter);
        if (!probe) return Fail(error, "no printer DC");
        DRIVER_DEVMODE dm{};
        const BOOL filled = FillDefaultDevmode(GetModuleHandleW(u"ZUD1K.DLL"), &dm, KORV_MODEL_A10,
                                               setup.paper.code == DMPAPER_A4);
        DeleteDC(probe);
        if (!filled) return Fail(error, "no default settings");
        DEVMODEW& pub = dm.dmPublic;
        pub.dmFields |= DM_PAPERSIZE | DM_PRINTQUALITY | DM_YRESOLUTION | DM_ORIENTATION | DM_FORMNAME;
        pub.dmPaperSize = setup.paper.code;
        std::memset(pub.dmFormName, 0, sizeof pub.dmFormName);
        std::char_traits<char16_t>::copy(pub.dmFormName, setup.paper.form,
                                         std::char_traits<char16_t>::length(setup.paper.form));
        pub.dmPrintQuality = pub.dmYResolution = static_cast<SHORT>(setup.dpi);
        pub.dmOrientation = DMORIENT_PORTRAIT;
        dm.dmPrivate.wHalftoning = setup.halftoning;
        dm.dmPrivate.wPagesPerSheet = setup.nupIndex;
        dc_ = korv::testsupport::TestMachine::CreatePrinterDC(kPrinter, &pub);
        if (!dc_) return Fail(error, "no printer DC with the settings");
        width_ = GetDeviceCaps(dc_, HORZRES);
        height_ = GetDeviceCaps(dc_, VERTRES);
        DOCINFOW doc{sizeof(DOCINFOW), u"Benchmark", nullptr, nullptr, 0};
        if (StartDocW(dc_, &doc) <= 0) return Fail(error, "StartDoc failed");
        started_ = true;
        auto dc = gdi::FindDc(dc_);
        PDEV* pdev = dc && dc->instance ? reinterpret_cast<PDEV*>(dc->instance->device->dhpdev) : nullptr;
        stream_ = pdev ? pdev->pJobStream : nullptr;
        if (!stream_) return Fail(error, "the driver has no job stream");
        if (!stream_->HasRenderer()) return Fail(error, "the driver found no renderer");
        stream_->bTimed = TRUE;
        // KORV_BENCH_WORKER=0: the band work on the drawing thread alone; 1:
        // the coding on the driver's worker thread; 2: the early renderings
        // too (unset: the driver's own way); each way in the same build.
        if (const char* worker = std::getenv("KORV_BENCH_WORKER"); worker && worker[0] >= '0' && worker[0] <= '2')
            stream_->SetWorker(worker[0] != '0', worker[0] == '2');
        return true;
    }

    void Close() {
        if (dc_) {
            if (started_) AbortDoc(dc_);  // the spool file goes with the job
            DeleteDC(dc_);
        }
        dc_ = nullptr;
        started_ = false;
        stream_ = nullptr;
    }

    // While on, every byte the stream writes goes into StreamDigest.
    void Digest(bool on) { stream_->SetOutput(on ? DigestingWrite : nullptr); }

    HDC Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    const JS_COUNTERS& Counters() const { return stream_->counters; }
    JobStream* Stream() const { return stream_; }

private:
    static bool Fail(std::string* error, const char* what) {
        *error = what;
        return false;
    }

    HDC dc_ = nullptr;
    bool started_ = false;
    JobStream* stream_ = nullptr;
    int width_ = 0, height_ = 0;
};

}  // namespace korv::bench
