// SPDX-License-Identifier: MIT
#include <Skorrel++.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "Bits.h"
#include "Refused.h"

// A literal 0 or nullptr would copy from a null pointer: these do not compile.
static_assert(!fromzero<vectorf>::value && !fromzero<vectori>::value, "vectorf v = 0;");
static_assert(!pluszero<vectorf>::value && !pluszero<vectori>::value, "v += 0;");
static_assert(!std::is_constructible<vectorf, std::nullptr_t>::value &&
                  !std::is_constructible<vectori, std::nullptr_t>::value,
              "vectorf v(nullptr);");
// The trait offers a long value, not a literal, so it catches a constructor that would take an
// integer. The null pointer constant itself is covered by the assertions above.
static_assert(!std::is_constructible<vectorf, long>::value, "vectorf v(0L);");
// What callers write still does: copies from pointers, integer components.
static_assert(std::is_convertible<vectorf *, vectorf>::value &&
                  std::is_convertible<vectori *, vectori>::value,
              "vectorf v = &other;");
// The trait models initialisation with parentheses, where int to float and long to int conversions
// are allowed. The same arguments in braces would count as narrowing.
static_assert(std::is_constructible<vectorf, int, int, int>::value &&
                  std::is_constructible<vectori, int, long, short>::value,
              "vectorf(1, 0, 0)");

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Floats just below 1 are spaced half as far apart, so 1 - kU / 2 is exactly representable, while
// 1 + kU / 2 is a tie.
const float kU = std::ldexp(1.0f, -23);  // one ulp of 1.0f

// Bit for bit, so -0 differs from +0; IEEE fixes that a NaN results but not
// its payload, so any NaN matches an expected NaN.
void expectSame(float actual, float expected, const char *what) {
    SCOPED_TRACE(what);
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << actual;
    else
        EXPECT_EQ(bitsof(actual), bitsof(expected)) << actual << " vs " << expected;
}

// Both vectors are taken by value, so passing tempf compares a copy of what it held at the call.
// The component name goes into the trace of a failure.
void expectSame(vectorf actual, vectorf expected) {
    expectSame(actual.x, expected.x, "x");
    expectSame(actual.y, expected.y, "y");
    expectSame(actual.z, expected.z, "z");
}

void expectSame(vectori actual, vectori expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

// Moves component x to y, y to z, z to x, so one case can be run on each axis.
vectorf rotated(vectorf v, int times) {
    // All three components are read from the old v before the assignment. The move is cyclic, (1,
    // 0, 0) becoming (0, 1, 0), so it keeps handedness: the cross product of two rotated vectors
    // is the rotated cross product. Three turns restore the input.
    for (int i = 0; i < times; ++i) v = vectorf(v.z, v.x, v.y);
    return v;
}

// The values are distinct and nonzero, so a stray write of a result or a zero to the scratch
// variables shows up when a test compares them with the sentinel afterwards.
const vectorf kSentinel(123.0f, -456.0f, 789.0f);
const vectori kSentinelI(123, -456, 789);

}  // namespace

// Runs first in a whole-program run; ctest also runs each test in its own process.
TEST(ScratchVariables, AreZeroWhenTheLibraryIsLoaded) {
    // This holds only until some operator stores its result here, hence the need to run before the
    // other tests. The float comparison is by bits, so a -0 would fail too.
    expectSame(tempf, vectorf(0.0f, 0.0f, 0.0f));
    expectSame(tempi, vectori(0, 0, 0));
    expectSame(fptemp, 0.0f, "fptemp");
}

TEST(Constructors, SetComponentsInOrderAndLeaveScratchAlone) {
    // The sentinels go in before the first constructor call and are compared at the end, so a
    // write by any constructor in between is caught.
    tempf = kSentinel;
    tempi = kSentinelI;
    expectSame(vectorf(), vectorf(0.0f, 0.0f, 0.0f));
    expectSame(vectori(), vectori(0, 0, 0));
    vectorf f(1.5f, -0.0f, kInf);
    // The members are read directly because an expected vectorf would pass through the same
    // constructor, and swapped components would then agree on both sides.
    EXPECT_EQ(bitsof(f.x), bitsof(1.5f));
    EXPECT_EQ(bitsof(f.y), bitsof(-0.0f));
    EXPECT_EQ(bitsof(f.z), bitsof(kInf));
    expectSame(vectorf(&f), f);
    vectori i(INT32_MIN, 0, INT32_MAX);
    EXPECT_EQ(i.x, INT32_MIN);
    EXPECT_EQ(i.z, INT32_MAX);
    expectSame(vectori(&i), i);
    expectSame(tempf, kSentinel);
    expectSame(tempi, kSentinelI);
}

