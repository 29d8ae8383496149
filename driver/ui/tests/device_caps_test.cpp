// Device capabilities through the platform's DeviceCapabilitiesW, which
// loads the library from the printer's driver folder, and the print query
// of a held job, on a machine with a printer of the driver.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "korv/settings_spooler.h"
#include "plat/machine.h"
#include "plat/spooler.h"
#include "settings_fixture.h"
#include "testsupport/test_machine.h"

namespace {

constexpr const char16_t* kPrinter = u"Office Laser";
constexpr BYTE kGuard = 0xA5;  // fills output buffers, so bytes not written stay visible

// Packs an extent as DeviceCapabilitiesW returns it, width in the low word and height in the high
// word: 762 by 1270 gives 0x04F602FA.
constexpr DWORD Packed(int width, int height) { return (DWORD(height) << 16) | DWORD(width); }

// One expected paper. The order of the table is the order the driver must list them in, since the
// tests compare whole lists.
struct Golden {
    WORD code;
    LONG width, height;  // 0.1 mm
    const char16_t* name;
};

// The paper list of an inch-measure machine with default custom forms.
const Golden kPapers[13] = {
    {1, 2159, 2794, u"Letter"},        {5, 2159, 3556, u"Legal"},
    {9, 2100, 2970, u"A4"},            {13, 1820, 2570, u"B5"},
    {7, 1841, 2667, u"Executive"},     {27, 1100, 2200, u"Envelope DL"},
    {20, 1049, 2413, u"Envelope #10"}, {28, 1620, 2290, u"Envelope C5"},
    {37, 985, 1905, u"Envelope Monarch"}, {570, 762, 1270, u"Index Card"},
    {580, 2159, 2794, u"Form 1"},      {581, 2159, 2794, u"Form 2"},
    {582, 2159, 2794, u"Form 3"},
};

// Gives each test a machine with one installed printer and an open handle to it. The handle is for
// changing spooler data; the capability calls themselves go by printer name.
class DeviceCaps : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        korv::testsupport::DriverSpec driver;
        driver.files.emplace_back(KORV_UI_LIBRARY_PATH, "ZUD1UIK.DLL");
        ASSERT_TRUE(machine_.CreateWithPrinter("korv-devcaps", driver, {kPrinter, u"Velto QMT-A10", u"LPT1:"}))
            << machine_.Error();
        printer_ = machine_.OpenPrinter(kPrinter);
        ASSERT_NE(printer_, nullptr) << machine_.Error();
    }
    void TearDown() override {
        // The handle is closed while its machine still exists; it is null when SetUp failed early.
        if (printer_) ClosePrinter(printer_);
        // Otherwise the program set by RunAsListedProgram would still count as the caller in the
        // next test.
        unsetenv("KORV_PROGRAM_PATH");
        machine_.TearDown();
        SettingsTest::TearDown();
    }

    // A null output asks for the answer alone, and null settings leave the driver to use the
    // printer's defaults. The API types its buffer as text whatever the capability writes, hence
    // the cast.
    static int Caps(WORD capability, void* out = nullptr, const DEVMODEW* dm = nullptr) {
        return DeviceCapabilitiesW(kPrinter, u"LPT1:", capability, static_cast<LPWSTR>(out), dm);
    }
    // Asks with a guarded buffer of `bytes` and checks the size-only call
    // gives the same answer; the bytes after `bytes` must stay guards.
    static std::vector<BYTE> Filled(WORD capability, size_t bytes, int expected, const DEVMODEW* dm = nullptr) {
        EXPECT_EQ(Caps(capability, nullptr, dm), expected) << "size-only call, capability " << capability;
        // The 16 extra bytes stand behind the expected output, so a write past its end shows up as
        // a changed guard.
        std::vector<BYTE> out(bytes + 16, kGuard);
        EXPECT_EQ(Caps(capability, out.data(), dm), expected) << "capability " << capability;
        for (size_t i = bytes; i < out.size(); ++i)
            if (out[i] != kGuard) {
                ADD_FAILURE() << "capability " << capability << " wrote past its " << bytes << " bytes";
                break;
            }
        // Drops the guards. Bytes the driver left unwritten inside the expected length are still
        // 0xA5 and make the caller's comparison fail.
        out.resize(bytes);
        return out;
    }
    // The driver's default settings with the given program flags in the private part.
    DRIVER_DEVMODE Record(DWORD appFlags = 0) {
        DRIVER_DEVMODE dm = Defaults(false);
        dm.dmPrivate.dwAppFlags = appFlags;
        return dm;
    }
    static const DEVMODEW* Public(const DRIVER_DEVMODE& dm) { return &dm.dmPublic; }

    void SetPrinterData(const char16_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), type,
                                  static_cast<LPBYTE>(const_cast<void*>(data)), size),
                  DWORD(ERROR_SUCCESS));
    }
    // The test program, copied into the machine as C:\APPS\app.exe (it
    // carries file version 2.0), runs as a program listed with `flags`.
    void RunAsListedProgram(DWORD flags) {
        const std::u16string list = u"01APP.EXE;";
        // The size counts the terminator and is in bytes: ten characters plus one, times two, is
        // 22. The same number is stored again as APPINFO-SIZE.
        const DWORD size = DWORD(list.size() + 1) * 2;
        SetPrinterData(u"APPINFO", REG_SZ, list.c_str(), size);
        SetPrinterData(u"APPINFO-SIZE", REG_DWORD, &size, 4);
        // The record's version 2.0 equals the test program's, so it applies to it. As the sole
        // record for the program, it yields exactly these flags.
        const APP_FLAG_RECORD record{0x20000, 0, flags};
        // The value name joins the program name and the number 01 from the list text, so the two
        // must be changed together.
        SetPrinterData(u"APP-APP.EXE-01", REG_BINARY, &record, sizeof record);
        const auto folder = plat::machine::MapPath(u"C:\\APPS");
        ASSERT_TRUE(folder);
        std::filesystem::create_directories(*folder);
        // A test may call this once per case; the copy from the first call is kept and just the
        // flags change.
        std::filesystem::copy_file("/proc/self/exe", *folder + "/app.exe",
                                   std::filesystem::copy_options::skip_existing);
        setenv("KORV_PROGRAM_PATH", "C:\\APPS\\app.exe", 1);
    }
    void AddUserForm(const char16_t* name, LONG cx, LONG cy, LONG margin = 5000) {
        FORM_INFO_1W form{};
        form.Flags = FORM_USER;
        form.pName = const_cast<LPWSTR>(name);
        // Form sizes are in thousandths of a millimetre, while capabilities answer in tenths:
        // 100000 here is reported as 1000.
        form.Size = {cx, cy};
        // The rectangle is left, top, right, bottom, so the far edges are the size less the
        // margin. With the default 5000, a 100000 wide form prints from 5000 to 95000.
        form.ImageableArea = {margin, margin, cx - margin, cy - margin};
        ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form))) << GetLastError();
    }
    // Ties one of the three custom forms, numbered from 0, to a spooler form by name. The slot
    // must be 0 to 2, and the name is cut to the slot's length.
    void BindSlot(int slot, const char16_t* name) {
        CUSTOM_FORM_SLOT slots[3]{};
        CopyStringN(slots[slot].name, name, CUSTOM_FORM_NAME_CHARS);
        ASSERT_TRUE(WriteCustomPaperName(printer_, slots[slot].name, 128, slot));
    }

    korv::testsupport::TestMachine machine_;
    HANDLE printer_ = nullptr;
};

