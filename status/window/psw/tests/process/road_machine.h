// A machine for the status road end to end: a spooler service runs the
// language monitor, the real status manager, the engine and a simulated
// printer behind the port monitor stand-in; the test's own process is the
// printer's status window in the spooler's session (as on XP), bound to the
// installed ZUD1PMN.DLL and ZUDSMK.DLL, and prints multi-page jobs through
// the spooler. The printer is changed through the simulator's named events.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "plat/spooler.h"
#include "plat/user.h"
#include "psw.h"
#include "end_window.h"
#include "pump_until.h"
#include "service_road.h"
#include "testsupport/stream_builder.h"

namespace road_machine {

namespace fs = std::filesystem;

using psw_road::kPort;
using psw_road::kPrinter;

inline std::string PictureDir() {
    const char* dir = getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

// Sets one of the simulator's named events ("PaperOut", "JamAtNextPage", ...).
inline void Fire(const char16_t* event) { ASSERT_TRUE(psw_road::Fire(event)) << "simulator event"; }

class RoadMachine : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korv-road-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root_ = folder;
        psw_road::RoadFiles files{ZUDMONK_PATH, ZUDSMK_PATH, ZUD1EMN_PATH, KORVSIMP_PATH, ZUD1PMN_PATH,
                                  RpcServerProgram(), KORV_SPOOLSV, KORV_BROKER_PROGRAM};
        std::string error;
        ASSERT_TRUE(psw_road::BuildRoadMachine(root_, files, 10, &error)) << error;
        StartService();
        if (HasFatalFailure()) return;
        // A status request opens the port: the monitor loads the status manager.
        ASSERT_TRUE(psw_road::AskStatus(kPrinter)) << GetLastError();
        for (int i = 0; i < 20000 && !StatusManagerWindow(); ++i) Sleep(10);
        ASSERT_NE(StatusManagerWindow(), nullptr);
        BeforeWindow();
        if (HasFatalFailure()) return;
        OpenWindow();
    }

    void TearDown() override {
        psw_pictures::EndWindowOfThisProcess();
        BeforeServiceEnds();
        const std::string log = psw_road::EndRoadMachine(root_, service_, HasFailure());
        if (HasFailure()) std::cerr << "spoolsv.log:\n" << log << "\n";
    }

    // What the machine needs before the window opens (settings, schemes).
    virtual void BeforeWindow() {}
    // Called with the window made, before the status client opens: a
    // test's own view of the window's messages goes in here.
    virtual void WindowMade(HWND) {}
    // The RPC server program the status manager starts for windows of
    // other sessions; none by default.
    virtual std::string RpcServerProgram() const { return {}; }
    // Called with the console window gone, before the service ends.
    virtual void BeforeServiceEnds() {}

    void StartService() {
        const std::string error = service_.Start(KORV_SPOOLSV, root_);
        ASSERT_TRUE(error.empty()) << error;
    }

    // The printer's window as the per-printer process opens it: the bound
    // libraries, the window, the status client and the first status.
    void OpenWindow() {
        PswProcess& p = Psw();
        Win() = PswWindow{};
        lstrcpynW(p.printerName, kPrinter, int(PSW_PRINTER_CCH));
        lstrcpynW(p.portName, kPort, int(PSW_PORT_CCH));
        InitCommonControls();
        ASSERT_TRUE(BindLibraries(GetModuleHandleW(nullptr)));
        ASSERT_NE(CreatePswWindow(GetModuleHandleW(nullptr)), nullptr);
        PswWindow& w = Win();
        WindowMade(w.main);
        UpdateJobControls(true, true);
        ASSERT_TRUE(p.fn.OpenPrinter(w.main, p.printerName, p.portName, &p.client));
        if (w.record.empty() && p.fn.GetPrinterStatus(p.client, TRUE) == 0) ArmPswTimer(PSW_TIMER_STATUS_RETRY, 3000);
        p.fn.JobRequest(p.client, SM_REQ_REGISTER_SESSION, 0);
        ASSERT_TRUE(PumpUntil([&] { return !w.record.empty(); })) << "no first status";
    }

    // Runs the window's messages until the condition holds; false when a
    // long platform-clock guard came first.
    static bool PumpUntil(const std::function<bool()>& condition) {
        return psw_pictures::PumpUntil(Win().main, condition, 300000);
    }

    // A job of `sheets` small A4 pages through the spooler, one spooler page each.
    static void Print(const std::u16string& document, size_t sheets) {
        HANDLE h = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, nullptr)) << GetLastError();
        std::u16string name = document, type = u"RAW";
        DOC_INFO_1W doc{name.data(), nullptr, type.data()};
        ASSERT_NE(StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u) << GetLastError();
        korv::testsupport::SetupSpec spec;
        spec.resolution = 0x11;
        spec.bytesPerLine = 64;
        spec.lines = 403;
        spec.paperWidth = 512;
        spec.paperHeight = 400;
        std::vector<korv::testsupport::Line> rows(spec.lines - 3u, korv::testsupport::Line(spec.bytesPerLine, 0));
        for (size_t y = 0; y < rows.size(); ++y) rows[y][y % spec.bytesPerLine] = 0x81;
        for (size_t sheet = 0; sheet < sheets; ++sheet) {
            korv::testsupport::StreamBuilder b;
            if (sheet == 0) b.JobHeader();
            b.Sheet(9, spec, rows);
            if (sheet + 1 == sheets) b.JobEnd();
            ASSERT_TRUE(StartPagePrinter(h));
            DWORD written = 0;
            ASSERT_TRUE(WritePrinter(h, b.bytes.data(), DWORD(b.bytes.size()), &written));
            EXPECT_EQ(written, DWORD(b.bytes.size()));
            EndPagePrinter(h);
        }
        ASSERT_TRUE(EndDocPrinter(h));
        ClosePrinter(h);
    }

    static void Save(const std::string& name) {
        if (PictureDir().empty()) return;
        EXPECT_TRUE(plat::user::SavePicture(Win().main, PictureDir() + "/" + name)) << name;
    }

    std::string root_;
    korv::testsupport::SpoolerService service_;
};

}  // namespace road_machine