TEST(Sign, UnaryPlusReturnsTheOperandAndWritesNoScratch) {
    tempf = kSentinel;
    tempi = kSentinelI;
    // The -0 and the NaN show that the operand comes back as it is; adding it to +0, for example,
    // would turn -0 into +0.
    expectSame(+vectorf(-0.0f, kNaN, 2.0f), vectorf(-0.0f, kNaN, 2.0f));
    expectSame(+vectori(1, -2, 3), vectori(1, -2, 3));
    expectSame(tempf, kSentinel);
    expectSame(tempi, kSentinelI);
}

TEST(Sign, NegationFlipsOnlyTheSignAndLeavesTheResultInScratch) {
    struct Case {
        vectorf in, out;
    } cases[] = {
        {{0.0f, 0.0f, 0.0f}, {-0.0f, -0.0f, -0.0f}},
        {{-0.0f, 1.0f, -2.5f}, {0.0f, -1.0f, 2.5f}},
        {{kInf, -kInf, 1e-45f}, {-kInf, kInf, -1e-45f}},
    };
    // Negating +0 must give -0, which the subtraction 0 - x would not: it yields +0. The 1e-45f
    // entry is a subnormal and must not be flushed to zero. tempf is read after the operator has
    // run, so it must hold the same result.
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.x << "," << c.in.y << "," << c.in.z);
        expectSame(-c.in, c.out);
        expectSame(tempf, c.out);
    }
    // expectSame accepts any NaN for an expected NaN, so the sign flip is checked on the raw bits
    // here.
    vectorf n = -vectorf(kNaN, 0.0f, 0.0f);
    EXPECT_EQ(bitsof(n.x), bitsof(kNaN) ^ 0x80000000u);

    // INT32_MIN has no positive counterpart in 32 bits, so its negation wraps back to itself.
    expectSame(-vectori(INT32_MIN, INT32_MAX, -5), vectori(INT32_MIN, -INT32_MAX, 5));
    expectSame(tempi, vectori(INT32_MIN, -INT32_MAX, 5));
}

// Signalling NaNs with payloads, on every axis: only the sign bit changes,
// in the debug build too (a conversion through double would set the quiet
// bit, 0x00400000).
TEST(Sign, NegationKeepsSignallingNaNsAndTheirPayloadsBitForBit) {
    // The last pattern already has the quiet bit set and the others have it clear, so a change of
    // that bit in either direction would be seen.
    const uint32_t nans[] = {0x7f9e47d1u, 0xffa00001u, 0x7f800001u, 0xffbfffffu, 0x7fc01234u};
    for (uint32_t a : nans) {
        for (int axis = 0; axis < 3; ++axis) {
            SCOPED_TRACE(testing::Message() << std::hex << a << " on axis " << axis);
            // The other two components hold ordinary values, so the loop over k also shows that a
            // NaN on one axis does not disturb its neighbours.
            float in[3] = {1.0f, -0.0f, 2.0f};
            in[axis] = floatof(a);
            const vectorf  v(in[0], in[1], in[2]);
            const vectorf  n = -v;
            const uint32_t got[3] = {bitsof(n.x), bitsof(n.y), bitsof(n.z)};
            const uint32_t kept[3] = {bitsof(tempf.x), bitsof(tempf.y), bitsof(tempf.z)};
            for (int k = 0; k < 3; ++k) {
                // The expected bits come from the input array, not from v, so a payload altered
                // while v was being constructed would fail as well.
                EXPECT_EQ(got[k], bitsof(in[k]) ^ 0x80000000u);
                EXPECT_EQ(kept[k], got[k]);
            }
        }
    }
}

