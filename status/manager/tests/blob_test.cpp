// The flattened status block and the message records, byte for byte.
#include <gtest/gtest.h>

#include <vector>

#include "sm_state.h"

namespace {

using Bytes = std::vector<BYTE>;

// Holds expected bytes spelled out value by value rather than copied from a struct, so a moved
// field or changed padding shows up as a mismatch.
struct Golden {
    Bytes bytes;
    void U32(DWORD v) {
        // Low byte first: 8700 (0x21FC) becomes FC 21 00 00.
        for (int i = 0; i < 4; ++i) bytes.push_back(BYTE(v >> (8 * i)));
    }
    void Text(const char16_t* s) {
        // The condition tests the unit just written, so the terminator is stored too: u"A4" takes
        // 6 bytes and u"" takes 2.
        do {
            bytes.push_back(BYTE(*s));
            bytes.push_back(BYTE(*s >> 8));
        } while (*s++);
    }
};

// Returns an empty vector when flattening fails, which then fails the caller's comparison. The
// block comes from the process heap and is the caller's to free, so it is copied and measured
// before HeapFree.
Bytes Flatten(const EMON_STATUS& status) {
    DWORD size = 0;
    LPBYTE blob = korv::sm::FlattenStatus(status, &size);
    if (!blob) return {};
    Bytes out(blob, blob + size);
    EXPECT_EQ(korv::sm::BlobSize(blob), size);
    HeapFree(GetProcessHeap(), 0, blob);
    return out;
}

TEST(StatusBlob, PointersBecomeOffsetsAndTheDataFollowsInItsOrder) {
    char16_t deviceId[] = u"MDL:A";
    char16_t letter[] = u"Letter", a4[] = u"A4", machine[] = u"PC", user[] = u"ann", notify[] = u"n";
    DWORD papers[2] = {1, 9};
    // A null source name still gets an offset, to an empty string (190), unlike the null
    // pszDocument, which gets offset 0.
    LPWSTR names[2] = {letter, nullptr};
    EMON_STATUS s{};
    s.cbSize = sizeof s;
    s.dwPrinterStatus = 0x00800000;
    s.dwJobStatus = 0x8;
    s.pszDeviceId = deviceId;
    s.dwModelInfo1 = s.dwModelInfo2 = 1;
    s.dwSourceIndex = 2;
    s.dwSourceParam = 3;
    s.cSources = 2;
    s.pdwSourcePaper = papers;
    s.ppszSourcePaperName = names;
    s.dwJobId = 7;
    s.dwTotalPages = 4;
    s.dwPagesStarted = 2;
    s.dwPagesPrinted = 1;
    s.dwPagePhase = 2;
    s.dwJobOverheadMs = 8700;
    s.dwPageTimeMs = 4000;
    s.dwPageTimeAdjustMs = -1000;
    s.dwPaperSize = 9;
    s.pszPaperName = a4;
    s.pszMachine = machine;
    s.pszUser = user;
    s.pszDocument = nullptr;  // no document: offset 0 and nothing in the data
    s.pszNotifyName = notify;

    // Offsets: device ID at 124 (12 bytes), papers at 136, name offsets at
    // 144, then A4 (152), PC (158), ann (164), n (172), Letter (176), "" (190).
    Golden g;
    // The head is 31 four-byte values, with pointers reduced to offsets from the block's start.
    // The negative adjustment travels as its two's complement, 0xFFFFFC18.
    for (DWORD v : {124u, 0x00800000u, 8u, 0u, 0u, 124u, 1u, 1u, 2u, 3u, 2u, 136u, 144u, 7u, 4u, 2u, 1u, 2u, 8700u,
                    4000u, DWORD(-1000), 9u, 152u, 158u, 164u, 0u, 172u, 0u, 0u, 0u, 0u})
        g.U32(v);
    ASSERT_EQ(g.bytes.size(), 124u);
    g.Text(u"MDL:A");
    g.U32(1);
    g.U32(9);
    // The source names' text comes after the other strings: 152 + 6 + 6 + 8 + 4 = 176, and
    // "Letter" takes 14 bytes, giving 190.
    g.U32(176);
    g.U32(190);
    for (const char16_t* t : {u"A4", u"PC", u"ann", u"n", u"Letter", u""}) g.Text(t);
    EXPECT_EQ(Flatten(s), g.bytes);
}

TEST(StatusBlob, ARecordWithoutStringsOrSourcesIsTheHeadAlone) {
    EMON_STATUS s{};
    s.cbSize = sizeof s;
    s.dwPrinterStatus = 0x80000000;
    s.pdwSourcePaper = nullptr;
    const Bytes blob = Flatten(s);
    ASSERT_EQ(blob.size(), 124u);
    Golden g;
    g.U32(124);
    g.U32(0x80000000);
    // Pads the rest with zeros: null strings and arrays all have offset 0.
    g.bytes.resize(124, 0);
    EXPECT_EQ(blob, g.bytes);
}

TEST(StatusBlob, SourcesWithoutArraysGetZeroCodesAndEmptyNames) {
    EMON_STATUS s{};
    // cbSize stays 0 here, yet the block must still begin with 124.
    s.cSources = 1;
    const Bytes blob = Flatten(s);
    Golden g;
    g.U32(124);
    g.bytes.resize(124, 0);
    // Ten values precede it, so its low byte is at 4 * 10.
    g.bytes[40] = 1;  // cSources; both array offsets stay 0
    g.U32(0);         // the paper code
    // The code is at 124 and this offset at 128, so the text starts at 132.
    g.U32(132);       // the name's offset
    g.Text(u"");
    EXPECT_EQ(blob, g.bytes);
}

TEST(StatusBlob, AnUnsoundRecordIsNotFlattened) {
    EMON_STATUS s{};
    s.cSources = 100000;  // no printer has that many sources
    // Starts nonzero so that the 0 below proves the failing call wrote it.
    DWORD size = 1;
    EXPECT_EQ(korv::sm::FlattenStatus(s, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(StatusManagerRecords, PayloadsAndMessageNumbersHaveTheirWireValues) {
    // The third field is the printer string's offset: 16, directly behind the four DWORDs.
    SM_REGISTER_PSW reg{0x00010203, 1, SM_PAYLOAD_STRINGS, 26};
    const auto* b = reinterpret_cast<const BYTE*>(&reg);
    EXPECT_EQ(Bytes(b, b + sizeof reg),
              (Bytes{3, 2, 1, 0, 1, 0, 0, 0, 16, 0, 0, 0, 26, 0, 0, 0}));
    SM_PSEUDO_STATUS pseudo{8, ServerNotReady};
    b = reinterpret_cast<const BYTE*>(&pseudo);
    EXPECT_EQ(Bytes(b, b + sizeof pseudo), (Bytes{8, 0, 0, 0, 3, 0, 0, 0}));
    SM_JOB_REQUEST job{SM_REQ_CANCEL, 12, SM_PAYLOAD_STRINGS, 0};
    b = reinterpret_cast<const BYTE*>(&job);
    EXPECT_EQ(Bytes(b, b + sizeof job), (Bytes{0, 8, 0, 0, 12, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}));

    // Codes repeat between directions: SMCD_JOB_REQUEST, sent to "SMWindow", and SMCD_STATUS, sent
    // to a status window, are both 1. The receiver decides the meaning.
    const struct {
        unsigned long long value, expected;
    } numbers[] = {
        {SMCD_JOB_REQUEST, 1},      {SMCD_REGISTER_PSW, 3},   {SMCD_UNREGISTER_PSW, 4}, {SMCD_REMOTE_JOB_REQUEST, 5},
        {SMCD_REMOTE_POLL, 6},      {SMCD_STATUS, 1},         {SMCD_PSEUDO_STATUS, 2},  {SMCD_PRINTER_RENAMED, 3},
        {WM_PSW_PORT_CLOSED, 1026}, {WM_PSW_CLOSE, 1027},     {WM_PSW_PRINTER_REMOVED, 1031},
        {WM_SM_START_RPC, 1124},    {WM_SM_STOP_RPC, 1125},   {SM_REQ_REGISTER_SESSION, 2062},
        {SM_REQ_CANCEL, 2048},      {NoStatus, 0},            {GettingStatus, 1},       {CannotGetStatus, 2},
        {ServerNotReady, 3},        {SM_SHARE_NO_PRINTER, 1}, {SM_SHARE_NO_NODE, 2},
    };
    for (const auto& n : numbers) EXPECT_EQ(n.value, n.expected);
}

}  // namespace
