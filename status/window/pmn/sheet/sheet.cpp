/*
 * Draws the displays the presentation library hands back and saves them as pictures. DrawAll walks
 * the codes of one input table; for each, DrawCode builds a record that leads to the code, asks
 * the library for its display and puts a window around the answer, which is then rendered, saved
 * and destroyed. The halved pictures go into one contact sheet at the end. A Scene ties the steps
 * together: it is filled before the window exists, the window keeps a bare pointer to it for
 * painting, and the Shot owns it. The library must stay loaded and the Shot alive until the window
 * is destroyed.
 */
#include "sheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "display_code.h"
#include "korv/psw.h"
#include "korv/status_manager.h"
#include "plat/gdi.h"
#include "psw.h"
#include "plat/user.h"
#include "win/commctrl.h"

namespace pmn_sheet {

namespace {

using namespace pmn;

// Goes to CreateFontW as pitch and family. With no face name given, it is one of the few hints the
// font choice has.
constexpr LONG kVariablePitch = 2;
constexpr char16_t kClass[] = u"PmnDisplaySheet";
constexpr char16_t kSamplePaper[] = u"A4";

// Where things sit in the sheet's client area. The status panel keeps the
// status window's own layout; facts and frames are the sheet's additions.
constexpr LONG kClientWidth = 752, kClientHeight = 346;
constexpr LONG kFactsX = 440, kFactsY = 14;
constexpr LONG kFramesY = 176, kFrameGap = 8;
// Ids of the child windows. CreateWindowExW takes a child's id through its menu parameter, hence
// the casts to HMENU.
constexpr int kDetailId = 502, kBarHostId = 510;

// How each code is reached: a status head, a status-manager state or no
// record at all, and the code shown before (which picks some sounds).
struct Input {
    // The code the library has to answer with; DrawCode rejects the row when another one comes
    // back.
    DWORD code;
    int kind;  // 0 status, 1 pseudo, -1 none
    // The first four values fill the status head and count only for kind 0, state only for kind 1.
    // The previous code is passed whatever the kind.
    DWORD printer, job, total, printed, state, previous;
};
constexpr DWORD PR = JS_PRINTING;
// Each record is picked to pass the rules of GetDisplayCode down to its own code. Jam with cover
// open while printing matches none of the rules tried before the jam test, so it gives 403; cover
// open alone gives 405, and the same bit without JS_PRINTING gives 503. Codes 200 and 201 differ
// only in the page total, 4 against 0. The order of the rows is the order of drawing and of the
// contact sheet.
constexpr Input kInputs[] = {
    {100, 0, PS_WRONG_PORT, 0, 0, 0, 0, 0},
    {101, -1, 0, 0, 0, 0, 0, 0},
    {102, 1, 0, 0, 0, 0, ServerNotReady, 0},
    {200, 0, 0, PR, 4, 1, 0, 0},
    {201, 0, 0, PR, 0, 1, 0, 0},
    {202, 0, PS_PAUSE, PR, 4, 1, 0, 200},
    {203, 0, PS_PAUSE, PR, 0, 1, 0, 201},
    {204, 0, 0, PR | JS_ABORT_REQUEST, 4, 1, 0, 200},
    {206, 0, PS_CLEANING, 0, 0, 0, 0, 300},
    {300, 0, 0, 0, 0, 0, 0, 101},
    {301, 0, 0, JS_COMPLETED, 4, 4, 0, 200},
    {302, 0, 0, JS_ABORTED, 4, 2, 0, 204},
    {400, 0, PS_PRINTER_COMM_ERROR, PR, 4, 1, 0, 200},
    {401, 0, PS_SERVICE_ERROR, PR, 4, 1, 0, 200},
    {402, 0, PS_PAPER_JAM, PR, 4, 1, 0, 200},
    {403, 0, PS_PAPER_JAM | PS_COVER_OPEN, PR, 4, 1, 0, 402},
    {405, 0, PS_COVER_OPEN, PR, 4, 1, 0, 200},
    {406, 0, PS_PAPER_MISMATCH, PR, 4, 0, 0, 200},
    {407, 0, PS_CHANGE_PAPER, PR, 4, 0, 0, 200},
    {408, 0, PS_ADD_PAPER, PR, 4, 1, 0, 200},
    {409, 0, PS_REALTIME_FAULT, PR, 4, 1, 0, 200},
    {410, 0, PS_ADAPTER_COMM_ERROR, PR, 4, 1, 0, 200},
    {411, 0, PS_PRINTER_BUSY, PR, 4, 0, 0, 200},
    {412, 0, PS_PORT_BUSY, PR, 4, 0, 0, 200},
    {413, 0, PS_INSUFFICIENT_MEMORY, PR, 4, 1, 0, 200},
    {414, 0, PS_NO_CARTRIDGE, PR, 4, 1, 0, 200},
    {415, 0, PS_INCOMPATIBLE_PRINTER, PR, 4, 0, 0, 200},
    {500, 0, PS_INCOMPATIBLE_PRINTER, 0, 0, 0, 0, 300},
    {501, 0, PS_PRINTER_COMM_ERROR, 0, 0, 0, 0, 300},
    {502, 0, PS_SERVICE_ERROR, 0, 0, 0, 0, 300},
    {503, 0, PS_COVER_OPEN, 0, 0, 0, 0, 300},
    {504, 0, PS_NO_PAPER, 0, 0, 0, 0, 300},
    {505, 0, PS_ADAPTER_COMM_ERROR, 0, 0, 0, 0, 300},
    {506, 0, PS_PRINTER_BUSY, 0, 0, 0, 0, 300},
    {507, 1, 0, 0, 0, 0, CannotGetStatus, 300},
    {508, 0, PS_NO_CARTRIDGE, 0, 0, 0, 0, 300},
};

// What the window procedure draws: set before the window is created.
struct Scene {
    // Bitmaps are loaded from this module at each paint, so it may not be freed while the window
    // can still paint.
    HMODULE module = nullptr;
    PSW_DISPLAY display{};
    // Stays null when the library has no PSM_CreateToolbar or the host window fails; the sheet is
    // then drawn without a bar.
    HWND bar = nullptr;
};

// Puts the sample paper name in place of each "%s"; a null text gives an empty string. The search
// starts over after each replacement, so it ends only because the sample itself holds no "%s".
std::u16string Fill(LPCWSTR text) {
    std::u16string s = text ? text : u"";
    for (size_t at; (at = s.find(u"%s")) != std::u16string::npos;) s.replace(at, 2, kSamplePaper);
    return s;
}

// Makes a one-line ASCII text for the console: line breaks become spaces, other characters from
// 0x80 up become '?', and a run of spaces shrinks to one. "Paper\r\n\r\njam" comes out as "Paper
// jam".
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += (c == u'\r' || c == u'\n') ? ' ' : c < 0x80 ? char(c) : '?';
    std::string squeezed;
    for (char c : out)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    return squeezed;
}

// ---- Painting, as the status window paints its status panel ------------------

void Text(HDC dc, LONG x, LONG y, const std::u16string& s) { TextOutW(dc, x, y, s.c_str(), int(s.size())); }

// Widens byte by byte, which is right for ASCII only; the callers pass text formatted here from
// ASCII patterns and numbers.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The animation area: background, picture, then `frame` (or none) and the overlays.
void AnimationArea(HDC dc, const Scene& s, LONG x, LONG y, const PSW_FRAME* frame, bool overlays) {
    const PSW_LAYOUT& L = PSW_LAYOUT_VALUES;
    // The sunken edge is two pixels thick and lies outside the area, so frame and overlay
    // positions count from the area's own corner.
    RECT edge{x - 2, y - 2, x + L.rcAnimation.cx + 2, y + L.rcAnimation.cy + 2};
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    RECT area{x, y, x + L.rcAnimation.cx, y + L.rcAnimation.cy};
    FillBackground(dc, area, s.display.dwBackground);
    // Later layers cover earlier ones: picture over background, frame over picture, overlays last.
    if (s.display.pPicture) DrawTransparentBitmap(dc, s.module, s.display.pPicture->hResource, x, y);
    if (frame) DrawTransparentBitmap(dc, s.module, frame->hResource, x + frame->x, y + frame->y);
    if (overlays)
        for (DWORD i = 0; i < s.display.cOverlays; i++) {
            const PSW_PLACED_BITMAP& o = s.display.pOverlays[i];
            DrawTransparentBitmap(dc, s.module, o.hResource, x + o.x, y + o.y);
        }
}

// Menu and tool bar number their states differently. For the menu 0 is enabled and anything else
// grey. The tool bar values are those sent with TB_SETSTATE, where 4 is the enabled bit and 5 adds
// the checked bit.
std::u16string StateName(const PSW_ENABLE_STATE& e, bool menu) {
    if (menu) return e.dwState == 0 ? u"on" : u"grey";
    return e.dwState == 5 ? u"down" : e.dwState == 4 ? u"on" : u"off";
}

void Paint(HWND hwnd, HDC dc, const Scene& s) {
    const PSW_DISPLAY& d = s.display;
    const PSW_LAYOUT& L = PSW_LAYOUT_VALUES;
    RECT client;
    GetClientRect(hwnd, &client);
    // SheetProc reports the background as erased without drawing it, so the whole client area has
    // to be filled here first.
    FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));

    // Separator under the status panel.
    HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOW));
    HGDIOBJ oldPen = SelectObject(dc, shadow);
    MoveToEx(dc, L.lineMiddle.xFrom, L.lineMiddle.yShadow, nullptr);
    LineTo(dc, kClientWidth - 10, L.lineMiddle.yShadow);
    SelectObject(dc, light);
    MoveToEx(dc, L.lineMiddle.xFrom, L.lineMiddle.yHighlight, nullptr);
    LineTo(dc, kClientWidth - 10, L.lineMiddle.yHighlight);
    // A pen must be out of the device context before it can be deleted, so the old one goes back
    // in first.
    SelectObject(dc, oldPen);
    DeleteObject(shadow);
    DeleteObject(light);

    // Icon box.
    if (d.hBoxIcon) DrawIconEx(dc, L.rcIconBox.x, L.rcIconBox.y, d.hBoxIcon, 32, 32, 0, nullptr, DI_NORMAL);

    // Title, in its own font, centred unless the entry places it.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    if (d.cTitles && d.pTitles) {
        const PSW_TEXT& t = d.pTitles[0];
        HFONT font = CreateFontW(t.lHeight, 0, 0, 0, t.lWeight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, kVariablePitch, nullptr);
        HGDIOBJ oldFont = SelectObject(dc, font);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        RECT r{L.rcMessage.x, L.rcMessage.y, L.rcMessage.x + L.rcMessage.cx, L.rcMessage.y + L.rcMessage.cy};
        // A position counts from the corner of the message box; (0, 0) stands for no position.
        if (t.x || t.y) {
            r.left += t.x;
            r.top += t.y;
        } else {
            // Centres one line by height only: in a box 40 high, a font 16 high starts 20 - 8 = 12
            // below the top. The left edge stays where it is, and further lines hang below.
            r.top += L.rcMessage.cy / 2 - tm.tmHeight / 2;
        }
        const std::u16string title = Fill(t.pszText);
        // DT_NOPREFIX keeps an ampersand in a title from turning into an underline.
        DrawTextW(dc, title.c_str(), int(title.size()), &r, DT_NOPREFIX);
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }

    // The panel shows the display at rest, with overlays but no frame; the frames get their own
    // row further down.
    AnimationArea(dc, s, L.rcAnimation.x, L.rcAnimation.y, nullptr, true);

    // Facts the window acts on but does not print.
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    LONG y = kFactsY;
    // At most six lines are written, 15 pixels apart. CreateSheetWindow puts the tool bar host
    // just below them, at 14 + 6 * 15 + 8 = 112, so a seventh line means moving the host too.
    auto line = [&](const std::u16string& text) {
        Text(dc, kFactsX, y, text);
        y += 15;
    };
    char buf[160];
    std::snprintf(buf, sizeof buf, "Display %u, background %u, picture %u", d.dwCode, d.dwBackground,
                  d.pPicture ? d.pPicture->wBitmapId : 0);
    line(Wide(buf));
    line(u"Sound: " + (d.pszSound ? std::u16string(d.pszSound) : std::u16string(u"none")));
    line(std::u16string(u"Page progress: ") + (d.dwProgressMode == PSW_PROGRESS_HIDDEN ? u"hidden" : u"shown") +
         (d.fTimeEstimate ? u", time left estimated" : u""));
    line(std::u16string(u"Animation: ") + (d.dwAnimation == PSW_ANIM_PER_PAGE ? u"five frames per page" : u"none") +
         (d.cOverlays ? u"; finished-page overlay" : u""));
    if (d.pMenuStates)
        line(u"Menu: Pause " + StateName(d.pMenuStates[0], true) + u", Resume " + StateName(d.pMenuStates[1], true) +
             u", Delete " + StateName(d.pMenuStates[2], true));
    if (d.pToolbarStates)
        line(u"Tool bar: Pause " + StateName(d.pToolbarStates[0], false) + u", Resume " +
             StateName(d.pToolbarStates[1], false) + u", Delete " + StateName(d.pToolbarStates[2], false));

    // Each frame of the animation over the picture, in order.
    if (d.cFrames && d.pFrames) {
        for (DWORD i = 0; i < d.cFrames; i++) {
            // The step is the area's width plus 16. The edges of two neighbours take 2 pixels
            // each, which leaves 12 clear between them.
            const LONG x = 12 + LONG(i) * (L.rcAnimation.cx + 2 * kFrameGap);
            AnimationArea(dc, s, x, kFramesY, &d.pFrames[i], false);
            std::snprintf(buf, sizeof buf, "frame %u at (%d, %d)", d.pFrames[i].dwBitmapId, d.pFrames[i].x,
                          d.pFrames[i].y);
            Text(dc, x, kFramesY + L.rcAnimation.cy + 4, Wide(buf));
            std::snprintf(buf, sizeof buf, "for %u ms", d.pFrames[i].dwDuration);
            Text(dc, x, kFramesY + L.rcAnimation.cy + 18, Wide(buf));
        }
    } else {
        Text(dc, 12, kFramesY, u"No animation frames for this display.");
    }
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        // The user data is zero until CreateSheetWindow stores the scene. A paint before that
        // draws nothing, but BeginPaint and EndPaint still run, or the area would stay invalid and
        // WM_PAINT would keep coming.
        if (auto* scene = reinterpret_cast<const Scene*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) Paint(hwnd, dc, *scene);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_ERASEBKGND) return 1;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

