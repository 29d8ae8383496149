// Property sheets: pages kept as copies of the caller's PROPSHEETPAGEW,
// created on their first activation, a tab strip, OK/Cancel/Apply/Help and
// the PSN_/PSM_ protocol between sheet and pages.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "plat/scripted_user.h"
#include "user_internal.h"
#include "win/error.h"
#include "win/prsht.h"
#include "win/resource.h"

struct _PSP {
    // The caller's record, all dwSize bytes (its own data may follow).
    std::unique_ptr<std::max_align_t[]> storage;
    PROPSHEETPAGEW* psp() { return reinterpret_cast<PROPSHEETPAGEW*>(storage.get()); }
};

using namespace plat::user_impl;

namespace {

std::mutex g_pagesLock;
std::set<HPROPSHEETPAGE>& LivePages() {
    static auto* pages = new std::set<HPROPSHEETPAGE>;
    return *pages;
}

bool IsLivePage(HPROPSHEETPAGE p) {
    std::lock_guard lock(g_pagesLock);
    return p && LivePages().count(p);
}

// A text given as a string or as a string id of a module.
std::u16string TextOf(HINSTANCE inst, LPCWSTR text) {
    if (!text) return {};
    if (IS_INTRESOURCE(text)) {
        WCHAR buf[512];
        int n = LoadStringW(inst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)), buf, 512);
        return std::u16string(buf, n > 0 ? n : 0);
    }
    return text;
}

constexpr int kMargin = 7;
constexpr int kTabHeight = 21;
constexpr int kPageInset = 3;
constexpr int kButtonW = 75, kButtonH = 23, kButtonGap = 6;
constexpr LPCWSTR kTabClass = u"KorvSheetTabs";

struct SheetPage {
    HPROPSHEETPAGE page = nullptr;
    HWND hwnd = nullptr;
    bool changed = false;
    std::u16string title;
    RECT tab{};  // in the tab strip's client coordinates
};

struct Sheet {
    HWND hwnd = nullptr;
    HWND tabs = nullptr;
    DWORD flags = 0;
    std::u16string caption;
    PFNPROPSHEETCALLBACK callback = nullptr;
    std::vector<SheetPage> pages;
    int current = -1;
    SIZE pageSize{};
    bool applied = false;
    INT_PTR restart = 0;  // ID_PSRESTARTWINDOWS / ID_PSREBOOTSYSTEM asked by a page
    bool ended = false;
    INT_PTR result = 0;
    bool modeless = false;
};

INT_PTR CALLBACK SheetProc(HWND, UINT, WPARAM, LPARAM);

Sheet* SheetOf(HWND hwnd) {
    if (!hwnd || reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC)) != SheetProc) return nullptr;
    return reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

LRESULT Notify(Sheet& s, int index, UINT code, LPARAM param = 0) {
    HWND page = s.pages[static_cast<size_t>(index)].hwnd;
    if (!page) return 0;
    PSHNOTIFY n{};
    n.hdr.hwndFrom = s.hwnd;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = param;
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 0);
    return SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

RECT PageRect(const Sheet& s) {
    int left = kMargin + kPageInset, top = kMargin + kTabHeight + kPageInset;
    return RECT{left, top, left + s.pageSize.cx, top + s.pageSize.cy};
}

void LayoutTabs(Sheet& s) {
    int x = 2;
    for (auto& p : s.pages) {
        int w = 12 + 6 * static_cast<int>(p.title.size());
        p.tab = RECT{x, 2, x + w, kTabHeight};
        x += w;
    }
}

void UpdateApply(Sheet& s) {
    HWND apply = GetDlgItem(s.hwnd, ID_APPLY_NOW);
    if (!apply) return;
    bool any = std::any_of(s.pages.begin(), s.pages.end(), [](const SheetPage& p) { return p.changed; });
    EnableWindow(apply, any);
}

void UpdateHelp(Sheet& s) {
    HWND help = GetDlgItem(s.hwnd, IDHELP);
    if (!help || s.current < 0) return;
    EnableWindow(help, (s.pages[static_cast<size_t>(s.current)].page->psp()->dwFlags & PSP_HASHELP) != 0);
}

