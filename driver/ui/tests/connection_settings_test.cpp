// Settings that travel between a server's printer and a connection pass
// through this computer's driver: two machines of one network, the built
// user-interface library installed on both, the spooler of each in this
// process.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "korv/settings.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "settings_fixture.h"
#include "testsupport/test_machine.h"

namespace {

constexpr const char16_t* kConnection = u"\\\\PRINTSRV\\laser";

using Bytes = std::vector<BYTE>;

// Both machines live in this process and one is current at a time. Use switches between them, so a
// test must name the right machine before it calls the spooler.
class ConnectionSettings : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        driver_.files.emplace_back(KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL");
        char folder[] = "/tmp/korv-conn-net-XXXXXX";
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        ASSERT_NE(::mkdtemp(folder), nullptr);
        network_ = folder;
        plat::machine::Options options;
        // Both machines are created with the same network folder, which is how the client can find
        // the server's share.
        options.network = network_;
        options.computerName = u"DESK";
        ASSERT_TRUE(client_.Create("korv-conn-desk", options)) << client_.Error();
        options.computerName = u"PRINTSRV";
        ASSERT_TRUE(server_.Create("korv-conn-srv", options)) << server_.Error();
        ASSERT_TRUE(server_.InstallDriver(driver_)) << server_.Error();
        ASSERT_TRUE(server_.AddPrinter()) << server_.Error();
        // The printer is shared while the server is still the current machine; only then does Use
        // move to the client for its own driver.
        Share();
        Use(client_);
        ASSERT_TRUE(client_.InstallDriver(driver_)) << client_.Error();
    }
    void TearDown() override {
        // Each machine is made current before it is torn down, and the network folder they share
        // goes after both.
        Use(client_);
        client_.TearDown();
        Use(server_);
        server_.TearDown();
        std::error_code ec;
        // The name is still empty when SetUp stopped before the folder was made.
        if (!network_.empty()) std::filesystem::remove_all(network_, ec);
        SettingsTest::TearDown();
    }

    // Points the process at another machine's root and has it read again. The spooler is reset
    // before and after the switch, so handles and state from one machine are not carried to the
    // other; close handles first.
    static void Use(const korv::testsupport::TestMachine& machine) {
        plat::spooler::ResetForTests();
        plat::registry::Disconnect();
        ::setenv("KORV_MACHINE", machine.Root().c_str(), 1);
        plat::machine::Reload();
        plat::spooler::ResetForTests();
    }

