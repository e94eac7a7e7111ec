// SPDX-License-Identifier: MIT
// The library's side of every workload: scenes of heap triangles in flat
// and nested aggregates, transform, translate, the archive round trip, its
// floor, and the vector operations called as an application calls them.
#include "SceneTree.h"
#include "bench.h"
#include "scenes.h"

#include <Aggregate++.h>
#include <Basis++.h>
#include <Primitive++.h>
#include <Skorrel++.h>

#include <map>
#include <memory>

namespace bench {

// The round trips are compared per heap triangle, so a size mismatch stops the build here instead
// of skewing the results.
static_assert(sizeof(trianglef) == sizeof(LocalTriangle),
              "the peers' heap triangle must be the size of ours");

static vectorf to_vectorf(Vec3f v) { return vectorf(v.x, v.y, v.z); }
static Vec3f   from_vectorf(vectorf v) { return {v.x, v.y, v.z}; }

static basisf frame() {
    const Frame3f r = rotation();
    return basisf(to_vectorf(r.e), to_vectorf(r.f), to_vectorf(r.g));
}

// The scenes of scenes.h, from the source vertices.

static trianglef *new_triangle(const std::vector<Vec3f> &v, std::size_t i) {
    // Triangle i owns vertices 3i to 3i + 2, so triangle 2 reads v[6], v[7] and v[8]. The list
    // must hold at least 3(i + 1) vertices.
    return new trianglef(to_vectorf(v[3 * i]), to_vectorf(v[3 * i + 1]), to_vectorf(v[3 * i + 2]));
}

static aggregatef *flat(std::size_t n) {
    const std::vector<Vec3f> &v = source_vertices(n);
    return flat_scene(n, [&v](std::size_t i) { return new_triangle(v, i); });
}

static aggregatef *nested(std::size_t n) {
    const std::vector<Vec3f> &v = source_vertices(n);
    return nested_scene(n, [&v](std::size_t i) { return new_triangle(v, i); });
}

// The vertices of every triangle of a tree, depth first; false if the tree
// holds anything but aggregates and triangles.
static bool collect(const primitivef *p, std::vector<Vec3f> &out) {
    // Aggregates recurse and triangles append their points. On a false return, out still holds
    // whatever was gathered before the foreign member, so the caller has to discard it.
    const shape s = shapeof(p);
    if (const aggregatef *a = s.aggregate) {
        // Member order fixes vertex order, which matters because the callers compare the lists
        // index by index.
        for (int32 i = 0; i < a->CountItems(); ++i) {
            if (!collect(memberat(a, i), out)) return false;
        }
        return true;
    }
    if (s.kind != primitivekind::triangle) return false;
    for (int i = 0; i < s.count; ++i) out.push_back(from_vectorf(s.coords[i]));
    return true;
}

// An empty list stands both for a tree without triangles and for one that collect turned down. The
// callers treat empty as a failure, so neither case can pass a check.
static std::vector<Vec3f> vertices_of(const primitivef *p) {
    std::vector<Vec3f> v;
    if (!collect(p, v)) v.clear();
    return v;
}

// The rebuilt tree holds the source's vertices, bit for bit, in order.
static bool same_tree(const primitivef *rebuilt, const primitivef *source) {
    if (!rebuilt) return false;
    const std::vector<Vec3f> got = vertices_of(rebuilt);
    const std::vector<Vec3f> want = vertices_of(source);
    // Without the test for empty, two trees that both failed to collect would compare equal. The
    // sizes are compared before the bits, so same_bits stays within both lists.
    return !want.empty() && got.size() == want.size() &&
           same_bits(got.data(), want.data(), got.size() * sizeof(Vec3f));
}

struct Scenes {
    // Both the pointer and its deleter start null, which is fine because unique_ptr does not call
    // a deleter for a null pointer. Assigning a scene must therefore set both.
    std::unique_ptr<aggregatef, void (*)(aggregatef *)> flat{nullptr, nullptr};
    std::unique_ptr<aggregatef, void (*)(aggregatef *)> nested{nullptr, nullptr};
};

// Gives freetree the exact function type that the pointers in Scenes hold.
static void free_scene(aggregatef *a) { freetree(a); }

// The map is made on first use and frees its scenes at exit. Map nodes stay put, so a reference to
// one size's entry survives adding other sizes.
static std::map<std::size_t, Scenes> &scenes() {
    static std::map<std::size_t, Scenes> m;
    return m;
}

// Builds the scene on first request and returns the same object afterwards. The transform and
// translate benchmarks move it in place, so a later user finds the vertices where the last one
// left them; checks must compare with the scene's current state, not with the source vertices.
static aggregatef &scene(std::size_t n, bool nest) {
    Scenes &s = scenes()[n];
    auto   &p = nest ? s.nested : s.flat;
    if (!p) p = {nest ? nested(n) : flat(n), free_scene};
    return *p;
}

// Building both shapes here leaves the benchmarks with a mere lookup for these sizes.
void prepare_ours(const std::vector<std::size_t> &sizes) {
    for (std::size_t n : sizes) {
        scene(n, false);
        scene(n, true);
    }
}

// transform and translate: one untimed pass checked bit for bit against the
// reference arithmetic, then the timed passes.

template <class Step, class Reference>
static void time_scene(benchmark::State &state, aggregatef &a, Step step, Reference reference) {
    // The step changes the scene in place, so the old vertices have to be copied out first.
    const std::vector<Vec3f> before = vertices_of(&a);
    step();
    const std::vector<Vec3f> after = vertices_of(&a);
    bool                     ok = !before.empty() && before.size() == after.size();
    for (std::size_t i = 0; ok && i < after.size(); ++i)
        ok = same_bits(after[i], reference(before[i]));
    if (!ok) {
        state.SkipWithError("the scene's vertices differ from the reference");
        return;
    }
    // Each pass works on the result of the one before; nothing is restored in between.
    // ClobberMemory makes the compiler assume the written vertices are read, so it cannot drop the
    // writes.
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
}

template <bool Nested>
static void bench_transform(benchmark::State &state, std::size_t n) {
    aggregatef   &a = scene(n, Nested);
    // The basis and the reference frame both come from rotation(), so the library and map_double
    // apply the same rotation.
    const basisf  b = frame();
    const Frame3f r = rotation();
    time_scene(
        state, a, [&a, &b] { a.transform(b); }, [&r](Vec3f v) { return map_double(v, r); });
}

template <bool Nested>
static void bench_translate(benchmark::State &state, std::size_t n) {
    aggregatef   &a = scene(n, Nested);
    const Vec3f   o = offset();
    const vectorf t = to_vectorf(o);
    time_scene(
        state, a, [&a, &t] { a.translate(t); }, [&o](Vec3f v) { return add_double(v, o); });
}

// The archive round trip: Archive, Flatten to bytes, Unflatten from them,
// Instantiate; what each step no longer needs is freed as it goes.
static primitivef *round_trip(const aggregatef &a) {
    // Declared outside the block because the bytes must outlive the archive, which is destroyed at
    // the closing brace, before the second message is filled.
    std::unique_ptr<char[]> bytes;
    ssize_t                 size = 0;
    {
        BMessage archive;
        a.Archive(&archive, true);
        size = archive.FlattenedSize();
        // A negative size is an error status. It must be caught before the cast, where -1 would
        // turn into a huge allocation.
        if (size < 0) return nullptr;
        bytes.reset(new char[std::size_t(size)]);
        wire_bytes() = std::size_t(size);
        if (archive.Flatten(bytes.get(), size) != B_OK) return nullptr;
    }
    BMessage in;
    if (in.Unflatten(bytes.get(), size) != B_OK) return nullptr;
    bytes.reset();
    // A null result is passed on, and same_tree counts it as a failed trip.
    return aggregatef::Instantiate(&in);
}

// Takes the pointer by reference so that it is null afterwards, which makes a second call
// harmless.
static void release_tree(primitivef *&p) {
    if (p) freetree(p);
    p = nullptr;
}

template <bool Nested>
static void bench_round_trip(benchmark::State &state, std::size_t n) {
    const aggregatef &a = scene(n, Nested);
    time_round_trip<primitivef *>(
        state, n, [&a] { return round_trip(a); }, [&a](primitivef *r) { return same_tree(r, &a); },
        release_tree);
}

// The round trip's four steps one at a time, each from the previous step's
// result made off the clock, for the breakdown of where its time goes.
// Each step frees what it made on the clock, as in the whole round trip,
// except the rebuilt tree.
struct Flat {
    std::unique_ptr<char[]> bytes;
    ssize_t                 size = 0;
};

static Flat flattened(const aggregatef &a) {
    BMessage archive;
    a.Archive(&archive, true);
    Flat f;
    f.size = archive.FlattenedSize();
    f.bytes.reset(new char[std::size_t(f.size)]);
    archive.Flatten(f.bytes.get(), f.size);
    return f;
}

static void bench_archive(benchmark::State &state, std::size_t n) {
    const aggregatef &a = scene(n, false);
    for (auto _ : state) {
        BMessage archive;
        a.Archive(&archive, true);
        // Asking for the size is part of the timed work, and handing it to DoNotOptimize keeps the
        // archive in use.
        benchmark::DoNotOptimize(archive.FlattenedSize());
    }
}

static void bench_flatten(benchmark::State &state, std::size_t n) {
    BMessage archive;
    // One archive, made before the clock starts, is flattened again in every pass.
    scene(n, false).Archive(&archive, true);
    for (auto _ : state) {
        const ssize_t           size = archive.FlattenedSize();
        std::unique_ptr<char[]> bytes(new char[std::size_t(size)]);
        if (archive.Flatten(bytes.get(), size) != B_OK) state.SkipWithError("Flatten failed");
        benchmark::DoNotOptimize(bytes.get());
    }
}

static void bench_unflatten(benchmark::State &state, std::size_t n) {
    const Flat f = flattened(scene(n, false));
    for (auto _ : state) {
        BMessage in;
        if (in.Unflatten(f.bytes.get(), f.size) != B_OK) state.SkipWithError("Unflatten failed");
    }
}

static void bench_instantiate(benchmark::State &state, std::size_t n) {
    const aggregatef &a = scene(n, false);
    const Flat        f = flattened(a);
    BMessage          in;
    // The message is filled once, and every timed Instantiate reads from it.
    in.Unflatten(f.bytes.get(), f.size);
    time_round_trip<primitivef *>(
        state, n, [&in] { return aggregatef::Instantiate(&in); },
        [&a](primitivef *r) { return same_tree(r, &a); }, release_tree);
}

// The floor: the vertex bytes copied once, then N new triangles.
typedef std::vector<trianglef *> Triangles;

static Triangles floor_round_trip(const std::vector<Vec3f> &vertices) {
    const std::size_t       bytes = vertices.size() * sizeof(Vec3f);
    std::unique_ptr<char[]> buffer(new char[bytes]);
    std::memcpy(buffer.get(), vertices.data(), bytes);
    wire_bytes() = bytes;
    Triangles r;
    // Three vertices make a triangle, so this reserve is exact and the list does not grow inside
    // the loop.
    r.reserve(vertices.size() / 3);
    // The coords of a triangle are nine floats, 36 bytes, so off runs 0, 36, 72 and so on. The
    // byte count must be a multiple of that.
    for (std::size_t off = 0; off < bytes; off += sizeof(trianglef::coords)) {
        auto *t = new trianglef;
        std::memcpy(t->coords, buffer.get() + off, sizeof t->coords);
        r.push_back(t);
    }
    return r;
}

static void free_triangles(Triangles &r) {
    for (trianglef *t : r) delete t;
    r.clear();
}

static bool same_triangles(const std::vector<Vec3f> &source, const Triangles &r) {
    // This test guarantees that the three vertices from source[3 * i] exist for each i below;
    // triangle 4 reads source[12] to source[14].
    if (source.size() != 3 * r.size()) return false;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (!same_bits(&source[3 * i], r[i]->coords, sizeof r[i]->coords)) return false;
    }
    return true;
}

