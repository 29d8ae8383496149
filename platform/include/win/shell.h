// Tray, shell folders, shell links (user, shell).
//
// The tray (Shell_NotifyIconW) belongs to the window system (platform_user);
// special folders, COM's shell link object and SHChangeNotify to the shell
// library (platform_shell).
#pragma once

#include <stddef.h>

#include "win/types.h"
#include "win/error.h"
#include "win/file.h"

// ---- The tray ----

#define NIM_ADD 0x00000000
// Messages are consecutive numbers, one to a call; the NIF_ values below are bits that may be
// combined.
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIM_SETFOCUS 0x00000003
#define NIM_SETVERSION 0x00000004

// Each NIF_ bit declares a part of the record filled in. A field whose bit is missing from uFlags
// is ignored, so changing a tip needs NIF_TIP as well as the new text.
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010
#define NIF_GUID 0x00000020

#define NIS_HIDDEN 0x00000001
#define NIS_SHAREDICON 0x00000002

typedef struct _NOTIFYICONDATAW {
    // Tells which layout the caller was built with, so it must be set before the call; the fields
    // past that size must not be read.
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];  // 64 in the oldest layout
    DWORD dwState;
    // Selects which bits of dwState apply. To show a hidden icon, set NIS_HIDDEN here and leave it
    // clear in dwState.
    DWORD dwStateMask;
    WCHAR szInfo[256];
    // One slot with two meanings: the version for NIM_SETVERSION, the balloon's timeout otherwise.
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

// The oldest layout ends after a 64-character tip; the second after the
// 128-character tip's balloon fields.
#define NOTIFYICONDATAW_V1_SIZE (offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR))
// With 8-byte pointers the sizes are 168 for the first layout and 952 for the second. Both follow
// from field offsets, so a field inserted earlier in the record would silently change them.
#define NOTIFYICONDATAW_V2_SIZE (offsetof(NOTIFYICONDATAW, guidItem))

BOOL WINAPI Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData);

// ---- Special folders ----

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_STARTUP 0x0007
#define CSIDL_STARTMENU 0x000B
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_COMMON_STARTMENU 0x0016
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_STARTUP 0x0018
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
// A flag added to a folder number, as in CSIDL_APPDATA | CSIDL_FLAG_CREATE = 0x801A; mask it off
// before comparing folder numbers.
#define CSIDL_FLAG_CREATE 0x8000

// lpszPath holds MAX_PATH characters.
BOOL WINAPI SHGetSpecialFolderPathW(HWND hwndOwner, LPWSTR lpszPath, int csidl, BOOL fCreate);

// ---- Change notifications ----

#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_RMDIR 0x00000010L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_ASSOCCHANGED 0x08000000L
#define SHCNE_ALLEVENTS 0x7FFFFFFFL

#define SHCNF_IDLIST 0x0000
#define SHCNF_PATHA 0x0001
#define SHCNF_PRINTERA 0x0002
#define SHCNF_DWORD 0x0003
#define SHCNF_PATHW 0x0005
#define SHCNF_PRINTERW 0x0006
// Masks out the item format, which is a number and not a set of bits: 0x1005 is SHCNF_PATHW with
// SHCNF_FLUSH.
#define SHCNF_TYPE 0x00FF
#define SHCNF_FLUSH 0x1000
#define SHCNF_FLUSHNOWAIT 0x2000

// The format in uFlags decides how both item pointers are read, so a wide path sent with
// SHCNF_PATHA would be misread. No result comes back to reveal it.
void WINAPI SHChangeNotify(LONG wEventId, UINT uFlags, const void* dwItem1, const void* dwItem2);

// ---- COM, as far as the shell link object needs it ----

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define COINIT_APARTMENTTHREADED 0x2
// Being zero, this model is recognised by the absence of COINIT_APARTMENTTHREADED, not by a bit
// test.
#define COINIT_MULTITHREADED 0x0

#define E_POINTER ((HRESULT)0x80004003L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_INVALIDHEADER ((HRESULT)0x800300FBL)
// Error 2 becomes 0x80070002, while 0 and values already negative as an HRESULT pass through
// unchanged. The argument is evaluated more than once, so avoid passing a call such as
// GetLastError() directly.
#define HRESULT_FROM_WIN32(x) \
    ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x) & 0x0000FFFF) | (7 << 16) | 0x80000000)))

struct IUnknown;
typedef struct IUnknown* LPUNKNOWN;

extern const IID IID_IUnknown;
extern const IID IID_IPersist;
extern const IID IID_IPersistFile;
extern const IID IID_IShellLinkW;
extern const CLSID CLSID_ShellLink;

#ifdef __cplusplus
// Comparing raw bytes is exact because a GUID's 4, 2, 2 and 8 bytes leave no padding between them.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    const BYTE* x = reinterpret_cast<const BYTE*>(&a);
    const BYTE* y = reinterpret_cast<const BYTE*>(&b);
    for (size_t i = 0; i < sizeof(GUID); i++)
        if (x[i] != y[i]) return false;
    return true;
}

// The order of the virtual functions is the binary contract: these take slots 0 to 2 in every
// derived interface. Adding a virtual destructor would shift the slots; objects end through
// Release, not delete.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L

struct IPersistFile : IPersist {
    // S_OK means changed and S_FALSE unchanged. Both count as success, so compare with S_OK
    // instead of using SUCCEEDED.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    virtual HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR pszFileName) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* ppszFileName) = 0;  // freed with CoTaskMemFree
};

typedef struct _ITEMIDLIST* LPITEMIDLIST;
typedef const struct _ITEMIDLIST* LPCITEMIDLIST;

// GetPath flags.
#define SLGP_SHORTPATH 0x0001
#define SLGP_UNCPRIORITY 0x0002
#define SLGP_RAWPATH 0x0004

// Its own methods take slots 3 to 20, so keep their order. Loading and saving belong to
// IPersistFile, which is reached through QueryInterface.
struct IShellLinkW : IUnknown {
    virtual HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD fFlags) = 0;
    virtual HRESULT GetIDList(LPITEMIDLIST* ppidl) = 0;
    virtual HRESULT SetIDList(LPCITEMIDLIST pidl) = 0;
    virtual HRESULT GetDescription(LPWSTR pszName, int cch) = 0;
    virtual HRESULT SetDescription(LPCWSTR pszName) = 0;
    virtual HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch) = 0;
    virtual HRESULT SetWorkingDirectory(LPCWSTR pszDir) = 0;
    virtual HRESULT GetArguments(LPWSTR pszArgs, int cch) = 0;
    virtual HRESULT SetArguments(LPCWSTR pszArgs) = 0;
    // The low byte is the virtual key, the high byte the modifier flags.
    virtual HRESULT GetHotkey(WORD* pwHotkey) = 0;
    virtual HRESULT SetHotkey(WORD wHotkey) = 0;
    virtual HRESULT GetShowCmd(int* piShowCmd) = 0;
    virtual HRESULT SetShowCmd(int iShowCmd) = 0;
    virtual HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) = 0;
    virtual HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon) = 0;
    virtual HRESULT SetRelativePath(LPCWSTR pszPathRel, DWORD dwReserved) = 0;
    virtual HRESULT Resolve(HWND hwnd, DWORD fFlags) = 0;
    virtual HRESULT SetPath(LPCWSTR pszFile) = 0;
};
#endif

HRESULT WINAPI CoInitialize(LPVOID pvReserved);
// Each successful call on a thread, S_FALSE included, needs a CoUninitialize. RPC_E_CHANGED_MODE
// is a failure and must not be balanced by one.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize(void);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);
