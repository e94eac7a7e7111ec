// SPDX-License-Identifier: MIT
// The two shapes of the library's benchmark scenes. Each is built with its
// triangles allocated one after another, in order, as an application that
// reads or generates a scene allocates them; make(i) returns a new triangle
// i of the scene. A list that cannot grow (memory ran out) throws
// std::bad_alloc rather than leave a scene smaller than asked for.
#ifndef SKORREL_BENCH_SCENES_H
#define SKORREL_BENCH_SCENES_H

#include <Aggregate++.h>

#include <cstddef>
#include <new>

namespace bench {

inline void append(aggregatef &a, primitivef *member) {
    if (a << member) return;
    delete member;
    throw std::bad_alloc();
}

// flat: one aggregate of the n triangles.
template <class Make>
aggregatef *flat_scene(std::size_t n, Make make) {
    auto *a = new aggregatef;
    for (std::size_t i = 0; i < n; ++i) append(*a, make(i));
    return a;
}

// nested: depth 4, the root, then two levels of 10 aggregates each, then
// 1,000 leaves holding the triangles in order, n / 1000 each (the first
// n % 1000 leaves one more, so that no triangle is dropped); built depth
// first, so that each leaf's list grows between its triangles' allocations.
constexpr int         kNestedFanOut = 10;
constexpr int         kNestedDepth = 4;
constexpr std::size_t kNestedLeaves = 1000;

template <class Make>
class NestedBuilder {
  public:
    NestedBuilder(std::size_t n, Make make) : n_(n), make_(make) {}

    aggregatef *level(int depth) {
        auto *a = new aggregatef;
        if (depth == kNestedDepth) {
            const std::size_t count = n_ / kNestedLeaves + (leaf_++ < n_ % kNestedLeaves ? 1 : 0);
            for (std::size_t i = 0; i < count; ++i) append(*a, make_(next_++));
            return a;
        }
        for (int k = 0; k < kNestedFanOut; ++k) append(*a, level(depth + 1));
        return a;
    }

  private:
    std::size_t n_;
    Make        make_;
    std::size_t next_ = 0;  // the next triangle to make
    std::size_t leaf_ = 0;  // the leaves built so far
};

template <class Make>
aggregatef *nested_scene(std::size_t n, Make make) {
    return NestedBuilder<Make>(n, make).level(1);
}

}  // namespace bench

#endif
