// SPDX-License-Identifier: MIT
#include "MemberBody.h"

#include "InPlace.h"

#include <Message.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace {

const uint32 kSubelementWhat = 0x4B516E5F;  // 'KQn_'

// One kind's body, with the storage it points into.
struct kept {
    std::string          bytes;
    memberbody::prepared body;
};

// Vertex bytes that no header, name or string of a member body holds: each
// byte differs from its neighbours and none is a letter or zero.
void fillpattern(vectorf *coords, int32 vertices) {
    unsigned char pattern[4 * 12];
    for (size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<unsigned char>(0x81 + i);
    std::memcpy(coords, pattern, static_cast<size_t>(12) * vertices);
}

// Archives item in place, as the aggregate's writer does, and takes the
// item's body back out; the vertex bytes are found by their pattern, which
// must occur exactly once.
kept make(const primitivef &item, const vectorf *coords, int32 vertices) {
    BMessage scratch;
    status_t status = scratch.BeginMessage("Subelements", kSubelementWhat);
    if (status == B_OK) status = inplace::archive(item, &scratch);
    if (status == B_OK) status = scratch.EndMessage();
    const void *data = nullptr;
    int32       size = 0;
    if (status == B_OK) status = scratch.FindData("Subelements", B_MESSAGE_TYPE, &data, &size);
    if (status == B_NO_MEMORY) throw std::bad_alloc();
    if (status != B_OK) throw std::logic_error("a member body could not be prepared");
    kept k;
    k.bytes.assign(static_cast<const char *>(data), static_cast<size_t>(size));
    const std::string pattern(reinterpret_cast<const char *>(coords),
                              static_cast<size_t>(12) * vertices);
    const size_t      at = k.bytes.find(pattern);
    if (at == std::string::npos || k.bytes.find(pattern, at + 1) != std::string::npos)
        throw std::logic_error("a member body's vertices could not be placed");
    k.body = memberbody::prepared{nullptr, size, static_cast<int32>(at), vertices};
    return k;
}

struct table {
    kept kinds[3];

    table() {
        pointf    point;
        trianglef triangle;
        quadf     quad;
        fillpattern(point.coords, 1);
        fillpattern(triangle.coords, 3);
        fillpattern(quad.coords, 4);
        kinds[0] = make(point, point.coords, 1);
        kinds[1] = make(triangle, triangle.coords, 3);
        kinds[2] = make(quad, quad.coords, 4);
        for (kept &k : kinds) k.body.bytes = k.bytes.data();
    }
};

}  // namespace

const memberbody::prepared &memberbody::of(int32 vertices) {
    // Never destroyed, so that an archive written while the process exits
    // still finds it.
    static const table *const t = new table;
    return t->kinds[vertices == 1 ? 0 : vertices == 3 ? 1 : 2].body;
}