TEST(FloatArithmetic, ReturnsAndStoresOneRoundedStepPerComponent) {
    vectorf v(1.0f, -2.0f, 3.0f);
    struct Case {
        const char *name;
        vectorf     result, expected;
    };
    // Each binary operator is run here and compared with single precision,
    // which one double step rounded once must reproduce.
    auto    sum = [](vectorf a, vectorf b) { return a + b; };
    auto    diff = [](vectorf a, vectorf b) { return a - b; };
    // Added to 1, kU / 2 lies midway between 1 and 1 + kU and goes to the even 1. Three halves of
    // kU lie midway between 1 + kU and 1 + 2 * kU and go to the even 1 + 2 * kU. The last sum, 1 -
    // kU / 2, is exact.
    vectorf tiny(kU / 2, kU / 2 * 3, -kU / 2);  // ties and near-ties against 1
    vectorf ones(1.0f, 1.0f, 1.0f);
    // A braced list is evaluated from left to right, so the quotient in the last entry is the last
    // operator to run. Adding an entry after it changes what tempf must hold below.
    Case    cases[] = {
           {"sum", sum(v, vectorf(0.5f, 0.25f, -3.0f)), {1.5f, -1.75f, 0.0f}},
           {"sum rounds to even", sum(ones, tiny), {1.0f, 1.0f + 2 * kU, 1.0f - kU / 2}},
           {"difference", diff(v, vectorf(1.0f, -2.0f, 4.0f)), {0.0f, 0.0f, -1.0f}},
           {"difference of infinities",
            diff(vectorf(kInf, kInf, 1.0f), vectorf(kInf, -kInf, kInf)),
            {kNaN, kInf, -kInf}},
           {"scalar first", 2.0f * v, {2.0f, -4.0f, 6.0f}},
           {"scalar second", v * 2.0f, {2.0f, -4.0f, 6.0f}},
           {"scalar overflow", vectorf(3e38f, -3e38f, 1.0f) * 2.0f, {kInf, -kInf, 2.0f}},
           {"zero times infinity", 0.0f * vectorf(kInf, -1.0f, 1.0f), {kNaN, -0.0f, 0.0f}},
           {"quotient", v / 4.0f, {0.25f, -0.5f, 0.75f}},
           {"quotient by zero", vectorf(1.0f, -1.0f, 0.0f) / 0.0f, {kInf, -kInf, kNaN}},
           {"quotient by minus zero", vectorf(1.0f, -1.0f, 0.0f) / -0.0f, {-kInf, kInf, kNaN}},
           {"quotient rounds once", ones / 3.0f, {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}},
    };
    // The operators have already run while the array was filled, and the loop only compares stored
    // copies, so it leaves tempf alone.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(c.result, c.expected);
    }
    // The last operation's result is what tempf holds.
    expectSame(tempf, vectorf(1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f));
    expectSame(vectorf(2.0f, 3.0f, 4.0f) * 0.5f, tempf);
}

