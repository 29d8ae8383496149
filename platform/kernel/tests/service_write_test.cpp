// The service control manager's writing side: creating a driver service
// and what its key holds, starting it with what it depends on, controls in
// each state, deletion while it runs or is open, configuration with short
// buffers, the service list, and the database lock across processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "machine_fixture.h"
#include "plat/faults.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "windows.h"

namespace {

using korv_machine_test::MachineTest;
using korv_machine_test::Narrow;

// Ends in a backslash, so a test appends the service name directly to get the path of its key.
constexpr const char16_t* kServices = u"System\\CurrentControlSet\\Services\\";
// An absolute path under which no file exists until a test calls MakeFile. Creating the service
// does not need the file, starting it does.
constexpr const char16_t* kImage = u"C:\\WINDOWS\\system32\\Drivers\\ZUDLPTN.SYS";
// A list of names, each ended by a NUL, with one more NUL closing the list: 8 units for Parport,
// 21 for the group and 1 for the end make the 30 that the configuration test compares. The leading
// plus marks a load order group rather than a service.
constexpr const char16_t kDependencies[] =
    u"Parport\0+Parallel arbitrator\0";  // and the literal's own NUL

// Fixture holding one manager handle with full access, through which the helpers create and open
// services. Service handles returned by the helpers belong to the test, which has to close them.
class ServiceWrite : public MachineTest {
  protected:
    // The base fixture goes first, so the manager is opened on the machine it has set up. A failed
    // open is fatal, and the test body is then skipped.
    void SetUp() override {
        MachineTest::SetUp();
        scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm_, nullptr);
    }
    // Runs also after a failed SetUp, hence the check for null. Faults are disarmed here so that
    // one left armed cannot hit the next test, and the base fixture is taken down last.
    void TearDown() override {
        if (scm_) CloseServiceHandle(scm_);
        plat::faults::DisarmAll();
        plat::registry::Disconnect();
        MachineTest::TearDown();
    }

    // The port driver service as the setup creates it.
    SC_HANDLE CreateTervane(const char16_t* image = kImage) {
        // Automatic start and the ignored error level are what the key and configuration tests
        // look for. The handle has full access, so the same one serves to start, control,
        // reconfigure and delete.
        return CreateServiceW(scm_, u"Tervane", u"Tervane", SERVICE_ALL_ACCESS,
                              SERVICE_KERNEL_DRIVER, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                              image, u"Extended base", nullptr, kDependencies, nullptr, nullptr);
    }
    // Returns null when the open is refused and leaves the last error for the caller, which the
    // deletion test depends on.
    SC_HANDLE Open(const char16_t* name, DWORD access = SERVICE_ALL_ACCESS) {
        return OpenServiceW(scm_, name, access);
    }
    // Asks with the query right alone and closes its handle at once, so the look does not keep a
    // service marked for deletion alive. The structure starts zeroed, and after a failed query the
    // state 0 matches no real service state.
    SERVICE_STATUS Status(const char16_t* name) {
        SERVICE_STATUS status{};
        SC_HANDLE s = Open(name, SERVICE_QUERY_STATUS);
        EXPECT_NE(s, nullptr) << Narrow(name);
        EXPECT_TRUE(QueryServiceStatus(s, &status));
        CloseServiceHandle(s);
        return status;
    }
    // Every failure to open counts as missing, so a key that exists but cannot be read also gives
    // false.
    static bool KeyExists(const std::u16string& path) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // Writes the flags of Tervane's legacy device in the current hardware profile.
    // CallsInEachState passes 1 to have starts refused as disabled and 0 to allow them again.
    static void SetConfigFlags(DWORD flags) {
        HKEY key = nullptr;
        // Creating opens the key if it is already there, so the second call simply overwrites the
        // value of the first. The fatal check leaves this helper, not the test that called it.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  u"System\\CurrentControlSet\\Hardware "
                                  u"Profiles\\Current\\System\\CurrentControlSet\\"
                                  u"Enum\\Root\\LEGACY_TERVANE\\0000",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, u"CSConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags),
                       sizeof flags);
        RegCloseKey(key);
    }

    // Null until SetUp has opened it. The forked child in the lock test uses the copy it inherits.
    SC_HANDLE scm_ = nullptr;
};

