// Windows metafiles: what a typical overlay form's records draw, placeable
// files, and malformed data that must draw nothing and never crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../fuzz/metafile_input.h"
#include "canvas.h"
#include "wmf_writer.h"
#include "windows.h"

namespace {

// A 2 x 2 green 24-bit DIB.
struct GreenDib {
    BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 2, 2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    BYTE rows[2][8] = {{0, 255, 0, 0, 255, 0, 0, 0}, {0, 255, 0, 0, 255, 0, 0, 0}};
};

// An overlay form in a 100 x 100 logical window: a red rectangle without
// outline, a blue line, black text, a green DIB stretched, an escape and
// a record nobody knows.
Wmf Form() {
    const DWORD red = RGB(255, 0, 0), blue = RGB(0, 0, 255);
    GreenDib dib;
    const char text[] = "Hi";
    Wmf w;
    w.Rec(META_SETMAPMODE, {MM_ANISOTROPIC})
        .Rec(META_SETWINDOWORG, {0, 0})
        .Rec(META_SETWINDOWEXT, {100, 100})
        .Rec(META_CREATEBRUSHINDIRECT, {BS_SOLID, Lo(red), Hi(red), 0})
        .Rec(META_SELECTOBJECT, {0})
        .Rec(META_CREATEPENINDIRECT, {PS_NULL, 0, 0, 0, 0})
        .Rec(META_SELECTOBJECT, {1})
        .Rec(META_RECTANGLE, {50, 50, 10, 10})  // bottom, right, top, left
        // The top-right quarter of a circle in (60..100, 0..40): end y, x, start y, x, box
        .Rec(META_PIE, {0, 80, 20, 100, 40, 100, 0, 60})
        .Rec(META_ESCAPE, {0x0F, 4, 1, 2})
        .Rec(0x0999, {1, 2, 3})
        .Rec(META_CREATEPENINDIRECT, {PS_SOLID, 1, 0, Lo(blue), Hi(blue)})
        .Rec(META_SELECTOBJECT, {2})
        .Rec(META_DELETEOBJECT, {1})
        .Rec(META_MOVETO, {0, 80})  // y, x
        .Rec(META_LINETO, {100, 80})
        .Rec(META_SETBKMODE, {TRANSPARENT})
        .Rec(META_TEXTOUT, Words{2} + AsWords(text, 2) + Words{0, 50})  // y, x after the string
        // rop, usage, source h, w, y, x, destination h, w, y, x, DIB
        .Rec(META_STRETCHDIB, Words{Lo(SRCCOPY), Hi(SRCCOPY), DIB_RGB_COLORS, 2, 2, 0, 0, 20, 20, 70, 10} +
                                  AsWords(&dib, sizeof(dib)));
    return w;
}

TEST(Metafile, AFormPlaysItsDrawingIntoTheViewport) {
    auto bytes = Form().Bytes();
    HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    ASSERT_NE(mf, nullptr);
    Canvas c(50, 50);
    // The caller's viewport: the form's 100 x 100 units on 50 x 50 pixels.
    SetMapMode(c.dc, MM_ANISOTROPIC);
    SetViewportExtEx(c.dc, 50, 50, nullptr);
    HGDIOBJ brush = GetCurrentObject(c.dc, OBJ_BRUSH);
    ASSERT_TRUE(PlayMetaFile(c.dc, mf));
    EXPECT_EQ(c.At(10, 10), RGB(255, 0, 0));   // rectangle (10..50) / 2
    EXPECT_EQ(c.At(20, 20), RGB(255, 0, 0));
    EXPECT_EQ(c.At(26, 26), RGB(255, 255, 255));
    EXPECT_EQ(c.At(4, 4), RGB(255, 255, 255));
    EXPECT_EQ(c.At(45, 5), RGB(255, 0, 0));    // the pie's quarter
    EXPECT_EQ(c.At(35, 15), RGB(255, 255, 255));
    EXPECT_EQ(c.At(40, 25), RGB(0, 0, 255));   // the line at x 80
    EXPECT_EQ(c.At(40, 45), RGB(0, 0, 255));
    EXPECT_EQ(c.At(10, 40), RGB(0, 255, 0));   // the DIB at (10..30, 70..90) / 2
    EXPECT_EQ(c.At(14, 44), RGB(0, 255, 0));
    EXPECT_GT(c.Count(RGB(0, 0, 0), 50, 50), 5);  // the text's ink
    // The DC comes back as it was; the metafile's objects are gone.
    EXPECT_EQ(GetCurrentObject(c.dc, OBJ_BRUSH), brush);
    SIZE ext{};
    GetViewportExtEx(c.dc, &ext);
    EXPECT_EQ(ext.cx, 50);
    // Played twice, the same picture.
    ASSERT_TRUE(PlayMetaFile(c.dc, mf));
    EXPECT_EQ(c.At(10, 10), RGB(255, 0, 0));
    UINT size = GetMetaFileBitsEx(mf, 0, nullptr);
    EXPECT_EQ(size, bytes.size());
    std::vector<BYTE> back(size);
    EXPECT_EQ(GetMetaFileBitsEx(mf, size, back.data()), size);
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(DeleteMetaFile(mf));
    EXPECT_FALSE(PlayMetaFile(c.dc, mf));
}

// DIBs inside records lie at any even offset; they draw as DIBs anywhere.
Wmf DibForm() {
    GreenDib dib;
    Wmf w;
    w.Rec(META_SETWINDOWORG, {0, 0})  // five words: the next DIB is 2 bytes off a 4-byte boundary
        .Rec(META_DIBCREATEPATTERNBRUSH, Words{BS_DIBPATTERN, DIB_RGB_COLORS} + AsWords(&dib, sizeof(dib)))
        .Rec(META_SELECTOBJECT, {0})
        .Rec(META_CREATEPENINDIRECT, {PS_NULL, 0, 0, 0, 0})
        .Rec(META_SELECTOBJECT, {1})
        .Rec(META_RECTANGLE, {5, 5, 0, 0})  // without a pen: 4 x 4 pixels
        // usage, scan count, start scan, DIB y, x, height, width, destination y, x, DIB
        .Rec(META_SETDIBTODEV, Words{DIB_RGB_COLORS, 2, 0, 0, 0, 2, 2, 6, 6} + AsWords(&dib, sizeof(dib)));
    return w;
}

TEST(Metafile, PatternBrushesAndDibsAtAnyOffset) {
    auto bytes = DibForm().Bytes();
    HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    ASSERT_NE(mf, nullptr);
    Canvas c(10, 10);
    ASSERT_TRUE(PlayMetaFile(c.dc, mf));
    EXPECT_EQ(c.Count(RGB(0, 255, 0), 4, 4), 16);   // the pattern rectangle
    EXPECT_EQ(c.At(6, 6), RGB(0, 255, 0));          // the DIB set to the device
    EXPECT_EQ(c.At(7, 7), RGB(0, 255, 0));
    EXPECT_EQ(c.At(5, 5), RGB(255, 255, 255));
    EXPECT_EQ(c.At(8, 8), RGB(255, 255, 255));
    DeleteMetaFile(mf);
}

// A metafile restores only what it saved itself, and scaling by large
// factors stays in range: the caller's saved states and mapping survive.
Wmf SavesForm() {
    const DWORD red = RGB(255, 0, 0);
    Wmf w;
    w.Rec(META_CREATEBRUSHINDIRECT, {BS_SOLID, Lo(red), Hi(red), 0})
        .Rec(META_CREATEPENINDIRECT, {PS_NULL, 0, 0, 0, 0})
        .Rec(META_SELECTOBJECT, {1})
        .Rec(META_SAVEDC, {})
        .Rec(META_SELECTOBJECT, {0})
        .Rec(META_RESTOREDC, {WORD(-1)})  // the metafile's own save: back to the white brush
        .Rec(META_RECTANGLE, {5, 5, 0, 0})  // without a pen: 4 x 4 pixels
        .Rec(META_RESTOREDC, {WORD(-4)})  // beyond its saves: ignored
        .Rec(META_RESTOREDC, {1})         // the caller's level: ignored
        .Rec(META_SCALEVIEWPORTEXT, {1, 32767, 1, 32767})
        .Rec(META_SCALEVIEWPORTEXT, {1, 32767, 1, 32767});
    return w;
}

TEST(Metafile, SavesAndScalesStayTheMetafilesOwn) {
    auto bytes = SavesForm().Bytes();
    HMETAFILE mf = SetMetaFileBitsEx(UINT(bytes.size()), bytes.data());
    ASSERT_NE(mf, nullptr);
    Canvas c(8, 8);
    PatBlt(c.dc, 0, 0, 8, 8, BLACKNESS);
    SetTextColor(c.dc, RGB(1, 2, 3));
    ASSERT_EQ(SaveDC(c.dc), 1);
    SetTextColor(c.dc, RGB(4, 5, 6));
    ASSERT_TRUE(PlayMetaFile(c.dc, mf));
    EXPECT_EQ(c.Count(RGB(255, 255, 255), 4, 4), 16);  // drawn with the DC's brush, not the red one
    EXPECT_EQ(GetTextColor(c.dc), RGB(4, 5, 6));
    SIZE ext{};
    GetViewportExtEx(c.dc, &ext);
    EXPECT_EQ(ext.cx, 1);
    EXPECT_TRUE(RestoreDC(c.dc, -1));
    EXPECT_EQ(GetTextColor(c.dc), RGB(1, 2, 3));
    DeleteMetaFile(mf);
}

TEST(Metafile, PlaceableFilesAndFilesOnDisk) {
    auto bytes = Form().Bytes();
    // A placeable header (key, handle, box, units, reserved, checksum) in front.
    std::vector<BYTE> placeable = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0xA0, 0x05, 0, 0, 0, 0, 0, 0};
    placeable.insert(placeable.end(), bytes.begin(), bytes.end());
    HMETAFILE mf = SetMetaFileBitsEx(UINT(placeable.size()), placeable.data());
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(GetMetaFileBitsEx(mf, 0, nullptr), bytes.size());
    DeleteMetaFile(mf);
    EXPECT_EQ(GetMetaFileW(u"C:\\no such folder\\form.wmf"), nullptr);

