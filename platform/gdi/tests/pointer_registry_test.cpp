// The registry of driver-visible records: answers follow every addition
// and removal, also where a thread's last answer is kept, and across
// registries and threads.
#include <gtest/gtest.h>

#include <thread>

#include "pointer_registry.h"

namespace {

using gdi::eng::PointerRegistry;

struct Rec {
    int v;
};

TEST(PointerRegistry, AnswersFollowEveryChange) {
    PointerRegistry<Rec, int> a, b;
    Rec k1{1}, k2{2};
    int o1 = 10, o2 = 20, o3 = 30;
    enum Op { Add, Remove, None };
    struct Step {
        Op op;
        PointerRegistry<Rec, int>* registry;
        Rec* key;
        int* object;
        PointerRegistry<Rec, int>* asked;
        Rec* askedKey;
        int* expected;
    } const steps[] = {
        {None, nullptr, nullptr, nullptr, &a, &k1, nullptr},  // never added
        {Add, &a, &k1, &o1, &a, &k1, &o1},
        {None, nullptr, nullptr, nullptr, &a, &k1, &o1},      // asked again
        {None, nullptr, nullptr, nullptr, &b, &k1, nullptr},  // another registry, same key
        {Add, &a, &k2, &o2, &a, &k1, &o1},                    // another key added meanwhile
        {Remove, &a, &k1, nullptr, &a, &k1, nullptr},         // removed right after being asked
        {Add, &a, &k1, &o3, &a, &k1, &o3},                    // the same address, a new record
        {Add, &b, &k1, &o2, &a, &k1, &o3},
        {None, nullptr, nullptr, nullptr, &b, &k1, &o2},
        {Remove, &b, &k1, nullptr, &b, &k1, nullptr},
        {None, nullptr, nullptr, nullptr, &a, &k1, &o3},
        {None, nullptr, nullptr, nullptr, &a, &k2, &o2},
        {None, nullptr, nullptr, nullptr, &a, nullptr, nullptr},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        if (s.op == Add) s.registry->Add(s.key, s.object);
        if (s.op == Remove) s.registry->Remove(s.key);
        EXPECT_EQ(s.asked->Find(s.askedKey), s.expected) << "step " << i;
    }
}

TEST(PointerRegistry, ChangesByAnotherThreadAreSeen) {
    PointerRegistry<Rec, int> r;
    Rec k{1};
    int o1 = 1, o2 = 2;
    r.Add(&k, &o1);
    ASSERT_EQ(r.Find(&k), &o1);  // kept by this thread
    std::thread([&] { r.Remove(&k); }).join();
    EXPECT_EQ(r.Find(&k), nullptr);
    std::thread([&] { r.Add(&k, &o2); }).join();
    EXPECT_EQ(r.Find(&k), &o2);
    // A registry made where one was destroyed does not answer the old one's records.
    auto* first = new PointerRegistry<Rec, int>;
    first->Add(&k, &o1);
    ASSERT_EQ(first->Find(&k), &o1);
    first->~PointerRegistry();
    auto* second = new (first) PointerRegistry<Rec, int>;
    EXPECT_EQ(second->Find(&k), nullptr);
    second->~PointerRegistry();
    ::operator delete(first);
}

}  // namespace
