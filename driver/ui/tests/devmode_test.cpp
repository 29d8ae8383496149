// Settings record: golden defaults, the merge rules, copies between record
// sizes and the conversion worker.
#include <cstring>
#include <algorithm>
#include <vector>

#include "korv/settings_spooler.h"
#include "settings_fixture.h"

namespace {

using Bytes = std::vector<BYTE>;

// Stores the low 16 bits of v low byte first, the order in which the record lies in memory: 0x401
// at 64 puts 01 at 64 and 04 at 65. The index is not checked, so at + 1 must lie inside the
// vector.
void Put16(Bytes& b, size_t at, int v) {
    b[at] = BYTE(v);
    b[at + 1] = BYTE(v >> 8);
}
void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}
// Writes one 16-bit unit per character and no terminator; the text ends properly because
// GoldenDefault starts from zeros. Give it plain ASCII: where char is signed, a value above 0x7F
// would spread into the high byte.
void PutText(Bytes& b, size_t at, const char* s) {
    for (size_t i = 0; s[i]; ++i) Put16(b, at + 2 * i, s[i]);
}

// The default record written out field by field from the documented layout.
Bytes GoldenDefault(bool metric) {
    // 220 public bytes plus 1232 private ones. The zero fill is part of the expectation: an offset
    // not set below must be 0 in the real record, gaps included.
    Bytes b(1452, 0);
    PutText(b, 0, "Velto QMT-A10");
    Put16(b, 64, 0x401);
    Put16(b, 66, 0x500);
    Put16(b, 68, 220);
    Put16(b, 70, 1232);
    Put32(b, 72, 0xEF03);
    Put16(b, 76, 1);
    // Code 9 goes with the name A4 and code 1 with Letter, so this line and the form name at 102
    // have to change together.
    Put16(b, 78, metric ? 9 : 1);
    Put16(b, 84, 100);
    Put16(b, 86, 1);
    Put16(b, 88, 4);
    Put16(b, 90, 600);
    Put16(b, 92, 1);
    Put16(b, 94, 1);
    Put16(b, 96, 600);
    Put16(b, 98, 3);
    PutText(b, 102, metric ? "A4" : "Letter");
    // The private part starts right after the public one, so the offsets from here on count from
    // its first byte.
    const size_t p = 220;
    b[p + 0] = 'V';  // the signature's letters as they lie in memory
    b[p + 1] = 'R';
    b[p + 2] = 'O';
    b[p + 3] = 'K';
    Put16(b, p + 8, 24);  // caSize
    Put16(b, p + 14, 10000);
    Put16(b, p + 16, 10000);
    Put16(b, p + 18, 10000);
    Put16(b, p + 22, 10000);  // reference white
    Put16(b, p + 32, 1);
    Put16(b, p + 34, 50);
    Put16(b, p + 36, 50);
    Put16(b, p + 38, 2);
    Put16(b, p + 40, 2);
    Put16(b, p + 42, 1);
    Put32(b, p + 64, 1);
    Put16(b, p + 68, 31);
    Put16(b, p + 70, metric ? 2 : 0);
    Put16(b, p + 72, metric ? 9 : 1);
    // Three custom forms of 280 bytes: a 24-byte head, then a name of 128 units (256 bytes). They
    // start at p + 76, p + 356 and p + 636, and the last ends at p + 916, where the next field
    // follows.
    for (int i = 0; i < 3; ++i) {
        const size_t s = p + 76 + 280 * i;
        Put16(b, s + 0, metric ? 2100 : 8500);
        Put16(b, s + 2, metric ? 2970 : 11000);
        Put16(b, s + 4, metric ? 0 : 1);
        // The closing 0 is what stops PutText. The three names come out as Form 1, Form 2 and Form
        // 3.
        const char name[] = {'F', 'o', 'r', 'm', ' ', char('1' + i), 0};
        PutText(b, s + 24, name);
    }
    Put32(b, p + 916, 1);
    Put32(b, p + 944, 1);
    Put16(b, p + 964, 600);
    Put16(b, p + 966, 600);
    Put16(b, p + 1226, 100);
    Put16(b, p + 1228, 580);
    return b;
}

// Views the record as plain bytes, so a comparison covers gaps and the unused tails of names as
// well as the fields.
Bytes Raw(const DRIVER_DEVMODE& dm) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&dm);
    return Bytes(p, p + sizeof(dm));
}

}  // namespace

TEST_F(SettingsTest, DefaultRecordMatchesGoldenBytes) {
    for (bool metric : {false, true}) {
        SCOPED_TRACE(metric ? "metric" : "inch");
        EXPECT_EQ(Raw(Defaults(metric)), GoldenDefault(metric));
    }
}

TEST_F(SettingsTest, DefaultWithoutDriverNameLeavesDeviceNameEmpty) {
    DRIVER_DEVMODE dm;
    // Junk in place of zeros: a byte that FillDefaultDevmode leaves unwritten keeps 0xCC and
    // breaks the comparison with the golden bytes.
    std::memset(&dm, 0xCC, sizeof(dm));
    EXPECT_TRUE(FillDefaultDevmode(module_, &dm, nullptr, TRUE));
    Bytes expected = GoldenDefault(true);
    // The device name takes the first 64 bytes, 32 units of two bytes. Without a name the whole
    // array has to be zero, not just its first unit.
    std::fill(expected.begin(), expected.begin() + 64, 0);
    EXPECT_EQ(Raw(dm), expected);
}

