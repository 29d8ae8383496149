// Document and device settings through the spooler, as an application asks
// for them: the library installed as the printer's configuration file,
// DocumentPropertiesW and PrinterProperties loading it into this process,
// the common property sheet library showing its sheets to the scripted user.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../src/ui_session.h"
#include "plat/faults.h"
#include "plat/machine.h"
#include "plat/memory.h"
#include "plat/scripted_user.h"
#include "flagged_app.h"
#include "settings_fixture.h"
#include "sheet_machine.h"
#include "testsupport/test_machine.h"

namespace script = plat::user::script;

namespace {

// The name is used in three ways: as the printer asked for, as the last part of the registry path
// to its stored settings, and as the start of the expected sheet caption, "Office Laser
// Properties". Changing it means changing those captions too.
const char16_t kPrinter[] = u"Office Laser";

// Fixture for tests that share one machine. What a test writes to the printer's data or registry
// outlives that test, so SetUp clears the values these tests depend on, and a test that changes
// something else puts it back itself.
class SessionTest : public SheetMachineTest {
protected:
    static void SetUpTestSuite() { CreateMachine("korv-ui-session"); }
    void SetUp() override {
        unsetenv("KORV_PROGRAM_PATH");
        SheetMachineTest::SetUp();
        // These values would steer the driver's answers in the next test. OVER-FilePos, for
        // instance, is set to 0x0103 by one test, while another expects the overlay switch to be
        // 0. The results are ignored because a value is often not there to delete.
        for (const char16_t* name : {u"OVER-FilePos", u"APPINFO", u"APPINFO-SIZE", u"APP-APP.EXE-01"})
            DeletePrinterDataW(printer_, const_cast<LPWSTR>(name));
    }
    // Faults are disarmed first, so that one still armed when a test ends early cannot strike
    // during the base class's cleanup.
    void TearDown() override {
        plat::faults::DisarmAll();
        unsetenv("KORV_PROGRAM_PATH");
        SheetMachineTest::TearDown();
    }

