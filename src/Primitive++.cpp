// SPDX-License-Identifier: MIT
#include "Primitive++.h"

#include "Coords.h"
#include "InPlace.h"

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

const int32 kBytesPerVertex = 12;

// Stops at the first entry that the message refuses, and returns why.
status_t writearchive(BMessage *into, const char *kind, const char *classname,
                      const vectorf *coords, int32 count) {
    status_t status = into->AddString("class", "primitivef");
    if (status == B_OK) status = into->AddString("GType", kind);
    if (status == B_OK)
        status = into->AddData("Coords", B_RAW_TYPE, coords, kBytesPerVertex * count, true, 1);
    if (status == B_OK) status = into->AddString("class", classname);
    return status;
}

// The same entries for an item written in place, the "class" field whole
// first.
status_t writeinplace(BMessage *into, const char *kind, const char *classname,
                      const vectorf *coords, int32 count) {
    status_t status = into->AddString("class", "primitivef");
    if (status == B_OK) status = into->AddString("class", classname);
    if (status == B_OK) status = into->AddString("GType", kind);
    if (status == B_OK)
        status = into->AddData("Coords", B_RAW_TYPE, coords, kBytesPerVertex * count, true, 1);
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
bool inplace::known(const primitivef &item) {
    const std::type_info *type = &typeid(item);
    return type == &typeid(trianglef) || type == &typeid(pointf) || type == &typeid(quadf);
}

const vectorf *inplace::vertices(const primitivef &item, int32 *count) {
    const std::type_info *type = &typeid(item);
    if (type == &typeid(trianglef)) {
        *count = 3;
        return static_cast<const trianglef &>(item).coords;
    }
    if (type == &typeid(pointf)) {
        *count = 1;
        return static_cast<const pointf &>(item).coords;
    }
    *count = 4;
    return static_cast<const quadf &>(item).coords;
}

status_t inplace::archive(const primitivef &item, BMessage *into) {
    int32          count = 0;
    const vectorf *coords = vertices(item, &count);
    if (count == 3) return writeinplace(into, "TRIANGLE", "trianglef", coords, 3);
    if (count == 1) return writeinplace(into, "POINT", "pointf", coords, 1);
    return writeinplace(into, "QUAD", "quadf", coords, 4);
}

// The default constructors are in this file, so the compiler sees their
// vertices overwritten and need not store them.
primitivef *inplace::rebuild(int32 vertices, const char *coords) {
    if (vertices == 3) {
        trianglef *triangle = new trianglef();
        std::memcpy(triangle->coords, coords, sizeof triangle->coords);
        return triangle;
    }
    if (vertices == 1) {
        pointf *point = new pointf();
        std::memcpy(point->coords, coords, sizeof point->coords);
        return point;
    }
    quadf *quad = new quadf();
    std::memcpy(quad->coords, coords, sizeof quad->coords);
    return quad;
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
    return writearchive(into, "POINT", "pointf", coords, 1);
}

void pointf::transform(basisf frame) { coords::transform(coords, 1, coords::widened(frame)); }

void pointf::translate(vectorf offset) { coords::translate(coords, 1, coords::widened(offset)); }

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
    return writearchive(into, "TRIANGLE", "trianglef", coords, 3);
}

void trianglef::transform(basisf frame) { coords::transform(coords, 3, coords::widened(frame)); }

void trianglef::translate(vectorf offset) { coords::translate(coords, 3, coords::widened(offset)); }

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
    return writearchive(into, "QUAD", "quadf", coords, 4);
}

void quadf::transform(basisf frame) { coords::transform(coords, 4, coords::widened(frame)); }

void quadf::translate(vectorf offset) { coords::translate(coords, 4, coords::widened(offset)); }

void quadf::draw() {}
