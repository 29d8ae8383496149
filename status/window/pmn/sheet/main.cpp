// pmn-sheet: draws every display of the presentation library into a window
// and saves each as a PNG, with a contact sheet of them all.
//
//   pmn-sheet OUT_DIR [--library PATH]
// Without --library, ZUD1PMN.DLL is loaded by name (the program's folder
// first, as the status window finds it).
#include <cstdio>
#include <filesystem>
#include <string>

#include "sheet.h"
#include "windows.h"

int main(int argc, char** argv) {
    std::string out, library;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else if (out.empty() && !a.starts_with("-")) {
            out = a;
        } else {
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: pmn-sheet OUT_DIR [--library PATH]\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const std::u16string name = library.empty() ? u"ZUD1PMN.DLL" : std::u16string(library.begin(), library.end());
    HMODULE module = LoadLibraryW(name.c_str());
    if (!module) {
        std::fprintf(stderr, "pmn-sheet: cannot load %s (error %u)\n", library.empty() ? "ZUD1PMN.DLL" : library.c_str(),
                     GetLastError());
        return 1;
    }
    const pmn_sheet::Result r = pmn_sheet::DrawAll(module, out);
    for (const auto& d : r.codes)
        std::printf("%s  %u  %s%s%s\n", d.file.c_str(), d.code, d.title.c_str(), d.sound.empty() ? "" : "  sound ",
                    d.sound.c_str());
    if (!r.contactSheet.empty()) std::printf("%s\n", r.contactSheet.c_str());
    FreeLibrary(module);
    if (!r.error.empty()) {
        std::fprintf(stderr, "pmn-sheet: %s\n", r.error.c_str());
        return 1;
    }
    return 0;
}