template <typename T>
std::vector<T> As(const std::vector<BYTE>& bytes) {
    // Bytes that do not fill a whole T at the end are dropped. Copying avoids reading the byte
    // buffer through a pointer of another type.
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

// 13 fields of 64 characters, each name zero-filled to its field's end.
std::vector<char16_t> NameFields(const std::vector<std::u16string>& names, size_t chars) {
    std::vector<char16_t> fields(names.size() * chars, 0);
    // Each name must fit its field; a longer one would run into the next field or past the end.
    for (size_t i = 0; i < names.size(); ++i)
        std::copy(names[i].begin(), names[i].end(), fields.begin() + static_cast<long>(i * chars));
    return fields;
}

}  // namespace

TEST_F(DeviceCaps, AnswersWithoutOutput) {
    // The extents come from the paper list: Index Card is the smallest in both directions, and
    // Legal has the greatest width and height. DC_SIZE and DC_EXTRA are the public and private
    // lengths, 1452 bytes together. An answer of -1 means the driver does not support the
    // question, which differs from 0.
    const struct {
        WORD capability;
        int answer;
    } cases[] = {
        {DC_FIELDS, 0xEF03},  // the defaults' fields; DM_SCALE is only told to flagged programs
        {DC_PAPERS, 13},
        {DC_PAPERSIZE, 13},
        {DC_MINEXTENT, int(Packed(762, 1270))},
        {DC_MAXEXTENT, int(Packed(2159, 3556))},
        {DC_BINS, 1},
        {DC_DUPLEX, 0},
        {DC_SIZE, 220},
        {DC_EXTRA, 1232},
        {DC_VERSION, 0x401},
        {DC_DRIVER, 0x500},
        {DC_BINNAMES, 1},
        {DC_ENUMRESOLUTIONS, 2},
        {DC_FILEDEPENDENCIES, 0},
        {DC_TRUETYPE, DCTT_SUBDEV},
        {DC_PAPERNAMES, 13},
        {DC_ORIENTATION, 90},
        {DC_COPIES, 999},
        {DC_BINADJUST, -1},
        {DC_EMF_COMPLIANT, -1},
        {DC_DATATYPE_PRODUCED, -1},
        {DC_COLLATE, 1},
        {DC_MANUFACTURER, -1},
        {DC_MODEL, -1},
        {DC_PERSONALITY, -1},
        {DC_PRINTRATE, 8},
        {DC_PRINTRATEUNIT, PRINTRATEUNIT_PPM},
        {DC_PRINTERMEM, -1},
        {DC_MEDIAREADY, -1},
        {DC_STAPLE, 0},
        {DC_PRINTRATEPPM, 8},
        {0, -1},  // numbers the driver does not know
        {32, -1},
        {0xFFFF, -1},
    };
    const DRIVER_DEVMODE dm = Record();
    // Each question is put twice, with no settings and with the driver's defaults, and must be
    // answered alike.
    for (const auto& c : cases) {
        EXPECT_EQ(Caps(c.capability), c.answer) << "capability " << c.capability;
        EXPECT_EQ(Caps(c.capability, nullptr, Public(dm)), c.answer) << "capability " << c.capability << " with settings";
    }
}

TEST_F(DeviceCaps, ListsAreWrittenByteExact) {
    // Split into three lists because each capability writes one column: codes as words, sizes as
    // width and height pairs, names in fixed fields.
    std::vector<WORD> codes;
    std::vector<LONG> sizes;
    std::vector<std::u16string> names;
    for (const Golden& p : kPapers) {
        codes.push_back(p.code);
        sizes.push_back(p.width);
        sizes.push_back(p.height);
        names.push_back(p.name);
    }
    EXPECT_EQ(As<WORD>(Filled(DC_PAPERS, 13 * 2, 13)), codes);
    EXPECT_EQ(As<LONG>(Filled(DC_PAPERSIZE, 13 * 8, 13)), sizes);
    EXPECT_EQ(As<char16_t>(Filled(DC_PAPERNAMES, 13 * 64 * 2, 13)), NameFields(names, 64));
    // Bin names use fields of 24 characters, where paper names use 64.
    EXPECT_EQ(As<char16_t>(Filled(DC_BINNAMES, 24 * 2, 1)), NameFields({u"Tray"}, 24));
    EXPECT_EQ(As<WORD>(Filled(DC_BINS, 2, 1)), std::vector<WORD>{4});
    // Two resolutions make four numbers, since each is a horizontal and vertical pair.
    EXPECT_EQ(As<LONG>(Filled(DC_ENUMRESOLUTIONS, 16, 2)), (std::vector<LONG>{600, 600, 300, 300}));
    // The count is 0, yet one terminating character is written, so the buffer needs room for two
    // bytes.
    EXPECT_EQ(As<char16_t>(Filled(DC_FILEDEPENDENCIES, 2, 0)), std::vector<char16_t>{0});
    // The extents write nothing at all.
    EXPECT_TRUE(Filled(DC_MINEXTENT, 0, int(Packed(762, 1270))).empty());
}