    // The answer has several meanings: the record size in bytes when only the size is asked, IDOK
    // or IDCANCEL once a record or a sheet was handled, and -1 on failure. The cast is needed
    // because the API takes a non-const name.
    LONG Properties(PDEVMODEW out, PDEVMODEW in, DWORD mode, LPWSTR name = const_cast<LPWSTR>(kPrinter)) {
        return DocumentPropertiesW(nullptr, printer_, name, out, in, mode);
    }
    // The printer's record as an application first asks for it.
    DRIVER_DEVMODE Current() {
        // Filling with 0xCD first makes a member the driver forgets to write show up as an odd
        // value rather than a plausible zero. EXPECT is used because ASSERT cannot return from a
        // function with a result, so after a failed call the caller still gets the filled record.
        DRIVER_DEVMODE dm;
        std::memset(&dm, 0xCD, sizeof dm);
        EXPECT_EQ(Properties(&dm.dmPublic, nullptr, DM_OUT_BUFFER), IDOK);
        return dm;
    }
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // without the value.
    void SetDword(const char16_t* name, DWORD value) {
        ASSERT_EQ(SetPrinterDataW(printer_, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
                  DWORD(ERROR_SUCCESS));
    }
    // This test program running as C:\APPS\app.exe with the given flags.
    void RunAsAppWithFlags(DWORD flags) { RunAsFlaggedApp(printer_, flags); }

};

// The counterpart of Untouched: a record of nothing but 0xCD bytes goes in as the output buffer,
// and a call that must not write has to leave each byte as it was.
DRIVER_DEVMODE Filled() {
    DRIVER_DEVMODE dm;
    std::memset(&dm, 0xCD, sizeof dm);
    return dm;
}

// Compares raw bytes instead of members, so a write to the private part or to padding is noticed
// as well. Both functions must use the same fill byte.
bool Untouched(const DRIVER_DEVMODE& dm) {
    const auto* b = reinterpret_cast<const BYTE*>(&dm);
    for (size_t i = 0; i < sizeof dm; ++i)
        if (b[i] != 0xCD) return false;
    return true;
}

// The page settings of the page a sheet shows.
PPAGE_SETTINGS Settings(HWND sheet) {
    // This is the live structure behind the open page, not a copy. A script that writes through it
    // makes the same change a page control would, and OK then hands that change back. Use it only
    // inside a script, while the sheet is still open.
    return reinterpret_cast<PPAGE_SETTINGS>(GetWindowLongPtrW(script::CurrentPage(sheet), DWLP_USER));
}

TEST_F(SessionTest, SizeIsAnsweredWithoutTouchingTheOutput) {
    // A missing output turns even a prompt request into a size question: DM_IN_PROMPT with a null
    // output must return DRIVER_DEVMODE_SIZE and open no sheet. In the cases without an output the
    // byte check cannot fail, because the buffer is never passed.
    struct Case {
        const char* name;
        DWORD mode;
        bool withOutput;
    } cases[] = {
        {"no mode", 0, true},
        {"no mode, no output", 0, false},
        {"out buffer without an output", DM_OUT_BUFFER, false},
        {"prompt without an output", DM_IN_PROMPT | DM_OUT_BUFFER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DRIVER_DEVMODE out = Filled();
        EXPECT_EQ(Properties(c.withOutput ? &out.dmPublic : nullptr, nullptr, c.mode), DRIVER_DEVMODE_SIZE);
        EXPECT_TRUE(Untouched(out));
    }
    EXPECT_TRUE(script::GaveUpOn().empty());  // no sheet was shown
}

TEST_F(SessionTest, OutBufferHandsBackTheDefaults) {
    const DRIVER_DEVMODE dm = Current();
    EXPECT_EQ(dm.dmPublic.dmSize, DRIVER_DEVMODE_PUBLIC_SIZE);
    EXPECT_EQ(dm.dmPublic.dmDriverExtra, DRIVER_DEVMODE_PRIVATE_SIZE);
    EXPECT_EQ(dm.dmPrivate.dwSignature, DEVMODE_PRIVATE_SIGNATURE);
    EXPECT_EQ(dm.dmPublic.dmScale, 100);
    // The scale holds a usable 100, but its field bit is off, so the record does not claim it as a
    // choice. The application scale case further down is where the bit must be on.
    EXPECT_FALSE(dm.dmPublic.dmFields & DM_SCALE);
    EXPECT_EQ(dm.dmPrivate.bOverlay, 0);
    // The custom slots carry the names of the reserved forms.
    EXPECT_EQ(std::u16string(dm.dmPrivate.aCustomForms[1].name), u"Form 2");
}

TEST_F(SessionTest, InBufferIsMergedAndValidated) {
    // Each case edits a fresh copy of the printer's current record, sends it in and checks what
    // comes out. In a DEVMODE a public member counts only when its bit in dmFields is set, so the
    // edits set the bits along with the values.
    struct Case {
        const char* name;
        void (*edit)(DRIVER_DEVMODE&);
        void (*check)(const DRIVER_DEVMODE&);
    } cases[] = {
        {"public choices taken",
         [](DRIVER_DEVMODE& d) {
             d.dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
             d.dmPublic.dmCopies = 3;
             d.dmPublic.dmPaperSize = DMPAPER_A4;
             d.dmPublic.dmFields |= DM_ORIENTATION | DM_COPIES | DM_PAPERSIZE;
         },
         [](const DRIVER_DEVMODE& d) {
             EXPECT_EQ(d.dmPublic.dmOrientation, DMORIENT_LANDSCAPE);
             EXPECT_EQ(d.dmPublic.dmCopies, 3);
             EXPECT_EQ(d.dmPublic.dmPaperSize, DMPAPER_A4);
         }},
        {"out-of-range public values brought back",
         [](DRIVER_DEVMODE& d) {
             // None of the three values is usable, and each is repaired in its own way:
             // orientation 7 is neither portrait nor landscape and becomes portrait, 5000 copies
             // are cut to the limit of 999, and the unsupported quality 1234 becomes 600. The call
             // still answers IDOK.
             d.dmPublic.dmOrientation = 7;
             d.dmPublic.dmCopies = 5000;
             d.dmPublic.dmPrintQuality = 1234;
             d.dmPublic.dmFields |= DM_ORIENTATION | DM_COPIES | DM_PRINTQUALITY;
         },
         [](const DRIVER_DEVMODE& d) {
             EXPECT_EQ(d.dmPublic.dmOrientation, DMORIENT_PORTRAIT);
             EXPECT_EQ(d.dmPublic.dmCopies, 999);
             EXPECT_EQ(d.dmPublic.dmPrintQuality, 600);
         }},
        {"private part taken whole, indexes kept in range",
         [](DRIVER_DEVMODE& d) {
             // Private members have no bits in dmFields, so they are set without any. The value 9
             // lies outside the range 0 to 3. The check asks only that the result is inside it,
             // not which value is chosen.
             d.dmPrivate.wPagesPerSheet = 2;
             d.dmPrivate.wHalftoning = 1;
             d.dmPrivate.wOrder4Up = 9;
         },
         [](const DRIVER_DEVMODE& d) {
             EXPECT_EQ(d.dmPrivate.wPagesPerSheet, 2);
             EXPECT_EQ(d.dmPrivate.wHalftoning, 1);
             EXPECT_GE(d.dmPrivate.wOrder4Up, 0);
             EXPECT_LE(d.dmPrivate.wOrder4Up, 3);
         }},
        {"public part only",
         [](DRIVER_DEVMODE& d) {
             // Zero extra bytes declares that the record ends after its public part, even though
             // private bytes still follow it in memory here.
             d.dmPublic.dmDriverExtra = 0;
             d.dmPublic.dmCopies = 4;
             d.dmPublic.dmFields |= DM_COPIES;
         },
         [](const DRIVER_DEVMODE& d) {
             EXPECT_EQ(d.dmPublic.dmCopies, 4);
             // A shorter caller's record gets back its own shape.
             EXPECT_EQ(d.dmPublic.dmDriverExtra, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DRIVER_DEVMODE in = Current();
        c.edit(in);
        DRIVER_DEVMODE out = Filled();
        ASSERT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
        c.check(out);
        EXPECT_EQ(out.dmPublic.dmSize, DRIVER_DEVMODE_PUBLIC_SIZE);
    }
}

TEST_F(SessionTest, BadInputRecordsFailAndWriteNothing) {
    struct Case {
        const char* name;
        // Within DEVMODEW the field bits sit at bytes 72 to 75. A size of 40 ends inside the
        // device name and a size of 0 covers nothing, so neither record can say which of its
        // members are valid.
        WORD dmSize;
    } cases[] = {{"no room for the field bits", 40}, {"empty", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DRIVER_DEVMODE in = Current();
        in.dmPublic.dmSize = c.dmSize;
        DRIVER_DEVMODE out = Filled();
        // The same output buffer serves both calls, which works because the check in between
        // proves it is still in its filled state.
        EXPECT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_OUT_BUFFER), -1);
        EXPECT_TRUE(Untouched(out));
        // The sheet refuses to start on it too, before anything is shown.
        EXPECT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER), -1);
        EXPECT_TRUE(Untouched(out));
    }
    EXPECT_TRUE(script::GaveUpOn().empty());
}

// A printer's stored settings record whose size fields lie (a damaged
// registry, a record written by another tool) is never read past its bytes:
// the spooler hands out the driver's defaults in its place, keeps the
// stored bytes, and the library's settings start from those defaults.
TEST_F(SessionTest, StoredRecordWithLyingSizeFieldsGivesTheDefaults) {
    const std::u16string key = u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + std::u16string(kPrinter);
    HKEY printerKey = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &printerKey), ERROR_SUCCESS);
    // Reads the raw stored bytes, bypassing the spooler. An empty result stands for a value that
    // could not be read, and the end of the test relies on that to tell "delete it again" from
    // "write it back".
    auto stored = [&] {
        std::vector<BYTE> bytes(8192);
        DWORD size = static_cast<DWORD>(bytes.size()), type = 0;
        if (RegQueryValueExW(printerKey, u"Default DevMode", nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS)
            return std::vector<BYTE>{};
        bytes.resize(size);
        return bytes;
    };
    // Kept for the end of the test: the machine is shared, so a damaged record left in the
    // registry would reach the tests that follow.
    const std::vector<BYTE> before = stored();

    // Every case starts from a sound record with 7 copies: a record that is
    // taken shows 7, the defaults show 1.
    DRIVER_DEVMODE sound = Current();
    sound.dmPublic.dmCopies = 7;
    sound.dmPublic.dmFields |= DM_COPIES;
    // Builds the bytes to store. The edit changes the header first, then as much of the record as
    // fits is copied. A smaller size therefore cuts the record without correcting its size fields,
    // which is how a lie arises, and a larger size leaves a tail of 0xA5 bytes.
    auto bytesOf = [&](size_t size, void (*edit)(DEVMODEW&)) {
        std::vector<BYTE> out(size, 0xA5);
        DRIVER_DEVMODE copy = sound;
        if (edit) edit(copy.dmPublic);
        std::memcpy(out.data(), &copy, std::min(size, sizeof copy));
        return out;
    };
    // A record is taken when dmSize plus dmDriverExtra fits in the stored bytes and the header
    // makes sense. With a public size of 220, an extra of 4000 claims 4220 bytes where 120 are
    // stored, and an extra of 0 still claims 220 where 200 are stored. Both give the defaults.
    // Sixty stored bytes end before dmSize itself, which starts at byte 68.
    struct Case {
        const char* what;
        size_t stored;  // bytes stored
        void (*edit)(DEVMODEW&);
        bool taken;
    } cases[] = {
        {"sound", sizeof(DRIVER_DEVMODE), nullptr, true},
        {"sound, bytes stored past its end", sizeof(DRIVER_DEVMODE) + 100, nullptr, true},
        {"public part only, said so", DRIVER_DEVMODE_PUBLIC_SIZE, [](DEVMODEW& d) { d.dmDriverExtra = 0; }, true},
        {"private size claims 4220 bytes of 120", 120, [](DEVMODEW& d) { d.dmDriverExtra = 4000; }, false},
        {"private size claims more than stored", 1000, nullptr, false},
        {"public size claims more than stored", 200, [](DEVMODEW& d) { d.dmDriverExtra = 0; }, false},
        {"public size under its own header", sizeof(DRIVER_DEVMODE), [](DEVMODEW& d) { d.dmSize = 40; }, false},
        {"public size zero", sizeof(DRIVER_DEVMODE), [](DEVMODEW& d) { d.dmSize = 0; }, false},
        {"unknown public size without a version", sizeof(DRIVER_DEVMODE),
         [](DEVMODEW& d) {
             d.dmSize = 100;
             d.dmSpecVersion = 0;
         },
         false},
        {"too short to hold its size fields", 60, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> bytes = bytesOf(c.stored, c.edit);
        ASSERT_EQ(RegSetValueExW(printerKey, u"Default DevMode", 0, REG_BINARY, bytes.data(),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        auto* info = reinterpret_cast<PPRINTER_INFO_2W>(AllocPrinterInfo(printer_, 2));
        ASSERT_NE(info, nullptr);
        ASSERT_NE(info->pDevMode, nullptr);
        // This refers into the memory of the printer info, so all checks on it have to come before
        // the LocalFree below.
        const DEVMODEW& out = *info->pDevMode;
        if (c.taken) {
            // A taken record must claim just its own bytes: the 100 bytes stored past the end of a
            // sound record are not counted, and a public part stored alone claims only that part.
            // The comparison after it shows that those bytes arrive unchanged.
            const size_t claim = size_t(out.dmSize) + out.dmDriverExtra;
            EXPECT_EQ(claim, std::min<size_t>(c.stored, sizeof(DRIVER_DEVMODE)));
            EXPECT_EQ(std::memcmp(&out, bytes.data(), claim), 0);
        } else {
            // The driver's own defaults, whole.
            EXPECT_EQ(out.dmSize, DRIVER_DEVMODE_PUBLIC_SIZE);
            EXPECT_EQ(out.dmDriverExtra, DRIVER_DEVMODE_PRIVATE_SIZE);
            EXPECT_EQ(out.dmCopies, 1);
            EXPECT_EQ(reinterpret_cast<const DRIVER_DEVMODE&>(out).dmPrivate.dwSignature, DEVMODE_PRIVATE_SIGNATURE);
        }
        LocalFree(info);
        // The library's settings start from what the spooler handed out.
        EXPECT_EQ(Current().dmPublic.dmCopies, c.taken ? 7 : 1);
        // Nothing stored was changed by reading it.
        EXPECT_EQ(stored(), bytes);
    }

    // A record that fails the check is refused when set, and the stored one stays.
    DRIVER_DEVMODE lying = sound;
    lying.dmPublic.dmSize = 40;
    PRINTER_INFO_2W set{};
    set.pDevMode = &lying.dmPublic;
    const std::vector<BYTE> kept = stored();
    EXPECT_FALSE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&set), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(stored(), kept);

    // Restores what the test found. Without a value at the start, writing back an empty one would
    // not be the same state, so the value is deleted instead.
    if (before.empty())
        RegDeleteValueW(printerKey, u"Default DevMode");
    else
        RegSetValueExW(printerKey, u"Default DevMode", 0, REG_BINARY, before.data(), static_cast<DWORD>(before.size()));
    RegCloseKey(printerKey);
}

TEST_F(SessionTest, ApplicationFlagsShapeTheNoDialogRecord) {
    // Each case gives the flags, the paper and orientation to send in, and what the flags must
    // make of them. The remaining input is the same for each: 4 copies, collate on and scale 150,
    // with their field bits set.
    struct Case {
        const char* name;
        DWORD flags;
        SHORT paper, orientation;
        void (*check)(const DRIVER_DEVMODE&);
    } cases[] = {
        {"custom form as user paper", APPFLAG_CUSTOM_AS_USER_PAPER, PAPER_CODE_FORM2, DMORIENT_PORTRAIT,
         [](const DRIVER_DEVMODE& d) {
             // The custom form's own code must not be lost: the public part shows the user paper
             // code, and the private part keeps which form it stands for.
             EXPECT_EQ(d.dmPublic.dmPaperSize, PAPER_CODE_USER);
             EXPECT_EQ(d.dmPrivate.wUserPaperCode, PAPER_CODE_FORM2);
         }},
        {"paper dimensions in portrait order", APPFLAG_PAPER_DIMS, DMPAPER_LETTER, DMORIENT_LANDSCAPE,
         [](const DRIVER_DEVMODE& d) {
             // Units are tenths of a millimetre. Letter is 8.5 by 11 inches, so 215.9 by 279.4 mm
             // gives 2159 and 2794. The page is landscape, yet the width stays the shorter side.
             EXPECT_EQ(d.dmPublic.dmPaperWidth, 2159);
             EXPECT_EQ(d.dmPublic.dmPaperLength, 2794);
             EXPECT_EQ(d.dmPublic.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), DWORD(DM_PAPERWIDTH | DM_PAPERLENGTH));
         }},
        {"custom dimensions cleared for a standard paper", APPFLAG_CUSTOM_PAPER_DIMS, DMPAPER_LETTER,
         DMORIENT_PORTRAIT,
         [](const DRIVER_DEVMODE& d) { EXPECT_FALSE(d.dmPublic.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)); }},
        {"no copies, no collate", APPFLAG_NO_COPIES | APPFLAG_NO_COLLATE, DMPAPER_LETTER, DMORIENT_PORTRAIT,
         [](const DRIVER_DEVMODE& d) {
             // The input asked for 4 copies with the bit set. Both the value and the bit have to
             // go, otherwise the application would still see a claim about copies.
             EXPECT_EQ(d.dmPublic.dmCopies, 1);
             EXPECT_FALSE(d.dmPublic.dmFields & (DM_COPIES | DM_COLLATE));
         }},
        {"application scale", APPFLAG_APP_SCALE, DMPAPER_LETTER, DMORIENT_PORTRAIT,
         [](const DRIVER_DEVMODE& d) {
             EXPECT_EQ(d.dmPublic.dmScale, 150);
             EXPECT_TRUE(d.dmPublic.dmFields & DM_SCALE);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags are set before Current() is called, so the input record is also made under
        // them, as it would be for the application itself.
        RunAsAppWithFlags(c.flags);
        DRIVER_DEVMODE in = Current();
        in.dmPublic.dmPaperSize = c.paper;
        in.dmPublic.dmOrientation = c.orientation;
        in.dmPublic.dmCopies = 4;
        in.dmPublic.dmCollate = 1;
        in.dmPublic.dmScale = 150;
        in.dmPublic.dmFields |= DM_PAPERSIZE | DM_ORIENTATION | DM_COPIES | DM_COLLATE | DM_SCALE;
        DRIVER_DEVMODE out = Filled();
        ASSERT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
        EXPECT_EQ(out.dmPrivate.dwAppFlags, c.flags);
        c.check(out);
    }
}

TEST_F(SessionTest, OverlaySwitchFollowsThePrinterData) {
    // In 0x0103 the high byte is 01 and the low byte 03. The switch must be 3, which shows that
    // the high byte is dropped rather than folded in.
    SetDword(u"OVER-FilePos", 0x0103);
    EXPECT_EQ(Current().dmPrivate.bOverlay, 3);  // the low byte
}

TEST_F(SessionTest, SessionHeapsAreReleasedOnEveryPath) {
    DRIVER_DEVMODE in = Current();
    // Counted after Current() has already been through the library once, so blocks that a first
    // call may leave behind belong to the baseline and do not look like a leak.
    const size_t before = plat::memory::LiveHeapBlocksAll();
    DRIVER_DEVMODE out = Filled();
    EXPECT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), before);
    // Memory running out at any allocation: a clear failure, nothing kept,
    // or the whole answer.
    for (uint32_t n = 1; n <= 24; ++n) {
        SCOPED_TRACE(n);
        DRIVER_DEVMODE faulted = Filled();
        plat::faults::Arm(plat::faults::Kind::Heap, n);
        const LONG answer = Properties(&faulted.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_OUT_BUFFER);
        // Disarmed straight after the call, before the checks, so that a fault that was not used
        // up cannot hit later code.
        plat::faults::DisarmAll();
        EXPECT_TRUE(answer == IDOK || answer == -1) << answer;
        if (answer == -1) {
            EXPECT_TRUE(Untouched(faulted));
        }
        EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), before);
    }
}