TEST(FloatInPlace, ChangesTheLeftOperandReturnsTrueAndWritesNoScratch) {
    vectorf a(1.0f, 2.0f, 3.0f), b(0.5f, -1.0f, 4.0f);
    // The binary sum serves as the reference for += and leaves s in tempf. The last check of the
    // test expects s still there, which proves that the in-place operators in between wrote no
    // scratch.
    vectorf s = a + b;
    expectSame(tempf, s);
    EXPECT_TRUE(a += b);
    expectSame(a, s);
    // All these sums are exactly representable, so subtracting b restores a without a rounding
    // error: 1.5 - 0.5, 1 + 1 and 7 - 4 give 1, 2 and 3.
    EXPECT_TRUE(a -= b);
    expectSame(a, vectorf(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(a *= -2.0f);
    expectSame(a, vectorf(-2.0f, -4.0f, -6.0f));
    EXPECT_TRUE(a /= 2.0f);
    expectSame(a, vectorf(-1.0f, -2.0f, -3.0f));
    // Both operands are the same object, so each component must be read as the right operand
    // before it is overwritten.
    EXPECT_TRUE(a += a);
    expectSame(a, vectorf(-2.0f, -4.0f, -6.0f));
    vectorf r(1.0f, 1.0f, 1.0f);
    // These are the ties used for the binary sum, so += must round as + does.
    EXPECT_TRUE(r += vectorf(kU / 2, kU / 2 * 3, -kU / 2));
    expectSame(r, vectorf(1.0f, 1.0f + 2 * kU, 1.0f - kU / 2));
    expectSame(tempf, s);
}

TEST(FloatInPlace, DivisionRefusesEitherZeroAndAcceptsNaN) {
    // A refused division returns false and leaves the vector as it was, whereas the binary / by
    // zero gives infinities and NaNs. NaN is not equal to zero, so it passes the check and spreads
    // to all components.
    struct Case {
        float   divisor;
        bool    done;
        vectorf after;
    } cases[] = {
        {0.0f, false, {2.0f, -4.0f, 6.0f}}, {-0.0f, false, {2.0f, -4.0f, 6.0f}},
        {2.0f, true, {1.0f, -2.0f, 3.0f}},  {kInf, true, {0.0f, -0.0f, 0.0f}},
        {kNaN, true, {kNaN, kNaN, kNaN}},
    };
    tempf = kSentinel;
    for (auto &c : cases) {
        SCOPED_TRACE(c.divisor);
        vectorf v(2.0f, -4.0f, 6.0f);
        EXPECT_EQ(v /= c.divisor, c.done);
        expectSame(v, c.after);
    }
    expectSame(tempf, kSentinel);
}

TEST(IntegerArithmetic, WrapsAndTruncatesWithoutUndefinedBehaviour) {
    struct Case {
        const char *name;
        vectori     result, expected;
    } cases[] = {
        {"sum wraps",
         vectori(INT32_MAX, 1, -1) + vectori(1, 2, INT32_MIN),
         {INT32_MIN, 3, INT32_MAX}},
        {"difference wraps",
         vectori(INT32_MIN, 0, 5) - vectori(1, INT32_MIN, 7),
         {INT32_MAX, INT32_MIN, -2}},
        {"product wraps", vectori(65536, INT32_MAX, -3) * 65536, {0, -65536, -196608}},
        {"product either side", 2 * vectori(INT32_MAX, INT32_MIN, -3), {-2, 0, -6}},
        {"quotient truncates", vectori(-7, 7, 5) / 2, {-3, 3, 2}},
        {"negative divisor truncates", vectori(7, -7, INT32_MIN) / -2, {-3, 3, 1073741824}},
    };
    // Results are taken modulo 2^32: 65536 * 65536 gives 0, and INT32_MAX * 65536 gives -65536.
    // Quotients drop the fraction toward zero, so -7 / 2 is -3, not -4.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(c.result, c.expected);
    }
    // The entries were evaluated in order, so tempi still holds the quotient of the last one; the
    // comparisons in the loop do not write it.
    expectSame(tempi, vectori(-3, 3, 1073741824));
}

TEST(IntegerInPlace, WrapsReturnsTrueAndWritesNoScratch) {
    tempi = kSentinelI;
    vectori a(INT32_MAX, INT32_MIN, 3);
    EXPECT_TRUE(a += vectori(1, -1, 0));
    expectSame(a, vectori(INT32_MIN, INT32_MAX, 3));
    EXPECT_TRUE(a -= vectori(1, -1, 5));
    expectSame(a, vectori(INT32_MAX, INT32_MIN, -2));
    // The components have just wrapped back to INT32_MAX and INT32_MIN; doubled, they wrap to -2
    // and 0.
    EXPECT_TRUE(a *= 2);
    expectSame(a, vectori(-2, 0, -4));
    EXPECT_TRUE(a += a);
    expectSame(a, vectori(-4, 0, -8));
    EXPECT_TRUE(a *= 0);
    expectSame(a, vectori(0, 0, 0));
    expectSame(tempi, kSentinelI);
}

TEST(DotProduct, IsUnroundedForFloatAndWrapsForInteger) {
    tempf = kSentinel;
    // Between two vectors * is the dot product, and between a vector and a scalar it scales. The
    // float form yields a double.
    EXPECT_EQ(vectorf(1, 2, 3) * vectorf(4, 5, 6), 32.0);
    EXPECT_EQ(vectori(1, 2, 3) * vectori(4, 5, 6), 32);
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        vectorf tiny = rotated(vectorf(1e-25f, 0, 0), axis);
        // The square, about 1e-50, is below the smallest float, and the 1e40 further down is above
        // the largest. Both fit in a double, so a float anywhere in the sum would give 0 or
        // infinity.
        EXPECT_EQ(tiny * tiny, double(1e-25f) * double(1e-25f));
        vectorf huge = rotated(vectorf(1e20f, 0, 0), axis);
        EXPECT_EQ(huge * huge, double(1e20f) * double(1e20f));
    }
    // 1 + 2u + u*u survives in double where a float sum would lose u*u.
    vectorf p(1 + kU, 1, 0);
    EXPECT_EQ(p * vectorf(1 + kU, -1 - 2 * kU, 0), double(kU) * kU);
    // The first product is 2^32, which wraps to 0 and leaves only the 5.
    EXPECT_EQ(vectori(65536, 1, 0) * vectori(65536, 5, 0), 5);
    expectSame(tempf, kSentinel);
}

