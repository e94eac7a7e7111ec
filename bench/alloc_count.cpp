// SPDX-License-Identifier: MIT
// Allocation counting for the whole binary, the libraries it loads
// included: malloc, calloc and realloc are wrapped (each call counts as one
// allocation of the bytes asked for; a realloc that grows a block moves it
// as often as not), and the global operator new and delete are the binary's
// own, plain malloc and free, so that they are counted the same way. The
// benchmarks run on one thread; the counters are plain integers so that
// counting costs every variant the same two instructions per allocation.
#include "bench.h"

#include <cstdlib>
#include <new>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *ptr, std::size_t size);
void  __libc_free(void *ptr);
}

namespace {

std::size_t g_allocs = 0;
std::size_t g_bytes = 0;

void note(std::size_t size) {
    ++g_allocs;
    g_bytes += size;
}

void *new_or_throw(std::size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void *aligned_or_null(std::size_t size, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a size that is a multiple of the alignment; it is
    // not wrapped, so it is counted here.
    note(size);
    return std::aligned_alloc(a, (size + a - 1) / a * a);
}

void *aligned_or_throw(std::size_t size, std::align_val_t align) {
    void *p = aligned_or_null(size, align);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

extern "C" {
void *malloc(std::size_t size) {
    note(size);
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    note(count * size);
    return __libc_calloc(count, size);
}
void *realloc(void *ptr, std::size_t size) {
    if (size) note(size);
    return __libc_realloc(ptr, size);
}
void free(void *ptr) { __libc_free(ptr); }
}

namespace bench {
AllocCount alloc_count() { return {g_allocs, g_bytes}; }
}  // namespace bench

void *operator new(std::size_t size) { return new_or_throw(size); }
void *operator new[](std::size_t size) { return new_or_throw(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size ? size : 1);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return std::malloc(size ? size : 1);
}
void *operator new(std::size_t size, std::align_val_t a) { return aligned_or_throw(size, a); }
void *operator new[](std::size_t size, std::align_val_t a) { return aligned_or_throw(size, a); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return aligned_or_null(size, a);
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
    return aligned_or_null(size, a);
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
