// The language monitor's side: start-up, one engine node per printer and
// port over the real engine library, closing a port, shutting down.
#include <fstream>

#include "sm_fixture.h"

using namespace sm_test;

namespace {

TEST(EngineLibraryName, TheCharacterBeforeTheFirstDotAndTheRestGiveWayToEmn) {
    const struct {
        std::u16string driver, engine;
    } cases[] = {
        {u"ZUD1K.DLL", u"ZUD1EMN.DLL"},
        {u"zud1k.dll", u"zud1EMN.DLL"},
        {u"ZUD1K.X.DLL", u"ZUD1EMN.DLL"},  // two dots: only the first counts
        {u"AB.CD.EF", u"AEMN.DLL"},
        {u"K.DLL", u"EMN.DLL"},
        {u"ZUD1K", u""},  // no dot
        {u".DLL", u""},
        {u"", u""},
        // A stored path: its file name only.
        {u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\ZUD1K.DLL", u"ZUD1EMN.DLL"},
        {u"..\\..\\elsewhere\\ZUD1K.DLL", u"ZUD1EMN.DLL"},
        {u"C:\\A.B\\ZUD1K", u""},  // the dot is in the folder's name
    };
    for (const auto& c : cases)
        EXPECT_EQ(korv::sm::EngineLibraryName(c.driver), c.engine) << Narrow(c.driver.c_str());
    // Loaded from the driver directory, never by a bare name.
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(korv::sm::EngineLibraryPath(u"ZUD1EMN.DLL"),
              std::u16string(system) + u"\\spool\\drivers\\w32x86\\3\\ZUD1EMN.DLL");
}

TEST_F(StatusManagerTest, TheSamePrinterAndPortTwiceGiveOneNodeAndOneEngine) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    SM_ENGINE_NODE* first = Open(port);
    ASSERT_NE(first, nullptr) << GetLastError();
    EXPECT_EQ(first->wSignature, SM_NODE_SIGNATURE);
    EXPECT_NE(first->hEngine, nullptr);
    EXPECT_NE(first->hEngineModule, nullptr);
    EXPECT_EQ(first->Functions.dwSize, sizeof(EMON_FUNCTIONS));
    EXPECT_EQ(std::u16string(first->pszPrinterName), kPrinter);
    EXPECT_EQ(std::u16string(first->pszPortName), kPort);

    // Names are compared without regard to case.
    SM_ENGINE_NODE* second = Open(port, u"velto qmt-a20", u"usb001");
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->hEngine, first->hEngine);
    EXPECT_EQ(PortTypeQueries(port), 1u);  // the engine was opened once
}

TEST_F(StatusManagerTest, ANodeHoldsItsEngineLibraryUntilItGoes) {
    AddPrinter(kPrinter);
    AddPrinter(u"Second", u"USB002");
    Init();
    auto& port = AddPort();
    auto& second = AddPort();
    const std::u16string engineLibrary = korv::sm::EngineLibraryPath(u"ZUD1EMN.DLL");
    SM_ENGINE_NODE* first = Open(port);
    ASSERT_NE(first, nullptr) << GetLastError();
    ASSERT_NE(Open(second, u"Second", u"USB002"), nullptr) << GetLastError();
    const HMODULE library = GetModuleHandleW(engineLibrary.c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(first->hEngineModule, library);
    // A closed port keeps its node, and the node its library.
    EXPECT_TRUE(SmSpl_ClosePort(u"usb001"));
    EXPECT_EQ(GetModuleHandleW(engineLibrary.c_str()), library);
    // The first printer's removal frees its node: the other node still holds the library.
    const auto remove = [](const std::u16string& printer) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kPrintersKey + printer).c_str());
        korv::sm::RescanPrinters();
    };
    remove(kPrinter);
    EXPECT_EQ(korv::sm::FindNode(kPrinter, kPort), nullptr);
    EXPECT_EQ(GetModuleHandleW(engineLibrary.c_str()), library);
    remove(u"Second");
    EXPECT_EQ(GetModuleHandleW(engineLibrary.c_str()), nullptr);
    // A new node loads it again.
    AddPrinter(kPrinter);
    ASSERT_NE(Open(port), nullptr) << GetLastError();
    EXPECT_NE(GetModuleHandleW(engineLibrary.c_str()), nullptr);
}

TEST_F(StatusManagerTest, AfterTheClosedPortTheSameNodeOpensANewEngine) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    SM_ENGINE_NODE* node = Open(port);
    ASSERT_NE(node, nullptr) << GetLastError();
    EXPECT_TRUE(SmSpl_ClosePort(u"usb001"));
    EXPECT_EQ(node->hEngine, nullptr);
    EXPECT_EQ(node->pLastBlob, nullptr);
    EXPECT_TRUE(node->dwFlags & SM_NODE_CLOSING);
    // The closed engine is gone: its handle is refused.
    SM_ENGINE_NODE* again = Open(port);
    ASSERT_EQ(again, node);
    EXPECT_NE(node->hEngine, nullptr);
    EXPECT_FALSE(node->dwFlags & SM_NODE_CLOSING);
    EXPECT_EQ(PortTypeQueries(port), 2u);
    // Closing a port with no engine changes nothing.
    EXPECT_TRUE(SmSpl_ClosePort(u"LPT9:"));
    EXPECT_NE(node->hEngine, nullptr);
}

