// The halftone data file: its path, the entry an instance copies, and
// damaged files refused.
#include <vector>

#include "driver_fixture.h"
#include "korv/settings.h"

using drvtest::DriverTest;
namespace hd = outside::halftone_data;

namespace {

// Writes generated halftone files into the driver's folder, enables a driver instance, and
// compares the bytes that instance copied with the generated ones. Other tests call the entry
// lookup, the path builder and the file mapper directly. The file must be in place before Enable,
// because damage in it shows as a null PDEV. A PDEV that does come back is handed to Disable
// before the test moves on.
class HalftoneFileTest : public DriverTest {
protected:
    // Starts from the fixture's defaults and gives both resolution fields the same dpi, so a case
    // differs from the defaults only in resolution and halftoning mode.
    DRIVER_DEVMODE Devmode(SHORT dpi, SHORT halftoning) {
        DRIVER_DEVMODE dm = Defaults();
        dm.dmPublic.dmPrintQuality = dm.dmPublic.dmYResolution = dpi;
        dm.dmPrivate.wHalftoning = halftoning;
        return dm;
    }
};

TEST_F(HalftoneFileTest, EntryByResolutionAndHalftoningMode) {
    const auto file = hd::Build(hd::Group::Group1);
    struct Case {
        SHORT dpi, halftoning;
        // The dpi picks a pair of entries, 0 and 1 for 300 dpi or 2 and 3 for 600. Halftoning 2
        // takes the second of the pair, while modes 0 and 1 share the first. So 600 dpi with mode
        // 2 gives entry 3.
        size_t entry;
    } cases[] = {{300, 0, 0}, {300, 1, 0}, {300, 2, 1}, {600, 0, 2}, {600, 1, 2}, {600, 2, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(HalftoneEntryIndex(c.dpi, c.halftoning), c.entry);
        DRIVER_DEVMODE dm = Devmode(c.dpi, c.halftoning);
        PDEV* p = Enable(&dm.dmPublic);
        ASSERT_NE(p, nullptr) << c.dpi << " " << c.halftoning;
        const size_t records = c.dpi == 600 ? hd::kRecords600 : hd::kRecords300;
        // The size is that of one entry's records, so the instance holds the chosen entry alone
        // and record offsets below count from its start.
        ASSERT_EQ(p->cbHalftoneData, records * hd::kRecordBytes);
        // Grey level 40 and a hatch, as the file holds them for that entry.
        for (size_t record : {size_t(3), hd::kFirstGreyRecord + 40}) {
            // Skips the record's head and compares the pattern bytes alone. Record 3 is the hatch.
            EXPECT_EQ(0, std::memcmp(p->pHalftoneData + record * hd::kRecordBytes + hd::kHeadBytes,
                                     hd::Pattern(file, c.entry, record), hd::kPatternBytes))
                << c.dpi << " " << c.halftoning << " record " << record;
        }
        Disable(p);
    }
}

TEST_F(HalftoneFileTest, FileByModelGroup) {
    // Tell the groups' files apart by a grey level.
    std::vector<uint8_t> other = hd::Build(hd::Group::Other);
    // The offset table starts at byte 4 with 8 bytes per entry, so entry 2 has its offset at byte
    // 20, low byte first. Three bytes are read, enough for an offset below 16 MiB.
    const uint32_t offset = other[4 + 8 * 2] | other[5 + 8 * 2] << 8 | other[6 + 8 * 2] << 16;
    // Inverts the first pattern byte of record 7. It is 0 in group 1's file, so a nonzero byte
    // there later tells that the other file was loaded.
    other[offset + 7 * hd::kRecordBytes + hd::kHeadBytes] ^= 0xFF;
    WriteHalftoneFile(hd::Group::Other, other);
    // This printer's driver name is outside group 1, so only the device name passed to Enable can
    // bring group 1's file for it.
    AddPrinter(u"Second Laser", KORV_MODEL_A20);
    HANDLE second = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Second Laser"), &second, &defaults));

    struct Case {
        HANDLE printer;
        const char16_t* deviceName;
        bool group1;
    } cases[] = {
        {printer_, KORV_MODEL_A10, true},
        {printer_, u"velto qmt-a10", true},            // without case
        {printer_, u"Office Laser", true},             // the driver's name decides
        {second, KORV_MODEL_C40, true},                // the device name decides
        {second, u"Second Laser", false},
    };
    for (const Case& c : cases) {
        // No devmode is passed, so the defaults choose the entry. They must lead to entry 2, the
        // only one changed above, or the two files would look alike.
        PDEV* p = Enable(nullptr, nullptr, nullptr, c.deviceName, c.printer);
        ASSERT_NE(p, nullptr);
        const bool firstGreyIsWhite = p->pHalftoneData[7 * hd::kRecordBytes + hd::kHeadBytes] == 0;
        EXPECT_EQ(firstGreyIsWhite, c.group1) << std::string(c.deviceName, c.deviceName + 5);
        Disable(p);
    }
    ClosePrinter(second);
}

TEST_F(HalftoneFileTest, DamagedFilesAreRefused) {
    struct Case {
        hd::Damage damage;
        // The damaged entry has to be the one the default settings select, otherwise Enable would
        // not notice it.
        size_t entry;
        const char* what;
    } cases[] = {
        {hd::Damage::ShortHeader, 2, "short header"},
        {hd::Damage::EntryOutside, 2, "entry outside the file"},
        {hd::Damage::TooFewRecords, 2, "too few records at 600 dpi"},
        {hd::Damage::SizeZero, 2, "size 0"},
    };
    for (const Case& c : cases) {
        WriteHalftoneFile(hd::Group::Group1, hd::Damaged(hd::Group::Group1, c.damage, c.entry));
        // Counted after the file is written, so a difference afterwards comes from the refused
        // Enable alone, which must give back what it had allocated.
        const size_t heapBefore = plat::memory::LiveHeapBlocksAll();
        const size_t globalBefore = plat::memory::LiveGlobalBlocks();
        EXPECT_EQ(Enable(), nullptr) << c.what;
        EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), heapBefore) << c.what;
        EXPECT_EQ(plat::memory::LiveGlobalBlocks(), globalBefore) << c.what;
    }
    // Damage in another entry does not matter to this instance.
    WriteHalftoneFile(hd::Group::Group1, hd::Damaged(hd::Group::Group1, hd::Damage::SizeZero, 0));
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    Disable(p);
    // An empty file.
    WriteHalftoneFile(hd::Group::Group1, {});
    EXPECT_EQ(Enable(), nullptr);
}