bool RegisterOnce() {
    // A class name can be registered only once, so the static runs this a single time and keeps
    // the result. A failure is kept as well, and each later DrawCode then returns false.
    static const bool ok = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = SheetProc;
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kClass;
        return RegisterClassW(&wc) != 0;
    }();
    return ok;
}

// Our edit control does not wrap words, which the status window's detail
// edit does; the sheet breaks long lines itself so every word shows.
std::u16string WrapForEdit(const std::u16string& text, LONG width) {
    // Measures with the same font the edit is given through WM_SETFONT; with another one the
    // breaks would fall in the wrong places.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    auto fits = [&](const std::u16string& s) {
        SIZE size{};
        GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &size);
        return size.cx <= width;
    };
    std::u16string out, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(u' ', at);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string word = text.substr(at, end - at);
        const std::u16string joined = line.empty() ? word : line + u" " + word;
        // A word goes to the next line only if something already stands on this one. A single word
        // wider than the edit therefore gets a line of its own and is never split.
        if (!line.empty() && !fits(joined)) {
            out += line + u"\r\n";
            line = word;
        } else {
            line = joined;
        }
        at = end + 1;
    }
    out += line;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return out;
}

// The window of one display: the status panel with its real detail edit
// and the job tool bar of the library, set to the display's states.
HWND CreateSheetWindow(Scene& scene) {
    const PSW_LAYOUT& L = PSW_LAYOUT_VALUES;
    char title[64];
    std::snprintf(title, sizeof title, "ZUD1PMN display %u", scene.display.dwCode);
    HWND w = CreateWindowExW(0, kClass, Wide(title).c_str(), WS_OVERLAPPED | WS_CAPTION, 0, 0, kClientWidth,
                             kClientHeight, nullptr, nullptr, nullptr, nullptr);
    if (!w) return nullptr;
    // The window borrows the scene and does not own it; the caller keeps it alive until the window
    // is gone.
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&scene));
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    // Window size less client size is the thickness of frame and caption. If a window 752 wide has
    // a client area of 746, it grows to 752 + 6 = 758 and the client area becomes the 752 wanted.
    SetWindowPos(w, nullptr, 0, 0, kClientWidth + (wr.right - wr.left) - cr.right,
                 kClientHeight + (wr.bottom - wr.top) - cr.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Each detail text ends its own line. Wrapping 24 pixels short of the edit's width leaves room
    // for its border and scroll bar.
    std::u16string details;
    for (DWORD i = 0; i < scene.display.cDetails; i++)
        details += WrapForEdit(Fill(scene.display.pDetails[i].pszText), L.rcDetail.cx - 24) + u"\r\n";
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, u"EDIT", u"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_READONLY | ES_MULTILINE, L.rcDetail.x,
                                L.rcDetail.y, L.rcDetail.cx, L.rcDetail.cy, w,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kDetailId)), nullptr, nullptr);
    if (edit) {
        SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
        SetWindowTextW(edit, details.c_str());
    }

    // The job tool bar as the window hosts it, with the display's states.
    auto createToolbar = reinterpret_cast<PFN_PSM_CREATETOOLBAR>(GetProcAddress(scene.module, "PSM_CreateToolbar"));
    HWND host = CreateWindowExW(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, kFactsX, kFactsY + 6 * 15 + 8,
                                L.rcCurrentBarHost.cx, L.rcCurrentBarHost.cy, w,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBarHostId)), nullptr, nullptr);
    if (host && createToolbar) scene.bar = createToolbar(host, 0);
    if (scene.bar && scene.display.pToolbarStates)
        for (size_t i = 0; i < PSW_ENABLE_COUNT; i++)
            SendMessageW(scene.bar, TB_SETSTATE, scene.display.pToolbarStates[i].dwCommand,
                         MAKELPARAM(scene.display.pToolbarStates[i].dwState, 0));
    return w;
}

