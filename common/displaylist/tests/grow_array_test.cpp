#include "test_util.h"

namespace {

using dltest::FakeHost;

// Growth goes to the next multiple of the step that holds the request, or
// to twice the capacity when that is more, never past what one stream may
// hold.
TEST(GrowArray, GrowthSteps) {
    struct Case {
        WORD itemSize, step, initial;
        std::vector<DWORD> appends;
        std::vector<WORD> capacities;  // after each append
    } cases[] = {
        {1, 4000, 100, {100, 1, 3899, 1}, {100, 4000, 4000, 8000}},
        {1, 4000, 100, {64000, 512}, {64000, 64512}},  // the last step stops at 0xFC00 bytes
        {4, 4000, 100, {16001}, {16128}},
        {2, 4000, 100, {4000, 28256}, {4000, 32256}},
        {8, 1, 0, {1, 2, 5}, {1, 3, 8}},
        {1, 1000, 1000, {1000, 1, 1000, 1000, 2000}, {1000, 2000, 4000, 4000, 8000}},  // doubling
        {1, 1000, 40000, {40001}, {64512}},  // doubling stops at the limit too
    };
    for (const Case& c : cases) {
        FakeHost host;
        GrowArray a(&host, c.itemSize, c.step, c.initial);
        EXPECT_EQ(a.Capacity(), c.initial);
        DWORD total = 0;
        for (size_t i = 0; i < c.appends.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "item size " << c.itemSize << ", append " << i);
            ASSERT_TRUE(a.Append(nullptr, c.appends[i]));
            total += c.appends[i];
            EXPECT_EQ(a.Count(), total);
            EXPECT_EQ(a.Bytes(), total * c.itemSize);
            EXPECT_EQ(a.Capacity(), c.capacities[i]);
        }
        EXPECT_FALSE(host.outOfMemory);
    }
}

// The host's memory is not zeroed (the fake fills it): what an array hands
// over is exactly what was appended, zeroes where none were given, across
// growth and room appended for the caller to write.
TEST(GrowArray, OnlyAppendedBytesAreHandedOverFromUnzeroedMemory) {
    FakeHost host;
    GrowArray a(&host, 4, 10, 2);
    std::vector<BYTE> expected;
    const BYTE item[4] = {1, 2, 3, 4};
    struct Step {
        enum { Items, Zeroes, Room } how;
        DWORD count;
    } const steps[] = {{Step::Items, 1}, {Step::Zeroes, 3}, {Step::Room, 5}, {Step::Zeroes, 40}, {Step::Room, 1},
                       {Step::Items, 1}, {Step::Room, 300}};
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "append of " << s.count);
        const WORD before = a.Bytes();
        if (s.how == Step::Items) {
            ASSERT_TRUE(a.Append(item, s.count));
            expected.insert(expected.end(), item, item + 4);
        } else if (s.how == Step::Zeroes) {
            ASSERT_TRUE(a.Append(nullptr, s.count));
            expected.insert(expected.end(), 4 * s.count, 0);
        } else {
            BYTE* room = a.AppendRoom(s.count);
            ASSERT_EQ(room, a.Data() + before);
            for (DWORD i = 0; i < 4 * s.count; ++i) room[i] = static_cast<BYTE>(i * 7);
            for (DWORD i = 0; i < 4 * s.count; ++i) expected.push_back(static_cast<BYTE>(i * 7));
        }
        ASSERT_EQ(a.Bytes(), expected.size());
        EXPECT_EQ(std::vector<BYTE>(a.Data(), a.Data() + a.Bytes()), expected);
    }
    EXPECT_EQ(a.AppendRoom(0), nullptr);
    host.FailHeapAt(1);
    const WORD count = a.Count();
    EXPECT_EQ(a.AppendRoom(a.Capacity() - count + 1), nullptr);  // growth fails: nothing appended
    EXPECT_EQ(a.Count(), count);
    EXPECT_TRUE(host.outOfMemory);
}

TEST(GrowArray, KeepsItemsAcrossGrowth) {
    FakeHost host;
    GrowArray a(&host, 2, 4000, 100);
    for (WORD i = 0; i < 5000; ++i) {
        BYTE item[2] = {static_cast<BYTE>(i >> 8), static_cast<BYTE>(i)};
        ASSERT_TRUE(a.Append(item, 1));
    }
    for (WORD i = 0; i < 5000; i += 499) EXPECT_EQ(GetBE16(static_cast<BYTE*>(a.ItemAt(i))), i);
    EXPECT_EQ(a.ItemAt(5000), nullptr);
    EXPECT_EQ(host.LiveHeapBlocks(), 1u);  // the old blocks were freed
}

TEST(GrowArray, FailedGrowthKeepsOldDataAndMarksTheInstance) {
    FakeHost host;
    GrowArray a(&host, 1, 4000, 100);
    const BYTE first[3] = {7, 8, 9};
    ASSERT_TRUE(a.Append(first, 3));
    host.FailHeapAt(1);
    EXPECT_FALSE(a.Append(nullptr, 98));
    EXPECT_TRUE(host.outOfMemory);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.Capacity(), 100);
    EXPECT_EQ(Bytes(a.Data(), a.Data() + 3), Bytes(first, first + 3));
}

TEST(GrowArray, AppendPastTheLimitIsDroppedWithoutAllocating) {
    FakeHost host;
    GrowArray a(&host, 4, 4000, 100);
    ASSERT_TRUE(a.Append(nullptr, 16000));
    host.FailHeapAt(0);  // restart the call count
    EXPECT_FALSE(a.Append(nullptr, 129));
    EXPECT_EQ(host.HeapCalls(), 0);
    EXPECT_TRUE(host.outOfMemory);
    EXPECT_EQ(a.Count(), 16000);
    EXPECT_TRUE(a.Append(nullptr, 128));  // exactly up to the limit still fits
}

TEST(GrowArray, InitialAllocationFailureGrowsLater) {
    FakeHost host;
    host.FailHeapAt(1);
    GrowArray a(&host, 1, 4000, 100);
    EXPECT_EQ(a.Capacity(), 0);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_TRUE(a.Append(nullptr, 1));
    EXPECT_EQ(a.Capacity(), 4000);
}

}  // namespace
