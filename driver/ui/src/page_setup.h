// The Page Setup page, its layout preview controls and the settings
// summary (View Settings): the helpers the other pages, the document events
// and the tests share.
#pragma once

#include "page_setup_ids.h"
#include "ui_session.h"
#include "win/commctrl.h"

// --- Scales and paper ----------------------------------------------------
#define SCALE_MIN 10
#define SCALE_MAX 200
#define COPIES_MAX 999
#define ORDER_ICONS 16

// Index of a paper code in the page settings' paper table (exact 16-bit
// compare, first match); -1 when it is not there.
int FindPaperIndex(const PAGE_SETTINGS* ps, SHORT code);
// The scale in effect: dmScale under APPFLAG_APP_SCALE, else wManualScale.
SHORT GetEffectiveScale(const PAGE_SETTINGS* ps);
void SetEffectiveScale(PPAGE_SETTINGS ps, SHORT scale);
int GetOutputSizeScale(const PAGE_SETTINGS* ps);
// Rows p (page) and o (output) of the paper table, one of them a custom form.
int CustomFormScale(const PAGE_SETTINGS* ps, int p, int o);
int ClampScale(int percent);
void ValidatePageSize(PPAGE_SETTINGS ps);
void RestorePageSetupDefaults(PPAGE_SETTINGS ps);
// Brings the layout's index words into range (settings filled, profile
// applied): output paper outside the table -> the page paper's row,
// pages per sheet outside 0..4 -> 0, orders outside their items -> 0.
void NormalizeLayoutIndexes(PPAGE_SETTINGS ps);
BOOL IsDigitText(HWND hDlg, int id);
void GetPaperDisplayName(const PAPER_TABLE_ENTRY* entry, const CUSTOM_FORM_SLOT* slots, LPWSTR buffer, int size);
// The stored order word of a pages-per-sheet index (1..4); null for 0.
SHORT* OrderWord(PPAGE_SETTINGS ps, int pagesIndex);
// Box position <-> stored order: for 4, 8 and 9 pages items 1 and 2 swap.
int OrderItemFromStored(int pagesIndex, int stored);
int OrderStoredFromItem(int pagesIndex, int item);

INT_PTR CALLBACK PageSetupDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);

// --- Layout preview controls ---------------------------------------------
#define MPVIEW_SET_SETTINGS (WM_USER + 32)
#define MPVIEW_EXTRA_BYTES 30
#define MPVIEW_RECORD_OFFSET 8

void RegisterLayoutPreviewClasses(HINSTANCE hModule);
LRESULT CALLBACK LayoutImageWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK SettingsIconWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Sheet rectangle in a control of W x H pixels for the output paper.
RECT ComputeSheetRect(int W, int H, const PAGE_SETTINGS* ps);
int GetScaleRatio(const PAGE_SETTINGS* ps);
RECT ComputeContentRect(const RECT& sheet, int ratio);
// Cell `index` (0-based, row by row) for pages-per-sheet index 1..4.
RECT ComputeNupCellRect(const RECT& sheet, int pagesIndex, int orientation, int index);
// "A4->Letter [Scaling : Auto]" and the like.
void BuildPaperScalingLine(const PAGE_SETTINGS* ps, LPWSTR buffer, int size);
void UpdateLayoutPreview(HWND hDlg, PPAGE_SETTINGS ps);
void UpdateSettingsIcons(HWND hDlg, PPAGE_SETTINGS ps);
void UpdatePreviewScale(HWND hDlg, PPAGE_SETTINGS ps);

// --- Settings summary ------------------------------------------------------
// The settings a summary is built from; the Output Size selection travels
// in layout.dwOutputSize.
void SummarySettingsFromPage(const PAGE_SETTINGS* ps, SUMMARY_SETTINGS* out);
void BuildSummary(PSETTINGS_SUMMARY summary, const SUMMARY_SETTINGS* source);
BOOL CreateSummaryList(HWND hDlg, HWND hTabs, int listId, PSETTINGS_SUMMARY summary);
void ShowSummaryTab(PSETTINGS_SUMMARY summary, HWND hTabs, int tab);
// Help for the summary's tab control and list (WM_HELP, WM_CONTEXTMENU).
BOOL SummaryHelp(HWND hTabs, HWND hList, LPCWSTR helpFile, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR ShowViewSettings(HWND hPage, PPAGE_SETTINGS ps, int startTab);
INT_PTR CALLBACK ViewSettingsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
