// INI profile functions over files, and win.ini's sections that Windows
// keeps in the registry.
#include <sys/stat.h>

#include <cstring>

#include "file_object.h"
#include "ini_document.h"
#include "win/registry.h"

namespace d = plat::machine::detail;
namespace m = plat::machine;

namespace {

// What a profile read answers: one string, or a list that goes out as
// NUL-separated strings with a final NUL.
struct Answer {
    bool list = false;
    std::vector<std::u16string> items;  // one item when not a list
};

// A file name without a folder lives in the Windows folder.
std::u16string ProfilePath(const std::u16string& name) {
    if (name.find_first_of(u"\\/:") == std::u16string::npos) return m::WindowsDirectory() + u"\\" + name;
    return name;
}

enum class Encoding { Ansi, Utf16, Utf8 };

// Reads a profile; a missing file is an empty one. False with the error
// when the path cannot be mapped.
bool Load(const std::u16string& file, d::IniDocument& doc, Encoding& encoding, std::string* linuxPath = nullptr) {
    m::MappedPath p;
    if (DWORD err = m::ResolvePath(ProfilePath(file), p)) {
        SetLastError(err);
        return false;
    }
    if (linuxPath) *linuxPath = p.linux;
    encoding = Encoding::Ansi;
    std::string bytes;
    if (!d::ReadWholeFile(p.linux, bytes)) {
        doc = d::IniDocument::Parse(u"");
        return true;
    }
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        encoding = Encoding::Utf16;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
    } else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
        encoding = Encoding::Utf8;
        text = d::Utf8ToUtf16(std::string_view(bytes).substr(3));
    } else {
        text = m::FromAnsi(bytes.data(), bytes.size());
    }
    doc = d::IniDocument::Parse(text);
    return true;
}

bool Save(const std::string& linuxPath, const d::IniDocument& doc, Encoding encoding) {
    std::u16string text = doc.Serialize();
    std::string bytes;
    if (encoding == Encoding::Utf16) {
        bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
    } else if (encoding == Encoding::Utf8) {
        bytes = "\xEF\xBB\xBF" + d::Utf16ToUtf8(text);
    } else {
        bytes = m::ToAnsi(text);
    }
    // Written through a file handle so read-only files and open files are
    // refused as for any other write.
    std::u16string windows = m::WindowsPathOf(linuxPath);
    HANDLE h = CreateFileW(windows.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && SetEndOfFile(h);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!ok) SetLastError(err);
    return ok;
}

std::u16string TrimDefault(const char16_t* def) {
    std::u16string s = def ? def : u"";
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
    return s;
}

Answer Read(const d::IniDocument& doc, const char16_t* app, const char16_t* key, const char16_t* def) {
    Answer a;
    if (!app) {
        a.list = true;
        a.items = doc.Sections();
    } else if (!key) {
        a.list = true;
        a.items = doc.Keys(app);
    } else {
        auto v = doc.Get(app, key);
        a.items.push_back(v ? *v : TrimDefault(def));
    }
    return a;
}

// Copies an answer out with Windows' limits: a string that does not fit is
// cut to size-1 (answer size-1); a list that does not fit is cut and ends
// in two NULs (answer size-2).
template <class C>
DWORD CopyAnswer(const Answer& a, const std::vector<std::basic_string<C>>& items, C* buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    if (!a.list) {
        const auto& s = items.empty() ? std::basic_string<C>() : items[0];
        size_t n = std::min<size_t>(s.size(), size - 1);
        std::memcpy(buffer, s.data(), n * sizeof(C));
        buffer[n] = 0;
        return static_cast<DWORD>(n);
    }
    std::basic_string<C> all;
    for (const auto& s : items) {
        all += s;
        all.push_back(0);
    }
    if (all.size() + 1 <= size) {
        std::memcpy(buffer, all.data(), all.size() * sizeof(C));
        buffer[all.size()] = 0;
        return static_cast<DWORD>(all.size());
    }
    if (size < 2) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, all.data(), (size - 2) * sizeof(C));
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

