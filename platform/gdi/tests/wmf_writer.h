// Builds Windows metafiles record by record for tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "windows.h"

namespace {

using Words = std::vector<WORD>;

// Raw bytes as parameter words, padded to an even length.
inline Words AsWords(const void* data, size_t n) {
    Words out;
    auto* b = static_cast<const BYTE*>(data);
    for (size_t i = 0; i < n; i += 2) out.push_back(WORD(b[i] | (i + 1 < n ? b[i + 1] << 8 : 0)));
    return out;
}

inline Words operator+(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a metafile record by record; Bytes() adds the header and META_EOF.
class Wmf {
public:
    Wmf& Rec(WORD function, const Words& params) {
        DWORD size = DWORD(3 + params.size());
        Put(WORD(size)), Put(WORD(size >> 16)), Put(function);
        for (WORD w : params) Put(w);
        maxRecord_ = std::max(maxRecord_, size);
        return *this;
    }
    std::vector<BYTE> Bytes() const {
        std::vector<BYTE> records = body_;
        records.insert(records.end(), {3, 0, 0, 0, 0, 0});
        DWORD total = DWORD((18 + records.size()) / 2);
        const WORD header[9] = {1, 9, 0x300, WORD(total), WORD(total >> 16), 8, WORD(maxRecord_), 0, 0};
        std::vector<BYTE> out;
        out.reserve(18 + records.size());
        for (WORD h : header) out.push_back(BYTE(h)), out.push_back(BYTE(h >> 8));
        for (BYTE b : records) out.push_back(b);
        return out;
    }

private:
    void Put(WORD w) { body_.push_back(BYTE(w)), body_.push_back(BYTE(w >> 8)); }
    std::vector<BYTE> body_;
    DWORD maxRecord_ = 3;
};

inline WORD Lo(DWORD d) { return WORD(d); }
inline WORD Hi(DWORD d) { return WORD(d >> 16); }

// A META_CREATEFONTINDIRECT record's parameters: the LOGFONT's numbers,
// its eight bytes and the face name in single bytes.
inline Words FontParams(short height, short width, short escapement, short orientation, short weight, BYTE charset,
                        const char* face) {
    Words w{WORD(height), WORD(width), WORD(escapement), WORD(orientation), WORD(weight)};
    BYTE bytes[8 + 32] = {0, 0, 0, charset, 0, 0, 0, 0};
    std::strncpy(reinterpret_cast<char*>(bytes + 8), face, 31);
    return w + AsWords(bytes, 8 + std::strlen(face) + 1);
}

}  // namespace
