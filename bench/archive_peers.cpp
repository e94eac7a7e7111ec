// SPDX-License-Identifier: MIT
// The serialisation peers, each doing the library's round trip with its own
// means: the N triangles' kind and vertices out to bytes, the bytes read
// back (verified first where the peer offers it, as for untrusted input),
// and N new heap triangles rebuilt.
#include "peers.h"

#include "scene.fb.h"
#include "scene.pb.h"

#include <google/protobuf/arena.h>

#include <memory>
#include <string>

namespace bench {

// The array holds nine bytes, the terminating NUL included, so code that compares by length uses
// sizeof minus one, which is 8.
static const char kTriangle[] = "TRIANGLE";

// Items are stored as LocalPrimitive pointers behind void *, so the cast goes back through that
// type before it narrows to the triangle.
static const LocalTriangle *triangle(void *item) {
    return static_cast<const LocalTriangle *>(static_cast<LocalPrimitive *>(item));
}

// Copies 36 bytes, so coords must point at nine contiguous floats in x, y, z order. The caller
// owns the new triangle.
static LocalTriangle *new_triangle(const void *coords) {
    auto *t = new LocalTriangle;
    std::memcpy(t->coords, coords, sizeof t->coords);
    return t;
}

static std::string protobuf_bytes(const LocalScene &scene) {
    google::protobuf::Arena arena;
    // The arena owns the message and frees it on return; only the string leaves the function.
    auto *out = google::protobuf::Arena::CreateMessage<skorrelbench::Scene>(&arena);
    out->mutable_primitives()->Reserve(int(scene.items.size()));
    for (void *item : scene.items) {
        const float *c = &triangle(item)->coords[0].x;
        auto        *p = out->add_primitives();
        p->set_kind(kTriangle);
        p->mutable_coords()->Add(c, c + 9);
    }
    std::string bytes;
    out->SerializeToString(&bytes);
    wire_bytes() = bytes.size();
    return bytes;
}

static Rebuilt protobuf_rebuild(const std::string &bytes) {
    google::protobuf::Arena arena;
    auto   *in = google::protobuf::Arena::CreateMessage<skorrelbench::Scene>(&arena);
    Rebuilt r;
    if (!in->ParseFromString(bytes)) return r;
    r.reserve(std::size_t(in->primitives_size()));
    for (const skorrelbench::Primitive &p : in->primitives()) {
        // The count check protects the 36-byte copy below. Stopping early leaves a short result,
        // which same_vertices rejects by its size and free_rebuilt can still release.
        if (p.kind() != kTriangle || p.coords_size() != 9) break;
        r.push_back(new_triangle(p.coords().data()));
    }
    return r;
}

Rebuilt protobuf_round_trip(const LocalScene &scene) {
    return protobuf_rebuild(protobuf_bytes(scene));
}

static flatbuffers::DetachedBuffer flatbuffers_bytes(const LocalScene &scene) {
    namespace fb = skorrelbench::fb;
    flatbuffers::FlatBufferBuilder                  builder;
    std::vector<flatbuffers::Offset<fb::Primitive>> prims;
    prims.reserve(scene.items.size());
    for (void *item : scene.items) {
        const Vec3f   *c = triangle(item)->coords;
        const fb::Vec3 v[3] = {
            {c[0].x, c[0].y, c[0].z}, {c[1].x, c[1].y, c[1].z}, {c[2].x, c[2].y, c[2].z}};
        // FlatBuffers builds from the inside out: the string and the vertex vector must be
        // complete before the table that refers to them is started.
        auto kind = builder.CreateString(kTriangle);
        auto vertices = builder.CreateVectorOfStructs(v, 3);
        prims.push_back(fb::CreatePrimitive(builder, kind, vertices));
    }
    builder.Finish(fb::CreateScene(builder, builder.CreateVector(prims)));
    // The size is read before Release, which hands the buffer over and leaves the builder empty.
    wire_bytes() = builder.GetSize();
    return builder.Release();
}

// A missing kind arrives as null. The length is compared first, so memcmp reads no more than the
// string holds.
static bool is_triangle(const flatbuffers::String *kind) {
    return kind && kind->size() == sizeof kTriangle - 1 &&
           std::memcmp(kind->data(), kTriangle, kind->size()) == 0;
}

static Rebuilt flatbuffers_rebuild(const flatbuffers::DetachedBuffer &bytes) {
    namespace fb = skorrelbench::fb;
    Rebuilt r;
    // The default table limit (a million) is below a million primitives
    // plus the scene; everything else keeps the Verifier's defaults.
    const std::size_t     tables = bytes.size() / 8 + 1;
    flatbuffers::Verifier verifier(bytes.data(), bytes.size(), 64, flatbuffers::uoffset_t(tables));
    // Must come before GetScene, which only reinterprets the bytes and checks nothing.
    if (!fb::VerifySceneBuffer(verifier)) return r;
    const auto *prims = fb::GetScene(bytes.data())->primitives();
    if (!prims) return r;
    r.reserve(prims->size());
    for (const fb::Primitive *p : *prims) {
        // Verification keeps reads inside the buffer but does not fix the number of vertices, so
        // three are required before the copy.
        const auto *v = p->vertices();
        if (!is_triangle(p->kind()) || !v || v->size() != 3) break;
        r.push_back(new_triangle(v->Data()));
    }
    return r;
}

Rebuilt flatbuffers_round_trip(const LocalScene &scene) {
    return flatbuffers_rebuild(flatbuffers_bytes(scene));
}

}  // namespace bench
