// Status Options, Port Setting and About as a user meets them, what they
// store and ask of the status manager, and the help of the window and its
// dialogs.
#include <optional>

#include "dialog_ids.h"
#include "options_fixture.h"

namespace {

using namespace options_test;

// Gives nullopt when the key is missing, the value is missing or its type is not REG_DWORD, so a
// test can tell a value that was never written from a stored 0. The size passed in is 4, so longer
// data fails the query instead of overrunning the variable. The key is closed before the result is
// judged, which keeps the early return from leaking the handle.
std::optional<DWORD> ReadDword(HKEY root, const std::u16string& key, LPCWSTR value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD data = 0, size = 4, type = 0;
    const LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return data;
}

std::optional<std::u16string> ReadText(HKEY root, const std::u16string& key, LPCWSTR value) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    WCHAR data[300] = {};
    // Offers two bytes less than the buffer holds: 598 of 600, or 299 characters. The last
    // character therefore stays zero from the initialiser, and the text is terminated even if the
    // registry data has no terminator. Longer text makes the query fail and comes back as nullopt.
    DWORD size = sizeof data - 2, type = 0;
    const LONG rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::u16string(data);
}

// RegOpenKeyExW never creates a key, so asking does not disturb what is being checked. A key that
// exists but cannot be opened for reading also counts as missing.
bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }

// Fixture for the dialog tests. It adds two sound scheme keys to the installed ones, runs a dialog
// together with a callback that plays the user, and prepares the registry key of a printer port.
class DialogTest : public OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // looked for here before the schemes are installed on a half-built fixture.
        if (HasFatalFailure()) return;
        InstallSchemes();
        // A scheme whose title begins like "Standard" and comes first.
        HKEY key = FreshSchemeKey(u"Calm");
        // The key name "Calm" and the title "Standard Calm" differ on purpose for the tests below:
        // the list shows titles, while the user's "Sound" value stores the key name.
        SetString(key, u"Title", u"Standard Calm");
        SetString(key, u"PaperJam", psw_fixture::PackageFolder() + u"\\ZUDCOVER.WAV");
        RegCloseKey(key);
        // A key without a title is no scheme to offer.
        RegCloseKey(FreshSchemeKey(u"Untitled"));
    }

    // Runs the dialog with what the user does in it; its result.
    static INT_PTR Run(int id, std::function<void(HWND)> user) {
        // The callback is handed over before the dialog opens, because ShowDialog returns only
        // with the dialog's result. Each callback has to end the dialog itself with a click on OK
        // or Cancel. It may capture the caller's locals by reference, since they outlive this
        // call.
        script::Then(std::move(user));
        return ShowDialog(nullptr, id);
    }

    // Built from the printer name at the time of the call, so a test that changes
    // Psw().printerName gets the new printer's key from then on.
    static std::u16string UserKey() { return UserSettingsKey(Psw().printerName); }
    static std::u16string PortKey(const char16_t* port) { return PortSettingsKey(port); }

    // Puts the port's key into a known state. Deleting it first removes what an earlier case left,
    // "Mode" included, and with both arguments empty the key stays missing. "Mode" is not written
    // here, so a test that finds it afterwards knows the dialog stored it. WritePort(u"LPT1:", 1,
    // 4) leaves just "CurrentMode" 1 and "Attribute" 4.
    static void WritePort(const char16_t* port, std::optional<DWORD> current, std::optional<DWORD> attribute) {
        const std::u16string key = PortKey(port);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
        if (!current && !attribute) return;
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        if (current) RegSetValueExW(k, u"CurrentMode", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*current), 4);
        if (attribute) RegSetValueExW(k, u"Attribute", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*attribute), 4);
        RegCloseKey(k);
    }
};

