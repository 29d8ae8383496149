// Printer records: one per product printer of this computer, made from the
// spooler's registry at start-up and compared with it again whenever the
// spooler announces a change of its "devices": printers come and go, are
// renamed, change their port, are shared, renamed as shares and unshared.
// The number of shared printers starts and stops the RPC server's
// listening. Nothing here holds the lock across a send or a wait: what is
// to be done is gathered under it and done after it.
#include <cstring>

#include "sm_state.h"

namespace korv::sm {

namespace {

constexpr DWORD kStatusDeleting = 0x4;   // "Status" bit 2: being deleted
constexpr DWORD kAttributeShared = 0x8;  // "Attributes" bit 3
constexpr DWORD kRemoveNoticeMs = 3000;
// With kDeliveryWaitMs this bounds the wait for a running delivery in RemovePrinter to five
// seconds per node.
constexpr DWORD kDeliveryWaitSteps = 5;
constexpr DWORD kDeliveryWaitMs = 1000;

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

// Works on a key that is already open and accepts REG_SZ alone. The out string is assigned last,
// so a failed read leaves it unchanged.
bool Text(HKEY key, LPCWSTR name, std::u16string& out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::u16string text(size / 2 + 1, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) != ERROR_SUCCESS)
        return false;
    text.resize(size / 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    out = text;
    return true;
}

// The type is not checked, just that four bytes came back. A missing value leaves out as it was,
// so callers set their default first: 1 in PushMode, 0 for the status in ListPrinters.
bool Number(HKEY key, LPCWSTR name, DWORD& out) {
    DWORD type = 0, size = sizeof out;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&out), &size) == ERROR_SUCCESS &&
           size == sizeof out;
}

// The same exact comparison as in MakeNode. A driver whose key or Monitor value cannot be read is
// not a product driver.
bool IsProductDriver(const std::u16string& driver) {
    Key key;
    std::u16string monitor;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kDriversKey) + driver).c_str(), 0, KEY_READ, &key.h) ==
               ERROR_SUCCESS &&
           Text(key.h, u"Monitor", monitor) && monitor == kMonitorName;
}

// "PollingMode" 0 under the printer's option key: every report is broadcast.
DWORD PushMode(const std::u16string& printer) {
    Key key;
    // The default holds when the key or the value is missing. The result turns the stored value
    // round: 0 gives 1, while 1, 2 or a missing value give 0.
    DWORD mode = 1;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kProductKey) + printer + u"\\OPTION").c_str(), 0, KEY_READ,
                      &key.h) == ERROR_SUCCESS)
        Number(key.h, u"PollingMode", mode);
    return mode == 0 ? 1 : 0;
}


// The printer's share name while "Attributes" has bit 3 and "Share Name"
// can be read.
bool ReadShare(HKEY printer, std::u16string& share) {
    DWORD attributes = 0;
    share.clear();
    if (Number(printer, u"Attributes", attributes) && (attributes & kAttributeShared) &&
        Text(printer, u"Share Name", share) && !share.empty())
        return true;
    // ListPrinters ignores the return value and goes by the text, so an empty share name has to
    // mean "not shared" on the failure path too.
    share.clear();
    return false;
}

// Reads the registry anew. A printer whose key cannot be opened counts as not shared.
bool ShareOf(const std::u16string& printer, std::u16string& share) {
    Key key;
    share.clear();
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kPrintersKey) + printer).c_str(), 0, KEY_READ, &key.h) ==
               ERROR_SUCCESS &&
           ReadShare(key.h, share);
}

// The server's events move on the share count's edges between 0 and 1,
// and only while the server program was started.
void CountShare(int delta) {
    State& s = S();
    // fetch_add returns the count before the change: 0 with +1 signals the start, 1 with -1
    // signals the stop, and going from 2 to 1 signals nothing. The count moves even while the
    // server is not started.
    const LONG before = s.shareCount.fetch_add(delta);
    if (!s.serverStarted) return;
    if (delta > 0 && before == 0 && s.rpcStart) SetEvent(s.rpcStart);
    if (delta < 0 && before == 1 && s.rpcStop) SetEvent(s.rpcStop);
}

