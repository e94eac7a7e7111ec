// SPDX-License-Identifier: MIT
// The peers' side of the benchmarks: scenes and the round trips, shared
// between the peers' sources.
#ifndef SKORREL_BENCH_PEERS_H
#define SKORREL_BENCH_PEERS_H

#include "bench.h"

namespace bench {

// The scenes of the peers, built once by prepare_peers, in order.
LocalScene         &local_scene(std::size_t n);
std::vector<Vec3f> &contiguous_vertices(std::size_t n);  // a mutable copy

// The contiguous float-matrix peer (GLM) and the loops written by hand with
// the library's arithmetic. Each checks one untimed pass bit for bit.
void bench_glm_transform(benchmark::State &state, std::size_t n);
void bench_glm_translate(benchmark::State &state, std::size_t n);
void bench_heap_transform(benchmark::State &state, std::size_t n);
void bench_heap_translate(benchmark::State &state, std::size_t n);
void bench_contiguous_transform(benchmark::State &state, std::size_t n);
void bench_contiguous_translate(benchmark::State &state, std::size_t n);
void prepare_glm(std::size_t n);

// The round trips of the serialisation peers, from the heap scene to N new
// heap triangles.
Rebuilt protobuf_round_trip(const LocalScene &scene);
Rebuilt flatbuffers_round_trip(const LocalScene &scene);

}  // namespace bench

#endif
