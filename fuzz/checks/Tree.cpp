#include "Tree.h"

#include <cstring>

namespace {

const char *const markerKind = "MARKER";

void CopyBits(const vectorf *coords, int vertices, std::vector<uint32_t> *bits) {
    bits->resize(3 * vertices);
    std::memcpy(bits->data(), coords, sizeof(vectorf) * vertices);
}

}  // namespace

markerf::markerf(BMessage *archive) {
    const void *data = nullptr;
    int32       size = 0;
    if (archive->FindData("Coords", B_RAW_TYPE, &data, &size) == B_OK && size >= int32(sizeof at))
        std::memcpy(&at, data, sizeof at);
}

status_t markerf::Archive(BMessage *into, bool) const {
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
    Shape shape;
    if (auto *group = dynamic_cast<const aggregatef *>(root)) {
        shape.kind = Kind::aggregate;
        for (int32 i = 0; i < group->CountItems(); ++i)
            shape.members.push_back(Describe(static_cast<primitivef *>(group->ItemAt(i))));
    } else if (auto *point = dynamic_cast<const pointf *>(root)) {
        shape.kind = Kind::point;
        CopyBits(point->coords, 1, &shape.bits);
    } else if (auto *triangle = dynamic_cast<const trianglef *>(root)) {
        shape.kind = Kind::triangle;
        CopyBits(triangle->coords, 3, &shape.bits);
    } else if (auto *quad = dynamic_cast<const quadf *>(root)) {
        shape.kind = Kind::quad;
        CopyBits(quad->coords, 4, &shape.bits);
    } else if (auto *marker = dynamic_cast<const markerf *>(root)) {
        shape.kind = Kind::marker;
        CopyBits(&marker->at, 1, &shape.bits);
    }
    return shape;
}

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
    return shape.kind == Kind::aggregate && shape.members.empty() ? 1 : deepest;
}

void FreeTree(primitivef *root) {
    std::vector<primitivef *> pending{root};
    while (!pending.empty()) {
        primitivef *node = pending.back();
        pending.pop_back();
        if (auto *group = dynamic_cast<aggregatef *>(node))
            for (int32 i = 0; i < group->CountItems(); ++i)
                pending.push_back(static_cast<primitivef *>(group->ItemAt(i)));
        delete node;
    }
}
