// Fixtures for the driver's output side: a machine with (or without) the
// renderer in the driver directory's "3" folder, a recording writer in
// place of WritePrinter, and a driver-instance stand-in for the band store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "band_store.h"
#include "job_stream.h"
#include "pdev.h"
#include "plat/machine.h"
#include "streamcheck/stream_check.h"

namespace graphics_test {

// What the job stream hands to its output function.
struct Recorder {
    std::vector<BYTE> bytes;
    std::vector<DWORD> calls;  // bytes asked for by each call
    DWORD failAt = 0;          // 1-based call that fails (0: none)
    DWORD shortFrom = 0;       // from this call on, only half is taken (0: never)
    DWORD zeroAt = 0;          // call that takes nothing but answers TRUE
    DWORD failError = ERROR_WRITE_FAULT;
};
inline Recorder* g_recorder = nullptr;

inline BOOL WINAPI RecordWrite(HANDLE, LPVOID buffer, DWORD size, LPDWORD written) {
    Recorder& r = *g_recorder;
    r.calls.push_back(size);
    DWORD call = static_cast<DWORD>(r.calls.size());
    *written = 0;
    if (call == r.failAt) {
        SetLastError(r.failError);
        return FALSE;
    }
    if (call == r.zeroAt) return TRUE;
    DWORD take = r.shortFrom && call >= r.shortFrom && size > 1 ? size / 2 : size;
    const BYTE* p = static_cast<const BYTE*>(buffer);
    r.bytes.insert(r.bytes.end(), p, p + take);
    *written = take;
    return TRUE;
}

// A driver instance with its private heap and a halftone data entry of
// 264 records, record i filled with the byte i (so each is told apart).
class TestPdev {
public:
    explicit TestPdev(WORD dpi = 600) {
        heap_ = HeapCreate(0, 8192, 0);
        void* memory = HeapAlloc(heap_, HEAP_ZERO_MEMORY, sizeof(PDEV));
        pdev_ = new (memory) PDEV();
        pdev_->hHeap = heap_;
        pdev_->dwSignature = pdev_->dwSignature2 = PDEV_SIGNATURE;
        pdev_->wResolution = static_cast<SHORT>(dpi);
        pdev_->wBandHeight = static_cast<SHORT>(dpi == 600 ? 104 : 208);
        pdev_->cPagesStarted = 1;
        pdev_->cbHalftoneData = HALFTONE_RECORDS_600 * HALFTONE_RECORD_SIZE;
        pdev_->pHalftoneData = static_cast<BYTE*>(pdev_->AllocZeroed(pdev_->cbHalftoneData));
        for (DWORD i = 0; i < HALFTONE_RECORDS_600; ++i)
            std::memset(pdev_->pHalftoneData + i * HALFTONE_RECORD_SIZE + 6, static_cast<int>(i), 128);
    }
    ~TestPdev() { HeapDestroy(heap_); }
    TestPdev(const TestPdev&) = delete;
    TestPdev& operator=(const TestPdev&) = delete;
    PDEV* operator->() const { return pdev_; }
    PDEV* get() const { return pdev_; }

private:
    HANDLE heap_ = nullptr;
    PDEV* pdev_ = nullptr;
};

// Paper geometry as the sheet lies in the printer, from the printer's
// paper table rows (300-dpi dots) at a resolution.
struct Paper {
    LONG code;
    DWORD unit, width, height, printableWidth, printableHeight, left, top;
};
inline constexpr Paper kLetter{1, 1000, 8500, 11000, 2432, 3180, 59, 60};
inline constexpr Paper kA4{9, 254, 2100, 2970, 2368, 3388, 56, 60};
inline constexpr Paper kPostcard{570, 1000, 3000, 5000, 768, 1380, 66, 60};

inline SHEET_INFO SheetOf(const Paper& p, WORD dpi, const WCHAR* name = u"Letter") {
    SHEET_INFO s{};
    s.lPaperCode = p.code;
    s.pszFormName = name;
    s.dwPaperSource = 7;
    s.wResolution = dpi;
    s.bTonerDensity = 31;
    s.bImageRefinement = 1;
    s.wLeft = static_cast<WORD>(p.left * dpi / 300);
    s.wTop = static_cast<WORD>(p.top * dpi / 300);
    s.wLineWidth = static_cast<WORD>(p.printableWidth * dpi / 300 - 1);
    s.wLineCount = static_cast<WORD>(p.printableHeight * dpi / 300 - 1);
    s.wPaperWidth = static_cast<WORD>(p.width * dpi / p.unit);
    s.wPaperHeight = static_cast<WORD>(p.height * dpi / p.unit);
    return s;
}

inline BAND_GEOMETRY GeometryOf(const SHEET_INFO& s) {
    return {s.wLineCount, static_cast<WORD>(s.wResolution == 600 ? 104 : 208), s.wLineWidth};
}

// A rectangle of a pattern, rows top..bottom-1 and columns left..right-1,
// recorded into every band of the list it crosses.
inline void FillBandRect(BandList* list, LONG top, LONG left, LONG bottom, LONG right, WORD pattern) {
    for (WORD band = list->BandOfRow(top); band <= list->BandOfRow(bottom - 1); ++band) {
        RplBlock* block = list->GetBandBlockFor(band, 64);
        ASSERT_NE(block, nullptr);
        LONG t = std::max<LONG>(top, block->FirstRow()), b = std::min<LONG>(bottom, block->LastRow() + 1);
        ASSERT_TRUE(block->SetRopAndPattern(0xF0, pattern));
        ASSERT_TRUE(block->Rect(t, left, b, right));
    }
}

inline korv::streamcheck::Report Check(const std::vector<BYTE>& bytes) {
    return korv::streamcheck::CheckStream(bytes.data(), bytes.size());
}

// A fresh machine; the renderer is copied into the driver directory's "3"
// folder unless the test leaves it out.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/korv-jobstream-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        plat::machine::Reload();
        InitializeCriticalSection(&lock_);
        g_recorder = &recorder_;
        if (withRenderer_) InstallRenderer();
    }
    void TearDown() override {
        g_recorder = nullptr;
        DeleteCriticalSection(&lock_);
        ::unsetenv("KORV_MACHINE");
        plat::machine::Reload();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string DriverDir3() const { return root_ + "/drive_c/WINDOWS/system32/spool/drivers/w32x86/3"; }
    void InstallRenderer() {
        std::filesystem::create_directories(DriverDir3());
        std::filesystem::copy_file(ZUDRENN_PATH, DriverDir3() + "/ZUDRENN.DLL",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    JobStream* NewStream() { return JobStream::Create(reinterpret_cast<HANDLE>(0x1234), &lock_, RecordWrite); }

    bool withRenderer_ = true;
    std::string root_;
    CRITICAL_SECTION lock_{};
    Recorder recorder_;
};

}  // namespace graphics_test
