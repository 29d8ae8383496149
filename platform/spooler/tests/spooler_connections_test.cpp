// Server handles and connections within one machine: what a server handle
// answers, "\\this computer\printer" names, and the driver's connection
// events with calls back into the spooler.
#include <string>
#include <vector>

#include "spooler_fixture.h"

namespace korv_test {
namespace {

struct ServerCase {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;  // empty: checked separately
};

std::vector<BYTE> Utf16(const std::u16string& text) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

TEST_F(SpoolerTest, ServerHandleAnswersTheMachinesValues) {
    const ServerCase cases[] = {
        {u"DefaultSpoolDirectory", REG_SZ, Utf16(u"C:\\WINDOWS\\system32\\spool\\PRINTERS")},
        {u"Architecture", REG_SZ, Utf16(u"Windows NT x86")},
        {u"DNSMachineName", REG_SZ, Utf16(u"KORVPC")},
        {u"MajorVersion", REG_DWORD, {3, 0, 0, 0}},
        {u"minorversion", REG_DWORD, {0, 0, 0, 0}},
        {u"DsPresent", REG_DWORD, {0, 0, 0, 0}},
    };
    // No name and this computer's own name both give the server handle.
    for (const char16_t* serverName : {static_cast<const char16_t*>(nullptr), u"\\\\KORVPC", u"\\\\korvpc"}) {
        HANDLE server = nullptr;
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(serverName), &server, nullptr)) << GetLastError();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
            DWORD type = 0, needed = 0;
            BYTE out[256] = {};
            // The size first, then the value byte for byte.
            ASSERT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(c.name), &type, nullptr, 0, &needed),
                      DWORD(ERROR_MORE_DATA));
            ASSERT_EQ(needed, c.bytes.size());
            ASSERT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(c.name), &type, out, sizeof out, &needed),
                      DWORD(ERROR_SUCCESS));
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(std::vector<BYTE>(out, out + needed), c.bytes);
        }
        // The version records of a Windows XP machine with its service pack.
        OSVERSIONINFOEXW ex{};
        DWORD type = 0, needed = 0;
        ASSERT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(u"OSVersionEx"), &type, reinterpret_cast<LPBYTE>(&ex),
                                  sizeof ex, &needed),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(type, DWORD(REG_BINARY));
        EXPECT_EQ(needed, 284u);
        EXPECT_EQ(ex.dwOSVersionInfoSize, 284u);
        EXPECT_EQ(ex.dwMajorVersion, 5u);
        EXPECT_EQ(ex.dwMinorVersion, 1u);
        EXPECT_EQ(ex.dwBuildNumber, 2600u);
        EXPECT_EQ(ex.dwPlatformId, 2u);
        EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 2");
        EXPECT_EQ(ex.wServicePackMajor, 2);
        EXPECT_EQ(ex.wProductType, 1);
        OSVERSIONINFOW plain{};
        ASSERT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(u"OSVersion"), &type, reinterpret_cast<LPBYTE>(&plain),
                                  sizeof plain, &needed),
                  DWORD(ERROR_SUCCESS));
        EXPECT_EQ(needed, 276u);
        EXPECT_EQ(plain.dwOSVersionInfoSize, 276u);
        EXPECT_EQ(plain.dwBuildNumber, 2600u);

        // A short buffer is left alone; unknown names and printer-only calls fail.
        BYTE short4[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(u"Architecture"), &type, short4, 4, &needed),
                  DWORD(ERROR_MORE_DATA));
        EXPECT_EQ(needed, 30u);
        EXPECT_EQ(short4[0], 0xAA);
        EXPECT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(u"NoSuchValue"), &type, short4, 4, &needed),
                  DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(GetPrinterDataW(server, const_cast<LPWSTR>(u"Architecture"), &type, short4, 4, nullptr),
                  DWORD(ERROR_INVALID_PARAMETER));
        DWORD one = 1;
        EXPECT_EQ(SetPrinterDataW(server, const_cast<LPWSTR>(u"Mine"), REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4),
                  DWORD(ERROR_INVALID_HANDLE));
        ClosePrinter(server);
    }
    // Another name is no server this machine knows.
    HANDLE none = nullptr;
    EXPECT_FALSE(OpenPrinterW(const_cast<LPWSTR>(u"\\\\NOBODY"), &none, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
}

// The driver's event entry: records each event and, from inside it, opens
// the printer by the name it was given and reads a value through it.
struct ConnectionLog {
    std::vector<std::string> events;
};
ConnectionLog* g_log = nullptr;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

BOOL WINAPI RecordingEvent(LPWSTR printer, INT event, DWORD flags, LPARAM) {
    std::string line = "event " + std::to_string(event) + " " + Narrow(printer);
    if (flags != PRINTER_EVENT_FLAG_NO_UI) line += " with UI?";
    HANDLE h = nullptr;
    if (OpenPrinterW(printer, &h, nullptr)) {
        DWORD type = 0, value = 0, needed = 0;
        if (GetPrinterDataW(h, const_cast<LPWSTR>(u"Tray"), &type, reinterpret_cast<LPBYTE>(&value), 4, &needed) ==
            ERROR_SUCCESS)
            line += " tray " + std::to_string(value);
        DWORD count = 0;
        BYTE buffer[4096];
        if (EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, buffer, sizeof buffer, &needed, &count))
            line += " connections " + std::to_string(count);
        ClosePrinter(h);
    } else {
        line += " open failed " + std::to_string(GetLastError());
    }
    g_log->events.push_back(line);
    return TRUE;
}

