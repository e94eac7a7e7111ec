// SPDX-License-Identifier: MIT
// The per-component arithmetic that several of the library's sources share,
// inline, so that the primitives' per-vertex loops and the operators they
// stand for compute with one copy of it. Internal: not installed, and
// hidden like everything the interface does not name.
#ifndef SKORREL_SRC_ARITHMETIC_H
#define SKORREL_SRC_ARITHMETIC_H

#include "Skorrel++.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// conversions), where the word just stored is read straight back, and, on
// targets without SSE2, the two per-vertex kernels below. On x86-64 those
// store each x and y as one word too (store2), except that translate writes
// a vertex array two floats at a time from its start, so the second vertex
// of two is written as (z0, x1) and (y1, z1): a whole-vector read of it
// straight after pays the one stall, which no walk over a scene does. The
// other stores write the same bits one component at a time, which is as
// exact: the in-place -=, *= and /=, whose result stays in the caller's
// variable; the copies that move bits without rounding (negation, unit of a
// zero vector); and operator>>, which rounds its three quotients into
// tempf2 one by one and pays the one stall when it returns it (it is on no
// per-vertex path).
inline void put(vectorf &to, double x, double y, double z) {
    const float fx = stored(x), fy = stored(y);
    uint32_t    xbits, ybits;
    std::memcpy(&xbits, &fx, sizeof fx);
    std::memcpy(&ybits, &fy, sizeof fy);
    const uint64_t xy = xbits | static_cast<uint64_t>(ybits) << 32;
    std::memcpy(static_cast<void *>(&to), &xy, sizeof xy);  // trivially copyable
    to.z = stored(z);
}