TEST_F(DialogTest, AFreshUserSeesTheDefaultsAndCancelStoresNothing) {
    // The expectations inside the callback count for nothing if the dialog never opens, so this
    // flag proves that it ran.
    bool seen = false;
    const INT_PTR result = Run(IDD_STATUS_OPTIONS, [&](HWND d) {
        seen = true;
        EXPECT_EQ(script::Text(d), u"Status Options");
        EXPECT_TRUE(script::Checked(Item(d, IDC_OPT_SHOW_PRINTING)));
        EXPECT_FALSE(script::Checked(Item(d, IDC_OPT_SHOW_ERRORS)));
        EXPECT_TRUE(script::Checked(Item(d, IDC_OPT_SOUND_ALL)));
        EXPECT_TRUE(script::Checked(Item(d, IDC_OPT_SENSE_ALWAYS)));
        EXPECT_FALSE(script::Checked(Item(d, IDC_OPT_ON_TOP)));
        const auto items = script::Items(Item(d, IDC_OPT_SCHEME));
        // The titles stand in the order of their keys Calm, Quiet and Standard, not in
        // alphabetical order of the titles. The key without a title adds no item.
        EXPECT_EQ(items, (std::vector<std::u16string>{u"Standard Calm", u"Quiet Office", u"Standard"}));
        // "Standard" exactly, not the first title that begins with it.
        EXPECT_EQ(script::Selection(Item(d, IDC_OPT_SCHEME)), 2);
        // The ampersand marks the access key, so these texts also pin the eight letters D, O, P,
        // N, T, A, W and Y, which must stay different from one another within the dialog.
        const struct {
            int id;
            const char16_t* text;
        } texts[] = {
            {IDC_OPT_SHOW_PRINTING, u"&Display Printer Status Window while printing"},
            {IDC_OPT_SHOW_ERRORS, u"&Only display Printer Status Window for errors"},
            {IDC_OPT_SOUND_ALL, u"&Play all sounds"},
            {IDC_OPT_SOUND_WARNINGS, u"O&nly play warning sounds"},
            {IDC_OPT_SOUND_NONE, u"Do no&t play any sounds"},
            {IDC_OPT_SENSE_ALWAYS, u"&Always watches over the status"},
            {IDC_OPT_SENSE_PRINTING, u"&Watches over the status only while printing"},
            {IDC_OPT_ON_TOP, u"Alwa&ys On Top"},
        };
        for (const auto& t : texts) EXPECT_EQ(script::Text(Item(d, t.id)), t.text) << t.id;
        for (int id : {IDC_OPT_DISPLAY_GROUP, IDC_OPT_SOUND_GROUP, IDC_OPT_SENSE_GROUP, IDC_OPT_SCHEME_LABEL})
            EXPECT_FALSE(script::Text(Item(d, id)).empty()) << id;
        Save(d, "psw-status-options.png");
        // Everything changed, then cancelled.
        script::Click(Item(d, IDC_OPT_SHOW_ERRORS));
        script::Click(Item(d, IDC_OPT_SOUND_NONE));
        script::Click(Item(d, IDC_OPT_SENSE_PRINTING));
        script::Click(Item(d, IDC_OPT_ON_TOP));
        script::Choose(Item(d, IDC_OPT_SCHEME), u"Quiet Office");
        script::Click(Item(d, IDCANCEL));
    });
    EXPECT_TRUE(seen);
    EXPECT_EQ(result, IDCANCEL);
    // Neither key may exist now: opening the dialog has to work out its defaults without creating
    // a key, and Cancel has to drop all five changes. The window keeps its defaults too, where
    // statusSense is 1 and the other three values are 0.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, UserKey()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, MachineSettingsKey(Psw().printerName)));
    const PswWindow& w = Win();
    EXPECT_EQ(w.showing, 0u);
    EXPECT_EQ(w.soundMessage, 0u);
    EXPECT_EQ(w.statusSense, 1u);
    EXPECT_EQ(w.alwaysOnTop, 0u);
    EXPECT_FALSE(SoundSchemeLoaded());
}

