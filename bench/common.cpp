// SPDX-License-Identifier: MIT
#include "bench.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

namespace bench {

// Supplies the repeatable input, the bit-exact checks and the bookkeeping that the benchmarks
// share. Vertex i depends only on i, so source_vertices and the heap scenes copied from it hold
// the same values on each run, and same_vertices can compare a rebuilt scene byte for byte. State
// sits in function-local statics: the vertex cache, the last wire size, and the map from benchmark
// name to item count, which add fills and items_of reads. Peak memory needs reset_peak_rss before
// the work and peak_rss_bytes after it.
Frame3f rotation() {
    // 0.3 rad about the axis (1, 2, 3): every axis has three non-zero
    // components, so no product of the map is trivially zero.
    const double n = std::sqrt(14.0);
    const double x = 1 / n, y = 2 / n, z = 3 / n;
    const double c = std::cos(0.3), s = std::sin(0.3), k = 1 - c;
    Frame3f      r;
    // Rodrigues' formula: e, f and g are the images of the x, y and z axes, so the sum x·e + y·f +
    // z·g in map_double is the rotated vertex.
    r.e = {float(c + x * x * k), float(y * x * k + z * s), float(z * x * k - y * s)};
    r.f = {float(x * y * k - z * s), float(c + y * y * k), float(z * y * k + x * s)};
    r.g = {float(x * z * k + y * s), float(y * z * k - x * s), float(c + z * z * k)};
    return r;
}

Vec3f offset() { return {0.001953125f, -0.0009765625f, 0.00048828125f}; }

std::uint64_t mix_bits(std::uint64_t h) {
    h += 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

static float component(std::uint64_t bits) {
    // A multiple of 1/4096 in [-128, 128): exact in float, never zero-only.
    return float(std::int64_t(bits & 0xFFFFF) - 0x80000) / 4096.0f;
}

Vec3f vertex(std::size_t i) {
    const std::uint64_t h = mix_bits(i);
    // The three components use separate 20-bit fields of h (bits 0-19, 20-39 and 40-59), since
    // component masks off the rest. A field of 0 gives -128, and 0xFFFFF gives 524287 / 4096, just
    // under 128.
    return {component(h), component(h >> 20), component(h >> 40)};
}

const std::vector<Vec3f> &source_vertices(std::size_t n) {
    static std::map<std::size_t, std::vector<Vec3f>> cache;
    // Map nodes do not move, so a reference returned for one n stays valid when another n is
    // added.
    std::vector<Vec3f>                              &v = cache[n];
    if (v.empty()) {
        v.resize(3 * n);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = vertex(i);
    }
    return v;
}

bool same_bits(const void *a, const void *b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

bool same_bits(Vec3f a, Vec3f b) { return same_bits(&a, &b, sizeof a); }

LocalPrimitive::~LocalPrimitive() {}

void LocalTriangle::transform(Frame3f r) {
    for (Vec3f &v : coords) v = map_double(v, r);
}

void LocalTriangle::translate(Vec3f by) {
    for (Vec3f &v : coords) v = add_double(v, by);
}

LocalScene::~LocalScene() {
    for (void *item : items) delete static_cast<LocalPrimitive *>(item);
}

LocalScene *make_local_scene(std::size_t n) {
    const std::vector<Vec3f> &v = source_vertices(n);
    auto                      s = std::make_unique<LocalScene>();
    // Reserving first keeps the list from reallocating in between the triangles' own allocations.
    s->items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto *t = new LocalTriangle;
        std::memcpy(t->coords, &v[3 * i], sizeof t->coords);
        // Stored as a LocalPrimitive pointer because the scene's destructor and triangle() cast
        // the void pointer back to exactly that type.
        s->items.push_back(static_cast<LocalPrimitive *>(t));
    }
    return s.release();
}

static const LocalTriangle *triangle(void *item) {
    return static_cast<const LocalTriangle *>(static_cast<LocalPrimitive *>(item));
}

bool same_vertices(const LocalScene &source, const Rebuilt &rebuilt) {
    if (source.items.size() != rebuilt.size()) return false;
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        const LocalTriangle *s = triangle(source.items[i]);
        // Compares coords alone, not the vtable pointer; by bits, 0.0 and -0.0 count as different.
        if (!same_bits(s->coords, rebuilt[i]->coords, sizeof s->coords)) return false;
    }
    return true;
}

bool same_vertices(const std::vector<Vec3f> &source, const Rebuilt &rebuilt) {
    if (source.size() != 3 * rebuilt.size()) return false;
    for (std::size_t i = 0; i < rebuilt.size(); ++i) {
        if (!same_bits(&source[3 * i], rebuilt[i]->coords, sizeof rebuilt[i]->coords)) return false;
    }
    return true;
}

void free_rebuilt(Rebuilt &rebuilt) {
    for (LocalTriangle *t : rebuilt) delete t;
    // Leaves no dangling pointers behind, so a second call does nothing.
    rebuilt.clear();
}

std::size_t &wire_bytes() {
    static std::size_t bytes = 0;
    return bytes;
}

void report_allocations(benchmark::State &state, AllocCount before, AllocCount after,
                        std::size_t triangles) {
    const double n = double(triangles);
    // Reads what the latest round trip recorded, so a trip must run before this call.
    state.counters["wire_bytes_per_tri"] = double(wire_bytes()) / n;
    state.counters["allocs_per_tri"] = double(after.allocs - before.allocs) / n;
    state.counters["bytes_per_tri"] = double(after.bytes - before.bytes) / n;
}

void reset_peak_rss() {
    // Writing 5 to clear_refs restarts the kernel's high-water mark.
    if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

static std::uint64_t status_kib(const char *key) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char          line[256];
    std::uint64_t kib = 0;
    const size_t  len = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        // The colon rejects a longer name that merely starts with key. From "VmRSS:   2048 kB"
        // strtoull skips the blanks and stops at the unit, giving 2048; a key that is not found
        // leaves 0.
        if (std::strncmp(line, key, len) == 0 && line[len] == ':') {
            kib = std::strtoull(line + len + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

std::uint64_t current_rss_bytes() { return status_kib("VmRSS") * 1024; }
std::uint64_t peak_rss_bytes() { return status_kib("VmHWM") * 1024; }

static std::map<std::string, std::size_t> &items_by_name() {
    static std::map<std::string, std::size_t> m;
    return m;
}

void add(const std::string &name, std::size_t per, void (*fn)(benchmark::State &, std::size_t),
         std::size_t n) {
    items_by_name()[name] = per;
    // The lambda copies fn and n because it runs after add has returned.
    benchmark::RegisterBenchmark(name.c_str(), [fn, n](benchmark::State &s) {
        fn(s, n);
    })->Unit(per >= 1000 ? benchmark::kMillisecond : benchmark::kNanosecond);
}

std::size_t items_of(const std::string &name) {
    auto it = items_by_name().find(name);
    // A name that was not added counts as one item, so dividing by it leaves the time whole.
    return it == items_by_name().end() ? 1 : it->second;
}

}  // namespace bench
