// Special folders, the shell link object and its link files, change
// notifications, on a fresh machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "plat/machine.h"
#include "plat/shell.h"
#include "windows.h"
#include "win/shell.h"

namespace {

// Exercises the shell functions against a throwaway machine directory, and the link format on
// plain byte vectors. The fixture builds a new machine for each test, points the process at it
// through KORV_MACHINE and reloads, so tests share no files. MakeShortcut drives the COM object
// from initialisation to a saved file, and the tests read the result back both directly and
// through COM. The LinkFormat test needs no machine and pins the byte layout, then damages it one
// field at a time.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char templ[] = "/tmp/korv-shell-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        root_ = templ;
        std::string error;
        ASSERT_TRUE(plat::machine::Create(root_, {}, &error)) << error;
        ::setenv("KORV_MACHINE", root_.c_str(), 1);
        ::unsetenv("KORV_USER");
        // Reload must follow the changes to the environment, so that it runs with the new machine
        // directory and no leftover user.
        plat::machine::Reload();
        plat::shell::ClearChangeNotifications();
    }
    void TearDown() override {
        ::unsetenv("KORV_MACHINE");
        plat::machine::Reload();
        // With an error code remove_all does not throw, so a cleanup problem cannot fail a test.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::u16string Folder(int csidl, BOOL create = FALSE) {
        // The buffer starts with a recognisable text, so a call that reports success without
        // writing a path shows up in the comparison.
        WCHAR path[MAX_PATH] = u"junk";
        if (!SHGetSpecialFolderPathW(nullptr, path, csidl, create)) return u"(fails)";
        return path;
    }
    std::string root_;
};

TEST_F(ShellTest, SpecialFoldersOfTheMachine) {
    struct Case {
        int csidl;
        std::u16string path;
    };
    // The profile path is taken from the machine instead of being spelled out, so the expected
    // values follow the current user.
    std::u16string admin = plat::machine::ProfileDirectory(plat::machine::CurrentUser());
    std::vector<Case> cases{
        {CSIDL_COMMON_STARTUP, u"C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup"},
        {CSIDL_COMMON_PROGRAMS, u"C:\\Documents and Settings\\All Users\\Start Menu\\Programs"},
        {CSIDL_COMMON_DESKTOPDIRECTORY, u"C:\\Documents and Settings\\All Users\\Desktop"},
        {CSIDL_DESKTOPDIRECTORY, admin + u"\\Desktop"},
        {CSIDL_STARTUP, admin + u"\\Start Menu\\Programs\\Startup"},
        {CSIDL_SYSTEM, u"C:\\WINDOWS\\system32"},
        {0x7777, u"(fails)"},  // not a folder we know
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csidl);
        EXPECT_EQ(Folder(c.csidl), c.path);
    }

    // A folder that is missing fails unless asked to be made.
    std::filesystem::remove_all(root_ + "/drive_c/Documents and Settings/All Users/Desktop");
    EXPECT_EQ(Folder(CSIDL_COMMON_DESKTOPDIRECTORY), u"(fails)");
    // The create argument is still FALSE here; the flag inside the folder id alone has to cause
    // the creation.
    EXPECT_EQ(Folder(CSIDL_COMMON_DESKTOPDIRECTORY | CSIDL_FLAG_CREATE),
              u"C:\\Documents and Settings\\All Users\\Desktop");
    EXPECT_TRUE(std::filesystem::is_directory(root_ + "/drive_c/Documents and Settings/All Users/Desktop"));
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, nullptr, CSIDL_SYSTEM, FALSE));
}