bool EnsureCreated(Sheet& s, int index) {
    if (s.pages[static_cast<size_t>(index)].hwnd) return true;
    PROPSHEETPAGEW* psp = s.pages[static_cast<size_t>(index)].page->psp();
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp))
        return false;
    bool indirect = (psp->dwFlags & PSP_DLGINDIRECT) != 0;
    HWND page = CreatePageDialog(psp->hInstance, indirect ? nullptr : psp->pszTemplate,
                                 indirect ? psp->pResource : nullptr, s.hwnd, psp->pfnDlgProc,
                                 reinterpret_cast<LPARAM>(psp));
    if (!page) return false;
    RECT r = PageRect(s);
    SetWindowPos(page, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    s.pages[static_cast<size_t>(index)].hwnd = page;
    return true;
}

void FocusPage(HWND page) {
    HWND first = GetNextDlgTabItem(page, nullptr, FALSE);
    if (first && IsWindowVisible(first)) SetFocus(first);
}

// Moves to a page: the old one may refuse to be left (PSN_KILLACTIVE), a
// page that cannot be made is not shown, and the new one may refuse to be
// shown (PSN_SETACTIVE -1), which keeps the old one.
bool Select(Sheet& s, int index) {
    if (index < 0 || index >= static_cast<int>(s.pages.size())) return false;
    if (index == s.current) return true;
    int old = s.current;
    if (old >= 0 && Notify(s, old, PSN_KILLACTIVE) != 0) return false;
    if (!EnsureCreated(s, index)) {
        if (old >= 0) Notify(s, old, PSN_SETACTIVE);
        return false;
    }
    LRESULT answer = Notify(s, index, PSN_SETACTIVE);
    if (answer == -1) {
        if (old >= 0) Notify(s, old, PSN_SETACTIVE);
        return false;
    }
    if (old >= 0 && s.pages[static_cast<size_t>(old)].hwnd) ShowWindow(s.pages[static_cast<size_t>(old)].hwnd, SW_HIDE);
    s.current = index;
    HWND page = s.pages[static_cast<size_t>(index)].hwnd;
    ShowWindow(page, SW_SHOWNA);
    FocusPage(page);
    UpdateHelp(s);
    return true;
}

void End(Sheet& s, INT_PTR result) {
    s.ended = true;
    s.result = result;
    if (!s.modeless) EndDialog(s.hwnd, result);
}

INT_PTR Outcome(const Sheet& s) {
    if (!s.applied) return 0;
    return s.restart ? s.restart : 1;
}

// Apply (the Apply button) or OK: the current page must let go, then each
// page made so far applies; a page answering PSNRET_INVALID is shown.
bool ApplyAll(Sheet& s, bool ok) {
    if (s.current >= 0 && Notify(s, s.current, PSN_KILLACTIVE) != 0) return false;
    for (size_t i = 0; i < s.pages.size(); i++) {
        if (!s.pages[i].hwnd) continue;
        LRESULT r = Notify(s, static_cast<int>(i), PSN_APPLY, ok);
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            if (r == PSNRET_INVALID && static_cast<int>(i) != s.current) {
                // The current page already agreed to go.
                int old = s.current;
                s.current = -1;
                if (old >= 0 && s.pages[static_cast<size_t>(old)].hwnd)
                    ShowWindow(s.pages[static_cast<size_t>(old)].hwnd, SW_HIDE);
                if (!Select(s, static_cast<int>(i))) Select(s, old);
            } else if (s.current >= 0) {
                Notify(s, s.current, PSN_SETACTIVE);
            }
            return false;
        }
    }
    s.applied = true;
    for (auto& p : s.pages) p.changed = false;
    UpdateApply(s);
    return true;
}

void Cancel(Sheet& s, bool closeBox) {
    if (s.current >= 0 && Notify(s, s.current, PSN_QUERYCANCEL) != 0) return;
    for (size_t i = 0; i < s.pages.size(); i++)
        if (s.pages[i].hwnd) Notify(s, static_cast<int>(i), PSN_RESET, closeBox);
    End(s, Outcome(s));
}

void Press(Sheet& s, int button) {
    switch (button) {
        case PSBTN_OK:
        case PSBTN_FINISH:
            if (ApplyAll(s, true)) End(s, Outcome(s));
            break;
        case PSBTN_APPLYNOW:
            if (ApplyAll(s, false) && s.current >= 0) Notify(s, s.current, PSN_SETACTIVE);
            break;
        case PSBTN_CANCEL: Cancel(s, false); break;
        case PSBTN_HELP:
            if (s.current >= 0) Notify(s, s.current, PSN_HELP);
            break;
    }
}