// Half-size copies of every picture, four to a row.
bool WriteContactSheet(const std::vector<plat::user::Picture>& pictures, const std::string& path) {
    // With no picture there is no tile size to work from; DrawAll reports this as a failed sheet.
    if (pictures.empty()) return false;
    constexpr LONG kColumns = 4, kGap = 6;
    LONG tileW = 0, tileH = 0;
    // The largest half-size picture sets the tile, so pictures of different sizes never overlap.
    for (const auto& p : pictures) tileW = std::max(tileW, p.width / 2), tileH = std::max(tileH, p.height / 2);
    // Rounds up: 36 pictures give 39 / 4 = 9 rows, 37 give 10.
    const LONG rows = (LONG(pictures.size()) + kColumns - 1) / kColumns;
    const LONG W = kColumns * (tileW + kGap) + kGap, H = rows * (tileH + kGap) + kGap;
    std::vector<uint32_t> px(size_t(W) * size_t(H), 0x808080);
    for (size_t i = 0; i < pictures.size(); i++) {
        const auto& p = pictures[i];
        const LONG ox = kGap + LONG(i % kColumns) * (tileW + kGap), oy = kGap + LONG(i / kColumns) * (tileH + kGap);
        for (LONG y = 0; y < p.height / 2; y++)
            for (LONG x = 0; x < p.width / 2; x++) {
                // The mean of each 2 x 2 block keeps thin text readable.
                uint32_t sum[3] = {0, 0, 0};
                for (LONG dy = 0; dy < 2; dy++)
                    for (LONG dx = 0; dx < 2; dx++) {
                        // Halving rounds down, so 2 * y + 1 and 2 * x + 1 stay inside the picture;
                        // the last row or column of an odd size is left out.
                        const uint32_t c = p.px[size_t(2 * y + dy) * size_t(p.width) + size_t(2 * x + dx)];
                        sum[0] += c & 0xFF, sum[1] += c >> 8 & 0xFF, sum[2] += c >> 16 & 0xFF;
                    }
                // Each channel is averaged by itself and returns to its own byte. Four values add
                // up to 1020 at most, so the mean fits in eight bits.
                px[size_t(oy + y) * size_t(W) + size_t(ox + x)] = (sum[0] / 4) | (sum[1] / 4) << 8 | (sum[2] / 4) << 16;
            }
    }
    HDC dc = plat::gdi::CreateRasterDC(px.data(), W, H, W * 4);
    if (!dc) return false;
    const BOOL ok = plat::gdi::WritePng(dc, path);
    DeleteDC(dc);
    return ok;
}

}  // namespace