TEST_F(SessionTest, SheetOkHandsBackThePagesSettings) {
    DRIVER_DEVMODE in = Current();
    std::u16string caption;
    std::vector<std::u16string> pages;
    size_t heapBlocksOpen = 0;
    // The script has to be queued before the call, because the call does not return until the
    // sheet closes; the script runs in between, with the sheet open. It captures locals by
    // reference so that values seen then can be checked afterwards.
    script::Then([&](HWND sheet) {
        caption = script::Text(sheet);
        pages = script::SheetPages(sheet);
        heapBlocksOpen = plat::memory::LiveHeapBlocksAll();
        PPAGE_SETTINGS ps = Settings(sheet);
        ASSERT_NE(ps, nullptr);
        EXPECT_TRUE(ps->bPermission);
        EXPECT_EQ(std::u16string(ps->pszPrinterName), kPrinter);
        EXPECT_EQ(ps->layout.aPaperTable[0].code, DMPAPER_LETTER);
        ASSERT_NE(ps->pszHelpFile, nullptr);
        EXPECT_EQ(lstrcmpiW(ps->pszHelpFile, u"C:\\WINDOWS\\system32\\spool\\DRIVERS\\W32X86\\3\\zud1.hlp"), 0);
        // What the pages would change.
        ps->layout.wPagesPerSheet = 2;
        // One page value feeds two public members: 300 must come back as both dmPrintQuality and
        // dmYResolution.
        ps->quality.wResolution = 300;
        ps->dmPublic.dmCopies = 7;
        EXPECT_TRUE(script::PressSheetButton(sheet, PSBTN_OK));
    });
    const size_t before = plat::memory::LiveHeapBlocksAll();
    DRIVER_DEVMODE out = Filled();
    EXPECT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER), IDOK);
    EXPECT_EQ(caption, u"Office Laser Properties");
    EXPECT_EQ(pages, (std::vector<std::u16string>{u"Page Setup", u"Finishing", u"Quality"}));
    EXPECT_EQ(out.dmPrivate.wPagesPerSheet, 2);
    EXPECT_EQ(out.dmPublic.dmPrintQuality, 300);
    EXPECT_EQ(out.dmPublic.dmYResolution, 300);
    EXPECT_EQ(out.dmPublic.dmCopies, 7);
    EXPECT_EQ(out.dmPrivate.dwSignature, DEVMODE_PRIVATE_SIGNATURE);
    // The open sheet held its session; closing it let everything go.
    EXPECT_GT(heapBlocksOpen, before);
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), before);
}

