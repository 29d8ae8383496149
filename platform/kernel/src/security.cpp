// Tokens and privileges. There is one primary token per process and user:
// every handle from OpenProcessToken reaches the same privilege state, as
// on Windows, and carries its own access rights. No thread impersonates.
#include "plat/broker.h"
#include "win/security.h"

#include <array>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/handles.h"
#include "plat/machine.h"
#include "machine_internal.h"
#include "security_internal.h"
#include "text_internal.h"
#include "win/string.h"

namespace {

// The privileges with their well-known LUIDs (low part; high part 0).
struct PrivilegeName {
    const char16_t* name;
    DWORD luid;
};
constexpr PrivilegeName kPrivileges[] = {
    {SE_CREATE_TOKEN_NAME, 2},           {SE_ASSIGNPRIMARYTOKEN_NAME, 3},    {SE_LOCK_MEMORY_NAME, 4},
    {SE_INCREASE_QUOTA_NAME, 5},         {SE_MACHINE_ACCOUNT_NAME, 6},       {SE_TCB_NAME, 7},
    {SE_SECURITY_NAME, 8},               {SE_TAKE_OWNERSHIP_NAME, 9},        {SE_LOAD_DRIVER_NAME, 10},
    {SE_SYSTEM_PROFILE_NAME, 11},        {SE_SYSTEMTIME_NAME, 12},           {SE_PROF_SINGLE_PROCESS_NAME, 13},
    {SE_INC_BASE_PRIORITY_NAME, 14},     {SE_CREATE_PAGEFILE_NAME, 15},      {SE_CREATE_PERMANENT_NAME, 16},
    {SE_BACKUP_NAME, 17},                {SE_RESTORE_NAME, 18},              {SE_SHUTDOWN_NAME, 19},
    {SE_DEBUG_NAME, 20},                 {SE_AUDIT_NAME, 21},                {SE_SYSTEM_ENVIRONMENT_NAME, 22},
    {SE_CHANGE_NOTIFY_NAME, 23},         {SE_REMOTE_SHUTDOWN_NAME, 24},      {SE_UNDOCK_NAME, 25},
    {SE_SYNC_AGENT_NAME, 26},            {SE_ENABLE_DELEGATION_NAME, 27},    {SE_MANAGE_VOLUME_NAME, 28},
    {SE_IMPERSONATE_NAME, 29},           {SE_CREATE_GLOBAL_NAME, 30},
};

// What a workstation gives its groups: every user may change-notify (on),
// shut down and undock; administrators hold the system privileges too,
// all off except change-notify, impersonate and create-global.
constexpr DWORD kUserPrivileges[] = {23, 19, 25};
constexpr DWORD kAdminPrivileges[] = {23, 8, 17, 18, 12, 19, 24, 9, 20, 22, 11, 13, 14, 10, 15, 5, 25, 28, 29, 30};
constexpr DWORD kOnByDefault[] = {23, 29, 30};

// Shared by the Token objects of one identity. The lock guards the privileges, which
// AdjustTokenPrivileges replaces; the other fields are filled in before a handle to the state
// exists and stay unchanged afterwards.
struct TokenState {
    std::mutex lock;
    std::u16string user;
    bool admin = false;
    DWORD session = 0;
    std::vector<LUID_AND_ATTRIBUTES> privileges;  // in the order above
    // A user's token is the broker's: its id there, given back when the
    // last handle goes.
    bool issued = false;
    // Meaningful only while issued is true. The process's own state leaves issued false, so its
    // destructor gives nothing back to the broker.
    std::array<uint8_t, 16> brokerId{};
    ~TokenState() {
        if (issued) plat::broker::CloseToken(brokerId);
    }
};

// Builds a fresh state, tied to no other token. An ordinary user gets LUID 23 switched on and 19
// and 25 held but off.
std::shared_ptr<TokenState> MakeState(const std::u16string& user, bool admin, DWORD session) {
    auto state = std::make_shared<TokenState>();
    state->user = user;
    state->admin = admin;
    state->session = session;
    auto add = [&](DWORD luid) {
        bool on = std::find(std::begin(kOnByDefault), std::end(kOnByDefault), luid) != std::end(kOnByDefault);
        DWORD attributes = on ? DWORD(SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT) : 0;
        state->privileges.push_back({{luid, 0}, attributes});
    };
    if (state->admin) {
        for (DWORD luid : kAdminPrivileges) add(luid);
    } else {
        for (DWORD luid : kUserPrivileges) add(luid);
    }
    return state;
}

// The process's primary token; made again when the process's user changed
// (tests switch users within one process).
std::shared_ptr<TokenState> ProcessToken() {
    static std::mutex lock;
    // The pointer is allocated once and not deleted, so no destructor runs at process exit and a
    // late caller still finds the token.
    static std::shared_ptr<TokenState>* current = new std::shared_ptr<TokenState>;
    // This lock guards the cached pointer, not the privileges. TokenIdentity calls in here while
    // it holds a TokenState lock, so taking such a lock inside this function could deadlock.
    std::lock_guard<std::mutex> guard(lock);
    // After a change of user a new state takes the old one's place. Handles opened earlier keep
    // the old state alive through their shared pointer, with its user and privileges.
    if (!*current || (*current)->user != plat::machine::CurrentUser())
        *current = MakeState(plat::machine::CurrentUser(), plat::machine::IsAdministrator(),
                             plat::machine::CurrentSession());
    return *current;
}

// What one handle refers to: privilege state shared with other handles, and access rights of its
// own. A change made through one handle shows through the others, while each call is judged by the
// rights of the handle it came with.
class Token : public plat::KernelObject {
public:
    Token(std::shared_ptr<TokenState> state, ACCESS_MASK access)
        : KernelObject(plat::ObjectKind::Token), state_(std::move(state)), access_(access) {}
    TokenState& state() { return *state_; }
    // Each bit in need must be granted; a part of them is not enough.
    bool Allows(ACCESS_MASK need) const { return (access_ & need) == need; }

private:
    std::shared_ptr<TokenState> state_;
    ACCESS_MASK access_;
};

// Replaces the generic rights by the token rights they stand for and then drops the generic bits,
// because Allows tests for specific rights such as TOKEN_QUERY and would find no match in
// GENERIC_READ.
ACCESS_MASK MapTokenAccess(ACCESS_MASK access) {
    if (access & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= TOKEN_ALL_ACCESS;
    if (access & GENERIC_READ) access |= TOKEN_READ;
    if (access & GENERIC_WRITE) access |= TOKEN_WRITE;
    if (access & GENERIC_EXECUTE) access |= TOKEN_EXECUTE;
    return access & ~ACCESS_MASK(MAXIMUM_ALLOWED | GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// On Windows the pseudo-handle of the current process is -1; it has no entry in the handle table,
// so it must be recognized before a lookup.
bool IsCurrentProcess(HANDLE process) { return reinterpret_cast<intptr_t>(process) == -1; }

bool SameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

// SIDs: the groups every token of this machine has, and the Administrators
// group for administrators.
std::vector<BYTE> MakeSid(BYTE authority, std::initializer_list<DWORD> subs) {
    // Binary layout: revision, count, six bytes of authority with the highest byte first, then
    // four bytes for each sub-authority. Authority 5 with {32, 544} takes 8 + 4 * 2 = 16 bytes,
    // with 2 at index 1 and 5 at index 7. An authority above 255 does not fit this helper.
    std::vector<BYTE> sid(8 + 4 * subs.size(), 0);
    sid[0] = SID_REVISION;
    sid[1] = BYTE(subs.size());
    sid[7] = authority;
    size_t at = 8;
    for (DWORD s : subs) {
        std::memcpy(&sid[at], &s, 4);
        at += 4;
    }
    return sid;
}

// Computed from the admin flag at each call, so no group list has to be kept in step with the
// state.
std::vector<std::vector<BYTE>> Groups(const TokenState& state) {
    std::vector<std::vector<BYTE>> groups = {
        MakeSid(1, {SECURITY_WORLD_RID}),
        MakeSid(5, {SECURITY_INTERACTIVE_RID}),
        MakeSid(5, {SECURITY_AUTHENTICATED_USER_RID}),
        MakeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}),
    };
    if (state.admin) groups.push_back(MakeSid(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}));
    return groups;
}

}  // namespace

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle) return Fail(ERROR_INVALID_PARAMETER);
    *TokenHandle = nullptr;
    // Another process of this machine runs as this process's user (they
    // inherit it), so its token has the same privileges.
    if (!IsCurrentProcess(ProcessHandle) && !plat::LookupHandleAs<plat::KernelObject>(ProcessHandle, plat::ObjectKind::Process))
        return Fail(ERROR_INVALID_HANDLE);
    *TokenHandle = plat::InsertHandle(std::make_shared<Token>(ProcessToken(), MapTokenAccess(DesiredAccess)));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI OpenThreadToken(HANDLE, DWORD, BOOL, PHANDLE TokenHandle) {
    // Cleared although the call fails, so the caller is not left with a stale handle value.
    if (TokenHandle) *TokenHandle = nullptr;
    return Fail(ERROR_NO_TOKEN);  // threads never impersonate here
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR, LPCWSTR lpName, PLUID lpLuid) {
    // Privilege LUIDs are the same on every machine, so the system name
    // does not change the answer.
    if (!lpName || !lpLuid) return Fail(ERROR_INVALID_PARAMETER);
    for (const auto& p : kPrivileges) {
        std::u16string_view a(p.name), b(lpName);
        // The sizes must be compared first: std::equal gets no end for the second name and would
        // read past a shorter one.
        if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
                return plat::text::ToUpper(x) == plat::text::ToUpper(y);
            })) {
            lpLuid->LowPart = p.luid;
            lpLuid->HighPart = 0;
            return TRUE;
        }
    }
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

