// The status window of this process, made as the program makes it, with
// the status manager's functions replaced by ones that record what the
// window asks of them. The presentation library is the built ZUD1PMN.DLL.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "end_window.h"
#include "job_window.h"
#include "plat/clock.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "psw_machine.h"

namespace psw_test {

// What the window asked of the status manager.
struct Recorded {
    std::vector<std::pair<DWORD, DWORD>> requests;
    int startPolling = 0, stopPolling = 0, closed = 0, statusAsked = 0;
    BOOL statusResult = TRUE;   // what a status request answers
    BOOL requestResult = TRUE;  // what a job request answers
    std::u16string renamedTo;
};
inline Recorded g_sm;

inline BOOL WINAPI FakeOpen(HWND, LPCWSTR, LPCWSTR, HANDLE* client) {
    *client = reinterpret_cast<HANDLE>(uintptr_t(0x5150));
    return TRUE;
}
inline BOOL WINAPI FakeClose(HANDLE) { return ++g_sm.closed, TRUE; }
inline BOOL WINAPI FakeStatus(HANDLE, BOOL) { return ++g_sm.statusAsked, g_sm.statusResult; }
inline BOOL WINAPI FakeRequest(HANDLE, DWORD code, DWORD value) {
    return g_sm.requests.push_back({code, value}), g_sm.requestResult;
}
inline BOOL WINAPI FakeRename(HANDLE, LPCWSTR name) { return g_sm.renamedTo = name, TRUE; }
inline BOOL WINAPI FakeStart(HANDLE) { return ++g_sm.startPolling, TRUE; }
inline BOOL WINAPI FakeStop(HANDLE) { return ++g_sm.stopPolling, TRUE; }

// "Office Laser" on LPT1:, its window made and its job controls set.
class PswWindowFixture : public PswMachineTest {
protected:
    void SetUp() override {
        PswMachineTest::SetUp();
        if (HasFatalFailure()) return;
        plat::clock::SetScale(1000.0);  // the shutdown's wait for a first status
        plat::user::script::Reset();
        g_sm = Recorded{};
        Win() = PswWindow{};
        PswProcess& p = Psw();
        lstrcpynW(p.printerName, u"Office Laser", int(PSW_PRINTER_CCH));
        lstrcpynW(p.portName, u"LPT1:", int(PSW_PORT_CCH));
        job_test::BindPresentationLibrary(ZUD1PMN_PATH);
        if (HasFatalFailure()) return;
        p.fn.OpenPrinter = FakeOpen;
        p.fn.ClosePrinter = FakeClose;
        p.fn.GetPrinterStatus = FakeStatus;
        p.fn.JobRequest = FakeRequest;
        p.fn.ChangePrinterName = FakeRename;
        p.fn.StartPolling = FakeStart;
        p.fn.StopPolling = FakeStop;
        p.client = reinterpret_cast<HANDLE>(uintptr_t(0x5150));
        ASSERT_TRUE(RegisterPswClasses(GetModuleHandleW(nullptr)));
        ASSERT_NE(CreatePswWindow(GetModuleHandleW(nullptr)), nullptr);
        UpdateJobControls(true, true);
    }
    void TearDown() override {
        if (Win().main && IsWindow(Win().main)) DestroyWindow(Win().main);
        FreeBoundLibraries();
        psw_pictures::EndWindowOfThisProcess();
        ::unsetenv("KORV_SESSION");
        plat::clock::SetScale(1.0);
        PswMachineTest::TearDown();
        driversDone_.clear();  // a case that starts a fresh machine installs them again
    }
};

}  // namespace psw_test
