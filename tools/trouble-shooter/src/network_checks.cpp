// The network checks: whether the print server of a network printer
// answers, and whether it lists the printer's share. No repair: a fault is
// shown and logged.
#include <vector>

#include "network.h"
#include "trouble_shooter.h"
#include "win/wnet.h"

namespace {

// A number as the C library reads one with base detection: "0x" hex, a
// leading 0 octal, else decimal.
int NumberWithBase(LPCWSTR text) {
    // Reading stops at the first character that is no digit of the base, so "1:" gives 1, "0x1F"
    // gives 31 and "010" gives 8. Null text and text without a leading digit give 0.
    if (!text) return 0;
    int base = 10;
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        text += 2;
    } else if (text[0] == u'0') {
        // The leading 0 is not skipped here; the loop reads it as a digit worth 0, so a plain "0"
        // still gives 0.
        base = 8;
    }
    long value = 0;
    for (;; ++text) {
        // Any other character, the terminating null included, counts as 99, which is above every
        // base and so ends the loop.
        int digit = *text >= u'0' && *text <= u'9'   ? *text - u'0'
                    : *text >= u'a' && *text <= u'f' ? *text - u'a' + 10
                    : *text >= u'A' && *text <= u'F' ? *text - u'A' + 10
                                                     : 99;
        if (digit >= base) break;
        // Digits past this bound are read but dropped, which keeps the value inside 32 bits: the
        // largest result is 99999999 * 16 + 15 = 1599999999.
        if (value < 100000000) value = value * base + digit;
    }
    return static_cast<int>(value);
}

// This is only the starting size; ShareListed grows its buffer when an entry needs more.
constexpr DWORD kEnumBufferBytes = 16384;

}  // namespace

NetPrinterPath::NetPrinterPath(const CString& portText) : port_(portText) {
    // A remote name needs no lookup, so lpt_ and error_ keep their 0.
    if (port_.GetAt(0) == u'\\') {
        remote_ = port_;
        return;
    }
    // The number is read behind the three letters of "LPT", so "LPT2:" gives 2. A text of three
    // characters or fewer leaves lpt_ at 0.
    if (port_.GetLength() > 3) lpt_ = NumberWithBase(static_cast<LPCWSTR>(port_) + 3);
    // The buffer starts zeroed, so a call that writes no name leaves remote_ empty.
    WCHAR name[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    DWORD error = ::WNetGetConnectionW(port_, name, &length);
    if (error == NO_ERROR || error == ERROR_CONNECTION_UNAVAIL)
        remote_ = name;
    else
        error_ = error;
}

CString NetPrinterPath::ServerPart() const {
    if (remote_.IsEmpty()) return CString();
    int start = 0;
    while (start < remote_.GetLength() && remote_.GetAt(start) == u'\\') ++start;
    // The search starts behind the leading backslashes. For "\\srv\laser" start is 2 and end is 5,
    // which gives "\\srv"; with no further backslash the whole name is the server.
    int end = remote_.Find(u'\\', start);
    return end < 0 ? remote_ : remote_.Left(end);
}

int NetPrinterPath::PersistentPath(LPWSTR networkPath) const {
    CString keyName;
    // Number 2 gives the key Network\Persistent\LPT2 under the current user.
    keyName.Format(u"%s%d", u"Network\\Persistent\\LPT", lpt_);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD size = 0, type = 0;
    int answer = 0;
    // The first query fetches only the type and the size in bytes; a value of another type than
    // REG_SZ is not used, and networkPath then stays untouched.
    if (::RegQueryValueExW(key, u"RemotePath", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // The extra zero element ends the text even when the registry holds it without a
        // terminating null.
        std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
        if (::RegQueryValueExW(key, u"RemotePath", nullptr, &type,
                               reinterpret_cast<LPBYTE>(text.data()), &size) == ERROR_SUCCESS) {
            ::lstrcpynW(networkPath, text.data(), MAX_PATH);
            answer = 1;
        }
    }
    ::RegCloseKey(key);
    return answer;
}

int NetResourceProbe::ServerReachable() {
    NETRESOURCEW resource{};
    resource.dwScope = RESOURCE_GLOBALNET;
    resource.dwType = RESOURCETYPE_ANY;
    resource.dwUsage = RESOURCEUSAGE_CONNECTABLE | RESOURCEUSAGE_CONTAINER | RESOURCEUSAGE_ATTACHED;
    resource.lpRemoteName = const_cast<LPWSTR>(static_cast<LPCWSTR>(server_));
    HANDLE handle = nullptr;
    // Opening the enumeration is the whole test: no entry is read, and the handle is closed at
    // once.
    DWORD error =
        ::WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, resource.dwUsage, &resource, &handle);
    if (error != NO_ERROR) {
        error_ = error;
        return 0;
    }
    ::WNetCloseEnum(handle);
    return 1;
}

int NetResourceProbe::ShareListed(LPCWSTR networkPath) {
    NETRESOURCEW resource{};
    resource.dwScope = RESOURCE_GLOBALNET;
    resource.dwType = RESOURCETYPE_PRINT;
    resource.dwUsage = RESOURCEUSAGE_CONNECTABLE;
    resource.lpRemoteName = const_cast<LPWSTR>(static_cast<LPCWSTR>(server_));
    HANDLE handle = nullptr;
    DWORD error = ::WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_PRINT, RESOURCEUSAGE_CONNECTABLE,
                                  &resource, &handle);
    if (error != NO_ERROR) {
        error_ = error;
        return 0;
    }
    // Every entry is read: a server with many shares answers over several
    // calls.
    std::vector<BYTE> buffer(kEnumBufferBytes);
    int listed = 0;
    for (;;) {
        // Both values are set again on each round because the call overwrites them. The count
        // 0xFFFFFFFF asks for as many entries as fit.
        DWORD count = 0xFFFFFFFF, size = static_cast<DWORD>(buffer.size());
        error = ::WNetEnumResourceW(handle, &count, buffer.data(), &size);
        error_ = error;
        // Not even one entry fitted and size now holds the bytes needed, so the same read is
        // repeated with a larger buffer.
        if (error == ERROR_MORE_DATA && size > buffer.size()) {
            buffer.resize(size);
            continue;
        }
        if (error != NO_ERROR) break;
        // The names the entries point to lie in this same buffer, so they must be compared before
        // the next call overwrites it.
        auto* entries = reinterpret_cast<NETRESOURCEW*>(buffer.data());
        for (DWORD i = 0; i < count && !listed; ++i)
            if (entries[i].lpRemoteName && networkPath &&
                ::lstrcmpiW(entries[i].lpRemoteName, networkPath) == 0)
                listed = 1;
        if (listed) break;
    }
    // Running out of entries is the normal end. A result of 0 with LastError() 0 thus means that
    // the share is not listed, not that the reading failed.
    if (error_ == ERROR_NO_MORE_ITEMS) error_ = NO_ERROR;
    ::WNetCloseEnum(handle);
    return listed;
}

int TroubleShooterApp::CheckPrintServer() {
    CString server = NetPrinterPath(NetworkPortText()).ServerPart();
    // Without a server name the answer is the same 0 as for a silent server, and strServerName
    // keeps its old value.
    if (server.IsEmpty()) return 0;
    strServerName = server;
    return NetResourceProbe(server).ServerReachable();
}

int TroubleShooterApp::CheckNetworkShare() {
    CString server = NetPrinterPath(NetworkPortText()).ServerPart();
    if (server.IsEmpty()) return 0;
    // The server comes from the port text, but the share looked for is szNetworkPath, which must
    // be filled before this check.
    return NetResourceProbe(server).ShareListed(szNetworkPath);
}