TEST_F(DeviceCaps, CustomFormsFromTheSpooler) {
    AddUserForm(u"Cheque", 100000, 200000);
    AddUserForm(u"Wide", 200000, 150000);  // wider than high: never a custom form
    const std::u16string longName = u"A form name of forty characters in total";
    ASSERT_EQ(longName.size(), 40u);
    // Its 76200 by 127000 equals 762 by 1270 in the driver's unit, the size of the Index Card, and
    // is still accepted.
    AddUserForm(longName.c_str(), 76200, 127000);  // the smallest custom form there is
    BindSlot(0, u"Wide");
    BindSlot(1, u"Cheque");
    BindSlot(2, longName.c_str());

    std::vector<LONG> sizes = As<LONG>(Filled(DC_PAPERSIZE, 13 * 8, 13));
    // Ten fixed papers take 20 numbers, so the custom forms start at index 20. The first slot was
    // bound to the refused "Wide" and keeps the Letter size.
    EXPECT_EQ(std::vector<LONG>(sizes.begin() + 20, sizes.end()),
              (std::vector<LONG>{2159, 2794, 1000, 2000, 762, 1270}));
    std::vector<char16_t> names = As<char16_t>(Filled(DC_PAPERNAMES, 13 * 64 * 2, 13));
    // The refused slot also keeps its default name. The 40-character name comes back as its first
    // 31 characters, with the rest of the field zero.
    EXPECT_EQ(std::vector<char16_t>(names.begin() + 10 * 64, names.end()),
              NameFields({u"Form 1", u"Cheque", longName.substr(0, 31)}, 64));
    // The bound forms count for the extents too.
    EXPECT_EQ(Caps(DC_MINEXTENT), int(Packed(762, 1270)));
    // Cheque, at 1000 by 2000, lies within Legal, so the maximum stays that of the default list.
    EXPECT_EQ(Caps(DC_MAXEXTENT), int(Packed(2159, 3556)));
}

TEST_F(DeviceCaps, MetricMachineDefaultsTheFormsToA4) {
    // Switches the machine from inch to metric measure; unbound custom forms then take the A4
    // size, 2100 by 2970, in place of Letter.
    SetMeasure(u"0");
    std::vector<LONG> sizes = As<LONG>(Filled(DC_PAPERSIZE, 13 * 8, 13));
    EXPECT_EQ(std::vector<LONG>(sizes.begin() + 20, sizes.end()),
              (std::vector<LONG>{2100, 2970, 2100, 2970, 2100, 2970}));
    // The extents stay the same because the fixed papers, Index Card and Legal, still set both
    // limits.
    EXPECT_EQ(Caps(DC_MINEXTENT), int(Packed(762, 1270)));
    EXPECT_EQ(Caps(DC_MAXEXTENT), int(Packed(2159, 3556)));
}

// The given settings' flags, or the printer's default settings' when the
// caller gives none, decide whether the forms are told as the user paper.
TEST_F(DeviceCaps, CustomFormsAsUserPaper) {
    std::vector<WORD> asUser;
    // Codes 580 to 582 all become 256, the standard user-defined paper, and the ten fixed papers
    // keep theirs.
    for (const Golden& p : kPapers) asUser.push_back(p.code >= 580 ? WORD(256) : p.code);

    const DRIVER_DEVMODE flagged = Record(APPFLAG_CUSTOM_AS_USER_PAPER);
    EXPECT_EQ(As<WORD>(Filled(DC_PAPERS, 26, 13, Public(flagged))), asUser);
    // Asked without settings, the driver looks at the printer's stored defaults, which do not
    // carry the flag yet.
    std::vector<WORD> codes = As<WORD>(Filled(DC_PAPERS, 26, 13));
    EXPECT_EQ(codes.back(), 582);

    // The printer's own settings carry the flag.
    PRINTER_INFO_2W info{};
    // A writable copy, as pDevMode is not const; it must outlive the SetPrinterW call.
    DRIVER_DEVMODE stored = flagged;
    info.pDevMode = &stored.dmPublic;
    ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&info), 0)) << GetLastError();
    EXPECT_EQ(As<WORD>(Filled(DC_PAPERS, 26, 13)), asUser);
    // Settings from the caller win over the printer's.
    const DRIVER_DEVMODE unflagged = Record();
    // The printer's defaults still carry the flag here, so seeing 582 proves that the caller's
    // unflagged record was used.
    EXPECT_EQ(As<WORD>(Filled(DC_PAPERS, 26, 13, Public(unflagged))).back(), 582);
}

