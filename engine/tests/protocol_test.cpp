/*
 * Exercises the engine's protocol calls against a simulated printer and checks both ends: status
 * bits, error codes and buffers on the engine, logged calls on the port. The fixture tests begin
 * with Start, which hands back an engine whose own thread has ended and whose lock the test holds,
 * so nothing else polls between a fault being injected and the exchange meant to hit it. A test
 * that needs several engines calls Stop before the next Start, because the fixture keeps just one
 * port, printer and engine at a time. The command table and the job info packet are checked as
 * plain data, without an engine.
 */
#include <string>

#include "engine_fixture.h"
#include "printersim/protocol.h"
#include "page.h"
#include "protocol.h"

namespace {

using engine_test::EngineTest;
using korv::portmon::Call;
using korv::printersim::Model;

// An engine on a port of the type, its lock held by the test.
class ProtocolTest : public EngineTest {
protected:
    // The driver name is set before the port is opened, so the engine finds it in place. The lock
    // is taken last, after the thread has reported its end, so the wait below never runs with the
    // lock held.
    EMON_ENGINE* Start(DWORD type, Model model = Model::QmtA20, const char16_t* driver = u"Velto QMT-A20") {
        SetDriver(engine_test::kPrinter, driver);
        port_ = &AddPort(type, model);
        printer_ = printers_.back().get();
        HANDLE h = Open(*port_, ++context_);
        EXPECT_NE(h, nullptr);
        engine_ = Engine(h);
        // These tests speak the protocol themselves: the engine's own polling stops.
        __atomic_or_fetch(&engine_->lThreadControl, 1 << EMON_THREAD_ENGINE, __ATOMIC_SEQ_CST);
        // Wakes the thread in case it is waiting on its event, so that it sees the stop bit. The
        // loop then polls for the matching bit, EMON_ENDED_SHIFT places higher.
        SetEvent(engine_->hEvents[EMON_EV_ENGINE]);
        while (!(__atomic_load_n(&engine_->lThreadControl, __ATOMIC_SEQ_CST) &
                 (1 << (EMON_ENDED_SHIFT + EMON_THREAD_ENGINE))))
            Sleep(1);
        // The wake-up signal must not stay behind for a later wait on this event.
        ResetEvent(engine_->hEvents[EMON_EV_ENGINE]);
        EmonLock(engine_);
        locked_ = true;
        return engine_;
    }
    // Gives up the lock before closing the engine. Clearing locked_ matters as much: TearDown
    // would otherwise unlock an engine that has already been closed.
    void Stop() {
        if (locked_) EmonUnlock(engine_);
        locked_ = false;
        emon_.pfnClose(engine_);
    }
    // An ASSERT that fails returns from the test with the lock still held, so it is released here
    // before the base class tears down. After Stop there is nothing left to unlock.
    void TearDown() override {
        if (locked_) EmonUnlock(engine_);
        locked_ = false;
        EngineTest::TearDown();
    }
    // Counts over the whole call log of the current port, so a test that wants the effect of one
    // step takes the count before it and compares.
    size_t ControlCalls(DWORD id) const {
        size_t n = 0;
        for (const auto& c : port_->Calls())
            if (c.call == Call::GetPrinterDataFromPort && c.controlId == id) ++n;
        return n;
    }

