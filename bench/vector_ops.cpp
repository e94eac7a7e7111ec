// SPDX-License-Identifier: MIT
// The vector operations as an application calls them: one call into the
// library per operation, against the same arithmetic written inline in the
// caller (double evaluation, one rounding on store), which the compiler
// sees whole.
#include "bench.h"

#include <Basis++.h>
#include <Skorrel++.h>

#include <cmath>

namespace bench {
namespace {

// The inline versions work on the benchmark's own plain struct: vectorf's
// constructors are calls into the library, which the inline side must not
// make.
inline Vec3f plain(vectorf v) { return {v.x, v.y, v.z}; }

inline Vec3f inline_sum(Vec3f a, Vec3f b) {
    return {float(double(a.x) + b.x), float(double(a.y) + b.y), float(double(a.z) + b.z)};
}

inline Vec3f inline_cross(Vec3f a, Vec3f b) {
    return {float(double(a.y) * b.z - double(a.z) * b.y),
            float(double(a.z) * b.x - double(a.x) * b.z),
            float(double(a.x) * b.y - double(a.y) * b.x)};
}

inline double inline_dot(Vec3f a, Vec3f b) {
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

inline Vec3f inline_unit(Vec3f v) {
    const double len = float(std::sqrt(inline_dot(v, v)));
    if (len == 0) return v;
    return {float(v.x / len), float(v.y / len), float(v.z / len)};
}

inline Vec3f inline_frame(Vec3f v, const Frame3f &b) { return map_double(v, b); }

vectorf first() { return vectorf(1.5f, -2.25f, 3.125f); }
vectorf second() { return vectorf(0.1f, 0.2f, -0.3f); }
basisf  frame() {
     const Frame3f r = rotation();
     return basisf(vectorf(r.e.x, r.e.y, r.e.z), vectorf(r.f.x, r.f.y, r.f.z),
                   vectorf(r.g.x, r.g.y, r.g.z));
}

bool same(vectorf a, Vec3f b) { return same_bits(&a, &b, sizeof a); }
bool same(double a, double b) { return same_bits(&a, &b, sizeof a); }

// One call per iteration. The operands pass through DoNotOptimize so that
// nothing is computed once and hoisted; the result is kept the same way.
// Before timing, the library's result is checked against the inline one.
template <class A, class B, class PA, class PB, class Ours, class Inline>
void time_op(benchmark::State &state, A a, B b, PA pa, PB pb, Ours ours, Inline in, bool library) {
    if (!same(ours(a, b), in(pa, pb))) {
        state.SkipWithError("the library's result differs from the inline one");
        return;
    }
    if (library) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(b);
            auto r = ours(a, b);
            benchmark::DoNotOptimize(r);
        }
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(pa);
        benchmark::DoNotOptimize(pb);
        auto r = in(pa, pb);
        benchmark::DoNotOptimize(r);
    }
}

template <bool Library>
void sum(benchmark::State &s, std::size_t) {
    time_op(
        s, first(), second(), plain(first()), plain(second()),
        [](vectorf a, vectorf b) { return a + b; }, inline_sum, Library);
}

template <bool Library>
void cross(benchmark::State &s, std::size_t) {
    time_op(
        s, first(), second(), plain(first()), plain(second()),
        [](vectorf a, vectorf b) { return a & b; }, inline_cross, Library);
}

template <bool Library>
void dot(benchmark::State &s, std::size_t) {
    time_op(
        s, first(), second(), plain(first()), plain(second()),
        [](vectorf a, vectorf b) { return a * b; }, inline_dot, Library);
}

template <bool Library>
void unit_vector(benchmark::State &s, std::size_t) {
    time_op(
        s, first(), 0, plain(first()), 0, [](vectorf a, int) { return unit(a); },
        [](Vec3f a, int) { return inline_unit(a); }, Library);
}

template <bool Library>
void to_world(benchmark::State &s, std::size_t) {
    time_op(
        s, first(), frame(), plain(first()), rotation(),
        [](vectorf v, const basisf &b) { return v << b; }, inline_frame, Library);
}

void pair(const char *op, void (*ours)(benchmark::State &, std::size_t),
          void (*in)(benchmark::State &, std::size_t)) {
    add("vector/" + std::string(op) + "/ours/1", 1, ours, 0);
    add("vector/" + std::string(op) + "/inline/1", 1, in, 0);
}

}  // namespace

void register_vector_ops() {
    pair("sum", sum<true>, sum<false>);
    pair("cross", cross<true>, cross<false>);
    pair("dot", dot<true>, dot<false>);
    pair("unit", unit_vector<true>, unit_vector<false>);
    pair("frame", to_world<true>, to_world<false>);
}

}  // namespace bench
