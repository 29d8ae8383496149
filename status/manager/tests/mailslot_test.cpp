// The mailslot transport without the slots: how names are composed and
// cut, which computer names can be carried, how sequence bases count on,
// and how a receiver puts blobs together from scripted datagrams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "korv/status_validate.h"
#include "sm_state.h"

namespace {

using namespace korv::sm;
using Bytes = std::vector<BYTE>;

// Code page 1252 has one byte per character, so there the eight-byte pieces of a name are eight
// characters. In 932 a kana takes two bytes, which is what makes the cutting rule visible.
constexpr UINT kWestern = 1252;
constexpr UINT kJapanese = 932;

// Code units from 0x80 up come out as "<3042>", so a mismatch in a Japanese name can be read in
// the test log whatever the terminal's encoding.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            // Six characters and the terminating zero need seven bytes, since a char16_t has at
            // most four hex digits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%04X>", unsigned(c));
            out += hex;
        }
    }
    return out;
}

// Escaping comes before cutting, and the suffix "!!z" is cut along with the share. "Word 1"
// becomes "Word!q1", then "Word!q1!!z", and after eight bytes falls apart into "Word!q1!" and
// "!z". A cut may therefore split an escape pair or the suffix, but not a double-byte character:
// after the seven bytes of "ABCDEFG" a kana would end at byte 9, so it opens the next piece.
TEST(MailslotName, TargetsPartsEscapesAndPieces) {
    const struct {
        const char* what;
        std::u16string target, computer, share;
        DWORD session;
        UINT codePage;
        std::u16string name;
    } cases[] = {
        {"a share of a word, a space and a digit", u"*", u"PC1", u"Word 1", 0, kWestern,
         u"\\\\*\\mailslot\\PC1\\ZUD0\\Word!q1!\\!z"},
        {"twelve characters: eight, then four", u".", u"ABCDEFGHIJKL", u"P", 2, kWestern,
         u"\\\\.\\mailslot\\ABCDEFGH\\IJKL\\ZUD2\\P!!z"},
        {"exactly eight bytes stay one piece", u".", u"ABCDEFGH", u"ABCDEF", 0, kWestern,
         u"\\\\.\\mailslot\\ABCDEFGH\\ZUD0\\ABCDEF!!\\z"},
        {"an empty share is the suffix alone", u"*", u"PC1", u"", 0, kWestern, u"\\\\*\\mailslot\\PC1\\ZUD0\\!!z"},
        {"every escape", u"*", u"S", u" !\"*+,./:;<=>?[\\]|", 0, kWestern,
         u"\\\\*\\mailslot\\S\\ZUD0\\!q!!!h!f\\!o!d!p!b\\!c!e!i!l\\!j!g!m!a\\!n!k!!z"},
        {"escapes in the computer part", u"*", u"A.B", u"s", 0, kWestern, u"\\\\*\\mailslot\\A!pB\\ZUD0\\s!!z"},
        {"the own name becomes \".\"", u"printsrv", u"PRINTSRV", u"s", 1, kWestern,
         u"\\\\.\\mailslot\\PRINTSRV\\ZUD1\\s!!z"},
        {"another computer stays", u"CLIENT7", u"PRINTSRV", u"s", 1, kWestern,
         u"\\\\CLIENT7\\mailslot\\PRINTSRV\\ZUD1\\s!!z"},
        {"a session of several digits", u"*", u"PC1", u"s", 4096, kWestern, u"\\\\*\\mailslot\\PC1\\ZUD4096\\s!!z"},
        {"a double-byte character whose lead would be byte 8 moves on", u"*", u"PC1",
         u"ABCDEFG\u3042", 0, kJapanese, u"\\\\*\\mailslot\\PC1\\ZUD0\\ABCDEFG\\\u3042!!z"},
        {"a double-byte character that ends at byte 8 stays", u"*", u"PC1", u"ABCDEF\u3042B", 0, kJapanese,
         u"\\\\*\\mailslot\\PC1\\ZUD0\\ABCDEF\u3042\\B!!z"},
        {"double-byte characters only", u"*", u"PC1", u"\u3042\u3044\u3046\u3048\u304A", 0, kJapanese,
         u"\\\\*\\mailslot\\PC1\\ZUD0\\\u3042\u3044\u3046\u3048\\\u304A!!z"},
        {"a trail byte that looks like a backslash is no escape", u"*", u"PC1", u"\u30BD", 0, kJapanese,
         u"\\\\*\\mailslot\\PC1\\ZUD0\\\u30BD!!z"},
    };
    // The own computer name is passed as "PrintSrv" while the row's target is "printsrv", so that
    // row also shows that case is ignored when the own name is turned into ".".
    for (const auto& c : cases)
        EXPECT_EQ(Narrow(ComposeMailslotName(c.target, c.computer, c.share, c.session, u"PrintSrv", c.codePage)),
                  Narrow(c.name))
            << c.what;
}

