// SPDX-License-Identifier: MIT
#include "ByteReader.h"
#include "Checks.h"
#include "Compare.h"
#include "Tree.h"

#include <Aggregate++.h>
#include <Message.h>
#include <Primitive++.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Keep scenes small enough that one input runs in milliseconds: sharing can
// make the archived tree far larger than the scene in memory.
const size_t kMaxPrimitives = 200;
const size_t kMaxArchivedNodes = 1000;
const int    kMaxDepth = 32;

vectorf ReadVertex(ByteReader &in) {
    const uint32_t bits[3] = {in.FloatBits(), in.FloatBits(), in.FloatBits()};
    vectorf        v;
    std::memcpy(&v, bits, sizeof v);
    return v;
}

// A scene as built: every primitive owned here, aggregates listing earlier
// primitives only (so sharing, never a cycle), and each one's archived shape.
struct Scene {
    std::vector<std::unique_ptr<primitivef>> owned;
    std::vector<Shape>                       shapes;
    std::vector<bool>                        listed;

    void Add(primitivef *primitive) {
        owned.emplace_back(primitive);
        shapes.push_back(Describe(primitive));
        listed.push_back(false);
    }
};

primitivef *ReadLeaf(ByteReader &in, uint32_t kind) {
    switch (kind) {
        case 0:
            return new pointf(ReadVertex(in));
        case 1: {
            const vectorf a = ReadVertex(in), b = ReadVertex(in), c = ReadVertex(in);
            return new trianglef(a, b, c);
        }
        case 2: {
            const vectorf a = ReadVertex(in), b = ReadVertex(in), c = ReadVertex(in);
            return new quadf(a, b, c, ReadVertex(in));
        }
        default:
            return new markerf(ReadVertex(in));
    }
}

// Lists a primitive in an aggregate being built, unless that would take the
// aggregate past the size or depth bounds.
struct Listing {
    Scene      &scene;
    aggregatef *group;
    size_t      nodes = 1;

    void Add(size_t pick) {
        const size_t more = CountNodes(scene.shapes[pick]);
        if (nodes + more > kMaxArchivedNodes || Depth(scene.shapes[pick]) >= kMaxDepth) return;
        nodes += more;
        *group << scene.owned[pick].get();
        scene.listed[pick] = true;
    }
};

void ReadMembers(ByteReader &in, Scene &scene, aggregatef *group, size_t members) {
    Listing listing{scene, group};
    for (size_t i = 0; i < members && !scene.owned.empty(); ++i)
        listing.Add(in.Below(uint32_t(scene.owned.size())));
}

void ReadScene(ByteReader &in, Scene &scene) {
    while (!in.Empty() && scene.owned.size() < kMaxPrimitives) {
        const uint32_t op = in.Below(8);
        if (op < 5) {
            scene.Add(ReadLeaf(in, op < 2 ? 0 : op - 1));
        } else {
            auto *group = new aggregatef;
            ReadMembers(in, scene, group, in.Below(6));
            scene.Add(group);
        }
    }
}

// What the reader builds from the archive of `written`: a nested aggregate
// is read without a fallback, so a caller-defined kind ends its read; at the
// top the fallback, when given, rebuilds it.
Shape ExpectedRead(const Shape &written, bool fallback) {
    Shape read;
    read.kind = Kind::aggregate;
    for (const Shape &member : written.members) {
        if (member.kind == Kind::aggregate) {
            read.members.push_back(ExpectedRead(member, false));
        } else if (member.kind != Kind::marker || fallback) {
            read.members.push_back(member);
        } else {
            break;
        }
    }
    return read;
}

const char *CheckRebuilt(primitivef *rebuilt, const Shape &expected) {
    const bool same = Describe(rebuilt) == expected;
    freetree(rebuilt);
    return same ? nullptr : "a scene read back is not the scene the reader should build";
}

}  // namespace

const char *CheckSceneBuild(const uint8_t *data, size_t size) {
    ByteReader in(data, size);
    Scene      scene;
    ReadScene(in, scene);

    // The root lists whatever no aggregate of the scene lists.
    aggregatef root;
    Listing    listing{scene, &root};
    for (size_t i = 0; i < scene.owned.size(); ++i)
        if (!scene.listed[i]) listing.Add(i);
    const Shape written = Describe(&root);

    BMessage archive;
    if (root.Archive(&archive, true) != B_OK) return "archiving a scene failed";
    std::string bytes;
    if (archive.Flatten(&bytes) != B_OK) return "the archive of a scene does not flatten";
    BMessage copy;
    if (copy.Unflatten(bytes) != B_OK) return "the flattened archive of a scene is refused";
    if (const char *fault = CompareMessages(archive, copy)) return fault;

    if (const char *fault =
            CheckRebuilt(aggregatef::Instantiate(&copy), ExpectedRead(written, false)))
        return fault;
    return CheckRebuilt(new aggregatef(&copy, RebuildCallerKinds), ExpectedRead(written, true));
}
