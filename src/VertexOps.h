// SPDX-License-Identifier: MIT
// What translate and transform do to a primitive's vertices, inline, for
// the primitives themselves and for the aggregate's walk over its members.
// Internal, like Arithmetic.h.
#ifndef SKORREL_SRC_VERTEX_OPS_H
#define SKORREL_SRC_VERTEX_OPS_H

#include "Arithmetic.h"
#include "Basis++.h"

namespace vertexops {

#if defined(__SSE2__)
// An offset as translate adds it to the floats x y z x y z ... of a vertex
// array, two at a time: (x, y), (z, x), (y, z) for every two vertices.
struct offsetlanes {
    __m128d xy, zx, yz;
};

inline offsetlanes widened(vectorf offset) {
    const __m128d xy = arithmetic::widenxy(offset), zz = _mm_set1_pd(offset.z);
    return {xy, _mm_unpacklo_pd(zz, xy), _mm_unpackhi_pd(xy, zz)};
}

// The two floats at p plus their offset components, as putsum adds them:
// the float's own operand first.
inline void addpair(void *p, __m128d offset) {
    arithmetic::store2(p, arithmetic::addlanes(arithmetic::widen2(p), offset));
}

// What operator+= does to each vertex, inline: the same sum of each
// component, two floats per instruction. Two vertices are six floats,
// three pairs; a last odd vertex is its x and y and then its z.
inline void translate(vectorf *coords, int32 count, const offsetlanes &offset) {
    for (; count >= 2; count -= 2, coords += 2) {
        char *floats = reinterpret_cast<char *>(coords);
        addpair(floats, offset.xy);
        addpair(floats + 8, offset.zx);
        addpair(floats + 16, offset.yz);
    }
    if (count == 1) {
        addpair(coords, offset.xy);
        coords->z = arithmetic::stored(arithmetic::add(coords->z, _mm_cvtsd_f64(offset.zx)));
    }
}
#else
using offsetlanes = vectorf;
inline vectorf widened(vectorf offset) { return offset; }

// What operator+= does to each vertex, inline: the same arithmetic, without
// a call per vertex.
inline void translate(vectorf *coords, int32 count, vectorf offset) {
    for (int32 i = 0; i < count; ++i) arithmetic::putsum(coords[i], coords[i], offset);
}
#endif

// The frame's axes, read once for every vertex it maps.
inline arithmetic::axes widened(const basisf &frame) {
    return arithmetic::widened(frame.e, frame.f, frame.g);
}

// What operator<= does to each vertex, inline, but for the scratch vertex.
inline void map(vectorf *coords, int32 count, const arithmetic::axes &frame) {
    for (int32 i = 0; i < count; ++i) arithmetic::puttoworld(coords[i], coords[i], frame);
}

// What operator<= does to each vertex. tempf2 is left holding the last
// vertex, as a call per vertex would leave it; nothing can read it in
// between.
inline void transform(vectorf *coords, int32 count, const arithmetic::axes &frame) {
    map(coords, count, frame);
    tempf2 = coords[count - 1];
}

}  // namespace vertexops

#endif