// Leading backslashes go, then everything from the first dot on, and what remains must have 1 to
// 15 characters. The limit holds for the cut name: "printserver.example.com" is longer than 15 but
// leaves 11. A name with nothing left, or with a space or an inner backslash, is refused.
TEST(MailslotName, ComputerNamesTheSchemeCanCarry) {
    const struct {
        std::u16string name;
        bool ok;
        std::u16string carried;
    } cases[] = {
        {u"PC1", true, u"PC1"},
        {u"\\\\PC1", true, u"PC1"},
        {u"ABCDEFGHIJKLMNO", true, u"ABCDEFGHIJKLMNO"},  // 15
        {u"ABCDEFGHIJKLMNOP", false, u""},               // 16, no dot
        {u"printserver.example.com", true, u"printserver"},
        {u"print-srv.lan", true, u"print-srv"},
        {u"averyveryverylongname.example.com", false, u""},
        {u"PC 1", false, u""},
        {u"PC\\1", false, u""},
        {u"", false, u""},
        {u".example.com", false, u""},
        {u"\\\\", false, u""},
    };
    for (const auto& c : cases) {
        // A call that reports success without writing its result would leave this text and fail
        // the comparison below. What a refused name leaves in it is not checked.
        std::u16string out = u"untouched";
        EXPECT_EQ(MailslotComputerName(c.name, out), c.ok) << Narrow(c.name);
        if (c.ok) {
            EXPECT_EQ(Narrow(out), Narrow(c.carried));
        }
    }
}

TEST(MailslotName, ATargetIsAComputerNameAndNothingMore) {
    // MailslotName takes the own computer name and the code page from the shared state, not from
    // arguments, so both have to be set before the first call.
    korv::sm::S().computerName = u"PRINTSRV";
    korv::sm::S().codePage = kWestern;
    EXPECT_EQ(Narrow(MailslotName(u"desk.example.com", u"s", 0)), "\\\\desk\\mailslot\\PRINTSRV\\ZUD0\\s!!z");
    // A backslash in the target would add path components of the caller's choosing to the slot
    // name, so such targets yield an empty name and both senders fail.
    for (const char16_t* target : {u"DESK\\mailslot\\other", u"..\\x", u"DESK NAME", u"", u"\\\\"}) {
        EXPECT_TRUE(MailslotName(target, u"s", 0).empty()) << Narrow(target);
        // Without this reset the error left by the previous target would satisfy the check even if
        // this call set none.
        SetLastError(0);
        EXPECT_FALSE(SendBlobByMailslot(target, u"s", 0, std::vector<BYTE>(10), 1)) << Narrow(target);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
        EXPECT_FALSE(SendStateDatagram(target, u"s", 0, ServerNotReady)) << Narrow(target);
    }
    // The state is shared by the whole process, so later tests must not find this name. The checks
    // above are all EXPECT, which do not leave the test early, so this is reached after a failed
    // check too.
    korv::sm::S().computerName.clear();
    korv::sm::S().codePage = 0;
}

// Parts are numbered base + 1 onwards and the next base is base + parts + 1: 700 bytes are 352 +
// 348, two parts, so 1000 gives 1003. An unknown size counts as 186 parts, the most that fit in 64
// KiB (186 * 352 = 65472). The base restarts at 1 when such a largest blob would no longer fit
// after it: in the last row 0xFFFFFFFF - 187 + 2 leaves room for 185 numbers, and the 186th part
// would be numbered 0.
TEST(SequenceBase, CountsPastThePreviousBlobsPartsAndNeverWrapsToZero) {
    const struct {
        DWORD base, size, next;
    } cases[] = {
        {1000, 700, 1003},          // two parts: 1001, 1002
        {1000, 352, 1002},          // one part
        {1000, 353, 1003},
        {1000, 0, 1000 + 187},      // not known: past the largest blob
        {0xFFFFFFF0u, 700, 1},      // would wrap
        {0xFFFFFFFFu - 187, 352, 1},  // its parts would wrap
    };
    for (const auto& c : cases) EXPECT_EQ(NextSequenceBase(c.base, c.size), c.next) << c.base << " " << c.size;
    EXPECT_EQ(BlobParts(0), 0u);
    EXPECT_EQ(BlobParts(352), 1u);
    EXPECT_EQ(BlobParts(353), 2u);
    EXPECT_EQ(BlobParts(700), 2u);
}

