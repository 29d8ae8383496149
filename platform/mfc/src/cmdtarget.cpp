// Message maps: finding an entry through a class and its bases, and
// calling its handler with the type it was stored with.
#include "mfc/cmdtarget.h"

// The root of each chain: the missing base getter ends the walk in FindEntry, and the sole entry
// is the end marker. Both tables are static because callers keep pointers to them.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, AfxSig_end, nullptr, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the given class towards its bases and returns the first match, so a derived class's
// entry wins over a base's.
const AFX_MSGMAP_ENTRY* afx_detail::FindEntry(const AFX_MSGMAP* map, UINT message, UINT code,
                                              UINT id) {
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->nSig != AfxSig_end; ++e) {
            if (e->nMessage != message) continue;
            // Code and id count for commands alone. An entry for ids 100 to 109 takes 105 if the
            // code is equal too.
            if (message == WM_COMMAND && (e->nCode != code || id < e->nID || id > e->nLastID))
                continue;
            return e;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code) {
    const AFX_MSGMAP_ENTRY* e = afx_detail::FindEntry(GetMessageMap(), WM_COMMAND, code, id);
    if (!e) return FALSE;
    // The handler gets no message parameters. TRUE reports that an entry was found, not what the
    // handler did.
    Dispatch(*e, 0, 0);
    return TRUE;
}

// nSig tells which member pointer the entry holds, and the call must use that very type. A null
// handler or an unknown signature gives 0.
LRESULT CCmdTarget::Dispatch(const AFX_MSGMAP_ENTRY& entry, WPARAM wParam, LPARAM lParam) {
    switch (entry.nSig) {
        case AfxSig_vv:
            if (entry.pfn) (this->*entry.pfn)();
            return 0;
        case AfxSig_hv:
            return entry.pfnHv ? reinterpret_cast<LRESULT>((this->*entry.pfnHv)()) : 0;
        case AfxSig_bHELPINFO:
            return entry.pfnHelpInfo
                       ? (this->*entry.pfnHelpInfo)(reinterpret_cast<HELPINFO*>(lParam))
                       : 0;
        default:
            return 0;
    }
}