TEST_F(SettingsTest, MetricLocaleFollowsTheMeasureValue) {
    // The measure value is text, and here just "0" and "3" count as metric. Empty text and a
    // letter fall to inches, so a reading that turns such text into the number 0 would fail the
    // last two rows.
    struct Case {
        const char16_t* measure;
        BOOL metric;
    } cases[] = {{u"0", TRUE}, {u"1", FALSE}, {u"2", FALSE}, {u"3", TRUE}, {u"", FALSE}, {u"x", FALSE}};
    for (const Case& c : cases) {
        SetMeasure(c.measure);
        EXPECT_EQ(IsMetricLocale(), c.metric) << "measure \"" << std::string(c.measure, c.measure + std::char_traits<char16_t>::length(c.measure)) << "\"";
    }
}

// --- Merge -------------------------------------------------------------

namespace {

// One row of the merge table. The input callback gets a full metric default record and changes
// what the case is about; the expect callback sees the current record's public part after the
// merge. Both are plain function pointers, so the lambdas in the table cannot capture anything.
struct MergeCase {
    const char* name;
    DWORD appFlags;                       // F, given through the current record
    void (*input)(DEVMODEW&);             // fields and values of the input
    void (*expect)(const DEVMODEW&);      // checks on the merged public part
};

// Replaces the whole field mask instead of adding to it. The default values in the other fields
// remain, but the input no longer claims them.
void Only(DEVMODEW& in, DWORD fields) { in.dmFields = fields; }

// Both records start as metric defaults, so a refused value shows up as 1 copy, scale 100, quality
// 600 or paper 9. Values out of range are treated in two ways: copies are clamped, 0 to 1 and 1000
// to 999, while a scale goes back to 100, so 300 gives 100 until the 400 flag widens the range. A
// flag that switches a field off also has to clear its bit, which the default mask 0xEF03 contains
// for copies and collate.
const MergeCase kMergeCases[] = {
    {"copies 0 becomes 1", 0, [](DEVMODEW& in) { Only(in, DM_COPIES); in.dmCopies = 0; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmCopies, 1); EXPECT_TRUE(o.dmFields & DM_COPIES); }},
    {"copies 1000 becomes 999", 0, [](DEVMODEW& in) { Only(in, DM_COPIES); in.dmCopies = 1000; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmCopies, 999); }},
    {"copies under NO_COPIES", APPFLAG_NO_COPIES,
     [](DEVMODEW& in) { Only(in, DM_COPIES); in.dmCopies = 5; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmCopies, 1); EXPECT_FALSE(o.dmFields & DM_COPIES); }},
    {"copies without the field bit stay", 0, [](DEVMODEW& in) { Only(in, 0); in.dmCopies = 7; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmCopies, 1); }},
    {"scale 300 with APP_SCALE", APPFLAG_APP_SCALE,
     [](DEVMODEW& in) { Only(in, DM_SCALE); in.dmScale = 300; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmScale, 100); EXPECT_TRUE(o.dmFields & DM_SCALE); }},
    {"scale 300 up to 400", APPFLAG_APP_SCALE | APPFLAG_SCALE_UP_TO_400,
     [](DEVMODEW& in) { Only(in, DM_SCALE); in.dmScale = 300; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmScale, 300); }},
    {"scale 9 with APP_SCALE", APPFLAG_APP_SCALE,
     [](DEVMODEW& in) { Only(in, DM_SCALE); in.dmScale = 9; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmScale, 100); }},
    {"scale 50 without APP_SCALE", 0, [](DEVMODEW& in) { Only(in, DM_SCALE); in.dmScale = 50; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmScale, 100); EXPECT_FALSE(o.dmFields & DM_SCALE); }},
    {"quality 1200", 0, [](DEVMODEW& in) { Only(in, DM_PRINTQUALITY); in.dmPrintQuality = 1200; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPrintQuality, 600); }},
    {"quality 300", 0, [](DEVMODEW& in) { Only(in, DM_PRINTQUALITY | DM_YRESOLUTION); in.dmPrintQuality = 300; in.dmYResolution = 300; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPrintQuality, 300); EXPECT_EQ(o.dmYResolution, 300); }},
    {"DMRES from 300", APPFLAG_DMRES_QUALITY,
     [](DEVMODEW& in) { Only(in, DM_PRINTQUALITY); in.dmPrintQuality = 300; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPrintQuality, DMRES_MEDIUM); EXPECT_EQ(o.dmYResolution, DMRES_MEDIUM); }},
    {"DMRES from HIGH without field bits", APPFLAG_DMRES_QUALITY,
     [](DEVMODEW& in) { Only(in, 0); in.dmPrintQuality = DMRES_HIGH; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPrintQuality, DMRES_HIGH); EXPECT_EQ(o.dmYResolution, DMRES_HIGH); }},
    {"orientation 3", 0, [](DEVMODEW& in) { Only(in, DM_ORIENTATION); in.dmOrientation = 3; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmOrientation, 1); }},
    {"A4 with bit 15 keeps bit 15", 0,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE); in.dmPaperSize = SHORT(0x8009); },
     [](const DEVMODEW& o) { EXPECT_EQ(WORD(o.dmPaperSize), 0x8009); }},
    {"unknown code 66 becomes A4", 0,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE); in.dmPaperSize = 66; in.dmPaperWidth = 1234; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPaperSize, 9); EXPECT_EQ(o.dmPaperWidth, 1234); }},
    {"user paper 256 refused without the flag", 0,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE); in.dmPaperSize = 256; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPaperSize, 9); }},
    {"user paper 256 under CUSTOM_AS_USER", APPFLAG_CUSTOM_AS_USER_PAPER,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE); in.dmPaperSize = 256; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPaperSize, 256); }},
    {"landscape dims swapped under PAPER_DIMS", APPFLAG_PAPER_DIMS,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE | DM_ORIENTATION); in.dmOrientation = 2; in.dmPaperSize = 9; in.dmPaperWidth = 2970; in.dmPaperLength = 2100; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPaperWidth, 2100); EXPECT_EQ(o.dmPaperLength, 2970);
                             // Compares the masked bits with the whole mask, because a plain truth
                             // test would pass with one of the two. Neither the input's fields nor
                             // the default mask 0xEF03 has these bits, so the merge itself must
                             // have added them.
                             EXPECT_EQ(o.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH), DWORD(DM_PAPERWIDTH | DM_PAPERLENGTH)); }},
    {"portrait dims not swapped under PAPER_DIMS", APPFLAG_PAPER_DIMS,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE); in.dmPaperSize = 9; in.dmPaperWidth = 2970; in.dmPaperLength = 2100; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPaperWidth, 2970); EXPECT_EQ(o.dmPaperLength, 2100); }},
    {"CUSTOM_PAPER_DIMS for 256", APPFLAG_CUSTOM_PAPER_DIMS | APPFLAG_CUSTOM_AS_USER_PAPER,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE | DM_ORIENTATION); in.dmOrientation = 2; in.dmPaperSize = 256; in.dmPaperWidth = 3000; in.dmPaperLength = 1000; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmPaperWidth, 1000); EXPECT_EQ(o.dmPaperLength, 3000);
                             // The landscape 3000 by 1000 sheet is stored upright as 1000 by 3000,
                             // and the width bit appears though the input did not set it.
                             EXPECT_TRUE(o.dmFields & DM_PAPERWIDTH); }},
    {"CUSTOM_PAPER_DIMS clears for A4", APPFLAG_CUSTOM_PAPER_DIMS,
     [](DEVMODEW& in) { Only(in, DM_PAPERSIZE | DM_PAPERWIDTH | DM_PAPERLENGTH); in.dmPaperSize = 9; },
     [](const DEVMODEW& o) { EXPECT_FALSE(o.dmFields & (DM_PAPERWIDTH | DM_PAPERLENGTH)); }},
    {"collate 2 becomes 0, NO_COLLATE clears the bit", APPFLAG_NO_COLLATE,
     [](DEVMODEW& in) { Only(in, DM_COLLATE); in.dmCollate = 2; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmCollate, 0); EXPECT_FALSE(o.dmFields & DM_COLLATE); }},
    {"forced fields", 0,
     [](DEVMODEW& in) { Only(in, DM_DEFAULTSOURCE | DM_COLOR | DM_TTOPTION); in.dmDefaultSource = 7; in.dmColor = 2; in.dmTTOption = 1; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmDefaultSource, 4); EXPECT_EQ(o.dmColor, 1); EXPECT_EQ(o.dmTTOption, 3); }},
    {"unmerged fields stay", 0,
     [](DEVMODEW& in) { Only(in, 0xFFFFFFFF); in.dmDuplex = 2; in.dmFormName[0] = u'Z'; in.dmDeviceName[0] = u'Z'; },
     [](const DEVMODEW& o) { EXPECT_EQ(o.dmDuplex, 1); EXPECT_EQ(o.dmFormName[0], u'A'); EXPECT_EQ(o.dmDeviceName[0], u'V'); }},
};

}  // namespace

