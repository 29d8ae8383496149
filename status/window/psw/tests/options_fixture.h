// The status window's sounds, dialogs and help in this process: the built
// presentation library, the status manager's functions recorded here, the
// window's state set as the status road leaves it, and helpers to make
// waves, schemes and status records.
#pragma once

#include <cstdlib>
#include <cstring>

#include "job_window.h"
#include "options.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/scripted_user.h"
#include "plat/user.h"
#include "psw_machine.h"
#include "sound_schemes.h"

namespace options_test {

using namespace psw_test;
namespace script = plat::user::script;

// Waits for the retry thread, in simulated milliseconds: the tests' time
// scale makes this 100 s of real time, room enough for a loaded machine.
inline constexpr DWORD kRetryWaitMs = 100000000;

// The requests the dialogs and the window sent to the status manager.
inline std::vector<std::pair<DWORD, DWORD>>& Requests() { return job_test::Requests(); }

inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string PictureDir() {
    const char* dir = getenv("KORV_PICTURE_DIR");
    return dir ? dir : "";
}

// A wave that plays for no time: the device is free again at once, so one
// sound never makes the next one fail.
inline std::vector<BYTE> SilentWave() {
    // RIFF, WAVE, a 16-byte PCM "fmt " (mono, 8 bits, 11025 Hz), an empty "data".
    static const BYTE bytes[44] = {'R', 'I', 'F', 'F', 36,  0,    0,    0, 'W', 'A', 'V', 'E', 'f', 'm', 't',
                                   ' ', 16,  0,   0,   0,   1,    0,    1, 0,   0x11, 0x2B, 0,  0,   0x11, 0x2B,
                                   0,   0,   1,   0,   8,   0,    'd',  'a', 't', 'a', 0,    0,  0,   0};
    return std::vector<BYTE>(bytes, bytes + sizeof bytes);
}

inline bool WriteMachineFile(const std::u16string& path, const std::vector<BYTE>& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(f, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(f);
    return ok;
}

inline void SetString(HKEY key, const std::u16string& name, const std::u16string& value) {
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(char16_t)));
}

// HKLM "Software\Velto\KORV\SOUND\<key>", emptied; the caller closes it.
inline HKEY FreshSchemeKey(const std::u16string& key) {
    const std::u16string path = std::u16string(PSW_SOUND_ROOT) + u"\\" + key;
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    return k;
}

// Everything a status record's head and strings say that the rules read.
struct RecordSpec {
    DWORD printerStatus = 0, jobStatus = 0, pagePhase = 0;
    std::u16string user, machine;
};

inline std::vector<BYTE> MakeRecord(const RecordSpec& r) {
    std::vector<BYTE> out(sizeof(EMON_STATUS_BLOB), 0);
    auto put = [&](const std::u16string& s) -> DWORD {
        if (s.empty()) return 0;
        const DWORD at = DWORD(out.size());
        for (char16_t c : s) {
            out.push_back(BYTE(c));
            out.push_back(BYTE(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return at;
    };
    const DWORD machine = put(r.machine), user = put(r.user);
    auto* b = reinterpret_cast<EMON_STATUS_BLOB*>(out.data());
    b->cbSize = EMON_STATUS_BLOB_HEAD;
    b->dwPrinterStatus = r.printerStatus;
    b->dwJobStatus = r.jobStatus;
    b->dwPagePhase = r.pagePhase;
    b->dwJobId = 7;
    b->pszMachine = machine;
    b->pszUser = user;
    return out;
}

inline std::u16string CurrentUser() {
    WCHAR name[260] = {};
    DWORD n = 260;
    GetUserNameW(name, &n);
    return name;
}

class OptionsTest : public PswMachineTest {
protected:
    void SetUp() override {
        PswMachineTest::SetUp();
        if (HasFatalFailure()) return;
        plat::clock::SetScale(1000.0);  // retries 500 ms apart
        script::Reset();
        ResetSounds();
        Requests().clear();
        Win() = PswWindow{};
        Win().waveDevices = 1;
        Win().portKind = PSW_PORT_LOCAL;
        PswProcess& p = Psw();
        lstrcpynW(p.printerName, u"Office Laser", int(PSW_PRINTER_CCH));
        lstrcpynW(p.portName, u"LPT1:", int(PSW_PORT_CCH));
        p.isSecondModelGroup = FALSE;
        job_test::BindPresentationLibrary(ZUD1PMN_PATH);
        if (HasFatalFailure()) return;
        p.fn.OpenPrinter = job_test::FakeOpen;
        p.fn.ClosePrinter = job_test::FakeClient;
        p.fn.GetPrinterStatus = job_test::FakeStatus;
        p.fn.JobRequest = job_test::FakeRequest;
        p.fn.ChangePrinterName = job_test::FakeRename;
        p.fn.StartPolling = job_test::FakeClient;
        p.fn.StopPolling = job_test::FakeClient;
        p.client = reinterpret_cast<HANDLE>(uintptr_t(0x5150));
    }
    void TearDown() override {
        ResetSounds();
        if (Win().main && IsWindow(Win().main)) DestroyWindow(Win().main);
        // The window's WM_QUIT would end the next test's first dialog.
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
        FreeBoundLibraries();
        Psw().client = nullptr;
        Win() = PswWindow{};
        ::setenv("KORV_USER", "Administrator", 1);
        plat::machine::Reload();
        plat::clock::SetScale(1.0);
        PswMachineTest::TearDown();
    }

    // The window as the status window program has it (for command 120).
    void CreateMainWindow() {
        ASSERT_TRUE(RegisterPswClasses(GetModuleHandleW(nullptr)));
        ASSERT_NE(CreatePswWindow(GetModuleHandleW(nullptr)), nullptr);
        // At the tests' time scale the window's periodic timers would come
        // due faster than they are handled, and a dialog's loop would never
        // be idle for the scripted user; these tests need none of them.
        for (UINT id = 1; id < 16; ++id) {
            KillTimer(Win().main, id);
            Win().timer[id] = false;
        }
    }

    static void RunAs(const char* user) {
        ::setenv("KORV_USER", user, 1);
        plat::machine::Reload();
    }

    static void Save(HWND hwnd, const std::string& name) {
        if (PictureDir().empty()) return;
        EXPECT_TRUE(plat::user::SavePicture(hwnd, PictureDir() + "/" + name)) << name;
    }

    // The two schemes of the package's archive, as the setup writes them.
    void InstallSchemes() {
        std::string error;
        ASSERT_TRUE(psw_fixture::InstallSoundSchemes(ZUDZWAV_PATH,
                                                     {psw_fixture::StandardScheme(), psw_fixture::QuietScheme()}, &error))
            << error;
    }

    // The sounds the machine heard since the test began.
    static std::vector<script::SoundCall> Heard() { return script::Sounds(); }
};

}  // namespace options_test
