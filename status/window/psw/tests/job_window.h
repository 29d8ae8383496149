// The status window in the test's process for the job-list tests: the
// built presentation library, the status manager's functions recorded
// here, and helpers that pump the window's messages until a condition
// holds (no sleeps; a long platform-clock timer ends a wait that never
// comes true).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korv/status_manager.h"
#include "pump_until.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "psw.h"

namespace job_test {

inline std::vector<std::pair<DWORD, DWORD>>& Requests() {
    static std::vector<std::pair<DWORD, DWORD>> requests;
    return requests;
}

inline BOOL WINAPI FakeOpen(HWND, LPCWSTR, LPCWSTR, HANDLE* client) {
    *client = reinterpret_cast<HANDLE>(uintptr_t(0x5150));
    return TRUE;
}
inline BOOL WINAPI FakeClient(HANDLE) { return TRUE; }
inline BOOL WINAPI FakeStatus(HANDLE, BOOL) { return TRUE; }
inline BOOL WINAPI FakeRequest(HANDLE, DWORD code, DWORD value) {
    Requests().push_back({code, value});
    return TRUE;
}
inline BOOL WINAPI FakeRename(HANDLE, LPCWSTR) { return TRUE; }

inline std::u16string Wide(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += char16_t(*s);
    return out;
}

// The built presentation library's seven functions bound into Psw().
inline void BindPresentationLibrary(const char* pmnPath) {
    PswProcess& p = Psw();
    p.pmn = LoadLibraryW(Wide(pmnPath).c_str());
    ASSERT_NE(p.pmn, nullptr);
    const auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(p.pmn, name));
        ASSERT_NE(fn, nullptr) << name;
    };
    bind(p.fn.GetPSWInfo, "PSM_GetPSWInfo");
    bind(p.fn.GetPSWDisplay, "PSM_GetPSWDisplay");
    bind(p.fn.PrinterSpecificProc, "PSM_PrinterSpecificProc");
    bind(p.fn.CreateToolbar, "PSM_CreateToolbar");
    bind(p.fn.GetMenuHelpText, "PSM_GetMenuHelpText");
    bind(p.fn.GetToolTipText, "PSM_GetToolTipText");
    bind(p.fn.GetFileName, "PSM_GetFileName");
}

// Binds the presentation library and creates the main window for a printer.
inline void CreateJobWindow(const char16_t* printer, const char* pmnPath) {
    Requests().clear();
    plat::user::script::Reset();
    Win() = PswWindow{};
    PswProcess& p = Psw();
    lstrcpynW(p.printerName, printer, int(PSW_PRINTER_CCH));
    lstrcpynW(p.portName, u"LPT1:", int(PSW_PORT_CCH));
    BindPresentationLibrary(pmnPath);
    if (::testing::Test::HasFatalFailure()) return;
    p.fn.OpenPrinter = FakeOpen;
    p.fn.ClosePrinter = FakeClient;
    p.fn.GetPrinterStatus = FakeStatus;
    p.fn.JobRequest = FakeRequest;
    p.fn.ChangePrinterName = FakeRename;
    p.fn.StartPolling = FakeClient;
    p.fn.StopPolling = FakeClient;
    p.client = reinterpret_cast<HANDLE>(uintptr_t(0x5150));
    if (!p.heapLockReady) {
        InitializeCriticalSection(&p.heapLock);
        p.heapLockReady = true;
    }
    ASSERT_TRUE(RegisterPswClasses(GetModuleHandleW(nullptr)));
    ASSERT_NE(CreatePswWindow(GetModuleHandleW(nullptr)), nullptr);
    UpdateJobControls(true, true);
    ShowWindow(Win().main, SW_SHOW);
}

// Stops the job-watching thread (when one runs) and ends the window.
inline void DestroyJobWindow() {
    PswProcess& p = Psw();
    StopJobWatch();
    if (Win().main && IsWindow(Win().main)) DestroyWindow(Win().main);
    // The quit message DestroyWindow posts is not for the next test.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (p.printer) ClosePrinter(p.printer);
    p.printer = nullptr;
    FreeBoundLibraries();
    p.client = nullptr;
    Win() = PswWindow{};
}

// Dispatches the window's messages until the condition holds; false when
// the guard timer (platform clock) fired first.
inline bool PumpUntil(const std::function<bool()>& condition) { return psw_pictures::PumpUntil(Win().main, condition); }

// The waiting list's cells, row by row.
inline std::vector<std::vector<std::u16string>> WaitingCells() { return plat::user::script::Rows(Win().waiting); }

inline std::string PictureDir() {
    const char* dir = std::getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

inline void SavePicture(const std::string& name) {
    if (PictureDir().empty()) return;
    EXPECT_TRUE(plat::user::SavePicture(Win().main, PictureDir() + "/" + name)) << name;
}

}  // namespace job_test