TEST_F(DialogTest, OkStoresExactlyWhatWasChosen) {
    // The cases run one after another on the same keys without clearing them, so each must
    // overwrite what the one before stored. In the first row, errors only gives Showing 1, no
    // sounds gives SoundMessage 2, sensing only while printing gives StatusSense 0, and the title
    // "Quiet Office" is stored as its key name "Quiet".
    const struct {
        int show, sound, sense;
        bool onTop;
        const char16_t* scheme;
        DWORD showing, soundMessage, statusSense, alwaysOnTop;
        const char16_t* key;
    } cases[] = {
        {IDC_OPT_SHOW_ERRORS, IDC_OPT_SOUND_NONE, IDC_OPT_SENSE_PRINTING, true, u"Quiet Office", 1, 2, 0, 1, u"Quiet"},
        {IDC_OPT_SHOW_PRINTING, IDC_OPT_SOUND_WARNINGS, IDC_OPT_SENSE_ALWAYS, false, u"Standard Calm", 0, 1, 1, 0,
         u"Calm"},
        {IDC_OPT_SHOW_PRINTING, IDC_OPT_SOUND_ALL, IDC_OPT_SENSE_ALWAYS, true, u"Standard", 0, 0, 1, 1, u"Standard"},
    };
    for (const auto& c : cases) {
        const INT_PTR result = Run(IDD_STATUS_OPTIONS, [&](HWND d) {
            script::Click(Item(d, c.show));
            script::Click(Item(d, c.sound));
            script::Click(Item(d, c.sense));
            // A click toggles the check box, so it is clicked only when its state differs from the
            // wanted one. The second case finds it checked by the first and clicks it off. The
            // radio buttons above need no such test, because clicking one that is already chosen
            // changes nothing.
            if (script::Checked(Item(d, IDC_OPT_ON_TOP)) != c.onTop) script::Click(Item(d, IDC_OPT_ON_TOP));
            EXPECT_TRUE(script::Choose(Item(d, IDC_OPT_SCHEME), c.scheme));
            script::Click(Item(d, IDOK));
        });
        ASSERT_EQ(result, IDOK);
        const std::string what = Narrow(c.key);
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, UserKey(), u"Showing"), c.showing) << what;
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, UserKey(), u"SoundMessage"), c.soundMessage) << what;
        EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, UserKey(), u"AlwaysOnTop"), c.alwaysOnTop) << what;
        EXPECT_EQ(ReadText(HKEY_CURRENT_USER, UserKey(), u"Sound"), std::u16string(c.key)) << what;
        // StatusSense is read through its own function because it is not kept with the other four
        // under the user's key; it belongs to the printer's settings under HKEY_LOCAL_MACHINE.
        EXPECT_EQ(ReadStatusSense(Psw().printerName), c.statusSense) << what;
        const PswWindow& w = Win();
        EXPECT_EQ(w.showing, c.showing);
        EXPECT_EQ(w.soundMessage, c.soundMessage);
        EXPECT_EQ(w.statusSense, c.statusSense);
        EXPECT_EQ(w.alwaysOnTop, c.alwaysOnTop);
        // The chosen scheme is the one that plays.
        ASSERT_TRUE(SoundSchemeLoaded());
        std::u16string title;
        // The loaded table holds the scheme's title as one more entry, with the title text in the
        // path field, and that tells which scheme was really loaded.
        for (size_t i = 0; i < PSW_SOUND_ENTRIES; ++i)
            if (SoundSchemeTable()[i].event == u"Title") title = SoundSchemeTable()[i].path;
        EXPECT_EQ(title, c.scheme) << what;
    }
    // Stored values are what the next dialog starts from.
    Win() = PswWindow{};
    // Wiping the window state and reading the values back imitates a new start. One wave device is
    // needed for the sound controls to be enabled. The last case stored SoundMessage 0 and the
    // scheme "Standard", hence all sounds and index 2 below.
    Win().waveDevices = 1;
    Win().showing = ReadUserSetting(Psw().printerName, u"Showing", 0);
    Win().soundMessage = ReadUserSetting(Psw().printerName, u"SoundMessage", 0);
    Run(IDD_STATUS_OPTIONS, [&](HWND d) {
        EXPECT_TRUE(script::Checked(Item(d, IDC_OPT_SOUND_ALL)));
        EXPECT_EQ(script::Selection(Item(d, IDC_OPT_SCHEME)), 2);
        script::Click(Item(d, IDCANCEL));
    });
}

TEST_F(DialogTest, AConnectionsChoicesLandUnderItsKeys) {
    // The two roots spell a connection's name differently. Under HKEY_LOCAL_MACHINE each backslash
    // becomes a comma, giving the single key ",,SERVER,Printer". Under HKEY_CURRENT_USER the
    // leading backslashes go and SERVER\Printer makes two key levels.
    lstrcpynW(Psw().printerName, u"\\\\SERVER\\Printer", int(PSW_PRINTER_CCH));
    Win().portKind = PSW_PORT_COMPLIANT;
    Run(IDD_STATUS_OPTIONS, [&](HWND d) {
        script::Click(Item(d, IDC_OPT_SENSE_PRINTING));
        script::Choose(Item(d, IDC_OPT_SCHEME), u"Quiet Office");
        script::Click(Item(d, IDOK));
    });
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velto\\KORV\\,,SERVER,Printer\\PSW", u"StatusSense"), 0u);
    EXPECT_EQ(ReadText(HKEY_CURRENT_USER, u"Software\\Velto\\KORV\\SERVER\\Printer\\PSW", u"Sound"),
              std::u16string(u"Quiet"));
    // OK stores the untouched choices as well, so "Showing" is present as 0 and not missing.
    EXPECT_EQ(ReadDword(HKEY_CURRENT_USER, u"Software\\Velto\\KORV\\SERVER\\Printer\\PSW", u"Showing"), 0u);
    EXPECT_EQ(ReadSoundScheme(u"\\\\SERVER\\Printer"), u"Quiet");
}

