// SPDX-License-Identifier: MIT
// Shared pieces of the benchmark binary: the source scenes' vertices, the
// peers' heap triangle, the allocation counter and the result checks.
#ifndef SKORREL_BENCH_BENCH_H
#define SKORREL_BENCH_BENCH_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

struct Vec3f {
    float x, y, z;
};

// The frame that the transform benchmarks map every vertex through, as
// three axes (e, f, g); a rotation, so that repeated mapping keeps the
// vertices bounded.
struct Frame3f {
    Vec3f e, f, g;
};
Frame3f rotation();
// The offset of the translate benchmarks: small, so that millions of
// repeated moves stay far from overflow.
Vec3f offset();

// A fixed bijective mix of 64 bits (a splitmix64 step), for the scenes'
// pseudo-random vertices.
std::uint64_t mix_bits(std::uint64_t h);

// Vertex i of the source scenes: 3 per triangle, fixed pseudo-random values
// with fractional bits in every component.
Vec3f vertex(std::size_t i);
// The 3·n source vertices, contiguous.
const std::vector<Vec3f> &source_vertices(std::size_t n);

bool same_bits(const void *a, const void *b, std::size_t bytes);
bool same_bits(Vec3f a, Vec3f b);

// The reference arithmetic every result is checked against, bit for bit.
// The library's: each component one sum of three products in double,
// rounded to float once; the sum in double, rounded once.
inline Vec3f map_double(Vec3f v, const Frame3f &r) {
    const double x = v.x, y = v.y, z = v.z;
    return {float(x * r.e.x + y * r.f.x + z * r.g.x), float(x * r.e.y + y * r.f.y + z * r.g.y),
            float(x * r.e.z + y * r.f.z + z * r.g.z)};
}
inline Vec3f add_double(Vec3f v, Vec3f by) {
    return {float(double(v.x) + by.x), float(double(v.y) + by.y), float(double(v.z) + by.z)};
}
// Plain float arithmetic in source order, as a float matrix library does it.
inline Vec3f map_float(Vec3f v, const Frame3f &r) {
    return {r.e.x * v.x + r.f.x * v.y + r.g.x * v.z, r.e.y * v.x + r.f.y * v.y + r.g.y * v.z,
            r.e.z * v.x + r.f.z * v.y + r.g.z * v.z};
}
inline Vec3f add_float(Vec3f v, Vec3f by) { return {v.x + by.x, v.y + by.y, v.z + by.z}; }

// The heap triangle of the peers' benchmarks: a polymorphic object of the
// same size and shape as the library's (a vtable pointer, then 9 floats).
struct LocalPrimitive {
    virtual ~LocalPrimitive();
    virtual void transform(Frame3f frame) = 0;
    virtual void translate(Vec3f by) = 0;
};
struct LocalTriangle final : LocalPrimitive {
    Vec3f coords[3];
    void  transform(Frame3f frame) override;
    void  translate(Vec3f by) override;
};

// A scene of heap triangles allocated one after another, as an application
// that builds a scene does, listed by untyped pointer.
struct LocalScene {
    std::vector<void *> items;
    ~LocalScene();
};
LocalScene *make_local_scene(std::size_t n);

// The rebuilt side of a round trip: N new heap triangles.
typedef std::vector<LocalTriangle *> Rebuilt;
bool same_vertices(const LocalScene &source, const Rebuilt &rebuilt);
bool same_vertices(const std::vector<Vec3f> &source, const Rebuilt &rebuilt);
void free_rebuilt(Rebuilt &rebuilt);

// Allocation counting, done by the binary's global operator new/delete.
struct AllocCount {
    std::size_t allocs;
    std::size_t bytes;
};
AllocCount alloc_count();

// The size of the serialised form of the last round trip, which each round
// trip records for the report.
std::size_t &wire_bytes();

// What one round trip costs the heap, measured on one untimed run, and the
// size of its serialised form.
void report_allocations(benchmark::State &state, AllocCount before, AllocCount after,
                        std::size_t triangles);

// Times a round trip that yields the rebuilt scene as a Result. One untimed
// run first warms the heap, measures the allocations and checks the result;
// every timed run is checked too, and its result released, off the clock.
// What the round trip itself allocates on the way (bytes, arenas, messages)
// it frees on the clock, as an application would.
template <class Result, class Trip, class Check, class Release>
void time_round_trip(benchmark::State &state, std::size_t n, Trip trip, Check check,
                     Release release) {
    const AllocCount before = alloc_count();
    Result           warm = trip();
    const AllocCount after = alloc_count();
    bool             ok = check(warm);
    release(warm);
    if (!ok) {
        state.SkipWithError("the rebuilt vertices differ from the source");
        return;
    }
    report_allocations(state, before, after, n);
    for (auto _ : state) {
        Result out = trip();
        state.PauseTiming();
        ok = check(out);
        release(out);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("the rebuilt vertices differ from the source");
            break;
        }
    }
}

// Peak resident memory, for the one-variant-per-process memory mode.
void          reset_peak_rss();
std::uint64_t current_rss_bytes();
std::uint64_t peak_rss_bytes();

// Benchmarks are registered under names of the form
// "workload/variant/shape/N"; the table divides each time by its N.
void add(const std::string &name, std::size_t per, void (*fn)(benchmark::State &, std::size_t),
         std::size_t n);
std::size_t items_of(const std::string &name);

// Each module builds its scenes up front, in order, before any benchmark
// runs, then registers its benchmarks.
void prepare_peers(const std::vector<std::size_t> &sizes);
void register_peers(const std::vector<std::size_t> &sizes);
void prepare_ours(const std::vector<std::size_t> &sizes);
void register_ours(const std::vector<std::size_t> &sizes);
void register_vector_ops();

// The fresh-process mode: one round trip of one variant in this process,
// on the allocator's defaults, its time and the peak resident bytes above
// the source scene. peak is -1 when the result fails its check, -2 for a
// variant that is not the module's own.
struct FreshTrip {
    long long peak;
    double    ns_per_tri;
};
FreshTrip fresh_peers(const std::string &variant, std::size_t n);
FreshTrip fresh_ours(const std::string &variant, std::size_t n);

// Times and measures trip() once; the result is checked and released
// afterwards, off the clock. What the trip frees on the way is on it.
template <class Trip, class Check, class Release>
FreshTrip measure_fresh(std::size_t n, Trip trip, Check check, Release release) {
    reset_peak_rss();
    const std::uint64_t                            base = current_rss_bytes();
    const auto                                     start = std::chrono::steady_clock::now();
    auto                                           result = trip();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    const std::uint64_t                            peak = peak_rss_bytes();
    const bool                                     ok = check(result);
    release(result);
    return {ok ? (long long)(peak - base) : -1, took.count() / double(n)};
}

}  // namespace bench

#endif
