// SPDX-License-Identifier: MIT
// What translate and transform do to a primitive's vertices, inline, for
// the primitives themselves and for the aggregate's walk over its members.
// Internal, like Arithmetic.h.
#ifndef SKORREL_SRC_COORDS_H
#define SKORREL_SRC_COORDS_H

#include "Arithmetic.h"
#include "Basis++.h"

namespace coords {

// What operator+= does to each vertex, inline: the same arithmetic, without
// a call per vertex.
inline void translate(vectorf *coords, int32 count, vectorf offset) {
    for (int32 i = 0; i < count; ++i) arithmetic::putsum(coords[i], coords[i], offset);
}

// What operator<= does to each vertex, inline. tempf2 is left holding the
// last vertex, as a call per vertex would leave it; nothing can read it in
// between. frame must not lie in coords (the callers pass their own copy).
inline void transform(vectorf *coords, int32 count, const basisf &frame) {
    for (int32 i = 0; i < count; ++i)
        arithmetic::puttoworld(coords[i], coords[i], frame.e, frame.f, frame.g);
    tempf2 = coords[count - 1];
}

}  // namespace coords

#endif
