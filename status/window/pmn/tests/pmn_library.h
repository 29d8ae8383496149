// The built ZUD1PMN.DLL, loaded once per test program, with its exports.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "korv/psw.h"
#include "korv/status_manager.h"
#include "windows.h"

namespace pmn_test {

// Loads the library on the first call of Pmn() and keeps its exports as typed pointers for the
// tests. A failed load leaves every member null, so callers check module before using a pointer.
// Two helpers build a status head and read a string resource.
struct Library {
    HMODULE module = nullptr;
    PFN_PSM_GETFILENAME GetFileName = nullptr;
    PFN_PSM_GETPSWINFO GetPSWInfo = nullptr;
    PFN_PSM_CREATETOOLBAR CreateToolbar = nullptr;
    PFN_PSM_GETPSWDISPLAY GetPSWDisplay = nullptr;
    PFN_PSM_GETMENUHELPTEXT GetMenuHelpText = nullptr;
    PFN_PSM_GETTOOLTIPTEXT GetToolTipText = nullptr;
    PFN_PSM_PRINTERSPECIFICPROC PrinterSpecificProc = nullptr;
};

// The static local runs the load once, and a failure is remembered rather than retried. Nothing
// frees the module, so its pointers stay valid until the program ends.
inline const Library& Pmn() {
    static const Library lib = [] {
        Library l;
        std::u16string path;
        // Widening one char at a time is right only for an ASCII path.
        for (const char* p = ZUD1PMN_PATH; *p; ++p) path += char16_t(*p);
        l.module = LoadLibraryW(path.c_str());
        if (!l.module) return l;
        auto bind = [&](auto& fn, const char* name) {
            // A missing export leaves its pointer null without reporting it.
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(GetProcAddress(l.module, name));
        };
        bind(l.GetFileName, "PSM_GetFileName");
        bind(l.GetPSWInfo, "PSM_GetPSWInfo");
        bind(l.CreateToolbar, "PSM_CreateToolbar");
        bind(l.GetPSWDisplay, "PSM_GetPSWDisplay");
        bind(l.GetMenuHelpText, "PSM_GetMenuHelpText");
        bind(l.GetToolTipText, "PSM_GetToolTipText");
        bind(l.PrinterSpecificProc, "PSM_PrinterSpecificProc");
        return l;
    }();
    return lib;
}

// A status head with the two words and the page counts that decide a display.
inline EMON_STATUS_BLOB Status(DWORD printer, DWORD job, DWORD total = 0, DWORD printed = 0) {
    // Fields not set below stay zero.
    EMON_STATUS_BLOB b{};
    b.cbSize = EMON_STATUS_BLOB_HEAD;
    b.dwPrinterStatus = printer;
    b.dwJobStatus = job;
    b.dwTotalPages = total;
    b.dwPagesPrinted = printed;
    return b;
}

// LoadStringW returns 0 for a missing id, so missing and empty strings both come back empty. Texts
// over 511 characters are cut.
inline std::u16string LoadText(HMODULE module, UINT id) {
    WCHAR buffer[512];
    const int n = LoadStringW(module, id, buffer, 512);
    return std::u16string(buffer, buffer + (n > 0 ? n : 0));
}

}  // namespace pmn_test
