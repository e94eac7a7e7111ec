// SPDX-License-Identifier: MIT
#include "MemberBody.h"

#include "InPlace.h"

#include <Message.h>

#include <cstring>

namespace {

const uint32 kSubelementWhat = 0x4B516E5F;  // 'KQn_'
const int32  kBytesPerVertex = 12;
// Room for the largest body, a quad's (about 160 bytes).
const int32 kMaxBody = 256;

struct body {
    char                 bytes[kMaxBody];
    memberbody::prepared shape;
};

// Vertex bytes that occur nowhere else in a body: names, counts and sizes
// are ASCII letters and small numbers, these run upwards from 0xA0.
void markvertices(vectorf *coords, int32 vertices) {
    unsigned char pattern[4 * kBytesPerVertex];
    for (int32 i = 0; i < vertices * kBytesPerVertex; ++i)
        pattern[i] = static_cast<unsigned char>(0xA0 + i);
    std::memcpy(coords, pattern, static_cast<size_t>(vertices) * kBytesPerVertex);
}

// Where the vertex bytes lie in the body, -1 unless exactly once.
int32 findcoords(const char *bytes, int32 size, const vectorf *coords, int32 vertices) {
    const int32 length = vertices * kBytesPerVertex;
    int32       found = -1;
    for (int32 at = 0; at + length <= size; ++at) {
        if (std::memcmp(bytes + at, coords, static_cast<size_t>(length)) != 0) continue;
        if (found >= 0) return -1;
        found = at;
    }
    return found;
}

// The body of item written in place into a message of its own, as the
// aggregate's writer writes it; a body of size 0, which no member matches,
// when it cannot be built.
void prepare(body &into, primitivef &item, vectorf *coords, int32 vertices) {
    into.shape = memberbody::prepared{into.bytes, 0, 0, vertices};
    markvertices(coords, vertices);
    BMessage scratch;
    if (scratch.BeginMessage("Subelements", kSubelementWhat) != B_OK) return;
    if (inplace::archive(item, &scratch) != B_OK || scratch.EndMessage() != B_OK) return;
    const void *data = nullptr;
    int32       size = 0;
    if (scratch.FindData("Subelements", B_MESSAGE_TYPE, 0, &data, &size) != B_OK) return;
    if (size > kMaxBody) return;
    std::memcpy(into.bytes, data, static_cast<size_t>(size));
    const int32 at = findcoords(into.bytes, size, coords, vertices);
    if (at < 0) return;
    into.shape.size = size;
    into.shape.coords = at;
}

struct bodies {
    body kinds[3];
    bodies() {
        pointf    point;
        trianglef triangle;
        quadf     quad;
        prepare(kinds[0], point, point.coords, 1);
        prepare(kinds[1], triangle, triangle.coords, 3);
        prepare(kinds[2], quad, quad.coords, 4);
    }
};

}  // namespace

const memberbody::prepared &memberbody::of(int32 vertices) {
    static const bodies prepared;
    return prepared.kinds[vertices == 1 ? 0 : vertices == 3 ? 1 : 2].shape;
}
