// SPDX-License-Identifier: MIT
#include "Slab.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

// A pooled block stays allocated for AddressSanitizer, which would hide a
// use after delete. The compilers spell the test differently.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSlabs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSlabs = false;
#else
constexpr bool kSlabs = true;
#endif
#else
constexpr bool kSlabs = true;
#endif

// valgrind sees the range as one mapping and reports neither a block used
// after its release nor one never released.
bool undervalgrind() {
#ifdef RUNNING_ON_VALGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

constexpr std::size_t kChunkBytes = std::size_t(1) << 16;
// Address space only: a chunk's pages are made usable when it is first
// taken. 4 GiB hold about 89 million triangles; beyond them the general
// allocator takes over. The range counts against an address-space limit,
// so it is kept no larger than the scenes it is for.
constexpr std::size_t kRangeBytes = std::size_t(1) << 32;
constexpr std::size_t kMaxBlock = 64;
constexpr std::size_t kClasses = kMaxBlock / 8 - 1;  // 16, 24, ..., 64 bytes
// Returned chunks up to this many keep their pages, as a warm heap would.
// The pages of the others are given back lazily: the system takes them when
// it runs short of memory, and until then the next scene writes to them
// without a page fault.
constexpr std::size_t kWarmChunks = 512;  // 32 MiB

struct Block {
    Block *next;
};

struct Heap;

// The header at the start of each chunk; the blocks follow it.
struct alignas(64) Chunk {
    Heap         *owner;
    Chunk        *prev;  // in the owner's list of chunks with room
    Chunk        *next;
    Block        *free;   // blocks freed on the owner's thread
    char         *fresh;  // the first block never handed out
    std::uint32_t live;   // blocks handed out and not back in free
    std::uint32_t blocksize;
    std::uint32_t cls;
    bool          listed;
};
static_assert(sizeof(Chunk) == 64, "the blocks start one cache line into the chunk");

// A thread's chunks with room, one list per block size; the first chunk of
// each list is the one blocks come from. A chunk with no room is in no list
// until a block of it comes back.
struct Heap {
    Chunk               *avail[kClasses] = {};
    std::atomic<Block *> remote{nullptr};  // blocks freed on other threads
    Heap                *nextabandoned = nullptr;
};

std::atomic<std::uintptr_t> gBase{0};
std::atomic<std::uintptr_t> gSize{0};  // 0 until the range is reserved
std::once_flag              gReserved;

// Guards the range's unused part, the returned chunks and the heaps of
// threads that have ended.
std::mutex  gMutex;
char       *gBump = nullptr;
char       *gEnd = nullptr;
Chunk      *gSpare = nullptr;
std::size_t gSpareCount = 0;
std::size_t gInUse = 0;
Heap       *gAbandoned = nullptr;

thread_local Heap *tHeap = nullptr;
thread_local bool  tGone = false;  // this thread's heap was abandoned at its exit

void abandon() noexcept;

struct Farewell {
    bool armed = false;
    ~Farewell() {
        if (armed) abandon();
    }
};
thread_local Farewell tFarewell;

// A child forked while another thread held the lock would never get it.
void lockforfork() { gMutex.lock(); }
void unlockafterfork() { gMutex.unlock(); }

void reserve() {
    if (!kSlabs || undervalgrind()) return;
    if (pthread_atfork(lockforfork, unlockafterfork, unlockafterfork) != 0) return;
    void *p = mmap(nullptr, kRangeBytes + kChunkBytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    // Chunks are aligned to their size, so that a block finds its header.
    const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t base = (raw + kChunkBytes - 1) & ~(kChunkBytes - 1);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        gBump = static_cast<char *>(p) + (base - raw);
        gEnd = gBump + kRangeBytes;
    }
    gBase.store(base, std::memory_order_release);
    gSize.store(kRangeBytes, std::memory_order_release);
}

// Asked on every allocation while no heap is in use (slabs off, or every
// thread before its first primitive): settled once, then one load.
std::atomic<int> gState{0};  // 0 not yet asked, 1 in use, 2 off

bool ready() {
    const int state = gState.load(std::memory_order_acquire);
    if (state != 0) return state == 1;
    std::call_once(gReserved, reserve);
    const bool reserved = gSize.load(std::memory_order_acquire) != 0;
    gState.store(reserved ? 1 : 2, std::memory_order_release);
    return reserved;
}

// Only for blocks of the range, whose chunks are aligned to their size.
Chunk *chunkof(void *block) {
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(block) & (kChunkBytes - 1);
    return reinterpret_cast<Chunk *>(static_cast<char *>(block) - offset);
}

char *chunkend(const Chunk *c) {
    return reinterpret_cast<char *>(const_cast<Chunk *>(c)) + kChunkBytes;
}

bool full(const Chunk *c) { return c->free == nullptr && c->fresh + c->blocksize > chunkend(c); }

// After the first chunk of the list, so that the chunk blocks come from
// stays the same.
void list(Heap *h, Chunk *c) {
    Chunk *&head = h->avail[c->cls];
    c->prev = head;
    c->next = head ? head->next : nullptr;
    if (c->next) c->next->prev = c;
    if (head) {
        head->next = c;
    } else {
        head = c;
    }
    c->listed = true;
}

void unlist(Heap *h, Chunk *c) {
    if (c->prev) {
        c->prev->next = c->next;
    } else {
        h->avail[c->cls] = c->next;
    }
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    c->listed = false;
}

Chunk *newchunk(Heap *h, std::uint32_t cls) {
    Chunk *c = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gSpare) {
            c = gSpare;
            gSpare = c->next;
            --gSpareCount;
        } else if (gBump && gEnd - gBump >= std::ptrdiff_t(kChunkBytes)) {
            if (mprotect(gBump, kChunkBytes, PROT_READ | PROT_WRITE) != 0) return nullptr;
            c = reinterpret_cast<Chunk *>(gBump);
            gBump += kChunkBytes;
        } else {
            return nullptr;
        }
        ++gInUse;
    }
    c->owner = h;
    c->prev = c->next = nullptr;
    c->free = nullptr;
    c->fresh = reinterpret_cast<char *>(c) + sizeof(Chunk);
    c->live = 0;
    c->cls = cls;
    c->blocksize = std::uint32_t(16 + 8 * cls);
    list(h, c);
    return c;
}

