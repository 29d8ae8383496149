// Loading the library, its function table, and an instance's life from
// enable to disable, including every failure on the way.
#include "driver_fixture.h"

using drvtest::DriverTest;

namespace {

// Adds nothing to the fixture; it gives these tests their own suite name.
class EnableTest : public DriverTest {};

TEST_F(EnableTest, EnableDriverChecksVersionAndSizeAndHandsOutTheTable) {
    // The first row is one below the NT 4 version and the second one byte short, so both limits
    // are tested at their edge. The last row shows that a newer engine with a larger structure is
    // accepted.
    struct Case {
        ULONG version;
        ULONG size;
        BOOL ok;
    } cases[] = {
        {0x1FFFF, sizeof(DRVENABLEDATA), FALSE},
        {DDI_DRIVER_VERSION_NT4, sizeof(DRVENABLEDATA) - 1, FALSE},
        {DDI_DRIVER_VERSION_NT4, sizeof(DRVENABLEDATA), TRUE},
        {DDI_DRIVER_VERSION_NT5_01, sizeof(DRVENABLEDATA) + 8, TRUE},
    };
    for (const Case& c : cases) {
        DRVENABLEDATA data{};
        SetLastError(0);
        EXPECT_EQ(enableDriver_(c.version, c.size, &data), c.ok) << std::hex << c.version;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_DRIVER_LEVEL));
            // The structure was zeroed above, so a null here means a refusal hands out no table.
            EXPECT_EQ(data.pdrvfn, nullptr);
            continue;
        }
        // The table is read after this call, so it has to outlive the disable.
        disableDriver_();  // balance the enable
        // The driver reports its own level, whatever newer version the engine asked with.
        EXPECT_EQ(data.iDriverVersion, ULONG(DDI_DRIVER_VERSION_NT4));
        // Must stop the test on failure, because the loop below reads 22 entries.
        ASSERT_EQ(data.c, 22u);
        // The order of the entries is checked as well as the set, so moving one in the driver's
        // table means changing this list.
        const ULONG order[22] = {0, 7, 1, 2, 3, 4, 18, 20, 19, 23, 32, 14, 15, 16, 17, 12, 33, 35, 24, 34, 37, 69};
        for (ULONG i = 0; i < 22; ++i) {
            EXPECT_EQ(data.pdrvfn[i].iFunc, order[i]) << i;
            EXPECT_NE(data.pdrvfn[i].pfn, nullptr) << i;
        }
    }
}

TEST_F(EnableTest, QueryDriverInfoAnswersUserModeAndTheSizeItNeeds) {
    // This entry is found by its export name, not through the function table.
    auto query = reinterpret_cast<PFN_DrvQueryDriverInfo>(GetProcAddress(module_, "DrvQueryDriverInfo"));
    ASSERT_NE(query, nullptr);
    // Starts at 7 so that the 1 expected below must have been written by the call.
    DWORD value = 7, needed = 0;
    EXPECT_TRUE(query(DRVQUERY_USERMODE, &value, sizeof(value), &needed));
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(needed, 4u);
    // One byte less than the answer takes. The needed size is reset first, so the 4 seen
    // afterwards was reported by the failing call itself.
    BYTE small[3] = {};
    needed = 0;
    EXPECT_FALSE(query(DRVQUERY_USERMODE, small, sizeof(small), &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, 4u);
    // A null buffer is refused even though the stated size is enough, and so is a query number
    // other than the user-mode one.
    EXPECT_FALSE(query(DRVQUERY_USERMODE, nullptr, 4, &needed));
    EXPECT_FALSE(query(2, &value, sizeof(value), &needed));
}

TEST_F(EnableTest, InstanceLivesFromEnableToDisableWithASurface) {
    // Taken after SetUp, so blocks belonging to the fixture and the loaded library are not counted
    // against the instance.
    const size_t heapBefore = plat::memory::LiveHeapBlocksAll();
    const size_t globalBefore = plat::memory::LiveGlobalBlocks();
    DEVINFO di{};
    PDEV* p = Enable(nullptr, nullptr, &di);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->dwSignature, PDEV_SIGNATURE);
    EXPECT_EQ(p->dwSignature2, PDEV_SIGNATURE);
    EXPECT_EQ(p->hPrinter, printer_);
    EXPECT_EQ(p->hModule, module_);
    EXPECT_EQ(p->hdev, hdev_);
    EXPECT_NE(p->pHalftoneData, nullptr);
    EXPECT_EQ(di.hpalDefault, p->hPalette);
    EXPECT_NE(gdi::eng::LookupPalette(p->hPalette), nullptr);

    // Follows the engine's order: the instance is completed with its device handle before a
    // surface is asked for.
    Fn<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV)(reinterpret_cast<DHPDEV>(p), hdev_);
    device_->dhpdev = reinterpret_cast<DHPDEV>(p);  // as the engine keeps it
    HSURF hs = Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(reinterpret_cast<DHPDEV>(p));
    ASSERT_NE(hs, nullptr);
    auto surface = gdi::eng::LookupSurface(hs);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->so.dhpdev, reinterpret_cast<DHPDEV>(p));
    EXPECT_EQ(surface->so.dhsurf, reinterpret_cast<DHSURF>(p));
    EXPECT_EQ(surface->so.sizlBitmap.cx, p->pagePaper.printableWidth);
    EXPECT_EQ(surface->so.sizlBitmap.cy, p->pagePaper.printableHeight);
    EXPECT_EQ(surface->so.iBitmapFormat, ULONG(BMF_1BPP));
    EXPECT_EQ(surface->hooks, 0x24FBu);
    // Drops the test's own reference, so that it does not hold the surface past the disable.
    surface.reset();
    Fn<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface)(reinterpret_cast<DHPDEV>(p));
    EXPECT_EQ(gdi::eng::LookupSurface(hs), nullptr);
    // Copied out first, since p must not be read after Disable.
    const HPALETTE pal = p->hPalette;
    Disable(p);
    EXPECT_EQ(gdi::eng::LookupPalette(pal), nullptr);
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), heapBefore);
    EXPECT_EQ(plat::memory::LiveGlobalBlocks(), globalBefore);
}

