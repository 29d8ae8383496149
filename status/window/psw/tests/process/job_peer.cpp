// Another user's process for the job-list tests: prints a job, or controls
// waiting jobs the way the status window does, as the user the
// environment names. Prints one line: the job id, or what the control did.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psw.h"

namespace {

std::u16string Wide(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += char16_t(*s);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "print" && argc == 5) {
        std::u16string printer = Wide(argv[2]), document = Wide(argv[3]);
        HANDLE h = nullptr;
        if (!OpenPrinterW(printer.data(), &h, nullptr)) return std::printf("error %u\n", GetLastError()), 0;
        DOC_INFO_1W doc{document.data(), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD job = StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
        for (int page = 0; job && page < std::atoi(argv[4]); ++page) {
            StartPagePrinter(h);
            DWORD written = 0;
            WritePrinter(h, const_cast<char*>("page"), 4, &written);
            EndPagePrinter(h);
        }
        if (!job || !EndDocPrinter(h)) return std::printf("error %u\n", GetLastError()), 0;
        ClosePrinter(h);
        std::printf("%u\n", job);
        return 0;
    }
    if ((command == "delete" || command == "pause") && argc == 4) {
        const std::vector<WaitingPick> picks{{DWORD(std::strtoul(argv[3], nullptr, 10)), 0}};
        const std::u16string printer = Wide(argv[2]);
        std::printf("%d\n", ControlWaitingJobs(printer.c_str(), picks, command == "delete" ? PSW_CMD_DELETE : PSW_CMD_PAUSE));
        return 0;
    }
    std::printf("usage\n");
    return 2;
}
