// SPDX-License-Identifier: MIT
// translate, transform and every vector and frame operation of two
// operands, bit for bit against a reference written here from the rules
// alone: each component widened to double, the steps made in the written
// order, rounded to float where the operation stores. The reference treats
// NaNs in software, so that it does not depend on the order in which a
// compiler puts the operands of its own + and *; the library must match it
// in every build.
#include <Aggregate++.h>
#include <Basis++.h>
#include <Primitive++.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Bits.h"

namespace {

// Signed zeros, quiet and signalling NaNs with payloads, infinities,
// subnormals, the largest floats (whose sums and products overflow), and
// ordinary values with low bits that a double rounding would change.
const uint32_t kSpecials[] = {0x00000000, 0x80000000, 0x7FC00000, 0xFFC00000, 0x7FA00001,
                              0xFFC12345, 0x7F800001, 0x7F800000, 0xFF800000, 0x00000001,
                              0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF7FFFFF, 0x3F800000,
                              0xBF800001, 0x3EAAAAAB, 0x4B800001, 0x33800001, 0x0DA24260};
// The table has 20 entries, so a sweep of k and m over the table makes 400 cases.
const int      kCount = sizeof kSpecials / sizeof *kSpecials;

// The index wraps, so callers add lane offsets without a range check: special(21) is special(1).
// It must not be negative, since % would then give a negative index.
float special(int i) { return floatof(kSpecials[i % kCount]); }

// Copying the bytes keeps a NaN's sign and payload and avoids reading the double through a pointer
// of another type.
uint64_t bitsof64(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double doubleof(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The NaN that an invalid operation on numbers gives (inf - inf, 0 * inf),
// as this processor makes it.
double generatednan() {
    // volatile makes the subtraction happen at run time: a constant folded by the compiler could
    // carry another sign than the processor's own NaN, which is negative on x86 and positive on
    // ARM.
    volatile double inf = std::numeric_limits<double>::infinity();
    return inf - inf;
}

// Exact; a NaN keeps its sign and payload and becomes quiet.
double widen(float value) {
    // Every float that is not a NaN has an exact double, so the plain conversion needs no rule of
    // its own.
    if (!std::isnan(value)) return value;
    // The payload moves up by 29 bits, the difference between 52 and 23 mantissa bits, and the
    // constant sets the quiet bit. The signalling 0x7FA00003 has the low bits 0x200003, so after
    // widen and narrow it comes back as 0x7FE00003.
    const uint32_t bits = bitsof(value);
    return doubleof(uint64_t(bits >> 31) << 63 | 0x7FF8000000000000u |
                    uint64_t(bits & 0x3FFFFF) << 29);
}

// One rounding to nearest; a NaN keeps its sign and the top of its payload.
float narrow(double value) {
    // The cast rounds once in the current rounding mode, and a value beyond the float range
    // becomes an infinity.
    if (!std::isnan(value)) return static_cast<float>(value);
    // The reverse of widen: the sign goes back to bit 31 and the payload moves down by 29 bits,
    // dropping the low ones that a float has no room for.
    const uint64_t bits = bitsof64(value);
    return floatof(uint32_t(bits >> 63) << 31 | 0x7FC00000u | uint32_t(bits >> 29 & 0x3FFFFF));
}

// A NaN operand is the result, the left one when both are; a NaN made from
// numbers is the processor's.
double operate(double a, double b, const std::function<double(double, double)> &op) {
    // Testing a before b is what makes the left NaN win. The operand is returned as it stands,
    // since widen has already made it quiet.
    if (std::isnan(a)) return a;
    if (std::isnan(b)) return b;
    // Both operands are numbers here, so a NaN in the result was made by the operation itself, as
    // in inf - inf or 0 / 0.
    const double result = op(a, b);
    return std::isnan(result) ? generatednan() : result;
}
// These four take the written left operand first, so swapping the arguments of a call changes the
// expected payload even for + and *.
double add(double a, double b) { return operate(a, b, std::plus<double>()); }
double sub(double a, double b) { return operate(a, b, std::minus<double>()); }
double mul(double a, double b) { return operate(a, b, std::multiplies<double>()); }
double div(double a, double b) { return operate(a, b, std::divides<double>()); }

// Plain floats in an aggregate, so the functions below can return three rounded components in
// braces without going through the library's own arithmetic.
struct reference {
    float x, y, z;
};

// The vertex is the left operand and the offset the right one, so the vertex's NaN survives when
// both hold one.
reference sum(vectorf v, vectorf o) {
    return {narrow(add(widen(v.x), widen(o.x))), narrow(add(widen(v.y), widen(o.y))),
            narrow(add(widen(v.z), widen(o.z)))};
}

// One component of a mapped vertex: (x e + y f) + z g, held in double until the single rounding at
// the end. The grouping matters twice: it decides which NaN survives and how the double sums
// round.
float row(vectorf v, float e, float f, float g) {
    return narrow(
        add(add(mul(widen(v.x), widen(e)), mul(widen(v.y), widen(f))), mul(widen(v.z), widen(g))));
}

reference toworld(vectorf v, const basisf &b) {
    return {row(v, b.e.x, b.f.x, b.g.x), row(v, b.e.y, b.f.y, b.g.y), row(v, b.e.z, b.f.z, b.g.z)};
}

// Lays the components out as x, y, z of each vertex in turn, the order that the vertexbits results
// are compared in.
std::vector<uint32_t> referencebits(const std::vector<reference> &r) {
    std::vector<uint32_t> bits;
    for (const reference &v : r) bits.insert(bits.end(), {bitsof(v.x), bitsof(v.y), bitsof(v.z)});
    return bits;
}

// Compares bit patterns and not floats: as floats a NaN would differ from itself, and -0 would
// pass for +0.
void expectsame(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                const std::string &what) {
    EXPECT_EQ(got, want) << what;
}

// The vertices of case k: float j of the run is special(k + 7 j), so that
// over all k every special meets every other in each lane.
std::vector<vectorf> vertices(int k, int count) {
    // The stride of 21 is 1 modulo the 20 entries, so each vertex is the one before it moved on by
    // one entry. For k = 0 the first takes entries 0, 7 and 14, the second 1, 8 and 15. A shorter
    // run is a prefix of a longer one with the same k.
    std::vector<vectorf> v;
    for (int i = 0; i < count; ++i)
        v.emplace_back(special(k + 21 * i), special(k + 21 * i + 7), special(k + 21 * i + 14));
    return v;
}

// m moves independently of k, so over both loops each lane of a vertex meets every special as its
// offset.
vectorf offset(int m) { return vectorf(special(m), special(m + 3), special(m + 11)); }

// The nine offsets from m are distinct and stay below 20, so no two components of one frame come
// from the same table entry.
basisf frame(int m) {
    basisf b;  // the flags are not read by the map
    b.e = vectorf(special(m), special(m + 1), special(m + 2));
    b.f = vectorf(special(m + 5), special(m + 8), special(m + 13));
    b.g = vectorf(special(m + 17), special(m + 4), special(m + 9));
    return b;
}

// Applies step to each vertex in order. The input is left alone, so the same vertices can also
// build the shapes under test.
template <class Step>
std::vector<reference> each(const std::vector<vectorf> &v, Step step) {
    std::vector<reference> out;
    for (const vectorf &x : v) out.push_back(step(x));
    return out;
}

}  // namespace

TEST(VertexArithmetic, TranslateAndPlusEqualsMatchTheReference) {
    for (int k = 0; k < kCount; ++k) {
        for (int m = 0; m < kCount; ++m) {
            const vectorf o = offset(m);
            // The vertex is passed to sum as the left operand, which fixes the NaN expected when
            // the offset has one too.
            auto          plus = [&o](vectorf v) { return sum(v, o); };
            const auto    want = [&](const std::vector<vectorf> &v) {
                return referencebits(each(v, plus));
            };
            const std::string what = "k " + std::to_string(k) + " m " + std::to_string(m);

            // The shapes are moved in place, so the expected values are computed from fresh or
            // const vertices and never from the shape's own coordinates.
            pointf    point(vertices(k, 1)[0]);
            trianglef triangle(vertices(k, 3)[0], vertices(k, 3)[1], vertices(k, 3)[2]);
            const std::vector<vectorf> q = vertices(k, 4);
            quadf                      quad(q[0], q[1], q[2], q[3]);
            point.translate(o);
            triangle.translate(o);
            quad.translate(o);
            expectsame(vertexbits(point.coords), want(vertices(k, 1)), "point " + what);
            expectsame(vertexbits(triangle.coords), want(vertices(k, 3)), "triangle " + what);
            expectsame(vertexbits(quad.coords), want(q), "quad " + what);

            const std::vector<vectorf> t = vertices(k, 3);
            // b gets the vertices of a in rotated order, so a walk that mixed up the two triangles
            // would not match.
            trianglef                  a(t[0], t[1], t[2]), b(t[2], t[0], t[1]);
            pointf                     listedpoint(t[1]);
            quadf                      listedquad(q[0], q[1], q[2], q[3]);
            // The outer list holds a triangle, a point, a nested aggregate and a quad, so the walk
            // must pass from triangles to other kinds and go down a level, adding the offset
            // exactly once to each member.
            aggregatef                 aggregate, inner;
            inner << &b;
            aggregate << &a;
            aggregate << &listedpoint;
            aggregate << &inner;
            aggregate << &listedquad;
            aggregate.translate(o);
            expectsame(vertexbits(a.coords), want(t), "walked " + what);
            expectsame(vertexbits(b.coords), want({t[2], t[0], t[1]}), "nested " + what);
            expectsame(vertexbits(listedpoint.coords), want({t[1]}), "listed point " + what);
            expectsame(vertexbits(listedquad.coords), want(q), "listed quad " + what);
            inner.MakeEmpty();
            aggregate.MakeEmpty();

            // q is const, so the in-place += works on a copy.
            vectorf v = q[1];
            v += o;
            expectsame(vertexbits(&v, 1), want({q[1]}), "+= " + what);
        }
    }
}

TEST(VertexArithmetic, TransformAndFrameConversionsMatchTheReference) {
    for (int k = 0; k < kCount; ++k) {
        for (int m = 0; m < kCount; ++m) {
            const basisf b = frame(m);
            // toworld takes the vertex as the left factor of each product, so a NaN in the vertex
            // beats one in the axis.
            auto         map = [&b](vectorf v) { return toworld(v, b); };
            const auto   want = [&](const std::vector<vectorf> &v) {
                return referencebits(each(v, map));
            };
            const std::string what = "k " + std::to_string(k) + " m " + std::to_string(m);

            const std::vector<vectorf> t = vertices(k, 3), q = vertices(k, 4);
            pointf                     point(t[2]);
            trianglef                  triangle(t[0], t[1], t[2]);
            quadf                      quad(q[0], q[1], q[2], q[3]);
            point.transform(b);
            expectsame(vertexbits(point.coords), want({t[2]}), "point " + what);
            quad.transform(b);
            expectsame(vertexbits(quad.coords), want(q), "quad " + what);
            // Read before triangle.transform, which leaves its own last vertex in tempf2. The
            // quad's last vertex is q[3].
            expectsame(vertexbits(&tempf2, 1), want({q[3]}), "quad's last vertex " + what);
            triangle.transform(b);
            expectsame(vertexbits(triangle.coords), want(t), "triangle " + what);

            // c lists the vertices of a rotated by one, so its last vertex is t[0] where that of a
            // is t[2]. This shows which triangle wrote the scratch vertex last.
            trianglef  a(t[0], t[1], t[2]), c(t[1], t[2], t[0]);
            quadf      listedquad(q[0], q[1], q[2], q[3]);
            aggregatef aggregate;
            aggregate << &listedquad;
            aggregate << &a;
            aggregate << &c;
            // A known value replaces what the calls above left in tempf2, so the check after the
            // walk cannot pass on a leftover.
            tempf2 = vectorf(7, 7, 7);
            aggregate.transform(b);
            expectsame(vertexbits(a.coords), want(t), "walked " + what);
            expectsame(vertexbits(c.coords), want({t[1], t[2], t[0]}), "walked " + what);
            expectsame(vertexbits(listedquad.coords), want(q), "listed quad " + what);
            // c is the last member listed and t[0] its last vertex, so that is what the walk must
            // leave.
            expectsame(vertexbits(&tempf2, 1), want({t[0]}), "walk's last vertex " + what);
            aggregate.MakeEmpty();

            // With a frame on the right, << returns the mapped vector and leaves q[2] alone, while
            // <= below maps its left operand in place and returns true.
            const vectorf w = q[2] << b;
            expectsame(vertexbits(&w, 1), want({q[2]}), "<< " + what);
            vectorf v = q[3];
            EXPECT_TRUE(v <= b);
            expectsame(vertexbits(&v, 1), want({q[3]}), "<= " + what);
        }
    }
}

// The operand order fixes the payload when two NaNs meet: the vertex's in a
// sum, the vertex component's in a product, the partial sum's in a frame's
// sums. A compiler may swap the operands of its own + and *, so without
// the order pinned these differed between builds.
TEST(VertexArithmetic, TwoNaNsGiveTheLeftOperandsPayload) {
    // a and b are quiet with payloads 1 and 2, and b is negative. c is signalling, so it shows up
    // in results in its quiet form, 0x7FE00003.
    const float a = floatof(0x7FC00001), b = floatof(0xFFC00002), c = floatof(0x7FA00003);
    trianglef   triangle(vectorf(a, b, c), vectorf(b, c, a), vectorf(c, a, b));
    // The first vertex (a, b, c) plus (b, c, a) must give a, b and quiet c: the left operand in
    // each lane.
    triangle.translate(vectorf(b, c, a));
    EXPECT_EQ(vertexbits(triangle.coords),
              (std::vector<uint32_t>{0x7FC00001, 0xFFC00002, 0x7FE00003, 0xFFC00002, 0x7FE00003,
                                     0x7FC00001, 0x7FE00003, 0x7FC00001, 0xFFC00002}));

    // Every product is a NaN: x e first, then y f, then z g.
    basisf frame;
    // In each lane the products are a * c, b * a and c * b, which keep a, b and c. The sum then
    // keeps its leftmost term, a.
    frame.e = vectorf(c, c, c);
    frame.f = vectorf(a, a, a);
    frame.g = vectorf(b, b, b);
    pointf point(vectorf(a, b, c));
    point.transform(frame);
    EXPECT_EQ(vertexbits(point.coords),
              (std::vector<uint32_t>{0x7FC00001, 0x7FC00001, 0x7FC00001}));
    // A number times a NaN axis is the axis's NaN; then the sums keep the left.
    frame.e = vectorf(c, b, 1);
    // By lane, with the vertex (1, 2, 3): x sums c, a and b and keeps c; y sums b, 2 and a and
    // keeps b; z sums 1, c and a and keeps c, the first NaN met.
    frame.f = vectorf(a, 1, c);
    frame.g = vectorf(b, a, a);
    pointf moved(vectorf(1, 2, 3));
    moved.transform(frame);
    EXPECT_EQ(vertexbits(moved.coords),
              (std::vector<uint32_t>{0x7FE00003, 0xFFC00002, 0x7FE00003}));

    // The vector added to is the left operand, so b, a and quiet c stay although two of the
    // addends are other NaNs.
    vectorf v(b, a, c);
    v += vectorf(a, b, a);
    EXPECT_EQ(vertexbits(&v, 1), (std::vector<uint32_t>{0xFFC00002, 0x7FC00001, 0x7FE00003}));
}

namespace {

// Hands a result already rounded to float back as a vectorf, so that it can be an operand of
// refdot.
vectorf widened(const reference &r) { return vectorf(r.x, r.y, r.z); }

// Same order as row, but the sum stays a double. Callers that store a float must round it
// themselves.
double refdot(vectorf a, vectorf b) {
    return add(add(mul(widen(a.x), widen(b.x)), mul(widen(a.y), widen(b.y))),
               mul(widen(a.z), widen(b.z)));
}

// p q - r t with one rounding at the end. When several operands are NaNs, the first of p, q, r and
// t wins.
float crossrow(float p, float q, float r, float t) {
    return narrow(sub(mul(widen(p), widen(q)), mul(widen(r), widen(t))));
}

// The components of a stand on the left in each product. The middle row is a.z b.x - a.x b.z,
// already in the order that needs no change of sign.
reference refcross(vectorf a, vectorf b) {
    return {crossrow(a.y, b.z, a.z, b.y), crossrow(a.z, b.x, a.x, b.z),
            crossrow(a.x, b.y, a.y, b.x)};
}

// Each component rounded to float after the product, then after the quotient.
reference refproject(vectorf a, vectorf b) {
    // Projects b on a. For a = (2, 0, 0) and b = (3, 4, 0), n is 4 and d is 6, so x is 2 * 6 / 4 =
    // 3 and the result is (3, 0, 0). d is the left factor, so a NaN in it reaches all three lanes.
    const double n = refdot(a, a), d = refdot(a, b);
    auto         step = [&](float c) { return narrow(div(widen(narrow(mul(d, widen(c)))), n)); };
    return {step(a.x), step(a.y), step(a.z)};
}

// The component of a is the left argument of step, so a caller picks the surviving NaN by the
// order in which it passes the vectors.
template <class Step>
reference each3(vectorf a, vectorf b, Step step) {
    return {narrow(step(widen(a.x), widen(b.x))), narrow(step(widen(a.y), widen(b.y))),
            narrow(step(widen(a.z), widen(b.z)))};
}

// The vector is on the left here. For s * a the table below calls each3 directly with the scalar
// first, because the payloads differ.
reference refscaled(vectorf v, float s, double (*step)(double, double)) {
    return each3(v, vectorf(s, s, s), step);
}

reference refunit(vectorf v) {
    // The squares are summed in double, so the largest floats do not overflow before the root is
    // taken.
    const double length = std::sqrt(refdot(v, v));
    const float  f = narrow(length);
    // A zero vector comes back unchanged, signs of zeros included, instead of being divided by
    // zero.
    if (f == 0) return {v.x, v.y, v.z};
    // The divisor is normally the length rounded to float. Three components of about 3.4e38 have a
    // length near 5.9e38, which is infinite as a float but finite as a double, so the double is
    // used and each result is near 0.577.
    const double by = std::isinf(f) ? length : widen(f);
    return {narrow(div(widen(v.x), by)), narrow(div(widen(v.y), by)), narrow(div(widen(v.z), by))};
}

reference reftoframe(vectorf v, const basisf &b) {
    // Cramer's rule with the cross products rounded to float first. For e = (2, 0, 0), unit f and
    // g along y and z, and v = (4, 5, 6), c1 is (1, 0, 0), det is 2 and the result is (2, 5, 6).
    const vectorf c1 = widened(refcross(b.f, b.g)), c2 = widened(refcross(b.g, b.e)),
                  c3 = widened(refcross(b.e, b.f));
    // The determinant is rounded to float and widened again before it divides, while the
    // numerators stay in double until the quotient is rounded.
    const double det = widen(narrow(refdot(b.e, c1)));
    return {narrow(div(refdot(v, c1), det)), narrow(div(refdot(v, c2), det)),
            narrow(div(refdot(v, c3), det))};
}

std::vector<uint32_t> bits(const reference &r) { return referencebits({r}); }
std::vector<uint32_t> bits(vectorf v) { return vertexbits(&v, 1); }
// Low half first, then the high half. This keeps double results unrounded and lets the dot
// products share the vector type used by the other operations.
std::vector<uint32_t> bits(double d) {
    const uint64_t b = bitsof64(d);
    return {uint32_t(b), uint32_t(b >> 32)};
}

// The library's result and the reference's, for operands a, b and scalar s.
struct operation {
    const char                                                   *name;
    // Both take the same a, b and s even where an operation needs fewer, so one loop can run the
    // whole table.
    std::function<std::vector<uint32_t>(vectorf, vectorf, float)> ours, rule;
};

// a is taken by value, so the caller's operand keeps its bits for the reference's call.
vectorf inplace(vectorf a, bool (*op)(vectorf &, float), float s) {
    op(a, s);
    return a;
}

const std::vector<operation> &operations() {
    // Built on the first call and kept, so the 400 cases share one table.
    static const std::vector<operation> all = {
        {"a + b", [](vectorf a, vectorf b, float) { return bits(a + b); },
         [](vectorf a, vectorf b, float) { return bits(each3(a, b, add)); }},
        {"a - b", [](vectorf a, vectorf b, float) { return bits(a - b); },
         [](vectorf a, vectorf b, float) { return bits(each3(a, b, sub)); }},
        {"a -= b", [](vectorf a, vectorf b, float) { return bits((a -= b, a)); },
         [](vectorf a, vectorf b, float) { return bits(each3(a, b, sub)); }},
        {"s * a", [](vectorf a, vectorf, float s) { return bits(s * a); },
         [](vectorf a, vectorf, float s) { return bits(each3(vectorf(s, s, s), a, mul)); }},
        {"a * s", [](vectorf a, vectorf, float s) { return bits(a * s); },
         [](vectorf a, vectorf, float s) { return bits(refscaled(a, s, mul)); }},
        {"a *= s", [](vectorf a, vectorf, float s) { return bits(inplace(a, operator*=, s)); },
         [](vectorf a, vectorf, float s) { return bits(refscaled(a, s, mul)); }},
        {"a / s", [](vectorf a, vectorf, float s) { return bits(a / s); },
         [](vectorf a, vectorf, float s) { return bits(refscaled(a, s, div)); }},
        {"a /= s",
         [](vectorf a, vectorf, float s) { return bits(s == 0 ? a : inplace(a, operator/=, s)); },
         [](vectorf a, vectorf, float s) { return s == 0 ? bits(a) : bits(refscaled(a, s, div)); }},
        {"a * b", [](vectorf a, vectorf b, float) { return bits(a * b); },
         [](vectorf a, vectorf b, float) { return bits(refdot(a, b)); }},
        {"snorm(a)", [](vectorf a, vectorf, float) { return bits(snorm(a)); },
         [](vectorf a, vectorf, float) { return bits(refdot(a, a)); }},
        {"a & b", [](vectorf a, vectorf b, float) { return bits(a & b); },
         [](vectorf a, vectorf b, float) { return bits(refcross(a, b)); }},
        {"a << b", [](vectorf a, vectorf b, float) { return bits(a << b); },
         [](vectorf a, vectorf b, float) { return bits(refproject(a, b)); }},
        {"a <= b",
         [](vectorf a, vectorf b, float) {
             // The call comes before bits(a) because it changes a in place. An empty vector stands
             // for a refused projection, which no real result can equal.
             const bool projected = a <= b;
             return projected ? bits(a) : std::vector<uint32_t>();
         },
         [](vectorf a, vectorf b, float) {
             // Only a squared length equal to zero is refused. A NaN length compares unequal to
             // zero, so the projection still goes ahead.
             return refdot(a, a) == 0 ? std::vector<uint32_t>() : bits(refproject(a, b));
         }},
        {"unit(a)",
         [](vectorf a, vectorf, float) {
             // unit must run before fptemp is read, since the call leaves the length there. The
             // fourth word checks that side result.
             std::vector<uint32_t> out = bits(unit(a));
             out.push_back(bitsof(fptemp));
             return out;
         },
         [](vectorf a, vectorf, float) {
             std::vector<uint32_t> out = bits(refunit(a));
             // The length left behind is the float one, infinite when it overflows, even where
             // refunit divides by the double instead.
             out.push_back(bitsof(narrow(std::sqrt(refdot(a, a)))));
             return out;
         }},
        {"basisf(a, b, s b) leaves e & f",
         [](vectorf a, vectorf b, float s) {
             // The lambda's a and b are the raw operands, while the axes checked are those the
             // constructor stored, so the cross product is taken from frame.e and frame.f.
             const basisf                frame(a, b, s * b);
             std::vector<uint32_t>       out = bits(tempf);
             const std::vector<uint32_t> axes = bits(refcross(frame.e, frame.f));
             out.insert(out.end(), axes.begin(), axes.end());
             return out;
         },
         [](vectorf a, vectorf b, float s) {
             const basisf          frame(a, b, s * b);
             std::vector<uint32_t> out = bits(refcross(frame.e, frame.f));
             out.insert(out.end(), out.begin(), out.end());
             return out;
         }},
        {"b >> frame",
         [](vectorf a, vectorf b, float s) {
             // The axes are assigned after construction, so the specials reach >> exactly as
             // given. The third axis mixes s, b.x and a.y to bring in all three operands.
             basisf frame;
             frame.e = a;
             frame.f = b;
             frame.g = vectorf(s, b.x, a.y);
             return bits(b >> frame);
         },
         [](vectorf a, vectorf b, float s) {
             basisf frame;
             frame.e = a;
             frame.f = b;
             frame.g = vectorf(s, b.x, a.y);
             return bits(reftoframe(b, frame));
         }},
    };
    return all;
}

}  // namespace

TEST(VectorArithmetic, EveryOperationOfTwoOperandsMatchesTheReference) {
    for (int k = 0; k < kCount; ++k) {
        for (int m = 0; m < kCount; ++m) {
            // The lane offsets are those of vertices for a and of offset for b, so k and m pair
            // every special with every other in each lane.
            const vectorf a(special(k), special(k + 7), special(k + 14));
            const vectorf b(special(m), special(m + 3), special(m + 11));
            // For a fixed k the scalar takes each special once as m runs, but it is tied to k and
            // m and not swept on its own.
            const float   s = special(k + m);
            for (const operation &op : operations())
                EXPECT_EQ(op.ours(a, b, s), op.rule(a, b, s))
                    << op.name << " k " << k << " m " << m;
        }
    }
}

// Two NaNs in x, numbers elsewhere: every result carries the payload of the
// operand written first, the same bits in every build.
TEST(VectorArithmetic, TwoNaNsGiveTheLeftOperandsPayloadInEveryOperation) {
    const float    p = floatof(0x7FC00001), q = floatof(0xFFC00002);
    const vectorf  a(p, 1, 1), b(q, 1, 1);
    // The payloads 1 and 2 moved up by 29 bits give 0x20000000 and 0x40000000 below the quiet
    // NaN's top bits.
    const uint64_t pd = 0x7FF8000020000000, qd = 0xFFF8000040000000;
    EXPECT_EQ(bitsof64(a * b), pd);
    EXPECT_EQ(bitsof64(b * a), qd);
    // Both NaNs are in one vector here: x x is p and y y is q, so the sum keeps x's.
    EXPECT_EQ(bitsof64(snorm(vectorf(p, q, 1))), pd);
    EXPECT_EQ(bitsof64(snorm(vectorf(q, p, 1))), qd);

    const uint32_t pf = 0x7FC00001, qf = 0xFFC00002, zero = 0;
    basisf         frame;
    // e.x is the only NaN put into the frame. It makes the determinant p, while each numerator
    // starts with v.x = q, so each quotient is q / p and keeps q.
    frame.e = vectorf(p, 0, 0);
    const struct {
        const char           *name;
        // The results are computed while the table is built, in the order of the rows. For a & b,
        // x is 1 - 1 = 0, y is 1 * q - p * 1 and keeps q, and z is p * 1 - 1 * q and keeps p.
        vectorf               result;
        std::vector<uint32_t> want;
    } rows[] = {
        {"a << b", a << b, {pf, pf, pf}},
        {"b << a", b << a, {qf, qf, qf}},
        {"a & b", a & b, {zero, qf, pf}},
        {"b & a", b & a, {zero, pf, qf}},
        {"a + b", a + b, {pf, 0x40000000, 0x40000000}},
        {"b - a", b - a, {qf, zero, zero}},
        {"q * a", q * a, {qf, qf, qf}},
        {"a * q", a * q, {pf, qf, qf}},
        {"a / q", a / q, {pf, qf, qf}},
        {"unit", unit(vectorf(p, q, 1)), {pf, qf, pf}},
        {"(q, 1, 1) >> a frame of e = (p, 0, 0)", vectorf(q, 1, 1) >> frame, {qf, qf, qf}},
    };
    for (const auto &row : rows) EXPECT_EQ(vertexbits(&row.result, 1), row.want) << row.name;
    // The >> row is the last one evaluated, so fptemp2 is read with no other operation in between.
    EXPECT_EQ(bitsof(fptemp2), pf);  // e.(f & g), the determinant that each quotient divides

    vectorf v = a, w = a, x = a, y = a;
    v -= b;
    w *= q;
    x /= q;
    // a * a is a NaN and not zero, so <= does not refuse.
    EXPECT_TRUE(y <= b);
    // Only x is compared: it holds p on the left against q in all four, while y and z differ by
    // operation, such as 1 - 1 = 0 for -= and 1 * q for *=.
    for (const vectorf &r : {v, w, x, y}) EXPECT_EQ(bitsof(r.x), pf);
}