static void bench_floor(benchmark::State &state, std::size_t n) {
    const std::vector<Vec3f> &v = source_vertices(n);
    time_round_trip<Triangles>(
        state, n, [&v] { return floor_round_trip(v); },
        [&v](const Triangles &r) { return same_triangles(v, r); }, free_triangles);
}

void register_ours(const std::vector<std::size_t> &sizes) {
    for (std::size_t n : sizes) {
        const std::string N = "/" + std::to_string(n);
        add("transform/ours/flat" + N, n, bench_transform<false>, n);
        add("transform/ours/nested" + N, n, bench_transform<true>, n);
        add("translate/ours/flat" + N, n, bench_translate<false>, n);
        add("translate/ours/nested" + N, n, bench_translate<true>, n);
        add("roundtrip/ours/flat" + N, n, bench_round_trip<false>, n);
        add("roundtrip/ours/nested" + N, n, bench_round_trip<true>, n);
        add("roundtrip/floor" + N, n, bench_floor, n);
    }
    // Needs a list that is not empty. The single steps run only for its last entry, which is the
    // largest when the sizes ascend.
    const std::size_t big = sizes.back();
    const std::string N = "/" + std::to_string(big);
    add("roundtrip-step/archive" + N, big, bench_archive, big);
    add("roundtrip-step/flatten" + N, big, bench_flatten, big);
    add("roundtrip-step/unflatten" + N, big, bench_unflatten, big);
    add("roundtrip-step/instantiate" + N, big, bench_instantiate, big);
    register_vector_ops();
}

FreshTrip fresh_ours(const std::string &variant, std::size_t n) {
    const bool nest = variant == "ours/nested";
    // An unknown variant is answered with -2 before any scene is built.
    if (!nest && variant != "ours/flat") return {-2, 0};
    const aggregatef &a = scene(n, nest);
    return measure_fresh(
        n, [&a] { return round_trip(a); }, [&a](primitivef *r) { return same_tree(r, &a); },
        release_tree);
}

}  // namespace bench
