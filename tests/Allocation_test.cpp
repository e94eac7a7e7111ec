// SPDX-License-Identifier: MIT
// Where primitives live: every form of new and delete on the library's
// kinds and on a caller's, through every base, and across threads.
#include <Aggregate++.h>
#include <Primitive++.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

vectorf corner(int i, int k) { return vectorf(float(i), float(k), float(i * 3 + k)); }

trianglef *numbered(int i) { return new trianglef(corner(i, 0), corner(i, 1), corner(i, 2)); }

bool holds(const trianglef *t, int i) {
    const trianglef want(corner(i, 0), corner(i, 1), corner(i, 2));
    return std::memcmp(t->coords, want.coords, sizeof want.coords) == 0;
}

void freetree(primitivef *p) {
    if (auto *a = dynamic_cast<aggregatef *>(p))
        for (int32 i = 0; i < a->CountItems(); ++i)
            freetree(static_cast<primitivef *>(a->ItemAt(i)));
    delete p;
}

// A caller's kinds: larger than any slab block, the size of a triangle, and
// aligned beyond the default.
struct tagged : trianglef {
    char tag[100];
};
struct sametriangle : trianglef {
    using trianglef::trianglef;
};
struct alignas(64) aligned : pointf {
    float extra = 0;
};
// One with operators of its own, which win over the library's.
std::size_t gOwnNews = 0;
struct counted : pointf {
    static void *operator new(std::size_t size) {
        ++gOwnNews;
        return ::operator new(size);
    }
    static void operator delete(void *p) { ::operator delete(p); }
};

TEST(Allocation, DeletingThroughAnyBaseFreesOnlyThatObject) {
    std::vector<trianglef *> kept;
    std::vector<trianglef *> doomed;
    for (int i = 0; i < 3000; ++i) (i % 2 ? doomed : kept).push_back(numbered(i));
    // Every base a caller may hold: the kind, primitivef, BArchivable.
    for (std::size_t i = 0; i < doomed.size(); ++i) {
        switch (i % 3) {
            case 0:
                delete doomed[i];
                break;
            case 1:
                delete static_cast<primitivef *>(doomed[i]);
                break;
            default:
                delete static_cast<BArchivable *>(doomed[i]);
                break;
        }
    }
    // The freed blocks are taken by other kinds of other sizes; the
    // triangles still alive keep their vertices.
    std::vector<primitivef *> others;
    for (int i = 0; i < 1500; ++i) {
        others.push_back(new quadf);
        others.push_back(new pointf(corner(i, 7)));
        auto *a = new aggregatef;
        *a << others.back();
        others.push_back(a);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(holds(kept[i], int(2 * i))) << i;
    for (primitivef *p : others) {
        if (auto *a = dynamic_cast<aggregatef *>(p)) {
            delete static_cast<BList *>(a);  // an aggregate through its list base
        } else {
            delete p;
        }
    }
    for (trianglef *t : kept) delete t;
}

TEST(Allocation, CallerKindsOfAnySizeAndAlignment) {
    std::vector<primitivef *> made;
    for (int i = 0; i < 200; ++i) {
        auto *t = new tagged;
        std::memset(t->tag, i, sizeof t->tag);
        made.push_back(t);
        made.push_back(new sametriangle(corner(i, 0), corner(i, 1), corner(i, 2)));
        auto *a = new aligned;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 64, 0u);
        made.push_back(a);
    }
    for (std::size_t i = 0; i < made.size(); i += 3) {
        const auto *t = static_cast<const tagged *>(made[i]);
        for (char c : t->tag) ASSERT_EQ(c, char(i / 3));
        EXPECT_TRUE(holds(static_cast<trianglef *>(made[i + 1]), int(i / 3)));
    }
    for (primitivef *p : made) delete p;

    gOwnNews = 0;
    primitivef *c = new counted;
    EXPECT_EQ(gOwnNews, 1u);
    delete c;
}

TEST(Allocation, NothrowPlacementAndArrayForms) {
    trianglef *t = new (std::nothrow) trianglef(corner(1, 0), corner(1, 1), corner(1, 2));
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(holds(t, 1));
    delete t;

    alignas(trianglef) unsigned char room[sizeof(trianglef)];
    trianglef *placed = new (room) trianglef(corner(2, 0), corner(2, 1), corner(2, 2));
    EXPECT_EQ(static_cast<void *>(placed), static_cast<void *>(room));
    EXPECT_TRUE(holds(placed, 2));
    placed->~trianglef();

    auto *many = new quadf[8];
    EXPECT_EQ(many[7].coords[3].y, 1.0f);
    delete[] many;
}

// Scenes made on worker threads and freed on another thread, some after the
// thread that made them has ended, while the workers go on allocating.
TEST(Allocation, ScenesFreedOnOtherThreadsAndAfterTheirThreadEnds) {
    std::mutex                mutex;
    std::vector<aggregatef *> handed;
    auto                      worker = [&](int seed) {
        for (int round = 0; round < 20; ++round) {
            auto *a = new aggregatef;
            for (int i = 0; i < 500; ++i) *a << numbered(seed * 100000 + round * 500 + i);
            std::lock_guard<std::mutex> lock(mutex);
            handed.push_back(a);
        }
    };
    std::vector<std::thread> threads;
    for (int seed = 0; seed < 4; ++seed) threads.emplace_back(worker, seed);
    std::size_t freed = 0;
    while (freed < 80) {
        aggregatef *a = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!handed.empty()) {
                a = handed.back();
                handed.pop_back();
            }
        }
        if (!a) {
            std::this_thread::yield();
            continue;
        }
        const auto *first = static_cast<const trianglef *>(a->ItemAt(0));
        const int   base = int(first->coords[0].x);
        for (int32 i = 0; i < a->CountItems(); ++i)
            ASSERT_TRUE(holds(static_cast<const trianglef *>(a->ItemAt(i)), base + i));
        freetree(a);
        ++freed;
        if (freed == 40)
            for (std::thread &t : threads) t.join();
    }
}

}  // namespace
