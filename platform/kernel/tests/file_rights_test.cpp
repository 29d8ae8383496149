// Rights on files and folders: what each user may do where, as a Windows
// workstation gives them. A refused operation answers ERROR_ACCESS_DENIED
// and leaves every file as it was.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>

#include "machine_fixture.h"
#include "plat/network.h"
#include "plat/registry.h"

namespace {

using korv_machine_test::MachineTest;
using korv_machine_test::NetworkMachineTest;
using korv_machine_test::Narrow;

// Each value names one action that Do carries out and Name puts into words for the trace. A new
// value needs a case in both switches, or Name answers "?" and Do answers ERROR_INVALID_FUNCTION.
enum class Op { Read, Write, Create, MakeFolder, Delete, Rename, MoveOut, MoveIn, Attributes, Times, List, Truncate };

const char* Name(Op op) {
    switch (op) {
        case Op::Read: return "read";
        case Op::Write: return "open for write";
        case Op::Create: return "create";
        case Op::MakeFolder: return "make a folder";
        case Op::Delete: return "delete";
        case Op::Rename: return "rename";
        case Op::MoveOut: return "move out";
        case Op::MoveIn: return "move in";
        case Op::Attributes: return "set attributes";
        case Op::Times: return "set times";
        case Op::List: return "list";
        case Op::Truncate: return "truncate";
    }
    return "?";
}

// Rights are tried in three steps: an administrator prepares the folder, RunAs changes the current
// user, and Do performs one operation as that user and answers its error code. Snapshot is for
// comparing the drive before and after.
class FileRightsTest : public MachineTest {
protected:
    // User is the ordinary account under test. Other exists so that there is a second profile
    // which User must be kept out of.
    plat::machine::Options options() override {
        plat::machine::Options o;
        o.users = {{u"Administrator", true}, {u"User", false}, {u"Other", false}};
        return o;
    }

    // Everything below drive C:, with content and attributes, to tell that
    // a refused operation changed nothing.
    std::map<std::string, std::string> Snapshot() {
        // Keyed by the path relative to the drive, so two snapshots can be compared with == and a
        // file that was added, removed, rewritten or given other attributes makes them differ.
        std::map<std::string, std::string> out;
        const std::string drive = Linux("");
        for (const auto& e : std::filesystem::recursive_directory_iterator(drive)) {
            // The iterator's paths begin with the drive string it was given, so cutting that many
            // characters leaves the relative form that ReadLinux takes.
            const std::string rel = e.path().string().substr(drive.size());
            std::string what = e.is_directory() ? "<dir>" : ReadLinux(rel);
            // Attributes are asked for through the Windows call, which needs the Linux path turned
            // back into a Windows one. The call runs as the current user, so take snapshots to be
            // compared under the same account.
            const std::u16string windows = plat::machine::WindowsPathOf(e.path().string());
            what += " attributes " + std::to_string(GetFileAttributesW(windows.c_str()));
            out[rel] = what;
        }
        return out;
    }

