// Client records inside the spooler: one per printer and session of a
// status window that is not served by "SMWindow" directly (another session,
// a remote poller), so that status can be passed on to it.
#include <algorithm>

#include "sm_state.h"

namespace korv::sm {

namespace {

// Polling options until they are read from the printer's option key.
constexpr DWORD kDefaultOptions[5] = {1, 1, 3000, 30000, 30000};
// In the order of dwRetry: OpeningRetry, RunningRetry, then RetryInterval in milliseconds.
constexpr DWORD kDefaultRetry[3] = {2, 10, 500};
constexpr DWORD kMinIntervalMs = 100;
constexpr DWORD kMaxRetries = 100;

}  // namespace

// The printer's port from its registry key, or an empty string when the key or a REG_SZ value
// cannot be read. Only the part before the first semicolon counts: "LPT1:;LPT2:" gives "LPT1:",
// and without a semicolon the whole text is kept.
std::u16string RegistryPort(const std::u16string& printer) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kPrintersKey) + printer).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    WCHAR port[MAX_PATH] = {};
    // One character less than the zeroed buffer holds, so that text stored without a terminator
    // still ends inside it. A longer value fails the query and gives an empty port.
    DWORD type = 0, size = sizeof port - sizeof(WCHAR);
    std::u16string result;
    if (RegQueryValueExW(key, u"Port", nullptr, &type, reinterpret_cast<LPBYTE>(port), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        result = port;
    RegCloseKey(key);
    return result.substr(0, result.find(u';'));
}

// A backslash separates levels of a registry path, so a printer name must not carry one into a key
// name: "\\SRV\Laser" becomes ",,SRV,Laser".
std::u16string CommaName(const std::u16string& printer) {
    std::u16string name = printer;
    for (char16_t& c : name)
        if (c == u'\\') c = u',';
    return name;
}

// Fills in the defaults first, then lets each registry value that reads well replace its own.
// printerName must be set already, as it selects the key. Without the key the defaults stand; they
// lie within the limits applied at the end.
void ReadClientOptions(SM_PSW_CLIENT* client) {
    std::copy(std::begin(kDefaultOptions), std::end(kDefaultOptions), client->dwOptions);
    std::copy(std::begin(kDefaultRetry), std::end(kDefaultRetry), client->dwRetry);
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kProductKey) + CommaName(client->printerName) + u"\\OPTION";
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    // Leaves the target as it was unless the value is a whole REG_DWORD, so a missing or mistyped
    // value keeps its default.
    auto read = [&](LPCWSTR name, DWORD& out) {
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof value)
            out = value;
    };
    DWORD pollingMode = 1, tcpip = 1;
    read(u"PollingMode", pollingMode);
    read(u"TCPIP", tcpip);
    // Only 0 changes these two from their defaults.
    client->dwOptions[0] = pollingMode == 0 ? 0 : 1;
    client->dwOptions[1] = tcpip == 0 ? 0 : 1;
    read(u"PollingInterval1", client->dwOptions[2]);
    read(u"PollingInterval2", client->dwOptions[3]);
    read(u"MessageInterval", client->dwOptions[4]);
    read(u"OpeningRetry", client->dwRetry[0]);
    read(u"RunningRetry", client->dwRetry[1]);
    read(u"RetryInterval", client->dwRetry[2]);
    RegCloseKey(key);
    // Raises short intervals to the minimum: 0 or 50 becomes 100, while 3000 stays.
    for (DWORD* interval : {&client->dwOptions[2], &client->dwOptions[3], &client->dwOptions[4], &client->dwRetry[2]})
        *interval = std::max<DWORD>(*interval, kMinIntervalMs);
    // Keeps at least one try and at most 100: 0 becomes 1, and 250 becomes 100.
    for (DWORD* retries : {&client->dwRetry[0], &client->dwRetry[1]})
        *retries = std::clamp<DWORD>(*retries, 1, kMaxRetries);
}