// Widens both strings and leaves the search to the wide version, which also checks lpLuid. The
// name is checked here because it has to be converted before that.
BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
    if (!lpName) return Fail(ERROR_INVALID_PARAMETER);
    std::u16string name = plat::text::Widen(CP_ACP, lpName);
    std::u16string system = lpSystemName ? plat::text::Widen(CP_ACP, lpSystemName) : std::u16string();
    return LookupPrivilegeValueW(lpSystemName ? system.c_str() : nullptr, name.c_str(), lpLuid);
}

// Works in steps: change a copy, compare it with the current list, report the old values, then
// store the copy. A failure before the last step leaves the token as it was.
BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                                  DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength) {
    auto token = plat::LookupHandleAs<Token>(TokenHandle, plat::ObjectKind::Token);
    if (!token) return FALSE;
    // PreviousState reveals what the token holds, so asking for it takes the query right as well.
    if (!token->Allows(TOKEN_ADJUST_PRIVILEGES) || (PreviousState && !token->Allows(TOKEN_QUERY)))
        return Fail(ERROR_ACCESS_DENIED);
    if (!DisableAllPrivileges && !NewState) return Fail(ERROR_INVALID_PARAMETER);
    if (PreviousState && !ReturnLength) return Fail(ERROR_INVALID_PARAMETER);

    TokenState& state = token->state();
    // Held until the return, so two callers sharing this state cannot overwrite each other's
    // changes between the copy and the store.
    std::lock_guard<std::mutex> guard(state.lock);
    // Work out the new attributes first, so a short PreviousState buffer
    // changes nothing.
    std::vector<LUID_AND_ATTRIBUTES> next = state.privileges;
    bool notAll = false;
    if (DisableAllPrivileges) {
        // Clears the enabled bit alone. The privileges are still held and can be switched on again
        // later; NewState is not looked at.
        for (auto& p : next) p.Attributes &= ~DWORD(SE_PRIVILEGE_ENABLED);
    } else {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& ask = NewState->Privileges[i];
            auto held = std::find_if(next.begin(), next.end(), [&](const auto& p) { return SameLuid(p.Luid, ask.Luid); });
            // A privilege the token does not hold is skipped and the rest are still applied. The
            // call then returns TRUE with ERROR_NOT_ALL_ASSIGNED as the last error.
            if (held == next.end()) {
                notAll = true;
                continue;
            }
            // Removal is tested first, so it wins when an entry carries the enabled bit too.
            if (ask.Attributes & SE_PRIVILEGE_REMOVED) {
                held->Attributes = SE_PRIVILEGE_REMOVED;  // dropped below
            } else if (ask.Attributes & SE_PRIVILEGE_ENABLED) {
                held->Attributes |= SE_PRIVILEGE_ENABLED;
            } else {
                held->Attributes &= ~DWORD(SE_PRIVILEGE_ENABLED);
            }
        }
    }
    std::vector<LUID_AND_ATTRIBUTES> changed;
    // The two lists still match index by index, which is why removed entries are erased only
    // further down. The old value is what gets recorded: if LUID 20 goes from off to on, the entry
    // saved has it off, and passing PreviousState back later undoes the change.
    for (size_t i = 0; i < next.size(); ++i) {
        if (next[i].Attributes != state.privileges[i].Attributes) changed.push_back(state.privileges[i]);
    }
    if (PreviousState) {
        // A 4-byte count plus 12 bytes per entry: one changed privilege needs 16 bytes, no change
        // still needs 4.
        DWORD need = DWORD(offsetof(TOKEN_PRIVILEGES, Privileges) + changed.size() * sizeof(LUID_AND_ATTRIBUTES));
        *ReturnLength = need;
        if (BufferLength < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
        PreviousState->PrivilegeCount = DWORD(changed.size());
        if (!changed.empty())
            std::memcpy(PreviousState->Privileges, changed.data(), changed.size() * sizeof(LUID_AND_ATTRIBUTES));
    }
    next.erase(std::remove_if(next.begin(), next.end(),
                              [](const auto& p) { return p.Attributes == DWORD(SE_PRIVILEGE_REMOVED); }),
               next.end());
    state.privileges = std::move(next);
    // Success either way; callers tell "not all assigned" by the last error.
    SetLastError(notAll ? ERROR_NOT_ALL_ASSIGNED : ERROR_SUCCESS);
    return TRUE;
}

