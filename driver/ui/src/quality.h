// The Finishing and Quality pages, their dialogs (Preferences, More
// Options, About) and the helpers the tests and the profile code share.
#pragma once

#include "quality_ids.h"
#include "ui_session.h"

// --- Brightness and contrast ----------------------------------------------
#define SHOWN_MIN (-80)
#define SHOWN_MAX 80
#define SIGNED_NUMBER_CHARS 16

// Shown (-80..80) from stored (10..90) and back; an odd shown value is
// stored as the even value next to it towards zero.
int ShownFromStored(int stored);
int StoredFromShown(int shown);
// Keeps a leading minus and the digits 0-9 of `text`, at most `limit`
// characters, the number held to min..max (saturating). Answers 0 for an
// empty text, -1 when the result differs from the text, else 1.
int FilterSignedNumber(LPCWSTR text, LPWSTR result, int limit, int max, int min);

// --- Version ------------------------------------------------------------------
// The fixed file version of a file; FALSE with both 0 when it has none.
BOOL ReadFileVersion(LPCWSTR path, DWORD* pMostSignificant, DWORD* pLeastSignificant);
// The version of this library's own file.
BOOL GetLibraryVersion(DWORD* pMostSignificant, DWORD* pLeastSignificant);
// "1.20.3.045", or "Unknown" when there is no version.
void FormatVersionText(BOOL known, DWORD ms, DWORD ls, LPWSTR buffer, int size);

// --- Toner density --------------------------------------------------------------
#define DENSITY_POSITIONS 5
int DensityFromPosition(int position);   // 0..4 -> 0, 15, 31, 47, 63; else 31
int PositionFromDensity(int density);    // a value of no step -> 2

// --- Printer connections ---------------------------------------------------------
// The first printer of this product's drivers, local or connected, whose
// name is this printer's; TRUE when there is one.
BOOL FindModelConnection(HANDLE hPrinter, LPWSTR pPrinterName, LPWSTR pPortName, LPWSTR pDriverName);

// --- Help --------------------------------------------------------------------------
typedef struct _HELP_RANGE {
    int first, last, help;
} HELP_RANGE;
int FindHelpId(const HELP_RANGE* table, size_t count, int control);
// WM_HELP, WM_CONTEXTMENU and WM_RBUTTONUP of a page or dialog: popup help
// for F1, the pair and a terminating zero pair for the context menu; the
// controls in `asGroup` are reported as `group`. TRUE when handled.
BOOL HandleContextHelp(HWND hDlg, LPCWSTR helpFile, const HELP_RANGE* table, size_t count, UINT msg, WPARAM wParam,
                       LPARAM lParam, const int* asGroup = nullptr, size_t groupCount = 0, int group = 0);

// --- Pages and dialogs -------------------------------------------------------------
INT_PTR CALLBACK QualityDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK FinishingDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PreferencesDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK MoreOptionsDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
// The slider keyboard filter of the Quality page's two sliders.
LRESULT CALLBACK QualitySliderProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Draws the collate picture (ticked or not) at the top left of `dc`.
void DrawCollatePicture(HDC dc, BOOL collated);
