/*
 * Drives the engine through the function table that EMON_Init fills and checks its results,
 * last-error codes and registry effects. The fixture supplies the table, a port and a simulated
 * printer; a test opens an engine on the port, calls table entries with the returned handle, and
 * looks into the engine structure where the entries show too little. Leaks are found by comparing
 * the process-wide handle count and EmonLiveCount before and after, so the baseline has to be
 * taken after the port is added. Document calls need a pfnStartDoc first, and engines that a test
 * leaves open are closed by the fixture's teardown.
 */
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;
using engine_test::kPrinter;
using korv::printersim::Model;

// Rebuilds the name of an engine's event: the prefix plus the low 32 bits of the handle as eight
// lowercase hex digits. A handle of 0x7F12ABCD0010 with XSN_WORK_EV_ gives XSN_WORK_EV_abcd0010.
// The mask matters because %08lx pads but does not cut, and the buffer has room for eight digits
// and the null.
std::u16string EventName(HANDLE engine, const char16_t* prefix) {
    char hex[9];
    snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(engine) & 0xFFFFFFFFu));
    std::u16string name = prefix;
    for (char c : std::string(hex)) name += char16_t(c);
    return name;
}

// The probe handle is closed at once: a named event lives as long as a handle to it is open, and a
// leftover one would also upset the handle counts.
bool EventExists(const std::u16string& name) {
    HANDLE h = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (!h) return false;
    CloseHandle(h);
    return true;
}

