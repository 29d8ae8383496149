/*
 * Checks the base that the kernel functions stand on: the handle table, the last error of each
 * thread, planned failures and the scaled clock. A small counting object goes through the table to
 * show when closing a handle reaches the object behind it. Armed faults and the clock scale
 * outlast a single call, so the tests that set them put them back at the end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "plat/clock.h"
#include "plat/faults.h"
#include "plat/handles.h"
#include "windows.h"

namespace {

// Adds one to the caller's counter when its handle is closed. The counter is not owned and must
// outlive the object.
class Probe : public plat::KernelObject {
public:
    explicit Probe(int* closed) : KernelObject(plat::ObjectKind::Other), closed_(closed) {}
    void OnHandleClosed() override { ++*closed_; }

private:
    int* closed_;
};

TEST(HandleTable, LookupCloseAndStaleHandles) {
    int closed = 0;
    // Handles may be open already, so the test compares with this count and not with zero.
    size_t before = plat::OpenHandleCount();
    HANDLE h = plat::InsertHandle(std::make_shared<Probe>(&closed));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_GE(reinterpret_cast<uintptr_t>(h), 0x1000u);
    EXPECT_EQ(plat::OpenHandleCount(), before + 1);
    EXPECT_NE(plat::LookupHandle(h), nullptr);
    // The handle is open but of another kind, which is reported like a bad handle.
    EXPECT_EQ(plat::LookupHandleAs<Probe>(h, plat::ObjectKind::Event), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closed, 1);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(plat::LookupHandle(h), nullptr);
    EXPECT_EQ(plat::OpenHandleCount(), before);
}

TEST(HandleTable, HandlesAreNotReused) {
    int closed = 0;
    HANDLE a = plat::InsertHandle(std::make_shared<Probe>(&closed));
    // Closed before the second insert, so that a table that reuses slots would have the chance to
    // return the same value.
    CloseHandle(a);
    HANDLE b = plat::InsertHandle(std::make_shared<Probe>(&closed));
    EXPECT_NE(a, b);
    CloseHandle(b);
}

TEST(LastError, IsPerThread) {
    SetLastError(5);
    DWORD seen = 0;
    std::thread([&] { seen = GetLastError(); }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Faults, FailsExactlyTheNthCall) {
    using plat::faults::Kind;
    // Calls are counted by kind: the Heap call does not use up one of the three, and the failure
    // comes once only.
    plat::faults::Arm(Kind::FileWrite, 3);
    EXPECT_FALSE(plat::faults::ShouldFail(Kind::Heap));
    EXPECT_FALSE(plat::faults::ShouldFail(Kind::FileWrite));
    EXPECT_FALSE(plat::faults::ShouldFail(Kind::FileWrite));
    EXPECT_TRUE(plat::faults::ShouldFail(Kind::FileWrite));
    EXPECT_FALSE(plat::faults::ShouldFail(Kind::FileWrite));
    plat::faults::DisarmAll();
}

TEST(Clock, ScaleSpeedsUpDeadlines) {
    double old = plat::clock::Scale();
    plat::clock::SetScale(1000.0);
    auto start = std::chrono::steady_clock::now();
    auto deadline = plat::clock::Deadline(5000);  // 5 simulated seconds
    // At a scale of 1000, 5000 simulated ms take 5 real ms; 50 leaves room for a slow machine.
    EXPECT_LT(deadline - start, std::chrono::milliseconds(50));
    uint64_t t0 = plat::clock::NowMs();
    std::this_thread::sleep_until(deadline);
    EXPECT_GE(plat::clock::NowMs() - t0, 4900u);
    plat::clock::SetScale(old);
    EXPECT_EQ(plat::clock::Deadline(0xFFFFFFFFu), std::chrono::steady_clock::time_point::max());
}

}  // namespace