TEST_F(DialogTest, ControlsFollowTheDeviceAndThePortKind) {
    // Two independent switches: no wave device disables the sound controls and the scheme list,
    // and a remote port disables the choice of status sensing. The fourth row has both at once.
    // The display choices and "Always On Top" stay enabled in every row.
    const struct {
        UINT devices;
        DWORD kind;
        bool sounds, sense;
    } cases[] = {
        {1, PSW_PORT_LOCAL, true, true},
        {0, PSW_PORT_LOCAL, false, true},
        {1, PSW_PORT_REMOTE, true, false},
        {0, PSW_PORT_REMOTE, false, false},
        {2, PSW_PORT_COMPLIANT, true, true},
    };
    for (const auto& c : cases) {
        Win().waveDevices = c.devices;
        Win().portKind = c.kind;
        Run(IDD_STATUS_OPTIONS, [&](HWND d) {
            for (int id : {IDC_OPT_SOUND_ALL, IDC_OPT_SOUND_WARNINGS, IDC_OPT_SOUND_NONE, IDC_OPT_SCHEME,
                           IDC_OPT_SCHEME_LABEL})
                EXPECT_EQ(script::Enabled(Item(d, id)), c.sounds) << id << " devices " << c.devices;
            for (int id : {IDC_OPT_SENSE_ALWAYS, IDC_OPT_SENSE_PRINTING})
                EXPECT_EQ(script::Enabled(Item(d, id)), c.sense) << id << " kind " << c.kind;
            for (int id : {IDC_OPT_SHOW_PRINTING, IDC_OPT_SHOW_ERRORS, IDC_OPT_ON_TOP})
                EXPECT_TRUE(script::Enabled(Item(d, id))) << id;
            if (c.devices == 0 && c.kind == PSW_PORT_REMOTE) Save(d, "psw-status-options-remote-no-sound.png");
            script::Click(Item(d, IDCANCEL));
        });
    }
    // "SoundMessage" out of range shows as all sounds.
    Win().waveDevices = 1;
    Win().soundMessage = 9;
    Run(IDD_STATUS_OPTIONS, [&](HWND d) {
        EXPECT_TRUE(script::Checked(Item(d, IDC_OPT_SOUND_ALL)));
        script::Click(Item(d, IDCANCEL));
    });
}