DWORD CopyWide(const Answer& a, LPWSTR buffer, DWORD size) { return CopyAnswer<char16_t>(a, a.items, buffer, size); }

DWORD CopyNarrow(const Answer& a, LPSTR buffer, DWORD size) {
    std::vector<std::string> items;
    for (const auto& s : a.items) items.push_back(m::ToAnsi(s));
    return CopyAnswer<char>(a, items, buffer, size);
}

UINT ParseInt(const std::u16string& value, INT def, bool found) {
    if (!found) return static_cast<UINT>(def);
    size_t i = 0;
    while (i < value.size() && (value[i] == u' ' || value[i] == u'\t')) ++i;
    if (i < value.size() && value[i] == u'-') return 0;  // negative values read as zero
    uint64_t n = 0;
    for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) {
        n = n * 10 + (value[i] - u'0');
        if (n > 0xFFFFFFFFull) n = 0xFFFFFFFFull;
    }
    return static_cast<UINT>(n);
}

// win.ini's sections that Windows keeps in the registry.
struct MappedSection {
    const char16_t* section;
    HKEY root;
    const char16_t* key;
};
const MappedSection kWinIniSections[] = {
    {u"windows", HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"},
    {u"devices", HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices"},
    {u"PrinterPorts", HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\PrinterPorts"},
    {u"ports", HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Ports"},
};

const MappedSection* RegistrySection(const char16_t* app) {
    if (!app) return nullptr;
    for (const auto& s : kWinIniSections) {
        if (d::EqualNoCase(d::Trim(app), s.section)) return &s;
    }
    return nullptr;
}

// Reads a mapped win.ini section from the registry.
Answer ReadMapped(const MappedSection& s, const char16_t* key, const char16_t* def) {
    Answer a;
    a.list = key == nullptr;
    HKEY hk = nullptr;
    if (RegOpenKeyExW(s.root, s.key, 0, KEY_READ, &hk) != ERROR_SUCCESS) {
        if (!a.list) a.items.push_back(TrimDefault(def));
        return a;
    }
    if (a.list) {
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            DWORD len = 256;
            if (RegEnumValueW(hk, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            a.items.emplace_back(name, len);
        }
    } else {
        DWORD type = 0, bytes = 0;
        std::u16string value;
        if (RegQueryValueExW(hk, key, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            std::vector<BYTE> data(bytes + 2);
            RegQueryValueExW(hk, key, nullptr, &type, data.data(), &bytes);
            value.assign(reinterpret_cast<const char16_t*>(data.data()), bytes / 2);
            while (!value.empty() && value.back() == 0) value.pop_back();
            a.items.push_back(value);
        } else {
            a.items.push_back(TrimDefault(def));
        }
    }
    RegCloseKey(hk);
    return a;
}

BOOL WriteMapped(const MappedSection& s, const char16_t* key, const char16_t* value) {
    HKEY hk = nullptr;
    LONG rc = RegCreateKeyExW(s.root, s.key, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &hk, nullptr);
    if (rc == ERROR_SUCCESS) {
        if (!key) {
            // Deleting the section empties the key.
            for (;;) {
                WCHAR name[256];
                DWORD len = 256;
                if (RegEnumValueW(hk, 0, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
                if ((rc = RegDeleteValueW(hk, name)) != ERROR_SUCCESS) break;
            }
        } else if (!value) {
            rc = RegDeleteValueW(hk, key);
            if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
        } else {
            std::u16string v(value);
            rc = RegSetValueExW(hk, key, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                                static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
        }
        RegCloseKey(hk);
    }
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return FALSE;
    }
    return TRUE;
}

bool ReadFileAnswer(const char16_t* app, const char16_t* key, const char16_t* def, const char16_t* file, Answer& a) {
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    d::IniDocument doc;
    Encoding enc;
    if (!Load(file, doc, enc)) {
        a = Answer{};
        if (app && key) a.items.push_back(TrimDefault(def));
        a.list = !app || !key;
        return true;  // an unreachable file reads as an empty one, as on Windows
    }
    a = Read(doc, app, key, def);
    return true;
}

std::u16string W(LPCSTR s) { return m::FromAnsi(s); }

}  // namespace

DWORD WINAPI GetPrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size,
                                      LPCWSTR file) {
    Answer a;
    if (!ReadFileAnswer(app, key, def, file, a)) return 0;
    return CopyWide(a, buffer, size);
}

DWORD WINAPI GetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR buffer, DWORD size, LPCSTR file) {
    std::u16string wa = W(app), wk = W(key), wd = W(def), wf = W(file);
    Answer a;
    if (!ReadFileAnswer(app ? wa.c_str() : nullptr, key ? wk.c_str() : nullptr, def ? wd.c_str() : nullptr,
                        file ? wf.c_str() : nullptr, a)) {
        return 0;
    }
    return CopyNarrow(a, buffer, size);
}

UINT WINAPI GetPrivateProfileIntW(LPCWSTR app, LPCWSTR key, INT def, LPCWSTR file) {
    if (!app || !key || !file) return static_cast<UINT>(def);
    d::IniDocument doc;
    Encoding enc;
    if (!Load(file, doc, enc)) return static_cast<UINT>(def);
    auto v = doc.Get(app, key);
    return ParseInt(v.value_or(u""), def, v.has_value());
}

UINT WINAPI GetPrivateProfileIntA(LPCSTR app, LPCSTR key, INT def, LPCSTR file) {
    if (!app || !key || !file) return static_cast<UINT>(def);
    return GetPrivateProfileIntW(W(app).c_str(), W(key).c_str(), def, W(file).c_str());
}

DWORD WINAPI GetPrivateProfileSectionW(LPCWSTR app, LPWSTR buffer, DWORD size, LPCWSTR file) {
    if (!app || !file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Answer a;
    a.list = true;
    d::IniDocument doc;
    Encoding enc;
    if (Load(file, doc, enc)) a.items = doc.SectionLines(app);
    return CopyWide(a, buffer, size);
}

BOOL WINAPI WritePrivateProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
    if (!file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!app) {
        // All null asks to flush the cache, which we do not keep.
        if (!key && !value) return TRUE;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    d::IniDocument doc;
    Encoding enc;
    std::string linuxPath;
    if (!Load(file, doc, enc, &linuxPath)) return FALSE;
    struct stat st {};
    bool exists = ::stat(linuxPath.c_str(), &st) == 0;
    if (!key) {
        if (!exists || !doc.HasSection(app)) return TRUE;
        doc.DeleteSection(app);
    } else if (!value) {
        if (!exists) return TRUE;
        doc.DeleteKey(app, key);
    } else {
        doc.Set(app, key, d::Trim(value));
    }
    return Save(linuxPath, doc, enc) ? TRUE : FALSE;
}

BOOL WINAPI WritePrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR value, LPCSTR file) {
    std::u16string wa = W(app), wk = W(key), wv = W(value), wf = W(file);
    return WritePrivateProfileStringW(app ? wa.c_str() : nullptr, key ? wk.c_str() : nullptr,
                                      value ? wv.c_str() : nullptr, file ? wf.c_str() : nullptr);
}

DWORD WINAPI GetProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR def, LPWSTR buffer, DWORD size) {
    if (const MappedSection* s = RegistrySection(app)) return CopyWide(ReadMapped(*s, key, def), buffer, size);
    return GetPrivateProfileStringW(app, key, def, buffer, size, u"win.ini");
}

UINT WINAPI GetProfileIntW(LPCWSTR app, LPCWSTR key, INT def) {
    if (const MappedSection* s = RegistrySection(app)) {
        if (!key) return static_cast<UINT>(def);
        Answer a = ReadMapped(*s, key, nullptr);
        bool found = !a.items.empty() && !a.items[0].empty();
        return ParseInt(found ? a.items[0] : u"", def, found);
    }
    return GetPrivateProfileIntW(app, key, def, u"win.ini");
}

BOOL WINAPI WriteProfileStringW(LPCWSTR app, LPCWSTR key, LPCWSTR value) {
    if (const MappedSection* s = RegistrySection(app)) return WriteMapped(*s, key, value);
    return WritePrivateProfileStringW(app, key, value, u"win.ini");
}
