// Text export of a registry branch, for the machine's inspection tool and
// for tests that compare a whole branch at once.
#include <cstdio>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "registry_store.h"

namespace plat::registry {
namespace {

using detail::SubkeyRecord;
using detail::ValueRecord;

// Any handle that is not one of these roots, such as one from OpenKey, is shown as "?".
const char16_t* RootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return u"HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER) return u"HKEY_CURRENT_USER";
    if (root == HKEY_USERS) return u"HKEY_USERS";
    if (root == HKEY_CLASSES_ROOT) return u"HKEY_CLASSES_ROOT";
    if (root == HKEY_CURRENT_CONFIG) return u"HKEY_CURRENT_CONFIG";
    return u"?";
}

void AppendAscii(std::u16string& out, const char* text) {
    while (*text) out += char16_t(static_cast<unsigned char>(*text++));
}

// Backslashes and quotes get a backslash in front, so C:\a is written as "C:\\a"; other units are
// copied unchanged.
void AppendQuoted(std::u16string& out, std::u16string_view text) {
    out += u'"';
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    out += u'"';
}

// Writes one line, name=data. The unnamed value appears as @, and data that fits neither the
// quoted nor the dword form falls back to hex, so no bytes are lost.
void AppendValue(std::u16string& out, const ValueRecord& v) {
    if (v.name.empty()) {
        out += u'@';
    } else {
        AppendQuoted(out, v.name);
    }
    out += u'=';
    const auto& d = v.data;
    // The longest text formatted here is 14 characters plus terminator, as in hex(ffffffff): or a
    // full dword.
    char buffer[32];
    // A terminated string without embedded terminators reads back the same as text.
    bool plainText = v.type == REG_SZ && d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 &&
                     d[d.size() - 2] == 0;
    std::u16string text;
    // The bound leaves out the final terminator: 41 00 42 00 00 00 gives AB. A zero unit before it
    // switches the value to the hex form.
    for (size_t i = 0; plainText && i + 2 < d.size(); i += 2) {
        char16_t c = char16_t(d[i] | (d[i + 1] << 8));
        if (c == 0) plainText = false;
        text += c;
    }
    if (plainText) {
        AppendQuoted(out, text);
    } else if (v.type == REG_DWORD && d.size() == 4) {
        // The stored bytes are little-endian, so 01 00 00 00 prints as dword:00000001.
        std::snprintf(buffer, sizeof buffer, "dword:%08x", unsigned(d[0] | (d[1] << 8) | (d[2] << 16) | (d[3] << 24)));
        AppendAscii(out, buffer);
    } else {
        if (v.type == REG_BINARY) {
            AppendAscii(out, "hex:");
        } else {
            // The type number keeps unusual data distinguishable: an unterminated REG_SZ of 41 00
            // prints as hex(1):41,00.
            std::snprintf(buffer, sizeof buffer, "hex(%x):", unsigned(v.type));
            AppendAscii(out, buffer);
        }
        for (size_t i = 0; i < d.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", unsigned(d[i]));
            AppendAscii(out, buffer);
        }
    }
    out += u'\n';
}

// Writes the key's header and values, then a blank line, then each subkey's whole branch, depth
// first.
LONG DumpKey(HKEY key, const std::u16string& fullPath, std::u16string* text) {
    *text += u'[' + fullPath + u"]\n";
    LONG rc;
    ValueRecord value;
    for (DWORD i = 0; (rc = detail::EnumValue(key, i, &value)) == ERROR_SUCCESS; ++i) AppendValue(*text, value);
    // Running out of items is the normal end of the loop; any other code is a real failure and
    // stops the dump.
    if (rc != ERROR_NO_MORE_ITEMS) return rc;
    *text += u'\n';
    std::vector<std::u16string> names;
    SubkeyRecord sub;
    // EnumKey orders by folded name, so the output does not depend on the order in which subkeys
    // were created.
    for (DWORD i = 0; (rc = detail::EnumKey(key, i, &sub)) == ERROR_SUCCESS; ++i) names.push_back(sub.name);
    if (rc != ERROR_NO_MORE_ITEMS) return rc;
    for (const auto& name : names) {
        HKEY child = nullptr;
        if ((rc = detail::OpenKey(key, name, KEY_READ, &child)) != ERROR_SUCCESS) return rc;
        rc = DumpKey(child, fullPath + u'\\' + name, text);
        // Closed before rc is checked, so a failure deeper down does not leave handles open on the
        // way back.
        detail::CloseKey(child);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

}  // namespace

LONG Dump(HKEY root, const std::u16string& path, std::u16string* text) {
    if (!text) return ERROR_INVALID_PARAMETER;
    // Cleared before the key is opened, so a failed open leaves empty text. A failure later leaves
    // what was written so far.
    text->clear();
    HKEY key = nullptr;
    LONG rc = detail::OpenKey(root, path, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return rc;
    std::u16string full = RootName(root);
    // The header repeats the path as the caller spelled it, while the names of subkeys below come
    // from the store.
    if (!path.empty()) full += u'\\' + path;
    rc = DumpKey(key, full, text);
    detail::CloseKey(key);
    return rc;
}

}  // namespace plat::registry