TEST_F(SettingsTest, MergeRules) {
    for (const MergeCase& c : kMergeCases) {
        SCOPED_TRACE(c.name);
        DRIVER_DEVMODE current = Defaults(true);
        // The flags sit in the current record, and the last argument of 1 makes the merge take
        // them from there. With 0 it would use the input's own flags, and the rows that depend on
        // a flag would not get it.
        current.dmPrivate.dwAppFlags = c.appFlags;
        DRIVER_DEVMODE input = Defaults(true);
        c.input(input.dmPublic);
        // Kept for the byte comparison at the end of the loop: the input belongs to the caller,
        // and the merge may not write to it, not even to correct a value it refuses.
        const DRIVER_DEVMODE inputCopy = input;
        // A failed merge ends the test here, since the checks below mean nothing for a record that
        // was not merged. A failed expectation inside a row lets the next rows run.
        ASSERT_TRUE(MergeDevmode(module_, &current, &input.dmPublic, 1));
        c.expect(current.dmPublic);
        EXPECT_EQ(std::memcmp(&input, &inputCopy, sizeof(input)), 0) << "input written";
    }
}

TEST_F(SettingsTest, MergeTakesFlagsFromInputUnlessTheSourceSaysCurrent) {
    DRIVER_DEVMODE current = Defaults(true);
    // The two records carry different flags, NO_COPIES here and APP_SCALE in the input, so the
    // merged number of copies tells which set ruled the merge.
    current.dmPrivate.dwAppFlags = APPFLAG_NO_COPIES;
    DRIVER_DEVMODE input = Defaults(true);
    input.dmPublic.dmCopies = 5;
    input.dmPrivate.dwAppFlags = APPFLAG_APP_SCALE;
    input.dmPrivate.wHalftoning = 2;

    DRIVER_DEVMODE merged = current;
    ASSERT_TRUE(MergeDevmode(module_, &merged, &input.dmPublic, 0));
    EXPECT_EQ(merged.dmPublic.dmCopies, 5);
    EXPECT_EQ(merged.dmPrivate.dwAppFlags, APPFLAG_APP_SCALE);
    EXPECT_EQ(merged.dmPrivate.wHalftoning, 2);

    merged = current;
    // A source value with a further high bit set still selects the current record's flags.
    // NO_COPIES then rules, so the input's 5 copies come out as 1.
    ASSERT_TRUE(MergeDevmode(module_, &merged, &input.dmPublic, 0x10001));
    EXPECT_EQ(merged.dmPublic.dmCopies, 1);
    EXPECT_EQ(merged.dmPrivate.dwAppFlags, APPFLAG_NO_COPIES);
}

