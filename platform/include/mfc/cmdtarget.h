// Message maps: each class lists the messages and commands it handles;
// a message goes to the first entry found in the class's own map, then in
// its bases' maps, and is otherwise left to the default processing.
// Handlers are member functions whose type the entry macros check.
#pragma once

#include "windows.h"

#define afx_msg

class CCmdTarget;
typedef void (CCmdTarget::*AFX_PMSG)();

// How an entry's handler is called.
enum AfxSig : UINT {
    AfxSig_end = 0,
    AfxSig_vv,        // void ()
    AfxSig_hv,        // HCURSOR ()  (WM_QUERYDRAGICON)
    AfxSig_bHELPINFO  // BOOL (HELPINFO*)
};

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // WM_COMMAND for commands and notifications
    UINT nCode;     // notification code (0 for commands and clicks)
    UINT nID;       // first and last control or command id
    UINT nLastID;
    UINT nSig;
    // The handler, in the field of its signature.
    AFX_PMSG pfn;
    HCURSOR (CCmdTarget::*pfnHv)();
    BOOL (CCmdTarget::*pfnHelpInfo)(HELPINFO*);
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

namespace afx_detail {
// Each takes the handler as the class declares it, so a handler of the
// wrong type does not compile, and gives it as a member of the root class.
template <class T>
AFX_PMSG Vv(void (T::*f)()) {
    return static_cast<AFX_PMSG>(f);
}
template <class T>
HCURSOR (CCmdTarget::*Hv(HCURSOR (T::*f)()))
() {
    return static_cast<HCURSOR (CCmdTarget::*)()>(f);
}
template <class T>
BOOL (CCmdTarget::*BHelpInfo(BOOL (T::*f)(HELPINFO*)))
(HELPINFO*) {
    return static_cast<BOOL (CCmdTarget::*)(HELPINFO*)>(f);
}
// The entry of a class's map (and its bases') for a message, or null.
const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id);
}  // namespace afx_detail

#define DECLARE_MESSAGE_MAP()                         \
  protected:                                          \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override; \
                                                      \
  private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        [[maybe_unused]] typedef theClass ThisClass;                                  \
        typedef baseClass TheBaseClass;                                               \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                          \
    { 0, 0, 0, 0, AfxSig_end, nullptr, nullptr, nullptr }                          \
    }                                                                              \
    ;                                                                              \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, &entries[0]}; \
    return &map;                                                                   \
    }

#define ON_COMMAND(id, memberFxn)                                             \
    {WM_COMMAND, 0,         (UINT)(id),                                       \
     (UINT)(id), AfxSig_vv, afx_detail::Vv<ThisClass>(&ThisClass::memberFxn), \
     nullptr,    nullptr},
#define ON_CONTROL(code, id, memberFxn)                                          \
    {WM_COMMAND, (UINT)(code), (UINT)(id),                                       \
     (UINT)(id), AfxSig_vv,    afx_detail::Vv<ThisClass>(&ThisClass::memberFxn), \
     nullptr,    nullptr},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_WM_PAINT()                                                                   \
    {WM_PAINT, 0,      0, 0, AfxSig_vv, afx_detail::Vv<ThisClass>(&ThisClass::OnPaint), \
     nullptr,  nullptr},
#define ON_WM_QUERYDRAGICON()                                \
    {WM_QUERYDRAGICON,                                       \
     0,                                                      \
     0,                                                      \
     0,                                                      \
     AfxSig_hv,                                              \
     nullptr,                                                \
     afx_detail::Hv<ThisClass>(&ThisClass::OnQueryDragIcon), \
     nullptr},
#define ON_WM_HELPINFO()  \
    {                     \
        WM_HELP,          \
        0,                \
        0,                \
        0,                \
        AfxSig_bHELPINFO, \
        nullptr,          \
        nullptr,          \
        afx_detail::BHelpInfo<ThisClass>(&ThisClass::OnHelpInfo)},

// The root of every class with a message map.
class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;
    // Runs the handler of a command or control notification; FALSE when no
    // map of this class or its bases has one.
    virtual BOOL OnCmdMsg(UINT id, UINT code);

  protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Calls an entry's handler with the message's arguments.
    LRESULT Dispatch(const AFX_MSGMAP_ENTRY& entry, WPARAM wParam, LPARAM lParam);
};
