/*
 * Exercises the token and SID calls: looking up privileges, switching them, reading token
 * information and testing group membership. The acting user comes from the KORV_USER environment
 * variable, which BecomeUser sets and TearDown removes. Switch changes a privilege through one
 * token handle and Attributes reads it back through another, so the tests rely on the state
 * belonging to the process token and not to a handle.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "plat/handles.h"
#include "windows.h"

namespace {

// The pseudo handle that GetCurrentProcess returns; it needs no closing.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));

class Security : public ::testing::Test {
protected:
    // The environment outlives the test object, so without this the next test would start as the
    // last user chosen.
    void TearDown() override { unsetenv("KORV_USER"); }
    // The final 1 lets setenv overwrite, which the loops need when they go from one user to the
    // next.
    static void BecomeUser(const char* user) { setenv("KORV_USER", user, 1); }

    // What the package's maintenance helpers do: switch one privilege of
    // the process token and judge success by the last error afterwards.
    static DWORD Switch(const char16_t* name, bool on, BOOL* returned = nullptr) {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(kCurrentProcess, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
        TOKEN_PRIVILEGES tp{};
        tp.PrivilegeCount = 1;
        EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid));
        tp.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
        BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        // Read before CloseHandle, which may change the last error. The return value alone is not
        // enough: it is TRUE even when the last error is ERROR_NOT_ALL_ASSIGNED.
        DWORD error = GetLastError();
        if (returned) *returned = ok;
        CloseHandle(token);
        return error;
    }

    // The privilege's attributes in the process token, or -1 when it is not held.
    static long Attributes(const char16_t* name) {
        LUID luid{};
        LookupPrivilegeValueW(nullptr, name, &luid);
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(kCurrentProcess, TOKEN_QUERY, &token));
        DWORD size = 0;
        // With no buffer the call must fail, but it still reports the size needed for the second
        // call.
        EXPECT_FALSE(GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        std::vector<BYTE> buffer(size);
        EXPECT_TRUE(GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size));
        CloseHandle(token);
        // TOKEN_PRIVILEGES is declared with one array element but is followed by as many as
        // PrivilegeCount says, hence the byte buffer and the loop bound.
        auto* tp = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < tp->PrivilegeCount; ++i) {
            // Comparing the low part is enough because the high part of these LUIDs is 0, as
            // PrivilegeNamesGiveTheirLuids checks. A result of 0 means held but switched off,
            // unlike the -1 below.
            if (tp->Privileges[i].Luid.LowPart == luid.LowPart) return long(tp->Privileges[i].Attributes);
        }
        return -1;
    }
};

TEST_F(Security, PrivilegeNamesGiveTheirLuids) {
    // The last row repeats the shutdown privilege in lower case: the lookup ignores case and gives
    // 19 again.
    const std::pair<const char16_t*, DWORD> cases[] = {
        {SE_TAKE_OWNERSHIP_NAME, 9}, {SE_LOAD_DRIVER_NAME, 10}, {SE_BACKUP_NAME, 17},
        {SE_RESTORE_NAME, 18},       {SE_SHUTDOWN_NAME, 19},     {SE_DEBUG_NAME, 20},
        {u"seshutdownprivilege", 19},
    };
    for (auto [name, luid] : cases) {
        // Starts from 99 in both parts, so the HighPart check passes only if the call really
        // writes the 0.
        LUID out{99, 99};
        EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &out));
        EXPECT_EQ(out.LowPart, luid);
        EXPECT_EQ(out.HighPart, 0);
    }
    LUID out{};
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &out));
    EXPECT_EQ(out.LowPart, 20u);
    // A name must match in full: a shortened one, one with an extra letter and an empty one all
    // fail.
    for (const char16_t* bad : {u"SeShutdown", u"SeShutdownPrivilegeX", u""}) {
        // Cleared so that the error checked below can only come from this lookup.
        SetLastError(0);
        EXPECT_FALSE(LookupPrivilegeValueW(nullptr, bad, &out));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_SUCH_PRIVILEGE));
    }
}

TEST_F(Security, AdjustingReportsPrivilegesNotHeld) {
    struct Case {
        const char* user;
        const char16_t* privilege;
        DWORD error;
    };
    const Case cases[] = {
        {"Administrator", SE_DEBUG_NAME, ERROR_SUCCESS},
        {"Administrator", SE_SHUTDOWN_NAME, ERROR_SUCCESS},
        {"Administrator", SE_LOAD_DRIVER_NAME, ERROR_SUCCESS},
        {"alice", SE_DEBUG_NAME, ERROR_NOT_ALL_ASSIGNED},
        {"alice", SE_LOAD_DRIVER_NAME, ERROR_NOT_ALL_ASSIGNED},
        {"alice", SE_BACKUP_NAME, ERROR_NOT_ALL_ASSIGNED},
        {"alice", SE_SHUTDOWN_NAME, ERROR_SUCCESS},  // workstation users may shut down
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user));
        BecomeUser(c.user);
        BOOL returned = FALSE;
        EXPECT_EQ(Switch(c.privilege, true, &returned), c.error);
        EXPECT_TRUE(returned);  // the call itself succeeds either way
        // A held privilege goes through both states. Switched off, its attributes are exactly 0,
        // since the ones listed here carry no enabled-by-default bit. This also leaves the token
        // as it was for the next row.
        if (c.error == ERROR_SUCCESS) {
            EXPECT_EQ(Attributes(c.privilege) & SE_PRIVILEGE_ENABLED, SE_PRIVILEGE_ENABLED);
            EXPECT_EQ(Switch(c.privilege, false), DWORD(ERROR_SUCCESS));
            EXPECT_EQ(Attributes(c.privilege), 0);
        } else {
            // Asking for a privilege that is not held must not add it to the token.
            EXPECT_EQ(Attributes(c.privilege), -1);
        }
    }
}

TEST_F(Security, PreviousStateAndHandleRights) {
    BecomeUser("Administrator");
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(kCurrentProcess, TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    // The zero LUID is a placeholder that the lookup on the next line fills in.
    TOKEN_PRIVILEGES tp{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_BACKUP_NAME, &tp.Privileges[0].Luid));

    // Too small for the previous state: fails and changes nothing.
    TOKEN_PRIVILEGES previous{};
    DWORD length = 0;
    // Four bytes hold only PrivilegeCount. The length reported is that of the full structure: 4
    // for the count, 8 for the LUID and 4 for the attributes, 16 in all.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 4, &previous, &length));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, DWORD(sizeof(TOKEN_PRIVILEGES)));
    EXPECT_EQ(Attributes(SE_BACKUP_NAME), 0);

    // The previous state lists the privilege with its attributes from before the call, here 0, in
    // a form that can be passed straight back as the new state.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, sizeof previous, &previous, &length));
    EXPECT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Privileges[0].Luid.LowPart, 17u);
    EXPECT_EQ(previous.Privileges[0].Attributes, 0u);
    // Restoring from the previous state switches it off again.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &previous, 0, nullptr, nullptr));
    EXPECT_EQ(Attributes(SE_BACKUP_NAME), 0);
    // Disabling everything keeps the privileges but switches them off.
    ASSERT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr));
    // The enabled bit is gone while the by-default bit stays, so the result is not 0 as it is for
    // the backup privilege.
    EXPECT_EQ(Attributes(SE_CHANGE_NOTIFY_NAME), SE_PRIVILEGE_ENABLED_BY_DEFAULT);
    CloseHandle(token);

    // A token opened for querying only does not adjust.
    ASSERT_TRUE(OpenProcessToken(kCurrentProcess, TOKEN_QUERY, &token));
    // The user is still Administrator, so the refusal comes from the rights this handle was opened
    // with.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(token));
    // The handle's old value is used on purpose after closing: the error changes from access
    // denied to invalid handle.
    EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // A registry key is not a token.
    EXPECT_FALSE(AdjustTokenPrivileges(reinterpret_cast<HANDLE>(HKEY_LOCAL_MACHINE), FALSE, &tp, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // token still holds the closed handle's value, so the null check shows that a failed open
    // clears the output.
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(uintptr_t(0x7777)), TOKEN_QUERY, &token));
    EXPECT_EQ(token, nullptr);

    // A non-null start value, again to show that the failing call resets it. The -2 below is the
    // pseudo handle of the current thread, which has no token of its own as it impersonates
    // nobody.
    HANDLE threadToken = reinterpret_cast<HANDLE>(uintptr_t(1));
    EXPECT_FALSE(OpenThreadToken(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)), TOKEN_QUERY, TRUE, &threadToken));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
    EXPECT_EQ(threadToken, nullptr);
}

TEST_F(Security, AdministratorsGroupAndElevation) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr, users = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, &admins));
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 0, 0, 0, 0, 0, 0,
                                         &users));
    // A SID takes 8 bytes for revision, count and authority plus 4 for each subauthority: 8 + 2 *
    // 4 = 16.
    EXPECT_EQ(GetLengthSid(admins), 16u);
    EXPECT_FALSE(EqualSid(admins, users));

    for (auto [user, admin] : {std::pair{"Administrator", true}, std::pair{"alice", false}}) {
        SCOPED_TRACE(user);
        BecomeUser(user);
        // Neither TRUE nor FALSE, so a call that leaves it untouched fails the comparison.
        BOOL member = 2;
        // A null token means the caller's own identity; further down the process token is passed
        // explicitly and must give the same answer.
        ASSERT_TRUE(CheckTokenMembership(nullptr, admins, &member));
        EXPECT_EQ(member, admin ? TRUE : FALSE);
        ASSERT_TRUE(CheckTokenMembership(nullptr, users, &member));
        EXPECT_EQ(member, TRUE);
        EXPECT_EQ(IsUserAnAdmin(), admin ? TRUE : FALSE);

        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(kCurrentProcess, TOKEN_QUERY, &token));
        TOKEN_ELEVATION elevation{7};
        DWORD length = 0;
        ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length));
        EXPECT_EQ(length, 4u);
        EXPECT_EQ(elevation.TokenIsElevated, admin ? 1u : 0u);
        // Two bytes cannot hold the 4-byte TOKEN_ELEVATION.
        EXPECT_FALSE(GetTokenInformation(token, TokenElevation, &elevation, 2, &length));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        ASSERT_TRUE(CheckTokenMembership(token, admins, &member));
        EXPECT_EQ(member, admin ? TRUE : FALSE);
        CloseHandle(token);
    }
    // SIDs from AllocateAndInitializeSid must be released with FreeSid. They do not depend on the
    // user, so one pair serves both rounds.
    FreeSid(admins);
    FreeSid(users);
}

}  // namespace