    korv::portmon::PortMonitor* port_ = nullptr;
    // Borrowed from the fixture's printers_ list as its last entry, so it is right only when read
    // straight after AddPort.
    korv::printersim::Printer* printer_ = nullptr;
    EMON_ENGINE* engine_ = nullptr;
    bool locked_ = false;
    // Incremented before each open, so the first engine gets 501 and no two engines in a test
    // share a context.
    DWORD context_ = 500;
};

TEST(ProtocolTable, AgreesWithThePrinter) {
    // Equal counts complete the lookup loop: the loop shows that the printer's commands are all in
    // the engine's table, and the count shows that the engine has no additional entries.
    ASSERT_EQ(g_EmonCommandCount, std::size(korv::printersim::kCommands));
    for (const auto& c : korv::printersim::kCommands) {
        const EMON_COMMAND* ours = EmonFindCommand(c.code);
        ASSERT_NE(ours, nullptr) << c.name;
        EXPECT_EQ(ours->wRequest, c.request) << c.name;
        EXPECT_EQ(ours->wReply, c.reply) << c.name;
    }
    EXPECT_EQ(PCMD_GUARD, korv::printersim::kDefaultGuard);
    // Band data is recognised by the packet code alone; 0xC0A0 and 0xCFFF are accepted, while
    // 0xC020, in the same high range, is not.
    EXPECT_TRUE(EmonIsBandData(0xC0A0));
    EXPECT_TRUE(EmonIsBandData(0xCFFF));
    EXPECT_FALSE(EmonIsBandData(0xC020));
    EXPECT_FALSE(EmonIsBandData(PAGE_SETUP_PACKET));
}

TEST_F(ProtocolTest, CommandsRoundTripOnEveryPortType) {
    const WORD commands[] = {PCMD_GET_EXT_STATUS, PCMD_GET_STATUS,  PCMD_GET_PAPER_INFO, PCMD_GET_PRINTER_INFO,
                             PCMD_GET_ERROR_DETAIL, PCMD_GET_OPTIONS, PCMD_ACK_FAULT,     PCMD_ACK_DETAIL};
    for (DWORD type : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(type);
        EMON_ENGINE* e = Start(type);
        ASSERT_TRUE(EmonOpenPort(e));
        ASSERT_TRUE(EmonReservePrinter(e)) << std::hex << GetLastError();
        EXPECT_TRUE(e->jobStatus & EMON_JS_RESERVED);
        for (WORD code : commands) {
            const EMON_COMMAND* c = EmonFindCommand(code);
            // The buffer has exactly the reply length from the table and is filled with 0xEE, so a
            // header that was never written cannot pass the checks below.
            std::vector<BYTE> reply(c->wReply, 0xEE);
            EXPECT_TRUE(EmonCommand(e, code, reply.data(), DWORD(reply.size()))) << std::hex << code;
            // Replies start with two little-endian words, the command code echoed back and then
            // the total length in bytes.
            EXPECT_EQ(reply[0] | (reply[1] << 8), code);
            EXPECT_EQ(reply[2] | (reply[3] << 8), c->wReply) << std::hex << code;
        }
        EXPECT_TRUE(EmonStartJob(e, 0)) << std::hex << GetLastError();
        EXPECT_TRUE(e->jobStatus & EMON_JS_JOB_STARTED);
        EXPECT_TRUE(EmonReleasePrinter(e));
        EXPECT_FALSE(e->jobStatus & EMON_JS_RESERVED);
        EXPECT_EQ(e->printerStatus & EMON_PS_COMM_ERRORS, 0u);
        EmonClosePort(e);
        Stop();
    }
}

TEST_F(ProtocolTest, StatusBytesMapToBits) {
    // jobSet and jobClear name the bits that must be on or off afterwards. A zero in either checks
    // nothing, so the 0x89 row makes no demand on EMON_JS_RESERVED.
    struct Case {
        BYTE status;
        DWORD printerSet;
        DWORD jobSet, jobClear;
    };
    const Case cases[] = {
        {0x83, EMON_PS_SERVICE_ERROR | EMON_PS_SERVICE_MARKER, 0, 0},
        {0x87, EMON_PS_PRINTER_BUSY, 0, EMON_JS_RESERVED},
        {0x88, 0, EMON_JS_ENGAGED, EMON_JS_RESERVED},
        {0x89, 0, EMON_JS_ENGAGED, 0},
        {0xC8, 0, EMON_JS_ENGAGED, EMON_JS_RESERVED | EMON_JS_CONNECTED},
        {0xC6, EMON_PS_PRINTER_COMM_ERROR, 0, 0},
        {0xD0, EMON_PS_ADAPTER_COMM_ERROR, 0, 0},  // even on a parallel port
        {0xA5, EMON_PS_PRINTER_COMM_ERROR, 0, 0},
    };
    EMON_ENGINE* e = Start(1);
    ASSERT_TRUE(EmonOpenPort(e));
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        e->printerStatus = 0;
        // RESERVED and CONNECTED start out set so that a status which drops them shows a change.
        // The reset also keeps one row's bits from leaking into the next.
        e->jobStatus = EMON_JS_PORT_OPEN | EMON_JS_RESERVED | EMON_JS_CONNECTED;
        printer_->InjectStatus(PCMD_GET_OPTIONS, c.status);
        BYTE reply[8];
        EXPECT_FALSE(EmonCommand(e, PCMD_GET_OPTIONS, reply, sizeof reply));
        // The status byte is added to a base code, so 0x87 is reported as EMON_ERR_PRINTER + 0x87.
        EXPECT_EQ(GetLastError(), EMON_ERR_PRINTER + c.status);
        // Together the two checks compare all printer bits, so an unexpected bit fails as well as
        // a missing one. The marker has its own line to make a failure easier to read.
        EXPECT_EQ(e->printerStatus & ~EMON_PS_SERVICE_MARKER, c.printerSet & ~EMON_PS_SERVICE_MARKER);
        EXPECT_EQ(e->printerStatus & EMON_PS_SERVICE_MARKER, c.printerSet & EMON_PS_SERVICE_MARKER);
        EXPECT_EQ(e->jobStatus & c.jobSet, c.jobSet);
        EXPECT_EQ(e->jobStatus & c.jobClear, 0u);
        // The exchange after it is in step.
        e->printerStatus = 0;
        EXPECT_TRUE(EmonCommand(e, PCMD_GET_OPTIONS, reply, sizeof reply));
    }
}