namespace {

// The index key. Printer names differing only in case must reach the same bucket, so every lookup
// goes through this.
std::u16string Folded(const std::u16string& printer) {
    std::u16string folded = printer;
    if (!folded.empty()) CharUpperBuffW(folded.data(), DWORD(folded.size()));
    return folded;
}

// Files a record by its current printerName, dwSession, pollerComputer and bOwned, which must
// therefore be set beforehand. An unowned record also joins the back of one of two eviction lists,
// local or remote. The caller holds the lock.
void IndexClient(SM_PSW_CLIENT* client) {
    State::ClientBucket& bucket = S().clientIndex[Folded(client->printerName)];
    bucket.bySession.emplace(client->dwSession, client);
    if (!client->bOwned) (client->pollerComputer.empty() ? bucket.unowned : bucket.remoteUnowned).push_back(client);
}

// Finds the bucket through the current printerName, so it must run before that name changes. An
// owned record is in neither eviction list, and the search there then finds nothing.
void UnindexClient(SM_PSW_CLIENT* client) {
    auto found = S().clientIndex.find(Folded(client->printerName));
    if (found == S().clientIndex.end()) return;
    State::ClientBucket& bucket = found->second;
    auto [first, last] = bucket.bySession.equal_range(client->dwSession);
    for (auto it = first; it != last; ++it)
        if (it->second == client) {
            bucket.bySession.erase(it);
            break;
        }
    // Evictions take the oldest, so a record taken out is mostly near the front.
    auto& unowned = client->pollerComputer.empty() ? bucket.unowned : bucket.remoteUnowned;
    for (auto it = unowned.begin(); it != unowned.end(); ++it)
        if (*it == client) {
            unowned.erase(it);
            break;
        }
    // Each record in an eviction list is in bySession too, so an empty bySession means the whole
    // bucket is empty and can go.
    if (bucket.bySession.empty()) S().clientIndex.erase(found);
}

}  // namespace

// Takes the record out of list and index but does not free it; that is left to the caller.
void UnlinkClient(SM_PSW_CLIENT* client) {
    std::lock_guard lock(S().lock);
    State& s = S();
    // A linked record is pointed to by its predecessor or by the list head. After an unlink both
    // its links are null and the head is another record, so a second call does nothing.
    const bool listed = client->pPrev ? client->pPrev->pNext == client : s.clients == client;
    if (!listed) return;
    UnindexClient(client);
    (client->pPrev ? client->pPrev->pNext : s.clients) = client->pNext;
    (client->pNext ? client->pNext->pPrev : s.clientsTail) = client->pPrev;
    client->pNext = client->pPrev = nullptr;
}

SM_PSW_CLIENT* FindClient(const std::u16string& printer, DWORD session) {
    std::lock_guard lock(S().lock);
    auto found = S().clientIndex.find(Folded(printer));
    if (found == S().clientIndex.end()) return nullptr;
    // The oldest of the session's records, as a walk of the list would find.
    auto [first, last] = found->second.bySession.equal_range(session);
    SM_PSW_CLIENT* oldest = nullptr;
    for (auto it = first; it != last; ++it) {
        ++S().clientVisits;
        if (!oldest && it->second->pollerComputer.empty()) oldest = it->second;
    }
    return oldest;
}

SM_PSW_CLIENT* FindRemoteClient(const std::u16string& printer, const std::u16string& computer, DWORD session) {
    std::lock_guard lock(S().lock);
    auto found = S().clientIndex.find(Folded(printer));
    // Local records have an empty pollerComputer, so an empty name would match one of them.
    if (found == S().clientIndex.end() || computer.empty()) return nullptr;
    auto [first, last] = found->second.bySession.equal_range(session);
    for (auto it = first; it != last; ++it) {
        ++S().clientVisits;
        if (Folded(it->second->pollerComputer) == Folded(computer)) return it->second;
    }
    return nullptr;
}

