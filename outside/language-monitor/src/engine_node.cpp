/*
 * Opens printer engines in one of two ways and passes a document's calls to the engine that was
 * opened. DirectEngineSource works out the engine library from the printer's driver, loads it and
 * keeps one node per printer and port; StatusManagerSource leaves that work to ZUDSMK.DLL. Both
 * fill an EngineNode with an engine handle and a function table, and EmonEngineCalls drives a
 * document through these two. Reports from a directly loaded engine come back through Report,
 * which turns a context number into a printer name. Where both locks are needed, mutex_ is taken
 * before SinkLock.
 */
#include "langmon/engine_node.h"

#include <atomic>

namespace korv::langmon {

namespace {

std::u16string Upper(std::u16string text) {
    for (auto& c : text)
        if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    return text;
}

// Size query, then the record, through one of the spooler's Get calls.
template <typename Call>
std::vector<BYTE> Query(Call call) {
    // The first call has no buffer; only the size it leaves in needed counts. An empty result
    // stands for failure of either call.
    DWORD needed = 0;
    call(nullptr, 0, &needed);
    if (needed == 0) return {};
    std::vector<BYTE> buffer(needed);
    if (!call(buffer.data(), needed, &needed)) return {};
    return buffer;
}

// The printer's driver file and the monitor its driver names.
bool DriverOf(const std::u16string& printer, std::u16string& driverFile, std::u16string& monitor) {
    HANDLE h = nullptr;
    std::u16string name = printer;
    if (!OpenPrinterW(name.data(), &h, nullptr)) return false;
    std::vector<BYTE> info = Query([&](LPBYTE b, DWORD n, LPDWORD need) {
        return GetPrinterDriverW(h, nullptr, 3, b, n, need);
    });
    const DWORD error = GetLastError();
    ClosePrinter(h);
    if (info.empty()) {
        SetLastError(error ? error : ERROR_UNKNOWN_PRINTER_DRIVER);
        return false;
    }
    const auto* d = reinterpret_cast<const DRIVER_INFO_3W*>(info.data());
    std::u16string path = d->pDriverPath ? d->pDriverPath : u"";
    // The strings lie inside info, so they are copied out before it goes. Without a backslash
    // find_last_of gives npos, and npos + 1 is 0, so a bare file name is kept whole.
    driverFile = path.substr(path.find_last_of(u'\\') + 1);
    monitor = d->pMonitorName ? d->pMonitorName : u"";
    return true;
}

std::mutex& SinkLock() {
    static std::mutex m;
    return m;
}
StatusSink& Sink() {
    static StatusSink sink;
    return sink;
}
// Context value -> printer, for the status callback.
std::map<DWORD, std::u16string>& Contexts() {
    static std::map<DWORD, std::u16string> m;
    return m;
}
std::atomic<DWORD> g_nextContext{1};

}  // namespace

// Takes what stands before the first dot, less its last character: ABCDX.DLL has its dot at 5,
// keeps ABCD and gives ABCDEMN.DLL. With no dot, or nothing before it, the result is empty, which
// Prepare turns into an error.
std::u16string EngineLibraryName(const std::u16string& driverFile) {
    const size_t dot = driverFile.find(u'.');
    if (dot == std::u16string::npos || dot == 0) return {};
    return driverFile.substr(0, dot - 1) + u"EMN.DLL";
}

DirectEngineSource::~DirectEngineSource() {
    std::lock_guard lock(mutex_);
    for (auto& node : nodes_) {
        // Closed before its context is erased, so a report sent during pfnClose still finds its
        // printer.
        if (node->engine) node->functions.pfnClose(node->engine);
        node->engine = nullptr;
        std::lock_guard sinkLock(SinkLock());
        Contexts().erase(node->context);
    }
    // The libraries stay: see the class comment.
}

void DirectEngineSource::SetStatusSink(StatusSink sink) {
    std::lock_guard lock(SinkLock());
    Sink() = std::move(sink);
}

// The engine's callback. Sink and printer name are copied under the lock and the sink is called
// without it, so a sink may take its time or its own locks.
BOOL WINAPI DirectEngineSource::Report(DWORD context, EMON_STATUS* status) {
    if (!status) return FALSE;
    StatusSink sink;
    std::u16string printer;
    {
        std::lock_guard lock(SinkLock());
        auto it = Contexts().find(context);
        if (it == Contexts().end() || !Sink()) return FALSE;
        sink = Sink();
        printer = it->second;
    }
    sink(printer, *status);
    return TRUE;
}

// Loads the printer's engine library and fills the node's entry table.
bool DirectEngineSource::Prepare(Node& node) {
    std::u16string driverFile, monitor;
    if (!DriverOf(node.printer, driverFile, monitor)) return false;
    if (monitor != kMonitorName) {  // exact, as the status manager compares it
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return false;
    }
    const std::u16string library = EngineLibraryName(driverFile);
    if (library.empty()) {
        SetLastError(ERROR_UNKNOWN_PRINTER_DRIVER);
        return false;
    }
    HMODULE module = LoadLibraryW(library.c_str());
    if (!module) return false;
    auto init = reinterpret_cast<PFN_EMON_INIT>(GetProcAddress(module, "EMON_Init"));
    if (!init || !init(kMonitorKey, &node.functions)) {
        const DWORD error = init ? GetLastError() : ERROR_PROC_NOT_FOUND;
        FreeLibrary(module);
        SetLastError(error);
        return false;
    }
    node.library = module;
    return true;
}

// Finds the node for this printer and port, letter case aside, or makes one, then opens its engine
// unless it is open already. If pfnOpen refuses, the node stays with a null engine, and the next
// call tries again without loading the library a second time.
bool DirectEngineSource::OpenPrinter(const std::u16string& printer, const std::u16string& port, HANDLE portHandle,
                                     const MONITOR& portTable, EngineNode& out) {
    std::lock_guard lock(mutex_);
    Node* node = nullptr;
    for (auto& n : nodes_)
        if (Upper(n->printer) == Upper(printer) && Upper(n->port) == Upper(port)) node = n.get();
    if (!node) {
        auto fresh = std::make_unique<Node>();
        fresh->printer = printer;
        fresh->port = port;
        if (!Prepare(*fresh)) return false;
        fresh->context = g_nextContext++;
        {
            std::lock_guard sinkLock(SinkLock());
            // Entered before pfnOpen gets the number, so a report sent during the open already
            // finds its printer.
            Contexts()[fresh->context] = printer;
        }
        nodes_.push_back(std::move(fresh));
        node = nodes_.back().get();
    }
    if (!node->engine) {
        // The engine gets a pointer to this table, so it must be the node's copy, not the
        // caller's; the node stays in place when nodes_ grows.
        node->portTable = portTable;
        HANDLE engine = nullptr;
        if (!node->functions.pfnOpen(port.c_str(), portHandle, &node->portTable, &engine, node->context, Report,
                                     printer.c_str()))
            return false;
        node->engine = engine;
    }
    out.engine = node->engine;
    out.functions = &node->functions;
    return true;
}

// Closes the engines on this port but keeps their nodes, with function table and context, for
// OpenPrinter to reuse.
void DirectEngineSource::ClosePort(const std::u16string& port) {
    std::lock_guard lock(mutex_);
    for (auto& node : nodes_) {
        if (Upper(node->port) != Upper(port) || !node->engine) continue;
        node->functions.pfnClose(node->engine);
        node->engine = nullptr;
    }
}

StatusManagerSource::StatusManagerSource(const SM_SPL_CALLBACKS& callbacks) {
    HMODULE module = LoadLibraryW(u"ZUDSMK.DLL");
    if (!module) return;
    auto init = reinterpret_cast<PFN_SMSPL_INIT>(GetProcAddress(module, "SmSpl_Init"));
    open_ = reinterpret_cast<PFN_SMSPL_OPENPRINTER>(GetProcAddress(module, "SmSpl_OpenPrinter"));
    close_ = reinterpret_cast<PFN_SMSPL_CLOSEPORT>(GetProcAddress(module, "SmSpl_ClosePort"));
    terminate_ = reinterpret_cast<PFN_SMSPL_TERMINATE>(GetProcAddress(module, "SmSpl_Terminate"));
    // init runs only when all four entries were found; without its success the other methods
    // refuse or do nothing.
    initialised_ = init && open_ && close_ && terminate_ && init(&callbacks);
}

StatusManagerSource::~StatusManagerSource() {
    if (initialised_) terminate_();
}

bool StatusManagerSource::OpenPrinter(const std::u16string& printer, const std::u16string& port, HANDLE portHandle,
                                      const MONITOR& portTable, EngineNode& out) {
    if (!initialised_) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    SM_ENGINE_NODE* node = nullptr;  // the engine keeps its own copy of the port's table
    if (!open_(printer.c_str(), port.c_str(), portHandle, &portTable, &node) || !node) return false;
    out.engine = node->hEngine;
    out.functions = &node->Functions;
    return true;
}

void StatusManagerSource::ClosePort(const std::u16string& port) {
    if (initialised_) close_(port.c_str());
}

bool EmonEngineCalls::StartDoc(uint32_t jobId) {
    // A refusal lasts for the whole document: WritePage does not clear it when a later page
    // succeeds.
    refusal_ = 0;
    return node_.functions->pfnStartDoc(node_.engine, printer_, jobId, 1, reinterpret_cast<LPBYTE>(docInfo_));
}

bool EmonEngineCalls::JobInfo(uint32_t announcedPages, const uint8_t* jobHeader, size_t) {
    return node_.functions->pfnJobInfo(node_.engine, announcedPages, reinterpret_cast<LPBYTE>(jobInfo_),
                                       const_cast<LPBYTE>(jobHeader));
}

uint8_t* EmonEngineCalls::AllocPageMemory(size_t size) {
    return static_cast<uint8_t*>(
        node_.functions->pfnAllocPageMemory(node_.engine, nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

bool EmonEngineCalls::WritePage(uint8_t* buffer, size_t size) {
    if (node_.functions->pfnWritePage(node_.engine, buffer, static_cast<DWORD>(size))) return true;
    // A failure without an error code becomes ERROR_GEN_FAILURE, because 0 means that nothing was
    // refused. It is read here, before the caller frees the page and may change the last error.
    refusal_ = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    return false;
}

bool EmonEngineCalls::FreePageMemory(uint8_t* buffer) {
    return node_.functions->pfnFreePageMemory(node_.engine, buffer, 0, MEM_RELEASE);
}

bool EmonEngineCalls::EndDoc() { return node_.functions->pfnEndDoc(node_.engine); }

}  // namespace korv::langmon
