// SPDX-License-Identifier: MIT
#include "Primitive++.h"

#include "Kinds.h"
#include "Leaves.h"
#include "VertexOps.h"

#include <cstring>
#include <typeinfo>

// The "Coords" block is the vertex array itself, copied as one block: that
// is the archive's byte order only on a little-endian host (floats share the
// integers' byte order on every host we build for), and only while vectorf
// is three packed floats.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "\"Coords\" is little-endian: a big-endian host needs a byte-swapping copy");
static_assert(sizeof(vectorf) == 3 * sizeof(float), "vectorf must be three packed floats");

namespace {

using kinds::kBytesPerVertex;

// Stops at the first entry that the message refuses, and returns why.
status_t writearchive(BMessage *into, const kinds::description &kind, const vectorf *coords) {
    status_t status = into->AddString("class", "primitivef");
    if (status == B_OK) status = into->AddString("GType", kind.tag);
    if (status == B_OK)
        status = into->AddData("Coords", B_RAW_TYPE, coords, kind.coordsbytes, true, 1);
    if (status == B_OK) status = into->AddString("class", kind.classname);
    return status;
}

// The same entries for an item written in place, the "class" field whole
// first.
status_t writeinplace(BMessage *into, const kinds::description &kind, const vectorf *coords) {
    status_t status = into->AddString("class", "primitivef");
    if (status == B_OK) status = into->AddString("class", kind.classname);
    if (status == B_OK) status = into->AddString("GType", kind.tag);
    if (status == B_OK)
        status = into->AddData("Coords", B_RAW_TYPE, coords, kind.coordsbytes, true, 1);
    return status;
}

// A short entry is refused whole rather than half-copied, so a vertex is
// never assembled from a truncated archive. The vertex count is the
// array's, so that the copy is of a size known when compiling, made in
// line rather than by a call.
template <int32 count>
void readcoords(BMessage *archive, vectorf (&coords)[count]) {
    const void *data = nullptr;
    int32       size = 0;
    if (archive->FindData("Coords", B_RAW_TYPE, &data, &size) != B_OK) return;
    if (data == nullptr || size < kBytesPerVertex * count) return;
    std::memcpy(coords, data, static_cast<size_t>(kBytesPerVertex) * count);
}

}  // namespace

// Every object of these classes shares one type-information object, the
// library's, whoever created it, so the address tells them apart without a
// comparison of names.
int32 leaves::rowof(const primitivef &item) {
    const std::type_info *type = &typeid(item);
    int32                 found = -1;
    kinds::anyleaf([type, &found](auto row) {
        if (type != &typeid(kinds::classat<decltype(row)::value>)) return false;
        found = static_cast<int32>(decltype(row)::value);
        return true;
    });
    return found;
}

const vectorf *leaves::vertices(const primitivef &item, int32 row) {
    const vectorf *coords = nullptr;
    kinds::anyleaf([&item, row, &coords](auto leaf) {
        using kind = kinds::classat<decltype(leaf)::value>;
        if (row != static_cast<int32>(decltype(leaf)::value)) return false;
        coords = static_cast<const kind &>(item).coords;
        return true;
    });
    return coords;
}

status_t leaves::archiveopen(const primitivef &item, int32 row, BMessage *into) {
    return writeinplace(into, kinds::all[row], vertices(item, row));
}

// The default constructors are in this file, so the compiler sees their
// vertices overwritten and need not store them.
primitivef *leaves::rebuild(int32 row, const char *coords) {
    primitivef *built = nullptr;
    kinds::anyleaf([row, coords, &built](auto leaf) {
        using kind = kinds::classat<decltype(leaf)::value>;
        if (row != static_cast<int32>(decltype(leaf)::value)) return false;
        kind *item = new kind();
        std::memcpy(item->coords, coords, sizeof item->coords);
        built = item;
        return true;
    });
    return built;
}

status_t primitivef::Archive(BMessage *into, bool) const {
    return into->AddString("class", "primitivef");
}

// pointf

pointf::pointf() {}

pointf::pointf(vectorf v0) { coords[0] = v0; }

pointf::pointf(pointf *source) { std::memcpy(coords, source->coords, sizeof coords); }

pointf::pointf(BMessage *archive) { readcoords(archive, coords); }

primitivef *pointf::Instantiate(BMessage *archive) { return new pointf(archive); }

status_t pointf::Archive(BMessage *into, bool) const {
    return writearchive(into, kinds::of<pointf>(), coords);
}

void pointf::transform(basisf frame) { vertexops::transform(coords, 1, vertexops::widened(frame)); }

void pointf::translate(vectorf offset) {
    vertexops::translate(coords, 1, vertexops::widened(offset));
}

void pointf::draw() {}

// trianglef

trianglef::trianglef() {
    coords[1] = vectorf(1, 0, 0);
    coords[2] = vectorf(1, 1, 0);
}

trianglef::trianglef(vectorf v0, vectorf v1, vectorf v2) {
    coords[0] = v0;
    coords[1] = v1;
    coords[2] = v2;
}

trianglef::trianglef(trianglef *source) { std::memcpy(coords, source->coords, sizeof coords); }

trianglef::trianglef(BMessage *archive) { readcoords(archive, coords); }

primitivef *trianglef::Instantiate(BMessage *archive) { return new trianglef(archive); }

status_t trianglef::Archive(BMessage *into, bool) const {
    return writearchive(into, kinds::of<trianglef>(), coords);
}

void trianglef::transform(basisf frame) {
    vertexops::transform(coords, 3, vertexops::widened(frame));
}

void trianglef::translate(vectorf offset) {
    vertexops::translate(coords, 3, vertexops::widened(offset));
}

void trianglef::draw() {}

// quadf

quadf::quadf() {
    coords[1] = vectorf(1, 0, 0);
    coords[2] = vectorf(1, 1, 0);
    coords[3] = vectorf(0, 1, 0);
}

quadf::quadf(vectorf v0, vectorf v1, vectorf v2, vectorf v3) {
    coords[0] = v0;
    coords[1] = v1;
    coords[2] = v2;
    coords[3] = v3;
}

quadf::quadf(quadf *source) { std::memcpy(coords, source->coords, sizeof coords); }

quadf::quadf(BMessage *archive) { readcoords(archive, coords); }

primitivef *quadf::Instantiate(BMessage *archive) { return new quadf(archive); }

status_t quadf::Archive(BMessage *into, bool) const {
    return writearchive(into, kinds::of<quadf>(), coords);
}

void quadf::transform(basisf frame) { vertexops::transform(coords, 4, vertexops::widened(frame)); }

void quadf::translate(vectorf offset) {
    vertexops::translate(coords, 4, vertexops::widened(offset));
}

void quadf::draw() {}