    // Some writers count the placeable header in the metafile's size: the
    // records that are there play. A size past even that, or the same
    // error without the placeable header, is still a cut metafile.
    struct Case {
        const char* what;
        DWORD extraWords;
        bool placeableHeader, taken;
    } cases[] = {{"size counts the placeable header", 11, true, true},
                 {"size past that", 12, true, false},
                 {"no placeable header", 11, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> file = c.placeableHeader ? std::vector<BYTE>(placeable.begin(), placeable.begin() + 22)
                                                   : std::vector<BYTE>();
        std::vector<BYTE> counted = bytes;
        DWORD words;
        std::memcpy(&words, counted.data() + 6, 4);
        words += c.extraWords;
        std::memcpy(counted.data() + 6, &words, 4);
        file.insert(file.end(), counted.begin(), counted.end());
        HMETAFILE m = SetMetaFileBitsEx(UINT(file.size()), file.data());
        EXPECT_EQ(m != nullptr, c.taken);
        if (!m) continue;
        EXPECT_EQ(GetMetaFileBitsEx(m, 0, nullptr), bytes.size());
        std::vector<BYTE> back(bytes.size());
        GetMetaFileBitsEx(m, UINT(back.size()), back.data());
        EXPECT_EQ(back, bytes);  // the size mended, every record as it was
        DeleteMetaFile(m);
    }
}

TEST(Metafile, MalformedDataMakesNoMetafile) {
    auto good = Form().Bytes();
    GreenDib dib;
    const size_t firstRecord = 18;
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    };
    std::vector<Case> cases;
    auto spoil = [&](const char* what, auto change) {
        std::vector<BYTE> b = good;
        change(b);
        cases.push_back({what, b});
    };
    spoil("header size", [](std::vector<BYTE>& b) { b[2] = 8; });
    spoil("type", [](std::vector<BYTE>& b) { b[0] = 7; });
    spoil("record of no size", [&](std::vector<BYTE>& b) { b[firstRecord] = 0; });
    spoil("record past the end", [&](std::vector<BYTE>& b) { b[firstRecord + 1] = 0x40; });
    spoil("truncated", [](std::vector<BYTE>& b) { b.resize(b.size() - 9); });
    cases.push_back({"too short for a header", {1, 0, 9, 0}});
    auto one = [](WORD function, const Words& params) { return Wmf().Rec(function, params).Bytes(); };
    cases.push_back({"polygon count beyond the record", one(META_POLYGON, {40, 0, 0, 5, 5})});
    cases.push_back({"poly-polygon counts beyond the record", one(META_POLYPOLYGON, {2, 3, 3, 0, 0})});
    cases.push_back({"text longer than its record", one(META_TEXTOUT, {90, 0x4142, 0, 0})});
    cases.push_back({"extended text rectangle missing", one(META_EXTTEXTOUT, {0, 0, 1, ETO_OPAQUE})});
    cases.push_back({"rectangle short", one(META_RECTANGLE, {1, 2, 3})});
    cases.push_back({"pie short", one(META_PIE, {1, 2, 3, 4, 5, 6, 7})});
    cases.push_back({"rounded rectangle short", one(META_ROUNDRECT, {1, 2, 3, 4, 5})});
    cases.push_back({"font short", one(META_CREATEFONTINDIRECT, {12, 0, 0})});
    GreenDib tall = dib;
    tall.h.biHeight = 200;  // more rows than the record carries
    cases.push_back({"DIB bits beyond the record",
                     one(META_STRETCHDIB, Words{0x20, 0xCC, 0, 2, 2, 0, 0, 2, 2, 0, 0} + AsWords(&tall, sizeof(tall)))});
    GreenDib deep = dib;
    deep.h.biBitCount = 3;
    cases.push_back({"DIB of no bit count",
                     one(META_DIBSTRETCHBLT, Words{0x20, 0xCC, 2, 2, 0, 0, 2, 2, 0, 0} + AsWords(&deep, sizeof(deep)))});
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(SetMetaFileBitsEx(UINT(c.bytes.size()), c.bytes.data()), nullptr) << c.what;
    }
    EXPECT_EQ(SetMetaFileBitsEx(0, good.data()), nullptr);
    EXPECT_EQ(SetMetaFileBitsEx(UINT(good.size()), nullptr), nullptr);
}

