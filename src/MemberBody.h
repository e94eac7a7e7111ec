// SPDX-License-Identifier: MIT
// The bodies the library's points, triangles and quads take as members of
// an aggregate's archive, prepared once, so that an aggregate's reader can
// recognise a member by comparing bytes and the writer can copy it.
// Internal, like InPlace.h.
#ifndef SKORREL_SRC_MEMBER_BODY_H
#define SKORREL_SRC_MEMBER_BODY_H

#include <SupportDefs.h>

namespace memberbody {

// The body a library kind's member takes in an aggregate's archive
// ("Subelements" item, what code 'KQn_'), exactly as the in-place writer
// produces it, with where its "Coords" bytes lie.
struct prepared {
    const char *bytes;  // the whole body
    int32       size;
    int32       coords;    // offset of the "Coords" item's bytes in it
    int32       vertices;  // 1, 3 or 4
};

// The prepared body of pointf, trianglef or quadf (index 0, 1, 2 by
// vertices 1, 3, 4); built once per process on first use, thread-safely.
// Its size is 0 when it could not be built (memory ran out then): the
// writer then writes such members entry by entry, and the reader finds
// them by name.
const prepared &of(int32 vertices);

}  // namespace memberbody

#endif