void AddPrinter(const std::u16string& name, const std::u16string& port, const std::u16string& driver,
                const std::u16string& share) {
    // Filled in completely, with the registry read for the push mode, before it is linked, so the
    // lock is held for the append alone.
    auto* record = new SM_PRINTER_RECORD{};
    record->printerName = name;
    record->port = port;
    record->driver = driver;
    record->shareName = share;
    record->dwPushMode = PushMode(name);
    {
        std::lock_guard lock(S().lock);
        SM_PRINTER_RECORD** at = &S().printers;
        while (*at) at = &(*at)->pNext;
        *at = record;
    }
    // Counted after the record is on the list. RemovePrinter takes the share off again if the
    // record still has a share name then.
    if (!share.empty()) CountShare(+1);
}

// A product printer of the registry as the rescan sees it.
struct Listed {
    std::u16string name, port, driver, share;
};

// Every product printer of the registry that is not being deleted and
// whose values can be read.
std::vector<Listed> ListPrinters() {
    std::vector<Listed> out;
    Key printers;
    // Cuts the separator off the end of kPrintersKey. std::size counts the terminator as well, so
    // a literal of 10 characters has size 11 and keeps 9.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(kPrintersKey).substr(0, std::size(kPrintersKey) - 2).c_str(),
                      0, KEY_READ, &printers.h) != ERROR_SUCCESS)
        return out;
    for (DWORD index = 0;; ++index) {
        WCHAR keyName[256] = {};
        // The call overwrites the length, so it is set again on each pass. 256 units hold the
        // longest registry key name, 255, and its terminator.
        DWORD length = 256;
        if (RegEnumKeyExW(printers.h, index, keyName, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::u16string subkey = keyName;
        if (subkey.find(u',') != std::u16string::npos) continue;
        Key printer;
        if (RegOpenKeyExW(printers.h, keyName, 0, KEY_READ, &printer.h) != ERROR_SUCCESS) continue;
        Listed p;
        DWORD status = 0;
        // A missing Status leaves 0, and the printer then counts as present.
        Number(printer.h, u"Status", status);
        if ((status & kStatusDeleting) || !Text(printer.h, u"Printer Driver", p.driver) || !IsProductDriver(p.driver))
            continue;
        if (!Text(printer.h, u"Port", p.port) || !Text(printer.h, u"Name", p.name)) continue;
        // Printers that are not shared are listed too, with an empty share.
        ReadShare(printer.h, p.share);
        out.push_back(std::move(p));
    }
    return out;
}

// The printer's last blob: of its registered port's node, else of any of
// its nodes; under the lock.
bool LastBlob(const SM_PRINTER_RECORD* record, std::vector<BYTE>& blob, DWORD& base) {
    SM_ENGINE_NODE* node =
        record->registeredPort.empty() ? nullptr : FindNode(record->printerName, record->registeredPort);
    // The walk does not start when the registered port's node has a blob; otherwise it stops at
    // the printer's first node that has one.
    for (SM_ENGINE_NODE* n = S().nodes; n && !(node && node->pLastBlob); n = n->pNext)
        if (SameText(n->pszPrinterName, record->printerName) && n->pLastBlob) node = n;
    if (!node || !node->pLastBlob) return false;
    blob = CopyBlob(node);
    base = node->dwSequenceBase;
    return !blob.empty();
}

// Allocated like the names that MakeNode stores, because FreeNode later frees whichever string the
// node holds.
LPWSTR HeapText(const std::u16string& text) {
    auto* copy = static_cast<LPWSTR>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 2 * (text.size() + 1)));
    if (copy) std::memcpy(copy, text.data(), 2 * text.size());
    return copy;
}

