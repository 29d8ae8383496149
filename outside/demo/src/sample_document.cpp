// The sample application: one page drawn through the platform's printer
// device context, as an ordinary Windows program prints: lines, shapes,
// text in several fonts and sizes, dingbats, a monochrome bitmap, a picture,
// and bitmaps with bit fields and coded in runs.
#include <cstring>
#include <vector>

#include "demo.h"
#include "sample_page.h"

namespace korv::demo {

namespace sample_page {

namespace {

// A square bottom-up DIB's header.
void Square(BITMAPINFO& info, int size, WORD bits) {
    info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = bits;
    info.bmiHeader.biCompression = BI_RGB;
}

}  // namespace

// A grey ramp with a darker diagonal, 24 bits a pixel, bottom-up.
std::vector<BYTE> Picture(int size, BITMAPINFO& info) {
    Square(info, size, 24);
    int stride = (size * 3 + 3) / 4 * 4;
    std::vector<BYTE> bits(size_t(stride) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int grey = (x + y) * 255 / (2 * size - 2);
            if (x == y || x + 1 == y) grey /= 3;
            BYTE* p = &bits[size_t(y) * stride + size_t(x) * 3];
            p[0] = p[1] = p[2] = BYTE(grey);
        }
    return bits;
}

// Bitmaps as some programs write them: 32 bits a pixel with 10-bit fields
// (blue low, red high), a colour wheel of rings; and 8 bits a pixel coded
// in runs (RLE8), grey bars under a white band skipped by a delta. Both
// bottom-up; the info block holds the header and the masks or colours.
std::vector<BYTE> FieldsBitmap(int width, int height, std::vector<DWORD>& info) {
    BITMAPINFOHEADER h{sizeof h, width, height, 1, 32, BI_BITFIELDS, 0, 0, 0, 0, 0};
    info.assign(sizeof h / 4 + 3, 0);
    std::memcpy(info.data(), &h, sizeof h);
    info[sizeof h / 4] = 0x3FF00000, info[sizeof h / 4 + 1] = 0x000FFC00, info[sizeof h / 4 + 2] = 0x000003FF;
    std::vector<BYTE> bits(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int dx = x - width / 2, dy = y - height / 2, ring = (dx * dx + dy * dy) / 64 % 6;
            const DWORD red = ring < 2 ? 1023 : ring < 4 ? 200 : 0, green = ring % 2 ? 1023 : 300,
                        blue = DWORD(x * 1023 / (width - 1));
            const DWORD v = red << 20 | green << 10 | blue;
            std::memcpy(&bits[(size_t(y) * width + x) * 4], &v, 4);
        }
    return bits;
}

std::vector<BYTE> CodedBitmap(int width, int height, std::vector<DWORD>& info) {
    const DWORD greys[4] = {0xFFFFFF, 0xC0C0C0, 0x606060, 0x000000};
    std::vector<BYTE> coded;
    for (int y = 0; y < height; ++y) {
        if (y == height / 2) {  // a white band: a delta over its rows
            coded.insert(coded.end(), {0, 2, 0, BYTE(height / 8)});
            y += height / 8 - 1;
            continue;
        }
        for (int x = 0; x < width; x += 16) coded.insert(coded.end(), {16, BYTE(1 + (x / 16 + y / 16) % 3)});
        coded.insert(coded.end(), {0, 0});
    }
    coded.insert(coded.end(), {0, 1});
    BITMAPINFOHEADER h{sizeof h, width, height, 1, 8, BI_RLE8, DWORD(coded.size()), 0, 0, 4, 0};
    info.assign(sizeof h / 4 + 4, 0);
    std::memcpy(info.data(), &h, sizeof h);
    std::memcpy(info.data() + sizeof h / 4, greys, sizeof greys);
    return coded;
}

// A 1-bit bitmap with a black and a white palette entry: a ring inside a
// chequered border, bottom-up.
std::vector<BYTE> MonoBitmap(int size, BITMAPINFO& info, RGBQUAD& white) {
    Square(info, size, 1);
    info.bmiHeader.biClrUsed = 2;
    info.bmiColors[0] = {0, 0, 0, 0};
    white = {255, 255, 255, 0};  // the second entry follows the first in memory
    int stride = (size + 31) / 32 * 4;
    std::vector<BYTE> bits(size_t(stride) * size, 0xFF);
    const int c = size / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const int d2 = (x - c) * (x - c) + (y - c) * (y - c);
            bool ink = d2 <= c * c * 2 / 3 && d2 >= c * c / 3;
            if (x < 4 || y < 4 || x >= size - 4 || y >= size - 4) ink = ((x / 4) + (y / 4)) % 2 == 0;
            if (ink) bits[size_t(y) * stride + size_t(x / 8)] &= BYTE(~(0x80 >> (x % 8)));
        }
    return bits;
}

namespace {

// Text in the face, size (points), weight and style at (x, y), its top;
// turned by `escapement` (tenths of a degree) in the character set.
void Text(HDC dc, int dpi, const char16_t* face, int points, int weight, bool italic, bool underline, int x, int y,
          const std::u16string& text, int escapement = 0, BYTE charset = DEFAULT_CHARSET) {
    HFONT font = CreateFontW(-points * dpi / 72, 0, escapement, escapement, weight, italic, underline, FALSE, charset,
                             0, 0, 0, 0, face);
    HGDIOBJ old = SelectObject(dc, font);
    TextOutW(dc, x, y, text.c_str(), int(text.size()));
    SelectObject(dc, old);
    DeleteObject(font);
}

}  // namespace

// The peer benchmark's PostScript form of this page (bench/peer) follows
// its layout: keep the two alike.
void Draw(HDC dc) {
    const int w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX) > 0 ? GetDeviceCaps(dc, LOGPIXELSX) : 300;
    const int m = dpi / 2;  // half-inch margin inside the printable area