// These answers depend on the flags listed for the running program, unlike the user-paper codes
// above, which follow the flags in the settings.
TEST_F(DeviceCaps, FlagsOfTheCallingProgram) {
    const struct {
        const char* what;
        DWORD programFlags;
        SHORT paper;
        DWORD fields;
        int copies;
        int resolutions;
    } cases[] = {
        {"unlisted flags", 0, DMPAPER_LETTER, 0xEF03, 999, 2},
        {"application scale", APPFLAG_APP_SCALE, DMPAPER_LETTER, 0xEF03 | DM_SCALE, 999, 2},
        {"no collate, no copies", APPFLAG_NO_COLLATE | APPFLAG_NO_COPIES, DMPAPER_LETTER, 0xEF03 & ~DWORD(DM_COLLATE | DM_COPIES), 999, 2},
        {"paper dimensions", APPFLAG_PAPER_DIMS, DMPAPER_LETTER, 0xEF03 | DM_PAPERLENGTH | DM_PAPERWIDTH, 999, 2},
        {"custom dimensions on a form", APPFLAG_CUSTOM_PAPER_DIMS, PAPER_CODE_FORM2, 0xEF03 | DM_PAPERLENGTH | DM_PAPERWIDTH, 999, 2},
        {"custom dimensions beat paper dimensions on Letter", APPFLAG_CUSTOM_PAPER_DIMS | APPFLAG_PAPER_DIMS, DMPAPER_LETTER, 0xEF03, 999, 2},
        {"30000 copies", APPFLAG_COPIES_30000, DMPAPER_LETTER, 0xEF03, 30000, 2},
        {"resolutions as DMRES values", APPFLAG_DMRES_QUALITY, DMPAPER_LETTER, 0xEF03, 999, -1},
    };
    for (const auto& c : cases) {
        // Rewrites the program's record for each case, so the driver must look the flags up again
        // on each call and not keep the first ones.
        RunAsListedProgram(c.programFlags);
        // What the given settings carry does not count for these answers.
        DRIVER_DEVMODE dm = Record(APPFLAG_COPIES_30000 | APPFLAG_DMRES_QUALITY | APPFLAG_APP_SCALE);
        // The paper does come from the given settings: custom dimensions add the length and width
        // fields on Form 2 but not on Letter.
        dm.dmPublic.dmPaperSize = c.paper;
        EXPECT_EQ(DWORD(Caps(DC_FIELDS, nullptr, Public(dm))), c.fields) << c.what;
        EXPECT_EQ(Caps(DC_COPIES, nullptr, Public(dm)), c.copies) << c.what;
        EXPECT_EQ(Caps(DC_ENUMRESOLUTIONS, nullptr, Public(dm)), c.resolutions) << c.what;
    }
}