// Spells out each unit low byte first, as the registry stores text: the letter A, 0x0041, becomes
// 41 00. The length comes from the string object, so NULs inside a list are kept.
std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
    return out;
}
// Adds the one NUL that a stored string ends with: Tervane has 7 letters, so 8 units and 16 bytes.
std::vector<BYTE> Sz(const std::u16string& text) { return Utf16Bytes(text + u'\0'); }
// Low byte first as well: 2 becomes 02 00 00 00.
std::vector<BYTE> Dword(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }

// Compares the complete key, in order, so a value too many fails the test just as a wrong or
// missing one does.
TEST_F(ServiceWrite, CreateWritesTheMirrorKey) {
    SC_HANDLE service = CreateTervane();
    ASSERT_NE(service, nullptr) << GetLastError();
    std::vector<plat::registry::MachineValue> values;
    // Reads the stored key directly instead of asking the service calls, which could hide a wrong
    // value by misreading it in the same way.
    ASSERT_EQ(plat::registry::ReadMachineKey(root_, std::u16string(kServices) + u"Tervane", nullptr,
                                             &values),
              ERROR_SUCCESS);
    // The order of rows matters, since the loop compares by position. The single dependency list
    // is split in two here: plain names go to DependOnService, and marked ones go to DependOnGroup
    // without their plus. The explicit lengths, 7 + 2 = 9 and 19 + 2 = 21, keep both closing NULs,
    // because building the string from a bare pointer would stop at the first.
    const struct {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    } expected[] = {
        {u"Type", REG_DWORD, Dword(1)},
        {u"Start", REG_DWORD, Dword(2)},
        {u"ErrorControl", REG_DWORD, Dword(0)},
        // An absolute driver path is kept in the loader's form.
        {u"ImagePath", REG_EXPAND_SZ, Sz(u"\\??\\C:\\WINDOWS\\system32\\Drivers\\ZUDLPTN.SYS")},
        {u"Group", REG_SZ, Sz(u"Extended base")},
        {u"DependOnService", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"Parport\0\0", 9))},
        {u"DependOnGroup", REG_MULTI_SZ,
         Utf16Bytes(std::u16string(u"Parallel arbitrator\0\0", 21))},
        {u"DisplayName", REG_SZ, Sz(u"Tervane")},
    };
    // Has to be fatal, since the loop below runs over the values read and uses the same index in
    // the table.
    ASSERT_EQ(values.size(), std::size(expected));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(Narrow(values[i].name), Narrow(expected[i].name));
        EXPECT_EQ(values[i].type, expected[i].type) << Narrow(values[i].name);
        EXPECT_EQ(values[i].data, expected[i].data) << Narrow(values[i].name);
    }
    // A service process gets the system account; a name is taken once.
    SC_HANDLE process =
        CreateServiceW(scm_, u"Helper", nullptr, SERVICE_QUERY_CONFIG, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\helper.exe", nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    // The remaining checks read the key and not this handle, so the narrow right it was opened
    // with is enough.
    ASSERT_NE(process, nullptr);
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(plat::registry::ReadMachineValue(root_, std::u16string(kServices) + u"Helper",
                                               u"ObjectName", &type, &data),
              ERROR_SUCCESS);
    // No account was passed, so this is the default for a process. The driver's key above has no
    // ObjectName among its eight values.
    EXPECT_EQ(data, Sz(u"LocalSystem"));
    EXPECT_EQ(plat::registry::ReadMachineValue(root_, std::u16string(kServices) + u"Helper",
                                               u"ImagePath", &type, &data),
              ERROR_SUCCESS);
    // Unlike the driver's path, that of a process is stored as given, with no prefix put before
    // it.
    EXPECT_EQ(data, Sz(u"C:\\helper.exe"));
    CloseServiceHandle(process);
    CloseServiceHandle(service);
}

