// Windows, dialogs, dialog data exchange and the standard controls of the
// application framework.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "mfc/cmdtarget.h"
#include "mfc/cstring.h"

// The framework's help command (a Help button with this id, or routed to
// the application's OnHelp).
#define ID_HELP 0xE146

namespace afx_detail {
struct WndAccess;
}

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object attached to a window, else a temporary wrapper that lives
    // as long as the window does (at most until the next call finds it gone).
    static CWnd* FromHandle(HWND hwnd);
    // Joins this object to an existing window (FALSE when it has one or the
    // window is attached already); Detach lets go without destroying it.
    BOOL Attach(HWND hwnd);
    HWND Detach();

    // A control of this window, as its attached object or a wrapper kept
    // with this window; null when there is no such control.
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
    int GetDlgItemText(int id, CString& text) const;
    void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    virtual BOOL DestroyWindow();
    CWnd* SetFocus();
    void GotoDlgCtrl(CWnd* control);
    HICON SetIcon(HICON icon, BOOL big);
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    // Help from the application's help file, for this window.
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT);

    // Runs the message through the maps: TRUE with *result when a handler
    // took it. Commands nobody in the window's maps handles go to the
    // application.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

    // Inside a handler: leave the message being handled to the default
    // processing too (a dialog's own painting, say). It happens when the
    // handler returns; the answer here is 0.
    LRESULT Default();
    // Handlers with the default processing, for derived handlers to call.
    afx_msg void OnPaint() { Default(); }
    afx_msg BOOL OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

  protected:
    // A window of this object's own making goes: the object lets go.
    virtual void PostNcDestroy() {}
    // Children attached through dialog data exchange: let go with this window.
    void AdoptChild(CWnd* child);
    void ReleaseHandles();
    friend struct afx_detail::WndAccess;

  private:
    bool defaultWanted_ = false;
    CWnd* adoptedBy_ = nullptr;  // the window whose data exchange attached this one
    mutable std::map<HWND, std::unique_ptr<CWnd>> temporaries_;
    std::vector<CWnd*> children_;
};

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;  // TRUE: controls to members; FALSE: members to controls
    CWnd* m_pDlgWnd;
};

class CDialog : public CWnd {
  public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : m_nIDHelp(templateId), m_pParentWnd(parent) {}
    CDialog() = default;
    ~CDialog() override;

    // Runs the dialog modally; answers what EndDialog was given, -1 when it
    // has no template or cannot be made.
    virtual INT_PTR DoModal();
    // Makes the dialog modeless (shown when its template says so).
    BOOL Create(UINT templateId, CWnd* parent = nullptr);

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* dx) {}
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    UINT m_nIDHelp = 0;  // the template's id
    CWnd* m_pParentWnd = nullptr;

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  protected:
    afx_msg void HandleOK() { OnOK(); }
    afx_msg void HandleCancel() { OnCancel(); }
    DECLARE_MESSAGE_MAP()
};

// ---- Controls ----

class CButton : public CWnd {
  public:
    int GetCheck() const { return static_cast<int>(::SendMessageW(m_hWnd, BM_GETCHECK, 0, 0)); }
    void SetCheck(int check) { ::SendMessageW(m_hWnd, BM_SETCHECK, static_cast<WPARAM>(check), 0); }
};

class CEdit : public CWnd {
  public:
    void SetSel(int start, int end, BOOL noScroll = FALSE) {
        ::SendMessageW(m_hWnd, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
    }
};

class CListBox : public CWnd {
  public:
    void ResetContent() { ::SendMessageW(m_hWnd, LB_RESETCONTENT, 0, 0); }
    int AddString(LPCWSTR text) {
        return static_cast<int>(
            ::SendMessageW(m_hWnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    }
    int GetCount() const { return static_cast<int>(::SendMessageW(m_hWnd, LB_GETCOUNT, 0, 0)); }
    int GetCurSel() const { return static_cast<int>(::SendMessageW(m_hWnd, LB_GETCURSEL, 0, 0)); }
    int SetCurSel(int index) {
        return static_cast<int>(
            ::SendMessageW(m_hWnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0));
    }
    // The item's text (empty for an index outside the list).
    void GetText(int index, CString& text) const;
};

class CComboBox : public CWnd {
  public:
    void ResetContent() { ::SendMessageW(m_hWnd, CB_RESETCONTENT, 0, 0); }
    int AddString(LPCWSTR text) {
        return static_cast<int>(
            ::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    }
    int GetCount() const { return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)); }
    int GetCurSel() const { return static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0)); }
    int SetCurSel(int index) {
        return static_cast<int>(
            ::SendMessageW(m_hWnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0));
    }
    void GetLBText(int index, CString& text) const;
};

// ---- Dialog data exchange ----

// Attaches the member to the dialog's control once (the first exchange).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The list box's selected string: loading selects the item that equals
// the text exactly (none when no item does); saving takes the selected
// item's text (empty without a selection).
void DDX_LBString(CDataExchange* dx, int id, CString& value);
// A control's text.
void DDX_Text(CDataExchange* dx, int id, CString& value);