// Whether the system refused lazy freeing (before Linux 4.5); guarded by
// gMutex.
bool gNoLazyFree = false;

// The pages of a chunk no longer in use, back to the system: lazily where it
// can, at once where it cannot. Either way the chunk's bytes may read as
// zeros afterwards, but a page written to after a lazy free is kept.
void droppages(Chunk *c) {
#ifdef MADV_FREE
    if (!gNoLazyFree) {
        if (madvise(c, kChunkBytes, MADV_FREE) == 0) return;
        if (errno == EINVAL) gNoLazyFree = true;
    }
#endif
    madvise(c, kChunkBytes, MADV_DONTNEED);
}

void giveback(Chunk *c) {
    std::lock_guard<std::mutex> lock(gMutex);
    // The link is written after the pages are dropped, so that it is kept.
    if (gSpareCount >= kWarmChunks) droppages(c);
    c->next = gSpare;
    gSpare = c;
    ++gSpareCount;
    --gInUse;
}

// A block back to its chunk on the owner's thread. A chunk left empty goes
// back to the range unless blocks are coming from it.
void localfree(Heap *h, Chunk *c, Block *b) {
    const bool wasfull = full(c);
    b->next = c->free;
    c->free = b;
    --c->live;
    if (c->live == 0 && h->avail[c->cls] != c) {
        if (c->listed) unlist(h, c);
        giveback(c);
    } else if (wasfull) {
        list(h, c);
    }
}

// Takes back the blocks that other threads freed.
void drain(Heap *h) {
    Block *b = h->remote.exchange(nullptr, std::memory_order_acquire);
    while (b) {
        Block *next = b->next;
        localfree(h, chunkof(b), b);
        b = next;
    }
}

void pushremote(Heap *h, Block *b) {
    Block *old = h->remote.load(std::memory_order_relaxed);
    do {
        b->next = old;
    } while (!h->remote.compare_exchange_weak(old, b, std::memory_order_release,
                                              std::memory_order_relaxed));
}

Heap *takeheap() {
    if (tGone || !ready()) return nullptr;
    Heap *h = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        h = gAbandoned;
        if (h) gAbandoned = h->nextabandoned;
    }
    if (!h) h = new (std::nothrow) Heap;
    if (!h) return nullptr;
    tHeap = h;
    tFarewell.armed = true;
    return h;
}

// At thread exit: the empty chunks go back to the range; the heap, with the
// blocks still in use, waits for the next thread to start.
void abandon() noexcept {
    Heap *h = tHeap;
    tHeap = nullptr;
    tGone = true;
    if (!h) return;
    drain(h);
    for (Chunk *&head : h->avail) {
        Chunk *c = head;
        while (c) {
            Chunk *next = c->next;
            if (c->live == 0) {
                unlist(h, c);
                giveback(c);
            }
            c = next;
        }
    }
    std::lock_guard<std::mutex> lock(gMutex);
    h->nextabandoned = gAbandoned;
    gAbandoned = h;
}

void *fromslab(std::size_t size) noexcept {
    if (!kSlabs || size > kMaxBlock) return nullptr;
    Heap *h = tHeap;
    if (!h && !(h = takeheap())) return nullptr;
    const std::uint32_t cls = size <= 16 ? 0 : std::uint32_t((size + 7) / 8 - 2);
    Chunk              *c = h->avail[cls];
    if (!c) {
        drain(h);
        c = h->avail[cls];
    }
    if (!c && !(c = newchunk(h, cls))) return nullptr;
    void *block;
    if (c->free) {
        block = c->free;
        c->free = c->free->next;
    } else {
        block = c->fresh;
        c->fresh += c->blocksize;
    }
    ++c->live;
    if (full(c)) unlist(h, c);
    return block;
}

}  // namespace

namespace slab {

void *allocate(std::size_t size) {
    if (void *block = fromslab(size)) return block;
    return ::operator new(size);
}

void *tryallocate(std::size_t size) noexcept {
    if (void *block = fromslab(size)) return block;
    return ::operator new(size, std::nothrow);
}

bool owns(const void *block) noexcept {
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(block) - gBase.load(std::memory_order_acquire);
    return offset < gSize.load(std::memory_order_acquire);
}

void release(void *block) noexcept {
    if (!block) return;
    if (!owns(block)) {
        ::operator delete(block);
        return;
    }
    Chunk *c = chunkof(block);
    Heap  *h = c->owner;
    if (h == tHeap) {
        localfree(h, c, static_cast<Block *>(block));
    } else {
        pushremote(h, static_cast<Block *>(block));
    }
}

bool active() noexcept { return kSlabs && ready(); }

std::size_t chunksinuse() noexcept {
    std::lock_guard<std::mutex> lock(gMutex);
    return gInUse;
}

}  // namespace slab