    // Frame.
    HPEN frame = CreatePen(PS_SOLID, dpi / 50, 0);
    HGDIOBJ oldPen = SelectObject(dc, frame);
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, m, m, w - m, h - m);

    // Rules under the title space.
    SelectObject(dc, GetStockObject(BLACK_PEN));
    for (int i = 0; i < 3; ++i) {
        MoveToEx(dc, m + dpi / 4, m + dpi + i * dpi / 8, nullptr);
        LineTo(dc, w - m - dpi / 4, m + dpi + i * dpi / 8);
    }

    // Boxes of growing line weight.
    int box = dpi * 3 / 4;
    for (int i = 0; i < 5; ++i) {
        HPEN pen = CreatePen(PS_SOLID, 1 + i * dpi / 100, 0);
        SelectObject(dc, pen);
        int x = m + dpi / 4 + i * (box + dpi / 4);
        Rectangle(dc, x, m + dpi * 3 / 2, x + box, m + dpi * 3 / 2 + box);
        SelectObject(dc, GetStockObject(BLACK_PEN));
        DeleteObject(pen);
    }

    // Diagonals, one dashed.
    int top = m + dpi * 5 / 2;
    MoveToEx(dc, m + dpi / 4, top, nullptr);
    LineTo(dc, w / 2, top + dpi * 2);
    HPEN dashed = CreatePen(PS_DASH, 1, 0);
    SelectObject(dc, dashed);
    MoveToEx(dc, m + dpi / 4, top + dpi * 2, nullptr);
    LineTo(dc, w / 2, top);
    SelectObject(dc, GetStockObject(BLACK_PEN));
    DeleteObject(dashed);

    // Filled shapes: a grey box, a hatched ellipse, a triangle.
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    Rectangle(dc, w / 2 + dpi / 4, top, w / 2 + dpi * 5 / 4, top + dpi);
    HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, 0);
    SelectObject(dc, hatch);
    Ellipse(dc, w / 2 + dpi * 3 / 2, top, w - m - dpi / 4, top + dpi);
    SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
    POINT triangle[] = {{w / 2 + dpi / 4, top + dpi * 2}, {w / 2 + dpi * 5 / 4, top + dpi * 2},
                        {w / 2 + dpi * 3 / 4, top + dpi * 5 / 4}};
    Polygon(dc, triangle, 3);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(hatch);
    DeleteObject(frame);

    // A halftoned picture, two inches square.
    BITMAPINFO info;
    std::vector<BYTE> bits = Picture(64, info);
    StretchDIBits(dc, m + dpi / 4, top + dpi * 5 / 2, dpi * 2, dpi * 2, 0, 0, 64, 64, bits.data(), &info,
                  DIB_RGB_COLORS, SRCCOPY);

    // The title between the frame and the rules, and text samples beside
    // the picture.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, 0);
    Text(dc, dpi, u"Times New Roman", 28, FW_BOLD, false, false, m + dpi / 4, m + dpi / 8, u"KORV sample page");
    const int textX = w / 2 + dpi / 4;
    int y = top + dpi * 5 / 2;
    const struct {
        const char16_t* face;
        int points, weight;
        bool italic, underline;
        const char16_t* text;
    } samples[] = {
        {u"Arial", 8, FW_NORMAL, false, false, u"Arial 8 pt: the quick brown fox"},
        {u"Arial", 12, FW_NORMAL, false, false, u"Arial 12 pt: jumps over"},
        {u"Times New Roman", 14, FW_NORMAL, true, false, u"Times 14 pt italic"},
        {u"Courier New", 10, FW_NORMAL, false, false, u"Courier New 10 pt: 0123456789"},
        {u"Arial", 18, FW_BOLD, false, true, u"Arial 18 pt bold"},
        {u"Times New Roman", 24, FW_NORMAL, false, false, u"Times 24 pt"},
    };
    for (const auto& t : samples) {
        Text(dc, dpi, t.face, t.points, t.weight, t.italic, t.underline, textX, y, t.text);
        y += t.points * dpi / 72 * 3 / 2;
    }

    // A monochrome bitmap at its own size and twice as large.
    struct {
        BITMAPINFO info;
        RGBQUAD second;
    } mono;
    std::vector<BYTE> monoBits = MonoBitmap(160, mono.info, mono.second);
    StretchDIBits(dc, textX, y, 160, 160, 0, 0, 160, 160, monoBits.data(), &mono.info, DIB_RGB_COLORS, SRCCOPY);
    StretchDIBits(dc, textX + dpi / 2, y, dpi, dpi, 0, 0, 160, 160, monoBits.data(), &mono.info, DIB_RGB_COLORS,
                  SRCCOPY);

    // Text as charts and formulas send it: a label up the page, a line at
    // 30 degrees (both from their baseline's start, below the picture),
    // and a formula in the symbol font, whose codes print as Greek and
    // mathematical signs: alpha + beta = gamma, Delta != Sigma pi rho dot mu.
    SetTextAlign(dc, TA_BASELINE);
    const int bottom = h - m - dpi / 4;
    Text(dc, dpi, u"Arial", 14, FW_NORMAL, false, false, m + dpi / 2, bottom, u"Turned 90 degrees", 900);
    Text(dc, dpi, u"Times New Roman", 14, FW_BOLD, false, false, m + dpi, bottom, u"Turned 30 degrees", 300);
    Text(dc, dpi, u"Symbol", 18, FW_NORMAL, false, false, textX, y + dpi * 3 / 2,
         u"a + b = g,  D \u00B9 S p r \u00D7 m", 0, SYMBOL_CHARSET);
    // A line of dingbats, as a letter's bullets and check boxes send it:
    // scissors, telephone, a folder shut and open, aeroplane, smiling face,
    // a pointing hand, a check mark and a ticked ballot box.
    Text(dc, dpi, u"Wingdings", 18, FW_NORMAL, false, false, textX, y + dpi * 2, u"\"(01Q JF\u00FC\u00FE", 0,
         SYMBOL_CHARSET);

    // Bitmaps of 32 bits with bit fields and of 8 bits coded in runs, under
    // the picture.
    SetTextAlign(dc, TA_TOP | TA_LEFT);
    std::vector<DWORD> fieldsInfo, codedInfo;
    const std::vector<BYTE> fields = FieldsBitmap(96, 64, fieldsInfo);
    const std::vector<BYTE> coded = CodedBitmap(96, 64, codedInfo);
    const int row = top + dpi * 9 / 2 + dpi / 8;
    StretchDIBits(dc, m + dpi * 3 / 4, row, dpi * 6 / 5, dpi * 4 / 5, 0, 0, 96, 64, fields.data(),
                  reinterpret_cast<const BITMAPINFO*>(fieldsInfo.data()), DIB_RGB_COLORS, SRCCOPY);
    StretchDIBits(dc, m + dpi * 2, row, dpi * 6 / 5, dpi * 4 / 5, 0, 0, 96, 64, coded.data(),
                  reinterpret_cast<const BITMAPINFO*>(codedInfo.data()), DIB_RGB_COLORS, SRCCOPY);
    SetTextAlign(dc, TA_TOP | TA_LEFT);
}

}  // namespace sample_page

