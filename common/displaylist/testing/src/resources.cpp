/*
 * Reads a resource record, a pattern or a bitmap, back into its fields and data bytes. The kind in
 * the header decides how long the header is and how many body bytes must follow; the body is
 * either the rest of a single part or a second part. Checks stop at the first mismatch, and ok is
 * set only after the data was copied.
 */
#include <sstream>

#include "displaylist/testing.h"

namespace dltest {

ResourceInfo DecodeResource(const HRE_PART* parts, size_t count) {
    ResourceInfo out;
    // Returns a copy of out, so a rejected record still shows the fields read before the error.
    auto fail = [&](const std::string& why) {
        out.error = why;
        return out;
    };
    if (count != 1 && count != RES_PART_COUNT) return fail("a resource comes as 1 or 2 parts, not " + std::to_string(count));
    for (size_t i = 0; i < count; ++i)
        if (parts[i].wLength && !parts[i].pData) return fail("part " + std::to_string(i) + " has bytes but no data");
    const BYTE* h = parts[0].pData;
    // Six bytes cover the id and the kind; the full header length is known only once the kind is.
    if (parts[0].wLength < 6) return fail("the header part holds " + std::to_string(parts[0].wLength) + " bytes");
    out.id = GetBE32(h);
    out.kind = GetBE16(h + HRE_KIND_OFFSET);
    size_t headerBytes;
    if (out.kind == HRE_RES_PATTERN)
        headerBytes = sizeof(RES_PATTERN_HEADER);
    else if (out.kind == HRE_RES_BITMAP)
        headerBytes = sizeof(RES_BITMAP_HEADER);
    else
        return fail("kind " + std::to_string(out.kind) + " is not a pattern or a bitmap");
    if (parts[0].wLength < headerBytes) return fail("the header part holds " + std::to_string(parts[0].wLength) + " bytes");
    // With two parts the body has its own part, so surplus header bytes are an error; in a single
    // part they are the body.
    if (count == RES_PART_COUNT && parts[0].wLength != headerBytes)
        return fail("the header part holds " + std::to_string(parts[0].wLength) + " bytes, not " + std::to_string(headerBytes));
    const BYTE* body = count == 1 ? h + headerBytes : parts[1].pData;
    size_t bodyBytes = count == 1 ? parts[0].wLength - headerBytes : parts[1].wLength;
    // Patterns have a fixed size; for a bitmap this is replaced by stride times rows.
    size_t want = PATTERN_BYTES;
    if (out.kind == HRE_RES_BITMAP) {
        if (h[offsetof(RES_BITMAP_HEADER, bMark)] != RES_BITMAP_MARK) return fail("the bitmap's mark byte is not 0xFF");
        out.k = h[offsetof(RES_BITMAP_HEADER, bFirstBit)];
        if (out.k > RES_BITMAP_MAX_FIRST_BIT) return fail("first bit " + std::to_string(out.k) + " is above 31");
        out.rows = GetBE16(h + offsetof(RES_BITMAP_HEADER, abRows));
        out.width = GetBE16(h + offsetof(RES_BITMAP_HEADER, abWidth));
        want = static_cast<size_t>(BitmapStride(out.k, out.width)) * out.rows;
        // A data part may carry one pad byte.
        if (bodyBytes < want || bodyBytes > want + 1)
            return fail("the rows take " + std::to_string(want) + " bytes, the record holds " + std::to_string(bodyBytes));
    } else if (bodyBytes != want) {
        return fail("the pattern holds " + std::to_string(bodyBytes) + " bytes, not 128");
    }
    // Copies just the wanted bytes, which drops a pad byte.
    out.data.assign(body, body + want);
    out.ok = true;
    return out;
}

std::string ResourceInfo::ToString() const {
    std::ostringstream s;
    if (!ok) return "bad resource: " + error;
    if (kind == HRE_RES_PATTERN)
        s << "pattern id=" << id;
    else
        s << "bitmap id=" << id << " k=" << int(k) << " rows=" << rows << " w=" << width;
    s << " bytes=" << data.size();
    return s.str();
}

void PrintTo(const Record& r, std::ostream* os) { *os << r.ToString(); }

}  // namespace dltest
