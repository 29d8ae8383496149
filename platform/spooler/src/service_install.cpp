// Puts the spooler service into a machine as Windows has it: the program as
// C:\WINDOWS\system32\spoolsv.exe and the auto-start service "Spooler".
#include <filesystem>

#include "plat/machine.h"
#include "plat/registry.h"
#include "spooler_internal.h"

namespace plat::spooler {

DWORD InstallService(const std::string& builtProgram) {
    using namespace detail;
    const auto folder = plat::machine::MapPath(std::u16string(kSystemDirectory));
    if (!folder) return ERROR_PATH_NOT_FOUND;
    std::error_code ec;
    std::filesystem::copy_file(builtProgram, *folder + "/spoolsv.exe",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return ERROR_FILE_NOT_FOUND;
    // Driver code loads the spooler's SPOOLSS.DLL from the system folder;
    // it is built beside the program.
    const auto spoolss = std::filesystem::path(builtProgram).parent_path() / "SPOOLSS.DLL";
    if (std::filesystem::exists(spoolss, ec))
        std::filesystem::copy_file(spoolss, *folder + "/SPOOLSS.DLL", std::filesystem::copy_options::overwrite_existing,
                                   ec);
    Key key;
    if (LONG rc = CreateKey(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Spooler", key)) return rc;
    const std::u16string image = u"%SystemRoot%\\system32\\spoolsv.exe";
    LONG rc = WriteValue(key.h, u"ImagePath", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                         static_cast<DWORD>((image.size() + 1) * sizeof(char16_t)));
    if (!rc) rc = WriteSz(key.h, u"DisplayName", u"Print Spooler");
    if (!rc) rc = WriteSz(key.h, u"ObjectName", u"LocalSystem");
    if (!rc) rc = WriteSz(key.h, u"Group", u"SpoolerGroup");
    if (!rc) rc = WriteDword(key.h, u"Type", 0x110);  // own process, interactive
    if (!rc) rc = WriteDword(key.h, u"Start", 2);     // automatic
    if (!rc) rc = WriteDword(key.h, u"ErrorControl", 1);
    return static_cast<DWORD>(rc);
}

}  // namespace plat::spooler
