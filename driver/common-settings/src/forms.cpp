// Custom forms bound to the spooler's form database by name.
#include <cstring>

#include "korv/settings.h"
#include "korv/settings_spooler.h"
#include "windows.h"

namespace {

// Ties the three custom form slots to forms in the spooler's database through a name stored per
// slot in printer data. Loading lists the forms once, reads each slot's stored name and looks for
// a valid form so named, falling back on a default sheet. Saving writes the names alone, so a
// slot's size comes from the form database again at the next load. The byte count here serves both
// directions.
constexpr DWORD kNameBytes = 128;  // written and read size of a "CustomPaperName" value

LPWSTR W(const WCHAR* s) { return const_cast<LPWSTR>(s); }

}  // namespace

// Returns FALSE with an empty string when the slot is out of range or the value cannot be read. A
// buffer too small for one character is refused before it is touched.
BOOL ReadCustomPaperName(HANDLE hPrinter, LPWSTR pBuffer, DWORD cbBuffer, int slot) {
    WCHAR value[20];
    if (cbBuffer < sizeof(WCHAR)) return FALSE;
    pBuffer[0] = 0;
    if (!GetCustomPaperValueName(value, 20, slot)) return FALSE;
    DWORD type = 0, needed = 0;
    if (GetPrinterDataW(hPrinter, value, &type, reinterpret_cast<LPBYTE>(pBuffer), cbBuffer,
                        &needed) != ERROR_SUCCESS) {
        pBuffer[0] = 0;
        return FALSE;
    }
    // A value stored without its terminator still ends inside the buffer.
    pBuffer[cbBuffer / sizeof(WCHAR) - 1] = 0;
    return TRUE;
}

BOOL WriteCustomPaperName(HANDLE hPrinter, LPCWSTR pName, DWORD cbName, int slot) {
    WCHAR value[20];
    if (!GetCustomPaperValueName(value, 20, slot)) return FALSE;
    return SetPrinterDataW(hPrinter, value, REG_SZ, reinterpret_cast<LPBYTE>(W(pName)), cbName) ==
           ERROR_SUCCESS;
}

// A failed write does not stop the loop, so later names are still stored and the result reports
// that at least one failed. Each name array must span kNameBytes, since that many bytes are passed
// on whatever the string's length.
BOOL SaveCustomFormNames(HANDLE hPrinter, const CUSTOM_FORM_SLOT* pSlots, int count) {
    BOOL ok = TRUE;
    for (int i = 0; i < count && i < CUSTOM_FORM_SLOTS; ++i)
        if (!WriteCustomPaperName(hPrinter, pSlots[i].name, kNameBytes, i)) ok = FALSE;
    return ok;
}

// Accepts user-defined portrait forms within the size limits. Form sizes are in thousandths of a
// millimetre, so the width runs from 76.2 to 215.9 mm and the height from 127 to 355.6 mm.
BOOL IsValidCustomForm(HMODULE hModule, const FORM_INFO_1W* pForm) {
    if (!pForm || pForm->Flags != FORM_USER) return FALSE;
    const LONG w = pForm->Size.cx, h = pForm->Size.cy;
    const RECTL& a = pForm->ImageableArea;
    if (h < 127000 || h > 355600 || w < 76200 || w > 215900 || h < w) return FALSE;
    // At least 5 mm must stay unprintable on each side, and the next test asks for a printable
    // area of 50 x 100 mm or more.
    if (a.left < 5000 || a.top < 5000 || w - a.right < 5000 || h - a.bottom < 5000) return FALSE;
    if (a.bottom - a.top < 100000 || a.right - a.left < 50000) return FALSE;
    if (!pForm->pName) return FALSE;
    // The names that LoadCustomFormName gives to unbound slots are reserved, so a form bearing one
    // cannot be mistaken for a default slot.
    for (int slot = 0; slot < CUSTOM_FORM_SLOTS; ++slot) {
        WCHAR reserved[CUSTOM_FORM_NAME_CHARS] = {};
        LoadStringW(hModule, IDS_CUSTOM_FORM1 + slot, reserved, CUSTOM_FORM_NAME_CHARS);
        if (lstrcmpW(pForm->pName, reserved) == 0) return FALSE;
    }
    return TRUE;
}

// The first call asks for the size, the second fills the block. The form names live inside that
// same block, so they die with FreeFormList. Failure gives null and a count of 0.
PFORM_INFO_1W AllocFormList(HANDLE hPrinter, PDWORD pCount) {
    *pCount = 0;
    DWORD needed = 0, returned = 0;
    EnumFormsW(hPrinter, 1, nullptr, 0, &needed, &returned);
    if (needed == 0) return nullptr;
    auto* block = static_cast<LPBYTE>(LocalAlloc(LPTR, needed));
    if (!block) return nullptr;
    if (!EnumFormsW(hPrinter, 1, block, needed, &needed, &returned)) {
        LocalFree(block);
        return nullptr;
    }
    *pCount = returned;
    return reinterpret_cast<PFORM_INFO_1W>(block);
}

void FreeFormList(PFORM_INFO_1W pForms) {
    if (pForms) LocalFree(pForms);
}

// Without a form list the slots are left as they were and FALSE is returned. With one, a slot that
// finds no match gets defaults and the call still succeeds.
BOOL LoadCustomFormSlots(HMODULE hModule, HANDLE hPrinter, PCUSTOM_FORM_SLOT pSlots, int count,
                         BOOL bMetric) {
    DWORD forms = 0;
    PFORM_INFO_1W list = AllocFormList(hPrinter, &forms);
    if (!list || forms == 0) {
        FreeFormList(list);
        return FALSE;
    }
    for (int i = 0; i < count && i < CUSTOM_FORM_SLOTS; ++i) {
        CUSTOM_FORM_SLOT& slot = pSlots[i];
        WCHAR bound[kNameBytes / sizeof(WCHAR)];
        const FORM_INFO_1W* match = nullptr;
        if (ReadCustomPaperName(hPrinter, bound, sizeof(bound), i)) {
            for (DWORD f = 0; f < forms && !match; ++f)
                if (IsValidCustomForm(hModule, &list[f]) && lstrcmpW(list[f].pName, bound) == 0)
                    match = &list[f];
        }
        // Clearing the slot also sets unit to 0, tenths of a millimetre, which both branches below
        // rely on.
        std::memset(&slot, 0, sizeof(slot));
        if (match) {
            // Thousandths of a millimetre become tenths: a form 210000 wide is stored as 2100.
            slot.cx = WORD(match->Size.cx / 100);
            slot.cy = WORD(match->Size.cy / 100);
            slot.left = match->ImageableArea.left / 100;
            slot.top = match->ImageableArea.top / 100;
            slot.right = match->ImageableArea.right / 100;
            slot.bottom = match->ImageableArea.bottom / 100;
            CopyStringN(slot.name, match->pName, CUSTOM_FORM_NAME_CHARS);
        } else {
            if (bMetric) {
                slot.cx = 2100, slot.cy = 2970;
                slot.left = 50, slot.top = 50, slot.right = 2050, slot.bottom = 2920;
            } else {
                // This is 8.5 x 11 inches in tenths of a millimetre, not in thousandths of an
                // inch, because unit stays 0 here.
                slot.cx = 2159, slot.cy = 2794;
                slot.left = 50, slot.top = 50, slot.right = 2109, slot.bottom = 2744;
            }
            LoadCustomFormName(hModule, slot.name, CUSTOM_FORM_NAME_CHARS, i);
        }
    }
    FreeFormList(list);
    return TRUE;
}