// An owned record leaves the eviction lists, so CreateClient neither replaces nor evicts it;
// lookups still find it through bySession.
void OwnClient(SM_PSW_CLIENT* client) {
    std::lock_guard lock(S().lock);
    if (client->bOwned) return;
    auto found = S().clientIndex.find(Folded(client->printerName));
    if (found != S().clientIndex.end()) {
        for (auto* unowned : {&found->second.unowned, &found->second.remoteUnowned})
            unowned->erase(std::remove(unowned->begin(), unowned->end(), client), unowned->end());
    }
    client->bOwned = true;
}

void RenameClient(SM_PSW_CLIENT* client, const std::u16string& printer) {
    std::lock_guard lock(S().lock);
    // Must come before the new name is set, or the entry under the old name would stay behind.
    UnindexClient(client);
    client->printerName = printer;
    IndexClient(client);
}

// The pointers are good only while the caller holds the lock itself: once it is released, another
// thread's CreateClient may delete a record.
std::vector<SM_PSW_CLIENT*> ClientsOf(const std::u16string& printer) {
    std::lock_guard lock(S().lock);
    std::vector<SM_PSW_CLIENT*> out;
    auto found = S().clientIndex.find(Folded(printer));
    if (found == S().clientIndex.end()) return out;
    for (const auto& [session, client] : found->second.bySession) out.push_back(client);
    S().clientVisits += out.size();
    return out;
}

// Makes a record, replacing an unowned one of the same printer, session and computer, then
// evicting the oldest if its kind is at the limit. The lock is taken again by the functions called
// here, so it has to be recursive.
SM_PSW_CLIENT* CreateClient(const std::u16string& printer, const std::u16string& port, DWORD session,
                            const std::u16string& pollerComputer) {
    const std::u16string clientPort = port.empty() ? RegistryPort(printer) : port;
    std::lock_guard lock(S().lock);
    // A session's record is refreshed, not doubled.
    SM_PSW_CLIENT* old = pollerComputer.empty() ? FindClient(printer, session)
                                                : FindRemoteClient(printer, pollerComputer, session);
    // An owned record is in use elsewhere and stays; the new one is then added beside it.
    if (old && !old->bOwned) {
        UnlinkClient(old);
        delete old;
    }
    // A printer keeps the newest few of each kind: pollers of other
    // computers only ever push out each other.
    if (auto found = S().clientIndex.find(Folded(printer)); found != S().clientIndex.end()) {
        auto& unowned = pollerComputer.empty() ? found->second.unowned : found->second.remoteUnowned;
        // Makes room before the new record is added. A loop, because RenameClient can move records
        // into a bucket without checking the limit.
        while (unowned.size() >= kMaxClientsPerPrinter) {
            ++S().clientVisits;
            SM_PSW_CLIENT* oldest = unowned.front();
            UnlinkClient(oldest);
            delete oldest;
        }
    }
    auto* client = new SM_PSW_CLIENT{};
    client->wSignature = SM_NODE_SIGNATURE;
    client->printerName = printer;
    client->portName = clientPort;
    client->dwSession = session;
    client->pollerComputer = pollerComputer;
    ReadClientOptions(client);
    State& s = S();
    client->pPrev = s.clientsTail;
    (s.clientsTail ? s.clientsTail->pNext : s.clients) = client;
    s.clientsTail = client;
    // Comes last, when all the fields the index reads are set.
    IndexClient(client);
    return client;
}

void FreeAllClients() {
    std::lock_guard lock(S().lock);
    // Frees owned records as well. The index is not kept up one by one but cleared whole below,
    // under the same lock.
    while (SM_PSW_CLIENT* c = S().clients) {
        S().clients = c->pNext;
        delete c;
    }
    S().clientsTail = nullptr;
    S().clientIndex.clear();
}

}  // namespace korv::sm
