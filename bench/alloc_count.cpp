// The binary's global operator new and delete: plain malloc and free, and a
// count of every allocation and its bytes, so that a benchmark can state
// what a workload costs the heap. The benchmarks run on one thread; the
// counters are plain integers so that counting costs every variant the
// same one or two instructions.
#include "bench.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t g_allocs = 0;
std::size_t g_bytes = 0;

void *counted(std::size_t size) {
    ++g_allocs;
    g_bytes += size;
    return std::malloc(size ? size : 1);
}

void *counted_or_throw(std::size_t size) {
    void *p = counted(size);
    if (!p) throw std::bad_alloc();
    return p;
}

void *counted_aligned(std::size_t size, std::align_val_t align) {
    ++g_allocs;
    g_bytes += size;
    const std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

void *counted_aligned_or_throw(std::size_t size, std::align_val_t align) {
    void *p = counted_aligned(size, align);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace bench {
AllocCount alloc_count() { return {g_allocs, g_bytes}; }
}  // namespace bench

void *operator new(std::size_t size) { return counted_or_throw(size); }
void *operator new[](std::size_t size) { return counted_or_throw(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return counted(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return counted(size); }
void *operator new(std::size_t size, std::align_val_t a) {
    return counted_aligned_or_throw(size, a);
}
void *operator new[](std::size_t size, std::align_val_t a) {
    return counted_aligned_or_throw(size, a);
}
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_aligned(size, a);
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_aligned(size, a);
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
