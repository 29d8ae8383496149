/*
 * Drives a port monitor through its table of port functions, with a simulated printer behind it,
 * and checks results, byte counts and last-error codes. A printer is built first, then a port over
 * it from a config whose type selects the rules. Most calls go through the table with the port's
 * handle, while the port object itself supplies state, call records and injected failures. A
 * document has to be started before data is written, and a write after its end is refused.
 * GetLastError is read straight after the call it belongs to, before another call can replace it.
 */
#include "portmon/port_monitor.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace korv::portmon;
using korv::printersim::Printer;

namespace {

const PortFunctions& F() { return PortMonitor::Functions(); }

// Sends one control code. The table's entry takes its buffers as wide strings, so binary input and
// output are cast to LPWSTR and sizes stay in bytes. A caller that doesn't need the returned count
// may leave it null; a local then receives it.
BOOL Control(PortMonitor& port, DWORD id, const void* in = nullptr, DWORD inSize = 0, void* out = nullptr,
             DWORD outSize = 0, DWORD* returned = nullptr) {
    DWORD dummy = 0;
    return F().pfnGetPrinterDataFromPort(port.Handle(), id, nullptr, static_cast<LPWSTR>(const_cast<void*>(in)),
                                         inSize, static_cast<LPWSTR>(out), outSize, returned ? returned : &dummy);
}

// Starts a document as job 1 with no document info. The name sits in a local array because the
// entry takes a non-const string.
BOOL Open(PortMonitor& port) {
    WCHAR printer[] = u"KORV";
    return F().pfnStartDocPort(port.Handle(), printer, 1, 1, nullptr);
}

}  // namespace

// What each port type answers: its type, the device ID's encoding, which
// controls it takes, and how a read without a reply ends.
TEST(PortMonitor, PerTypeRules) {
    for (DWORD type = 0; type < kPortTypeCount; ++type) {
        Printer printer;
        PortConfig config;
        config.type = type;
        // Keeps the reads that end in ERROR_TIMEOUT short, since they wait for the configured
        // time.
        config.readTimeoutMs = 10;
        PortMonitor port(printer, config);
        SCOPED_TRACE(type);

        DWORD answer = 99, returned = 0;
        ASSERT_TRUE(Control(port, PORTCTL_GET_PORT_TYPE, nullptr, 0, &answer, 4, &returned));
        EXPECT_EQ(answer, type);
        EXPECT_EQ(returned, 4u);

        uint8_t id[600];
        ASSERT_TRUE(Control(port, PORTCTL_DEVICE_ID, nullptr, 0, id, sizeof id, &returned));
        std::string want = printer.DeviceId();
        // Types 4 to 6 share two rules here: the device ID comes as plain bytes without a
        // terminator, and an empty read succeeds.
        bool polled = type >= 4 && type <= 6;
        if (polled) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(id), returned), want);
        } else {
            // The other types answer in UTF-16 with the terminator counted: an ID of 50 characters
            // gives (50 + 1) * 2 = 102 bytes, where a polled type gives 50. The first character is
            // then 'M' followed by a zero high byte.
            ASSERT_EQ(returned, (want.size() + 1) * 2);
            EXPECT_EQ(id[0], 'M');
            EXPECT_EQ(id[1], 0);
        }
        // Four bytes are too few for the ID in either encoding, so each type must refuse and not
        // cut it short.
        EXPECT_FALSE(Control(port, PORTCTL_DEVICE_ID, nullptr, 0, id, 4, &returned));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

        // Connect and disconnect belong to type 3. The state is checked between the two, so a
        // refused connect must also leave the port unconnected.
        EXPECT_EQ(Control(port, PORTCTL_CONNECT) != FALSE, type == 3);
        EXPECT_EQ(port.Connected(), type == 3);
        EXPECT_EQ(Control(port, PORTCTL_DISCONNECT) != FALSE, type == 3);

        ASSERT_TRUE(Open(port));
        // Little-endian on the wire: code 0xA0A0, the extended status request, then length 4,
        // which counts the header itself.
        uint8_t packet[4] = {0xA0, 0xA0, 4, 0};
        EXPECT_EQ(Control(port, PORTCTL_WRITE_DATA, packet, 4) != FALSE, type == 2);

        // Nothing to read: polled types answer TRUE with 0 bytes, the others time out.
        uint8_t buf[32];
        // Starts nonzero so that the later check for 0 shows the call stored a count even when it
        // failed.
        DWORD got = 7;
        BOOL read = F().pfnReadPort(port.Handle(), buf, 6, &got);
        if (type == 2) {
            EXPECT_TRUE(read);  // the status request written as data has its reply waiting
        } else {
            EXPECT_EQ(read != FALSE, polled);
            EXPECT_EQ(got, 0u);
            if (!polled) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
            }
        }
        EXPECT_TRUE(F().pfnEndDocPort(port.Handle()));
    }
}