// Each case gathers its answer in a local buffer first, so the size check and the copy at the end
// are the same for all classes. A caller can pass a null buffer to learn the size, which is
// reported before the length is tested.
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = plat::LookupHandleAs<Token>(TokenHandle, plat::ObjectKind::Token);
    if (!token) return FALSE;
    if (!token->Allows(TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
    if (!ReturnLength) return Fail(ERROR_INVALID_PARAMETER);
    TokenState& state = token->state();
    std::lock_guard<std::mutex> guard(state.lock);
    std::vector<BYTE> answer;
    auto put = [&](const void* p, size_t n) {
        auto b = static_cast<const BYTE*>(p);
        answer.insert(answer.end(), b, b + n);
    };
    switch (TokenInformationClass) {
    case TokenPrivileges: {
        DWORD count = DWORD(state.privileges.size());
        // The count followed directly by the entries is the layout of TOKEN_PRIVILEGES. Three
        // privileges make 4 + 3 * 12 = 40 bytes.
        put(&count, 4);
        put(state.privileges.data(), state.privileges.size() * sizeof(LUID_AND_ATTRIBUTES));
        break;
    }
    case TokenSessionId:
        put(&state.session, 4);
        break;
    case TokenElevationType: {
        DWORD type = TokenElevationTypeDefault;  // no split tokens on this system
        put(&type, 4);
        break;
    }
    case TokenElevation: {
        TOKEN_ELEVATION elevation{state.admin ? 1u : 0u};
        put(&elevation, sizeof elevation);
        break;
    }
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    *ReturnLength = DWORD(answer.size());
    if (!TokenInformation || TokenInformationLength < answer.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(TokenInformation, answer.data(), answer.size());
    return TRUE;
}

// ---------------------------------------------------------------- SIDs

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD s0, DWORD s1, DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7,
                                     PSID* pSid) {
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8)
        return Fail(ERROR_INVALID_PARAMETER);
    // The eight values are collected whatever the count is, but just the first nSubAuthorityCount
    // are copied, and the block is sized for those: two of them give 16 bytes.
    const DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    size_t size = offsetof(SID, SubAuthority) + 4u * nSubAuthorityCount;
    // The memory belongs to the caller, who returns it through FreeSid. Allocation and release
    // must stay a matching pair, here calloc and free.
    auto* sid = static_cast<SID*>(std::calloc(1, size));
    if (!sid) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = nSubAuthorityCount;
    sid->IdentifierAuthority = *pIdentifierAuthority;
    std::memcpy(reinterpret_cast<BYTE*>(sid) + offsetof(SID, SubAuthority), subs, 4u * nSubAuthorityCount);
    *pSid = sid;
    return TRUE;
}

// A null result means success, as on Windows. Passing null is allowed, since free ignores it.
PVOID WINAPI FreeSid(PSID pSid) {
    std::free(pSid);
    return nullptr;
}

// Looks at the revision and the count alone. It cannot know how large the caller's memory is, so
// the bytes the count promises must really be there.
BOOL WINAPI IsValidSid(PSID pSid) {
    auto* b = static_cast<const BYTE*>(pSid);
    return b && b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES;
}

DWORD WINAPI GetLengthSid(PSID pSid) {
    return IsValidSid(pSid) ? DWORD(offsetof(SID, SubAuthority) + 4u * static_cast<const BYTE*>(pSid)[1]) : 0;
}

BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2) {
    // FALSE has two meanings, told apart by the last error: ERROR_SUCCESS for two different SIDs,
    // ERROR_INVALID_PARAMETER for a malformed one. Hence the reset before the checks.
    SetLastError(ERROR_SUCCESS);
    if (!IsValidSid(pSid1) || !IsValidSid(pSid2)) return Fail(ERROR_INVALID_PARAMETER);
    DWORD n = GetLengthSid(pSid1);
    // Equal lengths come first, so memcmp does not run past the shorter SID.
    return n == GetLengthSid(pSid2) && std::memcmp(pSid1, pSid2, n) == 0;
}

BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    if (!IsMember || !IsValidSid(SidToCheck)) return Fail(ERROR_INVALID_PARAMETER);
    // Exactly one of these two pointers gets set, and it keeps the state alive while its lock is
    // held. They are declared before the guard so that the guard is released first.
    std::shared_ptr<Token> token;
    std::shared_ptr<TokenState> state;
    if (TokenHandle) {
        token = plat::LookupHandleAs<Token>(TokenHandle, plat::ObjectKind::Token);
        if (!token) return FALSE;
        if (!token->Allows(TOKEN_QUERY)) return Fail(ERROR_ACCESS_DENIED);
    } else {
        state = ProcessToken();  // no impersonation: the process's token
    }
    TokenState& s = token ? token->state() : *state;
    std::lock_guard<std::mutex> guard(s.lock);
    DWORD length = GetLengthSid(SidToCheck);
    *IsMember = FALSE;
    // A SID is a member if its bytes equal those of a group. The Administrators SID therefore
    // matches only in a state with the admin flag. The return value tells that the check worked;
    // the answer itself is in IsMember.
    for (const auto& group : Groups(s)) {
        if (group.size() == length && std::memcmp(group.data(), SidToCheck, length) == 0) *IsMember = TRUE;
    }
    return TRUE;
}

BOOL WINAPI IsUserAnAdmin(void) { return plat::machine::IsAdministrator() ? TRUE : FALSE; }