// Damaged copies of a good form, deterministically: each either makes no
// metafile or plays without reading outside its data.
TEST(Metafile, DamagedFormsNeverCrash) {
    auto good = Form().Bytes();
    Canvas c(16, 16);
    SetMapMode(c.dc, MM_ANISOTROPIC);
    SetViewportExtEx(c.dc, 16, 16, nullptr);
    unsigned state = 12345;
    auto next = [&] { return state = state * 1103515245u + 12345u, state >> 8; };
    int played = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<BYTE> b = good;
        int changes = 1 + int(next() % 4);
        for (int i = 0; i < changes; ++i) {
            size_t at = next() % b.size();
            switch (next() % 3) {
                case 0: b[at] = BYTE(next()); break;
                case 1: b[at] ^= BYTE(1u << (next() % 8)); break;
                default: b.resize(std::max<size_t>(at, 1)); break;
            }
        }
        if (HMETAFILE mf = SetMetaFileBitsEx(UINT(b.size()), b.data())) {
            played += PlayMetaFile(c.dc, mf) ? 1 : 0;
            DeleteMetaFile(mf);
        }
    }
    EXPECT_GT(played, 0);
}

// The fuzzing target's seeds, replayed: each plays inside its picture,
// and so does every prefix of the form. Set KORV_WRITE_SEEDS to a folder
// to write the seeds there for a fuzzing run (scripts/fuzz-metafile.sh).
TEST(MetafileFuzzReplay, SeedsAndTheirCutsPlayInsideThePicture) {
    std::vector<std::vector<BYTE>> seeds = {Form().Bytes(), DibForm().Bytes(), SavesForm().Bytes()};
    if (const char* out = std::getenv("KORV_WRITE_SEEDS")) {
        std::filesystem::create_directories(out);
        for (size_t i = 0; i < seeds.size(); ++i) {
            std::ofstream f(std::filesystem::path(out) / ("seed-" + std::to_string(i)), std::ios::binary);
            f.write(reinterpret_cast<const char*>(seeds[i].data()), std::streamsize(seeds[i].size()));
        }
    }
    for (size_t i = 0; i < seeds.size(); ++i) {
        gdifuzz::Outcome o = gdifuzz::PlayMetafileInput(seeds[i].data(), seeds[i].size());
        EXPECT_TRUE(o.made && o.played && o.intact) << "seed " << i;
    }
    const std::vector<BYTE>& form = seeds.front();
    for (size_t n = 0; n < form.size(); ++n) {
        // A cut metafile is refused (its header's size no longer fits).
        gdifuzz::Outcome o = gdifuzz::PlayMetafileInput(form.data(), n);
        ASSERT_FALSE(o.made) << n;
        ASSERT_TRUE(o.intact) << n;
    }
}

