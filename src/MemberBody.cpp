// SPDX-License-Identifier: MIT
#include "MemberBody.h"

#include "Kinds.h"
#include "Leaves.h"

#include <Message.h>

#include <cstring>

namespace {

using kinds::kBytesPerVertex;
using kinds::kSubelementWhat;

// Room for the largest body, a quad's (about 160 bytes).
const int32 kMaxBody = 256;
// The most vertices of any leaf.
const int32 kMaxVertices = 4;

struct body {
    char              bytes[kMaxBody];
    memberbody::blank shape{bytes, 0, 0, 0};
};

// Vertex bytes that occur nowhere else in a body: names, counts and sizes
// are ASCII letters and small numbers, these run upwards from 0xA0.
void markvertices(vectorf *coords, int32 vertices) {
    unsigned char pattern[kMaxVertices * kBytesPerVertex];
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
void prepare(body &into, primitivef &item, int32 row, vectorf *coords, int32 vertices) {
    into.shape = memberbody::blank{into.bytes, 0, 0, vertices};
    markvertices(coords, vertices);
    BMessage scratch;
    if (scratch.BeginMessage("Subelements", kSubelementWhat) != B_OK) return;
    if (leaves::archiveopen(item, row, &scratch) != B_OK || scratch.EndMessage() != B_OK) return;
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

// One body per row of kinds::all; the rows that are no leaf keep size 0.
struct bodies {
    body rows[kinds::count];
    bodies() {
        kinds::anyleaf([this](auto row) {
            constexpr size_t index = decltype(row)::value;
            using kind = kinds::classat<index>;
            constexpr int32 vertices = std::extent<decltype(kind::coords)>::value;
            static_assert(vertices <= kMaxVertices, "kMaxVertices must hold every leaf");
            kind item;
            prepare(rows[index], item, static_cast<int32>(index), item.coords, vertices);
            return false;
        });
    }
};

}  // namespace

const memberbody::blank &memberbody::of(int32 row) {
    static const bodies            made;
    static const memberbody::blank none{nullptr, 0, 0, 0};
    if (row < 0 || row >= static_cast<int32>(kinds::count)) return none;
    return made.rows[row].shape;
}
