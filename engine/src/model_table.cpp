/*
 * Maps driver names to model rows and translates paper codes between the DEVMODE and printer
 * numbering. A row found by EmonFindModelRow supplies the hooks through which the engine gets its
 * model-specific behaviour: status values, page timing, setup changes and the source record. Both
 * rows use the same hooks, which write to the engine's status or to the caller's buffer while the
 * tables stay constant. Position matters in both tables, because some lookups rely on the second
 * model row and on the last paper code.
 */
#include "model_table.h"

#include <cstring>

#include "engine.h"

namespace {

WORD Word(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }

void PutDword(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

void StatusHook(EMON_ENGINE* engine) {
    engine->status.dwModelInfo1 = 1;
    engine->status.dwModelInfo2 = 1;
}

void PageHook(EMON_ENGINE* engine, const BYTE* setup) {
    EMON_STATUS& s = engine->status;
    s.dwSourceIndex = setup[EMON_SETUP_SOURCE];
    s.dwSourceParam = setup[EMON_SETUP_COMPANION];
    s.dwJobOverheadMs = 8700;
    const DWORD h = EmonPageGeometry(setup).dwHeight;
    // A height of 3507 gives 5751 + 1750 = 7501 ms and an adjustment of 1250. A height of 2000
    // gives 3280 + 4250 = 7530 ms and -1250; the LONG cast keeps that subtraction signed.
    const DWORD k = h < 3035 ? 4250 : 1750;
    s.dwPageTimeMs = h * 1640 / 1000 + k;
    s.dwPageTimeAdjustMs = 3000 - LONG(k);
}

void SourceHook(EMON_ENGINE*, BYTE* setup) { setup[EMON_SETUP_SOURCE] = 0; }
void CompanionHook(EMON_ENGINE*, BYTE* setup) { setup[EMON_SETUP_COMPANION] = 0; }

BOOL SourcesHook(EMON_ENGINE* engine, LPBYTE out, DWORD outSize, LPDWORD count) {
    constexpr DWORD kRecord = 32;
    if (count) *count = kRecord;
    // A missing or short buffer still returns TRUE, with the needed size in count, so a caller
    // must compare sizes to know whether anything was written.
    if (!out || outSize < kRecord) return TRUE;
    std::memset(out, 0, kRecord);
    PutDword(out, kRecord);
    PutDword(out + 4, 4);
    // While the printer cannot be reached, the record keeps its two leading values and zeros for
    // the paper.
    if (engine->printerStatus & EMON_PS_COMM_ERRORS) return TRUE;
    for (size_t i = 0; i < EMON_PAPER_SOURCES; ++i) {
        const BYTE* entry = engine->paperInfo + i * EMON_PAPER_ENTRY;
        // The first entry whose byte 1 is zero is reported and the others are ignored; with none,
        // the paper fields stay zero.
        if (entry[1] != 0) continue;
        PutDword(out + 8, entry[0]);
        PutDword(out + 12, EmonDevmodePaperCode(entry[3]));
        PutDword(out + 16, Word(entry + 4));
        PutDword(out + 20, Word(entry + 6));
        break;
    }
    return TRUE;
}

bool SameAscii(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = char(x - 32);
        if (y >= 'a' && y <= 'z') y = char(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

}  // namespace

// EmonRowTakesPortsFiveSix refers to the second row by its index, so a row inserted before it
// would change which models get those ports.
const EMON_MODEL_ROW g_EmonModelRows[] = {
    {"MDL:QMT-A10;", u"Velto QMT-A10", "MDL:Tarnel QMT-C40;", u"Velto Tarnel QMT-C40", 420, StatusHook, PageHook,
     SourceHook, CompanionHook, SourcesHook},
    {"MDL:QMT-A20;", u"Velto QMT-A20", "MDL:Tarnel QMT-B30;", u"Velto Tarnel QMT-B30", 420, StatusHook, PageHook,
     SourceHook, CompanionHook, SourcesHook},
    {nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// "User Defined" must stay last: the lookups below fall back on the last entry.
const EMON_PAPER_CODE g_EmonPaperCodes[] = {
    {1, 13, u"Letter"},     {5, 12, u"Legal"},      {7, 10, u"Executive"},   {9, 2, u"A4"},
    {11, 3, u"A5"},         {13, 7, u"B5"},         {20, 22, u"Env #10"},    {27, 24, u"Env DL"},
    {28, 21, u"Env C5"},    {37, 23, u"Monarch"},   {43, 14, u"Post Card"},  {570, 64, u"Index Card"},
    {91, 26, u"Youkei 4"},  {31, 28, u"Youkei 2"},  {0, 19, u"User Defined"},
};
const size_t g_EmonPaperCodeCount = sizeof g_EmonPaperCodes / sizeof g_EmonPaperCodes[0];

const EMON_MODEL_ROW* EmonFindModelRow(LPCWSTR driverName) {
    if (!driverName) return nullptr;
    for (const EMON_MODEL_ROW* row = g_EmonModelRows; row->pszModel1; ++row)
        if (EmonSameNoCase(row->pszDriver1, driverName) || EmonSameNoCase(row->pszDriver2, driverName)) return row;
    return nullptr;
}

bool EmonRowTakesPortsFiveSix(const EMON_MODEL_ROW* row) {
    const EMON_MODEL_ROW& second = g_EmonModelRows[1];
    return row && (SameAscii(row->pszModel1, second.pszModel1) || SameAscii(row->pszModel1, second.pszModel2));
}

DWORD EmonPrinterPaperCode(DWORD devmodeCode) {
    // Stops before the last entry, which is the fallback; code 0 and unknown codes both give 19.
    for (size_t i = 0; i + 1 < g_EmonPaperCodeCount; ++i)
        if (g_EmonPaperCodes[i].dwDevmodeCode == devmodeCode) return g_EmonPaperCodes[i].dwPrinterCode;
    return g_EmonPaperCodes[g_EmonPaperCodeCount - 1].dwPrinterCode;
}

DWORD EmonDevmodePaperCode(DWORD printerCode) {
    for (size_t i = 0; i < g_EmonPaperCodeCount; ++i)
        if (g_EmonPaperCodes[i].dwPrinterCode == printerCode) return g_EmonPaperCodes[i].dwDevmodeCode;
    return 0;
}

LPCWSTR EmonPaperName(DWORD printerCode) {
    for (size_t i = 0; i < g_EmonPaperCodeCount; ++i)
        if (g_EmonPaperCodes[i].dwPrinterCode == printerCode) return g_EmonPaperCodes[i].pszName;
    return g_EmonPaperCodes[g_EmonPaperCodeCount - 1].pszName;
}

EMON_PAGE_GEOMETRY EmonPageGeometry(const BYTE* setup) {
    // Bits 0-1 of the resolution byte shift the width and bits 4-5 the height. With 0x11, 4960 by
    // 7014 becomes 2480 by 3507.
    const BYTE res = setup[EMON_SETUP_RESOLUTION];
    return {setup[EMON_SETUP_PAPER], DWORD(Word(setup + EMON_SETUP_WIDTH) >> (res & 3)),
            DWORD(Word(setup + EMON_SETUP_HEIGHT) >> ((res >> 4) & 3))};
}