TEST_F(SettingsTest, MergeIgnoresAForeignPrivatePart) {
    DRIVER_DEVMODE current = Defaults(true);
    current.dmPrivate.dwAppFlags = APPFLAG_NO_COLLATE;
    current.dmPrivate.wTonerDensity = 47;
    DRIVER_DEVMODE input = Defaults(false);
    // Our own signature, the bytes V R O K read as a little-endian number, is 0x4B4F5256. With
    // another value here, density 15 and APP_SCALE must not get through, although the record's
    // sizes fit exactly.
    input.dmPrivate.dwSignature = 0x4F544852;  // another driver's
    input.dmPrivate.wTonerDensity = 15;
    input.dmPrivate.dwAppFlags = APPFLAG_APP_SCALE;
    input.dmPublic.dmCopies = 3;
    const DEVMODE_PRIVATE before = current.dmPrivate;
    ASSERT_TRUE(MergeDevmode(module_, &current, &input.dmPublic, 0));
    // The private part has to survive whole, while the public part is still merged: 3 copies, and
    // paper code 1 from the inch defaults.
    EXPECT_EQ(std::memcmp(&current.dmPrivate, &before, sizeof(before)), 0);
    EXPECT_EQ(current.dmPublic.dmCopies, 3);
    EXPECT_EQ(current.dmPublic.dmPaperSize, 1);
}

TEST_F(SettingsTest, MergeOfAShortPublicPartWithoutPrivatePart) {
    DRIVER_DEVMODE current = Defaults(true);
    // Only 188 bytes exist: anything beyond them would be outside the caller's record.
    std::vector<BYTE> buffer(188);
    DRIVER_DEVMODE source = Defaults(false);
    source.dmPublic.dmCopies = 9;
    source.dmPublic.dmOrientation = 2;
    std::memcpy(buffer.data(), &source, 188);
    auto* in = reinterpret_cast<DEVMODEW*>(buffer.data());
    // The bytes just copied from the full record claim 220 and 1232 in their size fields. Both are
    // rewritten to fit the 188 bytes that exist; left as they were, they would describe memory
    // past the end of the vector.
    in->dmSize = 188;
    in->dmDriverExtra = 0;
    DRIVER_DEVMODE expected = current;
    ASSERT_TRUE(MergeDevmode(module_, &current, in, 0));
    EXPECT_EQ(current.dmPublic.dmCopies, 9);
    EXPECT_EQ(current.dmPublic.dmOrientation, 2);
    EXPECT_EQ(current.dmPublic.dmPaperSize, 1);
    EXPECT_EQ(std::memcmp(&current.dmPrivate, &expected.dmPrivate, sizeof(DEVMODE_PRIVATE)), 0);
    // The paper code has moved to Letter, yet the form name still reads A4, because the merge does
    // not take names. The 64 bytes are the 32 units of that array.
    EXPECT_EQ(std::memcmp(current.dmPublic.dmFormName, expected.dmPublic.dmFormName, 64), 0);
}