TEST_F(ProtocolTest, ReplyLengthsShortLongAndBroken) {
    for (DWORD type : {1u, 3u, 4u}) {
        SCOPED_TRACE(type);
        EMON_ENGINE* e = Start(type);
        ASSERT_TRUE(EmonOpenPort(e));
        // On type 3 a broken exchange is blamed on the adapter, on the other types here on the
        // printer.
        const DWORD comm = type == 3 ? EMON_PS_ADAPTER_COMM_ERROR : EMON_PS_PRINTER_COMM_ERROR;
        BYTE reply[22];

        // A length field below 6: bad reply, comm error, a reset but on type 3.
        korv::printersim::ReplyShape five;
        five.lengthField = 5;
        five.truncateTo = 6;
        printer_->InjectReplyShape(PCMD_GET_EXT_STATUS, five);
        const size_t resets = ControlCalls(PORTCTL_RESET);
        EXPECT_FALSE(EmonCommand(e, PCMD_GET_EXT_STATUS, reply, sizeof reply));
        EXPECT_EQ(GetLastError(), EMON_ERR_BAD_REPLY);
        EXPECT_EQ(e->printerStatus & comm, comm);
        EXPECT_EQ(ControlCalls(PORTCTL_RESET), resets + (type == 3 ? 0 : 1));
        e->printerStatus = 0;

        // Longer than the buffer: the rest is drained, the next reply is in step.
        korv::printersim::ReplyShape longer;
        // The normal reply is 22 bytes, so 322 arrive: 22 fill the buffer and 300 have to be read
        // and dropped.
        longer.extraBytes = 300;
        printer_->InjectReplyShape(PCMD_GET_EXT_STATUS, longer);
        DWORD length = 0;
        BYTE request[4] = {BYTE(PCMD_GET_EXT_STATUS), BYTE(PCMD_GET_EXT_STATUS >> 8), 4, 0};
        EXPECT_TRUE(EmonExchange(e, request, 4, reply, sizeof reply, &length));
        // The length reported is what was stored, not what the printer sent.
        EXPECT_EQ(length, sizeof reply);
        BYTE status[6];
        // If any of the 300 bytes were still queued, they would be taken for this reply's header
        // and the code would not match.
        EXPECT_TRUE(EmonCommand(e, PCMD_GET_STATUS, status, sizeof status));
        EXPECT_EQ(status[0] | (status[1] << 8), PCMD_GET_STATUS);

        // Shorter than the buffer: zero-filled to the end.
        std::fill(std::begin(reply), std::end(reply), 0xEE);
        EXPECT_TRUE(EmonExchange(e, request, 4, reply, sizeof reply, &length));
        // With 30 bytes of room, the 22-byte reply leaves 8 at the end. They must turn from 0xEE
        // to zero, while the length still says 22.
        BYTE small[30];
        std::fill(std::begin(small), std::end(small), 0xEE);
        EXPECT_TRUE(EmonExchange(e, request, 4, small, sizeof small, &length));
        EXPECT_EQ(length, 22u);
        EXPECT_EQ(std::vector<BYTE>(small + 22, small + 30), std::vector<BYTE>(8, 0));
        EXPECT_EQ(e->printerStatus & comm, 0u);
        EmonClosePort(e);
        Stop();
    }
}