TEST_F(DeviceCaps, BadSettingsAndPrintersFail) {
    // dmFields takes bytes 72 to 75 of the structure, so even a size of 75 ends inside it and the
    // settings cannot be read.
    for (WORD size : {0, 10, 75}) {
        DEVMODEW dm{};
        dm.dmSize = size;
        dm.dmFields = DM_PAPERSIZE;
        dm.dmPaperSize = DMPAPER_A4;
        for (WORD capability : {DC_PAPERS, DC_SIZE, DC_FIELDS}) {
            std::vector<BYTE> out(64, kGuard);
            EXPECT_EQ(Caps(capability, out.data(), &dm), -1) << "dmSize " << size << ", capability " << capability;
            // A failed call must leave the caller's buffer untouched.
            EXPECT_EQ(out, std::vector<BYTE>(64, kGuard)) << "dmSize " << size;
        }
    }
    // A foreign driver's settings (no private part) are taken for their public fields.
    DEVMODEW foreign{};
    foreign.dmSize = 188;
    foreign.dmFields = DM_ORIENTATION;
    foreign.dmOrientation = DMORIENT_LANDSCAPE;
    EXPECT_EQ(Caps(DC_PAPERS, nullptr, &foreign), 13);

    // An unknown printer and a missing name both answer -1, and only the last error tells them
    // apart.
    EXPECT_EQ(DeviceCapabilitiesW(u"No Such Printer", nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(DeviceCapabilitiesW(nullptr, nullptr, DC_PAPERS, nullptr, nullptr), -1);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // A driver whose user-interface library is missing cannot be asked.
    korv::testsupport::DriverSpec missing;
    missing.name = u"No Library";
    missing.configFile = u"NOSUCHUI.DLL";
    // The driver installs although its configuration file is absent; the failure appears later,
    // when a capability call tries to load the library.
    ASSERT_TRUE(machine_.InstallDriver(missing)) << machine_.Error();
    ASSERT_TRUE(machine_.AddPrinter({u"Orphan", u"No Library", u"LPT1:"})) << machine_.Error();
    EXPECT_EQ(DeviceCapabilitiesW(u"Orphan", nullptr, DC_SIZE, nullptr, nullptr), -1);
}

// DevQueryPrintEx, as the spooler asks it about a held job.
TEST_F(DeviceCaps, PrintQuery) {
    const std::u16string path = machine_.DriverFolder() + u"ZUD1UIK.DLL";
    HMODULE library = LoadLibraryW(path.c_str());
    ASSERT_NE(library, nullptr);
    // Called directly through the library's export, so the driver's answer is seen without the
    // spooler around it.
    auto query = reinterpret_cast<PFN_DevQueryPrintEx>(GetProcAddress(library, "DevQueryPrintEx"));
    ASSERT_NE(query, nullptr);

    auto withQuality = [this](SHORT quality, DWORD flags) {
        DRIVER_DEVMODE dm = Record(flags);
        dm.dmPublic.dmPrintQuality = quality;
        return dm;
    };
    DEVMODEW foreignA3{};
    foreignA3.dmSpecVersion = 0x30A;
    foreignA3.dmSize = 156;
    foreignA3.dmFields = DM_PAPERSIZE;
    foreignA3.dmPaperSize = DMPAPER_A3;  // not ours: printed on the default paper, as the driver does
    DEVMODEW cut{};
    // A size of 40 ends inside the device name, before the size field itself.
    cut.dmSize = 40;
    // Kept in a named array because the cases below hold pointers into it; their indexes follow
    // this order.
    const DRIVER_DEVMODE cases_dm[] = {
        Record(),
        withQuality(300, 0),
        withQuality(1200, 0),                     // the merge makes it 600
        withQuality(DMRES_HIGH, 0),               // 600 without the flag
        withQuality(DMRES_HIGH, APPFLAG_DMRES_QUALITY),   // kept as DMRES_HIGH: held back
        withQuality(300, APPFLAG_DMRES_QUALITY),  // DMRES_MEDIUM
    };
    // Under the flag, both DMRES values are refused, even the one that came from 300. Without it
    // the quality is merged to a plain resolution that fits.
    const struct {
        const char* what;
        const DEVMODEW* dm;
        BOOL fits;
    } cases[] = {
        {"no settings", nullptr, TRUE},
        {"defaults", &cases_dm[0].dmPublic, TRUE},
        {"300 dpi", &cases_dm[1].dmPublic, TRUE},
        {"1200 dpi", &cases_dm[2].dmPublic, TRUE},
        {"DMRES_HIGH", &cases_dm[3].dmPublic, TRUE},
        {"DMRES_HIGH under the flag", &cases_dm[4].dmPublic, FALSE},
        {"DMRES_MEDIUM under the flag", &cases_dm[5].dmPublic, FALSE},
        {"foreign settings on A3", &foreignA3, TRUE},
        {"settings cut inside their header", &cut, FALSE},
    };
    for (const auto& c : cases) {
        WCHAR error[16];
        // Known filler in the text and 77 in cchNeeded show that the driver writes neither, even
        // when it refuses a job.
        std::fill(std::begin(error), std::end(error), u'#');
        DEVQUERYPRINT_INFO info{sizeof(DEVQUERYPRINT_INFO), 1, printer_, const_cast<DEVMODEW*>(c.dm), error, 16, 77};
        EXPECT_EQ(query(&info), c.fits) << c.what;
        EXPECT_EQ(std::u16string(error, 16), std::u16string(16, u'#')) << c.what << ": no error text";
        EXPECT_EQ(info.cchNeeded, 77u) << c.what;
    }
    // A missing query record is answered with FALSE.
    EXPECT_FALSE(query(nullptr));
    // Unloaded after the last call, because the query pointer leads into this library.
    FreeLibrary(library);
}

// The spooler asks the driver before it sends a job of a printer that holds
// mismatched documents; a refused job waits, held with a reason, and prints
// once its settings or its printer let it.
namespace held {

std::vector<BYTE> g_sent;  // what reached the port
// Hands out a dummy handle that is not null; the other port functions ignore it.
BOOL WINAPI Open(LPWSTR, PHANDLE h) {
    *h = reinterpret_cast<HANDLE>(1);
    return TRUE;
}
BOOL WINAPI StartDoc(HANDLE, LPWSTR, DWORD, DWORD, LPBYTE) { return TRUE; }
// Collects the data and reports all of it as written, so the spooler has nothing left to send
// again.
BOOL WINAPI Write(HANDLE, LPBYTE data, DWORD size, LPDWORD written) {
    g_sent.insert(g_sent.end(), data, data + size);
    *written = size;
    return TRUE;
}
BOOL WINAPI EndDoc(HANDLE) { return TRUE; }
BOOL WINAPI Close(HANDLE) { return TRUE; }

}  // namespace held

TEST_F(DeviceCaps, HeldJobWaitsForSettingsTheDriverAccepts) {
    MONITOR port{};
    port.pfnOpenPort = held::Open;
    port.pfnStartDocPort = held::StartDoc;
    port.pfnWritePort = held::Write;
    port.pfnEndDocPort = held::EndDoc;
    port.pfnClosePort = held::Close;
    plat::spooler::RegisterMonitor(u"Local Port", port);

    // Both records ask for DMRES_HIGH and differ just in the flag, so the flag alone decides
    // whether the driver accepts the job.
    DRIVER_DEVMODE refused = Record(APPFLAG_DMRES_QUALITY);
    refused.dmPublic.dmPrintQuality = DMRES_HIGH;
    DRIVER_DEVMODE accepted = Record();
    accepted.dmPublic.dmPrintQuality = DMRES_HIGH;  // 600 without the flag

    auto setPrinter = [&](bool holds, const DRIVER_DEVMODE& dm) {
        DWORD needed = 0;
        GetPrinterW(printer_, 2, nullptr, 0, &needed);
        std::vector<BYTE> info(needed);
        ASSERT_TRUE(GetPrinterW(printer_, 2, info.data(), needed, &needed));
        // Reads the printer's current record and writes it back with the holding attribute and the
        // settings replaced, leaving the rest as it was.
        auto* p2 = reinterpret_cast<PRINTER_INFO_2W*>(info.data());
        p2->Attributes = holds ? (p2->Attributes | PRINTER_ATTRIBUTE_ENABLE_DEVQ)
                               : (p2->Attributes & ~DWORD(PRINTER_ATTRIBUTE_ENABLE_DEVQ));
        p2->pDevMode = const_cast<DEVMODEW*>(&dm.dmPublic);
        ASSERT_TRUE(SetPrinterW(printer_, 2, info.data(), 0)) << GetLastError();
    };
    // The returned pointer leads into the caller's storage, so a later call with the same storage
    // makes it invalid. Null means that the job is no longer in the queue.
    auto job2 = [&](DWORD id, std::vector<BYTE>& storage) -> JOB_INFO_2W* {
        DWORD needed = 0;
        GetJobW(printer_, id, 2, nullptr, 0, &needed);
        storage.assign(needed, 0);
        if (!needed || !GetJobW(printer_, id, 2, storage.data(), needed, &needed)) return nullptr;
        return reinterpret_cast<JOB_INFO_2W*>(storage.data());
    };
    const std::string data = "held job stream";
    auto print = [&]() -> DWORD {
        // DOC_INFO_1W has no place for settings, so the job runs with the printer's, as set by
        // setPrinter beforehand.
        DOC_INFO_1W doc{const_cast<LPWSTR>(u"Report"), nullptr, const_cast<LPWSTR>(u"RAW")};
        const DWORD id = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
        DWORD written = 0;
        EXPECT_TRUE(WritePrinter(printer_, const_cast<char*>(data.data()), DWORD(data.size()), &written));
        EXPECT_TRUE(EndDocPrinter(printer_));
        // Waits for the spooler, so the checks after print see the final outcome, whether the job
        // was sent or held.
        EXPECT_TRUE(plat::spooler::WaitIdle(10000));
        return id;
    };

    // A printer that does not hold sends the same settings without asking.
    setPrinter(false, refused);
    held::g_sent.clear();
    print();
    EXPECT_EQ(std::string(held::g_sent.begin(), held::g_sent.end()), data);

    const struct {
        const char* what;
        std::function<void(DWORD job)> release;
    } releases[] = {
        {"the job's settings changed",
         [&](DWORD id) {
             std::vector<BYTE> storage;
             JOB_INFO_2W* info = job2(id, storage);
             ASSERT_NE(info, nullptr);
             // Replaces the settings in the record just read and sends it back whole. The record
             // lies in storage, which lives until SetJobW returns.
             info->pDevMode = const_cast<DEVMODEW*>(&accepted.dmPublic);
             ASSERT_TRUE(SetJobW(printer_, id, 2, reinterpret_cast<LPBYTE>(info), 0)) << GetLastError();
         }},
        {"the printer stopped holding", [&](DWORD) { setPrinter(false, refused); }},
    };
    for (const auto& c : releases) {
        SCOPED_TRACE(c.what);
        // Sets the starting state again for each case, since a release may have left the printer
        // not holding.
        setPrinter(true, refused);
        held::g_sent.clear();
        const DWORD id = print();
        ASSERT_NE(id, 0u);
        std::vector<BYTE> storage;
        JOB_INFO_2W* info = job2(id, storage);
        ASSERT_NE(info, nullptr) << "a refused job stays in the queue";
        EXPECT_TRUE(info->Status & JOB_STATUS_BLOCKED_DEVQ);
        ASSERT_NE(info->pStatus, nullptr);
        EXPECT_NE(std::u16string(info->pStatus), u"") << "the reason is shown";
        EXPECT_TRUE(held::g_sent.empty());

        // Resuming with the same settings asks again, and holds again.
        ASSERT_TRUE(SetJobW(printer_, id, 0, nullptr, JOB_CONTROL_RESUME));
        EXPECT_TRUE(plat::spooler::WaitIdle(10000));
        // Read again, as the earlier record shows the state before the resume.
        info = job2(id, storage);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->Status & JOB_STATUS_BLOCKED_DEVQ);
        EXPECT_TRUE(held::g_sent.empty());

        // Neither release resumes the job explicitly; the change itself must make the spooler try
        // it again.
        c.release(id);
        EXPECT_TRUE(plat::spooler::WaitIdle(10000));
        // Comparing the whole stream also catches a job that was sent twice or cut short.
        EXPECT_EQ(std::string(held::g_sent.begin(), held::g_sent.end()), data);
        EXPECT_EQ(job2(id, storage), nullptr) << "printed and gone";
    }
    // The port's functions write to this test's buffer, so the monitor is removed before other
    // tests use the spooler.
    plat::spooler::UnregisterMonitor(u"Local Port");
}
