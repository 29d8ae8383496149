// COM as far as the package needs it (per-thread initialisation, one
// in-process class: the shell link) and the shell link object, which keeps
// its fields and stores them in our own link file format.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/handles.h"
#include "plat/shell.h"
#include "windows.h"
#include "win/shell.h"

// {00000000-0000-0000-C000-000000000046} and the shell's documented ids.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellLinkW = {0x000214F9, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_ShellLink = {0x00021401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

// COM's state of the calling thread: how often it was initialised and in
// which mode.
thread_local int t_initCount = 0;
// Meaningful only while t_initCount is above zero; after that the next initialisation sets it
// anew.
thread_local DWORD t_mode = 0;

// Counts the terminator, so the setters that use it accept at most 259 units.
constexpr size_t kMaxPath = 260;

// Cuts text that does not fit and still returns S_OK. One unit is kept for the terminator: a
// buffer of 8 receives "Printer" from "Printer Status Window", and a buffer of 1 receives an empty
// string.
HRESULT CopyOut(const std::u16string& text, LPWSTR buf, int cch) {
    if (!buf || cch <= 0) return E_INVALIDARG;
    size_t n = std::min(text.size(), static_cast<size_t>(cch) - 1);
    std::memcpy(buf, text.data(), n * sizeof(WCHAR));
    buf[n] = 0;
    return S_OK;
}

// The length is checked on a temporary, so null or overlong text leaves the field as it was.
HRESULT Take(std::u16string& field, LPCWSTR text, size_t max) {
    if (!text) return E_INVALIDARG;
    std::u16string t(text);
    if (t.size() > max) return E_INVALIDARG;
    field = std::move(t);
    return S_OK;
}

