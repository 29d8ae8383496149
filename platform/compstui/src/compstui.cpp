// COMPSTUI.DLL: runs a printer driver's sheet function through its reasons
// and shows the pages it adds in a PropertySheetW.
//
// Each page the function adds with CPSFUNC_ADD_PROPSHEETPAGEW is copied
// with a PSPINFO right after its own dwSize bytes; the sheet shows it
// through a small dialog procedure of ours that hands the driver's
// procedure that copy at WM_INITDIALOG and passes everything else through.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "plat/export.h"
#include "windows.h"
#include "win/compstui.h"
#include "win/prsht.h"

namespace {

struct Session;

struct Page {
    Session* session = nullptr;
    // The driver's PROPSHEETPAGEW (its dwSize bytes) and the PSPINFO after it.
    std::unique_ptr<std::max_align_t[]> block;
    PROPSHEETPAGEW* Driver() { return reinterpret_cast<PROPSHEETPAGEW*>(block.get()); }
    PROPSHEETPAGEW outer{};  // what the sheet shows
    HPROPSHEETPAGE sheetPage = nullptr;
};

struct Session {
    PFNPROPSHEETUI function = nullptr;
    PROPSHEETUI_INFO info{};
    std::vector<std::unique_ptr<Page>> pages;
    HWND sheet = nullptr;  // while it is shown
    int startPage = 0;
    bool resultSet = false;  // a CPSFUNC_SET_RESULT reached the function
    bool sawReset = false;   // a page heard PSN_RESET: the sheet was cancelled
};

// Sheet handles given out, so a stale or foreign handle is refused rather
// than followed.
std::mutex g_lock;
// Plain statics: the library may be unloaded and loaded again.
std::map<HWND, Page*>& PageWindows() {
    static std::map<HWND, Page*> windows;
    return windows;
}

std::set<const void*>& LiveSessions() {
    static std::set<const void*> live;
    return live;
}

bool IsLiveSession(const void* p) {
    std::lock_guard lock(g_lock);
    return p && LiveSessions().count(p);
}

LONG CallFunction(Session& s, WORD reason, LPARAM param) {
    s.info.Reason = reason;
    return s.function(&s.info, param);
}

INT_PTR CALLBACK PageThunk(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    Page* page = nullptr;
    if (msg == WM_INITDIALOG) {
        page = reinterpret_cast<Page*>(reinterpret_cast<const PROPSHEETPAGEW*>(lParam)->lParam);
        std::lock_guard lock(g_lock);
        PageWindows()[dlg] = page;
    } else {
        std::lock_guard lock(g_lock);
        auto it = PageWindows().find(dlg);
        if (it != PageWindows().end()) page = it->second;
        if (msg == WM_NCDESTROY && page) PageWindows().erase(it);
    }
    if (!page) return FALSE;
    if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_RESET) page->session->sawReset = true;
    DLGPROC proc = page->Driver()->pfnDlgProc;
    if (!proc) return FALSE;
    if (msg == WM_INITDIALOG) lParam = reinterpret_cast<LPARAM>(page->Driver());
    return proc(dlg, msg, wParam, lParam);
}

UINT CALLBACK PageCallback(HWND hwnd, UINT msg, PROPSHEETPAGEW* outer) {
    auto* page = reinterpret_cast<Page*>(outer->lParam);
    PROPSHEETPAGEW* driver = page->Driver();
    if ((driver->dwFlags & PSP_USECALLBACK) && driver->pfnCallback) return driver->pfnCallback(hwnd, msg, driver);
    return 1;
}

LONG_PTR CALLBACK ComPropSheet(HANDLE handle, UINT function, LPARAM lParam1, LPARAM lParam2);

