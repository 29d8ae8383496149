// Input method contexts (user): which input context a window uses. There
// is no input method here; a window's context only decides whether one
// would be shown, so programs can detach it.
#pragma once

#include "win/types.h"

typedef struct HIMC__* HIMC;

// Gives the window the context (null: none) and answers the one it had; a
// window starts with its thread's default context. Null for a window that
// does not exist.
HIMC WINAPI ImmAssociateContext(HWND hWnd, HIMC hIMC);
// The window's context (null when it has none) and its release.
HIMC WINAPI ImmGetContext(HWND hWnd);
BOOL WINAPI ImmReleaseContext(HWND hWnd, HIMC hIMC);
