// SPDX-License-Identifier: MIT
// The per-component arithmetic that several of the library's sources share,
// inline, so that the primitives' per-vertex loops and the operators they
// stand for compute with one copy of it. Internal: not installed, and
// hidden like everything the interface does not name.
#ifndef SKORREL_SRC_ARITHMETIC_H
#define SKORREL_SRC_ARITHMETIC_H

#include "Skorrel++.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(offsetof(vectorf, x) == 0 && offsetof(vectorf, y) == 4 && offsetof(vectorf, z) == 8,
              "put() writes x and y as the first 8 bytes of a vectorf");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "put() places x in the low half of the 64-bit word");

namespace arithmetic {

// The one rounding of a double evaluation, made where a component is stored.
inline float stored(double value) { return static_cast<float>(value); }

// Stores the rounded components with x and y as one 64-bit word. A vectorf
// travels with x and y in one register: writing them as two 32-bit halves
// and reading them back as one word stalls the processor (a load that spans
// two stores cannot be forwarded from them). The bits are the components'
// own, and nothing here constructs a vectorf (its constructors are calls).
//
// Which stores come through here: the scratch results that the operators
// return by value (settempf in the vector operators, toworld in the frame
// conversions), where the word just stored is read straight back, and the
// two per-vertex kernels below, for the vertex arrays that the primitives
// read back as whole vectors (operator+= shares putsum with translate, so
// that both compute with one copy). The other stores write the same bits one
// component at a time, which is as exact: the in-place -=, *= and /=, whose
// result stays in the caller's variable; the copies that move bits without
// rounding (negation, unit of a zero vector); and operator>>, which rounds
// its three quotients into tempf2 one by one and pays the one stall when it
// returns it (it is on no per-vertex path).
inline void put(vectorf &to, double x, double y, double z) {
    const float fx = stored(x), fy = stored(y);
    uint32_t    xbits, ybits;
    std::memcpy(&xbits, &fx, sizeof fx);
    std::memcpy(&ybits, &fy, sizeof fy);
    const uint64_t xy = xbits | static_cast<uint64_t>(ybits) << 32;
    std::memcpy(static_cast<void *>(&to), &xy, sizeof xy);  // trivially copyable
    to.z = stored(z);
}

// to = a + b, each component one double sum rounded once: operator+= and
// translate (operator+ stores the same sums through settempf).
inline void putsum(vectorf &to, vectorf a, vectorf b) {
    put(to, double(a.x) + b.x, double(a.y) + b.y, double(a.z) + b.z);
}

// to = v.x e + v.y f + v.z g for the axes e, f, g of a frame, each component
// one sum of three products in this order, rounded once: operator<<,
// operator<= and transform.
inline void puttoworld(vectorf &to, vectorf v, const vectorf &e, const vectorf &f,
                       const vectorf &g) {
    const double x = v.x, y = v.y, z = v.z;
    put(to, x * e.x + y * f.x + z * g.x, x * e.y + y * f.y + z * g.y, x * e.z + y * f.z + z * g.z);
}

}  // namespace arithmetic

#endif
