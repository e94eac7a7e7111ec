// SPDX-License-Identifier: MIT
// The bodies the library's leaves take as members of an aggregate's
// archive, made once with their vertices left blank, so that an aggregate's
// reader can recognise a member by comparing bytes and the writer can copy
// it. Internal, like Leaves.h.
#ifndef SKORREL_SRC_MEMBER_BODY_H
#define SKORREL_SRC_MEMBER_BODY_H

#include <SupportDefs.h>

namespace memberbody {

// The body a leaf's member takes in an aggregate's archive ("Subelements"
// item, what code kinds::kSubelementWhat), exactly as the in-place writer
// produces it, with where its "Coords" bytes lie.
struct blank {
    const char *bytes;  // the whole body
    int32       size;
    int32       coords;    // offset of the "Coords" item's bytes in it
    int32       vertices;  // kinds::all[row].vertices
};

// The blank body of the leaf of row row in kinds::all; built once per
// process on first use, thread-safely. Its size is 0 when it could not be
// built (memory ran out then), and for a row that is no leaf: the writer
// then writes such members entry by entry, and the reader finds them by
// name.
const blank &of(int32 row);

}  // namespace memberbody

#endif
