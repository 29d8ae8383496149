// A machine with the package's printer for the overlay code that this test
// program carries itself (with the library's resources): the printer's
// overlay data, sample files on the machine's disk, memory DCs to draw on.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../src/overlay.h"
#include "../flagged_app.h"
#include "overlaysamples/overlay_samples.h"
#include "plat/machine.h"
#include "streamcheck/stream_check.h"
#include "testsupport/test_machine.h"

namespace overlaytest {

namespace samples = korv::overlaysamples;

inline const char16_t kPrinter[] = u"Office Laser";

// Each char becomes one UTF-16 unit with no code page involved, so only ASCII text comes through
// unchanged.
inline std::u16string Widen(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }
inline std::string Narrow(const char16_t* s) {
    std::string out;
    // Works on UTF-16 units, not characters: a unit of 128 or more becomes one '?', so a surrogate
    // pair becomes two.
    for (; *s; ++s) out.push_back(*s < 128 ? char(*s) : '?');
    return out;
}

class OverlayMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One machine serves all tests of a suite, so its disk and printer data carry over from
        // test to test; SetUp therefore clears the overlay values each time.
        machine_ = new korv::testsupport::TestMachine;
        // The whole driver: printing runs through the graphics driver and
        // the library's document events.
        korv::testsupport::DriverSpec driver = korv::testsupport::PackageDriver(ZUD1K_PATH, ZUDRENN_PATH);
        driver.files.emplace_back(KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL");
        ASSERT_TRUE(machine_->CreateWithPrinter("korv-ui-overlay", driver)) << machine_->Error();
    }
    static void TearDownTestSuite() {
        delete machine_;
        machine_ = nullptr;
    }
    void SetUp() override {
        printer_ = machine_->OpenPrinter();
        // A failure here leaves SetUp before the null handle is used. TearDown still runs then,
        // which is why it checks the handle before closing it.
        ASSERT_NE(printer_, nullptr) << machine_->Error();
        ClearOverlayData();
    }
    void TearDown() override {
        // The environment belongs to the whole process, so a value left set would reach the next
        // test.
        unsetenv("KORV_PROGRAM_PATH");
        if (printer_) ClosePrinter(printer_);
    }

    void ClearOverlayData() {
        // Results are ignored on purpose: a value that the last test never wrote is simply not
        // there to delete.
        for (const char16_t* name : {u"OVER-FilePos", u"OVER-Order", u"OVER-Unit", u"OVER-Left", u"OVER-Top",
                                     u"OVER-Width", u"OVER-Height", u"OVER-SLeft", u"OVER-STop", u"OVER-SWidth",
                                     u"OVER-SHeight", u"OVER-DirName", u"OVER-FilterIndex"})
            DeletePrinterDataW(printer_, const_cast<LPWSTR>(name));
        for (int i = 1; i <= 9; ++i) DeletePrinterDataW(printer_, const_cast<LPWSTR>(HistoryName(i).c_str()));
    }
    // Builds the place as a single digit, so it holds for 0 to 9 only: place 3 gives
    // OVER-FileName3.
    static std::u16string HistoryName(int place) { return u"OVER-FileName" + std::u16string(1, char16_t(u'0' + place)); }
    void SetDword(const char16_t* name, DWORD value) {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
                  DWORD(ERROR_SUCCESS));
    }
    void SetText(const std::u16string& name, const std::u16string& text) {
        // The size is in bytes and counts the terminating null: a two-character text is stored as
        // (2 + 1) * 2 = 6 bytes.
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name.c_str()), REG_SZ,
                                  reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.c_str())),
                                  DWORD(text.size() + 1) * 2),
                  DWORD(ERROR_SUCCESS));
    }
    std::u16string History(int place) {
        WCHAR buffer[OVERLAY_PATH_CHARS];
        // The marker keeps a failed read apart from an empty name, and cannot match a real path
        // because Windows file names exclude angle brackets.
        return ReadOverlayFileName(printer_, place, buffer) ? std::u16string(buffer) : u"<missing>";
    }
    // The overlay as the dialog stores it, in 1/600 inch.
    void StoreOverlay(DWORD filePos, DWORD order, DWORD left, DWORD top, DWORD width, DWORD height,
                      const std::u16string& file) {
        // A failed assertion in SetDword returns from SetDword only; the remaining values are
        // still written and the test is marked failed.
        SetDword(u"OVER-FilePos", filePos);
        SetDword(u"OVER-Order", order);
        SetDword(u"OVER-Left", left);
        SetDword(u"OVER-Top", top);
        SetDword(u"OVER-Width", width);
        SetDword(u"OVER-Height", height);
        // Only place 1 of the history is written; the other places keep what they held.
        SetText(HistoryName(1), file);
    }

    // A file on the machine's disk under C:\OVERLAYS; its Windows path.
    static std::u16string PutFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const auto folder = plat::machine::MapPath(u"C:\\OVERLAYS");
        EXPECT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        EXPECT_TRUE(samples::WriteSample(*folder + "/" + name, bytes));
        return u"C:\\OVERLAYS\\" + std::u16string(name.begin(), name.end());
    }

    // This program as C:\APPS\app.exe with these application flags.
    void RunAsFlaggedApp(DWORD flags) { ::RunAsFlaggedApp(printer_, flags); }

    // The job stream of a job held in the paused queue, decoded; the queue
    // is emptied and the printer resumed.
    korv::streamcheck::Report HeldJob(int job) {
        char name[32];
        // The number is padded to five digits: job 7 is read from 00007.SPL.
        std::snprintf(name, sizeof name, "/%05u.SPL", unsigned(job));
        std::ifstream in(machine_->Root() + "/drive_c/WINDOWS/system32/spool/PRINTERS" + name, std::ios::binary);
        // The file is read whole before the purge below, which removes the job it belongs to.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Purge comes before resume; the other way round, the held job could start printing.
        SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_PURGE);
        SetPrinterW(printer_, 0, nullptr, PRINTER_CONTROL_RESUME);
        korv::streamcheck::Report report = korv::streamcheck::CheckStream(bytes.data(), bytes.size());
        EXPECT_TRUE(report.ok) << (report.fault ? report.fault->Text() : "no stream");
        return report;
    }

    DRIVER_DEVMODE Defaults() {
        DRIVER_DEVMODE dm;
        FillDefaultDevmode(UiModule(), &dm, u"Velto QMT-A10", FALSE);
        return dm;
    }

    HANDLE printer_ = nullptr;
    static korv::testsupport::TestMachine* machine_;
};
inline korv::testsupport::TestMachine* OverlayMachine::machine_ = nullptr;

// A white 32-bit DIB section in a memory DC.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    DWORD* pixels = nullptr;
    int width, height;
    Canvas(int w, int h) : width(w), height(h) {
        BITMAPINFO info{};
        // The negative height makes the bitmap top-down, so row 0 comes first in memory. At 32
        // bits a row has no padding, which lets Ink index the pixels directly.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        pixels = static_cast<DWORD*>(p);
        std::memset(pixels, 0xFF, size_t(w) * size_t(h) * 4);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
    }
    ~Canvas() {
        // The DC goes first, because a bitmap cannot be deleted while it is selected into a DC.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // The mask drops the top byte, which carries no colour, so only pure black counts as ink and
    // dark grey does not. Coordinates must lie inside the canvas: at width 100, the point (5, 2)
    // reads pixel 205.
    bool Ink(int x, int y) const { return (pixels[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF) == 0; }
};

}  // namespace overlaytest