TEST_F(SessionTest, SheetCancelLeavesTheOutputAlone) {
    DRIVER_DEVMODE in = Current();
    script::Then([&](HWND sheet) {
        // The edit makes the test meaningful: there is a change to lose, and Cancel must return
        // IDCANCEL with no byte of the output written.
        Settings(sheet)->dmPublic.dmCopies = 7;
        EXPECT_TRUE(script::PressSheetButton(sheet, PSBTN_CANCEL));
    });
    DRIVER_DEVMODE out = Filled();
    EXPECT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER), IDCANCEL);
    EXPECT_TRUE(Untouched(out));
}

TEST_F(SessionTest, CancelAfterAnOverlayChangeStillHandsBackTheSwitch) {
    DRIVER_DEVMODE in = Current();
    script::Then([&](HWND sheet) {
        PPAGE_SETTINGS ps = Settings(sheet);
        // As the Overlay dialog leaves it after OK.
        ps->overlay.dwFilePos = 2;
        // This flag turns the answer of a cancelled sheet into IDOK. The caller then takes the
        // output record, which carries the new overlay switch 2, while the copies are those of the
        // input and not the edited 7.
        ps->bOverlayChanged = TRUE;
        ps->dmPublic.dmCopies = 7;  // an edit the Cancel drops
        EXPECT_TRUE(script::PressSheetButton(sheet, PSBTN_CANCEL));
    });
    DRIVER_DEVMODE out = Filled();
    EXPECT_EQ(Properties(&out.dmPublic, &in.dmPublic, DM_IN_BUFFER | DM_IN_PROMPT | DM_OUT_BUFFER), IDOK);
    EXPECT_EQ(out.dmPrivate.bOverlay, 2);
    EXPECT_EQ(out.dmPublic.dmCopies, in.dmPublic.dmCopies);
}

