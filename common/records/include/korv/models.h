// The printer models of the product and their two groups, which choose
// halftone files, data files, help files and the engine's model row.
#pragma once

#include "win/types.h"

#define KORV_MODEL_A10 u"Velto QMT-A10"
#define KORV_MODEL_C40 u"Velto Tarnel QMT-C40"
#define KORV_MODEL_A20 u"Velto QMT-A20"
#define KORV_MODEL_B30 u"Velto Tarnel QMT-B30"

#define KORV_MONITOR_NAME u"KORV Monitor"

// The four driver names; callers that need a particular order (the
// uninstaller's) keep their own list.
inline constexpr LPCWSTR PRODUCT_MODELS[4] = {KORV_MODEL_A10, KORV_MODEL_A20, KORV_MODEL_C40,
                                              KORV_MODEL_B30};
inline constexpr LPCWSTR MODEL_GROUP_1[2] = {KORV_MODEL_A10, KORV_MODEL_C40};
inline constexpr LPCWSTR MODEL_GROUP_2[2] = {KORV_MODEL_A20, KORV_MODEL_B30};