bool HavePrinterDcs() { return true; }

namespace {

// Bytes the driver has written into the job so far.
DWORD JobBytes(const std::u16string& printer, DWORD job) {
    HANDLE h = nullptr;
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return 0;
    DWORD needed = 0, size = 0;
    GetJobW(h, job, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 1);
    if (needed && GetJobW(h, job, 2, buffer.data(), needed, &needed))
        size = reinterpret_cast<const JOB_INFO_2W*>(buffer.data())->Size;
    ClosePrinter(h);
    return size;
}

}  // namespace

PrintResult PrintSampleDocument(const std::u16string& printer, std::string& reason) {
    HDC dc = CreateDCW(u"WINSPOOL", printer.c_str(), nullptr, nullptr);
    if (!dc) {
        reason = "CreateDCW: " + ErrorText(GetLastError());
        return PrintResult::Failed;
    }
    DOCINFOW doc{};
    doc.cbSize = sizeof(doc);
    doc.lpszDocName = kDocumentName;
    PrintResult result = PrintResult::Failed;
    int job = StartDocW(dc, &doc);
    if (job <= 0) {
        reason = "StartDocW: " + ErrorText(GetLastError());
    } else if (StartPage(dc) <= 0) {
        reason = "StartPage: " + ErrorText(GetLastError());
        AbortDoc(dc);
    } else {
        sample_page::Draw(dc);
        if (EndPage(dc) <= 0) {
            reason = "EndPage: " + ErrorText(GetLastError());
            AbortDoc(dc);
        } else if (JobBytes(printer, DWORD(job)) == 0) {
            // The driver took the page but wrote nothing: its output is not built yet.
            reason = "the graphics driver took the page through GDI but wrote no job data yet";
            AbortDoc(dc);
            result = PrintResult::NotYet;
        } else if (EndDoc(dc) <= 0) {
            reason = "EndDoc: " + ErrorText(GetLastError());
        } else {
            result = PrintResult::Printed;
        }
    }
    DeleteDC(dc);
    return result;
}

}  // namespace korv::demo
