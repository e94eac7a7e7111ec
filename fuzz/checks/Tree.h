// SPDX-License-Identifier: MIT
// Trees of primitives as the checks see them: a caller-defined kind, the
// fallback that rebuilds it, and a plain description of a tree to compare.
// Freeing a rebuilt tree is freetree, of SceneTree.h.
#ifndef SKORREL_FUZZ_TREE_H
#define SKORREL_FUZZ_TREE_H

#include "SceneTree.h"

#include <Aggregate++.h>
#include <Message.h>
#include <Primitive++.h>

#include <cstdint>
#include <vector>

// A kind of primitive that the library does not know: one vertex, archived
// with "GType" "MARKER". Rebuilt only through `RebuildCallerKinds`.
class markerf : public primitivef {
  public:
    explicit markerf(vectorf at) : at(at) {}
    explicit markerf(BMessage *archive);

    status_t Archive(BMessage *into, bool deep = true) const override;
    void     transform(basisf frame) override;
    void     translate(vectorf offset) override;
    void     draw() override {}

    vectorf at;
};

// The reader's fallback for caller-defined kinds: "MARKER" gives a marker,
// "PIN" gives a point read from the same entries, anything else null (which
// the reader skips).
primitivef *RebuildCallerKinds(BMessage *archive);

// What a primitive is, to compare trees: its row in kinds::all, or one of
// the two kinds below, which the library does not know.
using Kind = int32_t;
constexpr Kind kUnknownKind = -1;
constexpr Kind kMarkerKind = -2;
constexpr Kind kAggregateKind = Kind(kinds::indexof<aggregatef>());

// What a tree holds, to compare trees: kinds, order, vertex bits.
struct Shape {
    Kind                  kind = kUnknownKind;
    std::vector<uint32_t> bits;  // three per vertex, x y z
    std::vector<Shape>    members;

    bool operator==(const Shape &other) const {
        return kind == other.kind && bits == other.bits && members == other.members;
    }
    bool operator!=(const Shape &other) const { return !(*this == other); }
};

Shape Describe(const primitivef *root);

// How many primitives a shape holds, and how deep its aggregates nest (a
// lone leaf is depth 0, an aggregate of leaves depth 1).
size_t CountNodes(const Shape &shape);
int    Depth(const Shape &shape);

#endif
