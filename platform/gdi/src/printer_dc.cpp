// Printer device contexts: loading the printer's graphics driver, enabling
// and disabling its instances, the document and page calls, settings
// resets, escapes, device capabilities and the document events of the
// printer's user-interface library.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "dc.h"
#include "dc_draw.h"

namespace gdi {

// ---- GDI object table ----------------------------------------------------

namespace {

// Guards the handle table, not the objects in it. It is held just for the lookup or change; the
// shared pointer handed out keeps an object alive after its handle is gone.
std::mutex g_objectsLock;
// The table is built on first use, so objects inserted while other statics are being initialised
// already find it.
std::unordered_map<ULONG, std::shared_ptr<GdiObject>>& Objects() {
    static std::unordered_map<ULONG, std::shared_ptr<GdiObject>> objects;
    return objects;
}

// Handles are ids widened to pointer size by InsertObject, and this cast takes them back to the
// table's key.
ULONG IdOf(const void* h) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace

// The table becomes a shared owner of the object, and the handle stays valid until RemoveObject
// takes the entry out.
HGDIOBJ InsertObject(std::shared_ptr<GdiObject> object) {
    ULONG id = eng::NewHandleId();
    std::lock_guard guard(g_objectsLock);
    Objects()[id] = std::move(object);
    return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(id));
}

// A null or unknown handle gives null and leaves the last error alone; callers choose the error
// that fits them.
std::shared_ptr<GdiObject> FindObject(HGDIOBJ h) {
    if (!h) return nullptr;
    std::lock_guard guard(g_objectsLock);
    auto it = Objects().find(IdOf(h));
    return it == Objects().end() ? nullptr : it->second;
}

// The owner is moved out and returned, so if it is the last one, the object's destructor runs in
// the caller, after g_objectsLock has been let go.
std::shared_ptr<GdiObject> RemoveObject(HGDIOBJ h) {
    std::lock_guard guard(g_objectsLock);
    auto it = Objects().find(IdOf(h));
    if (it == Objects().end()) return nullptr;
    auto object = std::move(it->second);
    Objects().erase(it);
    return object;
}

// The type is checked before the cast, so a handle to a bitmap or another object gives null
// instead of a wrongly typed DC. The DC comes back unlocked.
std::shared_ptr<Dc> FindDc(HDC hdc) {
    auto o = FindObject(hdc);
    return o && (o->type == OBJ_DC || o->type == OBJ_MEMDC) ? std::static_pointer_cast<Dc>(o) : nullptr;
}

// ---- Driver modules -----------------------------------------------------------

namespace {

// Held while a driver is loaded, enabled, disabled or freed, so that a DC
// made while the last one of its driver goes never sees a half-gone module.
std::recursive_mutex g_driversLock;
// The entries are weak: the DCs own their driver, and the module goes when its last owner lets go.
// An expired entry stays until LoadDriver replaces it.
std::map<std::u16string, std::weak_ptr<DriverModule>>& Drivers() {
    static std::map<std::u16string, std::weak_ptr<DriverModule>> drivers;
    return drivers;
}

// Folds ASCII letters only, so that "a.dll" and "A.DLL" give one key in Drivers(). Other
// characters have to match exactly.
std::u16string Upper(std::u16string s) {
    for (auto& c : s)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return s;
}

// Gives null when the module does not export the name, so optional entries can be tested right
// where they are fetched.
template <class F>
F ProcOf(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

// Entries without which no DC can live on an instance.
constexpr ULONG kRequired[] = {INDEX_DrvEnablePDEV, INDEX_DrvCompletePDEV, INDEX_DrvDisablePDEV,
                               INDEX_DrvEnableSurface, INDEX_DrvDisableSurface};

}  // namespace

// The module field is set only after DrvEnableDriver succeeded, so a record without it has nothing
// to undo. DrvDisableDriver has to run before FreeLibrary because its code lives in the module.
// The lock is recursive since LoadDriver can drop a driver while holding it.
DriverModule::~DriverModule() {
    if (!module) return;
    std::lock_guard guard(g_driversLock);
    if (auto disable = ProcOf<PFN_DrvDisableDriver>(module, "DrvDisableDriver")) disable();
    FreeLibrary(module);
}

// Returns the one shared record of a driver path, loading and enabling the driver if no DC holds
// it yet. On failure it returns null with the last error set, and the module is released again.
std::shared_ptr<DriverModule> LoadDriver(const std::u16string& path) {
    std::lock_guard guard(g_driversLock);
    auto key = Upper(path);
    // Looking up an unknown path creates an empty weak entry, which fails to lock just as an
    // expired one does; both go on to load.
    if (auto existing = Drivers()[key].lock()) return existing;

    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) return nullptr;  // the loader's error stands
    auto enable = ProcOf<PFN_DrvEnableDriver>(module, "DrvEnableDriver");
    if (!enable) {
        FreeLibrary(module);
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A driver that answers the query must say it runs in user mode.
    if (auto query = ProcOf<PFN_DrvQueryDriverInfo>(module, "DrvQueryDriverInfo")) {
        DWORD mode = 0, needed = 0;
        if (query(DRVQUERY_USERMODE, &mode, sizeof(mode), &needed) && mode != 1) {
            FreeLibrary(module);
            SetLastError(ERROR_BAD_DRIVER_LEVEL);
            return nullptr;
        }
    }
    DRVENABLEDATA data{};
    // Cleared first, so that a driver which fails without setting an error is not blamed with an
    // older one; zero then becomes ERROR_BAD_DRIVER_LEVEL.
    SetLastError(ERROR_SUCCESS);
    if (!enable(DDI_DRIVER_VERSION_NT5_01, sizeof(data), &data)) {
        // The error is read before FreeLibrary, which may change it.
        DWORD error = GetLastError();
        FreeLibrary(module);
        SetLastError(error ? error : ERROR_BAD_DRIVER_LEVEL);
        return nullptr;
    }
    auto driver = std::make_shared<DriverModule>();
    driver->path = path;
    // The driver's function table is copied when its count lies in 1 to 1024. With any other count
    // the copy stays empty, and the check for required entries below turns the driver away.
    if (data.pdrvfn && data.c > 0 && data.c <= 1024)
        driver->table.assign(data.pdrvfn, data.pdrvfn + data.c);
    driver->data = data;
    // The kept data must describe the copy, not the driver's own array, because EnableInstance
    // later fills each device's table from it.
    driver->data.pdrvfn = driver->table.data();
    driver->data.c = static_cast<ULONG>(driver->table.size());
    driver->module = module;  // from here the destructor disables and unloads
    for (ULONG index : kRequired) {
        bool found = std::any_of(driver->table.begin(), driver->table.end(),
                                 [&](const DRVFN& f) { return f.iFunc == index && f.pfn; });
        if (!found) {
            // Dropping the only owner runs the destructor, which disables and unloads the driver.
            // The error is set afterwards, as unloading may change it.
            driver.reset();
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
    }
    // The driver is entered only after it passed the checks, so LoadDriver cannot hand out a
    // half-tested one to a later DC.
    Drivers()[key] = driver;
    return driver;
}

// ---- Document events ------------------------------------------------------------

int Dc::DocumentEvent(int event, ULONG cbIn, PVOID pvIn, ULONG cbOut, PVOID pvOut) {
    // With no library entry the event counts as accepted and the output stays untouched. Callers
    // therefore start their output pointer at null and need no test of their own.
    if (!documentEvent) return DOCUMENTEVENT_SUCCESS;
    return documentEvent(printer, handle, event, cbIn, pvIn, cbOut, pvOut);
}

namespace {

// ---- Instances ------------------------------------------------------------------

// The driver gets its own writable copy of the settings: the public part
// and the driver's private part as the application gave them.
bool ValidDevmode(const DEVMODEW* pdm) {
    // The size must reach past dmFields and may not exceed the structure known here. Null fails as
    // well, so callers for whom null means "use the defaults" test for it first.
    return pdm && pdm->dmSize >= offsetof(DEVMODEW, dmFields) + sizeof(DWORD) &&
           pdm->dmSize <= sizeof(DEVMODEW);
}

// Expects settings that passed ValidDevmode. Both parts are copied as one block, so the private
// part stays at offset dmSize, and the buffer is never smaller than a DEVMODEW. If that were 220
// bytes, a dmSize of 188 with 20 extra would copy 208 bytes and leave 12 zeros.
std::vector<BYTE> CopyDevmode(const DEVMODEW* pdm) {
    size_t size = size_t(pdm->dmSize) + pdm->dmDriverExtra;
    std::vector<BYTE> copy(std::max(size, sizeof(DEVMODEW)), 0);
    std::memcpy(copy.data(), pdm, size);
    return copy;
}

// The printer's default settings; a bare public part when it keeps none.
std::vector<BYTE> PrinterDevmode(HANDLE printer, const std::u16string& name) {
    DWORD needed = 0;
    // The first call only asks how many bytes the answer needs; if that stays zero, the bare
    // settings below are used.
    GetPrinterW(printer, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed && GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
        auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
        // Its size fields are read no further than the answer's bytes.
        const auto* at = reinterpret_cast<const BYTE*>(info->pDevMode);
        const BYTE* end = buffer.data() + buffer.size();
        // The order of the tests matters: first the pointer must lie inside the answer, which also
        // rules out null, then there must be room up to dmFields so that both size fields can be
        // read, and then their sum must fit into the bytes left.
        if (at >= buffer.data() && at < end && size_t(end - at) >= offsetof(DEVMODEW, dmFields) &&
            ValidDevmode(info->pDevMode) && size_t(info->pDevMode->dmSize) + info->pDevMode->dmDriverExtra <= size_t(end - at))
            return CopyDevmode(info->pDevMode);
    }
    std::vector<BYTE> copy(sizeof(DEVMODEW), 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(copy.data());
    // One character is held back, so the zero-filled buffer always ends the name. A longer printer
    // name is cut.
    size_t n = std::min<size_t>(name.size(), CCHDEVICENAME - 1);
    std::copy_n(name.data(), n, dm->dmDeviceName);
    dm->dmSpecVersion = DM_SPECVERSION;
    // dmFields stays zero, so these settings mark no field as set.
    dm->dmSize = sizeof(DEVMODEW);
    return copy;
}

// Undoes EnableInstance in reverse: surface, PDEV, registration. The hdev is unregistered last so
// that it still stands for the device while the driver's calls run. A null instance is ignored;
// otherwise the record is freed on return.
void DisableInstance(Dc& dc, std::unique_ptr<Instance> inst) {
    if (!inst) return;
    auto& d = *inst->device;
    if (inst->hsurf) d.Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(d.dhpdev);
    d.Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(d.dhpdev);
    eng::UnregisterDevice(inst->hdev);
}

// DrvEnablePDEV and DrvCompletePDEV; the surface only for a DC.
std::unique_ptr<Instance> EnableInstance(Dc& dc, std::vector<BYTE> devmode,
                                         std::unique_ptr<Instance>* previous) {
    // The device is registered before the driver is called because DrvEnablePDEV is handed the
    // hdev. Each failure below reads the error first, then undoes the steps taken so far and
    // returns null.
    auto inst = std::make_unique<Instance>();
    // The instance takes over the buffer before its address goes to the driver, so the settings
    // live as long as the instance does.
    inst->devmode = std::move(devmode);
    inst->device = std::make_shared<eng::Device>();
    inst->device->SetTable(dc.driver->data);
    inst->hdev = eng::RegisterDevice(inst->device);
    auto& d = *inst->device;

    HSURF patterns[HS_DDI_MAX] = {};
    // The driver's parameters are writable strings, so it gets a local copy and cannot alter the
    // name kept in the DC.
    std::u16string deviceName = dc.driverName;
    std::u16string port;
    SetLastError(ERROR_SUCCESS);
    DHPDEV dhpdev = d.Fn<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV)(
        reinterpret_cast<DEVMODEW*>(inst->devmode.data()), port.data(), HS_DDI_MAX, patterns,
        sizeof(GDIINFO), reinterpret_cast<ULONG*>(&d.gdiInfo), sizeof(DEVINFO), &d.devInfo,
        inst->hdev, deviceName.data(), dc.printer);
    // Nothing but the registration exists at this point, so DrvDisablePDEV is not called for a
    // PDEV that was never made.
    if (!dhpdev) {
        DWORD error = GetLastError();
        eng::UnregisterDevice(inst->hdev);
        SetLastError(error ? error : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    d.dhpdev = dhpdev;
    inst->palette = eng::LookupPalette(d.devInfo.hpalDefault);

    // Only ResetDCW passes an earlier instance. The driver can carry state from the old PDEV to
    // the new one before the new one is completed; without DrvResetPDEV the step is skipped. If
    // the driver refuses, just the new PDEV is undone and the earlier instance stays in the DC.
    if (previous && *previous) {
        auto reset = d.Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV);
        if (reset && !reset((*previous)->device->dhpdev, dhpdev)) {
            DWORD error = GetLastError();
            d.Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(dhpdev);
            eng::UnregisterDevice(inst->hdev);
            SetLastError(error ? error : ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    d.Fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(dhpdev, inst->hdev);

    // An information context stops here. Its hsurf stays null, which later tells DisableInstance
    // to leave out DrvDisableSurface.
    if (!dc.ic) {
        SetLastError(ERROR_SUCCESS);
        HSURF hsurf = d.Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(dhpdev);
        auto surface = hsurf ? eng::LookupSurface(hsurf) : nullptr;
        if (!surface) {
            DWORD error = GetLastError();
            // A handle that the engine cannot look up still means that the driver enabled
            // something, so it is told to disable it; a null handle needs no such call.
            if (hsurf) d.Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(dhpdev);
            d.Fn<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV)(dhpdev);
            eng::UnregisterDevice(inst->hdev);
            SetLastError(error ? error : ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        inst->hsurf = hsurf;
        inst->surface = surface;
    }
    return inst;
}

// Works on a half-built DC too, since each step copes with a missing resource. The instance must
// already be disabled, because resetting the driver may unload the code which that needs.
// documentEvent points into the library and is cleared with it. Callers set the last error
// afterwards.
void ReleaseDcResources(Dc& dc) {
    if (dc.uiModule) FreeLibrary(dc.uiModule);
    dc.uiModule = nullptr;
    dc.documentEvent = nullptr;
    dc.driver.reset();
    if (dc.printer) ClosePrinter(dc.printer);
    dc.printer = nullptr;
}

HDC CreatePrinterDc(LPCWSTR driverArg, LPCWSTR device, LPCWSTR port, const DEVMODEW* pdm, bool ic) {
    (void)driverArg;
    (void)port;
    // Only the device name selects the printer; it is required, while the driver and port
    // arguments have no effect.
    if (!device || !*device) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    if (pdm && !ValidDevmode(pdm)) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;

    auto dc = std::make_shared<Dc>();
    dc->ic = ic;
    dc->printerName = device;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_USE};
    // Nothing else has been acquired yet, so there is nothing to release and the error of
    // OpenPrinterW stands.
    if (!OpenPrinterW(const_cast<LPWSTR>(device), &dc->printer, &defaults)) return nullptr;

    DWORD needed = 0;
    GetPrinterDriverW(dc->printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(std::max<DWORD>(needed, 1));
    if (!needed || !GetPrinterDriverW(dc->printer, nullptr, 2, info.data(), needed, &needed)) {
        DWORD error = GetLastError();
        ReleaseDcResources(*dc);
        SetLastError(error ? error : ERROR_UNKNOWN_PRINTER_DRIVER);
        return nullptr;
    }
    auto* driverInfo = reinterpret_cast<DRIVER_INFO_2W*>(info.data());
    // The strings lie inside the info buffer, which ends with this call, so the name is copied
    // into the DC.
    dc->driverName = driverInfo->pName ? driverInfo->pName : u"";
    std::u16string driverPath = driverInfo->pDriverPath ? driverInfo->pDriverPath : u"";
    std::u16string configPath = driverInfo->pConfigFile ? driverInfo->pConfigFile : u"";

    // The user-interface library takes part through its document events
    // when it exports them; a library that does not load takes no part.
    if (!configPath.empty()) {
        // Failing to load this library is no failure of the call, so the last error is put back as
        // it was.
        DWORD keep = GetLastError();
        dc->uiModule = LoadLibraryW(configPath.c_str());
        if (dc->uiModule)
            dc->documentEvent = ProcOf<PFN_DrvDocumentEvent>(dc->uiModule, "DrvDocumentEvent");
        SetLastError(keep);
    }

    std::vector<BYTE> devmode = pdm ? CopyDevmode(pdm) : PrinterDevmode(dc->printer, dc->printerName);
    // The handle must exist before the first document event, since DocumentEvent passes it to the
    // library. From here on a failure has to take it out of the table again.
    dc->handle = static_cast<HDC>(InsertObject(dc));
    // The error comes in as an argument because the cleanup may overwrite the last error. The
    // local shared pointer keeps the DC alive after its handle is removed.
    auto fail = [&](DWORD error) -> HDC {
        RemoveObject(dc->handle);
        ReleaseDcResources(*dc);
        SetLastError(error ? error : ERROR_INVALID_PARAMETER);
        return nullptr;
    };

    // The record points into devmode, so that vector may be replaced only after the event has
    // returned.
    DOCEVENT_CREATEDCPRE pre{const_cast<PWSTR>(dc->driverName.c_str()), dc->printerName.data(),
                             reinterpret_cast<DEVMODEW*>(devmode.data()), ic};
    DEVMODEW* chosen = nullptr;
    if (dc->DocumentEvent(DOCUMENTEVENT_CREATEDCPRE, sizeof(pre), &pre, sizeof(chosen), &chosen) ==
        DOCUMENTEVENT_FAILURE)
        return fail(ERROR_CANCELLED);
    // The library may hand back other settings to use.
    if (chosen && chosen != pre.pdm && ValidDevmode(chosen)) devmode = CopyDevmode(chosen);
    // The library's own pointer goes back to it in the CREATEDCPOST event, null if it chose
    // nothing. The driver works from the copy instead.
    DEVMODEW* postDevmode = chosen;

    // If the driver does not load, the instance stays null, so both kinds of failure end in the
    // branch below with their error still set.
    dc->driver = LoadDriver(driverPath);
    if (dc->driver) dc->instance = EnableInstance(*dc, devmode, nullptr);
    if (!dc->instance) {
        DWORD error = GetLastError();
        // The library saw the start of the creation and is told of its end too, here with a null
        // pointer. This comes before fail, which unloads the library, and after the error was
        // saved.
        DEVMODEW* none = nullptr;
        dc->DocumentEvent(DOCUMENTEVENT_CREATEDCPOST, sizeof(none), &none, 0, nullptr);
        return fail(error);
    }
    SelectDefaults(dc->state);
    dc->DocumentEvent(DOCUMENTEVENT_CREATEDCPOST, sizeof(postDevmode), &postDevmode, 0, nullptr);
    return dc->handle;
}

// Sends a page that is still open and does nothing without one. The results are dropped, so
// EndPage, which must report them, makes its own calls.
void EndPageOnDriver(Dc& dc) {
    if (!dc.pageOpen) return;
    dc.pageOpen = false;
    dc.Fn<PFN_DrvSendPage>(INDEX_DrvSendPage)(dc.Surf());
    EndPagePrinter(dc.printer);
}

// With abort set, an open page is dropped unsent, the driver hears ED_ABORTDOC if it has
// DrvEndDoc, and the spooler's job is aborted. Without it only the DC's record of the document is
// cleared, EndDoc having made the calls itself.
void EndDocument(Dc& dc, bool abort) {
    if (abort) {
        dc.pageOpen = false;
        if (auto end = dc.Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc)) end(dc.Surf(), ED_ABORTDOC);
        AbortPrinter(dc.printer);
    }
    dc.docStarted = false;
    dc.jobId = 0;
}

// The common entry check of the printer calls. needSurface also turns away information contexts.
// The DC is returned unlocked, and callers take its lock before they use it.
std::shared_ptr<Dc> PrinterDc(HDC hdc, bool needSurface) {
    auto dc = FindDc(hdc);
    // Memory DCs have no printer: document calls, escapes and resets fail.
    if (!dc || !dc->instance || dc->raster || (needSurface && dc->ic)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return dc;
}

}  // namespace

int DoStartPage(Dc& dc) {
    // Pages exist only inside a document, so StartDocW has to come first.
    if (!dc.docStarted) return SetLastError(ERROR_INVALID_PARAMETER), SP_ERROR;
    // A start that the library issues from inside its own start-page event
    // goes straight to the driver.
    if (!dc.inStartPageEvent) {
        // The DC's lock is recursive, so the library may call StartPage from inside this event.
        // That inner call finds the counter at 1, skips the event and opens the page; without the
        // counter the two would call each other endlessly. Back at 0, the outer call sees pageOpen
        // set and opens no second spooler page.
        ++dc.inStartPageEvent;
        int answer = dc.DocumentEvent(DOCUMENTEVENT_STARTPAGE, 0, nullptr, 0, nullptr);
        --dc.inStartPageEvent;
        if (answer == DOCUMENTEVENT_FAILURE) return SetLastError(ERROR_CANCELLED), SP_ERROR;
    }
    if (!dc.pageOpen) {
        StartPagePrinter(dc.printer);
        dc.pageOpen = true;
    }
    // DrvStartPage is not among the required entries; a driver without it counts as having
    // accepted the page.
    auto start = dc.Fn<PFN_DrvStartPage>(INDEX_DrvStartPage);
    if (start && !start(dc.Surf())) return SP_ERROR;
    return 1;
}

namespace {

// The sign tells the unit. 210 is returned as it is, while -209903 is rounded to the nearest
// millimetre: (209903 + 500) / 1000 = 210.
LONG Millimetres(ULONG size) {
    LONG v = static_cast<LONG>(size);
    return v < 0 ? (-v + 500) / 1000 : v;  // negative sizes are micrometres
}

}  // namespace

}  // namespace gdi

using namespace gdi;

extern "C" {

HDC WINAPI CreateDCW(LPCWSTR pwszDriver, LPCWSTR pwszDevice, LPCWSTR pszPort, const DEVMODEW* pdm) {
    return CreatePrinterDc(pwszDriver, pwszDevice, pszPort, pdm, false);
}

// The last argument makes an information context: the driver gets an instance but no surface, so
// StartDocW and the page calls refuse it.
HDC WINAPI CreateICW(LPCWSTR pszDriver, LPCWSTR pszDevice, LPCWSTR pszPort, const DEVMODEW* pdm) {
    return CreatePrinterDc(pszDriver, pszDevice, pszPort, pdm, true);
}

BOOL WINAPI DeleteDC(HDC hdc) {
    // Raster DCs are handled first because PrinterDc refuses them. The shared pointer outlives the
    // guard, so the lock is released before the DC can be destroyed.
    if (auto memory = FindDc(hdc); memory && memory->raster) {
        std::lock_guard guard(memory->lock);
        EndRasterDc(*memory);
        RemoveObject(hdc);
        return TRUE;
    }
    auto dc = PrinterDc(hdc, false);
    if (!dc) return FALSE;
    {
        // The order follows what each step needs: the event needs the library, aborting needs the
        // instance, disabling needs the driver, and the resources go last. The inner block ends
        // the guard while dc still owns the mutex.
        std::lock_guard guard(dc->lock);
        dc->DocumentEvent(DOCUMENTEVENT_DELETEDC, 0, nullptr, 0, nullptr);
        // A document still open is abandoned, as its application would.
        if (dc->docStarted) EndDocument(*dc, true);
        DisableInstance(*dc, std::move(dc->instance));
        dc->state = DcState{};
        dc->saved.clear();
        RemoveObject(hdc);
        ReleaseDcResources(*dc);
    }
    return TRUE;
}

// Builds a new instance beside the old one and swaps them once the new one works. A failure before
// the swap leaves the DC with its earlier settings; success returns the same handle.
HDC WINAPI ResetDCW(HDC hdc, const DEVMODEW* lpdm) {
    auto dc = PrinterDc(hdc, false);
    if (!dc) return nullptr;
    std::lock_guard guard(dc->lock);
    // Settings change between pages only.
    if (dc->pageOpen || (lpdm && !ValidDevmode(lpdm))) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    std::vector<BYTE> devmode =
        lpdm ? CopyDevmode(lpdm) : PrinterDevmode(dc->printer, dc->printerName);
    // Points into devmode, so a chosen pointer equal to it means that the library kept these
    // settings and no second copy is needed.
    DEVMODEW* given = reinterpret_cast<DEVMODEW*>(devmode.data());
    DEVMODEW* chosen = nullptr;
    if (dc->DocumentEvent(DOCUMENTEVENT_RESETDCPRE, sizeof(given), &given, sizeof(chosen), &chosen) ==
        DOCUMENTEVENT_FAILURE)
        return SetLastError(ERROR_CANCELLED), nullptr;
    if (chosen && chosen != given && ValidDevmode(chosen)) devmode = CopyDevmode(chosen);

    auto fresh = EnableInstance(*dc, devmode, &dc->instance);
    if (!fresh) return nullptr;
    // The new instance is in place before the old one is disabled, so the DC does not refer to an
    // instance being torn down.
    auto old = std::move(dc->instance);
    dc->instance = std::move(fresh);
    DisableInstance(*dc, std::move(old));
    // The new PDEV has not seen the document that is already running. It is started there with the
    // same name and job id, while the spooler's job simply continues.
    if (dc->docStarted && !dc->ic) {
        std::u16string name = dc->docName;
        dc->Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(dc->Surf(), name.data(), dc->jobId);
    }
    dc->DocumentEvent(DOCUMENTEVENT_RESETDCPOST, sizeof(chosen), &chosen, 0, nullptr);
    return hdc;
}

int WINAPI StartDocW(HDC hdc, const DOCINFOW* lpdi) {
    auto dc = PrinterDc(hdc, true);
    if (!dc) return SP_ERROR;
    std::lock_guard guard(dc->lock);
    if (dc->docStarted) return SetLastError(ERROR_INVALID_PARAMETER), SP_ERROR;
    if (lpdi && lpdi->cbSize < int(offsetof(DOCINFOW, lpszOutput)))
        return SetLastError(ERROR_INVALID_PARAMETER), SP_ERROR;
    const DOCINFOW* docInfo = lpdi;
    // The library is asked before the spooler, so a cancelled document leaves no job behind.
    if (dc->DocumentEvent(DOCUMENTEVENT_STARTDOC, sizeof(docInfo), &docInfo, 0, nullptr) ==
        DOCUMENTEVENT_FAILURE)
        return SetLastError(ERROR_CANCELLED), SP_ERROR;

    dc->docName = lpdi && lpdi->lpszDocName ? lpdi->lpszDocName : u"";
    std::u16string output = lpdi && lpdi->lpszOutput ? lpdi->lpszOutput : u"";
    // An empty output name is passed as null, which names no output file. The data type is RAW.
    DOC_INFO_1W info{dc->docName.data(), output.empty() ? nullptr : output.data(),
                     const_cast<LPWSTR>(u"RAW")};
    DWORD job = StartDocPrinterW(dc->printer, 1, reinterpret_cast<LPBYTE>(&info));
    // The spooler's error stands, and as the driver has heard nothing yet there is nothing to
    // undo.
    if (!job) return SP_ERROR;
    dc->jobId = job;
    dc->docStarted = true;
    std::u16string name = dc->docName;
    if (!dc->Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(dc->Surf(), name.data(), job)) {
        // Read before AbortPrinter can change it. The fields then go back to "no document", so
        // that StartDocW can be called again.
        DWORD error = GetLastError();
        AbortPrinter(dc->printer);
        dc->docStarted = false;
        dc->jobId = 0;
        SetLastError(error ? error : ERROR_INVALID_PARAMETER);
        return SP_ERROR;
    }
    dc->DocumentEvent(DOCUMENTEVENT_STARTDOCPOST, sizeof(job), &job, 0, nullptr);
    return static_cast<int>(job);
}

int WINAPI StartPage(HDC hdc) {
    auto dc = PrinterDc(hdc, true);
    if (!dc) return SP_ERROR;
    std::lock_guard guard(dc->lock);
    return DoStartPage(*dc);
}

int WINAPI EndPage(HDC hdc) {
    auto dc = PrinterDc(hdc, true);
    if (!dc) return SP_ERROR;
    std::lock_guard guard(dc->lock);
    if (!dc->docStarted) return SetLastError(ERROR_INVALID_PARAMETER), SP_ERROR;
    if (dc->DocumentEvent(DOCUMENTEVENT_ENDPAGE, 0, nullptr, 0, nullptr) == DOCUMENTEVENT_FAILURE)
        return SetLastError(ERROR_CANCELLED), SP_ERROR;
    // The page counts as closed whatever the driver answers, and the spooler's page is ended too.
    // The return value follows the driver's answer alone.
    dc->pageOpen = false;
    BOOL ok = dc->Fn<PFN_DrvSendPage>(INDEX_DrvSendPage)(dc->Surf());
    EndPagePrinter(dc->printer);
    return ok ? 1 : SP_ERROR;
}

int WINAPI EndDoc(HDC hdc) {
    auto dc = PrinterDc(hdc, true);
    if (!dc) return SP_ERROR;
    std::lock_guard guard(dc->lock);
    if (!dc->docStarted) return SetLastError(ERROR_INVALID_PARAMETER), SP_ERROR;
    // A page left open is sent rather than lost.
    EndPageOnDriver(*dc);
    // The answer is ignored: at this point the library can no longer stop the document.
    dc->DocumentEvent(DOCUMENTEVENT_ENDDOC, 0, nullptr, 0, nullptr);
    BOOL ok = dc->Fn<PFN_DrvEndDoc>(INDEX_DrvEndDoc)(dc->Surf(), 0);
    // The spooler gets to finish the job only if the driver ended it properly; otherwise the job
    // is aborted rather than printed incomplete.
    if (ok) {
        ok = EndDocPrinter(dc->printer);
    } else {
        AbortPrinter(dc->printer);
    }
    // Passes false because the driver and spooler calls were made above. The document is over for
    // the DC even if they failed.
    EndDocument(*dc, false);
    dc->DocumentEvent(DOCUMENTEVENT_ENDDOCPOST, 0, nullptr, 0, nullptr);
    return ok ? 1 : SP_ERROR;
}

int WINAPI AbortDoc(HDC hdc) {
    auto dc = PrinterDc(hdc, true);
    if (!dc) return SP_ERROR;
    std::lock_guard guard(dc->lock);
    if (!dc->docStarted) return SetLastError(ERROR_INVALID_PARAMETER), SP_ERROR;
    dc->DocumentEvent(DOCUMENTEVENT_ABORTDOC, 0, nullptr, 0, nullptr);
    // The results of driver and spooler are not looked at, so once a document was open the call
    // returns 1.
    EndDocument(*dc, true);
    return 1;
}

// Returns -1 for a bad handle or bad arguments and 0 when the driver has no DrvEscape; otherwise
// the driver's own answer goes through unchanged.
int WINAPI ExtEscape(HDC hdc, int iEscape, int cjInput, LPCSTR lpInData, int cjOutput, LPSTR lpOutData) {
    auto dc = PrinterDc(hdc, false);
    if (!dc) return -1;
    std::lock_guard guard(dc->lock);
    if (cjInput < 0 || cjOutput < 0 || (cjInput && !lpInData))
        return SetLastError(ERROR_INVALID_PARAMETER), -1;
    DOCEVENT_ESCAPE event{iEscape, cjInput, const_cast<LPSTR>(lpInData)};
    // The library is told of the escape before the driver runs it, but its answer does not stop
    // the call.
    dc->DocumentEvent(DOCUMENTEVENT_ESCAPE, sizeof(event), &event, 0, nullptr);
    auto escape = dc->Fn<PFN_DrvEscape>(INDEX_DrvEscape);
    if (!escape) return 0;
    // An information context has no surface; the driver still needs its
    // instance, so it gets a surface record that names it.
    SURFOBJ bare{};
    SURFOBJ* pso = dc->Surf();
    if (!pso) {
        bare.dhpdev = dc->instance->device->dhpdev;
        bare.hdev = dc->instance->hdev;
        pso = &bare;
    }
    // Without an output buffer the size is given as 0, whatever the caller claimed.
    ULONG answer = escape(pso, ULONG(iEscape), ULONG(cjInput), const_cast<LPSTR>(lpInData),
                          lpOutData ? ULONG(cjOutput) : 0, lpOutData);
    return static_cast<int>(answer);
}

// The old form knows no output size: the driver is told 0, so only
// escapes that need no output size answer through it.
int WINAPI Escape(HDC hdc, int iEscape, int cjIn, LPCSTR pvIn, LPVOID pvOut) {
    // These three escapes are older names for document calls and take the same path, with its
    // checks and events. The others go to the driver.
    switch (iEscape) {
        case ENDDOC: return EndDoc(hdc);
        case ABORTDOC: return AbortDoc(hdc);
        case NEWFRAME: return EndPage(hdc);
        default:
            return ExtEscape(hdc, iEscape, cjIn, pvIn, 0, static_cast<LPSTR>(pvOut));
    }
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    auto dc = FindDc(hdc);
    // Any DC with an instance will do, so memory DCs answer too, from the GDIINFO they were made
    // with. Since 0 is also a regular answer, only the last error shows this failure.
    if (!dc || !dc->instance) return SetLastError(ERROR_INVALID_HANDLE), 0;
    // ResetDCW can replace the instance, so the references below are used only while the lock is
    // held.
    std::lock_guard guard(dc->lock);
    const GDIINFO& g = dc->instance->device->gdiInfo;
    const DEVINFO& di = dc->instance->device->devInfo;
    switch (index) {
        case DRIVERVERSION: return static_cast<int>(g.ulVersion);
        case TECHNOLOGY: return static_cast<int>(g.ulTechnology);
        case HORZSIZE: return Millimetres(g.ulHorzSize);
        case VERTSIZE: return Millimetres(g.ulVertSize);
        case HORZRES: return static_cast<int>(g.ulHorzRes);
        case VERTRES: return static_cast<int>(g.ulVertRes);
        case BITSPIXEL: return static_cast<int>(g.cBitsPixel);
        case PLANES: return static_cast<int>(g.cPlanes);
        case NUMBRUSHES: return -1;
        case NUMPENS: return -1;
        case NUMMARKERS: return 0;
        case NUMFONTS: return static_cast<int>(di.cFonts);
        case NUMCOLORS: return static_cast<int>(g.ulNumColors);
        case PDEVICESIZE: return 0;
        // The curve, line, polygon, clip and raster abilities are fixed answers, the same for
        // printer and memory DCs; the text and blend abilities come from the device's record.
        case CURVECAPS: return CC_CIRCLES | CC_PIE | CC_CHORD | CC_ELLIPSES | CC_WIDE | CC_STYLED |
                               CC_WIDESTYLED | CC_INTERIORS | CC_ROUNDRECT;
        case LINECAPS: return LC_POLYLINE | LC_MARKER | LC_POLYMARKER | LC_WIDE | LC_STYLED |
                              LC_WIDESTYLED | LC_INTERIORS;
        case POLYGONALCAPS: return PC_POLYGON | PC_RECTANGLE | PC_WINDPOLYGON | PC_SCANLINE |
                                   PC_WIDE | PC_STYLED | PC_WIDESTYLED | PC_INTERIORS;
        case TEXTCAPS: return static_cast<int>(g.flTextCaps);
        case CLIPCAPS: return CP_RECTANGLE;
        case RASTERCAPS: return RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP |
                                RC_DIBTODEV | RC_BIGFONT | RC_STRETCHBLT | RC_STRETCHDIB;
        case ASPECTX: return static_cast<int>(g.ulAspectX);
        case ASPECTY: return static_cast<int>(g.ulAspectY);
        case ASPECTXY: return static_cast<int>(g.ulAspectXY);
        case LOGPIXELSX: return static_cast<int>(g.ulLogPixelsX);
        case LOGPIXELSY: return static_cast<int>(g.ulLogPixelsY);
        case SIZEPALETTE: return 0;
        case NUMRESERVED: return 0;
        case COLORRES: return 0;
        case PHYSICALWIDTH: return g.szlPhysSize.cx;
        case PHYSICALHEIGHT: return g.szlPhysSize.cy;
        case PHYSICALOFFSETX: return g.ptlPhysOffset.x;
        case PHYSICALOFFSETY: return g.ptlPhysOffset.y;
        case SCALINGFACTORX: return 0;
        case SCALINGFACTORY: return 0;
        case VREFRESH: return static_cast<int>(g.ulVRefresh);
        case DESKTOPHORZRES: return static_cast<int>(g.ulHorzRes);
        case DESKTOPVERTRES: return static_cast<int>(g.ulVertRes);
        case BLTALIGNMENT: return static_cast<int>(g.ulBltAlignment);
        case SHADEBLENDCAPS: return static_cast<int>(g.flShadeBlend);
        case COLORMGMTCAPS: return 0;
        // An unknown index gives 0 and sets no error.
        default: return 0;
    }
}

}  // extern "C"