TEST(HalftoneEntry, BoundsOfTheEntryTable) {
    // Four bytes and four 8-byte entries make a 36-byte header, and 10 bytes of data follow, 46 in
    // all.
    std::vector<BYTE> file(36 + 10, 0);
    auto put = [&file](size_t at, DWORD v) { std::memcpy(file.data() + at, &v, 4); };
    put(4, 36);
    put(8, 10);
    // Cut to 32 bits, 0xFFFFFFF0 + 0x20 is 0x10, which would seem to lie inside the 46 bytes. The
    // check must not be fooled by that sum.
    put(12, 0xFFFFFFF0u);  // offset + size wraps
    put(16, 0x20);
    DWORD offset = 0, size = 0;
    // The fourth argument is the least size the caller needs. Entry 0 ends at 36 + 10 = 46,
    // exactly the file's end, and is still accepted.
    EXPECT_TRUE(FindHalftoneEntry(file.data(), DWORD(file.size()), 0, 10, &offset, &size));
    EXPECT_EQ(offset, 36u);
    EXPECT_EQ(size, 10u);
    // Asks for one byte more than the entry has.
    EXPECT_FALSE(FindHalftoneEntry(file.data(), DWORD(file.size()), 0, 11, &offset, &size));
    EXPECT_FALSE(FindHalftoneEntry(file.data(), DWORD(file.size()), 1, 1, &offset, &size));
    // Entries run from 0 to 3, so index 4 would take its offset from the data behind the table.
    EXPECT_FALSE(FindHalftoneEntry(file.data(), DWORD(file.size()), 4, 1, &offset, &size));
    // One byte short of the header, so even entry 0 is refused.
    EXPECT_FALSE(FindHalftoneEntry(file.data(), 35, 0, 1, &offset, &size));
    EXPECT_FALSE(FindHalftoneEntry(nullptr, 0, 0, 1, &offset, &size));
}

TEST_F(HalftoneFileTest, DataFilePaths) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    struct Case {
        const char16_t* dataFile;
        const char16_t* sub;
        UINT id;
        const char16_t* expected;  // null: refused
    } cases[] = {
        {u"C:\\D\\3\\ZUD1K.DAT", nullptr, IDS_HALFTONE_FILE_GROUP1, u"C:\\D\\3\\ZUDHT.BIN"},
        {u"C:\\D\\3\\ZUD1K.DAT", u"KORV", IDS_HALFTONE_FILE_OTHER, u"C:\\D\\3\\KORV\\ZUD1AHT.BIN"},
        {u"C:\\", nullptr, IDS_HALFTONE_FILE_OTHER, u"C:\\ZUD1AHT.BIN"},
        {u"ZUD1K.DAT", nullptr, IDS_HALFTONE_FILE_GROUP1, nullptr},  // no folder
        {u"", nullptr, IDS_HALFTONE_FILE_GROUP1, nullptr},
        {u"C:\\D\\ZUD1K.DAT", nullptr, 4711, nullptr},  // no such string
    };
    // The result keeps the data file's folder, adds the subfolder if there is one, and ends with
    // the name the string id stands for. The data file's own name is dropped.
    for (const Case& c : cases) {
        WCHAR out[MAX_PATH];
        const BOOL ok = BuildDataFilePath(p, c.id, c.sub, c.dataFile, out);
        EXPECT_EQ(ok != FALSE, c.expected != nullptr);
        if (ok) {
            EXPECT_EQ(std::u16string(out), std::u16string(c.expected));
        }
    }
    // A path that would pass MAX_PATH is refused, not cut.
    std::u16string longPath = u"C:\\" + std::u16string(250, u'a') + u"\\X.DAT";
    // The input has 3 + 250 + 6 = 259 characters and fits MAX_PATH with its terminator. The result
    // needs 254 for the folder and 11 for the name, 265 in all, and does not.
    WCHAR out[MAX_PATH];
    EXPECT_FALSE(BuildDataFilePath(p, IDS_HALFTONE_FILE_OTHER, nullptr, longPath.c_str(), out));
    Disable(p);
}

TEST_F(HalftoneFileTest, MapFileReadOnlyMapsTheWholeFileAndClosesItsHandles) {
    const std::u16string path = DriverFolder() + u"ZUDHT.BIN";
    const auto file = hd::Build(hd::Group::Group1);
    void* view = nullptr;
    const BYTE* base = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(MapFileReadOnly(path.c_str(), &view, &base, &size));
    EXPECT_EQ(size, file.size());
    EXPECT_EQ(0, std::memcmp(base, file.data(), file.size()));
    // Its handles are closed: the file can be replaced while the view lives.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The file is gone by now, so mapping fails. The view still held the old address, so the null
    // below shows that a failed call clears it.
    EXPECT_FALSE(MapFileReadOnly(path.c_str(), &view, &base, nullptr));
    EXPECT_EQ(view, nullptr);
}

}  // namespace