// Forms that ask for far more than the picture shows: huge scales, shapes
// and lines millions of pixels long, wide pens, giant text, a DIB stretched
// over the whole coordinate space. Each plays inside its picture, and the
// engine only works on what can be seen (the run stays quick).
TEST(MetafileFuzzReplay, HugeDrawingsPlayInsideThePicture) {
    GreenDib dib;
    const char text[] = "WMWM";
    auto scaled = [] {
        Wmf w;
        w.Rec(META_SETMAPMODE, {MM_ANISOTROPIC})
            .Rec(META_SETWINDOWEXT, {1, 1})
            .Rec(META_SETVIEWPORTEXT, {32767, 32767})
            .Rec(META_SCALEVIEWPORTEXT, {1, 32767, 1, 32767});
        return w;
    };
    struct Case {
        const char* what;
        Wmf form;
    };
    std::vector<Case> cases;
    cases.push_back({"ellipse", scaled().Rec(META_ELLIPSE, {32767, 32767, WORD(-32768), WORD(-32768)})});
    cases.push_back({"polygon", scaled().Rec(META_POLYGON, {3, WORD(-32000), WORD(-32000), 32000, 5, 7, 32000})});
    cases.push_back({"line", scaled().Rec(META_MOVETO, {WORD(-32000), WORD(-31000)}).Rec(META_LINETO, {32000, 32000})});
    cases.push_back({"wide pen", scaled()
                                     .Rec(META_CREATEPENINDIRECT, {PS_SOLID, 30000, 0, 0, 0})
                                     .Rec(META_SELECTOBJECT, {0})
                                     .Rec(META_POLYLINE, {3, WORD(-32000), 0, 0, 32000, 32000, 0})});
    cases.push_back({"styled line", Wmf()
                                        .Rec(META_CREATEPENINDIRECT, {PS_DOT, 0, 0, 0, 0})
                                        .Rec(META_SELECTOBJECT, {0})
                                        .Rec(META_MOVETO, {WORD(-32000), WORD(-32000)})
                                        .Rec(META_LINETO, {32000, 32000})});
    cases.push_back({"giant text", scaled()
                                       .Rec(META_CREATEFONTINDIRECT, Words{WORD(-32000), 0, 0, 0, 400, 0, 0, 0, 0} +
                                                                          AsWords("Arial", 6))
                                       .Rec(META_SELECTOBJECT, {0})
                                       .Rec(META_TEXTOUT, Words{4} + AsWords(text, 4) + Words{WORD(-3), WORD(-3)})});
    cases.push_back({"stretched DIB", scaled().Rec(META_STRETCHDIB,
                                                   Words{Lo(SRCCOPY), Hi(SRCCOPY), DIB_RGB_COLORS, 2, 2, 0, 0, 32767,
                                                         32767, WORD(-32768), WORD(-32768)} +
                                                       AsWords(&dib, sizeof(dib)))});
    // A source rectangle far larger than its 2 x 2 DIB, shrunk into the
    // picture (each pixel combines thousands of rows of source).
    cases.push_back({"DIB read far outside", Wmf().Rec(META_STRETCHDIB,
                                                       Words{Lo(SRCCOPY), Hi(SRCCOPY), DIB_RGB_COLORS, 29542, 29806, 0,
                                                             0, 20, 20, 70, 10} +
                                                           AsWords(&dib, sizeof(dib)))});
    for (const Case& c : cases) {
        auto bytes = c.form.Bytes();
        gdifuzz::Outcome o = gdifuzz::PlayMetafileInput(bytes.data(), bytes.size());
        EXPECT_TRUE(o.made && o.played && o.intact) << c.what;
    }
}

}  // namespace
