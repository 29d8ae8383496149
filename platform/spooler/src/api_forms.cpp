// The spooler's W functions for forms: listing, adding and deleting them.
#include "api_internal.h"
#include "spooler_internal.h"

using namespace plat::spooler::detail;
using namespace plat::spooler::api;

// ---- forms -------------------------------------------------------------------------------

BOOL WINAPI EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    if (!pcReturned) return Fail(ERROR_INVALID_PARAMETER);
    // The handle only has to be valid: Forms() takes nothing from it, so the same list is given
    // whichever printer the handle was opened on.
    return PackArray<FORM_INFO_1W>(
        Forms(),
        [](FORM_INFO_1W& r, const FormRecord& f, Packer& pk) {
            r.Flags = f.flags;
            r.pName = pk.Str(f.name);
            r.Size = f.size;
            r.ImageableArea = f.imageable;
        },
        pForm, cbBuf, pcbNeeded, pcReturned);
}

// Needs an open handle and an administrator, though the form is not tied to the handle's printer.
BOOL WINAPI AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    const auto* in = reinterpret_cast<const FORM_INFO_1W*>(pForm);
    if (!in || !in->pName) return Fail(ERROR_INVALID_PARAMETER);
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    // Filled by position, so the order has to match the form record: flags, name, size, imageable
    // area.
    const DWORD rc = AddFormState({in->Flags, in->pName, in->Size, in->ImageableArea});
    // Announced only once the form is stored, and under an empty printer name because no single
    // printer is concerned.
    if (rc == ERROR_SUCCESS) RaiseChange(u"", PRINTER_CHANGE_ADD_FORM);
    return Done(rc);
}

BOOL WINAPI DeleteFormW(HANDLE hPrinter, LPWSTR pFormName) {
    Handle handle;
    if (!GetHandle(hPrinter, handle)) return FALSE;
    if (!CurrentCaller().admin) return Fail(ERROR_ACCESS_DENIED);
    // A null name arrives as empty text, and DeleteFormState's answer decides the result; a failed
    // deletion raises no notice.
    const DWORD rc = DeleteFormState(Str(pFormName));
    if (rc == ERROR_SUCCESS) RaiseChange(u"", PRINTER_CHANGE_DELETE_FORM);
    return Done(rc);
}
