// Forms: the built-in table (in paper-code order, sizes in micrometres) and
// the forms added with AddFormW, kept as REG_BINARY values of Print\Forms.
#include <algorithm>

#include "plat/registry.h"
#include "spooler_internal.h"

namespace plat::spooler::detail {

namespace {

// Only the sheet size is kept; BuiltInForms derives the printable area from it.
struct BuiltIn {
    const char16_t* name;
    LONG cx, cy;
};

// Index i is the form of paper code i + 1.
constexpr BuiltIn kBuiltIn[] = {
    {u"Letter", 215900, 279400},
    {u"Letter Small", 215900, 279400},
    {u"Tabloid", 279400, 431800},
    {u"Ledger", 431800, 279400},
    {u"Legal", 215900, 355600},
    {u"Statement", 139700, 215900},
    {u"Executive", 184150, 266700},
    {u"A3", 297000, 420000},
    {u"A4", 210000, 297000},
    {u"A4 Small", 210000, 297000},
    {u"A5", 148000, 210000},
    {u"B4 (JIS)", 257000, 364000},
    {u"B5 (JIS)", 182000, 257000},
    {u"Folio", 215900, 330200},
    {u"Quarto", 215000, 275000},
    {u"10x14", 254000, 355600},
    {u"11x17", 279400, 431800},
    {u"Note", 215900, 279400},
    {u"Envelope #9", 98425, 225425},
    {u"Envelope #10", 104775, 241300},
    {u"Envelope #11", 114300, 263525},
    {u"Envelope #12", 120650, 279400},
    {u"Envelope #14", 127000, 292100},
    {u"C size sheet", 431800, 558800},
    {u"D size sheet", 558800, 863600},
    {u"E size sheet", 863600, 1117600},
    {u"Envelope DL", 110000, 220000},
    {u"Envelope C5", 162000, 229000},
    {u"Envelope C3", 324000, 458000},
    {u"Envelope C4", 229000, 324000},
    {u"Envelope C6", 114000, 162000},
    {u"Envelope C65", 114000, 229000},
    {u"Envelope B4", 250000, 353000},
    {u"Envelope B5", 176000, 250000},
    {u"Envelope B6", 176000, 125000},
    {u"Envelope", 110000, 230000},
    {u"Envelope Monarch", 98425, 190500},
    {u"6 3/4 Envelope", 92075, 165100},
    {u"US Std Fanfold", 377825, 279400},
    {u"German Std Fanfold", 215900, 304800},
    {u"German Legal Fanfold", 215900, 330200},
};

// Stored form value: eight little-endian DWORDs.
struct StoredForm {
    // Sheet size first, then the printable area within it, in the same units.
    LONG cx, cy, left, top, right, bottom;
    // The order is the running number given by AddFormState, by which ReadForms sorts.
    DWORD order, flags;
};
// Records are copied byte for byte between this structure and the registry, so a changed size or
// field order would make forms already stored unreadable or wrong.
static_assert(sizeof(StoredForm) == 32);
static_assert(offsetof(StoredForm, left) == 8 && offsetof(StoredForm, order) == 24 && offsetof(StoredForm, flags) == 28);

}  // namespace

// The printable area is the whole sheet: A4 becomes size 210000 x 297000 with the area 0, 0,
// 210000, 297000. The table's order must survive, since the position gives the paper code: A4 at
// index 8 is code 9.
std::vector<FormRecord> BuiltInForms() {
    std::vector<FormRecord> forms;
    for (const auto& b : kBuiltIn) forms.push_back({FORM_BUILTIN, b.name, {b.cx, b.cy}, {0, 0, b.cx, b.cy}});
    return forms;
}

namespace {

// Without the forms key the built-in forms alone are the answer, not an error.
std::vector<FormRecord> ReadForms() {
    std::vector<FormRecord> forms = BuiltInForms();
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, kFormsKey, key) != ERROR_SUCCESS) return forms;
    std::vector<std::pair<DWORD, FormRecord>> added;
    for (const auto& name : ValueNames(key.h)) {
        DWORD type = 0;
        auto data = ReadValue(key.h, name, &type);
        // The running number that AddFormState keeps beside the forms is a DWORD, so this test
        // leaves it out too.
        if (!data || type != REG_BINARY || data->size() != sizeof(StoredForm)) continue;  // not ours: skip
        StoredForm s;
        std::memcpy(&s, data->data(), sizeof s);
        // Any stored flag other than FORM_PRINTER is read as FORM_USER, so a stored record never
        // passes for a built-in form.
        added.push_back({s.order, {s.flags == FORM_PRINTER ? DWORD(FORM_PRINTER) : DWORD(FORM_USER), name,
                                   {s.cx, s.cy}, {s.left, s.top, s.right, s.bottom}}});
    }
    // User and printer forms follow the built-in ones in the order they were added.
    std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& a : added) forms.push_back(std::move(a.second));
    return forms;
}

}  // namespace

