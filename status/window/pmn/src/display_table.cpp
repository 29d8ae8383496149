/*
 * Turns a display code into a filled PSW_DISPLAY record. FillDisplay looks the code up in a
 * constant table, then small helpers load the strings, locate the bitmaps and pick the sound from
 * the code shown before. The record's text, picture, overlay and frame pointers lead into
 * file-level arrays that the next successful call overwrites in place. A caller must therefore be
 * done with one display before it asks for the next, and calls must stay on one thread.
 */
#include "display_table.h"

#include <cassert>
#include <iterator>
#include <thread>

namespace pmn {

namespace {

// Shorthands for the background column of the rows; S appears only in the two service-error rows,
// 401 and 502.
constexpr DWORD N = PSW_BACK_NORMAL, A = PSW_BACK_ATTENTION, S = PSW_BACK_SERVICE;
constexpr DWORD kHide = PSW_PROGRESS_HIDDEN;

// clang-format off
const DisplayRow kRows[] = {
    {100, 0,   403, PswMenuC, PswBarD, 5301, {5403},                   A, 301, kHide, SoundRule::Fixed, u"CheckPrinter"},
    {101, 0,   400, PswMenuC, PswBarD, 5316, {5405},                   N, 301, kHide, SoundRule::None, nullptr},
    {102, 0,   403, PswMenuC, PswBarD, 5317, {5437},                   A, 301, kHide, SoundRule::Fixed, u"CheckServer"},
    {200, 201, 400, PswMenuA, PswBarA, 5200, {},                       N, 301, 2,     SoundRule::StartOrResume, nullptr},
    {202, 203, 401, PswMenuB, PswBarB, 5201, {},                       N, 301, 2,     SoundRule::Fixed, u"PrintPause"},
    {204, 0,   400, PswMenuC, PswBarC, 5203, {},                       N, 301, 2,     SoundRule::None, nullptr},
    {206, 0,   400, PswMenuC, PswBarC, 5204, {5401, 5402},             N, 301, kHide, SoundRule::Fixed, u"Cleaning"},
    {300, 0,   400, PswMenuC, PswBarC, 5300, {},                       N, 301, kHide, SoundRule::None, nullptr},
    {301, 0,   400, PswMenuC, PswBarC, 5202, {},                       N, 301, 2,     SoundRule::AfterPrinting, u"PrintComplete"},
    {302, 0,   400, PswMenuC, PswBarC, 5205, {},                       N, 301, 2,     SoundRule::AfterStopping, u"PrintStop"},
    {400, 0,   403, PswMenuD, PswBarE, 5302, {5408, 5409, 5410, 5411}, A, 307, kHide, SoundRule::Fixed, u"CheckPrinter"},
    {401, 0,   405, PswMenuD, PswBarE, 5309, {5413, 5414},             S, 301, kHide, SoundRule::Fixed, u"PrinterError"},
    {402, 0,   402, PswMenuD, PswBarE, 5206, {5415, 5416, 5417},       A, 314, 2,     SoundRule::Fixed, u"PaperJam"},
    {403, 0,   402, PswMenuD, PswBarE, 5206, {5418, 5419},             A, 315, 2,     SoundRule::None, nullptr},
    {405, 0,   402, PswMenuD, PswBarE, 5310, {},                       A, 304, 2,     SoundRule::Fixed, u"CoverOpen"},
    {406, 0,   402, PswMenuB, PswBarB, 5311, {5420, 5421},             A, 302, 2,     SoundRule::Fixed, u"ChangePaper"},
    {407, 0,   402, PswMenuB, PswBarB, 5311, {5422, 5423},             A, 302, 2,     SoundRule::Fixed, u"ChangePaper"},
    {408, 0,   402, PswMenuD, PswBarF, 5312, {5424},                   A, 303, 0,     SoundRule::Fixed, u"AddPaper"},
    {409, 0,   402, PswMenuB, PswBarB, 5313, {5425, 5427, 5428, 5429}, A, 313, 2,     SoundRule::Fixed, u"PrintFail"},
    {410, 0,   402, PswMenuD, PswBarE, 5308, {5436},                   A, 312, 0,     SoundRule::Fixed, u"CheckPrinter"},
    {411, 0,   402, PswMenuD, PswBarE, 5304, {5430},                   A, 301, 2,     SoundRule::Fixed, u"PrinterBusy"},
    {412, 0,   402, PswMenuD, PswBarE, 5305, {5432},                   A, 301, 2,     SoundRule::Fixed, u"PortBusy"},
    {413, 0,   402, PswMenuD, PswBarE, 5306, {5433},                   A, 311, 2,     SoundRule::Fixed, u"LowMemory"},
    {414, 0,   402, PswMenuD, PswBarE, 5307, {},                       A, 305, 2,     SoundRule::Fixed, u"NoCartridge"},
    {415, 0,   403, PswMenuD, PswBarE, 5314, {5435},                   A, 301, kHide, SoundRule::None, nullptr},
    {500, 0,   403, PswMenuC, PswBarD, 5314, {5435},                   A, 301, kHide, SoundRule::None, nullptr},
    {501, 0,   403, PswMenuC, PswBarD, 5302, {5408, 5409, 5410, 5411}, A, 307, kHide, SoundRule::Fixed, u"CheckPrinter"},
    {502, 0,   405, PswMenuC, PswBarD, 5309, {5413, 5414},             S, 301, kHide, SoundRule::Fixed, u"PrinterError"},
    {503, 0,   402, PswMenuC, PswBarD, 5310, {},                       A, 304, kHide, SoundRule::Fixed, u"CoverOpen"},
    {504, 0,   402, PswMenuC, PswBarC, 5315, {5424},                   A, 303, kHide, SoundRule::Fixed, u"AddPaper"},
    {505, 0,   402, PswMenuC, PswBarD, 5308, {5436},                   A, 312, kHide, SoundRule::Fixed, u"CheckPrinter"},
    {506, 0,   402, PswMenuC, PswBarD, 5304, {5430},                   A, 301, kHide, SoundRule::Fixed, u"PrinterBusy"},
    {507, 0,   402, PswMenuC, PswBarD, 5305, {5432},                   A, 301, kHide, SoundRule::Fixed, u"PortBusy"},
    {508, 0,   402, PswMenuC, PswBarD, 5307, {},                       A, 305, kHide, SoundRule::Fixed, u"NoCartridge"},
};
// clang-format on
static_assert(std::size(kRows) == 34);

// FillDisplay uses one title and at most four details, the length of a row's list, so six of each
// leaves room. LoadStringW cuts a text to 255 characters plus the terminator.
constexpr size_t kTitleBuffers = 6, kDetailBuffers = 6, kBufferChars = 256;
constexpr LONG kTitleHeight = 15, kTitleWeight = 400;
constexpr DWORD kTitleTwoLines = 5311;  // starts one pixel down

// Static because the window keeps the pointers until the next call.
WCHAR g_titleText[kTitleBuffers][kBufferChars];
// Detail i has its text in row i here and its entry at index i of g_details, so the two arrays
// must have the same length.
WCHAR g_detailText[kDetailBuffers][kBufferChars];
PSW_TEXT g_titles[kTitleBuffers];
PSW_TEXT g_details[kDetailBuffers];
PSW_BITMAP g_picture;
// Id and position are fixed; only the resource handle is set per call, because it depends on the
// module passed in.
PSW_PLACED_BITMAP g_overlay = {nullptr, PSW_BMP_PAGE_DONE, 0, 40, 21};
// Each frame gives a bitmap id, x, y and duration: the first is bitmap 210 at (55, 22) for 2000.
// The handles stay null until an animated code is filled.
PSW_FRAME g_frames[] = {
    {nullptr, 210, 55, 22, 2000}, {nullptr, 211, 48, 42, 2000}, {nullptr, 212, 30, 64, 2000},
    {nullptr, 213, 30, 50, 2000}, {nullptr, 214, 32, 21, 3600},
};

// The paused codes 202 and 203 are left out, so the picture stands still while a job is halted.
bool IsAnimated(DWORD code) { return code == 200 || code == 201 || code == 204; }

// Nothing here remembers the last display; the caller passes it as `previous`. Repeats are not
// suppressed: 200 after 200 gives "PrintStart" again, while 200 after 202 gives "PrintResume".
LPCWSTR ChooseSound(const DisplayRow& row, DWORD previous) {
    switch (row.rule) {
        case SoundRule::None: return nullptr;
        case SoundRule::Fixed: return row.sound;
        case SoundRule::StartOrResume: return (previous == 202 || previous == 203) ? u"PrintResume" : u"PrintStart";
        // The range takes in pausing and stopping, so 301 after 204 still sounds "PrintComplete";
        // after 206 or 300 it is silent.
        case SoundRule::AfterPrinting: return (previous >= 200 && previous <= 204) ? row.sound : nullptr;
        case SoundRule::AfterStopping: return previous == 204 ? row.sound : nullptr;
    }
    return nullptr;
}

// The entry must already hold its string id. Placeholders such as %s stay in the text, since
// nothing here formats them.
void LoadText(HMODULE module, PSW_TEXT& entry, WCHAR* buffer) {
    LoadStringW(module, entry.dwStringId, buffer, static_cast<int>(kBufferChars));
    entry.pszText = buffer;
}

// The result is a resource handle, not a loaded bitmap, and is null when the module has no such
// bitmap. It goes into the record unchecked.
HRSRC FindBitmap(HMODULE module, DWORD id) { return FindResourceW(module, MAKEINTRESOURCEW(id), RT_BITMAP); }

// The buffers are shared by every caller: one thread only.
void AssertOneThread() {
#ifndef NDEBUG
    // Initialised on the first call, so the thread that fills the first display becomes the owner.
    // With NDEBUG defined there is no check.
    static const std::thread::id owner = std::this_thread::get_id();
    assert(owner == std::this_thread::get_id() && "ZUD1PMN display calls must come from one thread");
#endif
}

}  // namespace

// The test for a nonzero code2 matters: without it, code 0 would match the first row, whose code2
// is 0. Code 201 returns the row of 200, and 203 that of 202.
const DisplayRow* FindRow(DWORD code) {
    for (const DisplayRow& r : kRows)
        if (r.code == code || (r.code2 != 0 && r.code2 == code)) return &r;
    return nullptr;
}

// The count is 34 although 36 codes are known, because two rows serve two codes each.
const DisplayRow* Rows(size_t& count) {
    count = std::size(kRows);
    return kRows;
}

// `previousCode` affects only the sound, and `pagesPrinted` only the overlay. Fields not assigned
// here, such as the reserved ones, keep the caller's bytes.
bool FillDisplay(HMODULE module, DWORD previousCode, DWORD code, DWORD pagesPrinted, PSW_DISPLAY& out) {
    AssertOneThread();
    const DisplayRow* row = FindRow(code);
    // Leaving before the first write also keeps the shared arrays intact, so the previous record
    // stays valid.
    if (!row) return false;

    out.dwCode = code;
    // LoadIconW returns a shared icon, so two fields can hold one handle and the receiver must not
    // destroy it.
    out.hWindowIcon = LoadIconW(module, MAKEINTRESOURCEW(row->icon));
    out.hBoxIcon = out.hWindowIcon;
    out.dwField4 = 0;
    out.dwField5 = 4;
    out.pMenuStates = row->menu;
    out.dwField7 = 4;
    out.pToolbarStates = row->bar;
    out.dwField10 = 5;
    out.dwField11 = 20;
    // Tests the code and not the row, because 200 and 201 share one; only 200 gets the estimate.
    out.fTimeEstimate = code == 200 ? 1 : 0;

    g_titles[0] = PSW_TEXT{0, row->title == kTitleTwoLines ? 1 : 0, kTitleHeight, kTitleWeight, 0, row->title, nullptr};
    LoadText(module, g_titles[0], g_titleText[0]);
    out.cTitles = 1;
    out.pTitles = g_titles;

    DWORD details = 0;
    for (DWORD id : row->details) {
        // A list of four, as in row 400, has no closing 0 and ends with the loop instead.
        if (id == 0) break;
        g_details[details] = PSW_TEXT{0, 0, 0, 0, 0, id, nullptr};
        LoadText(module, g_details[details], g_detailText[details]);
        ++details;
    }
    out.cDetails = details;
    // Entries of an earlier, longer display stay in g_details; the count, and a null pointer for
    // none, keep them out of view.
    out.pDetails = details ? g_details : nullptr;
    out.cExtra = 0;  // no display has extra lines
    out.pExtra = nullptr;

    out.dwBackground = row->background;
    g_picture = PSW_BITMAP{FindBitmap(module, row->picture), row->picture, 0};
    out.pPicture = &g_picture;

    // A job stopped after one page gets the overlay, but one that ended with no page printed does
    // not.
    const bool finished = code == 301 || code == 302;
    if (finished && pagesPrinted != 0) {
        g_overlay.hResource = FindBitmap(module, g_overlay.wBitmapId);
        out.cOverlays = 1;
        out.pOverlays = &g_overlay;
    } else {
        out.cOverlays = 0;
        out.pOverlays = nullptr;
    }

    // The handles are looked up again each time because the module may differ between calls.
    if (IsAnimated(code)) {
        for (PSW_FRAME& f : g_frames) f.hResource = FindBitmap(module, f.dwBitmapId);
        out.dwAnimation = PSW_ANIM_PER_PAGE;
        out.cFrames = static_cast<DWORD>(std::size(g_frames));
        out.pFrames = g_frames;
    } else {
        out.dwAnimation = PSW_ANIM_NONE;
        out.cFrames = 0;
        out.pFrames = nullptr;
    }

    out.dwProgressMode = row->progress;
    out.pszSound = ChooseSound(*row, previousCode);
    return true;
}

}  // namespace pmn
