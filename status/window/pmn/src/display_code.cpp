#include "display_code.h"

namespace pmn {

namespace {

struct Rule {
    DWORD bits;
    DWORD code;
};

// While a job prints; the first rule that holds wins. Jam is decided
// separately because a jam with the cover open has its own display.
constexpr Rule kPrintingBefore[] = {
    {PS_WRONG_PORT, 100},       {PS_PORT_BUSY, 412},          {PS_ADAPTER_COMM_ERROR, 410},
    {PS_PRINTER_COMM_ERROR, 400}, {PS_INCOMPATIBLE_PRINTER, 415}, {PS_PRINTER_BUSY, 411},
    {PS_SERVICE_ERROR, 401},
};
constexpr Rule kPrintingAfter[] = {
    {PS_COVER_OPEN, 405},       {PS_NO_CARTRIDGE, 414},   {PS_PAPER_MISMATCH, 406},
    {PS_CHANGE_PAPER, 407},     {PS_NO_PAPER | PS_ADD_PAPER, 408}, {PS_REALTIME_FAULT, 409},
    {PS_INSUFFICIENT_MEMORY, 413},
};

// While no job prints. A jam, a paper mismatch or change, a realtime fault
// and a memory shortage only matter to a printing job.
constexpr Rule kIdle[] = {
    {PS_WRONG_PORT, 100},          {PS_PORT_BUSY, 507},     {PS_ADAPTER_COMM_ERROR, 505},
    {PS_PRINTER_COMM_ERROR, 501},  {PS_INCOMPATIBLE_PRINTER, 500}, {PS_PRINTER_BUSY, 506},
    {PS_SERVICE_ERROR, 502},       {PS_COVER_OPEN, 503},    {PS_NO_CARTRIDGE, 508},
    {PS_NO_PAPER | PS_ADD_PAPER, 504}, {PS_CLEANING, 206},
};

template <size_t N>
bool FirstOf(const Rule (&rules)[N], DWORD p, DWORD& code) {
    for (const Rule& r : rules)
        if (p & r.bits) return code = r.code, true;
    return false;
}

}  // namespace

DWORD GetDisplayCode(const EMON_STATUS_BLOB& status) {
    const DWORD p = status.dwPrinterStatus, j = status.dwJobStatus;
    DWORD code = 0;
    if (j & JS_PRINTING) {
        if (FirstOf(kPrintingBefore, p, code)) return code;
        if (p & PS_PAPER_JAM) return (p & PS_COVER_OPEN) ? 403 : 402;
        if (FirstOf(kPrintingAfter, p, code)) return code;
        if (j & JS_ABORT_REQUEST) return 204;
        const bool total = status.dwTotalPages != 0;
        if (p & PS_PAUSE) return total ? 202 : 203;
        return total ? 200 : 201;
    }
    if (FirstOf(kIdle, p, code)) return code;
    if (j & JS_ABORTED) return 302;
    return (j & JS_COMPLETED) ? 301 : 300;
}

DWORD GetPseudoDisplayCode(DWORD state) {
    switch (state) {
        case NoStatus: return 100;
        case GettingStatus: return 101;
        case CannotGetStatus: return 507;
        case ServerNotReady: return 102;
        default: return 100;
    }
}

}  // namespace pmn