TEST(CrossProduct, FollowsTheRightHandRuleAndStoresItsResult) {
    expectSame(vectorf(1, 0, 0) & vectorf(0, 1, 0), vectorf(0, 0, 1));
    expectSame(vectorf(0, 1, 0) & vectorf(1, 0, 0), vectorf(0, 0, -1));
    // tempf must hold the product of the reversed operands, the last one computed, and not the
    // first.
    expectSame(tempf, vectorf(0, 0, -1));
    expectSame(vectorf(1, 2, 3) & vectorf(4, 5, 6), vectorf(-3, 6, -3));
    expectSame(vectori(1, 2, 3) & vectori(4, 5, 6), vectori(-3, 6, -3));
    expectSame(tempi, vectori(-3, 6, -3));
    // The x component is 65536 * 65536 - 1 * 1, and the first product wraps to 0, leaving -1.
    expectSame(vectori(0, 65536, 1) & vectori(0, 1, 65536), vectori(-1, 0, 0));
}

TEST(CrossProduct, RoundsEachComponentOnceOnEveryAxis) {
    // (1+u)^2 - (1+2u) is u^2 exactly; float products would cancel to 0.
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        // With no turn the x component is (1+u)(1+u) - (1+2u) * 1 = 2^-46, which a float can hold.
        // The rotations put the same cancellation into y and z.
        vectorf a = rotated(vectorf(0, 1 + kU, 1 + 2 * kU), axis);
        vectorf b = rotated(vectorf(0, 1, 1 + kU), axis);
        vectorf expected = rotated(vectorf(kU * kU, 0, 0), axis);
        expectSame(a & b, expected);
        expectSame(tempf, expected);
    }
}

TEST(Projection, ProjectsTheSecondOperandOntoTheFirst) {
    // The left operand is the direction: a.b = 6 and a.a = 4, so x is 6 * 2 / 4 = 3.
    expectSame(vectorf(2, 0, 0) << vectorf(3, 4, 5), vectorf(3, 0, 0));
    expectSame(tempf, vectorf(3, 0, 0));
    // A zero direction makes each component 0 / 0. This operator returns the NaNs and stores them,
    // while the in-place <= refuses such a direction.
    expectSame(vectorf(0, 0, 0) << vectorf(1, 2, 3), vectorf(kNaN, kNaN, kNaN));
    expectSame(tempf, vectorf(kNaN, kNaN, kNaN));
}

TEST(Projection, RoundsTheProductBeforeDividingOnEveryAxis) {
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        // (a.b) a overflows the float range before the division brings it back.
        vectorf huge = rotated(vectorf(1e20f, 0, 0), axis);
        // a.b is 1e40 and its product with 1e20 is 1e60, stored as infinity in a float. Dividing
        // infinity by 1e40 leaves infinity.
        vectorf inf = rotated(vectorf(kInf, 0, 0), axis);
        expectSame(huge << huge, inf);
        expectSame(tempf, inf);
        // (a.b) a, about 1e-50, flushes to zero although the projection is 1e-25.
        vectorf tiny = rotated(vectorf(1e-25f, 0, 0), axis);
        vectorf zero(0, 0, 0);
        expectSame(tiny << rotated(vectorf(1, 0, 0), axis), zero);
        vectorf a = tiny;
        // The squared length, about 1e-50, is nonzero as a double, so the direction is accepted
        // and true is returned although the result is zero. A float squared length would be 0
        // here.
        EXPECT_TRUE(a <= rotated(vectorf(1, 0, 0), axis));
        expectSame(a, zero);
        expectSame(tempf, zero);
    }
}

