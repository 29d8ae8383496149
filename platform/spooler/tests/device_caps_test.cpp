// DeviceCapabilitiesW: the printer's user-interface library is loaded in
// the calling process and asked with the printer's handle and name.
#include <filesystem>

#include "plat/machine.h"
#include "spooler_fixture.h"

namespace {

// Each test runs on a machine created under root_, adds a driver and a printer through the base
// fixture, then puts a prebuilt library where the driver's own would be and checks what
// DeviceCapabilitiesW returns. SetUp reloads the machine state after creating it, and TearDown
// reloads it again after the base has cleaned up.
class DeviceCapabilitiesTest : public korv_test::SpoolerTest {
protected:
    void SetUp() override {
        SpoolerTest::SetUp();
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        plat::machine::Reload();
    }
    void TearDown() override {
        SpoolerTest::TearDown();
        plat::machine::Reload();
    }
    // The driver's configuration file in the driver folder "3".
    void InstallLibrary(const char* built) {
        WCHAR dir[MAX_PATH] = {};
        DWORD needed = 0;
        // The size is in bytes: 260 two-byte characters give 520.
        ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(dir), sizeof(dir), &needed));
        const auto folder = plat::machine::MapPath(std::u16string(dir) + u"\\3");
        ASSERT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        // Whatever library is passed in takes the same file name, so a test picks the behaviour by
        // its source file alone.
        std::filesystem::copy_file(built, *folder + "/ZUD1UIK.DLL", std::filesystem::copy_options::overwrite_existing);
    }
};

}  // namespace

TEST_F(DeviceCapabilitiesTest, AsksTheDriversLibrary) {
    AddDriver();
    HANDLE printer = AddPrinter();
    ASSERT_NE(printer, nullptr);
    ClosePrinter(printer);
    // Before the library is there the question cannot be asked.
    EXPECT_EQ(DeviceCapabilitiesW(kPrinter, nullptr, DC_PAPERS, nullptr, nullptr), -1);

    InstallLibrary(KORV_CAPS_UI);
    DEVMODEW dm{};
    dm.dmSize = sizeof(dm);
    dm.dmCopies = 7;
    // DC_PAPERS is 2, so 2 x 1000 with nothing added for output or settings.
    EXPECT_EQ(DeviceCapabilitiesW(kPrinter, u"LPT1:", DC_PAPERS, nullptr, nullptr), 2000);
    // DC_COPIES is 18: 18000 plus the 7 copies in dm.
    EXPECT_EQ(DeviceCapabilitiesW(kPrinter, nullptr, DC_COPIES, nullptr, &dm), 18007);
    WCHAR out[64] = {};
    EXPECT_EQ(DeviceCapabilitiesW(kPrinter, nullptr, DC_BINNAMES, out, &dm), 12107);
    // No device name was given, yet the printer's name follows the bar, so the library received
    // that name in its place.
    EXPECT_EQ(std::u16string(out), u"Office Laser|Office Laser");
    // The library's -1 comes back as -1.
    EXPECT_EQ(DeviceCapabilitiesW(kPrinter, nullptr, 0, nullptr, nullptr), -1);

    EXPECT_EQ(DeviceCapabilitiesW(u"Nobody", nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(DeviceCapabilitiesW(u"", nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DeviceCapabilitiesTest, LibraryWithoutTheEntry) {
    AddDriver();
    HANDLE printer = AddPrinter();
    ASSERT_NE(printer, nullptr);
    ClosePrinter(printer);
    InstallLibrary(KORV_FILE_PORT_DLL);  // a library, but not a driver's
    // The same -1 covers every failure; only the last error tells them apart.
    EXPECT_EQ(DeviceCapabilitiesW(kPrinter, nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
}