TEST_F(DialogTest, StatusSenseIsAskedForOnlyWhenItReallyChanged) {
    CreateMainWindow();
    // The order of the rows matters, because each starts from the StatusSense the one before left:
    // 1 stays 1, the administrator sets 0, the user fails to bring back 1, and the user's last
    // choice equals the stored 0, so there is neither a request nor a message.
    const struct {
        const char* user;
        int choice;
        bool request, message;
        DWORD stored;
    } cases[] = {
        {"Administrator", IDC_OPT_SENSE_ALWAYS, false, false, 1},    // unchanged
        {"Administrator", IDC_OPT_SENSE_PRINTING, true, false, 0},   // changed
        {"User", IDC_OPT_SENSE_ALWAYS, false, true, 0},              // a user may not change it back
        {"User", IDC_OPT_SENSE_PRINTING, false, false, 0},           // nor touch it when it stays
    };
    for (const auto& c : cases) {
        RunAs(c.user);
        // Cleared for each case, so that the message boxes and requests counted below belong to it
        // alone.
        script::Reset();
        Requests().clear();
        script::Then([&](HWND d) {
            script::Click(Item(d, c.choice));
            script::Click(Item(d, IDC_OPT_ON_TOP));
            script::Click(Item(d, IDOK));
        });
        // This goes through the main window's command instead of Run, so the window's own handling
        // is tested too. SendMessageW returns after the command is handled, and the results can be
        // checked at once.
        SendMessageW(Win().main, WM_COMMAND, PSW_CMD_STATUS_OPTIONS, 0);
        // Exactly one request of this kind must be there; the size check below then rules out
        // requests of other kinds.
        const bool asked = std::count(Requests().begin(), Requests().end(),
                                      std::pair<DWORD, DWORD>{EMON_CTL_STATUS_SENSE, 0}) == 1;
        EXPECT_EQ(asked, c.request) << c.user << " " << c.choice;
        EXPECT_EQ(Requests().size(), c.request ? 1u : 0u);
        const auto boxes = script::MessageBoxes();
        EXPECT_EQ(!boxes.empty(), c.message) << c.user << " " << c.choice;
        if (!boxes.empty()) {
            EXPECT_NE(boxes[0].text.find(u"Only an administrator"), std::u16string::npos);
        }
        EXPECT_EQ(ReadStatusSense(Psw().printerName), c.stored);
        EXPECT_EQ(Win().statusSense, c.stored);
        // The window follows "Always On Top" at once.
        EXPECT_EQ((GetWindowLongW(Win().main, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, Win().alwaysOnTop == 1)
            << c.user;
    }
}

TEST_F(DialogTest, PortSettingWritesAndAsksOnlyForANewMode) {
    // Modes are 1 for Standard, 3 for ECP and 4 for ECP with DMA. In "Attribute", 4 enables ECP, 8
    // enables ECP with DMA, and 12 enables both. Choosing the mode in effect writes nothing, as in
    // the second row. Mode 7 shows as Standard, yet choosing Standard still differs from 7, so 1
    // is stored and asked for. With no values at all the dialog acts as for mode 1 and attribute
    // 8.
    const struct {
        const char16_t* port;
        std::optional<DWORD> current, attribute;
        int checked;         // the button checked at the start
        bool ecp, ecpDma;    // enabled
        int choice;          // 0: none
        std::optional<DWORD> mode;  // "Mode" afterwards
        bool request;
    } cases[] = {
        {u"LPT2:", 1, 4, IDC_PORT_STANDARD, true, false, IDC_PORT_ECP, 3, true},
        {u"LPT2:", 3, 4, IDC_PORT_ECP, true, false, IDC_PORT_ECP, std::nullopt, false},
        {u"LPT2:", 1, 4, IDC_PORT_STANDARD, true, false, IDC_PORT_ECP_DMA, std::nullopt, false},  // disabled
        {u"LPT1:", 1, 8, IDC_PORT_STANDARD, false, true, IDC_PORT_ECP_DMA, 4, true},
        {u"LPT1:", 4, 12, IDC_PORT_ECP_DMA, true, true, IDC_PORT_STANDARD, 1, true},
        {u"LPT1:", 4, 12, IDC_PORT_ECP_DMA, true, true, 0, std::nullopt, false},
        {u"LPT3:", 7, 0, IDC_PORT_STANDARD, false, false, IDC_PORT_STANDARD, 1, true},  // unknown mode in effect
        {u"LPT1:", std::nullopt, std::nullopt, IDC_PORT_STANDARD, false, true, IDC_PORT_ECP_DMA, 4, true},
    };
    for (const auto& c : cases) {
        lstrcpynW(Psw().portName, c.port, int(PSW_PORT_CCH));
        WritePort(c.port, c.current, c.attribute);
        Requests().clear();
        const std::string what = Narrow(c.port) + " mode " + std::to_string(c.current.value_or(0)) + " attribute " +
                                 std::to_string(c.attribute.value_or(0)) + " choice " + std::to_string(c.choice);
        const INT_PTR result = Run(IDD_PORT_SETTING, [&](HWND d) {
            EXPECT_TRUE(script::Checked(Item(d, c.checked))) << what;
            EXPECT_TRUE(script::Enabled(Item(d, IDC_PORT_STANDARD)));
            EXPECT_EQ(script::Enabled(Item(d, IDC_PORT_ECP)), c.ecp) << what;
            EXPECT_EQ(script::Enabled(Item(d, IDC_PORT_ECP_DMA)), c.ecpDma) << what;
            if (c.choice) script::Click(Item(d, c.choice));
            script::Click(Item(d, IDOK));
        });
        EXPECT_EQ(result, IDOK) << what;
        // WritePort removed the key before the dialog ran, so a "Mode" found here was written by
        // this case, and nullopt means the dialog left it alone.
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, PortKey(c.port), u"Mode"), c.mode) << what;
        EXPECT_EQ(Requests().size(), c.request ? 1u : 0u) << what;
        if (c.request) {
            EXPECT_EQ(Requests()[0], (std::pair<DWORD, DWORD>{EMON_CTL_PORT_MODE, 0}));
        }
        // The engine's values are left alone.
        EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, PortKey(c.port), u"CurrentMode"), c.current) << what;
    }
}