// What the setup does for each shortcut, through COM as it does it.
HRESULT MakeShortcut(const std::u16string& linkPath, const std::u16string& target, const std::u16string& args,
                     const std::u16string& icon) {
    HRESULT hr = CoInitialize(nullptr);
    // Returns without CoUninitialize because a failed initialisation is not counted. S_FALSE from
    // a repeated one is a success and carries on to the matching call below.
    if (FAILED(hr)) return hr;
    IShellLinkW* link = nullptr;
    IPersistFile* file = nullptr;
    hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                          reinterpret_cast<void**>(&link));
    // Both pointers start null and each step depends on hr, so the cleanup below works from
    // whatever point was reached.
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) {
        link->SetPath(target.c_str());
        link->SetDescription(u"Printer Status Window");
        // The working directory is the target up to its last backslash:
        // "C:\WINDOWS\system32\ZUDPSWK.EXE" gives "C:\WINDOWS\system32".
        link->SetWorkingDirectory(target.substr(0, target.rfind(u'\\')).c_str());
        if (!args.empty()) link->SetArguments(args.c_str());
        if (!icon.empty()) link->SetIconLocation(icon.c_str(), 2);
        // The setters' results are not looked at, so the returned value is that of Save once both
        // interfaces exist.
        hr = file->Save(linkPath.c_str(), TRUE);
    }
    // Both interfaces hold their own reference to the one object, so each is released, and that
    // happens before COM is shut down.
    if (file) file->Release();
    if (link) link->Release();
    CoUninitialize();
    return hr;
}

TEST_F(ShellTest, ShortcutSavedAndReadBack) {
    std::u16string startup = Folder(CSIDL_COMMON_STARTUP);
    std::u16string path = startup + u"\\Printer Status Window.lnk";
    ASSERT_EQ(MakeShortcut(path, u"C:\\WINDOWS\\system32\\ZUDPSWK.EXE", u"/tray", u"C:\\WINDOWS\\system32\\ZUDPSWK.EXE"),
              S_OK);
    SHChangeNotify(SHCNE_CREATE | SHCNE_UPDATEDIR, SHCNF_PATHW, startup.c_str(), path.c_str());

    // Without COM, as the tests and the trouble shooter read it.
    plat::shell::Link read;
    ASSERT_TRUE(plat::shell::ReadLinkFile(path, read)) << GetLastError();
    // Show command and hotkey are left at their defaults, so the comparison also checks that
    // saving does not alter them.
    plat::shell::Link want;
    want.target = u"C:\\WINDOWS\\system32\\ZUDPSWK.EXE";
    want.arguments = u"/tray";
    want.workingDirectory = u"C:\\WINDOWS\\system32";
    want.description = u"Printer Status Window";
    want.iconPath = u"C:\\WINDOWS\\system32\\ZUDPSWK.EXE";
    want.iconIndex = 2;
    EXPECT_EQ(read, want);

    // Through COM again: every getter answers what was set.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    IPersistFile* file = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    ASSERT_EQ(file->Load(path.c_str(), STGM_READ), S_OK);
    WCHAR buf[MAX_PATH];
    WIN32_FIND_DATAW fd;
    EXPECT_EQ(link->GetPath(buf, MAX_PATH, &fd, 0), S_OK);
    EXPECT_EQ(std::u16string(buf), want.target);
    EXPECT_EQ(std::u16string(fd.cFileName), u"ZUDPSWK.EXE");
    link->GetArguments(buf, MAX_PATH);
    EXPECT_EQ(std::u16string(buf), u"/tray");
    link->GetWorkingDirectory(buf, MAX_PATH);
    EXPECT_EQ(std::u16string(buf), want.workingDirectory);
    // Eight units leave room for seven characters and the terminator, which is exactly "Printer".
    link->GetDescription(buf, 8);  // cut to the buffer
    EXPECT_EQ(std::u16string(buf), u"Printer");
    // Starting at -1 reveals a getter that returns without writing its result.
    int icon = -1, show = -1;
    link->GetIconLocation(buf, MAX_PATH, &icon);
    EXPECT_EQ(icon, 2);
    link->GetShowCmd(&show);
    EXPECT_EQ(show, SW_SHOWNORMAL);
    // The object was just loaded and nothing was set since, so it must report itself unchanged.
    EXPECT_EQ(file->IsDirty(), S_FALSE);
    LPOLESTR current = nullptr;
    ASSERT_EQ(file->GetCurFile(&current), S_OK);
    EXPECT_EQ(std::u16string(current), path);
    CoTaskMemFree(current);
    file->Release();
    link->Release();
    CoUninitialize();

    auto changes = plat::shell::ChangeNotifications();
    // SetUp cleared the list, so the single entry is the SHChangeNotify call above; saving the
    // link adds none of its own.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].event, SHCNE_CREATE | SHCNE_UPDATEDIR);
    EXPECT_EQ(changes[0].item2, path);
}

