// SPDX-License-Identifier: MIT
// Vector arithmetic and geometry. Every vectorf step runs in double from the
// float operands and is rounded to float once, where it is stored; vectori
// steps run in uint32 so that overflow wraps without undefined behaviour.
#include "Skorrel++.h"

#include "Arithmetic.h"

#include <cmath>
#include <cstring>

vectorf tempf;
vectori tempi;
float   fptemp = 0;

namespace {

using arithmetic::add;
using arithmetic::addf;
using arithmetic::div;
using arithmetic::divf;
using arithmetic::mul;
using arithmetic::mulf;
using arithmetic::stored;
using arithmetic::sub;
using arithmetic::subf;

inline uint32 bits(int32 value) { return static_cast<uint32>(value); }
// Modular conversion back to the signed range (well defined in GCC, and in C++20).
inline int32 wrapped(uint32 value) { return static_cast<int32>(value); }

// The result is built in a local copy (a copy, because vectorf's
// constructors are calls) and returned from registers.
inline vectorf settempf(double x, double y, double z) {
    vectorf v = tempf;
    arithmetic::put(v, x, y, z);
    tempf = v;
    return v;
}

inline vectori settempi(uint32 x, uint32 y, uint32 z) {
    tempi.x = wrapped(x);
    tempi.y = wrapped(y);
    tempi.z = wrapped(z);
    return tempi;
}

// Negation moves the bits and flips the sign alone: a trip through double
// would quiet a signalling NaN in builds that do not fold it away.
inline float negated(float value) {
    uint32 b;
    std::memcpy(&b, &value, sizeof b);
    b ^= 0x80000000u;
    std::memcpy(&value, &b, sizeof b);
    return value;
}

inline double dot(vectorf a, vectorf b) {
    return add(add(mul(a.x, b.x), mul(a.y, b.y)), mul(a.z, b.z));
}

inline uint32 dot(vectori a, vectori b) {
    return bits(a.x) * bits(b.x) + bits(a.y) * bits(b.y) + bits(a.z) * bits(b.z);
}

// The projection's two stores: the product (a.b) a first, then its quotient
// by a.a, so a product beyond the float range is infinite before dividing.
inline vectorf project(vectorf a, vectorf b) {
    double n = dot(a, a);
    double d = dot(a, b);
    settempf(mul(d, a.x), mul(d, a.y), mul(d, a.z));
    return settempf(div(tempf.x, n), div(tempf.y, n), div(tempf.z, n));
}

}  // namespace

vectorf::vectorf() : x(0), y(0), z(0) {}
vectorf::vectorf(float x, float y, float z) : x(x), y(y), z(z) {}
vectorf::vectorf(vectorf *v) : x(v->x), y(v->y), z(v->z) {}

vectori::vectori() : x(0), y(0), z(0) {}
vectori::vectori(int32 x, int32 y, int32 z) : x(x), y(y), z(z) {}
vectori::vectori(vectori *v) : x(v->x), y(v->y), z(v->z) {}

vectorf operator+(vectorf v) { return v; }
vectori operator+(vectori v) { return v; }
vectorf operator-(vectorf v) {
    v.x = negated(v.x);
    v.y = negated(v.y);
    v.z = negated(v.z);
    tempf = v;
    return v;
}
vectori operator-(vectori v) { return settempi(0u - bits(v.x), 0u - bits(v.y), 0u - bits(v.z)); }

vectorf operator+(vectorf a, vectorf b) {
    return settempf(addf(a.x, b.x), addf(a.y, b.y), addf(a.z, b.z));
}
vectori operator+(vectori a, vectori b) {
    return settempi(bits(a.x) + bits(b.x), bits(a.y) + bits(b.y), bits(a.z) + bits(b.z));
}
vectorf operator-(vectorf a, vectorf b) {
    return settempf(subf(a.x, b.x), subf(a.y, b.y), subf(a.z, b.z));
}
vectori operator-(vectori a, vectori b) {
    return settempi(bits(a.x) - bits(b.x), bits(a.y) - bits(b.y), bits(a.z) - bits(b.z));
}