LONG_PTR AddPage(Session& s, const PROPSHEETPAGEW* driver) {
    if (!driver || driver->dwSize < PROPSHEETPAGEW_V1_SIZE || driver->dwSize > 0x100000) return 0;
    auto page = std::make_unique<Page>();
    page->session = &s;
    size_t bytes = driver->dwSize + sizeof(PSPINFO);
    size_t cells = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    page->block.reset(new (std::nothrow) std::max_align_t[cells]);
    if (!page->block) return 0;
    std::memset(page->block.get(), 0, cells * sizeof(std::max_align_t));
    std::memcpy(page->block.get(), driver, driver->dwSize);
    PSPINFO info{};
    info.cbSize = sizeof info;
    info.hComPropSheet = &s;
    info.hCPSUIPage = page.get();
    info.pfnComPropSheet = ComPropSheet;
    std::memcpy(reinterpret_cast<BYTE*>(page->block.get()) + driver->dwSize, &info, sizeof info);

    PROPSHEETPAGEW& o = page->outer;
    o.dwSize = sizeof o;
    o.dwFlags = (driver->dwFlags & (PSP_DLGINDIRECT | PSP_USETITLE | PSP_HASHELP | PSP_USEHICON | PSP_USEICONID)) |
                PSP_USECALLBACK;
    o.hInstance = driver->hInstance;
    o.pszTemplate = driver->pszTemplate;
    o.hIcon = driver->hIcon;
    o.pszTitle = driver->pszTitle;
    o.pfnDlgProc = PageThunk;
    o.lParam = reinterpret_cast<LPARAM>(page.get());
    o.pfnCallback = PageCallback;
    page->sheetPage = CreatePropertySheetPageW(&o);
    if (!page->sheetPage) return 0;
    // Added while the sheet is up: it joins at once.
    if (s.sheet && !SendMessageW(s.sheet, PSM_ADDPAGE, 0, reinterpret_cast<LPARAM>(page->sheetPage))) {
        DestroyPropertySheetPage(page->sheetPage);
        return 0;
    }
    Page* handle = page.get();
    s.pages.push_back(std::move(page));
    return reinterpret_cast<LONG_PTR>(handle);
}

LONG_PTR CALLBACK ComPropSheet(HANDLE handle, UINT function, LPARAM lParam1, LPARAM lParam2) {
    // Only a sheet handle this library gave out and that is still open.
    if (!IsLiveSession(handle)) return 0;
    Session* s = static_cast<Session*>(handle);
    switch (function) {
        case CPSFUNC_ADD_PROPSHEETPAGEW: return AddPage(*s, reinterpret_cast<const PROPSHEETPAGEW*>(lParam1));
        case CPSFUNC_GET_PAGECOUNT: return static_cast<LONG_PTR>(s->pages.size());
        case CPSFUNC_SET_HSTARTPAGE:
            for (size_t i = 0; i < s->pages.size(); i++)
                if (reinterpret_cast<LPARAM>(s->pages[i].get()) == lParam1) {
                    s->startPage = static_cast<int>(i);
                    return 1;
                }
            return 0;
        case CPSFUNC_SET_RESULT: {
            // The sheet function hears it at once (a page applying).
            SETRESULT_INFO r{};
            r.cbSize = sizeof r;
            r.hSetResult = reinterpret_cast<HANDLE>(lParam1);
            r.Result = lParam2;
            s->resultSet = true;
            CallFunction(*s, PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&r));
            return 1;
        }
        default: return 0;  // not offered by this stand-in
    }
}

}  // namespace

// ---- The entry point ----