TEST_F(ShellTest, SavingIntoAMissingFolderFailsAndLeavesNothing) {
    std::u16string path = u"C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\No Group\\X.lnk";
    // The path error from creating the file must come through Save unchanged, as an HRESULT.
    EXPECT_EQ(MakeShortcut(path, u"C:\\X.EXE", u"", u""), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/drive_c/Documents and Settings/All Users/Start Menu/Programs/No Group"));
}

TEST_F(ShellTest, ComRulesAndBadLinkFiles) {
    // A non-null start value shows that the failing call really clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    // COM must be up on the thread first.
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &p),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // This second success raises the thread's count to 2, which is why the test ends with two
    // CoUninitialize calls. The refused mode change on the next line adds nothing.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, &p), REGDB_E_CLASSNOTREG);
    IShellLinkW* link = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IShellLinkW, reinterpret_cast<void**>(&link)),
              S_OK);
    // A class id is not an interface id, so the query must fail, and it must not add a reference.
    EXPECT_EQ(link->QueryInterface(CLSID_ShellLink, &p), E_NOINTERFACE);
    // 300 units are above the 259 that SetPath accepts.
    EXPECT_EQ(link->SetPath(std::u16string(300, u'a').c_str()), E_INVALIDARG);  // longer than MAX_PATH
    EXPECT_EQ(link->SetShowCmd(99), E_INVALIDARG);

    // A damaged file is refused and the object keeps what it had.
    link->SetPath(u"C:\\KEEP.EXE");
    IPersistFile* file = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
    std::u16string path = u"C:\\bad.lnk";
    ASSERT_EQ(file->Save(path.c_str(), TRUE), S_OK);
    std::string linux = root_ + "/drive_c/bad.lnk";
    {
        std::fstream f(linux, std::ios::in | std::ios::out | std::ios::binary);
        // The header takes 24 bytes, the field id and count 4 more, so the text starts at 28.
        // Offset 30 is its second character, the colon.
        f.seekp(30);
        f.put('#');  // inside the target text: the checksum no longer holds
    }
    // The path now differs from the saved one, so the check after Load can tell kept fields from
    // fields read out of the file.
    link->SetPath(u"C:\\OTHER.EXE");
    EXPECT_EQ(file->Load(path.c_str(), STGM_READ), STG_E_INVALIDHEADER);
    WCHAR buf[MAX_PATH];
    link->GetPath(buf, MAX_PATH, nullptr, 0);
    EXPECT_EQ(std::u16string(buf), u"C:\\OTHER.EXE");
    EXPECT_EQ(file->Load(u"C:\\missing.lnk", STGM_READ), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    file->Release();
    // Creation gave one reference and the successful query a second. With the file interface
    // released, this is the last one, so the count must reach zero.
    EXPECT_EQ(link->Release(), 0u);
    CoUninitialize();
    CoUninitialize();
}

