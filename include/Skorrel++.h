// SPDX-License-Identifier: MIT
// Three-component vectors: float (vectorf) and 32-bit integer (vectori),
// their arithmetic and geometry, and the scratch variables that hold the
// most recent results.
//
// Every vectorf step is evaluated in double from the float operands and
// rounded to float once, where a value is stored. Where both operands of a
// step are NaNs, the result is the left one's as the step is written (a.x in
// a + b, s in s * v), quieted, in every build. vectori arithmetic is
// 32-bit two's complement: it wraps on overflow, and division truncates
// toward zero. Comparisons are exact; no tolerance is used anywhere.
//
// The scratch variables are process-wide and unsynchronised: callers that
// use the library from several threads must serialise their calls.
#ifndef SKORREL_SKORRELPP_H
#define SKORREL_SKORRELPP_H

#include "SupportDefs.h"

#include <cstddef>
#include <type_traits>

struct SKORREL_EXPORT vectorf {
    float x, y, z;

    vectorf();                           ///< (0, 0, 0), positive zeros
    vectorf(float x, float y, float z);  ///< components in order
    vectorf(vectorf *v);                 ///< copy of *v; v must not be null
    /// An integer or nullptr would reach vectorf(vectorf *) as a null pointer (vectorf v = 0;
    /// v += 0;): refused when compiled, as in every class of the library with a copy from a
    /// pointer.
    template <class T, std::enable_if_t<
                           std::is_integral<T>::value || std::is_null_pointer<T>::value, int> = 0>
    vectorf(T) = delete;
};

struct SKORREL_EXPORT vectori {
    int32 x, y, z;

    vectori();                           ///< (0, 0, 0)
    vectori(int32 x, int32 y, int32 z);  ///< components in order
    vectori(vectori *v);                 ///< copy of *v; v must not be null
    /// Refused when compiled, as for vectorf.
    template <class T, std::enable_if_t<
                           std::is_integral<T>::value || std::is_null_pointer<T>::value, int> = 0>
    vectori(T) = delete;
};

static_assert(sizeof(vectorf) == 12, "vectorf is three packed floats");
static_assert(sizeof(vectori) == 12, "vectori is three packed int32");
static_assert(std::is_trivially_copyable<vectorf>::value, "vectorf is a plain value");
static_assert(std::is_trivially_copyable<vectori>::value, "vectori is a plain value");
static_assert(std::is_standard_layout<vectorf>::value, "vectorf has C layout");
static_assert(std::is_standard_layout<vectori>::value, "vectori has C layout");

// Scratch variables; (0, 0, 0) and 0 when the library is loaded.
extern SKORREL_EXPORT vectorf tempf;   ///< last vectorf result
extern SKORREL_EXPORT vectori tempi;   ///< last vectori result
extern SKORREL_EXPORT float   fptemp;  ///< length computed by the last unit()

// Sign.
SKORREL_EXPORT vectorf operator+(vectorf v);  // none: returns v
SKORREL_EXPORT vectori operator+(vectori v);  // none: returns v
SKORREL_EXPORT vectorf operator-(vectorf v);  // tempf; -0 for 0
SKORREL_EXPORT vectori operator-(vectori v);  // tempi; INT32_MIN stays INT32_MIN

// Sum and difference.
SKORREL_EXPORT vectorf operator+(vectorf a, vectorf b);  // tempf
SKORREL_EXPORT vectori operator+(vectori a, vectori b);  // tempi; wraps
SKORREL_EXPORT vectorf operator-(vectorf a, vectorf b);  // tempf
SKORREL_EXPORT vectori operator-(vectori a, vectori b);  // tempi; wraps

// Scalar multiple and quotient.
SKORREL_EXPORT vectorf operator*(float s, vectorf v);  // tempf
SKORREL_EXPORT vectorf operator*(vectorf v, float s);  // tempf
SKORREL_EXPORT vectori operator*(int32 s, vectori v);  // tempi; wraps
SKORREL_EXPORT vectori operator*(vectori v, int32 s);  // tempi; wraps
/// A zero divisor is not refused: the components become +-inf, or NaN for 0/0.
SKORREL_EXPORT vectorf operator/(vectorf v, float s);  // tempf
/// Truncates toward zero. s == 0, or s == -1 with an INT32_MIN component: caller's to avoid.
SKORREL_EXPORT vectori operator/(vectori v, int32 s);  // tempi

// In place; the right operand is a copy, so v += v doubles v. No scratch is written.
SKORREL_EXPORT bool operator+=(vectorf &a, vectorf b);  // none; true
SKORREL_EXPORT bool operator+=(vectori &a, vectori b);  // none; true; wraps
SKORREL_EXPORT bool operator-=(vectorf &a, vectorf b);  // none; true
SKORREL_EXPORT bool operator-=(vectori &a, vectori b);  // none; true; wraps
SKORREL_EXPORT bool operator*=(vectorf &a, float s);    // none; true
SKORREL_EXPORT bool operator*=(vectori &a, int32 s);    // none; true; wraps
/// Refuses a divisor equal to +-0: returns false, a unchanged. A NaN divisor is accepted.
SKORREL_EXPORT bool operator/=(vectorf &a, float s);  // none

// Dot product: unrounded double for vectorf, summed x, y, z.
SKORREL_EXPORT double operator*(vectorf a, vectorf b);  // none
SKORREL_EXPORT int32  operator*(vectori a, vectori b);  // none; wraps

// Cross product a x b.
SKORREL_EXPORT vectorf operator&(vectorf a, vectorf b);  // tempf
SKORREL_EXPORT vectori operator&(vectori a, vectori b);  // tempi; wraps

// Projection of b onto the line of a: ((a.b) a) / (a.a), the product rounded before dividing.
/// A zero direction a gives (NaN, NaN, NaN); the product may overflow to inf or flush to 0 first.
SKORREL_EXPORT vectorf operator<<(vectorf a, vectorf b);  // tempf, twice
/// Multiplies before dividing. A zero a, or n, d, d*a beyond 32 bits: caller's to avoid.
SKORREL_EXPORT vectori operator<<(vectori a, vectori b);  // tempi, twice
/// Refuses a zero direction (of either sign): returns false, a and tempf unchanged.
SKORREL_EXPORT bool operator<=(vectorf &a, vectorf b);  // tempf when true

// Lengths.
/// Unrounded double; zero exactly for the zero vector, finite for finite components.
SKORREL_EXPORT double snorm(vectorf v);  // none
SKORREL_EXPORT float  norm(vectorf v);   // none: sqrt(snorm(v)) rounded to float
/// A zero vector is returned as it is (signs kept), with fptemp = 0.
/// Divides by the float length; one beyond the float range (fptemp = inf) by the double length.
SKORREL_EXPORT vectorf unit(vectorf v);  // tempf and fptemp (the float length)

#endif
