// Blobs and states through real mailslots of a machine: the datagrams a
// send writes, byte for byte, and the receiver thread of a status window's
// process handing what it puts together to its window.
#include <cstring>

#include "broker_fixture.h"
#include "korv/status_validate.h"
#include "plat/clock.h"
#include "../sm_window.h"
#include "sm_state.h"

namespace {

using namespace broker_test;
using namespace sm_test;
using Bytes = std::vector<BYTE>;

void Put32(Bytes& b, size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}

// A sound blob of `size` bytes (even, at least 128).
Bytes Blob(size_t size) {
    Bytes b(size, 0);
    Put32(b, 0, 124);
    Put32(b, 20, 124);
    for (size_t i = 124; i + 2 < size; i += 2) b[i] = BYTE('A' + (i / 2) % 26);
    return b;
}

std::u16string OwnComputer() {
    WCHAR name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &size);
    return name;
}

// Every message waiting in a slot.
std::vector<Bytes> Drain(HANDLE slot) {
    std::vector<Bytes> out;
    for (;;) {
        DWORD next = 0, count = 0;
        if (!GetMailslotInfo(slot, nullptr, &next, &count, nullptr) || count == 0) return out;
        Bytes m(next);
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(slot, m.data(), next, &read, nullptr));
        m.resize(read);
        out.push_back(std::move(m));
    }
}

class MailslotRoadTest : public BrokerTest {
protected:
    void SetUp() override {
        BrokerTest::SetUp();
        plat::clock::SetScale(50.0);
        korv::sm::S().computerName = OwnComputer();
        korv::sm::S().codePage = GetACP();
    }
    void TearDown() override {
        plat::clock::SetScale(1.0);
        BrokerTest::TearDown();
    }

    // A client record as a status window of another session keeps one for
    // a printer of `server`.
    static std::unique_ptr<korv::sm::SM_PSW_CLIENT> Client(HWND window, const std::u16string& server,
                                                         DWORD pollingMode = 1) {
        auto c = std::make_unique<korv::sm::SM_PSW_CLIENT>();
        c->hWindow = window;
        c->server = server;
        c->share = u"Laser 2";
        c->dwSession = 3;
        c->dwRemote = 1;
        c->dwOptions[0] = pollingMode;
        c->dwOptions[4] = 30000;
        return c;
    }
};

TEST_F(MailslotRoadTest, BlobsGoInPartsOf352WithTheirSequences) {
    const std::u16string name = korv::sm::ComposeMailslotName(u".", OwnComputer(), u"Laser 2", 0, OwnComputer(), GetACP());
    HANDLE slot = CreateMailslotW(name.c_str(), 0, 0, nullptr);
    ASSERT_NE(slot, INVALID_HANDLE_VALUE);
    const struct {
        size_t size;
        std::vector<size_t> payloads;
    } cases[] = {{0, {}}, {352, {352}}, {353, {352, 1}}, {700, {352, 348}}};
    for (const auto& c : cases) {
        Bytes blob(c.size);
        for (size_t i = 0; i < blob.size(); ++i) blob[i] = BYTE(i * 7);
        ASSERT_TRUE(korv::sm::SendBlobToSlot(name, blob, 5000)) << c.size;
        const auto got = Drain(slot);
        ASSERT_EQ(got.size(), c.payloads.size()) << c.size;
        size_t from = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            const DWORD seq = 5000 + DWORD(k) + 1;
            const Bytes head = {BYTE(k + 1), 0, BYTE(got.size()), 0, BYTE(seq), BYTE(seq >> 8), 0, 0};
            ASSERT_EQ(got[k].size(), 8 + c.payloads[k]);
            EXPECT_EQ(Bytes(got[k].begin(), got[k].begin() + 8), head) << c.size << " part " << k + 1;
            EXPECT_EQ(Bytes(got[k].begin() + 8, got[k].end()), Bytes(blob.begin() + from, blob.begin() + from + c.payloads[k]));
            from += c.payloads[k];
        }
    }
    // A state datagram: a head of zeros and the pseudo status.
    ASSERT_TRUE(korv::sm::SendStateDatagram(u".", u"Laser 2", 0, ServerNotReady));
    const auto state = Drain(slot);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0], (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0}));
    CloseHandle(slot);

    // Nobody listens: the first part's open fails and ends the send.
    EXPECT_FALSE(korv::sm::SendBlobToSlot(name, Blob(700), 1));
    EXPECT_FALSE(korv::sm::SendStateDatagram(u".", u"Laser 2", 0, ServerNotReady));
}