TEST(PortMonitor, ExchangeThroughTheTableAndCallRecord) {
    Printer printer;
    PortConfig config;
    config.type = 5;
    // Splits the 4-byte request: the first write takes 3 bytes, and the caller must send the rest
    // itself from request + 3. The printer can answer once the last byte has arrived.
    config.writePiece = 3;
    PortMonitor port(printer, config);
    ASSERT_TRUE(Open(port));
    uint8_t request[4] = {0xA0, 0xA0, 4, 0};
    DWORD written = 0;
    ASSERT_TRUE(F().pfnWritePort(port.Handle(), request, 4, &written));
    EXPECT_EQ(written, 3u);  // types 5 and 6 take writes in pieces
    ASSERT_TRUE(F().pfnWritePort(port.Handle(), request + 3, 1, &written));
    uint8_t reply[22];
    DWORD got = 0;
    ASSERT_TRUE(F().pfnReadPort(port.Handle(), reply, sizeof reply, &got));
    EXPECT_EQ(got, 22u);
    // The reply repeats the request's code in its first two bytes, low byte first.
    EXPECT_EQ(reply[0] | reply[1] << 8, 0xA0A0);
    ASSERT_TRUE(F().pfnEndDocPort(port.Handle()));
    EXPECT_FALSE(F().pfnWritePort(port.Handle(), request, 4, &written));  // the document is closed

    // The records in order are start, write of 3, write of 1, read of 22, end, and the refused
    // write. A failed call is recorded too, with its error.
    std::vector<CallRecord> calls = port.Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].call, Call::StartDocPort);
    EXPECT_EQ(calls[1].call, Call::WritePort);
    EXPECT_EQ(calls[1].done, 3u);
    EXPECT_EQ(calls[3].call, Call::ReadPort);
    EXPECT_EQ(calls[3].done, 22u);
    EXPECT_FALSE(calls[5].result);
    EXPECT_EQ(calls[5].error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The address of something that is no port must be recognised as such and refused.
    int local = 0;
    EXPECT_FALSE(F().pfnEndDocPort(&local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(PortMonitor, ControlsAndRecords) {
    Printer printer;
    PortConfig config;
    config.type = 2;
    // A bit mask of the modes the port has: 0x5 allows modes 1 and 4, but not 2.
    config.modes = 0x5;
    config.mode = 1;
    PortMonitor port(printer, config);
    // The value before any parameter has been set.
    EXPECT_EQ(port.DataParameter(), 0xFFFFFFFFu);
    PORT_PARAM_INPUT p{4, kParamMarker, {0, 0, 0}};
    ASSERT_TRUE(Control(port, PORTCTL_SET_PARAM, &p, sizeof p));
    EXPECT_EQ(port.DataParameter(), 4u);
    // The marker byte is what makes the input valid; the same value without it is refused.
    p.bMarker = 0;
    EXPECT_FALSE(Control(port, PORTCTL_SET_PARAM, &p, sizeof p));
    EXPECT_FALSE(Control(port, PORTCTL_SET_PARAM, &p, 4));

    uint8_t raw[40];
    DWORD returned = 0;
    ASSERT_TRUE(Control(port, PORTCTL_GET_PORT_RECORD, nullptr, 0, raw, sizeof raw, &returned));
    EXPECT_EQ(returned, 40u);
    // In the 40-byte record, byte 8 carries the mode mask and byte 16 the current mode.
    EXPECT_EQ(raw[8], 0x5);
    EXPECT_EQ(raw[16], 0x1);
    raw[16] = 4;
    ASSERT_TRUE(Control(port, PORTCTL_SET_PORT_RECORD, raw, sizeof raw));
    raw[16] = 2;  // not a mode the port has
    EXPECT_FALSE(Control(port, PORTCTL_SET_PORT_RECORD, raw, sizeof raw));
    // Reading again overwrites the local 2, so the 4 found here comes from the port: the refused
    // record changed nothing.
    ASSERT_TRUE(Control(port, PORTCTL_GET_PORT_RECORD, nullptr, 0, raw, sizeof raw, &returned));
    EXPECT_EQ(raw[16], 4);

    EXPECT_FALSE(Control(port, 1234));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(Control(port, PORTCTL_RESET));
}

// Injected failures: each fails exactly the calls it names, then the port
// works again.
TEST(PortMonitor, FailureInjectionAndRecovery) {
    Printer printer;
    PortConfig config;
    config.type = 3;
    config.readTimeoutMs = 10;
    PortMonitor port(printer, config);

    // Reachability is a state that holds until it is set back, so both the open and the connect
    // fail, unlike FailNext, which counts calls.
    port.SetAdapterReachable(false);
    EXPECT_FALSE(Open(port));
    EXPECT_EQ(GetLastError(), kAdapterUnreachable);
    EXPECT_FALSE(Control(port, PORTCTL_CONNECT));
    port.SetAdapterReachable(true);
    ASSERT_TRUE(Open(port));
    ASSERT_TRUE(Control(port, PORTCTL_CONNECT));

    // Code 0xE0A0, the short status request, whose reply is 6 bytes.
    uint8_t request[4] = {0xA0, 0xE0, 4, 0};
    DWORD n = 0;
    port.FailNext(Call::WritePort, ERROR_GEN_FAILURE);
    EXPECT_FALSE(F().pfnWritePort(port.Handle(), request, 4, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    ASSERT_TRUE(F().pfnWritePort(port.Handle(), request, 4, &n));

    port.FailNext(Call::ReadPort, ERROR_GEN_FAILURE);
    uint8_t reply[6];
    EXPECT_FALSE(F().pfnReadPort(port.Handle(), reply, 6, &n));
    ASSERT_TRUE(F().pfnReadPort(port.Handle(), reply, 6, &n));  // the reply is still there
    EXPECT_EQ(n, 6u);

    // Fails two calls, and just for this control code: the port type query in between succeeds
    // without using up the count, and the third device ID query works again.
    port.FailNext(Call::GetPrinterDataFromPort, ERROR_GEN_FAILURE, 2, PORTCTL_DEVICE_ID);
    uint8_t id[600];
    EXPECT_TRUE(Control(port, PORTCTL_GET_PORT_TYPE, nullptr, 0, id, 4));
    EXPECT_FALSE(Control(port, PORTCTL_DEVICE_ID, nullptr, 0, id, sizeof id));
    EXPECT_FALSE(Control(port, PORTCTL_DEVICE_ID, nullptr, 0, id, sizeof id));
    EXPECT_TRUE(Control(port, PORTCTL_DEVICE_ID, nullptr, 0, id, sizeof id));

    // A printer that withholds its reply: the blocking read times out.
    printer.InjectReadTimeouts(1);
    // The write itself succeeds; what the printer holds back is the reply.
    ASSERT_TRUE(F().pfnWritePort(port.Handle(), request, 4, &n));
    EXPECT_FALSE(F().pfnReadPort(port.Handle(), reply, 6, &n));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));

    port.FailNext(Call::EndDocPort, ERROR_GEN_FAILURE);
    EXPECT_FALSE(F().pfnEndDocPort(port.Handle()));
    // A failed end can be repeated. The successful one closes the document and also drops the
    // connection, with no disconnect control sent.
    EXPECT_TRUE(F().pfnEndDocPort(port.Handle()));
    EXPECT_FALSE(port.DocOpen());
    EXPECT_FALSE(port.Connected());
}

// Registered with the spooler, the table opens ports by the name they were
// attached under, in any case; a port that went away is unknown again.
TEST(PortMonitor, OpenPortByAttachedName) {
    Printer printer;
    HANDLE h = nullptr;
    WCHAR name[] = u"usb007", other[] = u"USB008";
    {
        // The inner scope ends the port's life while the printer and the name live on, so the last
        // open below meets a name whose port is gone.
        PortMonitor port(printer, PortConfig{});
        PortMonitor::Attach(u"USB007", port);
        ASSERT_TRUE(F().pfnOpenPort(name, &h));
        EXPECT_EQ(h, port.Handle());
        EXPECT_FALSE(F().pfnOpenPort(other, &h));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
        EXPECT_TRUE(F().pfnClosePort(port.Handle()));
        PortMonitor::Detach(u"Usb007");
        EXPECT_FALSE(F().pfnOpenPort(name, &h));
        // Attached again and not detached, so that the port's destruction alone has to remove the
        // name.
        PortMonitor::Attach(u"USB007", port);
    }
    EXPECT_FALSE(F().pfnOpenPort(name, &h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_UNKNOWN_PORT));
}