TEST_F(SettingsTest, MergeRefusesARecordTooShortForItsHeader) {
    DRIVER_DEVMODE current = Defaults(true);
    const DRIVER_DEVMODE before = current;
    std::vector<BYTE> buffer(DEVMODE_MIN_PUBLIC_SIZE);
    auto* in = reinterpret_cast<DEVMODEW*>(buffer.data());
    // The memory itself is large enough for the smallest public part, so what gets the record
    // refused is the 40 it claims here.
    in->dmSize = 40;
    EXPECT_FALSE(MergeDevmode(module_, &current, in, 0));
    EXPECT_EQ(std::memcmp(&current, &before, sizeof(current)), 0);
    // No input at all counts as success, unlike a malformed one.
    EXPECT_TRUE(MergeDevmode(module_, &current, nullptr, 0));
}

TEST_F(SettingsTest, PrivateTakeoverBringsIndexesBackIntoRange) {
    // The replacements expected below for paper index and form width, 2 and 2100, are the metric
    // ones; the inch defaults are 0 and 8500. The locale is set to agree with them.
    SetMeasure(u"0");
    DRIVER_DEVMODE current = Defaults(true);
    DRIVER_DEVMODE input = Defaults(true);
    DEVMODE_PRIVATE& p = input.dmPrivate;
    // Values outside the allowed ones come back as defaults, not as the nearest limit: paper index
    // 13 returns as 2, 5 pages per sheet as 0, brightness 91 and contrast 9 both as 50.
    p.wOutputPaperIndex = 13;
    p.wPagesPerSheet = 5;
    p.wOrder2Up = -1;
    p.wOrder9Up = 4;
    p.wHalftoning = 3;
    p.wTonerDensity = 30;
    p.wBrightness = 91;
    p.wContrast = 9;
    // One defect per form: a zero width, an unknown unit, and a name with no terminator. The
    // repair works field by field, so the second form's name and the third form's width of 1000
    // stay.
    p.aCustomForms[0].cx = 0;
    p.aCustomForms[1].unit = 2;
    for (WCHAR& c : p.aCustomForms[2].name) c = u'x';
    // In-range values that are not the defaults stay as they are.
    p.wOrder4Up = 3;
    p.wOrder8Up = 2;
    p.aCustomForms[2].cx = 1000;
    ASSERT_TRUE(MergeDevmode(module_, &current, &input.dmPublic, 0));
    const DEVMODE_PRIVATE& m = current.dmPrivate;
    EXPECT_EQ(m.wOutputPaperIndex, 2);
    EXPECT_EQ(m.wPagesPerSheet, 0);
    EXPECT_EQ(m.wOrder2Up, 0);
    EXPECT_EQ(m.wOrder4Up, 3);
    EXPECT_EQ(m.wOrder8Up, 2);
    EXPECT_EQ(m.wOrder9Up, 0);
    EXPECT_EQ(m.wHalftoning, 1);
    EXPECT_EQ(m.wTonerDensity, 31);
    EXPECT_EQ(m.wBrightness, 50);
    EXPECT_EQ(m.wContrast, 50);
    EXPECT_EQ(m.aCustomForms[0].cx, 2100);
    EXPECT_EQ(m.aCustomForms[1].unit, 0);
    EXPECT_EQ(m.aCustomForms[1].name[0], u'F');
    EXPECT_EQ(m.aCustomForms[2].cx, 1000);
    // The last of the 128 units is overwritten with 0 while the one before it keeps its x: a name
    // that fills the array loses one character and is not dropped.
    EXPECT_EQ(m.aCustomForms[2].name[126], u'x');
    EXPECT_EQ(m.aCustomForms[2].name[127], 0);
}

// --- Versions and copies -----------------------------------------------

TEST_F(SettingsTest, SpecVersionBySize) {
    DEVMODEW dm{};
    // Three sizes decide the version whatever the record says of itself: 188 gives 0x320 despite
    // its own 0x123. For another size, such as 156, the record's own word 0x300 is returned.
    struct { WORD size, own, want; } cases[] = {{188, 0x123, 0x320}, {212, 0, 0x400}, {220, 0, 0x401}, {156, 0x300, 0x300}};
    for (auto c : cases) {
        dm.dmSize = c.size;
        dm.dmSpecVersion = c.own;
        EXPECT_EQ(GetDevmodeSpecVersion(&dm), c.want) << c.size;
    }
    EXPECT_EQ(GetDevmodeSpecVersion(nullptr), 0);
}

TEST_F(SettingsTest, CopyPartsKeepsTheTargetsSizes) {
    DRIVER_DEVMODE source = Defaults(true);
    source.dmPublic.dmCopies = 12;
    source.dmPrivate.wTonerDensity = 63;
    // A 3.51-shaped target: 188 public bytes and 112 private ones, then a guard.
    std::vector<BYTE> target(300 + 16, 0xEE);
    auto* out = reinterpret_cast<DEVMODEW*>(target.data());
    // The target's header goes in before the call, because CopyDevmodeParts takes the sizes from
    // it and keeps within them. The spec version is the one word here that gets replaced: 0x123
    // becomes 0x320, derived from the 188.
    out->dmSize = 188;
    out->dmDriverExtra = 112;
    out->dmDriverVersion = 0x350;
    out->dmSpecVersion = 0x123;
    EXPECT_EQ(CopyDevmodeParts(&source.dmPublic, out), 300);
    EXPECT_EQ(out->dmSize, 188);
    EXPECT_EQ(out->dmDriverExtra, 112);
    EXPECT_EQ(out->dmDriverVersion, 0x350);
    EXPECT_EQ(out->dmSpecVersion, 0x320);
    EXPECT_EQ(out->dmCopies, 12);
    // The private part follows the shortened public part, at 188 instead of 220. The changed
    // density lies at offset 68 of the private part, within the 112 bytes taken, so this
    // comparison covers it at byte 256 of the target.
    EXPECT_EQ(std::memcmp(target.data() + 188, &source.dmPrivate, 112), 0);
    for (size_t i = 300; i < target.size(); ++i) EXPECT_EQ(target[i], 0xEE) << i;
    EXPECT_EQ(CopyDevmodeParts(nullptr, out), -1);
    EXPECT_EQ(CopyDevmodeParts(&source.dmPublic, nullptr), -1);
}

