// The driver's answer to the events that make a printer or a connection:
// a refusal leaves no printer or connection and fails the call with the
// driver's error, also when the driver removed the printer itself from
// inside the event (as a rolled-back setup does).
#include <functional>

#include "spooler_fixture.h"

namespace korv_test {
namespace {

// What the driver answers for the running case. The event entry is a plain function pointer that
// cannot capture, so the answer travels through this global; while it is empty every event is
// accepted.
std::function<BOOL(LPWSTR, INT)> g_answer;

BOOL WINAPI AnsweringEvent(LPWSTR printer, INT event, DWORD, LPARAM) { return g_answer ? g_answer(printer, event) : TRUE; }

class PrinterEventRulesTest : public SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        // The loader ignores the driver name it is given and hands out only the event entry, so
        // the events land in AnsweringEvent.
        plat::spooler::SetDriverLoader([](const std::u16string&, plat::spooler::DriverEntries& out) {
            out.printerEvent = AnsweringEvent;
            return true;
        });
        AddDriver();
    }
    void TearDown() override {
        // Cleared before the base class cleans up, so an event raised there is accepted instead of
        // meeting the last case's refusal.
        g_answer = nullptr;
        SpoolerTest::TearDown();
    }
    // Any failure to open counts as absent, whatever the error.
    static bool Exists(const char16_t* name) {
        HANDLE h = nullptr;
        if (!OpenPrinterW(const_cast<LPWSTR>(name), &h, nullptr)) return false;
        ClosePrinter(h);
        return true;
    }
};

TEST_F(PrinterEventRulesTest, TheDriversAnswerToInitializeDecidesWhetherThePrinterStays) {
    struct Case {
        const char* name;
        std::function<BOOL(LPWSTR, INT)> answer;
        bool added;
        DWORD error;
    };
    const Case cases[] = {
        {"accepted", [](LPWSTR, INT) { return TRUE; }, true, 0},
        {"refused with an error",
         [](LPWSTR, INT) {
             SetLastError(ERROR_SERVICE_DISABLED);
             return FALSE;
         },
         false, ERROR_SERVICE_DISABLED},
        {"refused without an error",
         [](LPWSTR, INT) {
             // Wipes the error so that the refusal carries no reason; the call is then expected to
             // report ERROR_CANCELLED.
             SetLastError(ERROR_SUCCESS);
             return FALSE;
         },
         false, ERROR_CANCELLED},
        {"printer deleted inside its own event",
         [](LPWSTR printer, INT event) {
             // If the deletion below raises an event of its own, that nested call is accepted here
             // and does not start a second deletion.
             if (event != PRINTER_EVENT_INITIALIZE) return TRUE;
             HANDLE h = nullptr;
             PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
             if (OpenPrinterW(printer, &h, &all)) {
                 DeletePrinter(h);
                 ClosePrinter(h);
             }
             // Set after the spooler calls, which could otherwise overwrite the error this refusal
             // is meant to report.
             SetLastError(ERROR_SERVICE_EXISTS);
             return FALSE;
         },
         false, ERROR_SERVICE_EXISTS},
    };
    for (const Case& c : cases) {
        g_answer = c.answer;
        HANDLE h = AddPrinter();
        // Read before any other call can change the last error.
        const DWORD error = h ? 0 : GetLastError();
        if (h) {
            ClosePrinter(h);
            // Cleanup of an accepted printer runs without the case's answer, and the deletion
            // frees the name for the next case.
            g_answer = nullptr;
            HANDLE all = Open(kPrinter, PRINTER_ALL_ACCESS);
            DeletePrinter(all);
            ClosePrinter(all);
            EXPECT_TRUE(c.added) << c.name;
            continue;
        }
        EXPECT_FALSE(c.added) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_FALSE(Exists(kPrinter)) << c.name;
        DWORD needed = 0;
        WCHAR name[64];
        // Counted in characters, not bytes, to match the WCHAR array.
        DWORD size = 64;
        EXPECT_FALSE(GetDefaultPrinterW(name, &size)) << c.name << ": the default stays " << needed;
        // The name is free again.
        g_answer = nullptr;
        // The same name is added with an accepting driver; a leftover of the refused printer would
        // make this fail.
        HANDLE again = AddPrinter();
        EXPECT_NE(again, nullptr) << c.name;
        if (again) {
            DeletePrinter(again);
            ClosePrinter(again);
        }
    }
}

TEST_F(PrinterEventRulesTest, ARefusedConnectionIsRemovedAgain) {
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(kPrinter);
    info.pShareName = const_cast<LPWSTR>(u"laser");
    info.pPortName = const_cast<LPWSTR>(u"LPT1:");
    info.pDriverName = const_cast<LPWSTR>(kDriver);
    info.Attributes = PRINTER_ATTRIBUTE_SHARED;
    // g_answer is still empty here, so the shared printer itself is accepted and only the later
    // connection can be refused.
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(printer, nullptr) << GetLastError();
    ClosePrinter(printer);
    g_answer = [](LPWSTR, INT event) {
        // Only the connection event is refused; other events the call may raise pass, so the
        // failure comes from this one answer.
        if (event != PRINTER_EVENT_ADD_CONNECTION) return TRUE;
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    EXPECT_FALSE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\laser")));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    DWORD needed = 0, count = 0;
    BYTE buffer[4096];
    // Asks for connections only, so the local printer made above does not count and a clean
    // rollback gives 0.
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer, sizeof buffer, &needed, &count));
    EXPECT_EQ(count, 0u);
    g_answer = nullptr;
    // The same path connects once the driver accepts, which shows that the refusal caused the
    // failure and left nothing in the way.
    EXPECT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\laser")));
}

}  // namespace
}  // namespace korv_test
