// Form overlays and user-defined forms in the demo: the Overlay dialog
// through the document sheet, an application's pages with the overlay
// printed by the simulated printer, and Select Forms with Change Forms.
#include "overlay_forms_step.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "overlaysamples/overlay_samples.h"
#include "plat/machine.h"
#include "plat/modules.h"
#include "plat/scripted_user.h"
#include "plat/spooler.h"
#include "plat/user.h"
#include "win/prsht.h"

namespace korv::demo {

namespace {

namespace script = plat::user::script;
namespace samples = overlaysamples;

// GetDlgItem looks these controls up by number in the driver's own windows, so a number that
// matches no control gives a null window instead of an error. For the Overlay button that null is
// expected and leads to the branch that writes the printer data directly.
constexpr int kOverlayButton = 1226;  // Page Setup's "Overla&y..."
constexpr int kDialogBrowse = 1302, kDialogForeground = 1310, kDialogLeft = 1314, kDialogTop = 1317,
              kDialogWidth = 1321, kDialogPreview = 1305, kDialogOk = 1331;
constexpr int kFormsList = 1601, kFormsChange = 1602, kChangeList = 1651, kChangeOk = 1677;
// In milliseconds of simulated time: 600000 is ten minutes.
constexpr DWORD kPrintTimeoutMs = 600000;  // simulated

// A file name enters the list only when the picture was saved, so the reports built from the list
// name no picture that failed. The bare name is kept, without the folder.
void Picture(HWND window, const std::filesystem::path& file, std::vector<std::string>& pictures) {
    if (plat::user::SavePicture(window, file.string())) pictures.push_back(file.filename().string());
}

// The parameter is a copy of the caller's value, so its address can be handed over for the length
// of the call. The 4 is the size in bytes of a DWORD, and the cast is there because the API takes
// a non-const name.
bool SetDword(HANDLE h, const char16_t* name, DWORD value) {
    return SetPrinterDataW(h, const_cast<LPWSTR>(name), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4) ==
           ERROR_SUCCESS;
}

// The size is in bytes and counts the terminating null. For C:\OVERLAYS\frame.bmp, 21 characters,
// it is (21 + 1) * 2 = 44.
bool SetText(HANDLE h, const char16_t* name, const std::u16string& text) {
    return SetPrinterDataW(h, const_cast<LPWSTR>(name), REG_SZ,
                           reinterpret_cast<LPBYTE>(const_cast<char16_t*>(text.c_str())),
                           DWORD(text.size() + 1) * 2) == ERROR_SUCCESS;
}

// Types into an edit of a dialog and moves on, so it is taken.
void Enter(HWND dlg, int id, std::u16string_view text) {
    SetFocus(GetDlgItem(dlg, id));
    // The range 0 to -1 selects the whole text, so what is typed next replaces the old content
    // instead of being added to it.
    SendDlgItemMessageW(dlg, id, EM_SETSEL, 0, -1);
    script::Type(text);
    script::Pump();
    script::Click(GetDlgItem(dlg, kDialogPreview));
    script::Pump();
}

// Prints pages with a black box 2 x 1 inches at (4.5, 1) inches on each;
// the job id, 0 on failure.
int PrintBoxes(const std::u16string& printer, int pages, SHORT pagesPerSheetIndex) {
    HANDLE h = nullptr;
    // OpenPrinterW and DocumentPropertiesW take a non-const name, hence this writable copy.
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return 0;
    // With no buffers and mode 0 the call only answers how many bytes the printer's DEVMODE needs,
    // the driver's private part included. Zero or less means failure.
    LONG size = DocumentPropertiesW(nullptr, h, name.data(), nullptr, nullptr, 0);
    // The fallback size only keeps the pointer below valid. When the size query failed, nothing is
    // read into the block and the function returns 0.
    std::vector<BYTE> block(size > 0 ? size_t(size) : sizeof(DEVMODEW));
    auto* dm = reinterpret_cast<DEVMODEW*>(block.data());
    const bool got = size > 0 && DocumentPropertiesW(nullptr, h, name.data(), dm, nullptr, DM_OUT_BUFFER) == IDOK;
    // Closed before the result is looked at, so that the handle is released on both ways out.
    ClosePrinter(h);
    if (!got) return 0;
    // The simulated printer holds A4.
    dm->dmPaperSize = DMPAPER_A4;
    // Paper sizes in a DEVMODE are in tenths of a millimetre: 2100 by 2970 is 210 x 297 mm.
    dm->dmPaperWidth = 2100;
    dm->dmPaperLength = 2970;
    dm->dmFields |= DM_PAPERSIZE;
    // The private part's pages-per-sheet index lies at offset 928 of it.
    if (dm->dmDriverExtra >= 930) std::memcpy(block.data() + dm->dmSize + 928, &pagesPerSheetIndex, 2);
    HDC dc = CreateDCW(u"WINSPOOL", printer.c_str(), nullptr, dm);
    if (!dc) return 0;
    const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    // Drawing coordinates start at the corner of the printable area, not of the paper. These
    // offsets are the distance between the two and are subtracted below to place the box from the
    // paper's edge.
    const int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = u"Overlay document";
    // StartDocW answers the job id, or zero or less on failure. In that case the page loop and
    // EndDoc are skipped, but the device context is still deleted.
    const int job = StartDocW(dc, &doc);
    for (int page = 0; job > 0 && page < pages; ++page) {
        StartPage(dc);
        // Multiplying before dividing keeps the half inches exact in whole numbers. At 600 dpi the
        // box runs from 2700 to 3900 across and from 600 to 1200 down, each less the offset.
        RECT box{dpi * 9 / 2 - ox, dpi - oy, dpi * 13 / 2 - ox, dpi * 2 - oy};
        FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPage(dc);
    }
    if (job > 0) EndDoc(dc);
    DeleteDC(dc);
    return job > 0 ? job : 0;
}

// The frame's left edge on a row of a page, -1 when there is none.
int LeftEdge(const imaging::Bitmap1& page, uint32_t y, uint32_t to) {
    // The scan stops at the page's width or at the given limit, whichever comes first, so ink at
    // or beyond the limit counts as no edge.
    for (uint32_t x = 0; x < to && x < page.width; ++x)
        if (page.Get(x, y)) return int(x);
    return -1;
}

}  // namespace

// One handle stays open through all four parts, and the parts build on each other through the
// printer data. The first leaves an overlay set up, by the dialog or by direct writes, the second
// prints with it, and the third changes only its file and order and keeps the position and size.
// Reordering the parts changes what gets printed.
void ShowOverlaysAndForms(Report& report, const std::u16string& printer, PageSink& pages,
                          const std::filesystem::path& out) {
    HANDLE h = nullptr;
    std::u16string name = printer;
    // Writing printer data needs administer access; a handle opened with the defaults is granted
    // only use of the printer.
    PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    if (!OpenPrinterW(name.data(), &h, &admin)) {
        report.Failed("form overlay", "OpenPrinterW: " + ErrorText(GetLastError()));
        return;
    }
#ifdef KORV_COMPSTUI_DLL
    // Sheets and their pages need the common property sheet library.
    plat::modules::InstallIntoSystemFolder(KORV_COMPSTUI_DLL);
#endif
    // The sample overlays on the machine's disk.
    const auto folder = plat::machine::MapPath(u"C:\\OVERLAYS");
    // Taking an error code keeps create_directories from throwing. Its value is not looked at,
    // because a folder that could not be made shows up as a failed write just below.
    std::error_code ec;
    if (folder) std::filesystem::create_directories(*folder, ec);
    // The folder is tested first, since the operands after it dereference it.
    const bool written = folder &&
                         samples::WriteSample(*folder + "/frame.bmp", samples::FramedBitmap(1, 300, 150, 6)) &&
                         samples::WriteSample(*folder + "/frame.apm",
                                              samples::FramedMetafile(4320, 2160, 72, 1440));
    if (!written) {
        report.Failed("form overlay", "cannot write the sample overlays");
        ClosePrinter(h);
        return;
    }
    const std::u16string bitmap = u"C:\\OVERLAYS\\frame.bmp", placeable = u"C:\\OVERLAYS\\frame.apm";
    SetDword(h, u"OVER-Unit", 0);

    // 1. The Overlay dialog from the document sheet's Page Setup page.
    std::vector<std::string> pictures;
    // Set only from inside the Overlay dialog's own handler, so after the sheet has closed it
    // tells whether the dialog really opened. That decides between reading back the stored values
    // and writing them here.
    bool dialogShown = false;
    script::Reset();
    script::AnswerFileDialog(bitmap, 2);
    // The printer keeps its printed jobs, so OK asks whether to go on.
    script::AnswerMessageBoxesWith([](const script::MessageBoxRecord&) { return IDOK; });
    script::SaveMessageBoxPictures(out.string(), "overlay-box");
    // This handler is queued now and runs later, while the DocumentPropertiesW call below is
    // showing the sheet. It works on locals by reference, which holds because they outlive that
    // call.
    script::Then([&](HWND sheet) {
        HWND button = GetDlgItem(script::CurrentPage(sheet), kOverlayButton);
        if (!button || !script::Enabled(button)) {
            // Without a usable button the sheet is cancelled, so that DocumentPropertiesW returns
            // and the function can go on with dialogShown still false.
            script::PressSheetButton(sheet, PSBTN_CANCEL);
            return;
        }
        // The handlers for the dialog and for the sheet after it are queued before the button is
        // clicked, in the order in which the windows will need them. Clicking first would open the
        // dialog with no handler waiting for it.
        script::Then([&](HWND dlg) {
            dialogShown = true;
            Picture(dlg, out / "overlay-dialog-opened.png", pictures);
            script::Click(GetDlgItem(dlg, kDialogBrowse));
            script::Click(GetDlgItem(dlg, kDialogForeground));
            Enter(dlg, kDialogLeft, u"1.00");
            Enter(dlg, kDialogTop, u"1.00");
            Enter(dlg, kDialogWidth, u"3.00");
            Picture(dlg, out / "overlay-dialog.png", pictures);
            script::Click(GetDlgItem(dlg, kDialogOk));
        });
        script::Then([](HWND s) { script::PressSheetButton(s, PSBTN_OK); });
        script::Click(button);
    });
    {
        LONG size = DocumentPropertiesW(nullptr, h, name.data(), nullptr, nullptr, 0);
        std::vector<BYTE> dm(size > 0 ? size_t(size) : sizeof(DEVMODEW));
        // The answer and the resulting DEVMODE are dropped. What matters is what the dialog stored
        // as printer data and whether dialogShown was set.
        DocumentPropertiesW(nullptr, h, name.data(), reinterpret_cast<DEVMODEW*>(dm.data()), nullptr,
                            DM_IN_PROMPT | DM_OUT_BUFFER);
    }
    // Collected before Reset is called on the script, as the names come from its record of message
    // boxes.
    std::string boxPictures;
    for (const auto& b : script::MessageBoxes())
        if (!b.picture.empty()) boxPictures += " " + b.picture;
    script::Reset();
    if (dialogShown) {
        auto stored = [&](const char16_t* value) {
            // A value that is missing or cannot be read is shown as 0, because v keeps its
            // starting value when the call fails.
            DWORD v = 0, type = 0, needed = 0;
            GetPrinterDataW(h, const_cast<LPWSTR>(value), &type, reinterpret_cast<LPBYTE>(&v), sizeof v, &needed);
            return std::to_string(v);
        };
        // Zeroed so that a failed read gives an empty name. The size passed on is in bytes, 520
        // for these 260 characters.
        WCHAR first[260] = {};
        DWORD type = 0, needed = 0;
        GetPrinterDataW(h, const_cast<LPWSTR>(u"OVER-FileName1"), &type, reinterpret_cast<LPBYTE>(first),
                        sizeof first, &needed);
        report.Done("overlay dialog", "Overlay... on the Page Setup page: frame.bmp chosen by Browse, Foreground, "
                                      "Left and Top 1.00 in, Width 3.00 in, OK (stored: file position " +
                                          stored(u"OVER-FilePos") + ", order " + stored(u"OVER-Order") + ", left " +
                                          stored(u"OVER-Left") + ", width " + stored(u"OVER-Width") + ", height " +
                                          stored(u"OVER-Height") + ", first file " + Narrow(first) +
                                          "); pictures " + (pictures.empty() ? std::string("none") : pictures.front()) +
                                          " ..." + (boxPictures.empty() ? "" : "; its message box:" + boxPictures));
    } else {
        // What the dialog writes on OK, written here until the page has the button.
        SetDword(h, u"OVER-FilePos", 1);
        SetDword(h, u"OVER-Order", 1);
        // Lengths are stored at 600 to the inch: 600 is 1 inch and 1800 is 3 inches. The height of
        // 900 keeps the 2 to 1 shape of the 300 x 150 sample bitmap.
        SetDword(h, u"OVER-Left", 600);
        SetDword(h, u"OVER-Top", 600);
        SetDword(h, u"OVER-Width", 1800);
        SetDword(h, u"OVER-Height", 900);
        SetText(h, u"OVER-FileName1", bitmap);
        report.NotYet("overlay dialog", "the Page Setup page has no Overlay... button yet; the overlay's printer "
                                        "data were written as the dialog writes them (frame.bmp, Foreground, "
                                        "1 inch from the corner, 3 inches wide)");
    }

    // 2. Three pages with the overlay, through the road to the printer.
    auto printAndCheck = [&](const char* step, int count, SHORT nup, const char* prefix, bool checkEdges) {
        // The sink's notes add up over the calls, so the count from before the job marks where
        // this job's pages begin.
        const size_t before = pages.Notes().size();
        // Named before the job starts, because the pages are written as they arrive.
        pages.Name(prefix, 0);
        const int job = PrintBoxes(printer, count, nup);
        if (!job) {
            report.Failed(step, "the application could not print: " + ErrorText(GetLastError()));
            return;
        }
        // StartDoc and EndDoc only hand the job to the spooler, so the pages must be waited for.
        // Pages that never came are noticed by the comparison of counts that follows.
        plat::spooler::WaitIdle(kPrintTimeoutMs);
        const auto printed = pages.Notes();  // written as they came
        // Returning here also keeps the unsigned subtraction for n further down from reaching zero
        // or wrapping.
        if (printed.size() <= before) {
            report.NotYet(step, "job " + std::to_string(job) + " spooled, but the simulated printer printed no page");
            return;
        }
        std::string files, edges;
        int good = 0;
        for (size_t i = before; i < printed.size(); ++i) {
            const std::string file = printed[i].file.filename().string();
            files += std::string(files.empty() ? "" : ", ") + file;
            if (checkEdges) {
                // The page as written: read back from its file.
                std::ifstream in(printed[i].file, std::ios::binary);
                const std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                imaging::Bitmap1 page;
                if (!imaging::DecodePng(png.data(), png.size(), page)) page = {};
                // The overlay starts 600 dots down and is 900 high, so row 1050 = 600 + 450 runs
                // through its middle. The application's black box crosses this row too, but it
                // starts at 4.5 inches, dot 2700. The limit of 1000 keeps it from being taken for
                // the frame when the overlay is absent.
                const int edge = LeftEdge(page, 1050, 1000);
                edges += std::string(edges.empty() ? "" : ", ") + std::to_string(edge);
                // The comparison adds 1 or 0. Two dots either side of 600 are accepted, and the -1
                // for no edge falls outside the range.
                good += edge >= 598 && edge <= 602;
            }
        }
        const size_t n = printed.size() - before;
        if (checkEdges && good != int(n))
            report.Failed(step, "the frame's left edge lies at dots " + edges + " instead of 600 (" + files + ")");
        else
            report.Done(step, std::to_string(n) + " page(s) printed by the simulated printer with the overlay" +
                                  (checkEdges ? ", its frame 1 inch from the paper's edge (dot " + edges + ")" : "") +
                                  ": " + files);
    };
    printAndCheck("overlay pages", 3, 0, "overlay-page-", true);

    // 3. The placeable metafile behind the page, two pages per sheet.
    SetText(h, u"OVER-FileName1", placeable);
    // Order 1 is what the direct writes above use for Foreground; 0 puts the overlay behind the
    // page's own content.
    SetDword(h, u"OVER-Order", 0);
    // The 1 is an index, not a count: it selects two pages per sheet, while the 0 used earlier
    // left one. With the edge check off, this step counts as done once at least one sheet has come
    // out.
    printAndCheck("overlay behind, 2 pages per sheet", 2, 1, "overlay-2up-sheet-", false);
    // Printer data stays with the printer after the handle is closed, so this value outlives the
    // demo step.
    SetDword(h, u"OVER-FilePos", 0);

    // 4. Select Forms and Change Forms: "Form 1" bound to a form of the spooler.
    std::u16string formName = u"Label 200";
    // Form sizes are in thousandths of a millimetre: 200000 by 250000 is 200 x 250 mm. The
    // printable rectangle from 6000 to 194000 and from 6000 to 244000 leaves 6 mm on each side.
    FORM_INFO_1W form{FORM_USER, formName.data(), {200000, 250000}, {6000, 6000, 194000, 244000}};
    // The result is not looked at. AddFormW also fails when a form of this name exists already,
    // and then the existing form is the one offered for binding.
    AddFormW(h, 1, reinterpret_cast<LPBYTE>(&form));
    std::vector<std::string> formPictures;
    script::Then([&](HWND sheet) {
        HWND page = script::CurrentPage(sheet);
        Picture(sheet, out / "select-forms.png", formPictures);
        // The form to be changed is selected before Change is clicked. It is picked by position,
        // while the spooler's form in the next dialog is picked by its name.
        script::Choose(GetDlgItem(page, kFormsList), 0);
        script::Then([&](HWND dlg) {
            script::Choose(GetDlgItem(dlg, kChangeList), formName);
            Picture(dlg, out / "change-forms.png", formPictures);
            script::Click(GetDlgItem(dlg, kChangeOk));
        });
        // Queued behind the Change Forms handler, so it gets the sheet again once that dialog has
        // closed. Pressing OK here is what lets PrinterProperties return.
        script::Then([&](HWND s) {
            Picture(s, out / "select-forms-bound.png", formPictures);
            script::PressSheetButton(s, PSBTN_OK);
        });
        script::Click(GetDlgItem(page, kFormsChange));
    });
    // The result is kept only for the failure text. Success is judged by the printer data read
    // back below, since a sheet that was shown may still have stored nothing.
    const BOOL shown = PrinterProperties(nullptr, h);
    std::string gaveUp;
    for (const auto& title : script::GaveUpOn()) gaveUp += " \"" + Narrow(title) + "\"";
    script::Reset();
    // Starts out empty, so a failed read cannot match the form's name and ends in the failure
    // report.
    WCHAR bound[80] = {};
    DWORD type = 0, needed = 0;
    GetPrinterDataW(h, const_cast<LPWSTR>(u"CustomPaperName1"), &type, reinterpret_cast<LPBYTE>(bound), sizeof bound,
                    &needed);
    if (std::u16string(bound) == formName)
        report.Done("select forms", "\"Form 1\" bound to the spooler's form \"Label 200\" (200 x 250 mm) in Change "
                                    "Forms; the sheet's OK wrote \"CustomPaperName1\" (" +
                                        std::to_string(needed) + " bytes); pictures select-forms.png, "
                                        "change-forms.png, select-forms-bound.png");
    else
        report.Failed("select forms", "\"CustomPaperName1\" is \"" + Narrow(bound) + "\" after the sheet (" +
                                          (shown ? "shown" : "not shown: " + ErrorText(GetLastError())) +
                                          (gaveUp.empty() ? "" : "; the user gave up on" + gaveUp) + ")");
    ClosePrinter(h);
}

}  // namespace korv::demo
