// SPDX-License-Identifier: MIT
// The per-thread slabs behind the primitives' operator new, tested directly:
// this program builds its own copy of the allocator.
#include "Slab.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

std::uintptr_t address(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

long pagefaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Whether this system frees pages lazily at all (Linux 4.5 and later).
bool lazyfree() {
#ifdef MADV_FREE
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool refused = madvise(p, page, MADV_FREE) != 0;
    munmap(p, page);
    return !refused;
#else
    return false;
#endif
}

TEST(Slab, PacksBlocksTogetherAndReusesAFreedOne) {
    if (!slab::active()) GTEST_SKIP() << "slabs are off in this build or under valgrind";
    std::vector<void *> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(slab::allocate(48));
    int adjacent = 0;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_TRUE(slab::owns(blocks[i]));
        EXPECT_EQ(address(blocks[i]) % 16, 0u);
        if (address(blocks[i]) - address(blocks[i - 1]) == 48) ++adjacent;
    }
    // Only a chunk boundary breaks the run.
    EXPECT_GE(adjacent, 990);
    void *freed = blocks[500];
    slab::release(freed);
    void *again = slab::allocate(48);
    EXPECT_EQ(again, freed);
    blocks[500] = again;
    for (void *b : blocks) slab::release(b);
}

TEST(Slab, OtherSizesAndForeignBlocksUseTheGeneralAllocator) {
    for (std::size_t size : {65u, 100u, 4096u}) {
        void *p = slab::allocate(size);
        EXPECT_FALSE(slab::owns(p)) << size;
        std::memset(p, 0xA5, size);
        slab::release(p);
    }
    // Blocks of the global operator new, of a slab size, are told apart by
    // their address and freed by the global operator delete.
    void *foreign = ::operator new(48);
    EXPECT_FALSE(slab::owns(foreign));
    slab::release(foreign);
    slab::release(nullptr);
    void *small = slab::tryallocate(8);
    ASSERT_NE(small, nullptr);
    slab::release(small);
}

TEST(Slab, ThreadExitReturnsTheChunksOfFreedBlocks) {
    if (!slab::active()) GTEST_SKIP() << "slabs are off in this build or under valgrind";
    const std::size_t   before = slab::chunksinuse();
    std::vector<void *> kept;
    std::thread([&kept] {
        std::vector<void *> blocks;
        for (int i = 0; i < 20000; ++i) blocks.push_back(slab::allocate(24));
        for (void *b : blocks) slab::release(b);
        // These outlive the thread and are freed on another one.
        for (int i = 0; i < 20000; ++i) kept.push_back(slab::allocate(56));
    }).join();
    EXPECT_GT(slab::chunksinuse(), before);
    for (void *b : kept) slab::release(b);
    // The next thread adopts the ended thread's heap and, at its own exit,
    // takes the freed blocks back and returns their chunks.
    std::thread([] { slab::release(slab::allocate(24)); }).join();
    EXPECT_EQ(slab::chunksinuse(), before);
}

// One thread allocates, another frees: the blocks go home and are used
// again there, so the chunks in use stay bounded by what is live at once.
TEST(Slab, BlocksFreedOnAnotherThreadAreReusedAtHome) {
    if (!slab::active()) GTEST_SKIP() << "slabs are off in this build or under valgrind";
    const std::size_t               before = slab::chunksinuse();
    const int                       kRounds = 60, kBatch = 5000;
    std::mutex                      mutex;
    std::condition_variable         changed;
    std::deque<std::vector<void *>> queue;
    bool                            done = false;
    std::size_t                     most = 0;
    std::thread                     maker([&] {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<void *> batch;
            for (int i = 0; i < kBatch; ++i) batch.push_back(slab::allocate(48));
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return queue.size() < 2; });
            queue.push_back(std::move(batch));
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    });
    for (;;) {
        std::vector<void *>          batch;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done || !queue.empty(); });
        if (queue.empty()) break;
        batch = std::move(queue.front());
        queue.pop_front();
        changed.notify_all();
        lock.unlock();
        for (void *b : batch) slab::release(b);
        most = std::max(most, slab::chunksinuse() - before);
    }
    maker.join();
    // At most four batches live at once (one being made, two queued, one
    // being freed), four chunks each, and a spare per list.
    EXPECT_LE(most, 4u * (kBatch * 48 / 65472 + 1) + 2);
    // The last batches may have come home after the maker ended; the next
    // thread to end takes them back.
    std::thread([] { slab::release(slab::allocate(48)); }).join();
    EXPECT_EQ(slab::chunksinuse(), before);
}

// A scene bigger than the chunks kept warm, freed and made again: the
// chunks beyond the warm ones were given back lazily, so the second scene
// finds their pages still there (unless the system ran short meanwhile) and
// reads back what it wrote.
TEST(Slab, ASceneMadeAgainFindsItsPagesStillThere) {
    if (!slab::active()) GTEST_SKIP() << "slabs are off in this build or under valgrind";
    if (!lazyfree()) GTEST_SKIP() << "this system does not free pages lazily";
    const std::size_t   before = slab::chunksinuse();
    const std::size_t   kBlocks = 1000000;  // 978 chunks of 64-byte blocks, 466 beyond the warm
    std::vector<void *> blocks(kBlocks);
    long                faults[2] = {};
    for (long &count : faults) {
        const long start = pagefaults();
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks[i] = slab::allocate(64);
            std::memset(blocks[i], int(i & 0xFF), 64);
        }
        count = pagefaults() - start;
        for (std::size_t i = 0; i < kBlocks; i += 997) {
            const unsigned char *b = static_cast<const unsigned char *>(blocks[i]);
            ASSERT_EQ(b[0], i & 0xFF);
            ASSERT_EQ(b[63], i & 0xFF);
        }
        for (void *b : blocks) slab::release(b);
        EXPECT_LE(slab::chunksinuse(), before + 1);
    }
    // The first scene faults in every page; given back at once, the 466
    // chunks beyond the warm ones would fault in again.
    const long pagesbeyond = 466 * (65536 / sysconf(_SC_PAGESIZE));
    EXPECT_GE(faults[0], pagesbeyond);
    EXPECT_LT(faults[1], pagesbeyond / 4) << "first scene: " << faults[0] << " faults";
}

}  // namespace