std::vector<FormRecord> Forms() {
    // A printer DC lists the forms twice: the list is kept as the records are.
    static auto* cache = new RegistryCache<std::vector<FormRecord>>;
    std::vector<FormRecord> forms;
    cache->Get(u"", forms, [](std::vector<FormRecord>& fresh) {
        fresh = ReadForms();
        // Always a success, because ReadForms falls back to the built-in forms.
        return DWORD(ERROR_SUCCESS);
    });
    return forms;
}

// All checks come before the key is created, so a refused form leaves the registry unchanged.
// Names have 1 to 63 characters and no backslash.
DWORD AddFormState(const FormRecord& form) {
    if (form.name.empty() || form.name.size() >= 64 || form.name.find(u'\\') != std::u16string::npos)
        return ERROR_INVALID_FORM_NAME;
    if (form.flags == FORM_BUILTIN) return ERROR_INVALID_PARAMETER;
    const auto& a = form.imageable;
    // The printable area must not be empty and must lie within the sheet: on a sheet 210000 wide,
    // right may be 210000 but not 210001.
    if (form.size.cx <= 0 || form.size.cy <= 0 || a.left < 0 || a.top < 0 || a.right <= a.left ||
        a.bottom <= a.top || a.right > form.size.cx || a.bottom > form.size.cy)
        return ERROR_INVALID_FORM_SIZE;
    // Counts all forms, built-in ones included, as the starting number when none is stored yet.
    // With the 41 built-in forms alone the first added form gets 41 and 42 is stored for the next;
    // deleting that form doesn't free its number.
    DWORD order = 0;
    for (const auto& f : Forms()) {
        if (EqualNoCase(f.name, form.name)) return ERROR_FILE_EXISTS;
        ++order;
    }
    Key key;
    LONG rc = CreateKey(HKEY_LOCAL_MACHINE, kFormsKey, key);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    // A machine-wide running number keeps the order across deletions.
    DWORD next = ReadDword(key.h, u"").value_or(order);
    StoredForm s{form.size.cx, form.size.cy, a.left, a.top, a.right, a.bottom, next,
                 form.flags == FORM_PRINTER ? DWORD(FORM_PRINTER) : DWORD(FORM_USER)};
    rc = WriteValue(key.h, form.name, REG_BINARY, reinterpret_cast<const BYTE*>(&s), sizeof s);
    // The number moves on only once the form is stored, so a failed write uses none up.
    if (rc == ERROR_SUCCESS) rc = WriteDword(key.h, u"", next + 1);
    return static_cast<DWORD>(rc);
}

// Built-in names are refused whatever their case, with a different error than a name that isn't
// there.
DWORD DeleteFormState(const std::u16string& name) {
    if (name.empty()) return ERROR_INVALID_FORM_NAME;
    for (const auto& f : BuiltInForms())
        if (EqualNoCase(f.name, name)) return ERROR_INVALID_PARAMETER;
    Key key;
    if (OpenKey(HKEY_LOCAL_MACHINE, kFormsKey, key) != ERROR_SUCCESS) return ERROR_INVALID_FORM_NAME;
    plat::registry::SystemScope system;
    LONG rc = RegDeleteValueW(key.h, name.c_str());
    // A missing value means there is no such form, so it gets the same error as a missing key;
    // other errors pass through.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_FORM_NAME : static_cast<DWORD>(rc);
}

}  // namespace plat::spooler::detail
