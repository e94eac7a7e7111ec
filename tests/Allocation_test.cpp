// SPDX-License-Identifier: MIT
// Where primitives live: the global allocation, as the application sees it
// (its own replaced operator new, the global forms of delete, its placement
// forms, its address-space limit), every form of new and delete on the
// library's kinds and on a caller's, through every base, and across threads.
#include <Aggregate++.h>
#include <Primitive++.h>

#include "AddressLimit.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// This program replaces the global operator new and delete, as an
// application's leak counter or quota allocator does, and keeps the last
// blocks each handed out and took back.
namespace {

constexpr unsigned kKept = 1024;

struct blockring {
    std::atomic<unsigned> next{0};
    std::atomic<void *>   blocks[kKept] = {};

    void add(void *block) {
        blocks[next.fetch_add(1, std::memory_order_relaxed) % kKept].store(
            block, std::memory_order_relaxed);
    }
    bool has(const void *block) const {
        for (const auto &b : blocks)
            if (b.load(std::memory_order_relaxed) == block) return true;
        return false;
    }
    void clear() {
        for (auto &b : blocks) b.store(nullptr, std::memory_order_relaxed);
    }
};

blockring gNewed;
blockring gDeleted;

void *newblock(std::size_t size) noexcept {
    void *block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) gNewed.add(block);
    return block;
}

// Kept out of line: inlined into a delete, it would show the compiler free()
// of a block from operator new, which it warns of.
__attribute__((noinline)) void deleteblock(void *block) noexcept {
    if (block != nullptr) gDeleted.add(block);
    std::free(block);
}

}  // namespace

