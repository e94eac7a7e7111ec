// SPDX-License-Identifier: MIT
#include "AllocationMeter.h"

#include <atomic>

// Declared weak so that the checks link with and without a sanitizer.
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, size_t),
                                              void (*onFree)(const volatile void *))
    __attribute__((weak));
size_t __sanitizer_get_allocated_size(const volatile void *ptr) __attribute__((weak));
}

namespace {

std::atomic<bool>      metering{false};
std::atomic<long long> live{0};
std::atomic<long long> peak{0};

// Any thread that allocates may run this hook, so the counters are atomic.
void OnMalloc(const volatile void *, size_t size) {
    if (!metering.load(std::memory_order_relaxed)) return;
    // fetch_add returns the total before the addition, so size is added again to include this
    // block.
    const long long now = live.fetch_add(size, std::memory_order_relaxed) + size;
    long long       seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen. With now 300 and seen 200, another thread storing 350 makes
    // the exchange fail, and the loop ends with 350 kept.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void OnFree(const volatile void *ptr) {
    if (!metering.load(std::memory_order_relaxed) || ptr == nullptr) return;
    live.fetch_sub(__sanitizer_get_allocated_size(ptr), std::memory_order_relaxed);
}

bool InstallHooks() {
    return __sanitizer_install_malloc_and_free_hooks != nullptr &&
           __sanitizer_get_allocated_size != nullptr &&
           __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
}

}  // namespace

bool AllocationMeter::Available() {
    // The static initialiser runs once, so repeated calls never install the hooks twice.
    static const bool installed = InstallHooks();
    return installed;
}

void AllocationMeter::Start() {
    if (!Available()) return;
    live = 0;
    peak = 0;
    // Metering goes on last, so the hooks count only from the cleared totals.
    metering = true;
}

size_t AllocationMeter::Stop() {
    metering = false;
    return size_t(peak.load());
}