TEST_F(ProtocolTest, PolledReadGivesUpAfterTheReadTimeOut) {
    EMON_ENGINE* e = Start(4);
    ASSERT_TRUE(EmonOpenPort(e));
    EXPECT_EQ(e->wReadTimeOutMs, 10000);
    printer_->InjectReadTimeouts(1);
    const DWORD start = GetTickCount();
    BYTE reply[6];
    EXPECT_FALSE(EmonCommand(e, PCMD_GET_STATUS, reply, sizeof reply));
    // The subtraction is unsigned, so it stays correct even if the tick counter wraps during the
    // wait.
    EXPECT_GE(GetTickCount() - start, 10000u);
    EXPECT_NE(e->printerStatus & EMON_PS_PRINTER_COMM_ERROR, 0u);
    EXPECT_EQ(e->trace.dwFailCode, EMON_ERR_READ);
}

TEST_F(ProtocolTest, OpenFailuresCountInsideAndOutsideAJob) {
    struct Case {
        DWORD type;
        bool inJob;
        // With 19, opens 1 to 19 leave the flags alone and the 20th sets one. With 0, as inside a
        // job, the very first failure does.
        int failuresBeforeFlag;  // failed opens that set nothing
        DWORD flag;
    };
    const Case cases[] = {
        {1, false, 19, EMON_PS_PORT_BUSY},
        {1, true, 0, EMON_PS_PORT_BUSY},
        {4, false, 19, EMON_PS_PRINTER_COMM_ERROR},  // no other engine has the port open
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type * 10 + c.inJob);
        EMON_ENGINE* e = Start(c.type);
        if (c.inJob) e->jobStatus |= EMON_JS_PRINTING;
        // 100 is more than the 20 opens the longest row makes, so no attempt gets through by
        // accident.
        port_->FailNext(Call::StartDocPort, ERROR_ACCESS_DENIED, 100);
        for (int i = 0; i < c.failuresBeforeFlag; ++i) {
            EXPECT_FALSE(EmonOpenPort(e));
            EXPECT_EQ(e->printerStatus & (EMON_PS_PORT_BUSY | EMON_PS_PRINTER_COMM_ERROR), 0u) << i;
        }
        EXPECT_FALSE(EmonOpenPort(e));
        EXPECT_EQ(e->printerStatus & (EMON_PS_PORT_BUSY | EMON_PS_PRINTER_COMM_ERROR), c.flag);
        // Raising the flag also restarts the count, so the next flag needs a full run of failures
        // again.
        EXPECT_EQ(e->dwOpenFailures, 0u);
        Stop();
    }
    // Type 3 with an unreachable adapter: the adapter's comm error at once.
    EMON_ENGINE* e = Start(3);
    port_->SetAdapterReachable(false);
    EXPECT_FALSE(EmonOpenPort(e));
    EXPECT_NE(e->printerStatus & EMON_PS_ADAPTER_COMM_ERROR, 0u);
}

TEST_F(ProtocolTest, OpensNestAndASuccessClearsPortBusy) {
    EMON_ENGINE* e = Start(1);
    e->printerStatus |= EMON_PS_PORT_BUSY;
    // A count part of the way to the limit shows that one success wipes it, so only failures in a
    // row add up.
    e->dwOpenFailures = 7;
    ASSERT_TRUE(EmonOpenPort(e));
    EXPECT_EQ(e->printerStatus & EMON_PS_PORT_BUSY, 0u);
    EXPECT_EQ(e->dwOpenFailures, 0u);
    ASSERT_TRUE(EmonOpenPort(e));
    EXPECT_EQ(e->dwOpenCount, 2u);
    EmonClosePort(e);
    // The first close only takes the count from 2 to 1. The document on the port ends with the
    // close that matches the first open.
    EXPECT_TRUE(port_->DocOpen());
    EmonClosePort(e);
    EXPECT_FALSE(port_->DocOpen());
    EXPECT_EQ(e->jobStatus & EMON_JS_PORT_OPEN, 0u);
}

