// Shared bits of the display-list tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "displaylist/testing.h"

using Bytes = std::vector<BYTE>;

struct ObjectDeleter {
    void operator()(DisplayListObject* o) const { DisplayListObject::Destroy(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectDeleter>;

inline ObjectPtr<RplBlock> MakeBlock(dltest::FakeHost& host, WORD band = 0, WORD bandHeight = 1000,
                                     WORD pageHeight = 6600) {
    return ObjectPtr<RplBlock>(RplBlock::Create(&host, band, bandHeight, pageHeight));
}

inline Bytes StreamBytes(const GrowArray& s, size_t from = 0) {
    return Bytes(s.Data() + from, s.Data() + s.Bytes());
}

// What the reader makes of a block, serialized the way the driver hands it over.
inline dltest::Disassembly Decode(RplBlock& block, WORD bandHeight = 0) {
    HRE_PART parts[RPL_PART_COUNT];
    DWORD total = block.Serialize(parts);
    EXPECT_NE(total, 0u);
    return dltest::Disassemble(parts, RPL_PART_COUNT, bandHeight);
}

// The records that draw or change drawing state (no padding, no end).
inline std::vector<dltest::Record> Drawing(const dltest::Disassembly& d) {
    std::vector<dltest::Record> out;
    for (const auto& r : d.records)
        if (r.kind != dltest::Record::Nop && r.kind != dltest::Record::End) out.push_back(r);
    return out;
}
