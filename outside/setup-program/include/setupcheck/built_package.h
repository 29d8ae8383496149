// The package a setup road installs, taken from the build tree: a target
// that calls korv_setup_road_package() in CMake gets the built files as
// KORV_PKG_* definitions, and this header turns them into Road::package,
// with stand-ins (their name as their bytes' only meaning) for the files of
// the data file's list that the road's tests do not need built.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace korv::setupcheck {

#if defined(KORV_PKG_UI) && defined(KORV_SETUP_DATA_DIR)
inline std::map<std::string, std::string> BuiltPackage(const std::string& standInFolder) {
    std::map<std::string, std::string> package = {
        {"ZUD1UIK.DLL", KORV_PKG_UI},  {"ZUD1SETK.DLL", KORV_PKG_SETUP}, {"ZUD1SETN.EXE", KORV_PKG_SETN},
        {"ZUD1UMN.dll", KORV_PKG_UMN}, {"ZUDLPTN.SYS", KORV_PKG_LPT},    {"ZUDMONK.DLL", KORV_PKG_MON},
        {"ZUDSMK.DLL", KORV_PKG_SMK},  {"ZUD1EMN.DLL", KORV_PKG_EMN},    {"ZUDPSWK.EXE", KORV_PKG_STATUS},
    };
    for (const char* f : {"ZUD1INFK.DAT", "ZUD1AINK.DAT", "ZUD1APP.DAT", "ZUD1AAPP.DAT", "ZUDZWAV.BIN"})
        package[f] = std::string(KORV_SETUP_DATA_DIR) + "/" + f;
    std::filesystem::create_directories(standInFolder);
    for (const char* f : {"ZUDRPCSK.EXE", "ZUD1K.DLL", "ZUDRENN.DLL", "ZUD1K.DAT", "ZUD1PMN.DLL", "ZUD1UNIK.EXE",
                          "ZUDONN.EXE", "ZUDAFEN.EXE", "ZUD1TRSK.EXE", "ZUDHT.BIN", "ZUD1.HLP"}) {
        std::ofstream(standInFolder + "/" + f) << "stand-in";
        package[f] = standInFolder + "/" + f;
    }
    return package;
}
#endif

}  // namespace korv::setupcheck
