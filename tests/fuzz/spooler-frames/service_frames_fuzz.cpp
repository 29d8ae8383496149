// libFuzzer entry: any bytes as what a client sends the spooler service on
// one connection: frames of the service's wire format, served by the
// service's own code for the caller the first byte chooses (the
// administrator, a standard user, a user of another computer). The machine
// has a printer; the replies are read and dropped, and the printer's queue
// is purged after each input so that jobs do not pile up from one input to
// the next.
//
// The one change made to the input: a request to wait until the queue is
// idle waits as long as its caller asks (up to 49 days), which would only
// stall the run, so its time-out is cut to 20 ms.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "korv/fuzz_machine.h"
#include "plat/spooler.h"
#include "service_wire.h"
#include "spooler_internal.h"
#include "windows.h"

namespace {

namespace wire = plat::spooler::wire;

constexpr const char16_t* kPrinter = u"Office Laser";

// The service side of a machine with one printer, made once.
HANDLE Printer() {
    static HANDLE printer = [] {
        korv::fuzz::Machine::Get("SYSTEM");
        plat::spooler::MarkSpoolerProcess(true);
        DRIVER_INFO_3W driver{};
        driver.cVersion = 3;
        driver.pName = const_cast<LPWSTR>(u"Velto QMT-A10");
        driver.pDriverPath = const_cast<LPWSTR>(u"ZUD1K.DLL");
        driver.pDataFile = const_cast<LPWSTR>(u"ZUD1K.DAT");
        driver.pConfigFile = const_cast<LPWSTR>(u"ZUD1UIK.DLL");
        AddPrinterDriverW(nullptr, 3, reinterpret_cast<LPBYTE>(&driver));
        PRINTER_INFO_2W info{};
        info.pPrinterName = const_cast<LPWSTR>(kPrinter);
        info.pPortName = const_cast<LPWSTR>(u"FILE:");
        info.pDriverName = const_cast<LPWSTR>(u"Velto QMT-A10");
        info.pPrintProcessor = const_cast<LPWSTR>(u"WinPrint");
        if (HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) ClosePrinter(added);
        PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(kPrinter), &h, &defaults)) std::abort();
        return h;
    }();
    return printer;
}

// Cuts the time-outs of idle waits in a copy of the stream.
void CutIdleWaits(std::vector<uint8_t>& s) {
    size_t at = 0;
    while (s.size() - at >= wire::kHeaderSize) {
        const uint32_t length = uint32_t(s[at + 4]) | uint32_t(s[at + 5]) << 8 | uint32_t(s[at + 6]) << 16 |
                                uint32_t(s[at + 7]) << 24;
        const uint16_t op = uint16_t(s[at + 8] | s[at + 9] << 8);
        if (length < wire::kHeaderSize || length > s.size() - at) break;
        if (op == wire::kWaitIdle && length >= wire::kHeaderSize + 4) {
            uint8_t* timeout = &s[at + wire::kHeaderSize];
            const uint32_t ms = uint32_t(timeout[0]) | uint32_t(timeout[1]) << 8 | uint32_t(timeout[2]) << 16 |
                                uint32_t(timeout[3]) << 24;
            if (ms > 20) timeout[0] = 20, timeout[1] = timeout[2] = timeout[3] = 0;
        }
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    HANDLE printer = Printer();
    plat::spooler::detail::Caller caller;
    switch (data[0] % 3) {
        case 0: caller = {u"Administrator", true, {}}; break;
        case 1: caller = {u"User", false, {}}; break;
        default: caller = {u"Guest", false, u"DESK"}; break;
    }
    std::vector<uint8_t> stream(data + 1, data + size);
    CutIdleWaits(stream);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    // The client: sends everything, says it is done, reads until the
    // service closes.
    std::thread client([fd = pair[1], &stream] {
        size_t sent = 0;
        while (sent < stream.size()) {
            const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
        uint8_t buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    });
    plat::spooler::detail::ServeStream(pair[0], caller);
    client.join();
    SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PURGE);
    return 0;
}
