// Network connections: redirected ports and drives (connected, remembered
// but not connected, not redirected, buffers too small), the errors of
// connecting, and the enumeration of domain, computers and shares,
// including more print shares than one 16384-byte buffer holds.
#include <gtest/gtest.h>

#include <set>

#include "plat/network.h"
#include "plat/testing/network.h"
#include "windows.h"
#include "win/wnet.h"

namespace {

using plat::testing::Network;

// Keeps only the low byte of each unit, which is enough for the ASCII names put into failure
// messages.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// SERVER shares the folder "Docs", a hidden "Files$" and `printers` shared
// printers; this process runs on KORVPC.
class WNetTest : public ::testing::Test {
protected:
    // Builds the network by entering SERVER, filling its shares and registry, and then entering
    // KORVPC. A failed ASSERT in here returns from this helper only; the calling test goes on.
    void Make(int printers) {
        ASSERT_TRUE(net_.AddComputer(u"KORVPC")) << net_.Error();
        ASSERT_TRUE(net_.AddComputer(u"SERVER")) << net_.Error();
        // AddShare and the registry calls below name no computer, so they act on the one entered
        // last. Entering SERVER has to come before them.
        net_.Enter(u"SERVER");
        ASSERT_EQ(plat::network::AddShare(u"Docs", u"C:\\Docs", u"Documents"), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(plat::network::AddShare(u"Files$", u"C:\\Files"), DWORD(ERROR_SUCCESS));
        // Printers as the spooler keeps them; one is not shared.
        for (int i = 0; i <= printers; ++i) {
            std::u16string name = i == 0 ? u"Private" : u"Printer " + Wide(std::to_string(1000 + i));
            // Index 0 is an extra printer, so `printers` counts the shared ones only. It has a
            // share name too (SHARED_PRINTER_1000), so only its attributes keep it out of the
            // listings. Index 1 is "Office", and the numbered shares start at 1002.
            std::u16string share = i == 1 ? u"Office" : u"SHARED_PRINTER_" + Wide(std::to_string(1000 + i));
            DWORD attributes = i == 0 ? 0x40 : 0x48;  // local, shared
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                      (u"System\\CurrentControlSet\\Control\\Print\\Printers\\" + name).c_str(), 0,
                                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            // Sizes of REG_SZ data are in bytes and include the NUL: "laser" is (5 + 1) * 2 = 12.
            RegSetValueExW(key, u"Share Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(share.c_str()),
                           DWORD((share.size() + 1) * 2));
            RegSetValueExW(key, u"Description", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"laser"), 12);
            RegSetValueExW(key, u"Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attributes), 4);
            RegCloseKey(key);
        }
        // From here on the calls run as the client, so SERVER is reached over the network and not
        // as the local machine.
        net_.Enter(u"KORVPC");
    }
    static std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

    static DWORD Connect(const char16_t* local, const char16_t* remote, DWORD type = RESOURCETYPE_ANY, DWORD flags = 0) {
        // The structure takes non-const pointers, hence the casts. A null local name asks for a
        // connection without a device, and the two nulls in the call leave out password and user
        // name.
        NETRESOURCEW r{};
        r.dwType = type;
        r.lpLocalName = const_cast<LPWSTR>(local);
        r.lpRemoteName = const_cast<LPWSTR>(remote);
        return WNetAddConnection2W(&r, nullptr, nullptr, flags);
    }

    struct Listed {
        // `records` holds raw copies whose string pointers still lead into the caller's buffer, so
        // they are good only until that buffer is reused or freed. `names` holds real copies and
        // outlives it.
        DWORD status = 0;
        std::vector<NETRESOURCEW> records;
        std::vector<std::u16string> names;
    };
    // One enumeration call into a buffer of `size` bytes.
    static Listed Next(HANDLE h, std::vector<uint8_t>& buffer, DWORD count = 0xFFFFFFFF) {
        Listed out;
        // The call takes the buffer's size through this variable and may write to it, so it is set
        // afresh each time.
        DWORD size = DWORD(buffer.size());
        out.status = WNetEnumResourceW(h, &count, buffer.data(), &size);
        // On failure only the status is filled in; the count and the buffer are not looked at.
        if (out.status != ERROR_SUCCESS) return out;
        auto* r = reinterpret_cast<NETRESOURCEW*>(buffer.data());
        // The call has replaced `count` with the number of records it delivered. The default of
        // 0xFFFFFFFF asks for as many as fit.
        for (DWORD i = 0; i < count; ++i) {
            out.records.push_back(r[i]);
            out.names.push_back(r[i].lpRemoteName);
            // Every string lies inside the buffer, after the records.
            auto* p = reinterpret_cast<uint8_t*>(r[i].lpRemoteName);
            EXPECT_GE(p, buffer.data() + count * sizeof(NETRESOURCEW));
            EXPECT_LT(p, buffer.data() + buffer.size());
        }
        return out;
    }
    static std::vector<std::u16string> All(DWORD type, const char16_t* container, DWORD* error = nullptr) {
        NETRESOURCEW where{};
        where.lpRemoteName = const_cast<LPWSTR>(container);
        HANDLE h = nullptr;
        // A null container opens the root of the network, a name opens that domain or computer.
        DWORD st = WNetOpenEnumW(RESOURCE_GLOBALNET, type, 0, container ? &where : nullptr, &h);
        // Only the status of opening is handed back. A failed open also returns an empty list, so
        // a test that cares must pass `error`.
        if (error) *error = st;
        std::vector<std::u16string> names;
        if (st != ERROR_SUCCESS) return names;
        std::vector<uint8_t> buffer(16384);
        // Calls until the enumeration reports its end. Any other status also ends the loop, but
        // fails the test first, so an error cannot pass for a short list.
        for (;;) {
            Listed l = Next(h, buffer);
            if (l.status != ERROR_SUCCESS) {
                EXPECT_EQ(l.status, DWORD(ERROR_NO_MORE_ITEMS));
                break;
            }
            names.insert(names.end(), l.names.begin(), l.names.end());
        }
        EXPECT_EQ(WNetCloseEnum(h), DWORD(ERROR_SUCCESS));
        return names;
    }

    Network net_;
};

TEST_F(WNetTest, RedirectedPortsAndDrivesAnswerTheirRemoteNames) {
    Make(1);
    ASSERT_EQ(Connect(u"LPT1", u"\\\\SERVER\\Office", RESOURCETYPE_PRINT, CONNECT_UPDATE_PROFILE), DWORD(ERROR_SUCCESS));
    // Device and remote name are in lower case on purpose: the cases below ask for "X:" and expect
    // the remote name back just as it was given here.
    ASSERT_EQ(Connect(u"x:", u"\\\\server\\docs"), DWORD(ERROR_SUCCESS));
    // Remembered by the profile but not connected (as a setting check writes it).
    HKEY key = nullptr;
    // The key is written directly, without connecting, so LPT2 exists in the profile alone.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Network\\Persistent\\LPT2", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"RemotePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"\\\\GONE\\Laser"), 24);
    RegCloseKey(key);

    struct Case {
        const char16_t* local;
        DWORD length;  // 0: no buffer
        DWORD status;
        const char16_t* remote;
        DWORD lengthAfter;
    };
    // Lengths are in characters with the NUL: "\\SERVER\Office" has 15, so 16 is the smallest that
    // works and 15 must fail. LPT2 gives its remote name along with an error, but a short buffer
    // is reported before the missing connection. A trailing colon and the case of the device do
    // not matter.
    const Case cases[] = {
        {u"LPT1", 64, ERROR_SUCCESS, u"\\\\SERVER\\Office", 64},
        {u"lpt1:", 64, ERROR_SUCCESS, u"\\\\SERVER\\Office", 64},
        {u"X:", 64, ERROR_SUCCESS, u"\\\\server\\docs", 64},
        {u"LPT2", 64, ERROR_CONNECTION_UNAVAIL, u"\\\\GONE\\Laser", 64},
        {u"LPT3:", 64, ERROR_NOT_CONNECTED, nullptr, 64},
        {u"Y:", 64, ERROR_NOT_CONNECTED, nullptr, 64},
        {u"LPT1", 0, ERROR_MORE_DATA, nullptr, 16},  // the length a caller asks first
        {u"LPT1", 15, ERROR_MORE_DATA, nullptr, 16},
        {u"LPT1", 16, ERROR_SUCCESS, u"\\\\SERVER\\Office", 16},
        {u"LPT2", 3, ERROR_MORE_DATA, nullptr, 13},
        {u"COM1", 64, ERROR_BAD_DEVICE, nullptr, 64},
        {u"LPT", 64, ERROR_BAD_DEVICE, nullptr, 64},
        {u"LPT10", 64, ERROR_BAD_DEVICE, nullptr, 64},
        {u"", 64, ERROR_BAD_DEVICE, nullptr, 64},
    };
    for (const auto& c : cases) {
        WCHAR buffer[64] = {};
        DWORD length = c.length;
        // A length of 0 goes with a null buffer, the way a caller asks for the size it needs.
        DWORD st = WNetGetConnectionW(c.local, c.length ? buffer : nullptr, &length);
        EXPECT_EQ(st, c.status) << Narrow(c.local) << " " << c.length;
        EXPECT_EQ(length, c.lengthAfter) << Narrow(c.local) << " " << c.length;
        // Where no remote name is expected, the buffer's contents are left unchecked.
        if (c.remote) {
            EXPECT_EQ(std::u16string(buffer), c.remote) << Narrow(c.local);
        }
    }
}

TEST_F(WNetTest, ConnectingAndCancelling) {
    Make(1);
    // Stored in the profile as well, which the cancelling steps at the end depend on.
    ASSERT_EQ(Connect(u"LPT1", u"\\\\SERVER\\Office", RESOURCETYPE_ANY, CONNECT_UPDATE_PROFILE), DWORD(ERROR_SUCCESS));
    struct Case {
        const char* what;
        const char16_t* local;
        const char16_t* remote;
        DWORD type;
        DWORD status;
    };
    // The cases share one network and run in order. The refused attempts use LPT4 again and again,
    // so a failure must not leave the port assigned. LPT1 is already taken by the connection
    // above.
    const Case cases[] = {
        {"no such computer", u"LPT4", u"\\\\NOSUCH\\Office", RESOURCETYPE_ANY, ERROR_BAD_NETPATH},
        {"no such share", u"LPT4", u"\\\\SERVER\\Nope", RESOURCETYPE_ANY, ERROR_BAD_NET_NAME},
        {"a disk share for a port", u"LPT4", u"\\\\SERVER\\Docs", RESOURCETYPE_ANY, ERROR_BAD_NET_NAME},
        {"a printer that is not shared", u"LPT4", u"\\\\SERVER\\Private", RESOURCETYPE_ANY, ERROR_BAD_NET_NAME},
        {"not a network path", u"LPT4", u"SERVER\\Office", RESOURCETYPE_ANY, ERROR_BAD_NET_NAME},
        {"no such device", u"COM1", u"\\\\SERVER\\Office", RESOURCETYPE_ANY, ERROR_BAD_DEVICE},
        {"a drive for printing", u"X:", u"\\\\SERVER\\Office", RESOURCETYPE_PRINT, ERROR_BAD_DEV_TYPE},
        {"taken already", u"LPT1", u"\\\\SERVER\\Office", RESOURCETYPE_ANY, ERROR_ALREADY_ASSIGNED},
        {"no device", nullptr, u"\\\\SERVER\\Docs", RESOURCETYPE_DISK, ERROR_SUCCESS},
    };
    for (const auto& c : cases) EXPECT_EQ(Connect(c.local, c.remote, c.type), c.status) << c.what;

    // An unreachable server takes no new connections; the one made stays.
    ASSERT_TRUE(plat::network::SetDown(u"SERVER", true));
    // The same share that LPT1 uses is refused now, with the error of an unknown computer.
    EXPECT_EQ(Connect(u"LPT4", u"\\\\SERVER\\Office"), DWORD(ERROR_BAD_NETPATH));
    WCHAR buffer[64];
    DWORD length = 64;
    EXPECT_EQ(WNetGetConnectionW(u"LPT1", buffer, &length), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(plat::network::SetDown(u"SERVER", false));

    // Cancelling without the profile leaves it remembered.
    EXPECT_EQ(WNetCancelConnection2W(u"LPT1:", 0, FALSE), DWORD(ERROR_SUCCESS));
    // The length is both input and output, so it is set again before each query.
    length = 64;
    EXPECT_EQ(WNetGetConnectionW(u"LPT1", buffer, &length), DWORD(ERROR_CONNECTION_UNAVAIL));
    // A connection that is only remembered can still be cancelled, which removes it from the
    // profile. The second attempt below then finds nothing.
    EXPECT_EQ(WNetCancelConnection2W(u"LPT1", CONNECT_UPDATE_PROFILE, FALSE), DWORD(ERROR_SUCCESS));
    length = 64;
    EXPECT_EQ(WNetGetConnectionW(u"LPT1", buffer, &length), DWORD(ERROR_NOT_CONNECTED));
    EXPECT_EQ(WNetCancelConnection2W(u"LPT1", CONNECT_UPDATE_PROFILE, FALSE), DWORD(ERROR_NOT_CONNECTED));
    HKEY key = nullptr;
    // The profile's key itself must be gone, not just the answer of the query.
    EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, u"Network\\Persistent\\LPT1", 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(WNetTest, TheNetworkIsEnumeratedDomainComputersShares) {
    Make(2);
    EXPECT_EQ(All(RESOURCETYPE_ANY, nullptr), std::vector<std::u16string>{u"WORKGROUP"});
    // The domain is found regardless of case, and the computers come back with their leading
    // backslashes, ready to be passed on as the next container.
    EXPECT_EQ(All(RESOURCETYPE_ANY, u"workgroup"), (std::vector<std::u16string>{u"\\\\KORVPC", u"\\\\SERVER"}));
    // The hidden "Files$" and the unshared printer are left out; disk shares and print shares come
    // in one list.
    EXPECT_EQ(All(RESOURCETYPE_ANY, u"\\\\SERVER"),
              (std::vector<std::u16string>{u"\\\\SERVER\\Docs", u"\\\\SERVER\\Office",
                                           u"\\\\SERVER\\SHARED_PRINTER_1002"}));
    // The server part repeats the container as the caller spelled it, here in lower case.
    EXPECT_EQ(All(RESOURCETYPE_PRINT, u"\\\\server"),
              (std::vector<std::u16string>{u"\\\\server\\Office", u"\\\\server\\SHARED_PRINTER_1002"}));
    EXPECT_EQ(All(RESOURCETYPE_DISK, u"\\\\SERVER"), std::vector<std::u16string>{u"\\\\SERVER\\Docs"});
    EXPECT_TRUE(All(RESOURCETYPE_DISK, u"\\\\KORVPC").empty());

    DWORD error = 0;
    All(RESOURCETYPE_ANY, u"\\\\SERVER\\Docs", &error);
    // A share is the lowest level, so opening it is an error of its own kind, distinct from a
    // computer that is not found.
    EXPECT_EQ(error, DWORD(ERROR_NOT_CONTAINER));
    All(RESOURCETYPE_ANY, u"\\\\NOSUCH", &error);
    EXPECT_EQ(error, DWORD(ERROR_BAD_NETPATH));
    ASSERT_TRUE(plat::network::SetDown(u"SERVER", true));
    All(RESOURCETYPE_PRINT, u"\\\\SERVER", &error);
    EXPECT_EQ(error, DWORD(ERROR_BAD_NETPATH));
    // A computer that is down also disappears from its domain's list.
    EXPECT_EQ(All(RESOURCETYPE_ANY, u"WORKGROUP"), std::vector<std::u16string>{u"\\\\KORVPC"});
    ASSERT_TRUE(plat::network::SetDown(u"SERVER", false));

    // A record's fields, and a buffer too small for even one.
    NETRESOURCEW where{};
    where.lpRemoteName = const_cast<LPWSTR>(u"\\\\SERVER");
    HANDLE h = nullptr;
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_PRINT, RESOURCEUSAGE_CONNECTABLE, &where, &h),
              DWORD(ERROR_SUCCESS));
    // Room for the record itself but not for its strings.
    std::vector<uint8_t> small(sizeof(NETRESOURCEW) + 8);
    DWORD count = 0xFFFFFFFF, size = DWORD(small.size());
    EXPECT_EQ(WNetEnumResourceW(h, &count, small.data(), &size), DWORD(ERROR_MORE_DATA));
    // The needed size is in bytes: the record, then two bytes for each unit, with the NULs counted
    // (15 + 1, 5 + 1 and 12 + 1).
    EXPECT_EQ(size, sizeof(NETRESOURCEW) + 2 * (16 + 6 + 13));  // "\\SERVER\Office", "laser", the provider
    std::vector<uint8_t> exact(size);
    // The failed call must not have used up the record: a buffer of exactly the reported size now
    // gets it. More was asked for than fits, and that still counts as success.
    Listed one = Next(h, exact);
    ASSERT_EQ(one.status, DWORD(ERROR_SUCCESS));
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.records[0].dwScope, DWORD(RESOURCE_GLOBALNET));
    EXPECT_EQ(one.records[0].dwType, DWORD(RESOURCETYPE_PRINT));
    EXPECT_EQ(one.records[0].dwDisplayType, DWORD(RESOURCEDISPLAYTYPE_SHARE));
    EXPECT_EQ(one.records[0].dwUsage, DWORD(RESOURCEUSAGE_CONNECTABLE));
    EXPECT_EQ(one.records[0].lpLocalName, nullptr);
    EXPECT_EQ(std::u16string(one.records[0].lpComment), u"laser");
    std::vector<uint8_t> big(4096);
    // Limited to one record, the enumeration goes on after "Office" and gives the second and last
    // printer.
    EXPECT_EQ(Next(h, big, 1).names, std::vector<std::u16string>{u"\\\\SERVER\\SHARED_PRINTER_1002"});
    EXPECT_EQ(Next(h, big).status, DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_EQ(WNetCloseEnum(h), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(WNetCloseEnum(h), DWORD(ERROR_INVALID_HANDLE));
    // Set again because earlier calls may have changed both; the closed handle should then be the
    // only thing wrong.
    count = 1;
    size = 4096;
    EXPECT_EQ(WNetEnumResourceW(h, &count, big.data(), &size), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WNetOpenEnumW(RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, nullptr, &h), DWORD(ERROR_NOT_SUPPORTED));
}

TEST_F(WNetTest, MorePrintSharesThanOneBufferHoldsSpanSeveralCalls) {
    // By the sizes counted in the test above, a numbered share needs 2 * (29 + 6 + 13) = 96 bytes
    // of text. For 160 of them that is about 15000 bytes before the records are added, which
    // exceeds 16384.
    const int kPrinters = 160;
    Make(kPrinters);
    NETRESOURCEW where{};
    where.lpRemoteName = const_cast<LPWSTR>(u"\\\\SERVER");
    HANDLE h = nullptr;
    ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_PRINT, RESOURCEUSAGE_CONNECTABLE, &where, &h),
              DWORD(ERROR_SUCCESS));
    std::vector<uint8_t> buffer(16384);
    Listed first = Next(h, buffer);
    ASSERT_EQ(first.status, DWORD(ERROR_SUCCESS));
    // Shows that the first call really stopped early; otherwise the loop below would prove
    // nothing.
    EXPECT_LT(first.names.size(), size_t(kPrinters));
    std::vector<std::u16string> all = first.names;
    for (;;) {
        // Reusing the buffer overwrites the previous records, which is harmless because only the
        // copied names are kept.
        Listed more = Next(h, buffer);
        if (more.status == DWORD(ERROR_NO_MORE_ITEMS)) break;
        ASSERT_EQ(more.status, DWORD(ERROR_SUCCESS));
        all.insert(all.end(), more.names.begin(), more.names.end());
    }
    EXPECT_EQ(all.size(), size_t(kPrinters));
    // With the total above, this rules out a share repeated or lost where one call ends and the
    // next begins.
    EXPECT_EQ(std::set<std::u16string>(all.begin(), all.end()).size(), all.size());
    EXPECT_TRUE(std::find(all.begin(), all.end(), u"\\\\SERVER\\Office") != all.end());
    WNetCloseEnum(h);
}

}  // namespace