// Tells the status window first, then the callback, then the engines, and changes the record last.
// When the names differ in case alone, the callback and the nodes are left out, since SameText
// treats both spellings as equal.
void RenamePrinter(SM_PRINTER_RECORD* record, const std::u16string& newName) {
    State& s = S();
    HWND window = nullptr;
    std::u16string oldName;
    {
        std::lock_guard lock(s.lock);
        oldName = record->printerName;
        if (!record->registeredPort.empty()) window = record->hWindow;
    }
    if (window)
        SendToStatusWindow(window, SMCD_PRINTER_RENAMED, newName.c_str(), DWORD(2 * (newName.size() + 1)));
    if (!SameText(oldName, newName)) {
        if (s.haveCallbacks && s.callbacks.pfnPrinterRenamed)
            s.callbacks.pfnPrinterRenamed(oldName.c_str(), newName.c_str());
        std::lock_guard lock(s.lock);
        for (SM_ENGINE_NODE* n = s.nodes; n; n = n->pNext) {
            if (!SameText(n->pszPrinterName, oldName)) continue;
            // When the allocation fails the node keeps its old name, because a null name would
            // break the next SameText on it.
            if (LPWSTR copy = HeapText(newName)) {
                HeapFree(GetProcessHeap(), 0, n->pszPrinterName);
                n->pszPrinterName = copy;
            }
            // A port's close clears the handle under this lock before the
            // engine closes, so a handle seen here is live for the call.
            if (n->hEngine) n->Functions.pfnSetPrinterName(n->hEngine, newName.c_str());
        }
    }
    std::lock_guard lock(s.lock);
    record->printerName = newName;
}

// The status window command line for a printer and port; empty when one
// of them holds a '!', which the window's command line cannot carry.
std::u16string StatusWindowCommand(const std::u16string& printer, const std::u16string& port) {
    if (printer.find(u'!') != std::u16string::npos || port.find(u'!') != std::u16string::npos) return {};
    // Printer Office on port LPT1: gives a command line ending in "!DOffice !PLPT1:".
    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    return std::u16string(system) + u"\\spool\\drivers\\w32x86\\3\\ZUDPSWK.EXE !D" + printer + u" !P" + port;
}