TEST_F(SettingsTest, CopyToCallerTakesTheSmallerShape) {
    DRIVER_DEVMODE drv = Defaults(true);
    drv.dmPublic.dmCopies = 4;
    DRIVER_DEVMODE out;
    // Without a caller's record there is no shape to respect, and the driver's record goes out in
    // full.
    EXPECT_TRUE(CopyDevmodeToCaller(&drv, nullptr, &out.dmPublic));
    EXPECT_EQ(std::memcmp(&out, &drv, sizeof(out)), 0);

    // A caller's record of 212 public bytes and a 16-byte private part.
    DEVMODEW in{};
    in.dmSize = 212;
    in.dmDriverExtra = 16;
    in.dmDriverVersion = 0x0123;
    std::vector<BYTE> buffer(212 + 16 + 8, 0xEE);
    auto* o = reinterpret_cast<DEVMODEW*>(buffer.data());
    std::vector<BYTE> inBuffer(228, 0);
    // Stops at the 212 bytes the public part claims, so the header copy cannot run into the 16
    // private bytes behind it.
    std::memcpy(inBuffer.data(), &in, sizeof(in) < 212 ? sizeof(in) : 212);
    EXPECT_TRUE(CopyDevmodeToCaller(&drv, reinterpret_cast<DEVMODEW*>(inBuffer.data()), o));
    EXPECT_EQ(o->dmSize, 212);
    EXPECT_EQ(o->dmSpecVersion, 0x400);
    EXPECT_EQ(o->dmDriverExtra, 16);
    EXPECT_EQ(o->dmDriverVersion, 0x0123);
    EXPECT_EQ(o->dmCopies, 4);
    EXPECT_EQ(std::memcmp(buffer.data() + 212, &drv.dmPrivate, 16), 0);
    for (size_t i = 228; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
}

// A caller's record of a size we do not know and no version word: only its
// header is read, and the output takes the smaller shape of the two.
TEST_F(SettingsTest, CopyToCallerTakesUnknownSizesByTheirHeader) {
    DRIVER_DEVMODE drv = Defaults(true);
    drv.dmPublic.dmCopies = 7;
    // Both sizes are cut separately to the driver's 220 and 1232: 228 and 112 give 220 and 112,
    // 2000 and 0 give 220 and 0. The spec version follows the resulting 220. The driver version is
    // the driver's 0x500 with the full private part and the caller's 0x0111 with the shorter ones.
    struct Case {
        WORD size, extra;
        bool copied;
        WORD outSize, outExtra, outSpec, outDriverVersion;
    } cases[] = {
        {228, 112, true, 220, 112, 0x401, 0x0111},
        {344, 1232, true, 220, 1232, 0x401, 0x500},
        {2000, 0, true, 220, 0, 0x401, 0x0111},
        {75, 16, false, 0, 0, 0, 0},   // too short to hold its own header
        {0, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The extra sizeof(DEVMODEW) leaves room to write the header fields even in the rows that
        // claim 75 or 0 bytes.
        std::vector<BYTE> in(c.size + c.extra + sizeof(DEVMODEW), 0);
        auto* pin = reinterpret_cast<DEVMODEW*>(in.data());
        pin->dmSize = c.size;
        pin->dmDriverExtra = c.extra;
        pin->dmSpecVersion = 0;
        pin->dmDriverVersion = 0x0111;
        std::vector<BYTE> buffer(sizeof(DRIVER_DEVMODE) + 8, 0xEE);
        auto* o = reinterpret_cast<DEVMODEW*>(buffer.data());
        EXPECT_EQ(CopyDevmodeToCaller(&drv, pin, o), c.copied ? TRUE : FALSE) << c.size;
        if (!c.copied) {
            for (BYTE b : buffer) ASSERT_EQ(b, 0xEE) << c.size;  // nothing written
            continue;
        }
        EXPECT_EQ(o->dmSize, c.outSize) << c.size;
        EXPECT_EQ(o->dmDriverExtra, c.outExtra) << c.size;
        EXPECT_EQ(o->dmSpecVersion, c.outSpec) << c.size;
        EXPECT_EQ(o->dmDriverVersion, c.outDriverVersion) << c.size;
        EXPECT_EQ(o->dmCopies, 7) << c.size;
        EXPECT_EQ(std::memcmp(buffer.data() + 220, &drv.dmPrivate, c.outExtra), 0) << c.size;
        // Guard check from the end of what may be written: byte 332 in the first row (220 + 112),
        // byte 1452 in the second, which leaves the 8 spare bytes.
        for (size_t i = 220 + c.outExtra; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << c.size << " " << i;
    }
}

TEST_F(SettingsTest, ConversionWorkerModes) {
    DRIVER_DEVMODE in = Defaults(true);
    in.dmPublic.dmCopies = 6;
    LONG needed = 0;

    // Clears the error first, so that the code read below comes from this call.
    SetLastError(0);
    EXPECT_EQ(ConvertDevmodeBySize(u"P", &in.dmPublic, nullptr, nullptr, CDM_CONVERT, g_DriverVersionTable), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Driver default: 1451 bytes are one too few.
    std::vector<BYTE> buffer(1452 + 8, 0);
    auto* out = reinterpret_cast<DEVMODEW*>(buffer.data());
    needed = 1451;
    EXPECT_EQ(ConvertDevmodeBySize(u"P", nullptr, out, &needed, CDM_DRIVER_DEFAULT, g_DriverVersionTable), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 1452);
    // The failed call has left 1452 in needed, so the repeated one fits. The driver default
    // answers 2, where a converted record answers 1.
    EXPECT_EQ(ConvertDevmodeBySize(u"P", nullptr, out, &needed, CDM_DRIVER_DEFAULT, g_DriverVersionTable), 2);

    // 3.51 form: needs 300.
    needed = 299;
    EXPECT_EQ(ConvertDevmodeBySize(u"P", &in.dmPublic, out, &needed, CDM_CONVERT351, g_DriverVersionTable), 0);
    EXPECT_EQ(needed, 300);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The fill also wipes the target's header. The 3.51 form succeeds all the same, because the
    // mode fixes its shape of 188 and 112 bytes whatever the target says; byte 300 then serves as
    // the guard.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(ConvertDevmodeBySize(u"P", &in.dmPublic, out, &needed, CDM_CONVERT351, g_DriverVersionTable), 1);
    EXPECT_EQ(needed, 300);
    EXPECT_EQ(out->dmSpecVersion, 0x320);
    EXPECT_EQ(out->dmSize, 188);
    EXPECT_EQ(out->dmDriverVersion, 0x350);
    EXPECT_EQ(out->dmDriverExtra, 112);
    EXPECT_EQ(out->dmCopies, 6);
    EXPECT_EQ(buffer[300], 0xEE);

    // Convert into the caller's own shape.
    std::fill(buffer.begin(), buffer.end(), 0);
    // This mode keeps the shape the target's header describes, so sizes and version have to be
    // there before the call.
    out->dmSize = 220;
    out->dmDriverExtra = 1232;
    out->dmDriverVersion = 0x500;
    needed = 1451;
    EXPECT_EQ(ConvertDevmodeBySize(u"P", &in.dmPublic, out, &needed, CDM_CONVERT, g_DriverVersionTable), 0);
    // One byte too few is an invalid parameter in this mode, not an insufficient buffer as in the
    // two modes above.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // More room than needed is accepted, and needed comes back lowered to the 1452 bytes used.
    needed = 1460;
    EXPECT_EQ(ConvertDevmodeBySize(u"P", &in.dmPublic, out, &needed, CDM_CONVERT, g_DriverVersionTable), 1);
    EXPECT_EQ(needed, 1452);
    EXPECT_EQ(std::memcmp(out, &in, sizeof(in)), 0);

    needed = 5;
    // A mode the worker does not know answers 2 and leaves needed alone.
    EXPECT_EQ(ConvertDevmodeBySize(u"P", &in.dmPublic, out, &needed, 8, g_DriverVersionTable), 2);
    EXPECT_EQ(needed, 5);
}

// --- Small helpers -----------------------------------------------------

TEST(SettingsHelpers, ResolutionToDpi) {
    // Positive values pass through unchanged, 1200 included, though the merge refuses that one. Of
    // the negative codes, DMRES_HIGH and the undefined -9 give 600, the other three 300.
    struct { SHORT in, out; } cases[] = {{600, 600}, {300, 300}, {1200, 1200}, {DMRES_HIGH, 600}, {-9, 600},
                                         {DMRES_MEDIUM, 300}, {DMRES_LOW, 300}, {DMRES_DRAFT, 300}};
    for (auto c : cases) EXPECT_EQ(ResolutionToDpi(c.in), c.out) << c.in;
}

TEST(SettingsHelpers, CopyStringNCutsAndZeroFills) {
    // Six units for a limit of 5: the last one keeps its # and would show a write past the limit.
    WCHAR buffer[6];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    CopyStringN(buffer, u"abcdefgh", 5);
    EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"abcd\0", 5));
    EXPECT_EQ(buffer[5], u'#');
    // The buffer still holds abcd, so the zeros after ab prove that the rest is filled and not
    // just terminated.
    CopyStringN(buffer, u"ab", 5);
    EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"ab\0\0\0", 5));
    // A limit of 0 leaves no room even for a terminator, so nothing is written.
    CopyStringN(buffer, u"zz", 0);
    EXPECT_EQ(buffer[0], u'a');
}