TEST_F(DialogTest, PortSettingReadsWithoutCreatingAndCancelWritesNothing) {
    WritePort(u"LPT1:", std::nullopt, std::nullopt);
    const INT_PTR result = Run(IDD_PORT_SETTING, [&](HWND d) {
        EXPECT_EQ(script::Text(d), u"Port Setting");
        EXPECT_EQ(script::Text(Item(d, IDC_PORT_STANDARD)), u"&Standard");
        EXPECT_EQ(script::Text(Item(d, IDC_PORT_ECP)), u"&ECP without DMA");
        EXPECT_EQ(script::Text(Item(d, IDC_PORT_ECP_DMA)), u"E&CP with DMA");
        script::Click(Item(d, IDC_PORT_ECP_DMA));
        script::Click(Item(d, IDCANCEL));
    });
    EXPECT_EQ(result, IDCANCEL);
    // The key was missing at the start and must still be missing, although the dialog has read the
    // port's settings and a different mode was chosen before Cancel.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, PortKey(u"LPT1:")));
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(PortSettingsKey(u"LPT2:"), u"SOFTWARE\\Velto\\KORV\\Monitors\\KORV Monitor\\LPT2:");
    // A port such as USB001 has no settings key, which shows as an empty path.
    EXPECT_EQ(PortSettingsKey(u"USB001"), u"");
}

TEST_F(DialogTest, PortSettingWhilePrintingOnlyShowsTheMessage) {
    WritePort(u"LPT1:", 1, 12);
    // This record stands for a job being printed; the one further down, with its first three
    // fields 0, does not. Attribute 12 and mode 1 make ECP with DMA a real, permitted change, so
    // only the printing can stop it.
    Win().record = MakeRecord({0, 1u << 3, 1, CurrentUser(), u"\\\\KORVPC"});
    const INT_PTR result = Run(IDD_PORT_SETTING, [&](HWND d) {
        script::Click(Item(d, IDC_PORT_ECP_DMA));
        script::Click(Item(d, IDOK));
    });
    // IDCANCEL comes back although the callback would have pressed OK: the message takes the place
    // of the dialog.
    EXPECT_EQ(result, IDCANCEL);
    const auto boxes = script::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Port Setting cannot be executed while printing");
    EXPECT_EQ(boxes[0].caption, u"Printer Status Window");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_TRUE(boxes[0].type & MB_SETFOREGROUND);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, PortKey(u"LPT1:"), u"Mode"), std::nullopt);
    EXPECT_TRUE(Requests().empty());

    // A user who may not write the port's key is told so, and nothing is asked.
    Win().record = MakeRecord({0, 0, 0, CurrentUser(), u"\\\\KORVPC"});
    RunAs("User");
    // Drops the first half's message box, so the single one expected below comes from the refused
    // write.
    script::Reset();
    Run(IDD_PORT_SETTING, [&](HWND d) {
        script::Click(Item(d, IDC_PORT_ECP_DMA));
        script::Click(Item(d, IDOK));
    });
    ASSERT_EQ(script::MessageBoxes().size(), 1u);
    EXPECT_NE(script::MessageBoxes()[0].text.find(u"Only an administrator"), std::u16string::npos);
    EXPECT_TRUE(Requests().empty());
}

TEST_F(DialogTest, PortSettingPicture) {
    // With these values the picture shows Standard checked and ECP with DMA disabled.
    WritePort(u"LPT1:", 1, 4);
    Run(IDD_PORT_SETTING, [&](HWND d) {
        Save(d, "psw-port-setting.png");
        script::Click(Item(d, IDCANCEL));
    });
}

TEST_F(DialogTest, AboutNamesTheModelOfTheGroup) {
    for (BOOL second : {FALSE, TRUE}) {
        // The flag is read when the dialog opens, so it must be set before Run. Only the first
        // pass saves a picture.
        Psw().isSecondModelGroup = second;
        const INT_PTR result = Run(IDD_ABOUT, [&](HWND d) {
            EXPECT_EQ(script::Text(d), u"Printer Status Window");
            EXPECT_EQ(script::Text(Item(d, IDC_ABOUT_MODEL)), second ? u"Velto QMT-A20" : u"Velto QMT-A10");
            EXPECT_EQ(script::Text(Item(d, IDC_ABOUT_VERSION)), u"1.10.1.014");
            if (!second) Save(d, "psw-about.png");
            script::Click(Item(d, IDOK));
        });
        EXPECT_EQ(result, IDOK);
    }
    EXPECT_EQ(ShowDialog(nullptr, 404), 0);  // no such dialog
}

// ---- Help ----