// The record takes the new port in either case. The rest runs when a status window is registered:
// it is asked to close, and a new one is started with the new port on its command line.
void ChangePort(SM_PRINTER_RECORD* record, const std::u16string& newPort) {
    State& s = S();
    HWND window = nullptr;
    std::u16string printer;
    {
        std::lock_guard lock(s.lock);
        if (!record->registeredPort.empty()) window = record->hWindow;
        record->port = newPort;
        printer = record->printerName;
    }
    if (!window) return;
    // Posted and not sent, so the rescan does not wait for the window to close.
    PostMessageW(window, WM_PSW_CLOSE, reinterpret_cast<WPARAM>(s.window.load()), 0);
    std::u16string line = StatusWindowCommand(printer, newPort);
    if (line.empty()) {
        Trace(u"no status window for \"" + printer + u"\" on \"" + newPort + u"\": '!' in a name");
        return;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | CREATE_NEW_PROCESS_GROUP,
                       nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

// Takes a printer down in order: window, callback, engines with their nodes, share count, record.
// What the later steps need is copied first, so that waits and sends run without the lock. The
// record is deleted at the end, and the caller must not use the pointer afterwards.
void RemovePrinter(SM_PRINTER_RECORD* record) {
    State& s = S();
    HWND window = nullptr;
    std::u16string name, share, registeredPort;
    bool push = false;
    DWORD session = 0;
    {
        std::lock_guard lock(s.lock);
        session = record->dwSession;
        window = record->hWindow;
        name = record->printerName;
        share = record->shareName;
        registeredPort = record->registeredPort;
        push = record->dwPushMode != 0;
    }
    if (window && !registeredPort.empty()) {
        PostMessageW(window, WM_PSW_PRINTER_REMOVED, reinterpret_cast<WPARAM>(s.window.load()), 0);
        // A posted message brings no answer, so a fixed pause of three seconds takes its place
        // before the engines close.
        Sleep(kRemoveNoticeMs);
    }
    if (s.haveCallbacks && s.callbacks.pfnPrinterRemoved) s.callbacks.pfnPrinterRemoved(name.c_str());
    for (;;) {
        SM_ENGINE_NODE* node = nullptr;
        HANDLE engine = nullptr;
        {
            std::lock_guard lock(s.lock);
            // Each pass handles one node. FreeNode unlinks it, so the search can start at the head
            // again and ends when no node bears the name.
            for (SM_ENGINE_NODE* n = s.nodes; n && !node; n = n->pNext)
                if (SameText(n->pszPrinterName, name)) node = n;
            if (!node) break;
            std::atomic_ref<DWORD>(node->dwFlags).fetch_or(SM_NODE_CLOSING);
            engine = node->hEngine;
            node->hEngine = nullptr;
        }
        CloseNodeEngine(node, engine);
        for (DWORD i = 0; i < kDeliveryWaitSteps && (std::atomic_ref<DWORD>(node->dwFlags).load() & SM_NODE_DELIVERING);
             ++i)
            Sleep(kDeliveryWaitMs);
        // Tied to the registered port's node, so a printer with nodes on several ports reports its
        // share as not ready once at most.
        if (!share.empty() && push && SameText(registeredPort, node->pszPortName))
            SendStateDatagram(u"*", share, session, ServerNotReady);
        FreeNode(node);
    }
    // Comes after the engines are closed. If this was the last share, the count falls from 1 to 0
    // and rpcStop is signalled.
    if (!share.empty()) CountShare(-1);
    std::lock_guard lock(s.lock);
    for (SM_PRINTER_RECORD** at = &s.printers; *at; at = &(*at)->pNext)
        if (*at == record) {
            *at = record->pNext;
            break;
        }
    delete record;
}


}  // namespace

// Holds the latest 64 lines: a full list loses its oldest line before the new one is added.
void Trace(const std::u16string& line) {
    std::lock_guard lock(S().lock);
    auto& lines = S().trace;
    if (lines.size() >= 64) lines.erase(lines.begin());
    lines.push_back(line);
}

// Takes the lock itself, yet ScanPrinters and others call it with the lock held, which a lock that
// is not recursive would not survive.
SM_PRINTER_RECORD* FindPrinter(const std::u16string& name) {
    std::lock_guard lock(S().lock);
    for (SM_PRINTER_RECORD* r = S().printers; r; r = r->pNext)
        if (SameText(r->printerName, name)) return r;
    return nullptr;
}

SM_PRINTER_RECORD* FindPrinterByShare(const std::u16string& share) {
    std::lock_guard lock(S().lock);
    // Records without a share are passed over, so an empty name finds nothing instead of the first
    // unshared printer.
    for (SM_PRINTER_RECORD* r = S().printers; r; r = r->pNext)
        if (!r->shareName.empty() && SameText(r->shareName, share)) return r;
    return nullptr;
}

void ScanPrinters() {
    for (const Listed& p : ListPrinters()) {
        {
            std::lock_guard lock(S().lock);
            // Known printers are left alone, so a repeated scan neither doubles a record nor
            // counts its share twice.
            if (FindPrinter(p.name)) continue;
        }
        AddPrinter(p.name, p.port, p.driver, p.share);
    }
}

// Compares the records with their registry keys under the lock, applies changed ports and names
// without it, then looks at printers that have no record. Removal comes last, because a record
// that seems to have vanished may turn out to be renamed.
void RescanPrinters() {
    State& s = S();
    struct Change {
        SM_PRINTER_RECORD* record;
        std::u16string value;
    };
    // Filled during the walk and acted on after it, so the early return inside the walk leaves the
    // records as they were.
    std::vector<SM_PRINTER_RECORD*> vanished;
    std::vector<Change> ports, renames;
    {
        std::lock_guard lock(s.lock);
        for (SM_PRINTER_RECORD* r = s.printers; r; r = r->pNext) {
            Key key;
            DWORD status = 0;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kPrintersKey) + r->printerName).c_str(), 0,
                              KEY_READ, &key.h) != ERROR_SUCCESS ||
                (Number(key.h, u"Status", status) && (status & kStatusDeleting))) {
                vanished.push_back(r);
                continue;
            }
            std::u16string port, name;
            // A value that cannot be read ends the rescan; the next
            // notification tries again.
            if (!Text(key.h, u"Port", port) || !Text(key.h, u"Name", name)) return;
            if (!SameText(port, r->port)) ports.push_back({r, port});
            // Names are compared exactly, ports without regard to case, so a new spelling of the
            // same name is still a rename.
            if (name != r->printerName) renames.push_back({r, name});
        }
    }
    for (const Change& c : ports) ChangePort(c.record, c.value);
    for (const Change& c : renames) RenamePrinter(c.record, c.value);

    // Printers without a record: a vanished record of the same port and
    // driver was renamed to it; otherwise it is new.
    for (const Listed& p : ListPrinters()) {
        SM_PRINTER_RECORD* renamed = nullptr;
        {
            std::lock_guard lock(s.lock);
            // Runs after the renames above, so a printer renamed there is found by its new name
            // and not added again.
            if (FindPrinter(p.name)) continue;
            // If the record of A vanished from LPT1: and B is listed on LPT1: with the same
            // driver, A's record becomes B and keeps its window and nodes. Erasing it here spares
            // it the removal below and a second match.
            for (auto it = vanished.begin(); it != vanished.end(); ++it)
                if (SameText((*it)->port, p.port) && (*it)->driver == p.driver) {
                    renamed = *it;
                    vanished.erase(it);
                    break;
                }
        }
        if (renamed)
            RenamePrinter(renamed, p.name);
        else
            AddPrinter(p.name, p.port, p.driver, p.share);
    }
    for (SM_PRINTER_RECORD* r : vanished) RemovePrinter(r);
}