TEST(SettingsHelpers, MulDivIntTruncatesWithoutOverflow) {
    EXPECT_EQ(MulDivInt(8500, 254, 1000), 2159);
    // -21 / 2 is -10.5, cut toward zero to -10 and not down to -11.
    EXPECT_EQ(MulDivInt(-7, 3, 2), -10);
    // The product 10,000,000,000 does not fit in 32 bits, so it has to be formed in a wider type
    // before the division.
    EXPECT_EQ(MulDivInt(100000, 100000, 1000000), 10000);
    EXPECT_EQ(MulDivInt(5, 5, 0), 0);
}

TEST(SettingsHelpers, AnsiUnicodeConversionsCutAtTheTarget) {
    WCHAR wide[4];
    // The limit counts the terminator: 4 units hold abc and a 0.
    EXPECT_EQ(AnsiToUnicodeString(wide, "abcdef", 4), wide);
    EXPECT_EQ(std::u16string(wide), u"abc");
    WCHAR whole[8];
    // Here 0 means no limit, unlike in CopyStringN, so the target must be large enough for the
    // whole text.
    AnsiToUnicodeString(whole, "\xe9t\xe9", 0);  // 1252: e-acute
    EXPECT_EQ(std::u16string(whole), u"\u00e9t\u00e9");
    char narrow[4];
    UnicodeToAnsiString(narrow, u"\u00e9tat", 4);
    EXPECT_EQ(std::string(narrow), "\xe9ta");
}

