// korv-demo-psw-dialogs OUT_DIR ZUD1PMN ZUDZWAV: the demo's step for the
// status window's dialogs, in a process that carries the status window
// program's resources, on the demo's machine (its environment names it).
// Two sound schemes are installed as the setup installs them, from the
// waves of the sound archive; then Status Options (with each scheme
// chosen), Port Setting on "LPT1:" whose port offers ECP without DMA
// ("Attribute" 4) and About are drawn into PNG files. It prints one line
// for the demo's report: "done DETAIL" or "failed DETAIL".
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dialog_ids.h"
#include "options.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "sound_schemes.h"

namespace {

namespace script = plat::user::script;

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += c < 0x80 ? char(c) : '?';
    return out;
}

// The port key's DWORD values, to be put back after the picture.
struct PortValues {
    bool existed = false;
    std::vector<std::pair<std::u16string, std::optional<DWORD>>> values;
};

std::optional<DWORD> ReadPortDword(HKEY key, LPCWSTR name) {
    DWORD data = 0, size = 4, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return data;
}

std::string Run(const std::string& out, const std::string& pmnPath, const std::string& archive) {
    PswProcess& p = Psw();
    lstrcpynW(p.printerName, u"Velto QMT-A20", int(PSW_PRINTER_CCH));
    lstrcpynW(p.portName, u"LPT1:", int(PSW_PORT_CCH));
    p.isSecondModelGroup = TRUE;
    p.pmn = LoadLibraryW(Wide(pmnPath).c_str());
    if (!p.pmn) return "failed ZUD1PMN.DLL did not load";
    p.fn.GetFileName = reinterpret_cast<PFN_PSM_GETFILENAME>(GetProcAddress(p.pmn, "PSM_GetFileName"));

    std::string error;
    const auto standard = psw_fixture::StandardScheme(), quiet = psw_fixture::QuietScheme();
    if (!psw_fixture::InstallSoundSchemes(archive, {standard, quiet}, &error)) return "failed " + error;
    PswWindow& w = Win();
    w.waveDevices = waveOutGetNumDevs();
    w.portKind = PSW_PORT_LOCAL;
    LoadSoundScheme(ReadSoundScheme(p.printerName));

    std::vector<std::string> files;
    std::string problems;
    auto save = [&](HWND hwnd, const std::string& name) {
        if (plat::user::SavePicture(hwnd, out + "/" + name)) files.push_back(name);
        else problems += " " + name + " not written;";
    };

    // Status Options: the installed schemes in the combo box, each chosen once.
    std::vector<std::u16string> offered;
    script::Then([&](HWND d) {
        HWND combo = GetDlgItem(d, IDC_OPT_SCHEME);
        offered = script::Items(combo);
        save(d, "psw-status-options.png");
        script::Choose(combo, quiet.title);
        script::Click(GetDlgItem(d, IDC_OPT_SOUND_WARNINGS));
        save(d, "psw-status-options-quiet.png");
        script::Click(GetDlgItem(d, IDCANCEL));
    });
    ShowDialog(nullptr, IDD_STATUS_OPTIONS);

    // Port Setting on "LPT1:" with "Attribute" 4; the engine's values come back afterwards.
    const std::u16string portKey = PortSettingsKey(p.portName);
    PortValues kept;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, portKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        kept.existed = true;
        for (LPCWSTR name : {u"CurrentMode", u"Attribute"}) kept.values.push_back({name, ReadPortDword(key, name)});
        RegCloseKey(key);
    }
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, portKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return "failed the port key of LPT1: cannot be written";
    const DWORD attribute = 4, mode = 1;
    RegSetValueExW(key, u"Attribute", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attribute), 4);
    RegSetValueExW(key, u"CurrentMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode), 4);
    bool ecpOffered = false, dmaOffered = true;
    script::Then([&](HWND d) {
        ecpOffered = script::Enabled(GetDlgItem(d, IDC_PORT_ECP));
        dmaOffered = script::Enabled(GetDlgItem(d, IDC_PORT_ECP_DMA));
        save(d, "psw-port-setting.png");
        script::Click(GetDlgItem(d, IDCANCEL));
    });
    ShowDialog(nullptr, IDD_PORT_SETTING);
    if (kept.existed) {
        for (const auto& [name, value] : kept.values) {
            if (value) RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value), 4);
            else RegDeleteValueW(key, name.c_str());
        }
        RegCloseKey(key);
    } else {
        RegCloseKey(key);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, portKey.c_str());
    }

    // About.
    std::u16string model, version;
    script::Then([&](HWND d) {
        model = script::Text(GetDlgItem(d, IDC_ABOUT_MODEL));
        version = script::Text(GetDlgItem(d, IDC_ABOUT_VERSION));
        save(d, "psw-about.png");
        script::Click(GetDlgItem(d, IDOK));
    });
    ShowDialog(nullptr, IDD_ABOUT);
    FreeSoundScheme();

    if (!problems.empty()) return "failed" + problems;
    std::string schemes;
    for (const auto& t : offered) schemes += (schemes.empty() ? "" : ", ") + Narrow(t);
    std::string detail = "Status Options offers the schemes " + schemes +
                         " (psw-status-options.png, psw-status-options-quiet.png); Port Setting on LPT1: with "
                         "Attribute 4 offers " +
                         std::string(ecpOffered ? "ECP without DMA" : "no ECP") +
                         (dmaOffered ? " and ECP with DMA" : ", not ECP with DMA") +
                         " (psw-port-setting.png); About shows " + Narrow(model) + " " + Narrow(version) +
                         " (psw-about.png)";
    if (offered.size() < 2 || !ecpOffered || dmaOffered || version != u"1.10.1.014") return "failed " + detail;
    return "done " + detail;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: korv-demo-psw-dialogs OUT_DIR ZUD1PMN.DLL ZUDZWAV.BIN\n");
        return 2;
    }
    const std::string line = Run(argv[1], argv[2], argv[3]);
    std::printf("%s\n", line.c_str());
    return line.rfind("done", 0) == 0 ? 0 : 1;
}
