// libFuzzer entry: any bytes as what the printer answers. The first byte
// picks the port type (2 to 6) and which exchanges run; the rest are the
// printer's replies, read by the engine's protocol (replies, status bytes,
// the device ID) and its status parsers (short and extended status, error
// detail, options, paper information, the job read-back) in the order it
// asks. The replies run out where the input does, as a printer that stops
// answering.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine_fuzz_port.h"
#include "protocol.h"
#include "status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    EMON_ENGINE* e = efuzz::Engine();
    const uint8_t control = data[0];
    efuzz::ScriptedPort& port = efuzz::Port();
    EnterCriticalSection(e->pLock);
    // Every input starts from a printer the engine knows nothing about.
    e->dwPortType = 2 + (control & 7) % 5;
    e->dwCommErrorBit = e->dwPortType == 3 ? EMON_PS_ADAPTER_COMM_ERROR : EMON_PS_PRINTER_COMM_ERROR;
    e->printerStatus = 0;
    e->jobStatus = (control & 0x08) ? EMON_JS_RESERVED : 0;
    e->jobInfoState = (control & 0x10) ? EMON_JI_READ_REQUESTED | EMON_JI_ACTIVE : 0;
    e->dwOpenCount = 0;
    e->dwOpenFailures = 0;
    std::memset(e->lastStatusReply, 0, sizeof e->lastStatusReply);
    std::memset(e->errorDetail, 0, sizeof e->errorDetail);
    port.replies = data + 1;
    port.left = size - 1;
    port.opens = true;
    if (EmonOpenPort(e)) {
        if (control & 0x20) {
            WCHAR id[EMON_DEVICE_ID_CHARS + 1];
            DWORD chars = 0;
            if (EmonReadDeviceId(e, id, &chars) && (chars > EMON_DEVICE_ID_CHARS || id[chars] != 0)) std::abort();
            EmonCheckDeviceId(e);
        }
        if (control & 0x40) EmonReservePrinter(e);
        EmonFullStatusRound(e);
        EmonPaperRound(e);
        if (control & 0x80) {
            BYTE reply[349];
            EmonCommand(e, PCMD_GET_JOB_INFO, reply, sizeof reply);
            EmonStartJob(e, 1);
            EmonReleasePrinter(e);
        }
        EmonClosePort(e);
    }
    // Whatever the replies said, the record the engine hands out stays
    // terminated where it keeps text.
    if (e->deviceId[EMON_DEVICE_ID_CHARS] != 0) std::abort();
    port.opens = false;
    port.left = 0;
    LeaveCriticalSection(e->pLock);
    return 0;
}