    // Runs one operation on `folder` (which holds existing.txt) and answers
    // the error it left (0: done).
    DWORD Do(Op op, const std::u16string& folder) {
        const std::u16string existing = folder + u"\\existing.txt";
        const std::u16string fresh = folder + u"\\fresh.txt";
        // The user's own temporary folder is a place they may always write.
        const std::u16string own =
            u"C:\\Documents and Settings\\" + plat::machine::CurrentUser() + u"\\Local Settings\\Temp\\moved.txt";
        // Clears whatever an earlier call left, so that a stale code is not taken for the answer
        // of this operation.
        SetLastError(0);
        // The last error counts only after a failure, because a call that succeeds may leave a
        // nonzero code too. The API call is the argument, so nothing runs between it and
        // GetLastError.
        auto result = [](bool ok) { return ok ? DWORD(0) : GetLastError(); };
        // Tries only whether the open is granted; no data is read or written. The handle is closed
        // at once because it shares nothing and would block later steps on the same file.
        auto open = [&](const std::u16string& path, DWORD access, DWORD disposition) {
            HANDLE h = CreateFileW(path.c_str(), access, 0, nullptr, disposition, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) return GetLastError();
            CloseHandle(h);
            return DWORD(0);
        };
        switch (op) {
            case Op::Read: return open(existing, GENERIC_READ, OPEN_EXISTING);
            case Op::Write: return open(existing, GENERIC_WRITE, OPEN_EXISTING);
            // Unlike Op::Write, this open would empty the file if it were granted, so the snapshot
            // comparison shows whether a refusal came before the content was touched.
            case Op::Truncate: return open(existing, GENERIC_WRITE, TRUNCATE_EXISTING);
            case Op::Create: return open(fresh, GENERIC_WRITE, CREATE_NEW);
            case Op::MakeFolder: return result(CreateDirectoryW((folder + u"\\New Folder").c_str(), nullptr));
            case Op::Delete: return result(DeleteFileW(existing.c_str()));
            // MoveFileW does not replace an existing target, so fresh.txt must be absent
            // beforehand; the test deletes it before each row.
            case Op::Rename: return result(MoveFileW(existing.c_str(), fresh.c_str()));
            // The target lies in the caller's own profile, so a refusal has to come from the
            // folder the file is leaving.
            case Op::MoveOut: return result(MoveFileW(existing.c_str(), own.c_str()));
            case Op::MoveIn: {
                // A file of the user's own, carried into the folder.
                const std::u16string mine =
                    u"C:\\Documents and Settings\\" + plat::machine::CurrentUser() + u"\\Local Settings\\Temp\\mine.txt";
                // Created as the current user, so the source is a file the caller may move.
                // CREATE_ALWAYS replaces one left by an earlier run of this case.
                HANDLE h = CreateFileW(mine.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) return GetLastError();
                CloseHandle(h);
                // The error is stored before the cleanup below, which makes another API call that
                // could overwrite it.
                const DWORD error = result(MoveFileW(mine.c_str(), fresh.c_str()));
                // After a refused move the file is still here, and leaving it would add an entry
                // to the later snapshot and look like a change. After a successful move there is
                // nothing to delete and the failure is ignored.
                DeleteFileW(mine.c_str());
                return error;
            }
            case Op::Attributes: return result(SetFileAttributesW(existing.c_str(), FILE_ATTRIBUTE_HIDDEN));
            case Op::Times: {
                // Asks for the right to change attributes and times only, not for writing data, so
                // this case tries that right by itself.
                HANDLE h = CreateFileW(existing.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE) return GetLastError();
                FILETIME t{0x12345678, 0x01D00000};
                // Only the last-write time is passed; null leaves the creation and access times
                // alone. The result is kept before CloseHandle can change the last error.
                const DWORD error = result(SetFileTime(h, nullptr, nullptr, &t));
                CloseHandle(h);
                return error;
            }
            case Op::List: {
                WIN32_FIND_DATAW data;
                // Finding a first entry is enough to show that listing is allowed. The folder
                // holds existing.txt, so an allowed listing cannot come back empty.
                HANDLE h = FindFirstFileW((folder + u"\\*").c_str(), &data);
                if (h == INVALID_HANDLE_VALUE) return GetLastError();
                // Search handles are released with FindClose, not CloseHandle.
                FindClose(h);
                return 0;
            }
        }
        return ERROR_INVALID_FUNCTION;
    }
};

// Has the type GetLastError returns, so comparisons in the tests do not mix signed and unsigned
// values.
constexpr DWORD kDenied = ERROR_ACCESS_DENIED;

// One row of the rights table: the account, the folder it works in, the operation, and the code Do
// must answer, where 0 means allowed.
struct Case {
    const char* user;
    const char16_t* folder;
    Op op;
    DWORD expected;
};

// For example, the row User, system32, Rename: Administrator writes existing.txt, a snapshot is
// taken, User tries to move it to fresh.txt and gets ERROR_ACCESS_DENIED, and a second snapshot
// must equal the first. Rows clean up after themselves, so a new one can be added without regard
// to its neighbours.
TEST_F(FileRightsTest, WhoMayDoWhatWhere) {
    const Case cases[] = {
        // System folders: read by everyone, written by administrators and SYSTEM.
        {"User", u"C:\\WINDOWS\\system32", Op::Read, 0},
        {"User", u"C:\\WINDOWS\\system32", Op::List, 0},
        {"User", u"C:\\WINDOWS\\system32", Op::Create, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::Write, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::Truncate, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::Delete, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::Rename, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::MoveOut, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::MoveIn, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::Attributes, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::Times, kDenied},
        {"User", u"C:\\WINDOWS\\system32", Op::MakeFolder, kDenied},
        {"User", u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3", Op::Create, kDenied},
        {"User", u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3", Op::MoveIn, kDenied},
        {"User", u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3", Op::Write, kDenied},
        {"User", u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3", Op::Read, 0},
        {"User", u"C:\\WINDOWS", Op::Create, kDenied},
        {"User", u"C:\\WINDOWS\\Inf", Op::Delete, kDenied},
        {"User", u"C:\\Program Files\\Common Files", Op::Create, kDenied},
        {"User", u"C:\\Program Files\\Common Files", Op::MakeFolder, kDenied},
        {"User", u"C:\\Program Files\\Common Files", Op::Read, 0},
        {"User", u"C:\\Documents and Settings\\All Users\\Start Menu", Op::Create, kDenied},
        {"Administrator", u"C:\\WINDOWS\\system32", Op::Create, 0},
        {"Administrator", u"C:\\WINDOWS\\system32", Op::Delete, 0},
        {"Administrator", u"C:\\WINDOWS\\system32\\spool\\drivers\\w32x86\\3", Op::MoveIn, 0},
        {"Administrator", u"C:\\Program Files\\Common Files", Op::MakeFolder, 0},
        {"SYSTEM", u"C:\\WINDOWS\\system32", Op::Create, 0},
        {"SYSTEM", u"C:\\WINDOWS\\system32", Op::Rename, 0},
        // Places everyone writes.
        {"User", u"C:\\WINDOWS\\Temp", Op::Create, 0},
        {"User", u"C:\\WINDOWS\\Temp", Op::Delete, 0},
        {"User", u"C:\\Documents and Settings\\All Users\\Application Data", Op::Create, 0},
        {"User", u"C:\\Data", Op::Create, 0},
        {"User", u"C:\\Data", Op::Rename, 0},
        {"User", u"C:\\Data", Op::Attributes, 0},
        {"User", u"C:\\Data", Op::Times, 0},
        // A profile is its user's.
        {"User", u"C:\\Documents and Settings\\User", Op::Create, 0},
        {"User", u"C:\\Documents and Settings\\User\\My Documents", Op::Delete, 0},
        {"User", u"C:\\Documents and Settings\\User\\My Documents", Op::Write, 0},
        {"User", u"C:\\Documents and Settings\\Other", Op::Read, kDenied},
        {"User", u"C:\\Documents and Settings\\Other", Op::List, kDenied},
        {"User", u"C:\\Documents and Settings\\Other\\My Documents", Op::Write, kDenied},
        {"User", u"C:\\Documents and Settings\\Other\\My Documents", Op::Create, kDenied},
        {"User", u"C:\\Documents and Settings\\Other\\My Documents", Op::MoveOut, kDenied},
        {"User", u"C:\\Documents and Settings\\Other\\My Documents", Op::Delete, kDenied},
        {"Administrator", u"C:\\Documents and Settings\\Other\\My Documents", Op::Delete, 0},
        // A guest is no better than a user.
        {"ANONYMOUS LOGON", u"C:\\WINDOWS\\system32", Op::Create, kDenied},
        {"ANONYMOUS LOGON", u"C:\\Documents and Settings\\User", Op::Read, kDenied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + Name(c.op) + " in " + Narrow(c.folder));
        // The preparation needs an account that may write in system folders and in foreign
        // profiles; the account of the previous row may not.
        RunAs("Administrator");
        // Makes folders such as C:\Data that may not exist yet. For those that do the call fails,
        // which is ignored. It creates one level only, so the parent of a folder in the table must
        // exist.
        CreateDirectoryW(c.folder, nullptr);
        const std::u16string existing = std::u16string(c.folder) + u"\\existing.txt";
        MakeFile(existing, "before");
        // Leftovers would spoil the row: CREATE_NEW and MoveFileW fail on an existing fresh.txt,
        // and CreateDirectoryW on an existing New Folder, with an error that has nothing to do
        // with rights.
        DeleteFileW((std::u16string(c.folder) + u"\\fresh.txt").c_str());
        RemoveDirectoryW((std::u16string(c.folder) + u"\\New Folder").c_str());
        // Taken after the preparation, so the files made above are part of the expected state, and
        // still as Administrator, like the second one.
        const auto before = Snapshot();

        RunAs(c.user);
        const DWORD error = Do(c.op, c.folder);
        EXPECT_EQ(error, c.expected);
        // Back to the administrator, because the tried user may be unable to see or delete what
        // the steps below need.
        RunAs("Administrator");
        // Allowed operations are meant to change the drive, so only refused rows are compared.
        if (c.expected == kDenied) {
            EXPECT_EQ(Snapshot(), before) << "a refused operation changed files";
        }
        // After a delete or a rename existing.txt is already gone, and in many rows fresh.txt was
        // never made, so the results of both calls are ignored.
        DeleteFileW(existing.c_str());
        DeleteFileW((std::u16string(c.folder) + u"\\fresh.txt").c_str());
    }
}

TEST_F(FileRightsTest, TheDriveRootTakesFoldersFromEveryoneAndFilesFromAdministrators) {
    RunAs("User");
    EXPECT_TRUE(CreateDirectoryW(u"C:\\Mine", nullptr));
    // A user who made a folder in the root may also fill it, although files in the root itself are
    // refused below.
    HANDLE h = CreateFileW(u"C:\\Mine\\note.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(u"C:\\note.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), kDenied);
    // Looks at the Linux side directly, so the check does not depend on the calls under test.
    EXPECT_FALSE(std::filesystem::exists(Linux("note.txt")));
    // The system's own folders stay where they are.
    EXPECT_FALSE(MoveFileW(u"C:\\WINDOWS", u"C:\\Mine\\WINDOWS"));
    // The target folder C:\Mine was made by this user and took a file above, so the refusal
    // concerns the source.
    EXPECT_EQ(GetLastError(), kDenied);
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Program Files\\Common Files"));
    EXPECT_EQ(GetLastError(), kDenied);
    EXPECT_TRUE(std::filesystem::is_directory(Linux("Program Files/Common Files")));
    // A folder of the system that does not exist yet is still the system's.
    EXPECT_FALSE(CreateDirectoryW(u"C:\\WINDOWS\\Planted", nullptr));
    EXPECT_EQ(GetLastError(), kDenied);
    // A missing folder is told as missing, not as refused.
    EXPECT_EQ(CreateFileW(u"C:\\WINDOWS\\none\\x.dll", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    // The missing parent has to be noticed before rights are judged; the other way round this
    // would answer ERROR_ACCESS_DENIED like the case above.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // The C runtime's opens keep the same rules.
    EXPECT_EQ(_wfopen(u"C:\\WINDOWS\\system32\\evil.dll", u"wb"), nullptr);
    // The C runtime reports through errno, where EACCES is the counterpart of ERROR_ACCESS_DENIED.
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(std::filesystem::exists(Linux("WINDOWS/system32/evil.dll")));
    FILE* f = _wfopen(u"C:\\Mine\\runtime.txt", u"wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

// A delayed move is only written down now and carried out at the next start, so it has to be
// refused when it is asked for. The test checks the two calls and then that nothing was recorded.
TEST_F(FileRightsTest, DelayedMovesAreForAdministrators) {
    RunAs("Administrator");
    MakeFile(u"C:\\WINDOWS\\system32\\old.dll");
    RunAs("User");
    // The source x.dll is not created here, and the expected answer is still ERROR_ACCESS_DENIED
    // rather than ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(MoveFileExW(u"C:\\Documents and Settings\\User\\x.dll", u"C:\\WINDOWS\\system32\\old.dll",
                             MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), kDenied);
    // With no target, a delayed move means deleting the file at the next start.
    EXPECT_FALSE(MoveFileExW(u"C:\\WINDOWS\\system32\\old.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), kDenied);
    RunAs("Administrator");
    HKEY key = nullptr;
    // Windows keeps delayed moves in this key's PendingFileRenameOperations value. If the key
    // cannot be opened the check is skipped. The query passes no buffers, as only the existence of
    // the value matters.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ,
                      &key) == ERROR_SUCCESS) {
        EXPECT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, nullptr, nullptr, nullptr),
                  ERROR_FILE_NOT_FOUND);
        RegCloseKey(key);
    }
}

// Through a share the rules of the share's computer apply, to the caller as
// the user of that computer with the same name.
class ShareRightsTest : public NetworkMachineTest {
protected:
    void SetUp() override {
        NetworkMachineTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before server_ is used.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(server_ + "/drive_c/Public");
        // The shares must be added on the server and not on the calling machine, hence On. A
        // failed ASSERT leaves only the lambda, but googletest then does not run the test body.
        On(server_, [] {
            ASSERT_EQ(plat::network::AddShare(u"Public", u"C:\\Public"), 0u);
            ASSERT_EQ(plat::network::AddShare(u"Sys", u"C:\\WINDOWS\\system32"), 0u);
        });
    }

    // Answers 0 or the error of the open. The last error is not read on success, because
    // CREATE_ALWAYS leaves ERROR_ALREADY_EXISTS when it replaces a file.
    DWORD Create(const std::u16string& path) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return GetLastError();
        CloseHandle(h);
        return 0;
    }
};

// The path to a folder matters as well as the folder: User may create a.txt through Public, but
// not d.txt in the same folder through C$, which is for administrators.
TEST_F(ShareRightsTest, TheServersRulesHoldThroughItsShares) {
    struct Row {
        const char* user;
        const char16_t* path;
        DWORD expected;
    } rows[] = {
        {"User", u"\\\\SERVER\\Public\\a.txt", 0},
        {"User", u"\\\\SERVER\\Sys\\planted.dll", kDenied},
        {"User", u"\\\\SERVER\\C$\\b.txt", kDenied},
        {"User", u"\\\\SERVER\\ADMIN$\\c.txt", kDenied},
        {"User", u"\\\\SERVER\\C$\\Public\\d.txt", kDenied},
        {"Administrator", u"\\\\SERVER\\Sys\\e.dll", 0},
        {"Administrator", u"\\\\SERVER\\C$\\Public\\f.txt", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.user) + " " + Narrow(r.path));
        RunAs(r.user);
        EXPECT_EQ(Create(r.path), r.expected);
    }
    // Checked on the server's own drive: the refused files must not be there, and a.txt must have
    // arrived on the server.
    EXPECT_FALSE(std::filesystem::exists(server_ + "/drive_c/WINDOWS/system32/planted.dll"));
    EXPECT_FALSE(std::filesystem::exists(server_ + "/drive_c/b.txt"));
    EXPECT_TRUE(std::filesystem::exists(server_ + "/drive_c/Public/a.txt"));
    // The administrative shares are not even read by others.
    RunAs("User");
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(u"\\\\SERVER\\C$\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), kDenied);
}

}  // namespace
