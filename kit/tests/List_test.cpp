// SPDX-License-Identifier: MIT
#include <List.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "AddressLimit.h"

namespace {

// Packs a small integer into a pointer, so that the tests can tell items apart without allocating
// anything. The list must treat its items as opaque values: dereferencing one would crash.
// Contents turns them back into integers, so that a whole list compares with a vector in one
// check.
void *Item(intptr_t i) { return reinterpret_cast<void *>(i); }

std::vector<intptr_t> Contents(const BList &list) {
    std::vector<intptr_t> out;
    for (int32 i = 0; i < list.CountItems(); ++i)
        out.push_back(reinterpret_cast<intptr_t>(list.ItemAt(i)));
    return out;
}

TEST(List, WorksForEveryBlockSizeIncludingZeroAndNegative) {
    for (int32 blockSize : {20, 1, 0, -1, -1000}) {
        SCOPED_TRACE(blockSize);
        BList list(blockSize);
        EXPECT_TRUE(list.IsEmpty());
        // Item i lands at index i - 1, and 100 items make the list grow past each of these block
        // sizes.
        for (intptr_t i = 1; i <= 100; ++i) ASSERT_TRUE(list.AddItem(Item(i)));
        EXPECT_EQ(list.CountItems(), 100);
        for (intptr_t i = 1; i <= 100; ++i)
            ASSERT_EQ(list.ItemAt(static_cast<int32>(i - 1)), Item(i));
    }
}

// The block size is a growth step only: however large, the first item does
// not reserve room for billions (INT32_MAX pointers would be 16 GiB).
TEST(List, AHugeBlockSizeReservesABoundedStep) {
    for (int32 blockSize : {INT32_MAX, INT32_MAX / 2, 1 << 20}) {
        SCOPED_TRACE(blockSize);
        BList list(blockSize);
        ASSERT_TRUE(list.AddItem(Item(1)));
        // Items() has to be the start of the malloc block for this call to be valid. With 8-byte
        // pointers 65536 of them take 512 KiB, under the 1 MiB bound, while a full step of 1 << 20
        // would take 8 MiB.
        EXPECT_LE(malloc_usable_size(list.Items()), size_t(1) << 20);  // 65536 pointers, rounded up
        for (intptr_t i = 2; i <= 1000; ++i) ASSERT_TRUE(list.AddItem(Item(i)));
        EXPECT_EQ(Contents(list).back(), 1000);
    }
}

// Appends until memory runs out under an address-space cap: the append that
// cannot grow says so, and leaves every item before it in place.
TEST(List, AddItemReportsAFailedGrowthAndKeepsTheItems) {
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    // The lambda runs in a forked child, where a failed gtest check would not reach the parent, so
    // it reports through its bool result.
    const bool failedcleanly = withaddresslimit(size_t(64) << 20, [] {
        BList list;
        for (intptr_t i = 1; i <= (intptr_t(1) << 26); ++i) {
            if (list.AddItem(Item(i))) continue;
            // When adding item i fails, items 1 to i - 1 must remain: the count, the first and the
            // last are checked.
            return list.CountItems() == i - 1 && list.ItemAt(0) == Item(1) &&
                   list.LastItem() == Item(i - 1);
        }
        return false;  // 512 MiB of pointers under a 64 MiB cap
    });
    EXPECT_TRUE(failedcleanly);
}

TEST(List, GrowsToAMillionItemsInOrder) {
    BList       list;
    const int32 n = 1000000;
    for (int32 i = 0; i < n; ++i) ASSERT_TRUE(list.AddItem(Item(i + 1)));
    ASSERT_EQ(list.CountItems(), n);
    void **items = list.Items();
    for (int32 i = 0; i < n; ++i) ASSERT_EQ(items[i], Item(i + 1));
    EXPECT_EQ(list.FirstItem(), Item(1));
    EXPECT_EQ(list.LastItem(), Item(n));
}

TEST(List, InsertsAndRemovesAtAnyIndex) {
    BList list;
    list.AddItem(Item(1));
    list.AddItem(Item(3));
    EXPECT_TRUE(list.AddItem(Item(2), 1));
    EXPECT_TRUE(list.AddItem(Item(0), 0));
    // Index 4 equals the count at this point, which appends. With five items in the list, the 6
    // below is one past the last index allowed.
    EXPECT_TRUE(list.AddItem(Item(4), 4));
    EXPECT_FALSE(list.AddItem(Item(9), 6));
    EXPECT_FALSE(list.AddItem(Item(9), -1));
    EXPECT_EQ(Contents(list), (std::vector<intptr_t>{0, 1, 2, 3, 4}));
    // Item(0) is itself a null pointer, so this result looks like the out-of-range ones below; the
    // Contents check after them shows that 0 really went. The int32 cast selects removal by index
    // rather than by item.
    EXPECT_EQ(list.RemoveItem(int32(0)), Item(0));
    EXPECT_EQ(list.RemoveItem(int32(9)), nullptr);
    EXPECT_EQ(list.RemoveItem(int32(-1)), nullptr);
    EXPECT_TRUE(list.RemoveItem(Item(3)));
    EXPECT_FALSE(list.RemoveItem(Item(3)));
    EXPECT_EQ(Contents(list), (std::vector<intptr_t>{1, 2, 4}));
    EXPECT_EQ(list.IndexOf(Item(4)), 2);
    EXPECT_EQ(list.IndexOf(Item(7)), -1);
    EXPECT_TRUE(list.HasItem(Item(2)));
    EXPECT_FALSE(list.HasItem(Item(0)));
}

TEST(List, GivesNullOutsideItsRange) {
    BList list;
    EXPECT_EQ(list.ItemAt(0), nullptr);
    EXPECT_EQ(list.FirstItem(), nullptr);
    EXPECT_EQ(list.LastItem(), nullptr);
    list.AddItem(Item(5));
    EXPECT_EQ(list.ItemAt(-1), nullptr);
    EXPECT_EQ(list.ItemAt(1), nullptr);
    list.MakeEmpty();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.ItemAt(0), nullptr);
    EXPECT_TRUE(list.AddItem(Item(6)));
    EXPECT_EQ(list.FirstItem(), Item(6));
}