// Every form but the aligned ones, which keep the runtime's own pair.
void *operator new(std::size_t size) {
    void *block = newblock(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void *operator new[](std::size_t size) { return ::operator new(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return newblock(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return newblock(size); }
void  operator delete(void *block) noexcept { deleteblock(block); }
void  operator delete[](void *block) noexcept { deleteblock(block); }
void  operator delete(void *block, std::size_t) noexcept { deleteblock(block); }
void  operator delete[](void *block, std::size_t) noexcept { deleteblock(block); }
void  operator delete(void *block, const std::nothrow_t &) noexcept { deleteblock(block); }
void  operator delete[](void *block, const std::nothrow_t &) noexcept { deleteblock(block); }

// A caller's placement forms: an arena, and the debug-new idiom that tags
// each block with where it was made.
namespace {

struct arena {
    alignas(std::max_align_t) unsigned char room[1024];
    std::size_t used = 0;
};

const char *gTaggedFile = nullptr;
int         gTaggedLine = 0;

}  // namespace

void *operator new(std::size_t size, arena &from) {
    const std::size_t rounded =
        (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (rounded > sizeof from.room - from.used) throw std::bad_alloc();
    void *block = from.room + from.used;
    from.used += rounded;
    return block;
}

void operator delete(void *, arena &) noexcept {}

void *operator new(std::size_t size, const char *file, int line) {
    gTaggedFile = file;
    gTaggedLine = line;
    return ::operator new(size);
}

void operator delete(void *block, const char *, int) noexcept { ::operator delete(block); }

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

// A caller's kinds: larger than any of the library's, the size of a
// triangle, and aligned beyond the default.
struct tagged : trianglef {
    char tag[100];
};
struct sametriangle : trianglef {
    using trianglef::trianglef;
};
struct alignas(64) aligned : pointf {
    float extra = 0;
};
// One with operators of its own, which win over the global ones.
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

// A caller's kind that is a message too: of its two bases only the message
// brings allocation functions of its own.
struct messagepoint : pointf, BMessage {
    messagepoint() : BMessage(0x6D706E74) {}  // 'mpnt'
};

BMessage archived(const primitivef &item) {
    BMessage archive;
    EXPECT_EQ(item.Archive(&archive), B_OK);
    return archive;
}

// Every primitive, whoever makes it, is a block of the program's own global
// operator new and goes back to its operator delete, so that the
// application's counters see all of them.
TEST(Allocation, TheProgramsGlobalOperatorsSeeEveryPrimitive) {
    aggregatef scene;
    trianglef  triangle(corner(1, 0), corner(1, 1), corner(1, 2));
    pointf     point(corner(2, 0));
    quadf      quad;
    scene << &triangle;
    scene << &point;
    scene << &quad;
    BMessage pointarchive = archived(point);
    BMessage trianglearchive = archived(triangle);
    BMessage quadarchive = archived(quad);
    BMessage scenearchive = archived(scene);

    struct maker {
        const char                   *name;
        std::function<primitivef *()> make;
    };
    const maker makers[] = {
        {"new pointf", [] { return new pointf; }},
        {"new trianglef", [] { return new trianglef; }},
        {"new quadf", [] { return new quadf; }},
        {"new aggregatef", [] { return new aggregatef; }},
        {"a caller's kind the size of a triangle", [] { return new sametriangle; }},
        {"a caller's larger kind", [] { return new tagged; }},
        {"pointf::Instantiate", [&] { return pointf::Instantiate(&pointarchive); }},
        {"trianglef::Instantiate", [&] { return trianglef::Instantiate(&trianglearchive); }},
        {"quadf::Instantiate", [&] { return quadf::Instantiate(&quadarchive); }},
        {"aggregatef::operator+", [&] { return scene + scene; }},
    };
    for (const maker &m : makers) {
        gNewed.clear();
        gDeleted.clear();
        primitivef *made = m.make();
        void       *block = dynamic_cast<void *>(made);
        EXPECT_TRUE(gNewed.has(block)) << m.name;
        delete made;
        EXPECT_TRUE(gDeleted.has(block)) << m.name;
    }

    // The reader's aggregate and every member it builds.
    gNewed.clear();
    primitivef *tree = aggregatef::Instantiate(&scenearchive);
    auto       *rebuilt = dynamic_cast<aggregatef *>(tree);
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_EQ(rebuilt->CountItems(), 3);
    EXPECT_TRUE(gNewed.has(dynamic_cast<void *>(tree)));
    for (int32 i = 0; i < rebuilt->CountItems(); ++i)
        EXPECT_TRUE(gNewed.has(rebuilt->ItemAt(i))) << "member " << i;
    freetree(tree);
}

// The global forms of delete take a primitive, and the C allocator knows its
// block.
TEST(Allocation, GlobalDeleteFormsAndTheCAllocatorTakeAPrimitive) {
    primitivef *triangle = new trianglef(corner(3, 0), corner(3, 1), corner(3, 2));
    ::delete triangle;

    pointf *point = new pointf(corner(4, 0));
    point->~pointf();
    ::operator delete(point);

    struct sized {
        primitivef *made;
        std::size_t size;
    };
    const sized blocks[] = {{new pointf, sizeof(pointf)},
                            {new trianglef, sizeof(trianglef)},
                            {new quadf, sizeof(quadf)}};
    for (const sized &b : blocks) {
        EXPECT_GE(malloc_usable_size(b.made), b.size);
        delete b.made;
    }
}

TEST(Allocation, CallersPlacementFormsAndAKindThatIsAMessageToo) {
    arena   pool;
    pointf *point = new (pool) pointf(corner(5, 0));
    quadf  *quad = new (pool) quadf;
    EXPECT_EQ(static_cast<void *>(point), static_cast<void *>(pool.room));
    EXPECT_EQ(point->coords[0].z, 15.0f);
    EXPECT_EQ(quad->coords[3].y, 1.0f);
    quad->~quadf();
    point->~pointf();

    const int  line = __LINE__ + 1;
    trianglef *tagged = new (__FILE__, line) trianglef();
    EXPECT_STREQ(gTaggedFile, __FILE__);
    EXPECT_EQ(gTaggedLine, line);
    EXPECT_EQ(tagged->coords[2].y, 1.0f);
    delete tagged;

    // Deleted through either base.
    for (bool asprimitive : {true, false}) {
        auto *both = new messagepoint;
        both->coords[0] = corner(6, 0);
        EXPECT_EQ(both->AddInt32("n", 7), B_OK);
        int32 n = 0;
        EXPECT_EQ(both->FindInt32("n", &n), B_OK);
        EXPECT_EQ(n, 7);
        EXPECT_EQ(both->coords[0].z, 18.0f);
        if (asprimitive) {
            delete static_cast<primitivef *>(both);
        } else {
            delete static_cast<BMessage *>(both);
        }
    }
}

// A primitive takes no address space beyond its block: a process capped
// 5 GiB above its size still gets 2 GiB from malloc after making one.
TEST(Allocation, PrimitivesLeaveTheAddressSpaceToTheApplication) {
    if (!addresslimitworks()) GTEST_SKIP() << "the checker manages the address space";
    if (sizeof(void *) < 8) GTEST_SKIP() << "a 32-bit address space has no 5 GiB";
    const std::size_t gib = std::size_t(1) << 30;
    EXPECT_TRUE(withaddresslimit(5 * gib, [gib] {
        primitivef *point = new pointf;
        void       *room = std::malloc(2 * gib);
        const bool  given = room != nullptr;
        std::free(room);
        delete point;
        return given;
    }));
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