// ---- reassembly ----

void Put32(Bytes& b, size_t at, DWORD v) {
    // Least significant byte first, the order in which the receiver reads these fields. The caller
    // sees to it that four bytes are there.
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}

// A sound blob of `size` bytes (even, at least 128): the head and a device
// ID that fills the rest.
Bytes Blob(size_t size, char fill = 'a') {
    Bytes b(size, 0);
    Put32(b, 0, 124);
    Put32(b, 20, 124);
    // Only the low byte of each 16-bit character is written, and the last two bytes stay zero to
    // end the string. Starting from 'k' the highest character is 'k' + 19, '~', so the text stays
    // printable ASCII.
    for (size_t i = 124; i + 2 < size; i += 2) b[i] = BYTE(fill + (i / 2) % 20);
    return b;
}

// Part `part` of `blob` as the sender writes it.
Bytes Part(const Bytes& blob, WORD part, DWORD base, WORD parts = 0, int payload = -1) {
    // The defaults give an honest part. A caller passes `parts` or `payload` to forge a count or a
    // length that does not match the blob.
    if (!parts) parts = WORD(BlobParts(DWORD(blob.size())));
    const size_t from = size_t(part - 1) * 352;
    // A part beyond the blob has nothing to take: part 3 of 700 bytes would begin at 704. Without
    // the test the unsigned subtraction would wrap to a huge length.
    const size_t have = from < blob.size() ? blob.size() - from : 0;
    const size_t n = payload >= 0 ? size_t(payload) : std::min<size_t>(352, have);
    Bytes d(8 + n, 0);
    d[0] = BYTE(part), d[1] = BYTE(part >> 8), d[2] = BYTE(parts), d[3] = BYTE(parts >> 8);
    Put32(d, 4, base + part);
    if (std::min(n, have)) std::memcpy(d.data() + 8, blob.data() + from, std::min(n, have));  // the rest stays 0
    return d;
}

// The eight head bytes stay zero, so part number, count and sequence are all 0, which no part of a
// blob has. The payload is its own size, 8, and then the state.
Bytes State(DWORD state) {
    Bytes d(16, 0);
    Put32(d, 8, 8);
    Put32(d, 12, state);
    return d;
}

// What the receiver hands its window: "blob SIZE FIRST" or "state N".
std::vector<std::string> Feed(Reassembler& r, const std::vector<Bytes>& datagrams) {
    // A datagram that yields nothing adds no line, so a dropped one shows only by its absence. The
    // state is read at offset 4 because the output holds the payload without the eight-byte head.
    std::vector<std::string> out;
    for (const Bytes& d : datagrams) {
        const auto o = r.Take(d.data(), DWORD(d.size()));
        if (o.kind == Reassembler::Output::Blob)
            out.push_back("blob " + std::to_string(o.bytes.size()) + " " + std::to_string(o.firstSequence));
        else if (o.kind == Reassembler::Output::Pseudo)
            out.push_back("state " + std::to_string(korv::monitor::detail::U32At(o.bytes.data(), 4)));
    }
    return out;
}