TEST(EngineLibrary, ExportsOnlyItsEntry) {
    void* library = dlopen(ZUD1EMN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto init = reinterpret_cast<PFN_EMON_INIT>(dlsym(library, "EMON_Init"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(dlsym(library, "EmonOpenEngine"), nullptr);
    EMON_FUNCTIONS table;
    // Zeroed first, so that a slot the entry does not fill shows up as null in the loop below.
    std::memset(&table, 0, sizeof table);
    EXPECT_TRUE(init(u"ignored", &table));
    EXPECT_EQ(table.dwSize, sizeof(EMON_FUNCTIONS));
    // Walks the table as an array of pointers, both ends included. This relies on the members from
    // pfnOpen to pfnSetPrinterName being pointer-sized with no gaps; an entry added after
    // pfnSetPrinterName is not checked until the end of the loop is moved.
    for (void* const* slot = reinterpret_cast<void* const*>(&table.pfnOpen);
         slot <= reinterpret_cast<void* const*>(&table.pfnSetPrinterName); ++slot)
        EXPECT_NE(*slot, nullptr);
    dlclose(library);
}

TEST_F(EngineTest, OpenAndCloseLeaveNothingBehind) {
    auto& port = AddPort(4);
    const size_t before = plat::OpenHandleCount();
    HANDLE engine = Open(port);
    ASSERT_NE(engine, nullptr);
    const std::u16string names[] = {EventName(engine, u"XSN_MEMORY_EV_"), EventName(engine, u"XSN_ENGINE_EV_"),
                                    EventName(engine, u"XSN_NOTIFY_EV_"), EventName(engine, u"XSN_WORK_EV_")};
    for (const auto& name : names) EXPECT_TRUE(EventExists(name));
    EXPECT_EQ(plat::OpenHandleCount(), before + 7);  // three threads, four events
    EXPECT_EQ(EmonLiveCount(), 1u);

    EXPECT_TRUE(emon_.pfnClose(engine));
    // The names must be gone as soon as the close returns, so no handle to these events may
    // outlive the call.
    for (const auto& name : names) EXPECT_FALSE(EventExists(name));
    EXPECT_EQ(plat::OpenHandleCount(), before);
    EXPECT_EQ(EmonLiveCount(), 0u);
    // The closed handle is no longer an engine.
    SetLastError(0);
    // The last error was cleared just before, so the code read next has to come from this call.
    EXPECT_FALSE(emon_.pfnStartDoc(engine, nullptr, 1, 1, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(EngineTest, FailedOpensUnderHeapFailuresLeaveNothingBehind) {
    auto& port = AddPort(4);
    const size_t before = plat::OpenHandleCount();
    bool opened = false;
    // Arms the heap failure one step later in each round, n = 1, 2, 3 and so on, until an open
    // gets through. This takes the open through its failure exits one after another, and each has
    // to undo what was built up to that point.
    for (uint32_t n = 1; n < 40 && !opened; ++n) {
        plat::faults::Arm(plat::faults::Kind::Heap, n);
        HANDLE engine = Open(port);
        // Disarmed before anything else runs, so that the close and the test's own allocations are
        // not hit.
        plat::faults::DisarmAll();
        if (engine) {
            opened = true;
            EXPECT_TRUE(emon_.pfnClose(engine));
        } else {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY)) << n;
        }
        EXPECT_EQ(plat::OpenHandleCount(), before) << n;
        EXPECT_EQ(EmonLiveCount(), 0u) << n;
    }
    // Without this the test would pass even if none of the 39 rounds ever reached a complete open.
    EXPECT_TRUE(opened);
}

TEST_F(EngineTest, SecondOpenWithTheSameContextIsBusy) {
    auto& port = AddPort(4);
    HANDLE first = Open(port, 7);
    ASSERT_NE(first, nullptr);
    // Taken with the first engine open, so its threads and events belong to the baseline and only
    // leftovers of the refused open would show.
    const size_t before = plat::OpenHandleCount();
    EXPECT_EQ(Open(port, 7), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BUSY));
    EXPECT_EQ(plat::OpenHandleCount(), before);
    EXPECT_TRUE(emon_.pfnStartDoc(first, nullptr, 3, 1, nullptr));  // the first keeps running
    HANDLE other = Open(port, 8);
    EXPECT_NE(other, nullptr);
    // The refused open is not counted: only the engines with contexts 7 and 8 are live.
    EXPECT_EQ(EmonLiveCount(), 2u);
}

TEST_F(EngineTest, UnsupportedDriverLeavesNothingBehind) {
    auto& port = AddPort(4);
    SetDriver(u"Other Printer", u"Some Other Driver");
    const size_t before = plat::OpenHandleCount();
    // The first name has a driver the engine does not support, the second has no driver entry at
    // all; both must end in the same error.
    for (const char16_t* printer : {u"Other Printer", u"No Such Printer"}) {
        EXPECT_EQ(Open(port, 1, printer), nullptr);
        EXPECT_EQ(GetLastError(), EMON_ERR_UNSUPPORTED);
        EXPECT_EQ(plat::OpenHandleCount(), before);
        EXPECT_EQ(EmonLiveCount(), 0u);
    }
}

TEST_F(EngineTest, PortTypeDecidesWrongPortAndCommErrorBit) {
    struct Case {
        DWORD type;
        const char16_t* driver;
        bool wrong;
        DWORD commBit;
    };
    // Types 5 and 6 depend on the driver: 5 is wrong for the QMT-A10 but right for the QMT-A20,
    // and 6 is wrong for the QMT-C40 but right for the QMT-B30. A wrong port has no communication
    // error bit, and type 3 is the one that reports the adapter's bit instead of the printer's.
    const Case cases[] = {
        {0, u"Velto QMT-A20", true, 0},
        {1, u"Velto QMT-A10", false, EMON_PS_PRINTER_COMM_ERROR},
        {2, u"Velto QMT-A10", false, EMON_PS_PRINTER_COMM_ERROR},
        {3, u"Velto QMT-A10", false, EMON_PS_ADAPTER_COMM_ERROR},
        {4, u"Velto QMT-A10", false, EMON_PS_PRINTER_COMM_ERROR},
        {5, u"Velto QMT-A10", true, 0},
        {6, u"Velto Tarnel QMT-C40", true, 0},
        {5, u"Velto QMT-A20", false, EMON_PS_PRINTER_COMM_ERROR},
        {6, u"Velto Tarnel QMT-B30", false, EMON_PS_PRINTER_COMM_ERROR},
        {7, u"Velto QMT-A20", false, EMON_PS_PRINTER_COMM_ERROR},
    };
    DWORD context = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        SetDriver(kPrinter, c.driver);
        auto& port = AddPort(c.type);
        HANDLE engine = Open(port, ++context);
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(Engine(engine)->dwPortType, c.type);
        EnterCriticalSection(Engine(engine)->pLock);  // the ENGINE thread writes the status word
        const DWORD printerStatus = Engine(engine)->printerStatus;
        LeaveCriticalSection(Engine(engine)->pLock);
        EXPECT_EQ((printerStatus & EMON_PS_WRONG_PORT) != 0, c.wrong);
        EXPECT_EQ(Engine(engine)->dwCommErrorBit, c.commBit);
        // A document opens and closes on any port; pages need a usable one.
        ASSERT_TRUE(emon_.pfnStartDoc(engine, nullptr, 1, 1, nullptr));
        if (c.wrong) {
            // A plain stack buffer will do because the page is refused, and a refused page stays
            // with the caller.
            BYTE page[8] = {};
            EXPECT_FALSE(emon_.pfnWritePage(engine, page, sizeof page));
            EXPECT_EQ(GetLastError(), EMON_ERR_PORT_UNSUPPORTED);
            EXPECT_FALSE(emon_.pfnJobInfo(engine, 1, nullptr, nullptr));
            EXPECT_EQ(GetLastError(), EMON_ERR_PORT_UNSUPPORTED);
        }
        EXPECT_TRUE(emon_.pfnEndDoc(engine));
        EXPECT_TRUE(emon_.pfnClose(engine));
    }
}

TEST_F(EngineTest, PortWithoutDataFunctionIsWrongPort) {
    auto& port = AddPort(4);
    // Works on a copy, so that clearing the entry does not reach the table the other tests pass to
    // the engine.
    MONITOR table = korv::portmon::PortMonitor::Functions();
    table.pfnGetPrinterDataFromPort = nullptr;
    HANDLE engine = nullptr;
    ASSERT_TRUE(emon_.pfnOpen(engine_test::kPort, port.Handle(), &table, &engine, 1, nullptr, kPrinter));
    EXPECT_NE(Engine(engine)->printerStatus & EMON_PS_WRONG_PORT, 0u);
    // The port is of type 4, but without the data function the engine keeps 0, which the port type
    // test also expects to be wrong.
    EXPECT_EQ(Engine(engine)->dwPortType, 0u);
}

TEST_F(EngineTest, PortRecordIsSavedForRecordPorts) {
    const std::u16string key = u"Software\\Velto\\KORV\\Monitors\\KORV Monitor\\USB001";
    // The order matters: type 4 must save nothing, and that can only be seen before type 2 has
    // written its values under the same key.
    for (DWORD type : {4u, 2u}) {
        auto& port = AddPort(type);
        HANDLE engine = Open(port, 10 + type);
        ASSERT_NE(engine, nullptr);
        DWORD mode = 0, modes = 0;
        const bool saved = GetDword(key, u"CurrentMode", &mode);
        EXPECT_EQ(saved, type == 2) << type;
        if (saved) {
            EXPECT_EQ(mode, 1u);
            ASSERT_TRUE(GetDword(key, u"Attribute", &modes));
            EXPECT_EQ(modes, 7u);
        }
        emon_.pfnClose(engine);
    }
}

TEST_F(EngineTest, RegistrySettingsDefaultsAndForms) {
    struct Case {
        const char16_t* printer;
        DWORD type;
        std::vector<BYTE> timeout;  // empty: no value
        std::vector<BYTE> sense;
        WORD readTimeOut;
        DWORD statusSense;
    };
    const std::vector<BYTE> none;
    // The bytes are little-endian: E8 03 00 00 is 0x3E8, or 1000. A setting counts only as a
    // REG_DWORD of four bytes; otherwise the defaults stand, 10000 for the timeout and 1 for the
    // status sense.
    const Case cases[] = {
        {u"P1", REG_DWORD, none, none, 10000, 1},
        {u"P2", REG_DWORD, {0x70, 0x11, 0x01, 0x00}, {0, 0, 0, 0}, 4464, 0},  // 70000 keeps its low 16 bits
        {u"P3", REG_DWORD, {0xE8, 0x03, 0, 0}, {2, 0, 0, 0}, 1000, 2},
        {u"P4", REG_BINARY, {0xE8, 0x03, 0, 0}, {0, 0, 0, 0}, 10000, 1},      // other type: missing
        {u"P5", REG_DWORD, {0xE8, 0x03}, {0, 0}, 10000, 1},                   // other size: missing
        {u"\\\\server\\P6", REG_DWORD, {0xE8, 0x03, 0, 0}, {0, 0, 0, 0}, 1000, 0},  // key name with commas
    };
    DWORD context = 200;
    auto& port = AddPort(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::u16string(c.printer).size());
        SetDriver(c.printer, u"Velto QMT-A20");
        WCHAR keyName[64];
        // Backslashes separate registry keys, so the printer's name can serve as a single key only
        // after they are replaced by commas. The last argument is the buffer's length in
        // characters, not bytes.
        EmonPrinterKeyName(c.printer, keyName, 64);
        const std::u16string key = std::u16string(u"Software\\Velto\\KORV\\") + keyName;
        if (!c.timeout.empty())
            SetValue(key, u"UsbReadTimeOut", c.type, c.timeout.data(), DWORD(c.timeout.size()));
        if (!c.sense.empty())
            SetValue(key + u"\\PSW", u"StatusSense", c.type, c.sense.data(), DWORD(c.sense.size()));
        HANDLE engine = Open(port, ++context, c.printer);
        if (!engine) {
            // A printer name with backslashes has no spooler key of its own
            // here; read the settings directly instead.
            EMON_ENGINE e{};
            // Only the name and the lock are filled in. This engine was never opened and has no
            // threads or events, so the lock is all there is to clean up.
            e.pszPrinterName = const_cast<LPWSTR>(static_cast<LPCWSTR>(c.printer));
            CRITICAL_SECTION lock;
            InitializeCriticalSection(&lock);
            e.pLock = &lock;
            EmonReadSettings(&e);
            DeleteCriticalSection(&lock);
            EXPECT_EQ(e.wReadTimeOutMs, c.readTimeOut);
            EXPECT_EQ(e.dwStatusSense, c.statusSense);
            continue;
        }
        EXPECT_EQ(Engine(engine)->wReadTimeOutMs, c.readTimeOut);
        EXPECT_EQ(Engine(engine)->dwStatusSense, c.statusSense);
        emon_.pfnClose(engine);
    }
    WCHAR name[32];
    EmonPrinterKeyName(u"\\\\srv\\q", name, 32);
    EXPECT_EQ(std::u16string(name), u",,srv,q");
}

TEST_F(EngineTest, EntriesCheckHandleDocumentAndCodes) {
    auto& port = AddPort(4);
    HANDLE engine = Open(port);
    ASSERT_NE(engine, nullptr);
    // Its address is a non-null pointer that is no engine, so the entries must check more than
    // null.
    int notAnEngine = 0;
    for (HANDLE bad : {HANDLE(nullptr), HANDLE(&notAnEngine)}) {
        SetLastError(0);
        EXPECT_FALSE(emon_.pfnEndDoc(bad));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(emon_.pfnClose(bad));
        EXPECT_EQ(emon_.pfnAllocPageMemory(bad, nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    }
    // Starts at 9 so that the 0 expected further down has to be written by the engine.
    DWORD count = 9;
    EXPECT_FALSE(emon_.pfnEndDoc(engine));
    EXPECT_EQ(GetLastError(), EMON_ERR_NO_DOC);
    EXPECT_FALSE(emon_.pfnGetData(engine, 5, nullptr, nullptr, 0, nullptr, 0, &count));
    EXPECT_EQ(GetLastError(), EMON_ERR_NO_DOC);

    ASSERT_TRUE(emon_.pfnStartDoc(engine, nullptr, 1, 1, nullptr));
    // The refusal must leave document 1 open; the queries and the successful pfnEndDoc below
    // depend on it.
    EXPECT_FALSE(emon_.pfnStartDoc(engine, nullptr, 2, 1, nullptr));
    EXPECT_EQ(GetLastError(), EMON_ERR_DOC_OPEN);
    // Query 5 succeeds with an empty result once a document is open, whereas query 0 goes by name
    // and fails for a name it does not know.
    EXPECT_TRUE(emon_.pfnGetData(engine, 5, nullptr, nullptr, 0, nullptr, 0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(emon_.pfnGetData(engine, 0, u"Other", nullptr, 0, nullptr, 0, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // 0x804 lies inside the range of accepted codes and is still refused; 0x808 is just past its
    // end.
    for (DWORD code : {0x804u, 0x808u, 0u}) {
        EXPECT_FALSE(emon_.pfnControl(engine, code, 0));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    }
    for (DWORD code : {0x800u, 0x801u, 0x802u, 0x803u, 0x805u, 0x806u, 0x807u})
        EXPECT_TRUE(emon_.pfnControl(engine, code, 0)) << code;
    EXPECT_TRUE(emon_.pfnSetPrinterName(engine, u"Renamed"));
    EXPECT_EQ(std::u16string(Engine(engine)->pszPrinterName), u"Renamed");
    EXPECT_TRUE(emon_.pfnEndDoc(engine));
    EXPECT_FALSE(emon_.pfnEndDoc(engine));
}

TEST_F(EngineTest, CloseWakesCallersBlockedInTheEngine) {
    auto& port = AddPort(4);
    // The port never opens, so no status round completes and the sources query waits.
    port.FailNext(korv::portmon::Call::StartDocPort, ERROR_BUSY, 1000000);
    HANDLE engine = Open(port);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(emon_.pfnStartDoc(engine, nullptr, 1, 1, nullptr));
    constexpr int kCallers = 3;
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            BYTE out[32];
            DWORD count = 0;
            if (!emon_.pfnGetData(engine, 0, u"enumsources", nullptr, 0, reinterpret_cast<LPWSTR>(out),
                                  sizeof out, &count))
                ++failed;
        });
    while (__atomic_load_n(&Engine(engine)->lCallers, __ATOMIC_SEQ_CST) < kCallers) Sleep(1);
    // Reached only when lCallers shows all three threads inside the engine. Closing sooner could
    // turn a late caller away at the handle check instead of waking it from its wait.
    const size_t handlesWithEngine = plat::OpenHandleCount();
    EXPECT_TRUE(emon_.pfnClose(engine));
    // A caller that the close failed to wake would hang the test here.
    for (auto& t : callers) t.join();
    EXPECT_EQ(failed, kCallers);
    // The seven are the engine's three threads and four events; the interrupted callers must leave
    // no handle behind either.
    EXPECT_EQ(plat::OpenHandleCount(), handlesWithEngine - 7);
    EXPECT_EQ(EmonLiveCount(), 0u);
}

TEST_F(EngineTest, SourcesQueryAnswersOnceTheFirstRoundIsDone) {
    auto& port = AddPort(4);
    HANDLE engine = Open(port);
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(emon_.pfnStartDoc(engine, nullptr, 1, 1, nullptr));
    // Set by hand, so the query does not depend on the printer having been asked yet. For that
    // reason only the record's length and leading fields are checked below, not the paper it
    // names.
    Engine(engine)->dwFirstRoundDone = 1;
    BYTE out[32] = {};
    DWORD count = 0;
    // The name is matched without regard to case: the close test above asks for the same query in
    // lowercase. The buffer is passed as a wide string, but its size is given in bytes.
    ASSERT_TRUE(emon_.pfnGetData(engine, 0, u"ENUMSOURCES", nullptr, 0, reinterpret_cast<LPWSTR>(out), sizeof out,
                                 &count));
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(out[0], 32);
    EXPECT_EQ(out[4], 4);
}

TEST_F(EngineTest, LibraryUnloadClosesEveryEngine) {
    auto& port = AddPort(4);
    const size_t before = plat::OpenHandleCount();
    for (DWORD context : {1u, 2u, 3u}) ASSERT_NE(Open(port, context), nullptr);
    EXPECT_EQ(EmonLiveCount(), 3u);
    // Teardown makes the same call again, so it must also work when no engine is left.
    EmonCloseAll();
    EXPECT_EQ(EmonLiveCount(), 0u);
    EXPECT_EQ(plat::OpenHandleCount(), before);
}

}  // namespace
