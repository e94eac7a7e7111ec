// SPDX-License-Identifier: MIT
// GLM over a contiguous array of the same vertices: what a user who keeps
// plain float vectors in one array gets.
#include "peers.h"

#include <glm/glm.hpp>

#include <map>

namespace bench {

static std::map<std::size_t, std::vector<glm::vec3>> &arrays() {
    static std::map<std::size_t, std::vector<glm::vec3>> m;
    return m;
}

void prepare_glm(std::size_t n) {
    const std::vector<Vec3f> &src = source_vertices(n);
    std::vector<glm::vec3>   &v = arrays()[n];
    v.reserve(src.size());
    for (const Vec3f &s : src) v.emplace_back(s.x, s.y, s.z);
}

static glm::vec3 to_glm(Vec3f v) { return glm::vec3(v.x, v.y, v.z); }
static Vec3f     from_glm(glm::vec3 v) { return {v.x, v.y, v.z}; }

// One untimed pass, checked against the plain float reference, then the
// timed passes (unless the check failed).
template <class Step, class Reference>
static void time_checked(benchmark::State &state, std::vector<glm::vec3> &v, Step step,
                         Reference reference) {
    const std::vector<glm::vec3> before = v;
    step(v);
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!same_bits(from_glm(v[i]), reference(from_glm(before[i])))) {
            state.SkipWithError("GLM differs from the plain float reference");
            return;
        }
    }
    for (auto _ : state) {
        step(v);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(v.data());
}

void bench_glm_transform(benchmark::State &state, std::size_t n) {
    std::vector<glm::vec3> &v = arrays()[n];
    const Frame3f           r = rotation();
    const glm::mat3         m(to_glm(r.e), to_glm(r.f), to_glm(r.g));
    auto                    step = [&m](std::vector<glm::vec3> &a) {
        for (glm::vec3 &p : a) p = m * p;
    };
    time_checked(state, v, step, [&r](Vec3f p) { return map_float(p, r); });
}

void bench_glm_translate(benchmark::State &state, std::size_t n) {
    std::vector<glm::vec3> &v = arrays()[n];
    const Vec3f             o = offset();
    const glm::vec3         t = to_glm(o);
    auto                    step = [&t](std::vector<glm::vec3> &a) {
        for (glm::vec3 &p : a) p += t;
    };
    time_checked(state, v, step, [&o](Vec3f p) { return add_float(p, o); });
}

}  // namespace bench