int IndexOfWindow(const Sheet& s, HWND page) {
    for (size_t i = 0; i < s.pages.size(); i++)
        if (s.pages[i].hwnd == page) return static_cast<int>(i);
    return -1;
}

int IndexOfPage(const Sheet& s, HPROPSHEETPAGE page) {
    for (size_t i = 0; i < s.pages.size(); i++)
        if (s.pages[i].page == page) return static_cast<int>(i);
    return -1;
}

std::u16string TitleOf(HPROPSHEETPAGE page) {
    PROPSHEETPAGEW* psp = page->psp();
    if (psp->dwFlags & PSP_USETITLE) return TextOf(psp->hInstance, psp->pszTitle);
    std::u16string caption;
    bool indirect = (psp->dwFlags & PSP_DLGINDIRECT) != 0;
    PageTemplateInfo(psp->hInstance, indirect ? nullptr : psp->pszTemplate, indirect ? psp->pResource : nullptr,
                     nullptr, &caption);
    return caption;
}

void AddPage(Sheet& s, HPROPSHEETPAGE page) {
    SheetPage sp;
    sp.page = page;
    sp.title = TitleOf(page);
    s.pages.push_back(std::move(sp));
    LayoutTabs(s);
}

void SetCaption(Sheet& s, DWORD flags, const std::u16string& text) {
    s.caption = (flags & PSH_PROPTITLE) ? text + u" Properties" : text;
    SetWindowTextW(s.hwnd, s.caption.c_str());
}