TEST_F(MailslotRoadTest, TheReceiverHandsItsWindowStatesAndWholeBlobsFromItsServer) {
    RecordingWindow window;
    auto client = Client(window.hwnd, OwnComputer());
    ASSERT_NE(korv::sm::StartMailslotReceiver(client.get()), nullptr);
    const std::u16string name = korv::sm::ReceiverSlotName(client.get());
    EXPECT_EQ(name, korv::sm::ComposeMailslotName(u".", OwnComputer(), u"Laser 2", 3, OwnComputer(), GetACP()));

    // An oversize message is taken out of the slot and dropped; then a
    // state, then a blob of two parts.
    HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    Bytes oversize(400, 0);
    oversize[0] = 1, oversize[2] = 1;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, oversize.data(), DWORD(oversize.size()), &written, nullptr));
    CloseHandle(writer);
    ASSERT_TRUE(korv::sm::SendStateDatagram(u".", u"Laser 2", 3, GettingStatus));
    const Bytes blob = Blob(700);
    ASSERT_TRUE(korv::sm::SendBlobToSlot(name, blob, 900));
    ASSERT_TRUE(window.WaitCount(1, IsStatus));
    const auto seen = window.All();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(IsState(seen[0], GettingStatus));
    EXPECT_EQ(seen[0].wParam, 0u);
    EXPECT_EQ(seen[1].bytes, blob);
    EXPECT_EQ(seen[1].wParam, 0u);
    EXPECT_EQ(client->dwLastSequence, 901u);

    // Closing wakes the receiver, which closes its slot.
    EXPECT_TRUE(korv::sm::StopMailslotReceiver(client.get(), 20000));
    EXPECT_EQ(client->hMailslot, nullptr);
    EXPECT_FALSE(korv::sm::SendStateDatagram(u".", u"Laser 2", 3, GettingStatus));
}

TEST_F(MailslotRoadTest, TheSlotTakesDatagramsAsSoonAsTheReceiverIsStarted) {
    // A status window polls its server right after starting its receiver,
    // and the server answers at once: a datagram that came before the slot
    // existed would be lost, with nothing to send it again in push mode.
    for (int round = 0; round < 20; ++round) {
        RecordingWindow window;
        auto client = Client(window.hwnd, OwnComputer(), 0);
        ASSERT_NE(korv::sm::StartMailslotReceiver(client.get()), nullptr);
        EXPECT_NE(std::atomic_ref<HANDLE>(client->hMailslot).load(), nullptr) << "round " << round;
        const Bytes blob = Blob(500);
        ASSERT_TRUE(korv::sm::SendBlobToSlot(korv::sm::ReceiverSlotName(client.get()), blob, 70)) << "round " << round;
        ASSERT_TRUE(window.WaitCount(1, IsStatus));
        EXPECT_EQ(window.All().back().bytes, blob);
        EXPECT_TRUE(korv::sm::StopMailslotReceiver(client.get(), 20000));
    }
}

TEST_F(MailslotRoadTest, DatagramsFromAnotherComputerThanTheServerAreDropped) {
    RecordingWindow window;
    auto client = Client(window.hwnd, u"PRINTSRV");
    ASSERT_NE(korv::sm::StartMailslotReceiver(client.get()), nullptr);
    const std::u16string name = korv::sm::ReceiverSlotName(client.get());
    // This computer is not the client's server.
    ASSERT_TRUE(korv::sm::SendBlobToSlot(name, Blob(200), 10));
    HANDLE writer = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const Bytes state = {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, state.data(), 16, &written, nullptr));
    CloseHandle(writer);
    // The receiver reads in order: once it ended, it has seen both.
    EXPECT_TRUE(korv::sm::StopMailslotReceiver(client.get(), 20000));
    EXPECT_TRUE(window.All().empty());
    EXPECT_EQ(client->dwLastSequence, 0u);
}

BOOL NotListening(korv::sm::SM_PSW_CLIENT*) { return FALSE; }

TEST_F(MailslotRoadTest, PushModeWithoutDatagramsForTheIntervalShowsServerNotReady) {
    RecordingWindow window;
    auto client = Client(window.hwnd, OwnComputer(), 0);
    client->dwOptions[4] = 3000;
    client->pfnServerReachable = NotListening;
    ASSERT_NE(korv::sm::StartMailslotReceiver(client.get()), nullptr);
    const std::u16string name = korv::sm::ReceiverSlotName(client.get());
    ASSERT_TRUE(korv::sm::SendBlobToSlot(name, Blob(200), 40));
    ASSERT_TRUE(window.WaitCount(1, [](const Received& r) { return IsState(r, ServerNotReady); }));
    const auto seen = window.All();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(IsStatus(seen[0]));
    EXPECT_EQ(client->dwLastSequence, 0u);
    // The same blob again (a restarted server counting from the same
    // place) is taken after ServerNotReady.
    ASSERT_TRUE(korv::sm::SendBlobToSlot(name, Blob(200), 40));
    ASSERT_TRUE(window.WaitCount(2, IsStatus));
    EXPECT_TRUE(korv::sm::StopMailslotReceiver(client.get(), 20000));
}

}  // namespace