TEST(Reassembly, ScriptedDatagrams) {
    // These take two, three and one parts: 352 + 348, 352 + 352 + 196, and 200.
    const Bytes a = Blob(700), b = Blob(900, 'k'), small = Blob(200);
    Bytes badSize = Blob(200);
    // The first field no longer agrees with the rest of the head, so the datagram itself is in
    // order and only the check of the finished blob can refuse it.
    Put32(badSize, 0, 128);
    Bytes oversize = Part(a, 1, 100);
    // A full part is 8 + 352 = 360 bytes, so this is one byte too long.
    oversize.resize(361, 0);
    // The number in an expected "blob" line is the sequence of its first part, base + 1. Within a
    // blob the part number and the sequence must both go on by one: Part(b, 3, 99) carries 102,
    // the sequence awaited after 101, but its part number is 3 instead of 2, so the blob is
    // abandoned.
    const struct {
        const char* what;
        std::vector<Bytes> datagrams;
        std::vector<std::string> seen;
    } cases[] = {
        {"two parts in order", {Part(a, 1, 100), Part(a, 2, 100)}, {"blob 700 101"}},
        {"one part", {Part(small, 1, 7)}, {"blob 200 8"}},
        {"a repeated part is dropped", {Part(a, 1, 100), Part(a, 1, 100), Part(a, 2, 100), Part(a, 2, 100)},
         {"blob 700 101"}},
        {"a whole blob again is dropped", {Part(small, 1, 7), Part(small, 1, 7)}, {"blob 200 8"}},
        {"a gap abandons; the next blob is whole",
         {Part(b, 1, 100), Part(b, 3, 100), Part(a, 1, 200), Part(a, 2, 200)},
         {"blob 700 201"}},
        {"the part after the gap does not start a blob", {Part(b, 1, 100), Part(b, 3, 100), Part(b, 2, 100)}, {}},
        {"joined in the middle: dropped until a first part",
         {Part(a, 2, 100), Part(small, 1, 300)},
         {"blob 200 301"}},
        {"a state in the middle of a blob, which goes on",
         {Part(a, 1, 100), State(ServerNotReady), Part(a, 2, 100)},
         {"state 3", "blob 700 101"}},
        {"states alone", {State(GettingStatus), State(CannotGetStatus)}, {"state 1", "state 2"}},
        {"a state of the wrong size is dropped", {[] { Bytes d = State(1); Put32(d, 8, 12); return d; }()}, {}},
        {"a short state is dropped", {[] { Bytes d = State(1); d.resize(15); return d; }()}, {}},
        {"over 360 bytes, then a good blob", {oversize, Part(small, 1, 400)}, {"blob 200 401"}},
        {"shorter than a head", {Bytes{1, 0, 1, 0, 5}}, {}},
        {"more parts than 64 KiB", {Part(a, 1, 100, 187), Part(a, 2, 100, 187)}, {}},
        {"a part beyond its count", {Part(a, 3, 100, 2, 10)}, {}},
        {"part 0 of a blob", {[&] { Bytes d = Part(a, 1, 100); d[0] = 0; return d; }()}, {}},
        {"a first part shorter than 352", {Part(a, 1, 100, 2, 300), Part(a, 2, 100)}, {}},
        {"the count forged in the middle abandons",
         {Part(b, 1, 100), Part(b, 2, 100, 2), Part(small, 1, 500)},
         {"blob 200 501"}},
        {"the part number forged in the middle abandons",
         {Part(b, 1, 100), Part(b, 3, 99), Part(b, 3, 100)},
         {}},
        {"a blob that fails the check is not handed on", {Part(badSize, 1, 100), Part(small, 1, 600)},
         {"blob 200 601"}},
    };
    for (const auto& c : cases) {
        // The reassembler remembers the sequences it has seen, so each script needs a fresh one.
        Reassembler r;
        EXPECT_EQ(Feed(r, c.datagrams), c.seen) << c.what;
    }
}

TEST(Reassembly, AfterServerNotReadyTheNextBlobIsTakenWhateverItsNumbers) {
    const Bytes small = Blob(200);
    Reassembler r;
    EXPECT_EQ(Feed(r, {Part(small, 1, 50)}), std::vector<std::string>{"blob 200 51"});
    // A restarted server counts from where it happens to be.
    EXPECT_TRUE(Feed(r, {Part(small, 1, 50)}).empty());
    // Sequence 51 counts as a repeat until this call; afterwards the same datagram is taken as
    // new.
    r.Forget();
    EXPECT_EQ(Feed(r, {Part(small, 1, 50)}), std::vector<std::string>{"blob 200 51"});
    // Not while a blob is being put together.
    const Bytes a = Blob(700);
    Feed(r, {Part(a, 1, 60)});
    // Part 1 is waiting for its successor, so this must change nothing. Had it forgotten sequence
    // 61, part 2 would have no blob to join.
    r.ForgetUnlessAssembling();
    EXPECT_EQ(r.LastSeen(), 61u);
    EXPECT_EQ(Feed(r, {Part(a, 2, 60)}), std::vector<std::string>{"blob 700 61"});
}