// The tab strip: clicking a tab moves to its page.
LRESULT CALLBACK TabsProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_LBUTTONDOWN) {
        Sheet* s = SheetOf(GetParent(hwnd));
        POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        if (s)
            for (size_t i = 0; i < s->pages.size(); i++)
                if (const RECT& t = s->pages[i].tab; pt.x >= t.left && pt.x < t.right && pt.y >= t.top && pt.y < t.bottom) {
                    Select(*s, static_cast<int>(i));
                    break;
                }
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void EnsureTabClass() {
    static std::once_flag once;
    std::call_once(once, [] { RegisterSystemClass(kTabClass, 0x80A0, TabsProc, 0, CS_DBLCLKS | CS_PARENTDC); });
}

HWND MakeButton(HWND sheet, int id, LPCWSTR text, DWORD style, int x, int y) {
    return CreateWindowExW(0, WC_BUTTONW, text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, kButtonW, kButtonH,
                           sheet, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Sizes the sheet around its largest page and makes the tab strip and
// the buttons.
void Build(Sheet& s) {
    EnsureTabClass();
    int stripW = s.pageSize.cx + 2 * kPageInset;
    s.tabs = CreateWindowExW(0, kTabClass, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, kMargin, kMargin, stripW,
                             kTabHeight + s.pageSize.cy + 2 * kPageInset, s.hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_PSTABCONTROL)), nullptr, nullptr);
    int clientW = stripW + 2 * kMargin;
    int buttonsY = kMargin + kTabHeight + s.pageSize.cy + 2 * kPageInset + kMargin;
    int clientH = buttonsY + kButtonH + kMargin;
    std::vector<std::pair<int, LPCWSTR>> buttons{{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    if (!(s.flags & PSH_NOAPPLYNOW)) buttons.push_back({ID_APPLY_NOW, u"&Apply"});
    if (s.flags & PSH_HASHELP) buttons.push_back({IDHELP, u"Help"});
    int x = clientW - kMargin - static_cast<int>(buttons.size()) * (kButtonW + kButtonGap) + kButtonGap;
    for (auto& [id, text] : buttons) {
        HWND b = MakeButton(s.hwnd, id, text, id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, x, buttonsY);
        if (id == ID_APPLY_NOW) EnableWindow(b, FALSE);
        x += kButtonW + kButtonGap;
    }
    // The frame stays what the window has now.
    RECT wr{}, cr{};
    GetWindowRect(s.hwnd, &wr);
    GetClientRect(s.hwnd, &cr);
    int cx = clientW + (wr.right - wr.left) - cr.right, cy = clientH + (wr.bottom - wr.top) - cr.bottom;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SetWindowPos(s.hwnd, nullptr, area.left + (area.right - area.left - cx) / 2,
                 area.top + (area.bottom - area.top - cy) / 2, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ReleasePages(Sheet& s) {
    for (auto& p : s.pages) DestroyPropertySheetPage(p.page);
    s.pages.clear();
    s.current = -1;
}

INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Sheet* s = msg == WM_INITDIALOG ? reinterpret_cast<Sheet*>(lParam)
                                    : reinterpret_cast<Sheet*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!s) return FALSE;
    auto answer = [&](LRESULT r) {
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, r);
        return TRUE;
    };
    switch (msg) {
        case WM_INITDIALOG:
            s->hwnd = hwnd;
            SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(s));
            Build(*s);
            SetWindowTextW(hwnd, s->caption.c_str());
            return FALSE;
        case WM_COMMAND:
            if (lParam && HIWORD(wParam) != BN_CLICKED) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK: Press(*s, PSBTN_OK); return TRUE;
                case IDCANCEL: Press(*s, PSBTN_CANCEL); return TRUE;
                case ID_APPLY_NOW: Press(*s, PSBTN_APPLYNOW); return TRUE;
                case IDHELP: Press(*s, PSBTN_HELP); return TRUE;
            }
            return FALSE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                Cancel(*s, true);
                return TRUE;
            }
            return FALSE;
        case WM_NCDESTROY: {
            ReleasePages(*s);
            SetWindowLongPtrW(hwnd, DWLP_USER, 0);
            if (s->modeless) delete s;
            return FALSE;
        }
        case PSM_SETCURSEL: {
            int index = static_cast<int>(wParam);
            if (lParam) index = IndexOfPage(*s, reinterpret_cast<HPROPSHEETPAGE>(lParam));
            return answer(Select(*s, index));
        }
        case PSM_CHANGED:
        case PSM_UNCHANGED: {
            int i = IndexOfWindow(*s, reinterpret_cast<HWND>(wParam));
            if (i < 0) return answer(FALSE);
            s->pages[static_cast<size_t>(i)].changed = msg == PSM_CHANGED;
            UpdateApply(*s);
            return answer(TRUE);
        }
        case PSM_RESTARTWINDOWS: s->restart = std::max<INT_PTR>(s->restart, ID_PSRESTARTWINDOWS); return answer(0);
        case PSM_REBOOTSYSTEM: s->restart = ID_PSREBOOTSYSTEM; return answer(0);
        case PSM_CANCELTOCLOSE:
            if (HWND c = GetDlgItem(hwnd, IDCANCEL)) SetWindowTextW(c, u"Close");
            if (HWND ok = GetDlgItem(hwnd, IDOK)) EnableWindow(ok, FALSE);
            return answer(0);
        case PSM_QUERYSIBLINGS:
            for (size_t i = 0; i < s->pages.size(); i++)
                if (HWND page = s->pages[i].hwnd)
                    if (LRESULT r = SendMessageW(page, PSM_QUERYSIBLINGS, wParam, lParam)) return answer(r);
            return answer(0);
        case PSM_APPLY: return answer(ApplyAll(*s, false));
        case PSM_PRESSBUTTON: Press(*s, static_cast<int>(wParam)); return answer(0);
        case PSM_ADDPAGE: {
            auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
            if (!IsLivePage(page) || IndexOfPage(*s, page) >= 0) return answer(FALSE);
            AddPage(*s, page);
            return answer(TRUE);
        }
        case PSM_GETTABCONTROL: return answer(reinterpret_cast<LRESULT>(s->tabs));
        case PSM_ISDIALOGMESSAGE: {
            auto* m = reinterpret_cast<MSG*>(lParam);
            if (!m) return answer(FALSE);
            return answer(IsDialogMessageW(hwnd, m));
        }
        case PSM_GETCURRENTPAGEHWND:
            return answer(s->ended || s->current < 0 ? 0 : reinterpret_cast<LRESULT>(s->pages[static_cast<size_t>(s->current)].hwnd));
        case PSM_SETTITLEW: SetCaption(*s, static_cast<DWORD>(wParam), TextOf(nullptr, reinterpret_cast<LPCWSTR>(lParam))); return answer(0);
        case PSM_HWNDTOINDEX: return answer(IndexOfWindow(*s, reinterpret_cast<HWND>(wParam)));
        case PSM_INDEXTOHWND:
            return answer(wParam < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[wParam].hwnd) : 0);
        case PSM_PAGETOINDEX: return answer(IndexOfPage(*s, reinterpret_cast<HPROPSHEETPAGE>(lParam)));
        case PSM_INDEXTOPAGE:
            return answer(wParam < s->pages.size() ? reinterpret_cast<LRESULT>(s->pages[wParam].page) : 0);
        case PSM_GETRESULT: return answer(s->ended ? s->result : -1);
    }
    return FALSE;
}