TEST_F(StatusManagerTest, PrintersThatAreNotOursOrWhoseEngineCannotBeLoadedGetNoNode) {
    const struct {
        const char16_t* printer;
        const char16_t* monitor;
        const char16_t* driverFile;
        DWORD error;
    } cases[] = {
        {u"Other Monitor", u"Another Monitor", u"ZUD1K.DLL", ERROR_INVALID_PRINTER_NAME},
        {u"Monitor In Lower Case", u"korv monitor", u"ZUD1K.DLL", ERROR_INVALID_PRINTER_NAME},
        {u"No Dot", u"KORV Monitor", u"ZUD1K", ERROR_UNKNOWN_PRINTER_DRIVER},
        {u"Missing Engine", u"KORV Monitor", u"ZUD9K.DLL", 0},
    };
    for (const auto& c : cases) AddPrinter(c.printer, kPort, c.printer, c.monitor, c.driverFile);
    Init();
    auto& port = AddPort();
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(Open(port, c.printer), nullptr) << Narrow(c.printer);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << Narrow(c.printer);
        }
        EXPECT_NE(GetLastError(), 0u) << Narrow(c.printer);
        EXPECT_EQ(korv::sm::FindNode(c.printer, kPort), nullptr) << Narrow(c.printer);
    }
    EXPECT_EQ(Open(port, u"No Such Printer"), nullptr);
    EXPECT_EQ(PortTypeQueries(port), 0u);
    SM_ENGINE_NODE* node = nullptr;
    EXPECT_FALSE(SmSpl_OpenPrinter(nullptr, kPort, port.Handle(), &korv::portmon::PortMonitor::Functions(), &node));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(StatusManagerTest, InitWithoutTheServerProgramStillMakesTheEventsAndTheWindow) {
    AddPrinter(kPrinter);
    Init();
    HANDLE events[3] = {OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ZUDSM_EVENT_RPC_START"),
                        OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ZUDSM_EVENT_RPC_STOP"),
                        OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ZUDSM_EVENT_RPC_TERMINATE")};
    for (HANDLE e : events) {
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(WaitForSingleObject(e, 0), DWORD(WAIT_TIMEOUT));  // START was not set
    }
    EXPECT_FALSE(korv::sm::S().serverStarted);

    // "SMWindow" runs and its handle is in the monitor's key.
    HWND window = FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME);
    ASSERT_NE(window, nullptr);
    DWORD stored = 0;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, SM_MONITOR_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, size = sizeof stored;
    EXPECT_EQ(RegQueryValueExW(key, SM_WINDOW_HANDLE_VALUE, nullptr, &type, reinterpret_cast<LPBYTE>(&stored), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(stored, DWORD(reinterpret_cast<uintptr_t>(window)));
    // The printer of ours has its record.
    EXPECT_NE(korv::sm::FindPrinter(kPrinter), nullptr);

    // Shutting down: the window goes, the key's value stays, the printer's
    // removal reaches the language monitor.
    EXPECT_TRUE(SmSpl_Terminate());
    initialised_ = false;
    EXPECT_EQ(FindWindowW(SM_WINDOW_CLASS, SM_WINDOW_NAME), nullptr);
    EXPECT_EQ(korv::sm::FindPrinter(kPrinter), nullptr);
    EXPECT_EQ(Log().Calls(), std::vector<std::string>{"removed Velto QMT-A20"});
    for (HANDLE e : events) CloseHandle(e);
}

TEST_F(StatusManagerTest, TerminateClosesEveryEngineAndFreesTheNodes) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    ASSERT_NE(Open(port), nullptr);
    // A printer added after the scan has a node but no record.
    AddPrinter(u"Added Later", u"USB002");
    auto& second = AddPort();
    ASSERT_NE(Open(second, u"Added Later", u"USB002"), nullptr);
    const std::u16string engineLibrary = korv::sm::EngineLibraryPath(u"ZUD1EMN.DLL");
    EXPECT_NE(GetModuleHandleW(engineLibrary.c_str()), nullptr);
    EXPECT_TRUE(SmSpl_Terminate());
    initialised_ = false;
    EXPECT_EQ(korv::sm::S().nodes, nullptr);
    EXPECT_EQ(korv::sm::S().printers, nullptr);
    // The nodes' holds on the engine library went with them: it is unloaded.
    EXPECT_EQ(GetModuleHandleW(engineLibrary.c_str()), nullptr);
    // Started again, the manager opens engines as before.
    Init();
    ASSERT_NE(Open(port), nullptr);
    EXPECT_EQ(PortTypeQueries(port), 2u);
}

// Last here: the library it leaves loaded stays so for the process's life.
TEST_F(StatusManagerTest, AnEngineThatLeftAThreadRunningKeepsItsLibraryLoaded) {
    AddPrinter(kPrinter);
    Init();
    auto& port = AddPort();
    SM_ENGINE_NODE* node = Open(port);
    ASSERT_NE(node, nullptr) << GetLastError();
    // The engine's close as it answers when a thread of it is stuck in the port.
    static decltype(node->Functions.pfnClose) realClose;
    realClose = node->Functions.pfnClose;
    node->Functions.pfnClose = [](HANDLE engine) -> BOOL {
        realClose(engine);
        SetLastError(ERROR_BUSY);
        return FALSE;
    };
    const std::u16string engineLibrary = korv::sm::EngineLibraryPath(u"ZUD1EMN.DLL");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kPrintersKey + std::u16string(kPrinter)).c_str());
    korv::sm::RescanPrinters();
    EXPECT_EQ(korv::sm::FindNode(kPrinter, kPort), nullptr);
    EXPECT_NE(GetModuleHandleW(engineLibrary.c_str()), nullptr);
}

}  // namespace