    // The server's printer, shared as "laser", with these settings.
    void Share(const Bytes* settings = nullptr) {
        HANDLE h = server_.OpenPrinter();
        ASSERT_NE(h, nullptr);
        DWORD needed = 0;
        // The first call has no buffer and just reports the size needed.
        GetPrinterW(h, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        // The whole level 2 record is read and written back with a few fields changed, so the
        // printer's other properties keep their values. Its strings point into info, which must
        // live until SetPrinterW returns.
        ASSERT_TRUE(GetPrinterW(h, 2, info.data(), needed, &needed));
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        p2->Attributes |= PRINTER_ATTRIBUTE_SHARED;
        p2->pShareName = const_cast<LPWSTR>(u"laser");
        // Declared outside the branch because pDevMode points into it until SetPrinterW below.
        Bytes copy;
        if (settings) {
            copy = *settings;
            p2->pDevMode = reinterpret_cast<DEVMODEW*>(copy.data());
        }
        ASSERT_TRUE(SetPrinterW(h, 2, info.data(), 0)) << GetLastError();
        ClosePrinter(h);
    }
    void ServerSettings(const Bytes& settings) {
        Use(server_);
        Share(&settings);
        Use(client_);
    }

    // What the driver makes of `in`: its defaults with `in` laid over them.
    Bytes DriverConversion(const Bytes& in) {
        using Convert = BOOL(WINAPI*)(LPWSTR, PDEVMODEW, PDEVMODEW, PLONG, DWORD);
        // The client's copy of the library is used, since the client's driver is the one expected
        // to do the conversion.
        HMODULE library = LoadLibraryW((client_.DriverFolder() + u"ZUD1UIK.DLL").c_str());
        EXPECT_NE(library, nullptr);
        auto convert = reinterpret_cast<Convert>(GetProcAddress(library, "DrvConvertDevMode"));
        Bytes input = in, out(sizeof(DRIVER_DEVMODE));
        // Pads short input to a full public structure, so the driver can read one without running
        // off the buffer. OldForm's 300 bytes are already longer and stay as they are.
        input.resize(std::max(input.size(), sizeof(DEVMODEW)));
        LONG size = LONG(out.size());
        // Fills the output with the driver's defaults first; the CDM_CONVERT call then lays the
        // input over them.
        EXPECT_TRUE(convert(const_cast<LPWSTR>(kConnection), nullptr, reinterpret_cast<PDEVMODEW>(out.data()), &size,
                            CDM_DRIVER_DEFAULT));
        // The size is both input and output, so it is set back to the buffer's full length before
        // the second call.
        size = LONG(out.size());
        EXPECT_TRUE(convert(const_cast<LPWSTR>(kConnection), reinterpret_cast<PDEVMODEW>(input.data()),
                            reinterpret_cast<PDEVMODEW>(out.data()), &size, CDM_CONVERT));
        out.resize(size_t(size));
        return out;
    }

    // The settings of a level (8 or 9) of the connection, as GetPrinterW answers them.
    static Bytes Level(HANDLE h, DWORD level) {
        // Returns an empty vector when there are no settings or the call fails, so tests can check
        // for "none" with empty().
        DWORD needed = 0;
        GetPrinterW(h, level, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        if (!needed || !GetPrinterW(h, level, info.data(), needed, &needed)) return {};
        // Levels 8 and 9 both hold a single pDevMode, so one cast serves either.
        const DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_8W*>(info.data())->pDevMode;
        if (!dm) return {};
        const BYTE* b = reinterpret_cast<const BYTE*>(dm);
        // Copied out because the settings lie inside info, which ends with this function. The
        // length is the public part plus the driver's private part.
        return Bytes(b, b + dm->dmSize + dm->dmDriverExtra);
    }
    // Taken by value: the call needs a writable buffer, and the caller's bytes stay unchanged for
    // later comparison.
    static bool SetLevel9(HANDLE h, Bytes settings) {
        PRINTER_INFO_9W info{reinterpret_cast<DEVMODEW*>(settings.data())};
        return SetPrinterW(h, 9, reinterpret_cast<LPBYTE>(&info), 0);
    }

    // Settings in the driver's older 3.51 form (188 + 112 bytes): what an
    // older server keeps, and what this computer's driver must convert.
    Bytes OldForm(SHORT orientation, SHORT copies) {
        DRIVER_DEVMODE dm = Defaults(false);
        dm.dmPublic.dmOrientation = orientation;
        dm.dmPublic.dmCopies = copies;
        Bytes old(300);
        DEVMODEW* out = reinterpret_cast<DEVMODEW*>(old.data());
        std::memcpy(old.data(), &dm, 188);  // the public fields an old record has
        // The header fields are set after the copy, which brought in the current form's sizes and
        // versions.
        out->dmSize = 188;
        out->dmSpecVersion = 0x320;
        out->dmDriverExtra = 112;
        out->dmDriverVersion = 0x350;
        // The private part starts right after the 188 public bytes, not at its offset in the
        // current structure; 188 + 112 fills the 300 bytes exactly.
        std::memcpy(old.data() + 188, &dm.dmPrivate, 112);
        return old;
    }
    // Settings no driver version knows (a size of no DEVMODE form): refused.
    static Bytes Unknown() {
        Bytes odd(100, 0);
        auto* dm = reinterpret_cast<DEVMODEW*>(odd.data());
        dm->dmSize = 100;
        dm->dmFields = DM_COPIES;
        return odd;
    }

    std::string network_;
    korv::testsupport::DriverSpec driver_;
    korv::testsupport::TestMachine server_, client_;
};

TEST_F(ConnectionSettings, AddedAndRefreshedConnectionKeepsTheDriversConversion) {
    // The two records differ in orientation and copies, so a stale conversion cannot pass for a
    // refreshed one.
    const Bytes first = OldForm(DMORIENT_LANDSCAPE, 3), second = OldForm(DMORIENT_PORTRAIT, 7);
    ServerSettings(first);
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(kConnection))) << GetLastError();
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kConnection), &h, nullptr)) << GetLastError();
    const Bytes added = Level(h, 8);
    EXPECT_EQ(added, DriverConversion(first));
    // The 300 bytes of the old form must come back at the current form's full size.
    ASSERT_EQ(added.size(), sizeof(DRIVER_DEVMODE));
    const auto* dm = reinterpret_cast<const DEVMODEW*>(added.data());
    EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(dm->dmCopies, 3);
    ClosePrinter(h);

    // The server's printer changes: opening the connection refreshes it.
    ServerSettings(second);
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kConnection), &h, nullptr)) << GetLastError();
    EXPECT_EQ(Level(h, 8), DriverConversion(second));
    ClosePrinter(h);

    // Settings of no known form never reach the server's printer (its
    // spooler refuses to store them), and the kept ones stay as they were.
    Use(server_);
    {
        HANDLE server = server_.OpenPrinter();
        ASSERT_NE(server, nullptr);
        DWORD needed = 0;
        GetPrinterW(server, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(server, 2, info.data(), needed, &needed));
        Bytes odd = Unknown();
        reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pDevMode = reinterpret_cast<DEVMODEW*>(odd.data());
        // Done by hand instead of through ServerSettings, because Share asserts that the call
        // succeeds.
        EXPECT_FALSE(SetPrinterW(server, 2, info.data(), 0));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        ClosePrinter(server);
    }
    Use(client_);
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kConnection), &h, nullptr)) << GetLastError();
    EXPECT_EQ(Level(h, 8), DriverConversion(second));

    // The global settings belong to the server.
    EXPECT_FALSE(SetPrinterW(h, 8, nullptr, 0));
    // Level 8 can be read through a connection but not set, even by passing null to clear it.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    ClosePrinter(h);
}

// Level 9 holds the user's own settings, kept apart from the server's level 8 ones. They pass
// through the same driver conversion when they are set.
TEST_F(ConnectionSettings, UsersOwnSettingsOfAConnectionAreConverted) {
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(kConnection))) << GetLastError();
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kConnection), &h, nullptr)) << GetLastError();
    EXPECT_TRUE(Level(h, 9).empty()) << "none until the user sets them";

    const Bytes mine = OldForm(DMORIENT_LANDSCAPE, 5);
    ASSERT_TRUE(SetLevel9(h, mine)) << GetLastError();
    EXPECT_EQ(Level(h, 9), DriverConversion(mine));

    EXPECT_FALSE(SetLevel9(h, Unknown())) << "refused by the driver";
    // A refused change must leave the earlier conversion in place, neither emptied nor partly
    // overwritten.
    EXPECT_EQ(Level(h, 9), DriverConversion(mine)) << "kept as they were";
    ClosePrinter(h);

    // They go with the connection.
    ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(kConnection)));
    // Adding the connection again shows that the settings were removed with it and not just out of
    // reach meanwhile.
    ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(kConnection))) << GetLastError();
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kConnection), &h, nullptr));
    EXPECT_TRUE(Level(h, 9).empty());
    ClosePrinter(h);
}

}  // namespace