TEST_F(SessionTest, SheetKnowsItsHostAndPermission) {
    struct Case {
        const char* name;
        const char* program;
        DWORD mode;
        DWORD explorer, permission;
    } cases[] = {
        {"explorer", "C:\\WINDOWS\\explorer.exe", 0, TRUE, TRUE},
        {"application", "C:\\APPS\\app.exe", 0, FALSE, TRUE},
        {"no permission", "C:\\APPS\\app.exe", DM_NOPERMISSION, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the process appear to be the named program. TearDown removes the variable, so
        // later tests do not inherit the last case's host.
        setenv("KORV_PROGRAM_PATH", c.program, 1);
        // The value 9 is neither TRUE nor FALSE, so the checks below fail if the script never ran.
        DWORD explorer = 9, permission = 9;
        script::Then([&](HWND sheet) {
            explorer = Settings(sheet)->bHostExplorer;
            permission = Settings(sheet)->bPermission;
            script::PressSheetButton(sheet, PSBTN_OK);
        });
        DRIVER_DEVMODE out = Filled();
        // A null input means the sheet starts from the printer's own settings. Lack of permission
        // does not stop the sheet: it opens, and OK still answers IDOK.
        EXPECT_EQ(Properties(&out.dmPublic, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER | c.mode), IDOK);
        EXPECT_EQ(explorer, c.explorer);
        EXPECT_EQ(permission, c.permission);
    }
}

TEST_F(SessionTest, LongPrinterNamesAreCutForTheTitle) {
    std::u16string name(300, u'x');
    std::u16string caption;
    script::Then([&](HWND sheet) {
        caption = script::Text(sheet);
        script::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    DRIVER_DEVMODE out = Filled();
    EXPECT_EQ(Properties(&out.dmPublic, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER, name.data()), IDCANCEL);
    // The buffer of UI_PRINTER_NAME_CHARS characters includes the terminator, so one fewer of the
    // 300 letters reaches the title. The cut applies to the name alone, and the suffix stays
    // whole.
    EXPECT_EQ(caption, std::u16string(UI_PRINTER_NAME_CHARS - 1, u'x') + u" Properties");
}

TEST_F(SessionTest, DriverEntriesAnswerAsTheSpoolerExpects) {
    HMODULE ui = LoadLibraryW((machine_->DriverFolder() + u"ZUD1UIK.DLL").c_str());
    ASSERT_NE(ui, nullptr);
    // From here the driver's exports are called directly, without the spooler in between, so the
    // answers checked are the library's own.
    auto properties = reinterpret_cast<PFN_DrvDocumentProperties>(GetProcAddress(ui, "DrvDocumentProperties"));
    auto advanced = reinterpret_cast<LONG(WINAPI*)(HWND, HANDLE, LPWSTR, PDEVMODEW, PDEVMODEW)>(
        GetProcAddress(ui, "DrvAdvancedDocumentProperties"));
    auto sheets = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(ui, "DrvDocumentPropertySheets"));
    ASSERT_TRUE(properties && advanced && sheets);
    LPWSTR name = const_cast<LPWSTR>(kPrinter);

    DRIVER_DEVMODE out = Filled();
    EXPECT_EQ(properties(nullptr, printer_, name, &out.dmPublic, nullptr, 0), DRIVER_DEVMODE_SIZE);
    EXPECT_TRUE(Untouched(out));
    EXPECT_EQ(advanced(nullptr, printer_, name, nullptr, nullptr), DRIVER_DEVMODE_SIZE);
    EXPECT_EQ(properties(nullptr, printer_, name, &out.dmPublic, nullptr, DM_OUT_BUFFER), IDOK);
    EXPECT_EQ(out.dmPrivate.dwSignature, DEVMODE_PRIVATE_SIGNATURE);

    script::Then([](HWND sheet) { script::PressSheetButton(sheet, PSBTN_CANCEL); });
    EXPECT_EQ(properties(nullptr, printer_, name, &out.dmPublic, nullptr, DM_IN_PROMPT | DM_OUT_BUFFER), IDCANCEL);
    script::Then([](HWND sheet) { script::PressSheetButton(sheet, PSBTN_OK); });
    // This entry reports the button as TRUE or FALSE, unlike the one above, which returns IDOK or
    // IDCANCEL. The difference matters for Cancel: IDCANCEL is 2 and would count as true.
    EXPECT_EQ(advanced(nullptr, printer_, name, &out.dmPublic, nullptr), TRUE);
    script::Then([](HWND sheet) { script::PressSheetButton(sheet, PSBTN_CANCEL); });
    EXPECT_EQ(advanced(nullptr, printer_, name, &out.dmPublic, nullptr), FALSE);

    // A server handle names no driver.
    HANDLE server = nullptr;
    // Opening with a null name gives a handle to the print server. The calls below must fail
    // although a valid printer name is passed as well: the handle decides.
    ASSERT_TRUE(OpenPrinterW(nullptr, &server, nullptr));
    EXPECT_EQ(DocumentPropertiesW(nullptr, server, name, &out.dmPublic, nullptr, DM_OUT_BUFFER), -1);
    EXPECT_FALSE(PrinterProperties(nullptr, server));
    ClosePrinter(server);

    // Calls the sheet function must refuse rather than follow.
    EXPECT_EQ(sheets(nullptr, 0), -1);
    PROPSHEETUI_INFO info{};
    info.cbSize = sizeof info;
    info.Reason = PROPSHEETUI_REASON_INIT;
    EXPECT_EQ(sheets(&info, 0), -1);  // no header
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = printer_;
    info.lParamInit = reinterpret_cast<LPARAM>(&header);
    // The header is valid by now, so a refusal can only come from the session pointer. It points
    // to a zeroed structure on the stack, which the function must recognise as not one of its own
    // before using it. The loop leaves out the INIT reason, where no session exists yet.
    UI_SESSION stale{};
    info.UserData = reinterpret_cast<ULONG_PTR>(&stale);  // not a live session
    for (WORD reason : {PROPSHEETUI_REASON_GET_INFO_HEADER, PROPSHEETUI_REASON_SET_RESULT,
                        PROPSHEETUI_REASON_DESTROY}) {
        info.Reason = reason;
        EXPECT_EQ(sheets(&info, 0), -1) << reason;
    }
    FreeLibrary(ui);
}

TEST_F(SessionTest, DeviceSheetIsReadOnlyWithoutAdministration) {
    // Opens the same printer with the right to use it but not to administer it. This handle stands
    // for the ordinary user in the cases below.
    PRINTER_DEFAULTSW useOnly{nullptr, nullptr, PRINTER_ACCESS_USE};
    HANDLE user = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(kPrinter), &user, &useOnly));
    HMODULE ui = LoadLibraryW((machine_->DriverFolder() + u"ZUD1UIK.DLL").c_str());
    ASSERT_NE(ui, nullptr);
    auto driverProperties = reinterpret_cast<PFN_PrinterProperties>(GetProcAddress(ui, "PrinterProperties"));
    ASSERT_NE(driverProperties, nullptr);
    // Removed first, so that finding the value at the end proves that these runs wrote it.
    DeletePrinterDataW(printer_, const_cast<LPWSTR>(u"Permission"));

    // Both routes are tried with both handles. Permission follows the handle, while the answer
    // follows the button: a user who presses OK on a read-only sheet still gets TRUE, and Cancel
    // gives FALSE.
    struct Case {
        const char* name;
        bool throughSpooler;
        HANDLE printer;
        int button;
        BOOL answer;
        DWORD permission;
    } cases[] = {
        {"spooler, administrator, OK", true, printer_, PSBTN_OK, TRUE, TRUE},
        {"spooler, user, OK", true, user, PSBTN_OK, TRUE, FALSE},
        {"driver, administrator, OK", false, printer_, PSBTN_OK, TRUE, TRUE},
        {"driver, user, Cancel", false, user, PSBTN_CANCEL, FALSE, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string caption;
        std::vector<std::u16string> pages;
        DWORD permission = 9;
        HANDLE devicePrinter = nullptr;
        script::Then([&](HWND sheet) {
            caption = script::Text(sheet);
            pages = script::SheetPages(sheet);
            permission = Settings(sheet)->bPermission;
            devicePrinter = Settings(sheet)->forms.hDevicePrinter;
            script::PressSheetButton(sheet, c.button);
        });
        const size_t before = plat::memory::LiveHeapBlocksAll();
        BOOL answer = c.throughSpooler ? PrinterProperties(nullptr, c.printer) : driverProperties(nullptr, c.printer);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(caption, u"Office Laser Properties");
        EXPECT_EQ(pages, std::vector<std::u16string>{u"Select Forms"});
        EXPECT_EQ(permission, c.permission);
        // The page must work with the very handle the caller passed in, since the access rights
        // hang on that handle.
        EXPECT_EQ(devicePrinter, c.printer);
        EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), before);
    }
    // The driver's rights test leaves its value behind.
    DWORD type = 0, value = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(printer_, const_cast<LPWSTR>(u"Permission"), &type, reinterpret_cast<LPBYTE>(&value),
                              sizeof value, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(type, DWORD(REG_DWORD));
    // The value stays 1 even though the last run used the handle without administration rights.
    EXPECT_EQ(value, 1u);
    // The function pointer taken from the library must not be called after this, so the library is
    // held until all cases have run.
    FreeLibrary(ui);
    ClosePrinter(user);
}

}  // namespace