// On false no window is left behind and the shot is untouched. On true the caller has to destroy
// the window, and to do so before letting go of the shot.
bool DrawCode(HMODULE module, DWORD code, Shot& shot, Drawn* drawn) {
    auto getDisplay = reinterpret_cast<PFN_PSM_GETPSWDISPLAY>(GetProcAddress(module, "PSM_GetPSWDisplay"));
    const Input* in = nullptr;
    for (const Input& i : kInputs)
        if (i.code == code) in = &i;
    if (!getDisplay || !in || !RegisterOnce()) return false;
    EMON_STATUS_BLOB status{};
    // The record is a bare head: its string and source fields stay zero, so no names follow it.
    status.cbSize = EMON_STATUS_BLOB_HEAD;
    status.dwPrinterStatus = in->printer;
    status.dwJobStatus = in->job;
    status.dwTotalPages = in->total;
    status.dwPagesPrinted = in->printed;
    status.dwPaperSize = 9;  // A4
    SM_PSEUDO_STATUS pseudo{8, in->state};
    const void* record = in->kind == 0 ? static_cast<const void*>(&status)
                         : in->kind == 1 ? static_cast<const void*>(&pseudo)
                                         : nullptr;
    // The window holds only a raw pointer, so the scene lives on the heap and its ownership passes
    // to the shot. A shared_ptr<void> still deletes it as a Scene.
    auto owned = std::make_shared<Scene>();
    Scene& scene = *owned;
    scene.module = module;
    // Kind -1 goes in as type 0 with a null record. Comparing the code catches a table row whose
    // record leads to some other display.
    if (!getDisplay(module, in->previous, record, &scene.display, in->kind < 0 ? 0 : in->kind) ||
        scene.display.dwCode != code)
        return false;
    HWND w = CreateSheetWindow(scene);
    if (w) {
        ShowWindow(w, SW_SHOWNOACTIVATE);
        shot.picture = plat::user::Render(w);
        RECT wr;
        GetWindowRect(w, &wr);
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        // The client origin in screen coordinates less the window's corner gives its place in the
        // picture, which covers frame and caption too.
        shot.clientX = origin.x - wr.left;
        shot.clientY = origin.y - wr.top;
        shot.window = w;
        shot.scene = owned;
        if (drawn) {
            drawn->code = code;
            drawn->title = Narrow(Fill(scene.display.pTitles ? scene.display.pTitles[0].pszText : nullptr));
            drawn->sound = scene.display.pszSound ? Narrow(scene.display.pszSound) : "";
        }
    }
    return w != nullptr;
}