// An error code of zero would convert to S_OK, so it becomes E_FAIL and a failure is still seen as
// one.
HRESULT FromLastError() {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// One object with one reference count behind two interface pointers. Setters go through Take and
// Changed, getters through CopyOut, and Load and Save exchange the whole link_ with a file. The
// destructor is private, so the object has to live on the heap and ends through Release.
class ShellLink final : public IShellLinkW, public IPersistFile {
public:
    // ---- IUnknown (one for both interfaces) ----
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown always answers with the IShellLinkW base: COM compares these pointers to tell
        // whether two interfaces belong to one object. The casts matter, since the two bases have
        // different addresses.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IShellLinkW)) {
            *ppv = static_cast<IShellLinkW*>(this);
        } else if (IsEqualGUID(riid, IID_IPersistFile) || IsEqualGUID(riid, IID_IPersist)) {
            *ppv = static_cast<IPersistFile*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The result is kept in a local because refs_ no longer exists after the delete.
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // ---- IShellLinkW ----
    HRESULT GetPath(LPWSTR buf, int cch, WIN32_FIND_DATAW* fd, DWORD) override {
        // Only the file name is filled in; the other members stay zero. The name is the part after
        // the last slash, or the whole target if there is none, cut to 259 units so that the
        // zeroed buffer supplies the terminator.
        if (fd) {
            std::memset(fd, 0, sizeof *fd);
            size_t slash = link_.target.find_last_of(u"\\/");
            std::u16string name = slash == std::u16string::npos ? link_.target : link_.target.substr(slash + 1);
            name.resize(std::min<size_t>(name.size(), kMaxPath - 1));
            std::memcpy(fd->cFileName, name.data(), name.size() * sizeof(WCHAR));
        }
        HRESULT hr = CopyOut(link_.target, buf, cch);
        // An empty target still gives the caller an empty string, but with S_FALSE.
        return SUCCEEDED(hr) && link_.target.empty() ? S_FALSE : hr;
    }
    HRESULT GetIDList(LPITEMIDLIST*) override { return E_NOTIMPL; }
    HRESULT SetIDList(LPCITEMIDLIST) override { return E_NOTIMPL; }
    HRESULT GetDescription(LPWSTR buf, int cch) override { return CopyOut(link_.description, buf, cch); }
    HRESULT SetDescription(LPCWSTR text) override { return Changed(Take(link_.description, text, 1024)); }
    HRESULT GetWorkingDirectory(LPWSTR buf, int cch) override { return CopyOut(link_.workingDirectory, buf, cch); }
    HRESULT SetWorkingDirectory(LPCWSTR text) override {
        return Changed(Take(link_.workingDirectory, text, kMaxPath - 1));
    }
    HRESULT GetArguments(LPWSTR buf, int cch) override { return CopyOut(link_.arguments, buf, cch); }
    HRESULT SetArguments(LPCWSTR text) override { return Changed(Take(link_.arguments, text, 1024)); }
    HRESULT GetHotkey(WORD* key) override {
        if (!key) return E_INVALIDARG;
        *key = link_.hotkey;
        return S_OK;
    }
    HRESULT SetHotkey(WORD key) override {
        link_.hotkey = key;
        return Changed(S_OK);
    }
    HRESULT GetShowCmd(int* cmd) override {
        if (!cmd) return E_INVALIDARG;
        *cmd = link_.showCommand;
        return S_OK;
    }
    HRESULT SetShowCmd(int cmd) override {
        // The same range as DecodeLink accepts, so a value set here can be read back after saving.
        if (cmd < SW_HIDE || cmd > 11) return E_INVALIDARG;
        link_.showCommand = cmd;
        return Changed(S_OK);
    }
    HRESULT GetIconLocation(LPWSTR buf, int cch, int* index) override {
        if (!index) return E_INVALIDARG;
        *index = link_.iconIndex;
        return CopyOut(link_.iconPath, buf, cch);
    }
    HRESULT SetIconLocation(LPCWSTR path, int index) override {
        HRESULT hr = Take(link_.iconPath, path, kMaxPath - 1);
        // Path and index change together or not at all.
        if (SUCCEEDED(hr)) link_.iconIndex = index;
        return Changed(hr);
    }
    HRESULT SetRelativePath(LPCWSTR path, DWORD) override { return Changed(Take(link_.relativePath, path, kMaxPath - 1)); }
    HRESULT Resolve(HWND, DWORD) override { return S_OK; }
    HRESULT SetPath(LPCWSTR path) override { return Changed(Take(link_.target, path, kMaxPath - 1)); }

    // ---- IPersistFile ----
    HRESULT GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = CLSID_ShellLink;
        return S_OK;
    }
    // Both answers are success codes, so callers must compare with S_OK; SUCCEEDED cannot tell
    // them apart.
    HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT Load(LPCOLESTR name, DWORD) override {
        if (!name || !*name) return E_INVALIDARG;
        // Reading into a local keeps the present fields, file name and dirty flag when the file is
        // missing or refused.
        plat::shell::Link loaded;
        if (!plat::shell::ReadLinkFile(name, loaded))
            return GetLastError() == ERROR_INVALID_DATA ? STG_E_INVALIDHEADER : FromLastError();
        link_ = std::move(loaded);
        file_ = name;
        dirty_ = false;
        return S_OK;
    }
    HRESULT Save(LPCOLESTR name, BOOL remember) override {
        // A null or empty name means the current file; without one there is nowhere to save.
        std::u16string target = name && *name ? std::u16string(name) : file_;
        if (target.empty()) return E_INVALIDARG;
        std::vector<uint8_t> bytes = plat::shell::EncodeLink(link_);
        // EncodeLink returns no bytes when a text exceeds the format's limit. Checking this before
        // the file is created keeps an existing link from being truncated.
        if (bytes.empty()) return E_INVALIDARG;
        // The folder must exist: a missing one fails with the file's error.
        HANDLE f = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return FromLastError();
        DWORD wrote = 0;
        // A short write counts as a failure even when WriteFile reports success.
        bool ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) && wrote == bytes.size();
        // The error is taken before CloseHandle and DeleteFileW can replace it. The handle must be
        // closed before the delete, as the file was opened without sharing.
        HRESULT hr = ok ? S_OK : FromLastError();
        CloseHandle(f);
        if (!ok) {
            // No half-written link is left behind.
            DeleteFileW(target.c_str());
            return hr;
        }
        // Saving under a given name with remember FALSE writes a copy: the current file and the
        // dirty flag stay as they were.
        if (remember || !name) {
            file_ = target;
            dirty_ = false;
        }
        return S_OK;
    }
    HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
    // The caller gets its own copy and frees it with CoTaskMemFree. With no current file the
    // result is S_FALSE and a null pointer.
    HRESULT GetCurFile(LPOLESTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (file_.empty()) return S_FALSE;
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((file_.size() + 1) * sizeof(WCHAR)));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, file_.c_str(), (file_.size() + 1) * sizeof(WCHAR));
        *name = copy;
        return S_OK;
    }

private:
    ~ShellLink() = default;
    // Passes the result through and marks the object dirty only on success, so a rejected setter
    // leaves the flag alone.
    HRESULT Changed(HRESULT hr) {
        if (SUCCEEDED(hr)) dirty_ = true;
        return hr;
    }
    // Starts at one: the creator holds the first reference and must release it.
    std::atomic<ULONG> refs_{1};
    plat::shell::Link link_;
    std::u16string file_;
    bool dirty_ = false;
};

}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD mode) {
    // A refused mode change is not counted, so it must not be paired with CoUninitialize.
    if (t_initCount > 0 && t_mode != mode) return RPC_E_CHANGED_MODE;
    t_mode = mode;
    // The first call returns S_OK and repeats return S_FALSE. Both raise the count, so both need a
    // matching CoUninitialize.
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
    if (t_initCount > 0) t_initCount--;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_initCount == 0) return CO_E_NOTINITIALIZED;
    // The context is a mask, so CLSCTX_ALL passes as well as the in-process flag alone.
    if (!IsEqualGUID(clsid, CLSID_ShellLink) || !(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* link = new (std::nothrow) ShellLink;
    if (!link) return E_OUTOFMEMORY;
    HRESULT hr = link->QueryInterface(riid, ppv);
    // After a successful query the count goes from 2 to 1 and the caller owns the object. After a
    // failed one it goes from 1 to 0 and the object is destroyed.
    link->Release();  // the caller's reference, if any, keeps it
    return hr;
}

// malloc may return null for zero bytes, which callers would take for lack of memory, so at least
// one byte is requested.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb ? cb : 1); }
void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }
