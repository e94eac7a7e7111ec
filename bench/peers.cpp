// SPDX-License-Identifier: MIT
// The peers' scenes and the registration of their benchmarks.
#include "peers.h"

#include <map>
#include <memory>

namespace bench {

// The map owns the scenes through pointers and frees them at exit, so a reference handed out stays
// valid while other sizes are added.
static std::map<std::size_t, std::unique_ptr<LocalScene>> &local_scenes() {
    static std::map<std::size_t, std::unique_ptr<LocalScene>> m;
    return m;
}

static std::map<std::size_t, std::vector<Vec3f>> &arrays() {
    static std::map<std::size_t, std::vector<Vec3f>> m;
    return m;
}

// The first request for a size builds its scene; later ones share it.
LocalScene &local_scene(std::size_t n) {
    std::unique_ptr<LocalScene> &s = local_scenes()[n];
    if (!s) s.reset(make_local_scene(n));
    return *s;
}

std::vector<Vec3f> &contiguous_vertices(std::size_t n) {
    std::vector<Vec3f> &v = arrays()[n];
    // Empty means not yet filled. The assignment copies, so benchmarks that write to this array
    // leave the source vertices alone.
    if (v.empty()) v = source_vertices(n);
    return v;
}

void prepare_peers(const std::vector<std::size_t> &sizes) {
    for (std::size_t n : sizes) {
        // Called for its effect alone: the source vertices are in place before the copies are made
        // from them.
        source_vertices(n);
        prepare_glm(n);
        contiguous_vertices(n);
        local_scene(n);
    }
}

static void bench_protobuf(benchmark::State &state, std::size_t n) {
    // The lambdas hold a reference to this scene, which the static map keeps alive. The same scene
    // is both the input and the standard for the check.
    const LocalScene &s = local_scene(n);
    time_round_trip<Rebuilt>(
        state, n, [&s] { return protobuf_round_trip(s); },
        [&s](const Rebuilt &r) { return same_vertices(s, r); }, free_rebuilt);
}

static void bench_flatbuffers(benchmark::State &state, std::size_t n) {
    const LocalScene &s = local_scene(n);
    time_round_trip<Rebuilt>(
        state, n, [&s] { return flatbuffers_round_trip(s); },
        [&s](const Rebuilt &r) { return same_vertices(s, r); }, free_rebuilt);
}

void register_peers(const std::vector<std::size_t> &sizes) {
    for (std::size_t n : sizes) {
        // A size of 1000 gives names such as roundtrip/protobuf/1000, the pattern register_ours
        // uses too.
        const std::string N = "/" + std::to_string(n);
        add("transform/glm" + N, n, bench_glm_transform, n);
        add("transform/heap-loop" + N, n, bench_heap_transform, n);
        add("transform/contiguous-double" + N, n, bench_contiguous_transform, n);
        add("translate/glm" + N, n, bench_glm_translate, n);
        add("translate/heap-loop" + N, n, bench_heap_translate, n);
        add("translate/contiguous-double" + N, n, bench_contiguous_translate, n);
        add("roundtrip/protobuf" + N, n, bench_protobuf, n);
        add("roundtrip/flatbuffers" + N, n, bench_flatbuffers, n);
    }
}

FreshTrip fresh_peers(const std::string &variant, std::size_t n) {
    // Fetched before measure_fresh is called, so building the scene stays out of the measured
    // trip.
    const LocalScene &s = local_scene(n);
    // Both peers return a Rebuilt, so one check serves either.
    auto              check = [&s](const Rebuilt &r) { return same_vertices(s, r); };
    if (variant == "protobuf")
        return measure_fresh(
            n, [&s] { return protobuf_round_trip(s); }, check, free_rebuilt);
    if (variant == "flatbuffers")
        return measure_fresh(
            n, [&s] { return flatbuffers_round_trip(s); }, check, free_rebuilt);
    // The same answer fresh_ours gives for a variant it does not know.
    return {-2, 0};
}

}  // namespace bench