TEST(Projection, IntegerFormMultipliesBeforeDividingAndTruncates) {
    struct Case {
        vectori a, b, expected;
    } cases[] = {
        {{2, 0, 0}, {3, 0, 0}, {3, 0, 0}},
        {{3, 4, 0}, {5, 5, 0}, {4, 5, 0}},
        {{1, 1, 0}, {-1, 0, 0}, {0, 0, 0}},
        {{0, -2, 1}, {0, 7, 0}, {0, 5, -2}},
    };
    // For (3, 4, 0) and (5, 5, 0), a.b = 35 and a.a = 25, so 105 / 25 and 140 / 25 truncate to 4
    // and 5. Dividing first would give 35 / 25 = 1 and the wrong answer (3, 4, 0). Negative
    // quotients truncate toward zero too: -14 / 5 is -2.
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << "," << c.a.z);
        expectSame(c.a << c.b, c.expected);
        expectSame(tempi, c.expected);
    }
}

TEST(ProjectionInPlace, RefusesAZeroDirectionOfEitherSign) {
    // A refusal returns false before anything is written: the direction keeps the signs of its
    // zeros, and tempf keeps the sentinel.
    for (vectorf zero : {vectorf(0, 0, 0), vectorf(-0.0f, 0, 0), vectorf(0, -0.0f, -0.0f)}) {
        tempf = kSentinel;
        vectorf a = zero;
        EXPECT_FALSE(a <= vectorf(3, 4, 5));
        expectSame(a, zero);
        expectSame(tempf, kSentinel);
    }
}

TEST(ProjectionInPlace, ReplacesTheDirectionByTheProjection) {
    struct Case {
        vectorf a, b, expected;
    } cases[] = {
        {{2, 0, 0}, {3, 4, 5}, {3, 0, 0}},
        {{0, 0, -1}, {3, 4, 5}, {-0.0f, -0.0f, 5}},  // d = -5 signs the zeros
        {{kNaN, 0, 0}, {1, 0, 0}, {kNaN, kNaN, kNaN}},
    };
    // Unlike += and its kin, <= also leaves its result in tempf. A NaN direction has a NaN squared
    // length, which is not equal to zero, so it is accepted.
    for (auto &c : cases) {
        vectorf a = c.a;
        EXPECT_TRUE(a <= c.b);
        expectSame(a, c.expected);
        expectSame(tempf, c.expected);
    }
}

TEST(Lengths, AreNotFlushedAtTheEdgesOfTheFloatRange) {
    tempf = kSentinel;
    fptemp = 42.0f;
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        EXPECT_EQ(snorm(rotated(vectorf(1e20f, 0, 0), axis)), double(1e20f) * double(1e20f));
        EXPECT_EQ(snorm(rotated(vectorf(1e-25f, 0, 0), axis)), double(1e-25f) * double(1e-25f));
        // The square, 1e-60, would be zero in a float and so would the length; kept in double, the
        // root comes back to 1e-30 exactly after rounding.
        EXPECT_EQ(bitsof(norm(rotated(vectorf(1e-30f, 0, 0), axis))), bitsof(1e-30f));
        EXPECT_EQ(bitsof(norm(rotated(vectorf(1e20f, 1e20f, 0), axis))),
                  bitsof(float(std::sqrt(2 * double(1e20f) * double(1e20f)))));
    }
    EXPECT_EQ(snorm(vectorf(-0.0f, 0, 0)), 0.0);
    EXPECT_EQ(norm(vectorf(3, 4, 0)), 5.0f);
    // The length, about 4.2e38, is finite in double but beyond the largest float, so the returned
    // value is infinite.
    EXPECT_EQ(norm(vectorf(3e38f, 3e38f, 0)), kInf);
    EXPECT_TRUE(std::isnan(norm(vectorf(0, kNaN, 0))));
    expectSame(tempf, kSentinel);
    // norm leaves fptemp alone; unit is the one that records a length there.
    EXPECT_EQ(fptemp, 42.0f);
}

