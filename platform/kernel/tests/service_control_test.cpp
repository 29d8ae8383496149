// The service control manager: who may open what, and a service's state
// following its running event.
#include <gtest/gtest.h>

#include <string>

#include "machine_fixture.h"
#include "plat/handles.h"
#include "plat/machine.h"
#include "windows.h"

namespace {

using korv_machine_test::MachineTest;

// Adds to the machine fixture a way to register a service as a registry key and a way to read its
// current state. Users are switched with RunAs from the base.
class ServiceControl : public MachineTest {
protected:
    static void AddService(const char16_t* name, DWORD type) { korv_machine_test::AddServiceKey(name, type); }

    // Opens the manager and the service anew for each reading, so no state is carried over between
    // calls. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value. If the query fails the result is normally 0, which is none of the service states.
    static DWORD State(const char* serviceName) {
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, GENERIC_READ);
        EXPECT_NE(scm, nullptr);
        SC_HANDLE service = OpenServiceA(scm, serviceName, SERVICE_QUERY_STATUS);
        EXPECT_NE(service, nullptr);
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        EXPECT_TRUE(CloseServiceHandle(service));
        EXPECT_TRUE(CloseServiceHandle(scm));
        return status.dwCurrentState;
    }
};

// A request is granted whole or not at all: SC_MANAGER_ALL_ACCESS includes the connect and
// enumerate rights that User gets when asking for them alone, yet it is refused.
TEST_F(ServiceControl, ManagerRightsFollowTheUser) {
    struct Case {
        const char* user;
        DWORD access;
        DWORD error;  // 0: opens
    } cases[] = {
        {"Administrator", SC_MANAGER_ALL_ACCESS, 0},
        {"User", GENERIC_READ, 0},
        {"User", SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE, 0},
        {"User", SC_MANAGER_ALL_ACCESS, ERROR_ACCESS_DENIED},
        {"User", SC_MANAGER_CREATE_SERVICE, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        RunAs(c.user);
        // An arbitrary value no row expects, so a failed open that sets no error is noticed.
        SetLastError(12345);
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, c.access);
        if (c.error == 0) {
            EXPECT_NE(scm, nullptr) << c.user << " " << c.access;
            EXPECT_TRUE(CloseServiceHandle(scm));
        } else {
            EXPECT_EQ(scm, nullptr) << c.user << " " << c.access;
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

TEST_F(ServiceControl, ManagerOfAnotherComputerOrDatabaseIsRefused) {
    // The machine's own name, written with the two leading backslashes, counts as local, and
    // naming the active database is the same as passing null.
    SC_HANDLE own = OpenSCManagerW(u"\\\\korvpc", SERVICES_ACTIVE_DATABASEW, GENERIC_READ);
    EXPECT_NE(own, nullptr);
    CloseServiceHandle(own);
    EXPECT_EQ(OpenSCManagerW(u"\\\\ELSEWHERE", nullptr, GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_EQ(OpenSCManagerW(nullptr, u"ServicesFailed", GENERIC_READ), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

TEST_F(ServiceControl, ServicesAreKeysWithAType) {
    // Two type flags are combined so that the status query below has to return the stored Type
    // unchanged, not just its main kind.
    AddService(u"Spooler", SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    HKEY bare = nullptr;  // a key without Type is no service
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\Bare", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &bare, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(bare);

    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // The key is named Spooler and the first row asks for spooler, so names match without regard
    // to case. An empty name or one with a backslash is reported as invalid rather than as a
    // missing service.
    const struct {
        const char16_t* name;
        DWORD error;
    } cases[] = {{u"spooler", 0}, {u"Bare", ERROR_SERVICE_DOES_NOT_EXIST}, {u"Missing", ERROR_SERVICE_DOES_NOT_EXIST},
                 {u"", ERROR_INVALID_NAME}, {u"Spooler\\x", ERROR_INVALID_NAME}};
    for (const auto& c : cases) {
        SC_HANDLE service = OpenServiceW(scm, c.name, SERVICE_QUERY_STATUS);
        // Compares two truth values, so an unexpected success is caught as well as an unexpected
        // failure.
        EXPECT_EQ(service == nullptr, c.error != 0);
        if (service) {
            SERVICE_STATUS status{};
            EXPECT_TRUE(QueryServiceStatus(service, &status));
            EXPECT_EQ(status.dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
            CloseServiceHandle(service);
        } else {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    // The manager's handle is no service, and a closed handle is gone.
    SERVICE_STATUS status{};
    EXPECT_FALSE(QueryServiceStatus(scm, &status));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseServiceHandle(scm));
    // Closing a second time must fail with an error instead of being accepted silently.
    EXPECT_FALSE(CloseServiceHandle(scm));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(ServiceControl, StandardUserMayOnlyLookAtAService) {
    // Added before RunAs, so creating the key does not depend on what the standard user may write.
    AddService(u"Tervane", SERVICE_KERNEL_DRIVER);
    RunAs("User");
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    ASSERT_NE(scm, nullptr);
    EXPECT_EQ(OpenServiceW(scm, u"Tervane", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Asking for one read right succeeds where SERVICE_ALL_ACCESS was refused, but the handle then
    // carries that right and no other.
    SC_HANDLE config = OpenServiceW(scm, u"Tervane", SERVICE_QUERY_CONFIG);
    ASSERT_NE(config, nullptr);
    SERVICE_STATUS status{};
    EXPECT_FALSE(QueryServiceStatus(config, &status));  // opened without the status right
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseServiceHandle(config);
    CloseServiceHandle(scm);
}

TEST_F(ServiceControl, ServiceRunsWhileItsEventIsSignalled) {
    AddService(u"Spooler", SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(State("Spooler"), DWORD(SERVICE_STOPPED));  // no event at all
    // Manual reset (TRUE) and initially unsignalled (FALSE). The event has to stay signalled until
    // ResetEvent, because a wait on an auto-reset event would clear it.
    HANDLE running =
        CreateEventW(nullptr, TRUE, FALSE, plat::machine::ServiceRunningEventName(u"Spooler").c_str());
    ASSERT_NE(running, nullptr);
    // The event now exists but is not signalled, which counts as stopped just like having no
    // event.
    EXPECT_EQ(State("SPOOLER"), DWORD(SERVICE_STOPPED));
    SetEvent(running);
    // The event was named from "Spooler" and is found for "spooler", so the link between service
    // and event ignores case too.
    EXPECT_EQ(State("spooler"), DWORD(SERVICE_RUNNING));
    // The state must fall back while the event is still open: the signal decides, not the event's
    // existence.
    ResetEvent(running);
    EXPECT_EQ(State("Spooler"), DWORD(SERVICE_STOPPED));
    CloseHandle(running);
}

}  // namespace