TEST(List, CopiesHoldTheSameItemsInTheSameOrder) {
    BList original(0);
    for (intptr_t i = 1; i <= 50; ++i) original.AddItem(Item(i));
    BList copied(original);
    BList assigned(3);
    // The target holds an item of its own, which assignment must replace rather than keep in
    // front.
    assigned.AddItem(Item(99));
    assigned = original;
    // Changing the original after both copies were made shows that neither shares its array.
    original.RemoveItem(int32(0));
    original.AddItem(Item(77));
    std::vector<intptr_t> expected;
    for (intptr_t i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(Contents(copied), expected);
    EXPECT_EQ(Contents(assigned), expected);
    const BList &same = assigned;  // self-assignment, spelt so compilers let it be
    assigned = same;
    EXPECT_EQ(Contents(assigned), expected);
    BList empty;
    assigned = empty;
    EXPECT_TRUE(assigned.IsEmpty());
    BList copyOfEmpty(empty);
    EXPECT_TRUE(copyOfEmpty.IsEmpty());
}

struct Visit {
    std::vector<intptr_t> seen;
    intptr_t              stopAt;
};

// Returning true ends the walk, after the item has been recorded: with stopAt 2 the items seen are
// 1 and 2.
bool Record(void *item, void *arg) {
    Visit *v = static_cast<Visit *>(arg);
    v->seen.push_back(reinterpret_cast<intptr_t>(item));
    return reinterpret_cast<intptr_t>(item) == v->stopAt;
}

// The callback form without an argument has nowhere else to record, so the test clears this before
// its walk.
std::vector<intptr_t> gSeen;

bool RecordUntilThree(void *item) {
    gSeen.push_back(reinterpret_cast<intptr_t>(item));
    return reinterpret_cast<intptr_t>(item) == 3;
}

TEST(List, DoForEachVisitsInOrderAndStopsWhenTheCallbackSaysSo) {
    BList list;
    for (intptr_t i = 1; i <= 5; ++i) list.AddItem(Item(i));
    // No item is 0, so this walk never stops early.
    Visit all{{}, 0};
    list.DoForEach(Record, &all);
    EXPECT_EQ(all.seen, (std::vector<intptr_t>{1, 2, 3, 4, 5}));
    Visit some{{}, 2};
    list.DoForEach(Record, &some);
    EXPECT_EQ(some.seen, (std::vector<intptr_t>{1, 2}));
    gSeen.clear();
    list.DoForEach(RecordUntilThree);
    EXPECT_EQ(gSeen, (std::vector<intptr_t>{1, 2, 3}));
    // A bare nullptr would not say which overload is meant, hence the casts. A null callback must
    // simply return.
    list.DoForEach(static_cast<bool (*)(void *)>(nullptr));
    list.DoForEach(static_cast<bool (*)(void *, void *)>(nullptr), nullptr);
}

}  // namespace