TEST_F(SpoolerTest, ConnectionToThisComputersSharedPrinterSendsItsEvents) {
    ConnectionLog log;
    g_log = &log;
    plat::spooler::SetDriverLoader([](const std::u16string&, plat::spooler::DriverEntries& out) {
        out.printerEvent = RecordingEvent;
        return true;
    });
    AddDriver();
    PRINTER_INFO_2W info{};
    info.pPrinterName = const_cast<LPWSTR>(kPrinter);
    info.pShareName = const_cast<LPWSTR>(u"laser");
    info.pPortName = const_cast<LPWSTR>(u"LPT1:");
    info.pDriverName = const_cast<LPWSTR>(kDriver);
    info.Attributes = PRINTER_ATTRIBUTE_SHARED;
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(printer, nullptr) << GetLastError();
    DWORD tray = 7;
    ASSERT_EQ(SetPrinterDataW(printer, const_cast<LPWSTR>(u"Tray"), REG_DWORD, reinterpret_cast<LPBYTE>(&tray), 4),
              DWORD(ERROR_SUCCESS));
    log.events.clear();

    // By share name: the driver hears of it and reads through the new name
    // from inside the event, the connection already listed.
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\laser"))) << GetLastError();
    const std::string added = "event " + std::to_string(PRINTER_EVENT_ADD_CONNECTION);
    const std::string deleted = "event " + std::to_string(PRINTER_EVENT_DELETE_CONNECTION);
    ASSERT_EQ(log.events, std::vector<std::string>{added + " \\\\KORVPC\\laser tray 7 connections 1"});
    // Adding it again changes nothing and tells nobody.
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\korvpc\\LASER")));
    EXPECT_EQ(log.events.size(), 1u);

    // The connection is the printer itself: its jobs go to its queue.
    HANDLE viaShare = Open(u"\\\\KORVPC\\laser", PRINTER_ACCESS_USE);
    ASSERT_NE(viaShare, nullptr) << GetLastError();
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"Shared"), nullptr, nullptr};
    const DWORD job = StartDocPrinterW(viaShare, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(job, 0u) << GetLastError();
    ASSERT_TRUE(EndDocPrinter(viaShare));
    BYTE buffer[4096];
    DWORD needed = 0, count = 0;
    ASSERT_TRUE(EnumJobsW(printer, 0, 10, 1, buffer, sizeof buffer, &needed, &count));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(reinterpret_cast<JOB_INFO_1W*>(buffer)->JobId, job);
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PURGE));
    ClosePrinter(viaShare);

    // Listed as a network printer of that computer.
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer, sizeof buffer, &needed, &count));
    ASSERT_EQ(count, 1u);
    auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(buffer);
    EXPECT_EQ(std::u16string(p2->pPrinterName), u"\\\\KORVPC\\Office Laser");
    EXPECT_EQ(std::u16string(p2->pServerName), u"\\\\KORVPC");
    EXPECT_EQ(std::u16string(p2->pShareName), u"laser");
    EXPECT_EQ(std::u16string(p2->pDriverName), kDriver);
    EXPECT_EQ(p2->Attributes, DWORD(PRINTER_ATTRIBUTE_NETWORK | PRINTER_ATTRIBUTE_SHARED));

    // Deleting: the driver hears while the connection is still there.
    ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\LASER")));
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1], deleted + " \\\\KORVPC\\laser tray 7 connections 1");
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer, sizeof buffer, &needed, &count));
    EXPECT_EQ(count, 0u);

    // A printer that is not shared is reached by its name only.
    ASSERT_NE(AddPrinter(u"Private"), nullptr);
    EXPECT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\KORVPC\\Private")));
    ClosePrinter(printer);
    g_log = nullptr;
}

}  // namespace
}  // namespace korv_test