// The receiver's side of a client: datagrams as its thread reads them, and
// ServerNotReady told to the window meanwhile by another thread ("told").
TEST(Reassembly, TheReceiverNeverHandsOnARepeatOrAReorderedPartAsANewBlob) {
    const Bytes a = Blob(700), b = Blob(900, 'k'), small = Blob(200);
    // An empty vector serves as a marker among the steps, which works because no script here
    // contains a real datagram of zero bytes.
    const Bytes told;  // not a datagram: the poll thread tells ServerNotReady
    const struct {
        const char* what;
        std::vector<Bytes> steps;
        std::vector<std::string> seen;
        // This is the first sequence of the blob handed on last, not of the last part seen: 101
        // for a blob with parts 101 and 102. It is 0 while no blob was handed on and again after
        // ServerNotReady, unless a blob follows.
        DWORD lastSequence;  // the client's, at the end
    } cases[] = {
        {"a part repeated before the first blob", {Part(a, 1, 100), Part(a, 1, 100), Part(a, 2, 100), Part(a, 2, 100)},
         {"blob 700 101"}, 101},
        {"a single part that broke an assembly off, repeated, before the first blob",
         {Part(b, 1, 100), Part(small, 1, 300), Part(small, 1, 300)}, {}, 0},
        {"the same after ServerNotReady",
         {Part(small, 1, 20), told, Part(b, 1, 100), Part(small, 1, 300), Part(small, 1, 300)},
         {"blob 200 21"}, 0},
        {"a whole blob sent again", {Part(a, 1, 100), Part(a, 2, 100), Part(a, 1, 100), Part(a, 2, 100)},
         {"blob 700 101"}, 101},
        {"parts in reverse order", {Part(a, 2, 100), Part(a, 1, 100)}, {}, 0},
        {"a part of a blob of another count abandons",
         {Part(b, 1, 100), Part(b, 2, 100, 2), Part(b, 3, 100), Part(small, 1, 500)}, {"blob 200 501"}, 501},
        {"ServerNotReady told in the middle of a blob: it goes on, and is handed on once",
         {Part(a, 1, 100), told, Part(a, 2, 100), Part(a, 2, 100), Part(a, 1, 100), Part(a, 2, 100)},
         {"blob 700 101"}, 101},
        {"after ServerNotReady the blob is taken again whatever its numbers",
         {Part(small, 1, 7), Part(small, 1, 7), told, Part(small, 1, 7), Part(small, 1, 7)},
         {"blob 200 8", "blob 200 8"}, 8},
        {"ServerNotReady from the server forgets as well",
         {Part(small, 1, 7), State(ServerNotReady), Part(small, 1, 7)}, {"blob 200 8", "state 3", "blob 200 8"}, 8},
        {"ServerNotReady from the server is the last word", {Part(small, 1, 7), State(ServerNotReady)},
         {"blob 200 8", "state 3"}, 0},
        {"another state keeps what was seen", {Part(small, 1, 7), State(GettingStatus), Part(small, 1, 7)},
         {"blob 200 8", "state 1"}, 8},
    };
    for (const auto& c : cases) {
        // Zeroed, so that dwLastSequence starts at 0, the value for "no blob yet".
        SM_PSW_CLIENT client{};
        Reassembler r;
        std::vector<std::string> seen;
        for (const Bytes& d : c.steps) {
            if (d.empty()) {
                // The reassembler is not passed here, as another thread would not touch it. The
                // next ReceiveDatagram has to notice the cleared client and let the reassembler
                // forget, though not while a blob is half put together.
                ForgetLastSequence(&client);
                continue;
            }
            const auto o = ReceiveDatagram(&client, r, d.data(), DWORD(d.size()));
            if (o.kind == Reassembler::Output::Blob)
                seen.push_back("blob " + std::to_string(o.bytes.size()) + " " + std::to_string(o.firstSequence));
            else if (o.kind == Reassembler::Output::Pseudo)
                seen.push_back("state " + std::to_string(korv::monitor::detail::U32At(o.bytes.data(), 4)));
        }
        EXPECT_EQ(seen, c.seen) << c.what;
        // Checked apart from the output, since a blob can be handed on correctly and still leave
        // the wrong sequence with the client.
        EXPECT_EQ(client.dwLastSequence, c.lastSequence) << c.what;
    }
}

}  // namespace