// An empty dialog template: the sheet makes its children itself.
std::vector<WORD> SheetTemplate() {
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_CONTEXTHELP;
    std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD) + 3, 0);
    DLGTEMPLATE head{};
    head.style = style;
    std::memcpy(t.data(), &head, sizeof head);
    return t;
}

}  // namespace

// ---- Pages ----

HPROPSHEETPAGE WINAPI CreatePropertySheetPageW(LPCPROPSHEETPAGEW psp) {
    if (!psp || psp->dwSize < PROPSHEETPAGEW_V1_SIZE || psp->dwSize > 0x100000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* page = new (std::nothrow) _PSP;
    if (!page) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    size_t cells = (psp->dwSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    page->storage.reset(new (std::nothrow) std::max_align_t[cells]);
    if (!page->storage) {
        delete page;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::memset(page->storage.get(), 0, cells * sizeof(std::max_align_t));
    std::memcpy(page->storage.get(), psp, psp->dwSize);
    PROPSHEETPAGEW* copy = page->psp();
    if (copy->dwSize < sizeof(PROPSHEETPAGEW)) {
        // Fields an older record lacks read as absent.
        copy->pszHeaderTitle = copy->pszHeaderSubTitle = nullptr;
    }
    {
        std::lock_guard lock(g_pagesLock);
        LivePages().insert(page);
    }
    if ((copy->dwFlags & PSP_USEREFPARENT) && copy->pcRefParent) ++*copy->pcRefParent;
    if ((copy->dwFlags & PSP_USECALLBACK) && copy->pfnCallback) copy->pfnCallback(nullptr, PSPCB_ADDREF, copy);
    return page;
}

BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    {
        std::lock_guard lock(g_pagesLock);
        if (!page || !LivePages().erase(page)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    PROPSHEETPAGEW* psp = page->psp();
    if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
    if ((psp->dwFlags & PSP_USEREFPARENT) && psp->pcRefParent && *psp->pcRefParent) --*psp->pcRefParent;
    delete page;
    return TRUE;
}

// ---- The sheet ----

INT_PTR WINAPI PropertySheetW(LPCPROPSHEETHEADERW h) {
    if (!h || h->dwSize < PROPSHEETHEADERW_V1_SIZE || h->nPages == 0 || h->nPages > 1000 ||
        (h->dwFlags & PSH_WIZARD) || !(h->dwFlags & PSH_PROPSHEETPAGE ? (void*)h->ppsp : (void*)h->phpage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto owned = std::make_unique<Sheet>();
    Sheet& s = *owned;
    s.flags = h->dwFlags;
    s.modeless = (h->dwFlags & PSH_MODELESS) != 0;
    s.callback = (h->dwFlags & PSH_USECALLBACK) ? h->pfnCallback : nullptr;

    // The sheet owns every page from here on, also when it fails.
    std::vector<HPROPSHEETPAGE> pages;
    bool bad = false;
    if (h->dwFlags & PSH_PROPSHEETPAGE) {
        auto* p = reinterpret_cast<const BYTE*>(h->ppsp);
        for (UINT i = 0; i < h->nPages; i++) {
            auto* psp = reinterpret_cast<LPCPROPSHEETPAGEW>(p);
            HPROPSHEETPAGE page = CreatePropertySheetPageW(psp);
            if (!page) {
                bad = true;
                break;
            }
            pages.push_back(page);
            p += psp->dwSize;
        }
    } else {
        for (UINT i = 0; i < h->nPages; i++) {
            if (IsLivePage(h->phpage[i]))
                pages.push_back(h->phpage[i]);
            else
                bad = true;
        }
    }
    auto fail = [&](DWORD error) -> INT_PTR {
        for (HPROPSHEETPAGE p : pages) DestroyPropertySheetPage(p);
        SetLastError(error);
        return -1;
    };
    if (bad) return fail(ERROR_INVALID_PARAMETER);

    // The page area fits the largest page.
    for (HPROPSHEETPAGE page : pages) {
        PROPSHEETPAGEW* psp = page->psp();
        bool indirect = (psp->dwFlags & PSP_DLGINDIRECT) != 0;
        SIZE size{};
        if (PageTemplateInfo(psp->hInstance, indirect ? nullptr : psp->pszTemplate,
                             indirect ? psp->pResource : nullptr, &size, nullptr)) {
            s.pageSize.cx = std::max(s.pageSize.cx, size.cx);
            s.pageSize.cy = std::max(s.pageSize.cy, size.cy);
        }
        AddPage(s, page);
    }
    pages.clear();

    std::u16string caption = TextOf(h->hInstance, h->pszCaption);
    s.caption = (h->dwFlags & PSH_PROPTITLE) ? caption + u" Properties" : caption;

    HWND owner = h->hwndParent && IsWindow(h->hwndParent) ? GetAncestor(h->hwndParent, GA_ROOT) : nullptr;
    std::vector<WORD> tmpl = SheetTemplate();
    if (s.callback) s.callback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(tmpl.data()));
    HWND sheet = CreateDialogIndirectParamW(h->hInstance, reinterpret_cast<LPCDLGTEMPLATEW>(tmpl.data()), owner,
                                            SheetProc, reinterpret_cast<LPARAM>(&s));
    if (!sheet) {
        ReleasePages(s);
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }

    int start = 0;
    if (h->dwFlags & PSH_USEPSTARTPAGE) {
        std::u16string want = TextOf(h->hInstance, h->pStartPage);
        for (size_t i = 0; i < s.pages.size(); i++)
            if (s.pages[i].title == want) start = static_cast<int>(i);
    } else if (h->nStartPage < s.pages.size()) {
        start = static_cast<int>(h->nStartPage);
    }
    bool shown = Select(s, start);
    for (int i = 0; !shown && i < static_cast<int>(s.pages.size()); i++) shown = Select(s, i);
    if (!shown) {
        DestroyWindow(sheet);
        SetLastError(ERROR_INVALID_DATA);
        return -1;
    }
    if (s.callback) s.callback(sheet, PSCB_INITIALIZED, 0);

    if (s.modeless) {
        owned.release();  // freed with the window
        ShowWindow(sheet, SW_SHOWNORMAL);
        return reinterpret_cast<INT_PTR>(sheet);
    }

    bool disabledOwner = owner && IsWindowEnabled(owner);
    if (disabledOwner) EnableWindow(owner, FALSE);
    ShowWindow(sheet, SW_SHOWNORMAL);
    SetActiveWindow(sheet);
    if (s.current >= 0) FocusPage(s.pages[static_cast<size_t>(s.current)].hwnd);
    auto info = DialogOf(sheet);
    RunModalLoop(sheet, [&] { return s.ended || (info && info->ended); });
    if (disabledOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    // Given up on by the scripted user without the pages agreeing: cancelled.
    INT_PTR result = s.ended ? s.result : Outcome(s);
    if (IsWindow(sheet)) DestroyWindow(sheet);
    return result;
}

// ---- The scripted user at a property sheet ----

namespace plat::user::script {

bool IsPropertySheet(HWND sheet) { return SheetOf(sheet) != nullptr; }

std::vector<std::u16string> SheetPages(HWND sheet) {
    std::vector<std::u16string> out;
    if (Sheet* s = SheetOf(sheet))
        for (auto& p : s->pages) out.push_back(p.title);
    return out;
}

HWND CurrentPage(HWND sheet) {
    Sheet* s = SheetOf(sheet);
    if (!s || s->current < 0) return nullptr;
    return s->pages[static_cast<size_t>(s->current)].hwnd;
}

bool ActivatePage(HWND sheet, int index) {
    Sheet* s = SheetOf(sheet);
    if (!s || index < 0 || index >= static_cast<int>(s->pages.size())) return false;
    RECT r = s->pages[static_cast<size_t>(index)].tab;
    ClickAt(s->tabs, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    return s->current == index;
}

bool ActivatePage(HWND sheet, std::u16string_view title) {
    auto titles = SheetPages(sheet);
    for (size_t i = 0; i < titles.size(); i++)
        if (titles[i] == title) return ActivatePage(sheet, static_cast<int>(i));
    return false;
}

bool PressSheetButton(HWND sheet, int button) {
    if (!SheetOf(sheet)) return false;
    int id = button == PSBTN_OK ? IDOK : button == PSBTN_CANCEL ? IDCANCEL
             : button == PSBTN_APPLYNOW ? ID_APPLY_NOW : button == PSBTN_HELP ? IDHELP : 0;
    HWND b = id ? GetDlgItem(sheet, id) : nullptr;
    return b && Click(b);
}

}  // namespace plat::user::script