vectorf operator*(float s, vectorf v) { return settempf(mulf(s, v.x), mulf(s, v.y), mulf(s, v.z)); }
vectorf operator*(vectorf v, float s) { return settempf(mulf(v.x, s), mulf(v.y, s), mulf(v.z, s)); }
vectori operator*(int32 s, vectori v) {
    return settempi(bits(s) * bits(v.x), bits(s) * bits(v.y), bits(s) * bits(v.z));
}
vectori operator*(vectori v, int32 s) {
    return settempi(bits(v.x) * bits(s), bits(v.y) * bits(s), bits(v.z) * bits(s));
}

vectorf operator/(vectorf v, float s) { return settempf(divf(v.x, s), divf(v.y, s), divf(v.z, s)); }
vectori operator/(vectori v, int32 s) {
    tempi.x = v.x / s;
    tempi.y = v.y / s;
    tempi.z = v.z / s;
    return tempi;
}

bool operator+=(vectorf &a, vectorf b) {
    arithmetic::putsum(a, a, b);
    return true;
}
bool operator+=(vectori &a, vectori b) {
    a.x = wrapped(bits(a.x) + bits(b.x));
    a.y = wrapped(bits(a.y) + bits(b.y));
    a.z = wrapped(bits(a.z) + bits(b.z));
    return true;
}
bool operator-=(vectorf &a, vectorf b) {
    a.x = subf(a.x, b.x);
    a.y = subf(a.y, b.y);
    a.z = subf(a.z, b.z);
    return true;
}
bool operator-=(vectori &a, vectori b) {
    a.x = wrapped(bits(a.x) - bits(b.x));
    a.y = wrapped(bits(a.y) - bits(b.y));
    a.z = wrapped(bits(a.z) - bits(b.z));
    return true;
}
bool operator*=(vectorf &a, float s) {
    a.x = mulf(a.x, s);
    a.y = mulf(a.y, s);
    a.z = mulf(a.z, s);
    return true;
}
bool operator*=(vectori &a, int32 s) {
    a.x = wrapped(bits(a.x) * bits(s));
    a.y = wrapped(bits(a.y) * bits(s));
    a.z = wrapped(bits(a.z) * bits(s));
    return true;
}
bool operator/=(vectorf &a, float s) {
    if (s == 0) return false;
    a.x = divf(a.x, s);
    a.y = divf(a.y, s);
    a.z = divf(a.z, s);
    return true;
}

double operator*(vectorf a, vectorf b) { return dot(a, b); }
int32  operator*(vectori a, vectori b) { return wrapped(dot(a, b)); }

vectorf operator&(vectorf a, vectorf b) {
    return settempf(sub(mul(a.y, b.z), mul(a.z, b.y)), sub(mul(a.z, b.x), mul(a.x, b.z)),
                    sub(mul(a.x, b.y), mul(a.y, b.x)));
}
vectori operator&(vectori a, vectori b) {
    return settempi(bits(a.y) * bits(b.z) - bits(a.z) * bits(b.y),
                    bits(a.z) * bits(b.x) - bits(a.x) * bits(b.z),
                    bits(a.x) * bits(b.y) - bits(a.y) * bits(b.x));
}

vectorf operator<<(vectorf a, vectorf b) { return project(a, b); }

vectori operator<<(vectori a, vectori b) {
    int32  n = wrapped(dot(a, a));
    uint32 d = dot(a, b);
    settempi(d * bits(a.x), d * bits(a.y), d * bits(a.z));
    tempi.x /= n;
    tempi.y /= n;
    tempi.z /= n;
    return tempi;
}

bool operator<=(vectorf &a, vectorf b) {
    if (dot(a, a) == 0) return false;
    a = project(a, b);
    return true;
}

double snorm(vectorf v) { return dot(v, v); }
float  norm(vectorf v) { return stored(std::sqrt(dot(v, v))); }

vectorf unit(vectorf v) {
    double length = std::sqrt(dot(v, v));
    fptemp = stored(length);
    if (fptemp == 0) {
        tempf = v;
        return tempf;
    }
    // A finite vector longer than the largest float would otherwise divide
    // down to the zero vector; it is divided by its double length instead.
    if (std::isinf(fptemp)) return settempf(div(v.x, length), div(v.y, length), div(v.z, length));
    const float divisor = fptemp;
    return settempf(divf(v.x, divisor), divf(v.y, divisor), divf(v.z, divisor));
}