namespace plat::security {

// An unknown name, a privilege not held and one that is switched off all give false. Since the
// current process token is asked each time, an earlier AdjustTokenPrivileges on it counts.
bool ProcessPrivilegeEnabled(const char16_t* privilegeName) {
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, privilegeName, &luid)) return false;
    auto state = ProcessToken();
    std::lock_guard<std::mutex> guard(state->lock);
    for (const auto& p : state->privileges)
        if (SameLuid(p.Luid, luid)) return (p.Attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}

HANDLE NewUserToken(const std::u16string& user, DWORD session, DWORD* error) {
    // Stays false for a user the machine does not list, who then gets the ordinary privileges.
    bool admin = false;
    for (const auto& u : plat::machine::Current().users)
        if (plat::machine::detail::EqualNoCase(u.name, user)) admin = u.administrator;
    auto state = MakeState(user, admin, session);
    // The broker issues it, so that a program starts as the user only
    // through a token we were given. Without a broker nobody asks.
    DWORD refused = ERROR_SUCCESS;
    // Three outcomes: issued, so the id must be given back later; no broker active, so the token
    // is made without an id; any other refusal, which ends the call. In the last case issued is
    // still false and the destructor does not call the broker.
    if (plat::broker::IssueToken(user, session, state->brokerId, &refused)) {
        state->issued = true;
    } else if (refused != ERROR_SERVICE_NOT_ACTIVE) {
        if (error) *error = refused;
        return nullptr;
    }
    if (error) *error = ERROR_SUCCESS;
    return plat::InsertHandle(std::make_shared<Token>(std::move(state), TOKEN_ALL_ACCESS));
}

// For a handle that is not a token the output arguments are left as they were.
bool TokenIdentity(HANDLE handle, std::u16string& user, DWORD& session, TokenOrigin* origin) {
    auto token = plat::LookupHandleAs<Token>(handle, plat::ObjectKind::Token);
    if (!token) return false;
    std::lock_guard<std::mutex> guard(token->state().lock);
    user = token->state().user;
    session = token->state().session;
    if (origin) {
        origin->issued = token->state().issued;
        origin->brokerId = token->state().brokerId;
        // Compares the state objects, not the user names: a token from NewUserToken for the same
        // user is not the process's own, and neither is a handle opened before the process changed
        // its user.
        origin->ownProcess = &token->state() == ProcessToken().get();
    }
    return true;
}

}  // namespace plat::security
