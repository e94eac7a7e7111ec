// SPDX-License-Identifier: MIT
// The library's own leaves (the kinds of Kinds.h with vertices), told apart
// by their class, so that an aggregate's writer can write them straight
// into its archive and its reader rebuild them from a body's bytes. A leaf
// is named by its row in kinds::all. Internal, like VertexOps.h.
#ifndef SKORREL_SRC_LEAVES_H
#define SKORREL_SRC_LEAVES_H

#include "Kinds.h"

namespace leaves {

// The row of item's class when that is exactly one of the library's
// leaves, whose Archive is the library's own (a caller's kind derived from
// one is not); -1 for any other class.
int32 rowof(const primitivef &item);

// The vertices of item, a leaf of row row: kinds::all[row].vertices of them.
const vectorf *vertices(const primitivef &item, int32 row);

// The entries of a leaf's Archive, into an item open with BeginMessage: the
// two "class" strings first, since a field of an item written in place
// takes its items in one run. The bytes are those of its Archive into a
// message of its own; the status is the first failing one.
status_t archiveopen(const primitivef &item, int32 row, BMessage *into);

// A new leaf of row row whose vertices are the bytes at coords
// (kinds::all[row].coordsbytes of them), copied as its reader copies
// "Coords"; null for a row that is no leaf.
primitivef *rebuild(int32 row, const char *coords);

}  // namespace leaves

#endif
