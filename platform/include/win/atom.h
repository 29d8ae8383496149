// The process's local atom table (kernel): strings kept under 16-bit
// numbers, counted per add. "#123" and integer atoms are themselves.
#pragma once

#include "win/types.h"

ATOM WINAPI AddAtomW(LPCWSTR lpString);
ATOM WINAPI FindAtomW(LPCWSTR lpString);
UINT WINAPI GetAtomNameW(ATOM nAtom, LPWSTR lpBuffer, int nSize);
ATOM WINAPI DeleteAtom(ATOM nAtom);
