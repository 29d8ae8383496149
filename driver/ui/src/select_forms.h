// The Select Forms page and the Change Forms dialog: the three form slots
// of the printer bound to forms of the spooler.
#pragma once

#include "ui_session.h"

// A value in micrometres as "%d.%02d" centimetres or inches and the unit.
void FormatFormSize(LPWSTR pText, LONG value, BOOL bInches);
// The six sizes of a form (or zeros) into the value texts of either dialog.
void ShowFormSizes(HWND hDlg, const FORM_INFO_1W* pForm, BOOL bInches);
// The first form of exactly this name, or null.
const FORM_INFO_1W* FindFormByName(const FORM_INFO_1W* pForms, DWORD count, LPCWSTR pName);
void SlotFromForm(PCUSTOM_FORM_SLOT pSlot, const FORM_INFO_1W* pForm);
// The slot as a form; its name points into the slot.
void FormFromSlot(PFORM_INFO_1W pForm, const CUSTOM_FORM_SLOT* pSlot);
// TRUE unless another slot than the one being changed has the name.
BOOL IsFormNameFree(LPCWSTR pName, const CUSTOM_FORM_SLOT* pSlots, DWORD changing);
// The spooler's forms that a slot may take, in the spooler's order; each
// item's data is its index in the list. The number of items.
int FillValidFormList(HWND hList, const FORM_INFO_1W* pForms, DWORD count, int selection);
INT_PTR CALLBACK ChangeFormsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