TEST(Unit, DividesByTheFloatLengthAndRecordsIt) {
    struct Case {
        const char *name;
        vectorf     v, expected;
        float       length;
    } cases[] = {
        {"3-4-5", {3, 4, 0}, {0.6f, 0.8f, 0}, 5.0f},
        // 3 / float(sqrt 18) is one ulp above 3 / sqrt 18 rounded.
        {"float length", {3, 3, 0}, {0x1.6a09e8p-1f, 0x1.6a09e8p-1f, 0}, 0x1.0f876cp+2f},
        {"zero", {0, 0, 0}, {0, 0, 0}, 0.0f},
        {"signed zero kept", {-0.0f, 0, -0.0f}, {-0.0f, 0, -0.0f}, 0.0f},
        {"tiny x", {1e-30f, 0, 0}, {1, 0, 0}, 1e-30f},
        {"tiny y", {0, -1e-30f, 0}, {0, -1, 0}, 1e-30f},
        {"tiny z", {0, 0, 1e-30f}, {0, 0, 1}, 1e-30f},
        {"NaN", {kNaN, 1, 0}, {kNaN, kNaN, kNaN}, kNaN},
        {"infinite", {kInf, 1, 0}, {kNaN, 0, 0}, kInf},
    };
    // A zero vector comes back unchanged, signs included, where a division by its length would
    // give NaNs. With an infinite component the length is infinite, so infinity / infinity is NaN
    // and 1 / infinity is 0.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(unit(c.v), c.expected);
        expectSame(tempf, c.expected);
        expectSame(fptemp, c.length, "fptemp");
    }
}

TEST(Unit, KeepsTheDirectionOfAVectorLongerThanTheLargestFloat) {
    // The float length is infinite; dividing by it would give the zero vector.
    vectorf u = unit(vectorf(3e38f, -3e38f, 0));
    // The length in double is 3e38 times the square root of 2, so each component has the magnitude
    // 1 / sqrt(2), about 0.7071.
    float   half = float(1 / std::sqrt(2.0));
    expectSame(u, vectorf(half, -half, 0));
    expectSame(tempf, u);
    // The recorded length is still the float one, so it is infinite although the direction was
    // found with a finite length.
    EXPECT_EQ(fptemp, kInf);
}

// An independent reference: every double step is computed in binary128, where
// products of floats are exact and each sum or quotient rounds correctly, and
// then rounded to double (113 >= 2*53 + 2 bits, so that rounding is the
// double-precision result), and finally to float on store.
namespace reference {

typedef __float128 quad;

double rd(quad q) { return static_cast<double>(q); }
float  rf(double d) { return static_cast<float>(d); }

// The x and y products are added and rounded before z joins. Another grouping could round
// differently and break the comparison bit for bit.
double dot(vectorf a, vectorf b) {
    double xy = rd(quad(a.x) * quad(b.x) + quad(a.y) * quad(b.y));
    return rd(quad(xy) + quad(a.z) * quad(b.z));
}

// Each component takes one rounding to double for the difference and one to float on store; the
// products add no error.
vectorf cross(vectorf a, vectorf b) {
    return vectorf(rf(rd(quad(a.y) * quad(b.z) - quad(a.z) * quad(b.y))),
                   rf(rd(quad(a.z) * quad(b.x) - quad(a.x) * quad(b.z))),
                   rf(rd(quad(a.x) * quad(b.y) - quad(a.y) * quad(b.x))));
}

vectorf project(vectorf a, vectorf b) {
    // There is no check for a zero direction, so a must be nonzero. Sampled components always are,
    // since their mantissas start at 1.
    quad    n = dot(a, a), d = dot(a, b);
    // The products are stored as floats before the division, so they may overflow or flush to zero
    // exactly as the operator's do.
    vectorf p(rf(rd(d * quad(a.x))), rf(rd(d * quad(a.y))), rf(rd(d * quad(a.z))));
    return vectorf(rf(rd(quad(p.x) / n)), rf(rd(quad(p.y) / n)), rf(rd(quad(p.z) / n)));
}

// The correctly rounded double square root, found by bracketing: r is right
// when s lies between the squares of the midpoints around it (exact in quad).
double root(double s) {
    if (s == 0) return 0;
    // The long double root is only a starting guess. The loop moves it one double at a time until
    // s lies within the bracket.
    double r = static_cast<double>(std::sqrt(static_cast<long double>(s)));
    for (;;) {
        // A midpoint between neighbouring doubles needs 54 bits and its square at most 108, which
        // fits the 113 bits of a quad.
        quad below = (quad(r) + quad(std::nextafter(r, 0.0))) / 2;
        quad above = (quad(r) + quad(std::nextafter(r, 2 * r))) / 2;
        if (below * below > quad(s))
            r = std::nextafter(r, 0.0);
        else if (above * above < quad(s))
            r = std::nextafter(r, 2 * r);
        else
            return r;
    }
}

float norm(vectorf v) { return rf(root(dot(v, v))); }

vectorf unit(vectorf v) {
    // The name is qualified because a plain call with a vectorf argument could also find the
    // library's norm. The length is already rounded to float before it divides.
    quad len = reference::norm(v);
    // Only a zero length is treated apart. Sampled components stay below 2^61, so an infinite
    // length does not arise in the sweep.
    if (len == 0) return v;
    return vectorf(rf(rd(quad(v.x) / len)), rf(rd(quad(v.y) / len)), rf(rd(quad(v.z) / len)));
}

}  // namespace reference