KORV_EXPORT LONG WINAPI CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI, LPARAM lParam,
                                               LPDWORD pResult) {
    if (!pfnPropSheetUI) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERR_CPSUI_GETLASTERROR;
    }
    auto owned = std::make_unique<Session>();
    Session& s = *owned;
    s.function = pfnPropSheetUI;
    s.info.cbSize = sizeof s.info;
    s.info.Version = PROPSHEETUI_INFO_VERSION;
    s.info.hComPropSheet = &s;
    s.info.pfnComPropSheet = ComPropSheet;
    s.info.lParamInit = lParam;
    {
        std::lock_guard lock(g_lock);
        LiveSessions().insert(&s);
    }
    auto finish = [&](LONG answer) {
        for (auto& p : s.pages)
            if (p->sheetPage) DestroyPropertySheetPage(p->sheetPage);
        {
            std::lock_guard lock(g_lock);
            LiveSessions().erase(&s);
        }
        if (pResult && answer >= 0) *pResult = static_cast<DWORD>(answer);
        return answer;
    };

    // A function whose start failed has cleaned up after itself: it hears
    // nothing more (its UserData was never set).
    if (CallFunction(s, PROPSHEETUI_REASON_INIT, lParam) <= 0) return finish(ERR_CPSUI_GETLASTERROR);
    if (s.pages.empty()) {
        CallFunction(s, PROPSHEETUI_REASON_DESTROY, 0);
        return finish(ERR_CPSUI_NO_PROPSHEETPAGE);
    }

    PROPSHEETUI_INFO_HEADER header{};
    header.cbSize = sizeof header;
    header.hWndParent = hWndOwner;
    if (CallFunction(s, PROPSHEETUI_REASON_GET_INFO_HEADER, reinterpret_cast<LPARAM>(&header)) <= 0) {
        header = PROPSHEETUI_INFO_HEADER{};
        header.hWndParent = hWndOwner;
    }

    std::vector<HPROPSHEETPAGE> handles;
    for (auto& p : s.pages) handles.push_back(p->sheetPage);
    std::u16string title = header.pTitle ? header.pTitle : u"";
    PROPSHEETHEADERW h{};
    h.dwSize = sizeof h;
    h.dwFlags = ((header.Flags & PSUIHDRF_NOAPPLYNOW) ? PSH_NOAPPLYNOW : 0) |
                ((header.Flags & PSUIHDRF_PROPTITLE) ? PSH_PROPTITLE : 0) | PSH_USECALLBACK;
    h.hwndParent = header.hWndParent;
    h.hInstance = header.hInst;
    h.pszCaption = title.c_str();
    h.nPages = static_cast<UINT>(handles.size());
    h.nStartPage = static_cast<UINT>(s.startPage);
    h.phpage = handles.data();
    // The sheet takes the pages over, whatever happens.
    for (auto& p : s.pages) p->sheetPage = nullptr;
    // Pages added while the sheet is up need its window: the callback
    // hears it once the sheet is made.
    thread_local Session* t_opening = nullptr;
    t_opening = &s;
    h.pfnCallback = [](HWND sheet, UINT msg, LPARAM) -> int {
        if (msg == PSCB_INITIALIZED && t_opening) t_opening->sheet = sheet;
        return 0;
    };
    INT_PTR shown = PropertySheetW(&h);
    s.sheet = nullptr;
    t_opening = nullptr;
    if (shown < 0) {
        CallFunction(s, PROPSHEETUI_REASON_DESTROY, 0);
        return finish(ERR_CPSUI_CREATEPROPPAGE_FAILED);
    }

    // Cancel tells the function so even when it never asked; OK only when
    // no page told it already.
    bool cancelled = shown == 0 || s.sawReset;
    LONG result = cancelled ? CPSUI_CANCEL
                  : shown == ID_PSREBOOTSYSTEM ? CPSUI_REBOOTSYSTEM
                  : shown == ID_PSRESTARTWINDOWS ? CPSUI_RESTARTWINDOWS
                                                  : CPSUI_OK;
    if (cancelled || !s.resultSet) {
        SETRESULT_INFO r{};
        r.cbSize = sizeof r;
        r.hSetResult = &s;
        r.Result = result;
        CallFunction(s, PROPSHEETUI_REASON_SET_RESULT, reinterpret_cast<LPARAM>(&r));
    }
    // The caller hears the result as the function left it: a function may
    // turn a Cancel into OK when something it hands back did change.
    const LONG answer = static_cast<LONG>(s.info.Result);
    CallFunction(s, PROPSHEETUI_REASON_DESTROY, answer == CPSUI_CANCEL ? 0 : 1);
    return finish(answer);
}
