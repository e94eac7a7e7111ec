// SPDX-License-Identifier: MIT
// Loops written by hand with the library's arithmetic (double evaluation,
// one rounding on store): over the heap objects through a callback and a
// virtual call, as the library's aggregate walks its members, and over a
// contiguous array, the cost of the arithmetic alone.
#include "peers.h"

namespace bench {

typedef bool (*Callback)(void *item, void *arg);

// Kept out of line and opaque to the optimiser, so that the callback stays
// an indirect call, as it is when a list walks its items.
__attribute__((noipa)) static void for_each(const std::vector<void *> &items, Callback cb,
                                            void *arg) {
    for (void *item : items) {
        if (cb(item, arg)) break;
    }
}

static bool transform_item(void *item, void *frame) {
    const Frame3f copy = *static_cast<const Frame3f *>(frame);
    static_cast<LocalPrimitive *>(item)->transform(copy);
    return false;
}

static bool translate_item(void *item, void *by) {
    const Vec3f copy = *static_cast<const Vec3f *>(by);
    static_cast<LocalPrimitive *>(item)->translate(copy);
    return false;
}

static std::vector<Vec3f> heap_vertices(const LocalScene &s) {
    std::vector<Vec3f> v;
    v.reserve(3 * s.items.size());
    for (void *item : s.items) {
        const auto *t = static_cast<const LocalTriangle *>(static_cast<LocalPrimitive *>(item));
        v.insert(v.end(), t->coords, t->coords + 3);
    }
    return v;
}

template <class Step, class Reference>
static bool checked_heap_pass(LocalScene &s, Step step, Reference reference) {
    const std::vector<Vec3f> before = heap_vertices(s);
    step();
    const std::vector<Vec3f> after = heap_vertices(s);
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (!same_bits(after[i], reference(before[i]))) return false;
    }
    return true;
}

template <class Step, class Reference>
static bool checked_array_pass(std::vector<Vec3f> &v, Step step, Reference reference) {
    const std::vector<Vec3f> before = v;
    step();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!same_bits(v[i], reference(before[i]))) return false;
    }
    return true;
}

// Times the step, unless its checked pass (run just before) failed.
template <class Step>
static void time_checked(benchmark::State &state, bool checked, const char *failure, Step step) {
    if (!checked) {
        state.SkipWithError(failure);
        return;
    }
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
}

void bench_heap_transform(benchmark::State &state, std::size_t n) {
    LocalScene &s = local_scene(n);
    Frame3f     r = rotation();
    auto        step = [&s, &r] { for_each(s.items, transform_item, &r); };
    auto        ref = [&r](Vec3f v) { return map_double(v, r); };
    time_checked(state, checked_heap_pass(s, step, ref), "the heap loop's transform is wrong",
                 step);
}

void bench_heap_translate(benchmark::State &state, std::size_t n) {
    LocalScene &s = local_scene(n);
    Vec3f       o = offset();
    auto        step = [&s, &o] { for_each(s.items, translate_item, &o); };
    auto        ref = [&o](Vec3f v) { return add_double(v, o); };
    time_checked(state, checked_heap_pass(s, step, ref), "the heap loop's translate is wrong",
                 step);
}

void bench_contiguous_transform(benchmark::State &state, std::size_t n) {
    std::vector<Vec3f> &v = contiguous_vertices(n);
    const Frame3f       r = rotation();
    auto                ref = [&r](Vec3f p) { return map_double(p, r); };
    auto                step = [&v, &ref] {
        for (Vec3f &p : v) p = ref(p);
    };
    time_checked(state, checked_array_pass(v, step, ref), "the contiguous transform is wrong",
                 step);
}

void bench_contiguous_translate(benchmark::State &state, std::size_t n) {
    std::vector<Vec3f> &v = contiguous_vertices(n);
    const Vec3f         o = offset();
    auto                ref = [&o](Vec3f p) { return add_double(p, o); };
    auto                step = [&v, &ref] {
        for (Vec3f &p : v) p = ref(p);
    };
    time_checked(state, checked_array_pass(v, step, ref), "the contiguous translate is wrong",
                 step);
}

}  // namespace bench