TEST_F(DialogTest, EveryDialogControlHasItsHelpId) {
    // The controls are given as plain numbers, so renumbering a constant in dialog_ids.h does not
    // silently move the expectation with it. A help id of 0 means the control has no topic, which
    // holds for OK, Cancel and the -1 of a static text.
    const struct {
        int control;
        DWORD help;
    } ids[] = {
        {1000, 3211}, {1001, 3210}, {1002, 3210}, {1003, 3221}, {1004, 3220}, {1005, 3220}, {1006, 3220},
        {1019, 3220}, {1025, 3220}, {1009, 3240}, {1010, 3231}, {1011, 3230}, {1012, 3230}, {1014, 3300},
        {1015, 3310}, {1016, 3320}, {1017, 3330}, {1018, 3340}, {1007, 0},    {1008, 0},    {1013, 0},
        {1021, 0},    {1022, 0},    {IDOK, 0},    {IDCANCEL, 0}, {-1, 0},
    };
    for (const auto& i : ids) EXPECT_EQ(DialogHelpId(i.control), i.help) << i.control;
}

TEST_F(DialogTest, HelpOpensTheModelGroupsFileWithTheMappedCommand) {
    // HELP_CONTEXTMENU takes a pointer to pairs of control id and help id, ended by a zero pair.
    // The recorded contextPairs come without that end mark.
    DWORD pairs[4] = {1017, 3330, 0, 0};
    // The odd 5 shows that data is dropped for commands that take none. HELP_CONTEXT and
    // HELP_HELPONHELP are not passed on as they are but open the index, also without data.
    const struct {
        UINT command;
        ULONG_PTR data;
        UINT sent;
        bool sameData;
    } commands[] = {
        {HELP_QUIT, 5, HELP_QUIT, false},
        {HELP_INDEX, 5, HELP_INDEX, false},
        {HELP_FINDER, 5, HELP_FINDER, false},
        {HELP_CONTEXTPOPUP, 3220, HELP_CONTEXTPOPUP, true},
        {HELP_CONTEXTMENU, reinterpret_cast<ULONG_PTR>(pairs), HELP_CONTEXTMENU, true},
        {HELP_PARTIALKEY, 0, HELP_PARTIALKEY, false},
        {HELP_CONTEXT, 3220, HELP_INDEX, false},
        {HELP_HELPONHELP, 0, HELP_INDEX, false},
    };
    for (BOOL second : {FALSE, TRUE}) {
        Psw().isSecondModelGroup = second;
        script::Reset();
        for (const auto& c : commands) OpenHelp(nullptr, c.command, c.data);
        const auto calls = script::HelpCalls();
        // A hard stop, because the loop below pairs call i with command i and would misread both
        // lists if a call were missing or extra.
        ASSERT_EQ(calls.size(), std::size(commands));
        const std::u16string file = psw_fixture::PackageFolder() + (second ? u"\\ZUD1A.HLP" : u"\\ZUD1.HLP");
        for (size_t i = 0; i < calls.size(); ++i) {
            const auto& c = commands[i];
            EXPECT_EQ(calls[i].file, file);
            EXPECT_EQ(calls[i].command, c.sent) << c.command;
            if (c.sameData) {
                EXPECT_EQ(calls[i].data, c.data) << c.command;
            }
            else if (c.sent != HELP_PARTIALKEY) EXPECT_EQ(calls[i].data, 0u) << c.command;
            else EXPECT_NE(calls[i].data, 0u) << "an empty key, not none";
        }
        // Index 4 is the HELP_CONTEXTMENU row, so this number has to follow if the table is
        // reordered.
        EXPECT_EQ(calls[4].contextPairs, (std::vector<DWORD>{1017, 3330}));
    }
    // Without the presentation library's file name there is no help.
    script::Reset();
    Psw().fn.GetFileName = nullptr;
    OpenHelp(nullptr, HELP_FINDER, 0);
    EXPECT_TRUE(script::HelpCalls().empty());
}