std::vector<DWORD> Codes() {
    std::vector<DWORD> codes;
    for (const Input& i : kInputs) codes.push_back(i.code);
    return codes;
}

// One bad code does not stop the run: its reason is added to the error, separated by "; ", and the
// next code follows. A code that was drawn but not saved is still listed and still appears on the
// contact sheet.
Result DrawAll(HMODULE module, const std::string& outDir) {
    Result result;
    auto fail = [&](const std::string& why) { result.error += (result.error.empty() ? "" : "; ") + why; };
    std::vector<plat::user::Picture> pictures;
    for (DWORD code : Codes()) {
        Shot shot;
        Drawn drawn;
        if (!DrawCode(module, code, shot, &drawn)) {
            fail("no display " + std::to_string(code));
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof name, "display-%03u.png", code);
        drawn.file = name;
        if (!plat::user::SavePicture(shot.window, outDir + "/" + name)) fail(std::string("cannot write ") + name);
        // Comes after saving, which needs the window, and before the end of the loop body, where
        // the shot frees the scene the window points to.
        DestroyWindow(shot.window);
        pictures.push_back(std::move(shot.picture));
        result.codes.push_back(drawn);
    }
    if (WriteContactSheet(pictures, outDir + "/display-sheet.png"))
        result.contactSheet = "display-sheet.png";
    else
        fail("cannot write the contact sheet");
    return result;
}

}  // namespace pmn_sheet
