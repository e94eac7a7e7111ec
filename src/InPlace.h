// SPDX-License-Identifier: MIT
// How an aggregate writes its library-made members straight into its own
// archive. Internal, like Coords.h.
#ifndef SKORREL_SRC_IN_PLACE_H
#define SKORREL_SRC_IN_PLACE_H

#include "Primitive++.h"

namespace inplace {

// Whether item is exactly a pointf, trianglef or quadf, whose Archive is the
// library's own (a caller's kind derived from one is not).
bool known(const primitivef &item);

// A known item's vertices, and in count how many (1, 3 or 4).
const vectorf *vertices(const primitivef &item, int32 *count);

// The entries of a known item's Archive, into an item open with
// BeginMessage: the two "class" strings first, since a field of an item
// written in place takes its items in one run. The bytes are those of its
// Archive into a message of its own; the status is the first failing one.
status_t archive(const primitivef &item, BMessage *into);

// A new point, triangle or quad (by vertices: 1, 3, or 4) whose vertices are
// the 12 × vertices bytes at coords, copied as its reader copies "Coords".
primitivef *rebuild(int32 vertices, const char *coords);

}  // namespace inplace

#endif