// Every step of two operands in the library goes through add, sub, mul,
// div, or their float forms addf, subf, mulf, divf, so that a NaN result is the same in every
// build. When one operand is a NaN the result is that NaN; when both are, it is the left operand's,
// as the step is written: a.x in a.x + b.x, s in s * v.x, the product in (a.b) * a.x, the partial
// sum in a sum of three terms. The NaN keeps its sign and payload and is made quiet (a signalling
// float NaN comes out with its quiet bit set). A NaN made from numbers (inf - inf, 0 * inf, 0 / 0)
// is the processor's default NaN, 0xFFF8000000000000 as a double, 0xFFC00000 as a float, on x86-64.
// Everything else about a result is fixed by IEEE arithmetic.
#if defined(__SSE2__)
// The processor returns the first operand's NaN when both are, but a
// compiler treats + and * as commutative and swaps the operands as it
// likes, so the steps are written as the instructions themselves.
inline double add(double a, double b) {
    asm("{addsd %1, %0|addsd %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline double sub(double a, double b) {
    asm("{subsd %1, %0|subsd %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline double mul(double a, double b) {
    asm("{mulsd %1, %0|mulsd %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline double div(double a, double b) {
    asm("{divsd %1, %0|divsd %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
// One step of two floats rounded to float: the double result rounded once
// is the float result bit for bit (a double holds more than twice a float's
// precision), and the float instruction is the quicker.
inline float addf(float a, float b) {
    asm("{addss %1, %0|addss %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline float subf(float a, float b) {
    asm("{subss %1, %0|subss %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline float mulf(float a, float b) {
    asm("{mulss %1, %0|mulss %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline float divf(float a, float b) {
    asm("{divss %1, %0|divss %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
#else
// Elsewhere the NaN is chosen here, and its quiet bit set on its bits, so
// that a compiler which drops the widening of a float NaN and its rounding
// back (they cancel, for every other value) cannot keep it signalling.
inline double quieted(double nan) {
    uint64_t bits;
    std::memcpy(&bits, &nan, sizeof bits);
    bits |= uint64_t(1) << 51;
    std::memcpy(&nan, &bits, sizeof bits);
    return nan;
}

template <class Step>
inline double leftnan(double a, double b, Step step) {
    if (std::isnan(a)) return quieted(a);
    if (std::isnan(b)) return quieted(b);
    return step(a, b);
}

inline double add(double a, double b) {
    return leftnan(a, b, [](double x, double y) { return x + y; });
}
inline double sub(double a, double b) {
    return leftnan(a, b, [](double x, double y) { return x - y; });
}
inline double mul(double a, double b) {
    return leftnan(a, b, [](double x, double y) { return x * y; });
}
inline double div(double a, double b) {
    return leftnan(a, b, [](double x, double y) { return x / y; });
}
inline float addf(float a, float b) { return stored(add(a, b)); }
inline float subf(float a, float b) { return stored(sub(a, b)); }
inline float mulf(float a, float b) { return stored(mul(a, b)); }
inline float divf(float a, float b) { return stored(div(a, b)); }
#endif

#if defined(__SSE2__)
// With SSE2 (every x86-64) the x and y of a vertex go through the double evaluation
// together, one lane each of a register: the widening is exact, the lanes
// get the same separate multiplies and adds in the same order as z, and
// each lane is rounded to float once, with the rounding mode that rounds a
// scalar. The compiler would not pack the lanes itself under the library's
// flags.
//
// The lanes' adds and multiplies follow the NaN rule of add() and mul()
// below, by the same means.

// a + b and a * b in each lane.
inline __m128d addlanes(__m128d a, __m128d b) {
    asm("{addpd %1, %0|addpd %0, %1}" : "+x"(a) : "x"(b));
    return a;
}
inline __m128d mullanes(__m128d a, __m128d b) {
    asm("{mulpd %1, %0|mulpd %0, %1}" : "+x"(a) : "x"(b));
    return a;
}

// The two floats at p as two doubles, read as one 64-bit word.
inline __m128d widen2(const void *p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(static_cast<const __m128i *>(p))));
}

// Rounds both lanes to float once and stores them at p as one 64-bit word.
inline void store2(void *p, __m128d lanes) {
    _mm_storel_epi64(static_cast<__m128i *>(p), _mm_castps_si128(_mm_cvtpd_ps(lanes)));
}

inline __m128d widenxy(const vectorf &v) { return widen2(&v); }

// A frame's axes as the map to world multiplies them: the x and y of each
// in the lanes of one register, and the z of e and f in one, so that x e.z
// and y f.z are one multiply too.
struct axes {
    __m128d exy, fxy, gxy, efz;
    double  gz;
};

// Component by component: a frame is often just copied (passed by value),
// and a load of f's x and y as one word would span two of the copy's
// stores, which the processor cannot forward (a stall of every call of
// operator<< and <=).
inline axes widened(const vectorf &e, const vectorf &f, const vectorf &g) {
    return {_mm_set_pd(e.y, e.x), _mm_set_pd(f.y, f.x), _mm_set_pd(g.y, g.x), _mm_set_pd(f.z, e.z),
            g.z};
}

// to = a + b, each component one double sum rounded once: operator+= and
// translate (operator+ stores the same sums through settempf). x and y are
// stored as one word, as put() stores them.
inline void putsum(vectorf &to, vectorf a, vectorf b) {
    const double z = add(a.z, b.z);
    store2(&to, addlanes(widenxy(a), widenxy(b)));
    to.z = stored(z);
}

// to = v.x e + v.y f + v.z g for the axes e, f, g of a frame, each component
// one sum of three products in this order, rounded once: operator<<,
// operator<= and transform. Everything is read before to is written.
inline void puttoworld(vectorf &to, vectorf v, const axes &frame) {
    const __m128d xy = widenxy(v);
    const __m128d xx = _mm_unpacklo_pd(xy, xy), yy = _mm_unpackhi_pd(xy, xy);
    const double  z = v.z;
    const __m128d zz = _mm_set1_pd(z);
    const __m128d xyz = mullanes(xy, frame.efz);  // x e.z, y f.z
    const double  wz =
        add(add(_mm_cvtsd_f64(xyz), _mm_cvtsd_f64(_mm_unpackhi_pd(xyz, xyz))), mul(z, frame.gz));
    store2(&to, addlanes(addlanes(mullanes(xx, frame.exy), mullanes(yy, frame.fxy)),
                         mullanes(zz, frame.gxy)));
    to.z = stored(wz);
}

inline void puttoworld(vectorf &to, vectorf v, const vectorf &e, const vectorf &f,
                       const vectorf &g) {
    puttoworld(to, v, widened(e, f, g));
}
#else
// The axes of a frame, as the map to world reads them.
struct axes {
    vectorf e, f, g;
};

inline axes widened(const vectorf &e, const vectorf &f, const vectorf &g) { return {e, f, g}; }

// to = a + b, each component one double sum rounded once: operator+= and
// translate (operator+ stores the same sums through settempf).
inline void putsum(vectorf &to, vectorf a, vectorf b) {
    put(to, add(a.x, b.x), add(a.y, b.y), add(a.z, b.z));
}

// to = v.x e + v.y f + v.z g for the axes e, f, g of a frame, each component
// one sum of three products in this order, rounded once: operator<<,
// operator<= and transform.
inline void puttoworld(vectorf &to, vectorf v, const axes &frame) {
    const double   x = v.x, y = v.y, z = v.z;
    const vectorf &e = frame.e, &f = frame.f, &g = frame.g;
    put(to, add(add(mul(x, e.x), mul(y, f.x)), mul(z, g.x)),
        add(add(mul(x, e.y), mul(y, f.y)), mul(z, g.y)),
        add(add(mul(x, e.z), mul(y, f.z)), mul(z, g.z)));
}

inline void puttoworld(vectorf &to, vectorf v, const vectorf &e, const vectorf &f,
                       const vectorf &g) {
    puttoworld(to, v, widened(e, f, g));
}
#endif

}  // namespace arithmetic

#endif