// Brings the record's share name in line with the registry: newly shared, shared under another
// name, or no longer shared. With recount the total was set to 0 beforehand, so a standing share
// takes the first branch and is counted again. Datagrams and blobs go out in push mode alone.
void ReevaluateSharing(SM_PRINTER_RECORD* record, bool recount) {
    State& s = S();
    std::u16string printer, kept, now;
    bool push = false;
    DWORD session = 0;
    {
        std::lock_guard lock(s.lock);
        printer = record->printerName;
        kept = record->shareName;
        push = record->dwPushMode != 0;
        session = record->dwSession;
    }
    const bool shared = ShareOf(printer, now);
    // Copies the blob under the lock and sends it afterwards; a printer without a blob sends
    // nothing.
    auto broadcastBlob = [&](const std::u16string& share) {
        std::vector<BYTE> blob;
        DWORD base = 0;
        bool have = false;
        {
            std::lock_guard lock(s.lock);
            have = LastBlob(record, blob, base);
        }
        if (have) SendBlobByMailslot(u"*", share, session, blob, base);
    };

    if (shared && (recount || kept.empty())) {
        // A new share (or, after the server's start, every share anew).
        {
            std::lock_guard lock(s.lock);
            record->shareName = now;
        }
        CountShare(+1);
        if (push) {
            // Reachable on a recount alone, when the share was renamed in the meantime. Listeners
            // hear that the old name is gone before the new one is announced.
            if (!kept.empty() && !SameText(kept, now)) SendStateDatagram(u"*", kept, session, ServerNotReady);
            broadcastBlob(now);
        }
    } else if (shared && !SameText(kept, now)) {
        // One share replaces another here, so the count does not change.
        if (push) SendStateDatagram(u"*", kept, session, ServerNotReady);
        {
            std::lock_guard lock(s.lock);
            record->shareName = now;
        }
        if (push) broadcastBlob(now);
    } else if (!shared && !kept.empty()) {
        if (push) SendStateDatagram(u"*", kept, session, ServerNotReady);
        {
            std::lock_guard lock(s.lock);
            record->shareName.clear();
        }
        // On a recount this printer was not added to the fresh total, so nothing is taken off.
        // With three shares of which one has gone, the count runs 0, 1, 2.
        if (!recount) CountShare(-1);
    }
}

void ReevaluateAllSharing(bool recount) {
    std::vector<SM_PRINTER_RECORD*> records;
    {
        std::lock_guard lock(S().lock);
        // Counting from 0 lets the first share cross the edge to 1 again, which signals rpcStart
        // if the server is marked as started.
        if (recount) S().shareCount = 0;
        // The pointers are gathered first because ReevaluateSharing sends, which must not happen
        // under the lock.
        for (SM_PRINTER_RECORD* r = S().printers; r; r = r->pNext) records.push_back(r);
    }
    for (SM_PRINTER_RECORD* r : records) ReevaluateSharing(r, recount);
}

void RemoveAllPrinters() {
    for (;;) {
        SM_PRINTER_RECORD* record = nullptr;
        {
            std::lock_guard lock(S().lock);
            // Takes the head afresh on each pass: RemovePrinter deletes the record, so its pNext
            // cannot be followed afterwards.
            record = S().printers;
        }
        if (!record) return;
        RemovePrinter(record);
    }
}

}  // namespace korv::sm