// Rows with one fault each, so the error expected can be traced to it. The name parport differs in
// case from the existing Parport and is still taken, and the display name in the last row is the
// one Parport already carries. Start type 5 lies one past SERVICE_DISABLED, and a boot start is
// refused for a process.
TEST_F(ServiceWrite, CreateRefusesBadRequests) {
    // The written NUL and the literal's own one make an empty dependency list.
    const char16_t kNoDeps[] = u"\0";
    const struct {
        const char* what;
        const char16_t* name;
        const char16_t* display;
        DWORD type, start;
        const char16_t* image;
        DWORD error;
    } cases[] = {
        {"empty name", u"", nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, kImage,
         ERROR_INVALID_NAME},
        {"slash in name", u"a\\b", nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, kImage,
         ERROR_INVALID_NAME},
        {"no image", u"X", nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, nullptr,
         ERROR_INVALID_PARAMETER},
        {"bad type", u"X", nullptr, 0x40, SERVICE_DEMAND_START, kImage, ERROR_INVALID_PARAMETER},
        {"bad start", u"X", nullptr, SERVICE_KERNEL_DRIVER, 5, kImage, ERROR_INVALID_PARAMETER},
        {"process at boot", u"X", nullptr, SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, kImage,
         ERROR_INVALID_PARAMETER},
        {"existing", u"parport", nullptr, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, kImage,
         ERROR_SERVICE_EXISTS},
        {"display taken", u"X", u"Parallel port driver", SERVICE_KERNEL_DRIVER,
         SERVICE_DEMAND_START, kImage, ERROR_DUPLICATE_SERVICE_NAME},
    };
    for (const auto& c : cases) {
        // Clears what the row before left, so a call that fails without setting an error is not
        // matched by an old one.
        SetLastError(0);
        EXPECT_EQ(CreateServiceW(scm_, c.name, c.display, SERVICE_ALL_ACCESS, c.type, c.start,
                                 SERVICE_ERROR_NORMAL, c.image, nullptr, nullptr, kNoDeps, nullptr,
                                 nullptr),
                  nullptr)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Six of the rows ask for the name X; a refusal that came after the key was already made would
    // show here.
    EXPECT_FALSE(KeyExists(std::u16string(kServices) + u"X"));

    // Writing needs an administrator: a standard user's manager cannot create.
    RunAs("User");
    // The right to create is refused when the manager is opened, before any service is named.
    EXPECT_EQ(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Reading is open to the same user, which yields a valid manager handle that lacks the right
    // to create.
    SC_HANDLE reader = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    ASSERT_NE(reader, nullptr);
    // The request itself is well formed, a demand start driver with an image and an unused name,
    // so the handle's missing right is what refuses it.
    EXPECT_EQ(CreateServiceW(reader, u"X", nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, kImage, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(reader);
}

// One driver through its life: each call in the state the calls before it
// left, with its result and error.
TEST_F(ServiceWrite, CallsInEachState) {
    // This handle stays open through all the steps. That is what keeps the key in place after the
    // deletion near the end.
    SC_HANDLE tervane = CreateTervane();
    ASSERT_NE(tervane, nullptr);
    SERVICE_STATUS status{};
    auto start = [&] { return StartServiceW(tervane, 0, nullptr); };
    // Returns a call to be made later. The code is captured by value because the parameter is gone
    // by the time the step runs, while the handle and status outlive the table and are captured by
    // reference.
    auto control = [&](DWORD code) {
        return [&, code] { return ControlService(tervane, code, &status); };
    };
    // Changes the start type and nothing else: the two SERVICE_NO_CHANGE values and the null
    // pointers leave the other settings alone.
    auto setStart = [&](DWORD type) {
        return [&, type] {
            return ChangeServiceConfigW(tervane, SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
        };
    };
    // Puts the driver file in place between two steps. It returns TRUE only to fit the table,
    // whose calls give a BOOL.
    auto image = [&] {
        MakeFile(kImage, "driver");
        return TRUE;
    };
    auto flags = [&](DWORD f) {
        return [&, f] {
            SetConfigFlags(f);
            return TRUE;
        };
    };
    // Stopping Parport must fail while Tervane, which depends on it, is running. The error is
    // saved and set again around the close, which might change it before the loop looks.
    auto stopParport = [&] {
        SC_HANDLE parport = Open(u"Parport");
        BOOL ok = ControlService(parport, SERVICE_CONTROL_STOP, &status);
        DWORD error = GetLastError();
        CloseServiceHandle(parport);
        SetLastError(error);
        return ok;
    };
    // Arms the fault and starts in the same step, so that this start is the one to meet it. The
    // next row starts normally and must succeed, so the fault has to be used up here.
    auto armFault = [&] {
        plat::faults::Arm(plat::faults::Kind::ServiceStart, 1);
        return start();
    };
    // The rows form one sequence and cannot be reordered or run singly. The driver file appears
    // after the first failed start, disabling is tried by start type and then by device flags, and
    // each is undone before the start that must work. Once marked for deletion the running driver
    // refuses a start and a second deletion but still accepts a stop.
    const struct {
        const char* what;
        std::function<BOOL()> call;
        bool ok;
        DWORD error;       // when it fails
        DWORD stateAfter;  // of Tervane
        // Moves only with some starts: it says never started until the missing file is recorded,
        // keeps ERROR_FILE_NOT_FOUND through the disabled and timed-out starts, and becomes 0 with
        // the first success. The later stop leaves it at 0.
        DWORD exitAfter;
    } steps[] = {
        {"never started", [&] { return QueryServiceStatus(tervane, &status); }, true, 0,
         SERVICE_STOPPED, ERROR_SERVICE_NEVER_STARTED},
        {"control while stopped", control(SERVICE_CONTROL_STOP), false, ERROR_SERVICE_NOT_ACTIVE,
         SERVICE_STOPPED, ERROR_SERVICE_NEVER_STARTED},
        {"continue never starts", control(SERVICE_CONTROL_CONTINUE), false,
         ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED, ERROR_SERVICE_NEVER_STARTED},
        {"start without image", start, false, ERROR_FILE_NOT_FOUND, SERVICE_STOPPED,
         ERROR_FILE_NOT_FOUND},
        {"image placed", image, true, 0, SERVICE_STOPPED, ERROR_FILE_NOT_FOUND},
        {"disabled", setStart(SERVICE_DISABLED), true, 0, SERVICE_STOPPED, ERROR_FILE_NOT_FOUND},
        {"start disabled", start, false, ERROR_SERVICE_DISABLED, SERVICE_STOPPED,
         ERROR_FILE_NOT_FOUND},
        {"automatic again", setStart(SERVICE_AUTO_START), true, 0, SERVICE_STOPPED,
         ERROR_FILE_NOT_FOUND},
        {"device disabled", flags(1), true, 0, SERVICE_STOPPED, ERROR_FILE_NOT_FOUND},
        {"start, device disabled", start, false, ERROR_SERVICE_DISABLED, SERVICE_STOPPED,
         ERROR_FILE_NOT_FOUND},
        {"device enabled", flags(0), true, 0, SERVICE_STOPPED, ERROR_FILE_NOT_FOUND},
        {"start times out (fault)", armFault, false, ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_STOPPED,
         ERROR_FILE_NOT_FOUND},
        {"start", start, true, 0, SERVICE_RUNNING, 0},
        {"start again", start, false, ERROR_SERVICE_ALREADY_RUNNING, SERVICE_RUNNING, 0},
        {"pause a driver", control(SERVICE_CONTROL_PAUSE), false, ERROR_INVALID_SERVICE_CONTROL,
         SERVICE_RUNNING, 0},
        {"continue a driver", control(SERVICE_CONTROL_CONTINUE), false,
         ERROR_INVALID_SERVICE_CONTROL, SERVICE_RUNNING, 0},
        {"interrogate", control(SERVICE_CONTROL_INTERROGATE), true, 0, SERVICE_RUNNING, 0},
        {"stop what it needs", stopParport, false, ERROR_DEPENDENT_SERVICES_RUNNING,
         SERVICE_RUNNING, 0},
        {"stop", control(SERVICE_CONTROL_STOP), true, 0, SERVICE_STOPPED, 0},
        {"interrogate stopped", control(SERVICE_CONTROL_INTERROGATE), false,
         ERROR_SERVICE_NOT_ACTIVE, SERVICE_STOPPED, 0},
        {"start once more", start, true, 0, SERVICE_RUNNING, 0},
        {"delete while running", [&] { return DeleteService(tervane); }, true, 0, SERVICE_RUNNING,
         0},
        {"delete twice", [&] { return DeleteService(tervane); }, false,
         ERROR_SERVICE_MARKED_FOR_DELETE, SERVICE_RUNNING, 0},
        {"start when marked", start, false, ERROR_SERVICE_MARKED_FOR_DELETE, SERVICE_RUNNING, 0},
        {"stop when marked", control(SERVICE_CONTROL_STOP), true, 0, SERVICE_STOPPED, 0},
    };
    for (const auto& step : steps) {
        // A value none of the rows expects, so a failing call that forgets to set its error is
        // noticed.
        SetLastError(0xDEAD);
        const BOOL ok = step.call();
        EXPECT_EQ(ok != FALSE, step.ok) << step.what;
        // A successful call need not touch the last error, so the error is compared for failures
        // alone.
        if (!step.ok) {
            EXPECT_EQ(GetLastError(), step.error) << step.what;
        }
        // A separate structure, because the controls write to the shared status and could hide a
        // query that fills in nothing.
        SERVICE_STATUS now{};
        // Fatal, since later rows build on this state. It also shows that the open handle can
        // still be queried after the deletion.
        ASSERT_TRUE(QueryServiceStatus(tervane, &now)) << step.what;
        EXPECT_EQ(now.dwCurrentState, step.stateAfter) << step.what;
        EXPECT_EQ(now.dwWin32ExitCode, step.exitAfter) << step.what;
    }
    // Marked and stopped, the key stays while a handle is open, others
    // cannot open it, and it goes with the last handle.
    EXPECT_TRUE(KeyExists(std::u16string(kServices) + u"Tervane"));
    // The refused open must not leave a handle behind, or the close below would not be the last
    // one.
    EXPECT_EQ(Open(u"Tervane"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_TRUE(CloseServiceHandle(tervane));
    EXPECT_FALSE(KeyExists(std::u16string(kServices) + u"Tervane"));
    // The same open now gives a different error: the name is no longer marked, it is unknown.
    EXPECT_EQ(Open(u"Tervane"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceWrite, StartedDriverHasItsDependenciesAndDeviceInstance) {
    // The file has to exist before the start, which would otherwise fail with
    // ERROR_FILE_NOT_FOUND.
    MakeFile(kImage, "driver");
    SC_HANDLE tervane = CreateTervane();
    ASSERT_TRUE(StartServiceW(tervane, 0, nullptr)) << GetLastError();
    // The test asks for Tervane alone; what it depends on must be running by the time that call
    // returns.
    EXPECT_EQ(Status(u"Parport").dwCurrentState, DWORD(SERVICE_RUNNING));
    std::vector<plat::registry::MachineValue> values;
    // The start writes this key. Its value named 0 is the device instance, the same path under
    // which SetConfigFlags stores its flags, and the count and next number follow from there being
    // one instance.
    ASSERT_EQ(plat::registry::ReadMachineKey(root_, std::u16string(kServices) + u"Tervane\\Enum",
                                             nullptr, &values),
              ERROR_SUCCESS);
    // Fatal because the lines below index three values without looking further.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(Narrow(values[0].name), "0");
    EXPECT_EQ(values[0].data, Sz(u"Root\\LEGACY_TERVANE\\0000"));
    EXPECT_EQ(Narrow(values[1].name), "Count");
    EXPECT_EQ(values[1].data, Dword(1));
    EXPECT_EQ(Narrow(values[2].name), "NextInstance");
    EXPECT_EQ(values[2].data, Dword(1));
    // The Enum key and the run states are gone after a restart; the
    // automatic driver starts again then, and so does what it needs.
    ASSERT_TRUE(plat::registry::DropVolatileKeys() == ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(std::u16string(kServices) + u"Tervane\\Enum"));
    // No service handle is carried over the restart; Status opens new ones afterwards.
    CloseServiceHandle(tervane);
    std::vector<std::string> log;
    ASSERT_EQ(plat::machine::Restart(&log), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(Status(u"Tervane").dwCurrentState, DWORD(SERVICE_RUNNING));
    EXPECT_EQ(Status(u"Parport").dwCurrentState, DWORD(SERVICE_RUNNING));
    // The automatic start has to write the device instance anew, as the earlier copy was dropped.
    EXPECT_TRUE(KeyExists(std::u16string(kServices) + u"Tervane\\Enum"));
}

TEST_F(ServiceWrite, DependenciesThatCannotStart) {
    // The file for the services under test exists, while missing.sys is never made, so Broken can
    // be created but not started.
    MakeFile(u"C:\\WINDOWS\\system32\\drivers\\a.sys", "driver");
    // The lists come in with one closing NUL inside their length, and c_str() adds the second:
    // NoSuch has 6 letters and a length of 7, and the terminator completes the list.
    auto create = [&](const char16_t* name, const char16_t* image, const std::u16string& deps) {
        SC_HANDLE s = CreateServiceW(scm_, name, nullptr, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image, nullptr,
                                     nullptr, deps.c_str(), nullptr, nullptr);
        EXPECT_NE(s, nullptr) << Narrow(name);
        return s;
    };
    // A length of one NUL plus the terminator gives an empty list, so Broken fails for its own
    // image and not for a dependency.
    SC_HANDLE broken =
        create(u"Broken", u"system32\\drivers\\missing.sys", std::u16string(u"\0", 1));
    // An error of 0 means the start must succeed. A service and a group that do not exist give the
    // same error, while an existing service that fails to start gives another. The last row shows
    // that a group is enough when it has a member that can run.
    const struct {
        const char16_t* name;
        std::u16string deps;
        DWORD error;
    } cases[] = {
        {u"NeedsMissing", std::u16string(u"NoSuch\0", 7), ERROR_SERVICE_DEPENDENCY_DELETED},
        {u"NeedsBroken", std::u16string(u"Broken\0", 7), ERROR_SERVICE_DEPENDENCY_FAIL},
        {u"NeedsNoGroup", std::u16string(u"+No group\0", 10), ERROR_SERVICE_DEPENDENCY_DELETED},
        {u"NeedsParport", std::u16string(u"+Parallel arbitrator\0", 21), 0},
    };
    for (const auto& c : cases) {
        // Creation accepts names that do not exist; dependencies are resolved when the service
        // starts. The image is present, which leaves the dependency as the cause of a failure.
        SC_HANDLE s = create(c.name, u"system32\\drivers\\a.sys", c.deps);
        SetLastError(0);
        EXPECT_EQ(StartServiceW(s, 0, nullptr) != FALSE, c.error == 0) << Narrow(c.name);
        if (c.error) {
            EXPECT_EQ(GetLastError(), c.error) << Narrow(c.name);
        }
        CloseServiceHandle(s);
    }
    CloseServiceHandle(broken);
}

TEST_F(ServiceWrite, ConfigurationWithShortBuffers) {
    SC_HANDLE tervane = CreateTervane();
    DWORD needed = 0;
    // The sizing call: with no buffer it fails but reports the bytes needed, which cover the
    // structure and the strings behind it.
    EXPECT_FALSE(QueryServiceConfigW(tervane, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    DWORD again = 0;
    // One byte less than needed must be refused, and the size reported must be the same as before;
    // exactly that size then succeeds.
    EXPECT_FALSE(QueryServiceConfigW(tervane, config, needed - 1, &again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(again, needed);
    ASSERT_TRUE(QueryServiceConfigW(tervane, config, needed, &again));
    EXPECT_EQ(config->dwServiceType, DWORD(SERVICE_KERNEL_DRIVER));
    EXPECT_EQ(config->dwStartType, DWORD(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwErrorControl, DWORD(SERVICE_ERROR_IGNORE));
    EXPECT_EQ(Narrow(config->lpBinaryPathName),
              "\\??\\C:\\WINDOWS\\system32\\Drivers\\ZUDLPTN.SYS");
    EXPECT_EQ(Narrow(config->lpLoadOrderGroup), "Extended base");
    EXPECT_EQ(Narrow(config->lpDisplayName), "Tervane");
    // A driver has no account, which is reported as an empty string and not as a null pointer.
    EXPECT_EQ(Narrow(config->lpServiceStartName), "");
    // Both kinds of dependency come back as one list with the plus restored, in the form they were
    // passed in. The length covers all 30 units, including both closing NULs.
    EXPECT_EQ(std::u16string(config->lpDependencies, 30),
              std::u16string(u"Parport\0+Parallel arbitrator\0\0", 30));
    // The strings must lie in the caller's own buffer behind the fixed structure, so they last
    // exactly as long as that buffer.
    for (LPWSTR text : {config->lpBinaryPathName, config->lpDisplayName, config->lpDependencies}) {
        EXPECT_GE(reinterpret_cast<BYTE*>(text), buffer.data() + sizeof(QUERY_SERVICE_CONFIGW));
        EXPECT_LT(reinterpret_cast<BYTE*>(text), buffer.data() + needed);
    }

    // Changes: only what is given; the dependencies as a whole.
    ASSERT_TRUE(ChangeServiceConfigW(tervane, SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                     SERVICE_NO_CHANGE,
                                     u"C:\\WINDOWS\\system32\\drivers\\ZUDLPTN.SYS", nullptr,
                                     nullptr, u"ParPort\0", nullptr, nullptr, nullptr));
    // Asks for the new size after the change, because the strings now differ in length. Both
    // outcomes are accepted since only the size matters here.
    ASSERT_TRUE(QueryServiceConfigW(tervane, nullptr, 0, &needed) ||
                GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    // This may move the storage, so the structure pointer has to be taken again and the old
    // strings must not be used.
    buffer.assign(needed, 0);
    config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(tervane, config, needed, &again));
    EXPECT_EQ(config->dwStartType, DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(config->dwErrorControl, DWORD(SERVICE_ERROR_IGNORE));
    // A changed driver path is given the prefix too, and keeps the letter case of the new text.
    EXPECT_EQ(Narrow(config->lpBinaryPathName),
              "\\??\\C:\\WINDOWS\\system32\\drivers\\ZUDLPTN.SYS");
    EXPECT_EQ(Narrow(config->lpLoadOrderGroup), "Extended base");
    // The new list replaces the old one, so the group is gone: 7 letters and two NULs make 9
    // units.
    EXPECT_EQ(std::u16string(config->lpDependencies, 9), std::u16string(u"ParPort\0\0", 9));
    EXPECT_FALSE(ChangeServiceConfigW(tervane, SERVICE_NO_CHANGE, 7, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // A handle without the right is refused.
    SC_HANDLE looker = Open(u"Tervane", SERVICE_QUERY_STATUS);
    // Buffer and size are those that worked above, so the refusal comes from the handle, which was
    // opened to query the status and not the configuration.
    EXPECT_FALSE(QueryServiceConfigW(looker, config, needed, &again));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(looker);
    CloseServiceHandle(tervane);
}

// Tervane is started so that Parport runs with it, which leaves no driver inactive for the second
// row.
TEST_F(ServiceWrite, ServiceListFiltersAndResumes) {
    MakeFile(kImage, "driver");
    korv_machine_test::AddServiceKey(u"Helper", SERVICE_WIN32_OWN_PROCESS);
    SC_HANDLE tervane = CreateTervane();
    ASSERT_TRUE(StartServiceW(tervane, 0, nullptr));
    // Helper has no process here. Holding this event open and set is what makes the list count it
    // as running, so it is closed only at the end.
    HANDLE running = CreateEventW(nullptr, TRUE, TRUE,
                                  plat::machine::ServiceRunningEventName(u"Helper").c_str());

    // Sizes the buffer with a first call and fills it with a second. The first returns no entries,
    // so the position stays at the start. It is expected to fail, which holds only if something
    // matches, and an empty result is therefore checked elsewhere.
    auto names = [&](DWORD type, DWORD state) {
        DWORD needed = 0, count = 0, resume = 0;
        std::vector<std::string> out;
        EXPECT_FALSE(EnumServicesStatusW(scm_, type, state, nullptr, 0, &needed, &count, &resume));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
        std::vector<BYTE> buffer(needed);
        auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
        EXPECT_TRUE(EnumServicesStatusW(scm_, type, state, list, needed, &needed, &count, &resume));
        for (DWORD i = 0; i < count; ++i) out.push_back(Narrow(list[i].lpServiceName));
        return out;
    };
    // Names are compared in order, so the list has to come out sorted as written here.
    const struct {
        DWORD type, state;
        std::vector<std::string> names;
    } cases[] = {
        {SERVICE_DRIVER, SERVICE_ACTIVE, {"Parport", "Tervane"}},
        {SERVICE_DRIVER, SERVICE_INACTIVE, {}},
        {SERVICE_WIN32, SERVICE_ACTIVE, {"Helper"}},
        {SERVICE_WIN32 | SERVICE_DRIVER, SERVICE_STATE_ALL, {"Helper", "Parport", "Tervane"}},
    };
    for (const auto& c : cases) {
        if (c.names.empty()) {
            // The counters start at 1 so that the zeros expected below must have been written by
            // the call.
            DWORD needed = 1, count = 1, resume = 0;
            EXPECT_TRUE(
                EnumServicesStatusW(scm_, c.type, c.state, nullptr, 0, &needed, &count, &resume));
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(needed, 0u);
            continue;
        }
        EXPECT_EQ(names(c.type, c.state), c.names) << c.type << " " << c.state;
    }

    // A buffer for one entry: one at a time, the handle says where to go on.
    std::vector<BYTE> buffer(200);
    auto* list = reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data());
    DWORD needed = 0, count = 0, resume = 0;
    // Besides the structure, Parport needs 8 units for its name and 21 for its display name, 58
    // bytes in all, and 40 are offered.
    EXPECT_FALSE(EnumServicesStatusW(scm_, SERVICE_DRIVER, SERVICE_STATE_ALL, list,
                                     sizeof(ENUM_SERVICE_STATUSW) + 40, &needed, &count, &resume));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(count, 0u);  // "Parallel port driver" does not fit
    // With eight-byte pointers the structure takes 48 bytes, so Parport uses 48 + 58 = 106 of the
    // 120 and Tervane no longer fits.
    ASSERT_FALSE(EnumServicesStatusW(scm_, SERVICE_DRIVER, SERVICE_STATE_ALL, list, 120, &needed,
                                     &count, &resume));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Narrow(list[0].lpServiceName), "Parport");
    EXPECT_EQ(Narrow(list[0].lpDisplayName), "Parallel port driver");
    EXPECT_EQ(list[0].ServiceStatus.dwCurrentState, DWORD(SERVICE_RUNNING));
    // The position counts entries already returned, so the next call begins with the second
    // driver.
    EXPECT_EQ(resume, 1u);
    // The size covers what is left, not the full list: two strings of 8 units at two bytes each,
    // and one structure.
    EXPECT_EQ(needed, sizeof(ENUM_SERVICE_STATUSW) + 2 * (7 + 1) * 2);  // "Tervane" twice
    ASSERT_TRUE(EnumServicesStatusW(scm_, SERVICE_DRIVER, SERVICE_STATE_ALL, list, 120, &needed,
                                    &count, &resume));
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(Narrow(list[0].lpServiceName), "Tervane");
    // Back to 0 once the list is complete, ready for a fresh pass.
    EXPECT_EQ(resume, 0u);

    EXPECT_FALSE(
        EnumServicesStatusW(scm_, 0x40, SERVICE_STATE_ALL, list, 120, &needed, &count, &resume));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(running);
    CloseServiceHandle(tervane);
}

TEST_F(ServiceWrite, DatabaseLockAcrossProcessesGoesWithItsHolder) {
    MakeFile(kImage, "driver");
    SC_HANDLE tervane = CreateTervane();
    // One pipe for each direction: the child reports that it holds the lock, and the parent tells
    // it when to end. This fixes the order without sleeps.
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another process takes the lock and dies holding it.
        const char answer = LockServiceDatabase(scm_) ? 'y' : 'n';
        (void)!::write(locked[1], &answer, 1);
        // The read blocks until the parent has finished its checks, which keeps the lock held
        // meanwhile. Leaving through _exit skips the test framework's cleanup in the copied
        // process, and the lock is not released by a call.
        char go;
        (void)!::read(release[0], &go, 1);
        ::_exit(0);
    }
    char answer = 0;
    // Waits for the child's report; trying the lock earlier could take it before the child does.
    ASSERT_EQ(::read(locked[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_EQ(LockServiceDatabase(scm_), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DATABASE_LOCKED));
    // The driver's file exists, so the other process's lock is what prevents this start.
    EXPECT_FALSE(StartServiceW(tervane, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DATABASE_LOCKED));
    // Configuration changes are not held up by the lock.
    EXPECT_TRUE(ChangeServiceConfigW(tervane, SERVICE_NO_CHANGE, SERVICE_AUTO_START,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    (void)!::write(release[1], "g", 1);
    int status = 0;
    // The child has to be gone before the next attempt, since its end is what frees the lock.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    SC_LOCK lock = LockServiceDatabase(scm_);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(LockServiceDatabase(scm_), nullptr);  // once, also within a process
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DATABASE_LOCKED));
    EXPECT_TRUE(StartServiceW(tervane, 0, nullptr));  // the holder itself may start
    EXPECT_TRUE(UnlockServiceDatabase(lock));
    // A lock handle is good for one release; using it again is an error and not a silent success.
    EXPECT_FALSE(UnlockServiceDatabase(lock));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_SERVICE_LOCK));
    for (int fd : {locked[0], locked[1], release[0], release[1]}) ::close(fd);
    CloseServiceHandle(tervane);
}

}  // namespace
