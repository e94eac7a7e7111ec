// SPDX-License-Identifier: MIT
#include "Tree.h"

#include <cstring>

namespace {

// Turns a tree of primitives into a Shape by walking it depth first, and gives markers an archive
// form that RebuildCallerKinds reads back by its "GType". Vertices are compared as raw bits, so a
// NaN matches itself and 0.0 differs from -0.0.
const char *const markerKind = "MARKER";

void CopyBits(const vectorf *coords, int vertices, std::vector<uint32_t> *bits) {
    bits->resize(3 * vertices);
    if (vertices > 0) std::memcpy(bits->data(), coords, sizeof(vectorf) * vertices);
}

}  // namespace

markerf::markerf(BMessage *archive) {
    const void *data = nullptr;
    int32       size = 0;
    // A missing or short item leaves the vertex as default construction made it; bytes past the
    // first vertex are ignored.
    if (archive->FindData("Coords", B_RAW_TYPE, &data, &size) == B_OK && size >= int32(sizeof at))
        std::memcpy(&at, data, sizeof at);
}

status_t markerf::Archive(BMessage *into, bool) const {
    // The first failure skips the later adds and is returned, leaving earlier entries in the
    // message.
    status_t status = primitivef::Archive(into, true);
    if (status == B_OK) status = into->AddString("GType", markerKind);
    if (status == B_OK) status = into->AddData("Coords", B_RAW_TYPE, &at, sizeof at);
    if (status == B_OK) status = into->AddString("class", "markerf");
    return status;
}

void markerf::transform(basisf frame) { at = at << frame; }

void markerf::translate(vectorf offset) { at += offset; }

primitivef *RebuildCallerKinds(BMessage *archive) {
    const char *kind = nullptr;
    if (archive->FindString("GType", &kind) != B_OK) return nullptr;
    if (std::strcmp(kind, markerKind) == 0) return new markerf(archive);
    if (std::strcmp(kind, "PIN") == 0) return pointf::Instantiate(archive);
    return nullptr;
}

Shape Describe(const primitivef *root) {
    const ::shape found = shapeof(root);
    Shape         shape;
    shape.kind = found.row;
    CopyBits(found.coords, found.count, &shape.bits);
    if (const aggregatef *group = found.aggregate) {
        for (int32 i = 0; i < group->CountItems(); ++i)
            shape.members.push_back(Describe(memberat(group, i)));
    } else if (auto *marker = dynamic_cast<const markerf *>(root)) {
        // Replaces the row from shapeof, which has none for a marker.
        shape.kind = kMarkerKind;
        CopyBits(&marker->at, 1, &shape.bits);
    }
    return shape;
}

// A shared member counts once per listing: an aggregate listing one leaf twice gives 3.
size_t CountNodes(const Shape &shape) {
    size_t count = 1;
    for (const Shape &member : shape.members) count += CountNodes(member);
    return count;
}

int Depth(const Shape &shape) {
    int deepest = 0;
    for (const Shape &member : shape.members) {
        const int below = Depth(member) + 1;
        if (below > deepest) deepest = below;
    }
    // An empty aggregate counts as one level, so an aggregate holding only that one has depth 2.
    return shape.kind == kAggregateKind && shape.members.empty() ? 1 : deepest;
}
