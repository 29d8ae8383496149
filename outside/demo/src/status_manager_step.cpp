// The engine's status through the status manager: the monitor opens the
// engine with SmSpl_OpenPrinter, the engine reports to the status manager,
// and "SMWindow" hands the last report to a window that registers for the
// printer with SmPsw_OpenPrinter, as the status window program does.
#include "status_manager_step.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "korv/status_manager.h"
#include "plat/clock.h"
#include "plat/modules.h"

namespace korv::demo {

namespace {

constexpr DWORD kStatusWaitMs = 20000;  // platform time

// A window on a thread of its own that keeps the status blobs it is given.
class StatusReceiver {
public:
    StatusReceiver() {
        std::promise<HWND> made;
        thread_ = std::thread([this, &made] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = u"KorvDemoStatusReceiver";
            RegisterClassW(&wc);
            HWND h = CreateWindowExW(0, wc.lpszClassName, u"Status receiver", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                     nullptr, nullptr, nullptr);
            if (h) SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            made.set_value(h);
            if (!h) return;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        hwnd = made.get_future().get();
    }
    ~StatusReceiver() {
        if (hwnd) PostMessageW(hwnd, WM_CLOSE, 0, 0);
        thread_.join();
    }
    StatusReceiver(const StatusReceiver&) = delete;
    StatusReceiver& operator=(const StatusReceiver&) = delete;

    // Status blob number `n` (from 1), once it came (false when it did not in time).
    bool Wait(size_t n, std::vector<BYTE>& blob) {
        std::unique_lock lock(lock_);
        const bool came =
            changed_.wait_until(lock, plat::clock::Deadline(kStatusWaitMs), [&] { return blobs_.size() >= n; });
        if (came) blob = blobs_[n - 1];
        return came;
    }

    HWND hwnd = nullptr;

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<StatusReceiver*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (m == WM_COPYDATA && self) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
            if (data && data->dwData == SMCD_STATUS && data->lpData && data->cbData >= EMON_STATUS_BLOB_HEAD) {
                const auto* bytes = static_cast<const BYTE*>(data->lpData);
                std::lock_guard lock(self->lock_);
                self->blobs_.emplace_back(bytes, bytes + data->cbData);
                self->changed_.notify_all();
            }
            return TRUE;
        }
        if (m == WM_CLOSE) {
            DestroyWindow(h);
            return 0;
        }
        if (m == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }

    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<BYTE>> blobs_;
};

// A string of the blob at `offset` (0: none), bounded by the blob.
std::u16string BlobString(const std::vector<BYTE>& blob, DWORD offset) {
    std::u16string text;
    for (size_t at = offset; offset && at + 1 < blob.size(); at += 2) {
        char16_t c;
        std::memcpy(&c, blob.data() + at, 2);
        if (!c) break;
        text += c;
    }
    return text;
}

}  // namespace

void InstallStatusManager(const std::string& builtSmk, Report& report) {
    const std::string step = "status manager";
    if (builtSmk.empty()) {
        report.NotYet(step, "ZUDSMK.DLL is not built; the monitor binds the engine library itself");
        return;
    }
    if (!plat::modules::InstallIntoSystemFolder(builtSmk)) {
        report.Failed(step, "cannot copy ZUDSMK.DLL into the system folder");
        return;
    }
    report.Done(step, "ZUDSMK.DLL in the system folder: the language monitor opens the engine through it");
}

bool ShowEngineStatusThroughStatusManager(const std::u16string& printer, const std::u16string& port,
                                          Report& report) {
    const std::string step = "engine status through the status manager";
    HMODULE smk = GetModuleHandleW(u"ZUDSMK.DLL");
    if (!smk) smk = LoadLibraryW(u"ZUDSMK.DLL");
    auto open = smk ? reinterpret_cast<PFN_SMPSW_OPENPRINTER>(GetProcAddress(smk, "SmPsw_OpenPrinter")) : nullptr;
    auto close = smk ? reinterpret_cast<PFN_SMPSW_CLOSEPRINTER>(GetProcAddress(smk, "SmPsw_ClosePrinter")) : nullptr;
    if (!open || !close) {
        report.NotYet(step, "ZUDSMK.DLL is not installed");
        return false;
    }
    // The monitor started the status manager ("SMWindow") when it opened
    // the engine; without it the engine was bound some other way.
    if (!FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME)) {
        report.Failed(step, "no \"SMWindow\": the language monitor did not open the engine through ZUDSMK.DLL");
        return false;
    }
    StatusReceiver receiver;
    HANDLE client = nullptr;
    if (!receiver.hwnd || !open(receiver.hwnd, printer.c_str(), port.c_str(), &client)) {
        report.Failed(step, "SmPsw_OpenPrinter: " + ErrorText(GetLastError()));
        return true;
    }
    std::vector<BYTE> last, fresh;
    const bool came = receiver.Wait(1, last);
    // A fresh status, asked for as a status window asks the spooler: the
    // engine answers to the status manager, which hands it on again.
    DWORD rc = ERROR_INVALID_HANDLE;
    HANDLE h = nullptr;
    std::u16string name = printer, value = u"GetStatus:" + printer;
    if (OpenPrinterW(name.data(), &h, nullptr)) {
        DWORD type = 0, needed = 0;
        rc = GetPrinterDataW(h, value.data(), &type, nullptr, 0, &needed);
        ClosePrinter(h);
    }
    const bool answered = rc == ERROR_SUCCESS && receiver.Wait(2, fresh);
    close(client);
    if (!came) {
        report.Failed(step, "\"SMWindow\" handed the registered window no status of the engine");
        return true;
    }
    auto describe = [](const std::vector<BYTE>& blob) {
        EMON_STATUS_BLOB head;
        std::memcpy(&head, blob.data(), sizeof head);
        char status[64];
        std::snprintf(status, sizeof status, "printer status 0x%08X, ", unsigned(head.dwPrinterStatus));
        return std::to_string(blob.size()) + " bytes: " + status + "job " + std::to_string(head.dwJobId) + ", " +
               std::to_string(head.dwPagesPrinted) + " of " + std::to_string(head.dwTotalPages) +
               " pages printed, document \"" + Narrow(BlobString(blob, head.pszDocument)) + "\"";
    };
    std::string detail = "\"SMWindow\" handed a window registered with SmPsw_OpenPrinter the engine's last status (" +
                         describe(last) + ")";
    // A fresh report is looked for but not yet required: the status
    // manager hands on only what the engine reports to it.
    if (answered)
        detail += "; \"GetStatus:" + Narrow(printer) + "\" answered 0 and the engine's fresh report came the same way (" +
                  describe(fresh) + ")";
    else
        detail += "; \"GetStatus:" + Narrow(printer) + "\" answered " + ErrorText(rc) +
                  ", no fresh report came through \"SMWindow\" within the wait";
    report.Done(step, detail);
    return true;
}

}  // namespace korv::demo