TEST(LinkFormat, GoldenBytesAndEveryFieldChecked) {
    plat::shell::Link l;
    l.target = u"C:\\A";
    l.arguments = u"x";
    // A negative index checks that the sign survives the unsigned storage, and the hotkey's two
    // differing bytes check the byte order.
    l.iconIndex = -1;
    l.hotkey = 0x0241;
    auto b = plat::shell::EncodeLink(l);
    // The total of 62 adds up as 24 for the header, 12 for the target, 6 for the arguments, 16 for
    // the four empty texts and 4 for the checksum.
    const std::vector<uint8_t> want{
        'K', 'L', 'N', 'K', 1, 0, 24, 0,  // magic, version, header size
        62, 0, 0, 0,                      // total size
        1, 0, 0, 0,                       // show command
        0xFF, 0xFF, 0xFF, 0xFF,           // icon index -1
        0x41, 0x02, 6, 0,                 // hotkey, field count
        1, 0, 4, 0, 'C', 0, ':', 0, '\\', 0, 'A', 0,  // target
        2, 0, 1, 0, 'x', 0,                           // arguments
        3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0,  // the empty four
    };
    // The last four bytes are the checksum. They are left out of the literal comparison and
    // checked by the decoding below.
    ASSERT_EQ(b.size(), want.size() + 4);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end() - 4), want);
    plat::shell::Link back;
    ASSERT_TRUE(plat::shell::DecodeLink(b, back));
    EXPECT_EQ(back, l);

    // Each damage is caught; the checksum is recomputed so that the field
    // check itself is what refuses.
    auto reseal = [](std::vector<uint8_t> v) {
        v.resize(v.size() - 4);
        uint32_t h = 2166136261u;
        // Computed here separately from the encoder, so the test also pins the checksum algorithm.
        for (uint8_t c : v) h = (h ^ c) * 16777619u;
        for (int i = 0; i < 4; i++) v.push_back(static_cast<uint8_t>(h >> (8 * i)));
        return v;
    };
    struct Damage {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // Each value is just outside what the field allows, such as 63 for a total of 62 or show
    // command 12 where 11 is the last. A length of 40 units would need 80 bytes, but only 30
    // remain before the checksum.
    std::vector<Damage> damage{
        {"magic", 0, 'X'},        {"version", 4, 2},          {"header size", 6, 25},
        {"total size", 8, 63},    {"show command", 12, 12},   {"field count", 22, 5},
        {"field id", 24, 2},      {"field length", 26, 40},   {"nul inside a text", 28, 0},
    };
    for (const Damage& d : damage) {
        SCOPED_TRACE(d.name);
        auto bad = b;
        bad[d.at] = d.value;
        // A character takes two bytes, and both must be zero to make a NUL.
        if (d.at == 28) bad[29] = 0;
        // Filled beforehand, so the comparison after the refusal shows that the output was not
        // touched.
        plat::shell::Link kept = l;
        EXPECT_FALSE(plat::shell::DecodeLink(reseal(bad), kept));
        EXPECT_EQ(kept, l);
    }
    auto flipped = b;
    // Turns the colon into a semicolon, which is a valid character. Without resealing, only the
    // checksum can refuse it.
    flipped[30] ^= 1;
    EXPECT_FALSE(plat::shell::DecodeLink(flipped, back));  // checksum
    // Twenty bytes are fewer than the header plus checksum, so the size check must refuse them
    // before any field is read.
    EXPECT_FALSE(plat::shell::DecodeLink(std::vector<uint8_t>(b.begin(), b.begin() + 20), back));
    auto longer = b;
    // Two bytes go in before the checksum and the stored total is raised from 62 to 64 to match.
    // The header is then consistent, and only the check for leftover bytes can refuse the file.
    longer.insert(longer.end() - 4, {0, 0});
    longer[8] += 2;
    EXPECT_FALSE(plat::shell::DecodeLink(reseal(longer), back));  // bytes after the last field
    plat::shell::Link huge;
    // One unit above the limit, the smallest length that EncodeLink must turn down.
    huge.description.assign(plat::shell::kLinkMaxText + 1, u'd');
    EXPECT_TRUE(plat::shell::EncodeLink(huge).empty());
}

}  // namespace