TEST(SettingsHelpers, UnicodeToAnsiNeverSplitsADoubleByteCharacter) {
    plat::locale::Settings s = plat::locale::Current();
    s.codePage = 932;
    // The changed code page would outlast this test, so the Reset at the end must be reached; the
    // checks in between are non-fatal for that to hold.
    plat::locale::Set(s);
    char narrow[4];
    std::memset(narrow, '#', sizeof(narrow));
    UnicodeToAnsiString(narrow, u"a\u3042\u3044", 4);  // a, hiragana a, i: 1 + 2 + 2 bytes
    EXPECT_EQ(std::string(narrow), "a\x82\xa0");
    // Two double-byte characters would fill the 4 bytes and leave no room for the terminator, so
    // the second is dropped whole.
    UnicodeToAnsiString(narrow, u"\u3042\u3044", 4);
    EXPECT_EQ(std::string(narrow), "\x82\xa0");
    plat::locale::Reset();
}

namespace {

// The printer's record inside a block of the spooler's answer is merged only
// when its size fields claim no more than the block holds after it.
TEST(SettingsHelpers, StoredRecordIsTrustedOnlyWithinItsBlock) {
    struct Case {
        const char* what;
        WORD size, extra;
        size_t recordBytes;  // bytes of the block from the record on
        bool inBlock;        // the record lies inside the block
        bool trusted;
    };
    const Case cases[] = {
        {"whole record", DRIVER_DEVMODE_PUBLIC_SIZE, DRIVER_DEVMODE_PRIVATE_SIZE, DRIVER_DEVMODE_SIZE, true, true},
        {"public part only", DRIVER_DEVMODE_PUBLIC_SIZE, 0, DRIVER_DEVMODE_PUBLIC_SIZE, true, true},
        {"private part past the block", DRIVER_DEVMODE_PUBLIC_SIZE, 4000, 120, true, false},
        {"public part past the block", DRIVER_DEVMODE_PUBLIC_SIZE, 0, 200, true, false},
        {"public part under its header", 40, 0, DRIVER_DEVMODE_SIZE, true, false},
        {"record outside the block", DRIVER_DEVMODE_PUBLIC_SIZE, 0, DRIVER_DEVMODE_SIZE, false, false},
    };
    for (const Case& c : cases) {
        const size_t size = sizeof(PRINTER_INFO_2W) + c.recordBytes;
        auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
        ASSERT_NE(block, nullptr);
        // The block's own size is what counts, however the allocator rounds.
        const size_t held = LocalSize(block);
        DRIVER_DEVMODE outside{};
        // Counts back from the real end of the block, so that exactly recordBytes remain from the
        // record's start even when the allocator gave more than was asked for.
        auto* record = c.inBlock ? reinterpret_cast<DEVMODEW*>(block + held - c.recordBytes) : &outside.dmPublic;
        DEVMODEW header{};
        header.dmSpecVersion = DRIVER_DEVMODE_SPEC_VERSION;
        header.dmSize = c.size;
        header.dmDriverExtra = c.extra;
        // The block may hold fewer bytes than a DEVMODEW, 120 or 200 in two rows, so the copy
        // stops where the block ends.
        std::memcpy(record, &header, std::min<size_t>(sizeof header, c.recordBytes));
        reinterpret_cast<PRINTER_INFO_2W*>(block)->pDevMode = record;
        // An accepted record is returned in place, as a pointer into the block, so it is usable
        // just until LocalFree.
        EXPECT_EQ(StoredDevmode(block), c.trusted ? record : nullptr) << c.what;
        LocalFree(block);
    }
    EXPECT_EQ(StoredDevmode(nullptr), nullptr);
}

}  // namespace