TEST_F(ProtocolTest, DeviceIdRecognition) {
    struct Case {
        DWORD type;
        const char16_t* driver;  // the engine's model row
        const char* id;          // null: the printer's own
        bool accepted;
    };
    const Case cases[] = {
        {4, u"Velto QMT-A20", nullptr, true},
        {1, u"Velto Tarnel QMT-B30", nullptr, true},  // UTF-16 on other ports
        {3, u"Velto QMT-A20", nullptr, true},         // by printer command
        {4, u"Velto QMT-A20", "MFG:Other;CMD:QMT;MDL:QMT-A20;", false},
        {4, u"Velto QMT-A10", "MFG:Velto;CMD:QMT;MDL:QMT-A20;", false},  // the other group
        {3, u"Velto QMT-A10", "MFG:Velto;MDL:Tarnel QMT-B30;", false},
        {4, u"Velto QMT-A20", "mfg:velto;MDL:QMT-A20;", false},          // maker in lower case
        {1, u"Velto QMT-A10", "MFG:Velto;MDL:Tarnel QMT-C40;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id ? c.id : "own") + " " + std::to_string(c.type));
        EMON_ENGINE* e = Start(c.type, Model::QmtA20, c.driver);
        // Has to follow Start, which creates the printer, and come before the check that reads the
        // ID.
        if (c.id) printer_->SetDeviceIdOverride(std::string(c.id));
        ASSERT_TRUE(EmonOpenPort(e));
        e->printerStatus |= EMON_PS_PRINTER_COMM_ERROR;  // a device ID read clears it
        EXPECT_EQ(EmonCheckDeviceId(e), c.accepted);
        EXPECT_EQ((e->printerStatus & EMON_PS_INCOMPATIBLE_PRINTER) != 0, !c.accepted);
        EXPECT_EQ((e->jobStatus & EMON_JS_DEVICE_ID_CHECKED) != 0, c.accepted);
        // Holds for rejected rows too: an ID that was read but does not fit is no communication
        // failure.
        EXPECT_EQ(e->printerStatus & EMON_PS_PRINTER_COMM_ERROR, 0u);
        if (c.accepted) {
            const std::string expected = c.id ? c.id : printer_->DeviceId();
            // Copying char by char into UTF-16 is enough because the IDs are plain ASCII.
            EXPECT_EQ(std::u16string(e->deviceId), std::u16string(expected.begin(), expected.end()));
            EXPECT_EQ(e->deviceId[e->cchDeviceId], 0);
        }
        Stop();
    }
}

TEST_F(ProtocolTest, DeviceIdChangeInMidSession) {
    EMON_ENGINE* e = Start(4);
    ASSERT_TRUE(EmonOpenPort(e));
    ASSERT_TRUE(EmonCheckDeviceId(e));
    // Zeroed after the first check, so that the count covers only the later ones, whatever the
    // first read did to it.
    e->dwDeviceIdChanged = 0;
    ASSERT_TRUE(EmonCheckDeviceId(e));  // the same ID again
    EXPECT_EQ(e->dwDeviceIdChanged, 0u);
    printer_->SetDeviceIdOverride(std::string("MFG:Velto;MDL:QMT-A10;"));
    EXPECT_FALSE(EmonCheckDeviceId(e));
    // The change is counted even though the new ID is refused.
    EXPECT_EQ(e->dwDeviceIdChanged, 1u);
    EXPECT_NE(e->printerStatus & EMON_PS_INCOMPATIBLE_PRINTER, 0u);
    // A very long ID is cut and still terminated.
    printer_->SetDeviceIdOverride("MFG:Velto;MDL:QMT-A20;" + std::string(400, 'x'));
    EXPECT_TRUE(EmonCheckDeviceId(e));
    EXPECT_EQ(e->cchDeviceId, EMON_DEVICE_ID_CHARS);
    EXPECT_EQ(e->deviceId[EMON_DEVICE_ID_CHARS], 0);
}

TEST(JobInfoPacket, FieldsAndCutsAtWholeCharacters) {
    // The leading backslashes of the machine name are dropped, leaving HOST at 4 units or 8 bytes.
    // Bytes 12, 14 and 16 hold the byte lengths of machine, user and document, whose UTF-16 text
    // follows the 20-byte header without terminators.
    auto p = EmonBuildJobInfo(3, u"\\\\HOST", u"ann", u"d");
    const std::vector<BYTE> golden = {0xA0, 0xE1, 32, 0, 0, 0, 0, 0, 3, 0, 0, 0, 8, 0, 6, 0, 2, 0, 0, 0,
                                      'H', 0, 'O', 0, 'S', 0, 'T', 0, 'a', 0, 'n', 0, 'n', 0, 'd', 0};
    // 20 + 8 + 6 + 2 = 36 bytes.
    std::vector<BYTE> expected = golden;
    expected[2] = 36;
    EXPECT_EQ(p, expected);

    const std::u16string user25(25, u'u');
    // 25 units would take 50 bytes, but the user field stops at 40, giving 20 + 40 = 60 in all.
    // Null strings become fields of length zero.
    p = EmonBuildJobInfo(1, nullptr, user25.c_str(), nullptr);
    EXPECT_EQ(p.size(), 60u);
    EXPECT_EQ(p[14], 40);
    EXPECT_EQ(p[12], 0);
    EXPECT_EQ(p[16], 0);

    // A character outside the basic plane is not split at the limit.
    std::u16string machine(14, u'm');
    machine += u"\U0001F600";  // units 15 and 16 of a 30-byte field
    p = EmonBuildJobInfo(1, machine.c_str(), nullptr, nullptr);
    // The 14 letters take 28 bytes and the surrogate pair would need 32. Cutting at 30 would leave
    // half a pair, so the whole character goes.
    EXPECT_EQ(p[12], 28);
    const std::u16string document(300, u'd');
    p = EmonBuildJobInfo(1, nullptr, nullptr, document.c_str());
    // 600 bytes are cut to 256, whose low byte is zero, so the length has to be read from both
    // bytes.
    EXPECT_EQ(p[16] | (p[17] << 8), 256);
    EXPECT_EQ(p.size(), 276u);
}

TEST_F(ProtocolTest, JobInfoReachesThePrinterOnlyWhenKept) {
    EMON_ENGINE* e = Start(4);
    ASSERT_TRUE(EmonOpenPort(e));
    ASSERT_TRUE(EmonReservePrinter(e));
    // No job info has been stored on the engine yet, so the send must fail even with the port open
    // and the printer reserved.
    EXPECT_FALSE(EmonSendJobInfo(e));
    JOB_INFO_2W info{};
    e->job.pJobInfo = EmonCopyJobInfo(reinterpret_cast<const BYTE*>(&info));
    e->jobStrings.pUser = EmonDupString(u"ann");
    e->job.dwTotalPages = 2;
    EXPECT_TRUE(EmonSendJobInfo(e)) << std::hex << GetLastError();
}

TEST_F(ProtocolTest, BandDataParameterOncePerJobOnTheDataPath) {
    EMON_ENGINE* e = Start(2);
    ASSERT_TRUE(EmonOpenPort(e));
    // Little-endian header: code 0xC0A0, which counts as band data, and length 8.
    BYTE band[8] = {0xA0, 0xC0, 8, 0, 0, 0, 0, 0};
    EmonWritePacket(e, band, sizeof band);
    EmonWritePacket(e, band, sizeof band);
    // The engine remembers the parameter in dwDataParameter, so the second packet is written
    // without setting it again.
    EXPECT_EQ(ControlCalls(PORTCTL_SET_PARAM), 1u);
    EXPECT_EQ(ControlCalls(PORTCTL_WRITE_DATA), 2u);
    EXPECT_EQ(port_->DataParameter(), EMON_BAND_PARAMETER);
    e->dwDataParameter = 0xFFFFFFFF;  // a new job forgets it
    EmonWritePacket(e, band, sizeof band);
    EXPECT_EQ(ControlCalls(PORTCTL_SET_PARAM), 2u);
    // Other packets go through WritePort.
    BYTE request[4] = {BYTE(PCMD_GET_STATUS), BYTE(PCMD_GET_STATUS >> 8), 4, 0};
    BYTE reply[6];
    EXPECT_TRUE(EmonExchange(e, request, 4, reply, sizeof reply));
    EXPECT_EQ(e->wLastCommand, PCMD_GET_STATUS);
}

TEST_F(ProtocolTest, TraceKeepsTheFirstFailureOfTheJob) {
    EMON_ENGINE* e = Start(1);
    EmonSetPhase(e, 1);
    EmonSetPhase(e, 4);
    // The failure is filed under the phase current at the time, 4. The later one in phase 12
    // raises the highest phase but does not replace the code.
    EmonReportFailure(e, EMON_ERR_WRITE, 5, 0);
    EmonSetPhase(e, 12);
    EmonReportFailure(e, EMON_ERR_READ, 6, 0);
    EXPECT_EQ(e->trace.dwFailCode, EMON_ERR_WRITE);
    EXPECT_EQ(e->trace.dwFailPhase, 4u);
    EXPECT_EQ(e->trace.dwHighestPhase, 12u);
    // Going back to phase 1 starts a new trace, which clears the failure and the highest phase.
    EmonSetPhase(e, 1);
    EXPECT_EQ(e->trace.dwFailCode, 0u);
    EXPECT_EQ(e->trace.dwHighestPhase, 1u);
}

}  // namespace
