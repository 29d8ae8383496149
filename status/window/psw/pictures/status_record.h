// Status records as the status manager flattens them (EMON_STATUS_BLOB),
// for the tests and the demo that feed the status window its messages.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "korv/status_manager.h"
#include "windows.h"

namespace psw_records {

inline constexpr DWORD kPause = 1u << 0, kCleaning = 1u << 13, kAddPaper = 1u << 16, kPaperJam = 1u << 23,
                       kPrinterBusy = 1u << 25;
inline constexpr DWORD kDone = 1u << 0, kCompleted = 1u << 1, kAborted = 1u << 2, kPrinting = 1u << 3,
                       kRequested = 1u << 12, kOpened = 1u << 16;

// The fields a record carries; null names are this user's and this computer's.
struct Rec {
    DWORD printer = 0, job = 0, total = 0, started = 0, printed = 0, phase = 0;
    const char16_t* user = nullptr;
    const char16_t* machine = nullptr;
    const char16_t* document = u"Report.doc";
    DWORD jobId = 7;
    DWORD overhead = 8700, pageTime = 6000;
    LONG adjust = -1000;
};

inline std::u16string OwnUser() {
    WCHAR name[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(name, &size)) name[0] = 0;
    return name;
}

inline std::u16string OwnComputer() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) name[0] = 0;
    return name;
}

// The head, then the user, machine ("\\" and the name) and document names.
inline std::vector<BYTE> Blob(const Rec& r) {
    std::vector<BYTE> b(sizeof(EMON_STATUS_BLOB), 0);
    auto put = [&b](const std::u16string& s) {
        const DWORD at = DWORD(b.size());
        for (char16_t c : s) b.push_back(BYTE(c)), b.push_back(BYTE(c >> 8));
        b.push_back(0), b.push_back(0);
        return at;
    };
    EMON_STATUS_BLOB h{};
    h.cbSize = EMON_STATUS_BLOB_HEAD;
    h.dwPrinterStatus = r.printer;
    h.dwJobStatus = r.job;
    h.dwModelInfo1 = h.dwModelInfo2 = 1;
    h.dwJobId = r.jobId;
    h.dwTotalPages = r.total;
    h.dwPagesStarted = r.started;
    h.dwPagesPrinted = r.printed;
    h.dwPagePhase = r.phase;
    h.dwJobOverheadMs = r.overhead;
    h.dwPageTimeMs = r.pageTime;
    h.dwPageTimeAdjustMs = r.adjust;
    h.dwPaperSize = 9;
    h.pszUser = put(r.user ? r.user : OwnUser());
    h.pszMachine = put(r.machine ? r.machine : u"\\\\" + OwnComputer());
    if (r.document) h.pszDocument = put(r.document);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

// WM_COPYDATA to the window as the status manager sends it.
inline LRESULT SendStatus(HWND window, ULONG_PTR code, const std::vector<BYTE>& bytes) {
    COPYDATASTRUCT cds{code, DWORD(bytes.size()), const_cast<BYTE*>(bytes.data())};
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

}  // namespace psw_records