TEST_F(DialogTest, TheDialogsAnswerHelpAndRightClicksPerControl) {
    // A case either presses F1 or right-clicks. For a control with a topic, F1 opens its popup and
    // a right click its context menu. Without a topic, F1 opens the finder while a right click
    // does nothing, which command 0 stands for.
    const struct {
        int dialog;
        int control;
        bool f1;
        UINT command;
        std::vector<DWORD> pairs;
        ULONG_PTR data;
    } cases[] = {
        {IDD_STATUS_OPTIONS, IDC_OPT_SOUND_WARNINGS, true, HELP_CONTEXTPOPUP, {}, 3220},
        {IDD_STATUS_OPTIONS, IDC_OPT_ON_TOP, true, HELP_CONTEXTPOPUP, {}, 3240},
        {IDD_STATUS_OPTIONS, IDOK, true, HELP_FINDER, {}, 0},
        {IDD_STATUS_OPTIONS, IDC_OPT_SENSE_PRINTING, false, HELP_CONTEXTMENU, {1012, 3230}, 0},
        {IDD_STATUS_OPTIONS, IDC_OPT_SCHEME_LABEL, false, HELP_CONTEXTMENU, {1025, 3220}, 0},
        {IDD_STATUS_OPTIONS, IDCANCEL, false, 0, {}, 0},
        {IDD_PORT_SETTING, IDC_PORT_ECP, false, HELP_CONTEXTMENU, {1017, 3330}, 0},
        {IDD_PORT_SETTING, IDC_PORT_ECP_LABEL, false, HELP_CONTEXTMENU, {1016, 3320}, 0},
        {IDD_PORT_SETTING, IDC_PORT_STANDARD, true, HELP_CONTEXTPOPUP, {}, 3310},
        {IDD_ABOUT, IDC_ABOUT_MODEL, true, HELP_FINDER, {}, 0},
        {IDD_ABOUT, IDC_ABOUT_VERSION, false, 0, {}, 0},
    };
    WritePort(u"LPT1:", 1, 12);
    for (const auto& c : cases) {
        script::Reset();
        Run(c.dialog, [&](HWND d) {
            HWND control = Item(d, c.control);
            if (c.f1) {
                // Filled by position: size, kind, control id, control handle, context id and mouse
                // position. It can live on the stack because SendMessageW returns only after the
                // dialog has handled it.
                HELPINFO info{sizeof(HELPINFO), HELPINFO_WINDOW, c.control, control, 0, POINT{0, 0}};
                SendMessageW(d, WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
            } else {
                EXPECT_TRUE(script::RightClick(control)) << c.control;
            }
            script::Click(Item(d, c.dialog == IDD_ABOUT ? IDOK : IDCANCEL));
        });
        const auto calls = script::HelpCalls();
        if (!c.command) {
            EXPECT_TRUE(calls.empty()) << c.control;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.control;
        EXPECT_EQ(calls[0].command, c.command) << c.control;
        EXPECT_EQ(calls[0].contextPairs, c.pairs) << c.control;
        // For a context menu the data is a pointer to the dialog's own pairs, whose value cannot
        // be foretold; the pairs compared above stand in for it.
        if (c.command != HELP_CONTEXTMENU) {
            EXPECT_EQ(calls[0].data, c.data) << c.control;
        }
    }
}

TEST_F(DialogTest, ARightClickOnADisabledControlOrAFrameFindsItsHelp) {
    // The dialog gets the click itself where a control takes none.
    WritePort(u"LPT1:", 1, 4);
    // Attribute 4 enables ECP only, which is what makes the ECP with DMA button disabled in the
    // first row.
    const struct {
        int control;
        POINT offset;  // from the control's top left, in pixels
        std::vector<DWORD> pairs;
    } cases[] = {
        {IDC_PORT_ECP_DMA, {4, 4}, {1018, 3340}},  // disabled, inside the group box
        {IDC_PORT_STANDARD, {4, 4}, {1015, 3310}},
        {IDC_PORT_GROUP, {2, 30}, {1014, 3300}},   // the frame's own margin
    };
    for (const auto& c : cases) {
        script::Reset();
        Run(IDD_PORT_SETTING, [&](HWND d) {
            RECT r;
            GetWindowRect(Item(d, c.control), &r);
            // GetWindowRect gives screen coordinates, but WM_RBUTTONUP carries the receiver's
            // client coordinates, so the point has to be converted for the dialog. A control at
            // 200,150 with offset 4,4 gives 204,154, and with the dialog's client area starting at
            // 180,120 the message carries 24,34.
            POINT at{r.left + c.offset.x, r.top + c.offset.y};
            ScreenToClient(d, &at);
            SendMessageW(d, WM_RBUTTONUP, 0, MAKELPARAM(at.x, at.y));
            script::Click(Item(d, IDCANCEL));
        });
        const auto calls = script::HelpCalls();
        ASSERT_EQ(calls.size(), 1u) << c.control;
        EXPECT_EQ(calls[0].command, UINT(HELP_CONTEXTMENU));
        EXPECT_EQ(calls[0].contextPairs, c.pairs) << c.control;
    }
}

}  // namespace
