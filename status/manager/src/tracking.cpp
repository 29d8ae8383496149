// Printer records: one per product printer of this computer, made from the
// spooler's registry at start-up. Following later changes of the printers
// (renames, port changes, shares coming and going) is not done yet: the
// rescan only adds printers that have no record, and re-evaluating a
// record's sharing does nothing.
#include "sm_state.h"

namespace korv::sm {

namespace {

constexpr DWORD kStatusDeleting = 0x4;   // "Status" bit 2: being deleted
constexpr DWORD kAttributeShared = 0x8;  // "Attributes" bit 3
constexpr DWORD kRemoveNoticeMs = 3000;
constexpr DWORD kDeliveryWaitSteps = 5;
constexpr DWORD kDeliveryWaitMs = 1000;

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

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

bool Number(HKEY key, LPCWSTR name, DWORD& out) {
    DWORD type = 0, size = sizeof out;
    return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&out), &size) == ERROR_SUCCESS &&
           size == sizeof out;
}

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
    DWORD mode = 1;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kProductKey) + printer + u"\\OPTION").c_str(), 0, KEY_READ,
                      &key.h) == ERROR_SUCCESS)
        Number(key.h, u"PollingMode", mode);
    return mode == 0 ? 1 : 0;
}

void AddPrinter(const std::u16string& name, const std::u16string& port, const std::u16string& share) {
    auto* record = new SM_PRINTER_RECORD{};
    record->printerName = name;
    record->port = port;
    record->shareName = share;
    record->dwPushMode = PushMode(name);
    std::lock_guard lock(S().lock);
    SM_PRINTER_RECORD** at = &S().printers;
    while (*at) at = &(*at)->pNext;
    *at = record;
    if (!share.empty() && S().shareCount++ == 0 && S().serverStarted && S().rpcStart) SetEvent(S().rpcStart);
}

// Adds a record for every product printer of the registry that has none.
void AddUntracked() {
    Key printers;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, std::u16string(kPrintersKey).substr(0, std::size(kPrintersKey) - 2).c_str(),
                      0, KEY_READ, &printers.h) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        WCHAR keyName[256] = {};
        DWORD length = 256;
        if (RegEnumKeyExW(printers.h, index, keyName, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::u16string subkey = keyName;
        if (subkey.find(u',') != std::u16string::npos) continue;
        Key printer;
        if (RegOpenKeyExW(printers.h, keyName, 0, KEY_READ, &printer.h) != ERROR_SUCCESS) continue;
        std::u16string driver, name, port, share;
        DWORD status = 0, attributes = 0;
        Number(printer.h, u"Status", status);
        if ((status & kStatusDeleting) || !Text(printer.h, u"Printer Driver", driver) || !IsProductDriver(driver))
            continue;
        if (!Text(printer.h, u"Port", port) || !Text(printer.h, u"Name", name)) continue;
        if (!(Number(printer.h, u"Attributes", attributes) && (attributes & kAttributeShared) &&
              Text(printer.h, u"Share Name", share)))
            share.clear();
        {
            std::lock_guard lock(S().lock);
            if (FindPrinter(name)) continue;
        }
        AddPrinter(name, port, share);
    }
}

void RemovePrinter(SM_PRINTER_RECORD* record) {
    State& s = S();
    HWND window = nullptr;
    std::u16string name, share, registeredPort;
    bool push = false;
    {
        std::lock_guard lock(s.lock);
        window = record->hWindow;
        name = record->printerName;
        share = record->shareName;
        registeredPort = record->registeredPort;
        push = record->dwPushMode != 0;
    }
    if (window && !registeredPort.empty()) {
        PostMessageW(window, WM_PSW_PRINTER_REMOVED, reinterpret_cast<WPARAM>(s.window.load()), 0);
        Sleep(kRemoveNoticeMs);
    }
    if (s.haveCallbacks && s.callbacks.pfnPrinterRemoved) s.callbacks.pfnPrinterRemoved(name.c_str());
    for (;;) {
        SM_ENGINE_NODE* node = nullptr;
        HANDLE engine = nullptr;
        {
            std::lock_guard lock(s.lock);
            for (SM_ENGINE_NODE* n = s.nodes; n && !node; n = n->pNext)
                if (SameText(n->pszPrinterName, name)) node = n;
            if (!node) break;
            std::atomic_ref<DWORD>(node->dwFlags).fetch_or(SM_NODE_CLOSING);
            engine = node->hEngine;
            node->hEngine = nullptr;
        }
        if (engine) node->Functions.pfnClose(engine);
        for (DWORD i = 0; i < kDeliveryWaitSteps && (std::atomic_ref<DWORD>(node->dwFlags).load() & SM_NODE_DELIVERING);
             ++i)
            Sleep(kDeliveryWaitMs);
        if (!share.empty() && push && SameText(registeredPort, node->pszPortName))
            SendStateDatagram(u"*", share, record->dwSession, ServerNotReady);
        FreeNode(node);
    }
    std::lock_guard lock(s.lock);
    if (!share.empty() && --s.shareCount == 0 && s.serverStarted && s.rpcStop) SetEvent(s.rpcStop);
    for (SM_PRINTER_RECORD** at = &s.printers; *at; at = &(*at)->pNext)
        if (*at == record) {
            *at = record->pNext;
            break;
        }
    delete record;
}

}  // namespace

SM_PRINTER_RECORD* FindPrinter(const std::u16string& name) {
    std::lock_guard lock(S().lock);
    for (SM_PRINTER_RECORD* r = S().printers; r; r = r->pNext)
        if (SameText(r->printerName, name)) return r;
    return nullptr;
}

SM_PRINTER_RECORD* FindPrinterByShare(const std::u16string& share) {
    std::lock_guard lock(S().lock);
    for (SM_PRINTER_RECORD* r = S().printers; r; r = r->pNext)
        if (!r->shareName.empty() && SameText(r->shareName, share)) return r;
    return nullptr;
}

void ScanPrinters() { AddUntracked(); }

void RescanPrinters() { AddUntracked(); }

void ReevaluateSharing(SM_PRINTER_RECORD*) {}

void RemoveAllPrinters() {
    for (;;) {
        SM_PRINTER_RECORD* record = nullptr;
        {
            std::lock_guard lock(S().lock);
            record = S().printers;
        }
        if (!record) return;
        RemovePrinter(record);
    }
}

}  // namespace korv::sm
