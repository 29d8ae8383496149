/*
 * Builds request packets, pushes them through the port monitor's function table and reads back
 * replies that start with a 6-byte head: code, total length, status byte. Named commands go
 * through EmonExchange, which writes, reads one whole reply and turns a status byte with bit 7 set
 * into status bits and a last error. Failures land in three places: the thread's last error, the
 * printerStatus and jobStatus words, and a trace that keeps the first failure. The engine lock is
 * held on entry and given up around reads and writes, so other threads can change engine fields
 * during an exchange.
 */
#include "protocol.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kJobOrCleaning = EMON_JS_PRINTING | EMON_JS_CLEANING_REQUEST;
// Cleared together when a port call fails, so both the reservation and the connection have to be
// set up again.
constexpr DWORD kLinkBits = EMON_JS_RESERVED | EMON_JS_CONNECTED;

bool Polled(DWORD type) { return type >= 4 && type <= 6; }

// Low byte first. Higher bits of `v` are dropped, which Put32 relies on when it passes the full
// value for its lower half.
void Put16(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
void Put32(BYTE* p, DWORD v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
WORD Get16(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }

// Port calls that may block run without the engine lock.
struct Unlocked {
    // Critical sections nest, so this gives up one level. The lock is really free only if the
    // thread held it once.
    explicit Unlocked(EMON_ENGINE* e) : engine(e) { LeaveCriticalSection(engine->pLock); }
    ~Unlocked() { EnterCriticalSection(engine->pLock); }
    EMON_ENGINE* engine;
};

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

void MarkDeviceIdUnchecked(EMON_ENGINE* e) { e->jobStatus &= ~EMON_JS_DEVICE_ID_CHECKED; }

// A failed read: trace code, comm error, and the link bits when the port
// call itself failed.
BOOL ReadFailed(EMON_ENGINE* e, DWORD error, bool portFailed) {
    // Left alone for a short read on an unpolled port: the call itself worked, so the link still
    // counts as up.
    if (portFailed) e->jobStatus &= ~kLinkBits;
    EmonReportFailure(e, EMON_ERR_READ, error, e->dwCommErrorBit);
    return FailWith(error);
}

// Reads exactly `size` bytes.
BOOL ReadExactly(EMON_ENGINE* e, BYTE* buffer, DWORD size) {
    if (!e->port.pfnReadPort) return ReadFailed(e, ERROR_NOT_SUPPORTED, true);
    // Unpolled ports get a single call that must deliver everything. A short count is an error
    // here, not a reason to ask again.
    if (!Polled(e->dwPortType)) {
        DWORD got = 0;
        BOOL ok;
        DWORD error;
        {
            Unlocked unlocked(e);
            ok = e->port.pfnReadPort(e->hPort, buffer, size, &got);
            // Taken before the destructor re-enters the lock, because that call could overwrite
            // the thread's last error.
            error = GetLastError();
        }
        if (!ok) return ReadFailed(e, error, true);
        if (got < size) return ReadFailed(e, EMON_ERR_SHORT_TRANSFER, false);
        return TRUE;
    }
    // Polled ports: TRUE with no bytes means nothing yet; the bytes of one
    // reply may come in pieces.
    const DWORD start = GetTickCount();
    DWORD done = 0;
    while (done < size) {
        DWORD got = 0;
        BOOL ok;
        DWORD error;
        {
            Unlocked unlocked(e);
            ok = e->port.pfnReadPort(e->hPort, buffer + done, size - done, &got);
            error = GetLastError();
        }
        if (!ok) return ReadFailed(e, error, true);
        // A count above the space offered would push `done` past `size` and make `size - done`
        // wrap to a huge value.
        if (got > size - done) return ReadFailed(e, EMON_ERR_SHORT_TRANSFER, true);
        done += got;
        if (done == size) break;
        // One time limit covers the whole read and does not restart with each piece. The unsigned
        // difference survives the tick counter's wrap: start 0xFFFFFFF0 and now 0x10 give 32 ms.
        // The test comes after the completion check, so a late but complete read still succeeds.
        if (GetTickCount() - start > e->wReadTimeOutMs)
            return ReadFailed(e, done ? EMON_ERR_SHORT_TRANSFER : ERROR_TIMEOUT, true);
        // Sleeps only when nothing came; after a partial piece the port is asked again at once.
        if (!got) {
            Unlocked unlocked(e);
            Sleep(1);
        }
    }
    return TRUE;
}

// One WritePort of the whole packet (band data on types 5 and 6: repeated
// while the port makes progress).
BOOL WriteThroughPort(EMON_ENGINE* e, const BYTE* packet, DWORD size, bool pieces) {
    e->wLastCommand = Get16(packet);
    DWORD done = 0;
    while (done < size) {
        DWORD written = 0;
        BOOL ok = FALSE;
        // Stands as the error when the port has no write function, since `ok` then stays FALSE.
        DWORD error = ERROR_NOT_SUPPORTED;
        if (e->port.pfnWritePort) {
            Unlocked unlocked(e);
            ok = e->port.pfnWritePort(e->hPort, const_cast<LPBYTE>(packet + done), size - done, &written);
            error = GetLastError();
        }
        if (!ok) {
            e->jobStatus &= ~kLinkBits;
            EmonReportFailure(e, EMON_ERR_WRITE, error, e->dwCommErrorBit);
            return FailWith(error);
        }
        // Zero progress would loop forever, and too large a count would run past the packet.
        // Without `pieces`, anything less than the whole packet fails. The link bits stay, as the
        // port call itself succeeded.
        if (written == 0 || written > size - done || (!pieces && written < size)) {
            EmonReportFailure(e, EMON_ERR_WRITE, EMON_ERR_SHORT_TRANSFER, e->dwCommErrorBit);
            return FailWith(EMON_ERR_SHORT_TRANSFER);
        }
        done += written;
    }
    return TRUE;
}

BOOL WriteThroughDataPath(EMON_ENGINE* e, const BYTE* packet, DWORD size) {
    auto control = e->port.pfnGetPrinterDataFromPort;
    if (!control) {
        EmonReportFailure(e, EMON_ERR_PORT_DATA, ERROR_NOT_SUPPORTED, e->dwCommErrorBit);
        return FailWith(ERROR_NOT_SUPPORTED);
    }
    DWORD returned = 0;
    // The last parameter set is remembered, so the extra control call is made only when the value
    // differs.
    if (e->dwDataParameter != EMON_BAND_PARAMETER) {
        PORT_PARAM_INPUT input{};
        input.dwValue = EMON_BAND_PARAMETER;
        input.bMarker = PORT_PARAM_MARKER;
        control(e->hPort, PORTCTL_SET_PARAM, nullptr, reinterpret_cast<LPWSTR>(&input), sizeof input, nullptr, 0,
                &returned);  // its result is not checked
        e->dwDataParameter = EMON_BAND_PARAMETER;
    }
    BOOL ok;
    DWORD error;
    {
        Unlocked unlocked(e);
        ok = control(e->hPort, PORTCTL_WRITE_DATA, nullptr, reinterpret_cast<LPWSTR>(const_cast<BYTE*>(packet)),
                     size, nullptr, 0, &returned);
        error = GetLastError();
    }
    if (!ok) {
        e->jobStatus &= ~kLinkBits;
        EmonReportFailure(e, EMON_ERR_PORT_DATA, error, e->dwCommErrorBit);
        return FailWith(error);
    }
    return TRUE;
}

// Discards `left` bytes of a reply that did not fit the caller's buffer.
BOOL Drain(EMON_ENGINE* e, DWORD left) {
    BYTE scratch[256];
    while (left) {
        // For example, 300 bytes left are read as 256 and then 44. Each piece is a separate
        // ReadExactly with its own time limit on polled ports.
        const DWORD n = left < sizeof scratch ? left : DWORD(sizeof scratch);
        if (!ReadExactly(e, scratch, n)) return FALSE;
        left -= n;
    }
    return TRUE;
}

// Cuts a string to at most `limit` bytes of whole UTF-16 characters.
DWORD CutBytes(LPCWSTR s, DWORD limit) {
    DWORD units = 0;
    while (s && s[units] && (units + 1) * 2 <= limit) ++units;
    // `s[units]` is nonzero only if the limit stopped the loop. With a limit of 30 bytes, 15 units
    // fit; if the 15th is a high surrogate, 14 units (28 bytes) are kept.
    if (units && s[units] && s[units - 1] >= 0xD800 && s[units - 1] <= 0xDBFF) --units;  // half a pair
    return units * 2;
}

}  // namespace

const EMON_COMMAND g_EmonCommands[] = {
    {PCMD_GET_EXT_STATUS, 4, 22}, {PCMD_GET_STATUS, 4, 6},       {PCMD_GET_PAPER_INFO, 4, 134},
    {PCMD_GET_DEVICE_ID, 4, 262}, {PCMD_GET_PRINTER_INFO, 4, 20}, {PCMD_RESERVE, 4, 6},
    {PCMD_RELEASE, 4, 6},         {PCMD_GET_ERROR_DETAIL, 4, 8},  {PCMD_GET_OPTIONS, 4, 8},
    {PCMD_ACK_FAULT, 4, 6},       {PCMD_ACK_DETAIL, 4, 6},        {PCMD_PREPARE_JOB, 4, 6},
    {PCMD_START_JOB, 12, 6},      {PCMD_STOP, 4, 6},              {PCMD_RELEASE_PAGE, 4, 6},
    {PCMD_START_SPECIAL, 12, 6},  {PCMD_JOB_INFO, 0, 6},          {PCMD_GET_JOB_INFO, 4, 349},
};
const size_t g_EmonCommandCount = sizeof g_EmonCommands / sizeof g_EmonCommands[0];

// Linear search by code; null when the code is not in the table, so callers must test the result.
const EMON_COMMAND* EmonFindCommand(WORD code) {
    for (const auto& c : g_EmonCommands)
        if (c.wCode == code) return &c;
    return nullptr;
}

void EmonSetPhase(EMON_ENGINE* e, DWORD phase) {
    e->trace.dwPhase = phase;
    // Phase 1 begins a new trace. Until then the recorded failure and the highest phase carry
    // over.
    if (phase == 1) {
        e->trace.dwFailCode = e->trace.dwFailError = e->trace.dwFailPhase = 0;
        e->trace.dwHighestPhase = 1;
    } else if (phase > e->trace.dwHighestPhase) {
        e->trace.dwHighestPhase = phase;
    }
}

void EmonReportFailure(EMON_ENGINE* e, DWORD code, DWORD error, DWORD bits) {
    e->printerStatus |= bits;
    // The first failure wins, because later ones are often its consequences. Later calls still add
    // their status bits above. A code of 0 means nothing is recorded yet.
    if (!e->trace.dwFailCode) {
        e->trace.dwFailCode = code;
        e->trace.dwFailError = error;
        e->trace.dwFailPhase = e->trace.dwPhase;
    }
    // Tests the whole accumulated status, so a bit left from an earlier failure also voids the
    // device ID check.
    if (e->printerStatus & EMON_PS_UNCHECK_DEVICE_ID) MarkDeviceIdUnchecked(e);
}

BOOL EmonOpenPort(EMON_ENGINE* e) {
    // Nested opens only count. Each successful open needs its own EmonClosePort, and the port sees
    // just the outermost pair.
    if (e->jobStatus & EMON_JS_PORT_OPEN) {
        ++e->dwOpenCount;
        return TRUE;
    }
    // The document information the port sees: empty fields filled in.
    struct {
        LPWSTR pDocName;
        LPWSTR pOutputFile;
        LPWSTR pDatatype;
        DWORD dwMode;
        DWORD JobId;
    } info{};
    static char16_t kFakeDocument[] = u"FakeDocument";
    static char16_t kFake[] = u"Fake";
    static char16_t kFakePrinter[] = u"FakePrinter";
    info.pDocName = kFakeDocument;
    info.pOutputFile = e->pszPortName;
    info.pDatatype = kFake;
    // The local block has the layout of DOC_INFO_2, whose first three fields are those of
    // DOC_INFO_1, so the same block serves either level.
    const DWORD level = e->job.pDocInfo ? e->job.dwLevel : 2;
    LPWSTR printer = e->pszPrinterName && e->pszPrinterName[0] ? e->pszPrinterName : kFakePrinter;
    BOOL ok = FALSE;
    DWORD error = ERROR_NOT_SUPPORTED;
    if (e->port.pfnStartDocPort) {
        ok = e->port.pfnStartDocPort(e->hPort, printer, e->job.dwJobId, level, reinterpret_cast<LPBYTE>(&info));
        error = GetLastError();
    }
    if (ok) {
        // On unpolled ports each real open voids the device ID check, since another printer may be
        // attached by now. Polled ports do so only after a printer communication error.
        if (!Polled(e->dwPortType) || (e->printerStatus & EMON_PS_PRINTER_COMM_ERROR)) MarkDeviceIdUnchecked(e);
        e->jobStatus |= EMON_JS_PORT_OPEN;
        e->printerStatus &= ~EMON_PS_PORT_BUSY;
        e->dwOpenFailures = 0;
        ++e->dwOpenCount;
        return TRUE;
    }
    if (e->dwPortType == 3 && error == PORT_ERR_ADAPTER_UNREACHABLE) {
        e->printerStatus |= EMON_PS_ADAPTER_COMM_ERROR;
    } else {
        // An idle engine tolerates 19 failed opens in a row and reports the 20th. With a job or
        // cleaning under way a single failure weighs 20 and is reported at once. A successful open
        // resets the count.
        e->dwOpenFailures += (e->jobStatus & kJobOrCleaning) ? 20 : 1;
        if (e->dwOpenFailures >= 20) {
            e->dwOpenFailures = 0;
            // A polled port that no other engine holds should have opened, so the printer is
            // blamed rather than a busy port.
            if (!Polled(e->dwPortType) || EmonOtherEngineHasPortOpen(e))
                e->printerStatus |= EMON_PS_PORT_BUSY;
            else
                e->printerStatus |= EMON_PS_PRINTER_COMM_ERROR;
        }
    }
    return FailWith(error);
}

void EmonClosePort(EMON_ENGINE* e) {
    if (e->dwOpenCount > 1) {
        --e->dwOpenCount;
        return;
    }
    e->dwOpenCount = 0;
    e->jobStatus &= ~EMON_JS_PORT_OPEN;
    if (e->port.pfnEndDocPort) e->port.pfnEndDocPort(e->hPort);
}

void EmonResetPort(EMON_ENGINE* e) {
    DWORD returned = 0;
    if (e->port.pfnGetPrinterDataFromPort)
        e->port.pfnGetPrinterDataFromPort(e->hPort, PORTCTL_RESET, nullptr, nullptr, 0, nullptr, 0, &returned);
}

BOOL EmonWritePacket(EMON_ENGINE* e, const BYTE* packet, DWORD size) {
    if (!packet || size < 4) return FailWith(EMON_ERR_BAD_DATA);
    // The mask wants high nibble C and bit 7 set. 0xC0A0 gives 0xC080 and is band data; page
    // setup, 0xD0A0, gives 0xD080 and takes the normal write path.
    const bool band = EmonIsBandData(Get16(packet));
    if (band && e->dwPortType == 2) return WriteThroughDataPath(e, packet, size);
    return WriteThroughPort(e, packet, size, band && (e->dwPortType == 5 || e->dwPortType == 6));
}

BOOL EmonReadReply(EMON_ENGINE* e, BYTE* buffer, DWORD size, DWORD* length) {
    BYTE head[6];
    if (!ReadExactly(e, head, sizeof head)) return FALSE;
    const WORD replyLength = Get16(head + 2);
    // The length counts the head itself, so a value below 6 cannot be a real reply. The caller's
    // buffer is still untouched here.
    if (replyLength < 6) {
        EmonReportFailure(e, EMON_ERR_READ, EMON_ERR_BAD_REPLY, e->dwCommErrorBit);
        return FailWith(EMON_ERR_BAD_REPLY);
    }
    const DWORD keep = size < sizeof head ? size : DWORD(sizeof head);
    std::memcpy(buffer, head, keep);
    // `m` is what the caller receives. Size 22 with a reply of 30: 16 more bytes are read and 8
    // drained. Size 22 with a reply of 10: 4 more are read and 12 zeroed. Size 4: only 4 bytes are
    // copied, yet the head was consumed whole, so `m` becomes 6.
    DWORD m = size < replyLength ? size : replyLength;
    if (m > 6 && !ReadExactly(e, buffer + 6, m - 6)) return FALSE;
    if (m < 6) m = 6;
    if (size > m) std::memset(buffer + m, 0, size - m);
    // What did not fit is read and dropped so the next reply starts in step.
    const DWORD consumed = size < 6 ? 6 : m;
    if (replyLength > consumed && !Drain(e, replyLength - consumed)) return FALSE;
    if (length) *length = m;
    return TRUE;
}

void EmonHandleStatusByte(EMON_ENGINE* e, BYTE s) {
    SetLastError(EMON_ERR_PRINTER + s);
    e->printerStatus &= ~EMON_PS_SERVICE_MARKER;
    switch (s) {
        case 0x83:
            e->printerStatus |= EMON_PS_SERVICE_ERROR | EMON_PS_SERVICE_MARKER;
            break;
        case 0x87:
            // A refused reservation is a normal condition, so nothing goes into the failure trace.
            e->printerStatus |= EMON_PS_PRINTER_BUSY;
            e->jobStatus &= ~EMON_JS_RESERVED;
            break;
        case 0x88:
            e->jobStatus &= ~EMON_JS_RESERVED;
            e->jobStatus |= EMON_JS_ENGAGED;
            break;
        case 0x89:
            e->jobStatus |= EMON_JS_ENGAGED;
            break;
        case 0xC8:
            e->jobStatus &= ~kLinkBits;
            e->jobStatus |= EMON_JS_ENGAGED;
            break;
        // Needs its own case: 0xC6 has bit 6 set, and the default branch would put it down to the
        // adapter.
        case 0xC6:
            EmonReportFailure(e, EMON_ERR_PRINTER + s, EMON_ERR_PRINTER + s, EMON_PS_PRINTER_COMM_ERROR);
            break;
        default:
            EmonReportFailure(e, EMON_ERR_PRINTER + s, EMON_ERR_PRINTER + s,
                              (s & 0x40) ? EMON_PS_ADAPTER_COMM_ERROR : EMON_PS_PRINTER_COMM_ERROR);
    }
    // EmonExchange returns FALSE right after this handler, so this value is what its caller reads
    // as the error.
    SetLastError(EMON_ERR_PRINTER + s);
}

BOOL EmonExchange(EMON_ENGINE* e, const BYTE* request, DWORD requestSize, BYTE* reply, DWORD replySize,
                  DWORD* replyLength) {
    if (!EmonWritePacket(e, request, requestSize)) return FALSE;
    BYTE small[6];
    // Callers that want only success or failure pass no buffer, but the status byte at offset 4
    // still has to be read and checked.
    if (!reply || replySize < 6) {
        reply = small;
        replySize = sizeof small;
    }
    if (!EmonReadReply(e, reply, replySize, replyLength)) {
        // Saved first because the reset is another port call and may replace the last error.
        const DWORD error = GetLastError();
        if (e->dwPortType != 3) EmonResetPort(e);
        return FailWith(error);
    }
    // By now the reply is fully read, so the next exchange starts in step even though this one
    // failed. The caller's buffer holds the refused reply.
    if (reply[4] & 0x80) {
        EmonHandleStatusByte(e, reply[4]);
        return FALSE;
    }
    return TRUE;
}

// The request is code and length, low byte first: 0xA1A0 goes out as A0 A1 04 00.
BOOL EmonCommand(EMON_ENGINE* e, WORD code, BYTE* reply, DWORD replySize) {
    BYTE request[4];
    Put16(request, code);
    Put16(request + 2, 4);
    return EmonExchange(e, request, sizeof request, reply, replySize);
}

BOOL EmonReservePrinter(EMON_ENGINE* e) {
    if (!EmonCommand(e, PCMD_RESERVE)) return FALSE;
    e->jobStatus |= EMON_JS_RESERVED | EMON_JS_RESERVED_STICKY;
    e->printerStatus &= ~EMON_PS_PRINTER_BUSY;
    return TRUE;
}

BOOL EmonReleasePrinter(EMON_ENGINE* e) {
    // Cleared before the exchange, so the engine no longer counts on the reservation even if the
    // release fails.
    e->jobStatus &= ~(EMON_JS_RESERVED | EMON_JS_RESERVED_STICKY);
    return EmonCommand(e, PCMD_RELEASE);
}

BOOL EmonStartJob(EMON_ENGINE* e, WORD delivered) {
    BYTE request[12] = {};
    Put16(request, PCMD_START_JOB);
    Put16(request + 2, sizeof request);
    Put32(request + 4, PCMD_GUARD);
    Put16(request + 8, delivered);
    if (!EmonExchange(e, request, sizeof request, nullptr, 0)) return FALSE;
    e->jobStatus |= EMON_JS_JOB_STARTED;
    // Lets EmonReadStatus keep following the delivered-pages counter after the printer has dropped
    // the job.
    e->job.dwPrinterCounting = 1;
    return TRUE;
}

BOOL EmonStartSpecial(EMON_ENGINE* e, BYTE p1, BYTE p2, BYTE p3) {
    BYTE request[12] = {};
    Put16(request, PCMD_START_SPECIAL);
    Put16(request + 2, sizeof request);
    Put32(request + 4, PCMD_GUARD);
    request[8] = p1;
    request[9] = p2;
    request[10] = p3;
    return EmonExchange(e, request, sizeof request, nullptr, 0);
}

std::vector<BYTE> EmonBuildJobInfo(DWORD totalPages, LPCWSTR machine, LPCWSTR user, LPCWSTR document) {
    // The leading backslashes of a \\machine name would use up 4 of its 30 bytes.
    if (machine && machine[0] == u'\\' && machine[1] == u'\\') machine += 2;
    const LPCWSTR strings[3] = {machine, user, document};
    const DWORD limits[3] = {30, 40, 256};
    DWORD bytes[3];
    DWORD total = 20;
    // Strings are sent without terminators, so their byte lengths go at offsets 12, 14 and 16.
    // "PC", "ann" and "a.txt" take 4, 6 and 10 bytes, making a packet of 40.
    for (int i = 0; i < 3; ++i) total += bytes[i] = CutBytes(strings[i], limits[i]);
    std::vector<BYTE> packet(total, 0);
    Put16(packet.data(), PCMD_JOB_INFO);
    Put16(packet.data() + 2, total);
    Put32(packet.data() + 8, totalPages);
    DWORD at = 20;
    for (int i = 0; i < 3; ++i) {
        Put16(packet.data() + 12 + 2 * i, bytes[i]);
        // `at` carries on across the three strings, packing them back to back from offset 20.
        for (DWORD u = 0; u < bytes[i] / 2; ++u, at += 2) Put16(packet.data() + at, strings[i][u]);
    }
    return packet;
}

BOOL EmonSendJobInfo(EMON_ENGINE* e) {
    if (!e->job.pJobInfo) return FailWith(EMON_ERR_BAD_DATA);  // nothing kept: counts as failed
    const auto packet = EmonBuildJobInfo(e->job.dwTotalPages, e->jobStrings.pMachine, e->jobStrings.pUser,
                                         e->jobStrings.pDocument);
    return EmonExchange(e, packet.data(), DWORD(packet.size()), nullptr, 0);
}

BOOL EmonReadDeviceId(EMON_ENGINE* e, WCHAR* buffer, DWORD* chars) {
    constexpr DWORD kChars = EMON_DEVICE_ID_CHARS;
    std::memset(buffer, 0, (kChars + 1) * sizeof(WCHAR));
    BOOL ok = FALSE;
    DWORD n = 0;
    if (e->dwPortType == 3) {
        if ((e->printerStatus & EMON_PS_ADAPTER_COMM_ERROR) && (e->jobStatus & EMON_JS_CONNECTED))
            EmonReleasePrinter(e);
        BYTE reply[262];
        DWORD length = 0;
        BYTE request[4];
        Put16(request, PCMD_GET_DEVICE_ID);
        Put16(request + 2, 4);
        ok = EmonExchange(e, request, sizeof request, reply, sizeof reply, &length);
        // The ID text follows the 6-byte head, one byte per character. `length` cannot exceed the
        // buffer, as EmonReadReply caps it.
        for (DWORD i = 6; ok && i < length && n < kChars; ++i) buffer[n++] = reply[i];
    } else if (e->port.pfnGetPrinterDataFromPort) {
        BYTE raw[(kChars + 1) * sizeof(WCHAR)] = {};
        DWORD returned = 0;
        ok = e->port.pfnGetPrinterDataFromPort(e->hPort, PORTCTL_DEVICE_ID, nullptr, nullptr, 0,
                                                reinterpret_cast<LPWSTR>(raw), kChars * sizeof(WCHAR), &returned);
        // Polled ports return one byte per character, and an empty answer counts as failure. The
        // other ports return 16-bit characters.
        if (ok && Polled(e->dwPortType)) {
            if (returned == 0) ok = FALSE;
            for (DWORD i = 0; ok && i < returned && i < kChars && raw[i]; ++i) buffer[n++] = raw[i];
        } else if (ok) {
            // An odd last byte is ignored: 5 returned bytes give 2 characters.
            for (DWORD i = 0; i + 1 < returned && n < kChars; i += 2) {
                const WCHAR c = WCHAR(raw[i] | (raw[i + 1] << 8));
                if (!c) break;
                buffer[n++] = c;
            }
        }
    }
    buffer[n] = 0;
    if (!ok) {
        e->jobStatus &= ~kLinkBits;
        EmonReportFailure(e, EMON_ERR_DEVICE_ID, GetLastError(), e->dwCommErrorBit);
        // Callers see one fixed code; the underlying error is kept in the trace.
        return FailWith(EMON_ERR_DEVICE_ID);
    }
    *chars = n;
    return TRUE;
}

namespace {
// Plain substring search. The text's terminator ends a partial match, because it differs from the
// nonzero `part[i]`.
bool Contains(const WCHAR* text, const char* part) {
    for (const WCHAR* t = text; *t; ++t) {
        size_t i = 0;
        while (part[i] && t[i] == WCHAR(BYTE(part[i]))) ++i;
        if (!part[i]) return true;
    }
    return false;
}
}  // namespace

BOOL EmonCheckDeviceId(EMON_ENGINE* e) {
    WCHAR id[EMON_DEVICE_ID_CHARS + 1];
    DWORD chars = 0;
    if (!EmonReadDeviceId(e, id, &chars)) {
        MarkDeviceIdUnchecked(e);
        return FALSE;
    }
    e->printerStatus &= ~(EMON_PS_INCOMPATIBLE_PRINTER | EMON_PS_PRINTER_COMM_ERROR | EMON_PS_ADAPTER_COMM_ERROR);
    id[chars] = 0;
    // An ID equal to the kept one skips the model test, since this function stores an ID only
    // after it has passed.
    if (chars != e->cchDeviceId || std::memcmp(id, e->deviceId, chars * sizeof(WCHAR)) != 0) {
        e->dwDeviceIdChanged = 1;
        e->jobStatus |= EMON_JS_DEVICE_ID_CHANGED;
        const EMON_MODEL_ROW* row = e->pModelRow;
        if (!Contains(id, "MFG:Velto;") || !(Contains(id, row->pszModel1) || Contains(id, row->pszModel2))) {
            e->printerStatus |= EMON_PS_INCOMPATIBLE_PRINTER;
            MarkDeviceIdUnchecked(e);
            return FALSE;
        }
    }
    BYTE info[20];
    // Asked even when the ID is unchanged. The ID and the information are stored together only
    // once both are in, so a failure here leaves the old pair intact.
    if (!EmonCommand(e, PCMD_GET_PRINTER_INFO, info, sizeof info)) {
        MarkDeviceIdUnchecked(e);
        return FALSE;
    }
    std::memcpy(e->deviceId, id, (chars + 1) * sizeof(WCHAR));
    e->cchDeviceId = chars;
    std::memcpy(e->printerInfo, info, sizeof info);
    e->printerStatus &= ~EMON_PS_INCOMPATIBLE_PRINTER;
    e->jobStatus |= EMON_JS_DEVICE_ID_CHECKED;
    return TRUE;
}