TEST_F(EnableTest, EveryFailedAllocationLeavesNothingBehind) {
    // Fail each allocation of an enable in turn. Those the instance needs
    // fail the enable; the others (custom form names) leave defaults. Either
    // way no block outlives the instance.
    for (plat::faults::Kind kind : {plat::faults::Kind::Heap, plat::faults::Kind::Global}) {
        // A trial run finds how many calls there are to fail. Calls made by Disable are counted
        // too; for those numbers the enable simply succeeds, because the failure is disarmed
        // before Disable runs.
        const uint32_t calls = drvtest::CountCalls(kind, [&] { Disable(Enable()); });
        // Without this a count of zero would skip the loop, and nothing would be tested.
        ASSERT_GT(calls, 0u) << plat::faults::Name(kind);
        int failures = 0;
        for (uint32_t n = 1; n <= calls; ++n) {
            const size_t heapBefore = plat::memory::LiveHeapBlocksAll();
            const size_t globalBefore = plat::memory::LiveGlobalBlocks();
            plat::faults::Arm(kind, n);
            PDEV* p = Enable();
            // Disarmed at once, so the failure can only strike inside the enable and not in the
            // clean-up or the checks.
            plat::faults::DisarmAll();
            if (p)
                Disable(p);
            else
                ++failures;
            // Both kinds of memory are compared whichever one failed, since a failed heap call may
            // strand a global block and the reverse.
            EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), heapBefore) << plat::faults::Name(kind) << " " << n;
            EXPECT_EQ(plat::memory::LiveGlobalBlocks(), globalBefore) << plat::faults::Name(kind) << " " << n;
        }
        // At least one failure must have reached the caller, or the injection never touched an
        // allocation the instance needs.
        EXPECT_GT(failures, 0) << plat::faults::Name(kind);
    }
}

TEST_F(EnableTest, InvalidInstancesAreRefused) {
    PDEV* p = Enable();
    ASSERT_NE(p, nullptr);
    // Only the second signature is broken; the first still matches, so a check of the first alone
    // would let the instance through. The value is put back before Disable, which needs a valid
    // instance.
    const DWORD saved = p->dwSignature2;
    p->dwSignature2 = 0;
    SetLastError(0);
    EXPECT_EQ(Fn<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface)(reinterpret_cast<DHPDEV>(p)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SURFOBJ so{};
    so.dhpdev = reinterpret_cast<DHPDEV>(p);
    EXPECT_FALSE(Fn<PFN_DrvStartDoc>(INDEX_DrvStartDoc)(&so, nullptr, 1));
    EXPECT_FALSE(Fn<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV)(reinterpret_cast<DHPDEV>(p), reinterpret_cast<DHPDEV>(p)));
    // Here there is no surface at all, and the answer is 0, the same as for an escape that is not
    // supported.
    EXPECT_EQ(Fn<PFN_DrvEscape>(INDEX_DrvEscape)(nullptr, QUERYESCSUPPORT, 0, nullptr, 0, nullptr), 0u);
    p->dwSignature2 = saved;
    Disable(p);
}

TEST_F(EnableTest, MissingHalftoneFileFailsTheEnable) {
    const std::u16string path = DriverFolder() + u"ZUDHT.BIN";
    // If the file stayed, the enable would succeed for the wrong reason, so the test stops here.
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    // Taken after the file is deleted, so only the refused enable lies between the two counts.
    const size_t heapBefore = plat::memory::LiveHeapBlocksAll();
    EXPECT_EQ(Enable(), nullptr);
    EXPECT_EQ(plat::memory::LiveHeapBlocksAll(), heapBefore);
    // The other group's file is still there.
    PDEV* p = Enable(nullptr, nullptr, nullptr, u"Some Other Printer");
    ASSERT_EQ(p, nullptr);  // the printer's driver is still group 1
}

}  // namespace