namespace {

// Components of independent sign, mantissa and binary exponent in [-60, 60],
// so that the terms of one sum differ widely in magnitude.
class Sampler {
  public:
    explicit Sampler(uint32_t seed) : engine_(seed) {}
    float component() {
        // One draw supplies the sign from its top bit and the mantissa from its low 23 bits; the
        // exponent takes a second draw. For example, 0x80400000 gives a mantissa of 1.5 and a
        // negative sign.
        uint32_t bits = engine_();
        float    mantissa = 1.0f + float(bits & 0x7fffff) * kU;
        // The remainder runs from 0 to 120, so the exponent runs from -60 to 60.
        int      exponent = int(engine_() % 121) - 60;
        return std::ldexp((bits & 0x80000000u) ? -mantissa : mantissa, exponent);
    }
    vectorf vector() {
        // x and y are drawn in a declaration, which fixes their order. As constructor arguments
        // they could be evaluated in any order, and the samples would then depend on the compiler.
        float x = component(), y = component();
        return vectorf(x, y, component());
    }

  private:
    std::mt19937 engine_;
};

// Unlike expectSame, this reports nothing and makes no exception for NaNs, so the sweep can test
// quietly and print details only on a mismatch.
bool same(vectorf a, vectorf b) {
    return bitsof(a.x) == bitsof(b.x) && bitsof(a.y) == bitsof(b.y) && bitsof(a.z) == bitsof(b.z);
}

}  // namespace

TEST(IndependentReference, AgreesBitForBitOnARandomSweep) {
    Sampler sample(20261222);
    int     mismatches = 0;
    // The limit is tested between samples, so a broken build prints a few failures instead of
    // thousands; one sample can still add several.
    for (int i = 0; i < 20000 && mismatches < 5; ++i) {
        vectorf a = sample.vector(), b = sample.vector();
        SCOPED_TRACE(testing::Message() << "sample " << i);
        struct Check {
            const char *name;
            vectorf     got, want;
        } checks[] = {
            {"cross", a & b, reference::cross(a, b)},
            {"projection", a << b, reference::project(a, b)},
            {"unit", unit(a), reference::unit(a)},
        };
        for (auto &c : checks) {
            if (same(c.got, c.want)) continue;
            ++mismatches;
            ADD_FAILURE() << c.name;
            expectSame(c.got, c.want);
        }
        if (bitsof(norm(a)) != bitsof(reference::norm(a))) {
            ++mismatches;
            ADD_FAILURE() << "norm " << norm(a) << " vs " << reference::norm(a);
        }
        // The dot products are compared as doubles, without rounding to float, so an error in the
        // last bit of the double shows.
        if (a * b != reference::dot(a, b)) {
            ++mismatches;
            ADD_FAILURE() << "dot";
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(IndependentReference, ShowsTheSweepReachesDoubleRounding) {
    // Guards the sweep itself: its inputs must be ones where rounding each
    // step to float would give a different answer.
    Sampler sample(20261222);
    int     differ = 0;
    for (int i = 0; i < 20000; ++i) {
        vectorf a = sample.vector(), b = sample.vector();
        float   single = a.y * b.z - a.z * b.y;
        if (bitsof(single) != bitsof(reference::cross(a, b).x)) ++differ;
        vectorf u = reference::unit(a);
        // This divides by the length in double, while the reference rounds the length to float
        // first. A difference marks an input where that extra rounding matters.
        float   viadouble = float(a.x / std::sqrt(double(a * a)));
        if (bitsof(viadouble) != bitsof(u.x)) ++differ;
    }
    EXPECT_GT(differ, 10);
}
