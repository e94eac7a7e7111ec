// SPDX-License-Identifier: MIT
#include <Basis++.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "Bits.h"
#include "Refused.h"

// A literal 0 or nullptr would copy from a null pointer: these do not compile.
static_assert(!fromzero<basisf>::value, "basisf b = 0;");
static_assert(!std::is_constructible<basisf, std::nullptr_t>::value, "basisf b(nullptr);");
static_assert(!std::is_constructible<basisf, int, vectorf, vectorf>::value, "basisf(0, f, g)");
// The pointer form has to stay implicit: is_convertible tests copy-initialisation, which
// is_constructible alone would not.
static_assert(std::is_convertible<basisf *, basisf>::value, "basisf b = &other;");

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Bit for bit (so -0 differs from +0); any NaN matches an expected NaN.
void expectSame(vectorf actual, vectorf expected, const char *what) {
    SCOPED_TRACE(what);
    const float got[] = {actual.x, actual.y, actual.z};
    const float want[] = {expected.x, expected.y, expected.z};
    for (int i = 0; i < 3; ++i) {
        // NaN compares unequal even to itself, and its sign and payload may differ between ways of
        // computing it, so an expected NaN is matched by class and not by its bits.
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << "component " << i << ": " << got[i];
        else
            EXPECT_EQ(bitsof(got[i]), bitsof(want[i]))
                << "component " << i << ": " << got[i] << " vs " << want[i];
    }
}

// The expected state of a frame. The flags stand in the same order as the last three arguments of
// make(), so brace-initialised cases read alike on both sides.
struct Frame {
    vectorf e, f, g;
    bool    orthogonal, unitary, righthanded;
};

// The flags wanted here are those the frame stores, which need not be those its axes would earn.
// The fields and the accessors are held to the same values, so an accessor that recomputed its
// answer would fail wherever a case expects a stale flag.
void expectFrame(basisf &b, const Frame &want) {
    expectSame(b.e, want.e, "e");
    expectSame(b.f, want.f, "f");
    expectSame(b.g, want.g, "g");
    EXPECT_EQ(b.isorthogonal, want.orthogonal);
    EXPECT_EQ(b.isunitary, want.unitary);
    EXPECT_EQ(b.isrighthanded, want.righthanded);
    EXPECT_EQ(b.orthogonal(), want.orthogonal);
    EXPECT_EQ(b.unitary(), want.unitary);
    EXPECT_EQ(b.righthanded(), want.righthanded);
}

// A frame with the given axes and flags, set directly so no repair runs.
basisf make(vectorf e, vectorf f, vectorf g, bool o = false, bool u = false, bool r = false) {
    // Starting from the default frame and overwriting its fields allows states the three-axis
    // constructor would alter, such as a flat frame or flags that contradict the axes. Flags left
    // out are false, whatever the axes are.
    basisf b;
    b.e = e;
    b.f = f;
    b.g = g;
    b.isorthogonal = o;
    b.isunitary = u;
    b.isrighthanded = r;
    return b;
}

const vectorf kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1), kZero(0, 0, 0);
// A value that no case expects as a result. A test stores it in tempf or tempf2 before the call:
// finding it afterwards shows that the call left the scratch alone, and finding something else
// shows that the call wrote it.
const vectorf kSentinel(123.0f, -456.0f, 789.0f);

}  // namespace

// Runs first in a whole-program run; ctest also runs each test in its own process.
TEST(ConversionScratch, IsZeroWhenTheLibraryIsLoaded) {
    // The conversion tests further down write both variables, << and <= through tempf2 and >>
    // through both, so this test has to stay ahead of them. The comparison is by bits, so a
    // negative zero would fail too.
    expectSame(tempf2, kZero, "tempf2");
    EXPECT_EQ(bitsof(fptemp2), 0u);
}

TEST(BasisConstruction, DefaultIsTheIdentityAndLeavesTempfAlone) {
    tempf = kSentinel;
    basisf b;
    expectFrame(b, {kX, kY, kZ, true, true, true});
    expectSame(tempf, kSentinel, "tempf");
}

// Repairs run in the order e, f, g, each building on the one before. With three zeros, e becomes
// (1,0,0), f becomes (0,0,1), and g becomes e & f = (0,-1,0). The flags are exact tests without
// tolerance: a dot product of 1e-8 already clears orthogonal, while the squared length 1 + 1e-16
// of that same f rounds to 1 in double and still counts as unit.
TEST(BasisConstruction, RepairsDegenerateAxesAndEvaluatesTheFlags) {
    struct Case {
        const char *name;
        // The constructor's arguments for e, f and g, before any repair.
        vectorf     a, b, c;
        Frame       want;
        vectorf     tempf;  // e & f of the finished frame
    } cases[] = {
        {"identity", kX, kY, kZ, {kX, kY, kZ, true, true, true}, kZ},
        {"three zeros", kZero, kZero, kZero, {kX, kZ, {0, -1, 0}, true, true, true}, {0, -1, 0}},
        {"b parallel to the substituted e",
         kZero,
         {3, 0, 0},
         kZero,
         {kX, kZ, {0, -1, 0}, true, true, true},
         {0, -1, 0}},
        {"a and b antiparallel",
         {0, 0, 5},
         {0, 0, -1},
         {1, 1, 1},
         {{0, 0, 5}, kY, {1, 1, 1}, false, false, false},
         {-5, 0, 0}},
        {"a along the substituted f",
         {0, 2, 0},
         kY,
         {1, 1, 1},
         {{0, 2, 0}, kZ, {1, 1, 1}, false, false, true},
         {2, 0, 0}},
        {"c in the plane of e and f", kX, kY, {1, 1, 0}, {kX, kY, kZ, true, true, true}, kZ},
        {"left-handed c kept", kX, kY, {0, 0, -1}, {kX, kY, {0, 0, -1}, true, true, false}, kZ},
        {"scaled axes kept",
         {2, 0, 0},
         {0, 3, 0},
         {0, 0, 4},
         {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}, true, false, true},
         {0, 0, 6}},
        {"dot product of 1e-8 is not orthogonal",
         kX,
         {1e-8f, 1, 0},
         kZ,
         {kX, {1e-8f, 1, 0}, kZ, false, true, true},
         kZ},
        {"squared length 0.99999988 is not unit",
         kX,
         kY,
         {0, 0, 0.99999994f},
         {kX, kY, {0, 0, 0.99999994f}, true, false, true},
         kZ},
        {"NaN triggers no repair",
         {kNaN, 0, 0},
         kY,
         kZ,
         {{kNaN, 0, 0}, kY, kZ, false, false, false},
         {0, kNaN, kNaN}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        tempf = kSentinel;
        basisf b(c.a, c.b, c.c);
        expectFrame(b, c.want);
        expectSame(tempf, c.tempf, "tempf");
    }
}

TEST(BasisConstruction, CopyFromPointerKeepsStaleFlags) {
    basisf b({2, 0, 0}, {0, 3, 0}, {0, 0, -4});
    // The axes become unit length but the flag stays false, as it was set for lengths 2, 3 and 4.
    // The copy must carry that false over; evaluating the flags afresh would give true.
    b.unitize();
    tempf = kSentinel;
    basisf copy(&b);
    expectFrame(copy, {kX, kY, {0, 0, -1}, true, false, false});
    expectSame(tempf, kSentinel, "tempf");
}

TEST(BasisAccessors, ReturnTheStoredFlagsAfterTheAxesChange) {
    basisf b({2, 0, 0}, {0, 3, 0}, {0, 0, -4});
    b.unitize();
    EXPECT_FALSE(b.unitary());
    // Turning g from (0,0,-1) to (0,0,1) makes the axes right-handed, yet the flag still reports
    // the frame as it was constructed.
    b.dextrize();
    expectSame(b.g, {-0.0f, -0.0f, 1}, "g");  // negation signs the zeros
    EXPECT_FALSE(b.righthanded());
    EXPECT_TRUE(b.orthogonal());
}

// Each case replaces one axis of the identity frame. If the new axis is parallel to another one,
// that other axis gives way and the new one is kept. With e = (0,0,1), g is in the way and becomes
// e & f = (-1,0,0), which leaves the frame right-handed. A zero e counts as parallel to f, so f
// becomes zero as well, while g stays: there is no second repair. The zero dot products then make
// the frame orthogonal, but neither unitary nor right-handed.
TEST(BasisReplace, RepairsAtMostOneOtherAxisAndReturnsHandedness) {
    enum Axis { E, F, G };
    struct Case {
        const char *name;
        Axis        axis;
        vectorf     v;
        Frame       want;
        vectorf     tempf;
    } cases[] = {
        {"e along f", E, kY, {kY, kX, kZ, true, true, false}, {0, 0, -1}},
        {"e along g", E, kZ, {kZ, kY, {-1, 0, 0}, true, true, true}, {-1, 0, 0}},
        {"zero e", E, kZero, {kZero, kZero, kZ, true, false, false}, kZero},
        {"e scaled", E, {2, 0, 0}, {{2, 0, 0}, kY, kZ, true, false, true}, {0, 0, 2}},
        {"e NaN", E, {kNaN, 0, 0}, {{kNaN, 0, 0}, kY, kZ, false, false, false}, {0, kNaN, kNaN}},
        {"f along e", F, kX, {{0, -1, 0}, kX, kZ, true, true, true}, {-0.0f, 0, 1}},
        {"f along g", F, kZ, {kX, kZ, {0, -1, 0}, true, true, true}, {0, -1, 0}},
        {"f reversed, no repair",
         F,
         {0, -1, 0},
         {kX, {0, -1, 0}, kZ, true, true, false},
         {0, 0, -1}},
        {"g along e", G, kX, {{0, 0, -1}, kY, kX, true, true, true}, {1, -0.0f, 0}},
        {"g along f", G, kY, {kX, kZ, kY, true, true, false}, {0, -1, 0}},
        {"zero g", G, kZero, {kZero, kY, kZero, true, false, false}, kZero},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        basisf b;
        tempf = kSentinel;
        bool result = c.axis == E   ? b.replacee(c.v)
                      : c.axis == F ? b.replacef(c.v)
                                    : b.replaceg(c.v);
        expectFrame(b, c.want);
        // The returned value is the handedness after the repair, the same as the stored flag.
        EXPECT_EQ(result, c.want.righthanded);
        expectSame(tempf, c.tempf, "tempf");
    }
}

TEST(BasisReplace, OnlyReplaceeTestsUnitLengthWithNorm) {
    // (0.6f, 0.8f, 0) has a squared length just above 1 whose root rounds to 1.
    vectorf v(0.6f, 0.8f, 0);
    // These two checks guard the premise: if the squared length were exactly 1, or the root were
    // not, the expectations below would no longer tell the two tests of unit length apart.
    ASSERT_NE(snorm(v), 1.0);
    ASSERT_EQ(norm(v), 1.0f);
    basisf b;
    b.replacee(v);
    EXPECT_TRUE(b.isunitary);
    basisf c;
    c.replacef(v);
    EXPECT_FALSE(c.isunitary);
    basisf d;
    // The same two components, moved to y and z, so that the new g does not lie in the plane of e
    // and f.
    d.replaceg(vectorf(0, 0.6f, 0.8f));
    EXPECT_FALSE(d.isunitary);
}

namespace {

// An editing operation applied to a frame: the frame and tempf it leaves.
struct EditCase {
    const char *name;
    // Built by make(), so its flags may disagree with its axes; that shows which flags an
    // operation sets and which it carries over.
    basisf      in;
    Frame       want;
    vectorf     tempf;
};

// Runs one in-place operation, given as a member pointer, over a table whose length is deduced
// from the array. The operation works on a copy because the cases are const.
template <size_t N>
void expectEdits(const EditCase (&cases)[N], void (basisf::*edit)()) {
    for (const EditCase &c : cases) {
        SCOPED_TRACE(c.name);
        basisf b = c.in;
        tempf = kSentinel;
        (b.*edit)();
        expectFrame(b, c.want);
        expectSame(tempf, c.tempf, "tempf");
    }
}

}  // namespace

// In the last case f = (1,1,0) loses half of e = (2,0,0) and becomes (0,1,0). Then e & f is
// (0,0,2), and g = (1,1,-3) keeps its part along that, (0,0,-3), so the handedness survives. Where
// there is nothing to project on or no such part, the axis is left as it was, yet orthogonal is
// still set. The unitary and right-handed flags are carried over, even when the axes come out with
// unit length.
TEST(BasisOrthogonalize, StraightensFAndGAndAlwaysSetsTheFlag) {
    const EditCase cases[] = {
        {"skewed",
         make(kX, {1, 1, 0}, {1, 1, 1}, false, false, true),
         {kX, kY, kZ, true, false, true},
         kZ},
        {"g in the plane",
         make(kX, kY, {1, 1, 0}, false, true, false),
         {kX, kY, {1, 1, 0}, true, true, false},
         kZ},
        {"zero e",
         make(kZero, {1, 2, 3}, {4, 5, 6}),
         {kZero, {1, 2, 3}, {4, 5, 6}, true, false, false},
         kZero},
        {"left-handed stays left-handed",
         make({2, 0, 0}, {1, 1, 0}, {1, 1, -3}),
         {{2, 0, 0}, kY, {-0.0f, -0.0f, -3}, true, false, false},
         {-0.0f, -0.0f, -3}},
    };
    expectEdits(cases, &basisf::orthogonalize);
}

TEST(BasisUnitize, ScalesEachAxisAndChangesNoFlag) {
    basisf b = make({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, true, false, true);
    b.unitize();
    expectFrame(b, {kX, kY, kZ, true, false, true});
    expectSame(tempf, kZ, "tempf");
    // fptemp is left with the length of g, the last axis scaled, and tempf with that axis after
    // scaling.
    EXPECT_EQ(fptemp, 4.0f);

    // A zero axis is left as it is, sign of zero included, where dividing by its length would give
    // NaN. The length of f = (0,3,4) is 5, hence (0,0.6,0.8). The unitary flag was set to true
    // against the axes and has to stay so.
    basisf z = make({0, -0.0f, 0}, {0, 3, 4}, kZero, false, true, false);
    z.unitize();
    expectFrame(z, {{0, -0.0f, 0}, {0, 0.6f, 0.8f}, kZero, false, true, false});
    EXPECT_EQ(fptemp, 0.0f);
}

// The test is the sign of (e & f) dot g, not the stored flag. A flat frame gives 0 and a NaN
// compares false, so neither is negated. After a negation the right-handed flag still reads false.
TEST(BasisDextrize, NegatesGOnlyForAStrictlyLeftHandedFrame) {
    const EditCase cases[] = {
        {"left-handed",
         make(kX, kY, {0, 0, -1}, true, true, false),
         {kX, kY, {-0.0f, -0.0f, 1}, true, true, false},
         {-0.0f, -0.0f, 1}},  // tempf holds -g
        {"right-handed",
         make(kX, kY, {1, 2, 3}, false, false, true),
         {kX, kY, {1, 2, 3}, false, false, true},
         kZ},
        {"flat",
         make(kX, kY, {1, 1, 0}, true, true, true),
         {kX, kY, {1, 1, 0}, true, true, true},
         kZ},
        {"NaN", make(kX, kY, {0, 0, kNaN}), {kX, kY, {0, 0, kNaN}, false, false, false}, kZ},
    };
    expectEdits(cases, &basisf::dextrize);
}

// The result is v.x * e + v.y * f + v.z * g. For the skewed frame and v = (1,1,1) that is (1,0,0)
// + (1,1,0) + (1,1,1) = (3,2,1). In the identity case the -0 is added to +0 terms and comes out as
// +0. An infinite axis spoils the component where 0 meets infinity and no other.
TEST(FrameToWorld, SumsTheScaledAxesAndLeavesTempfAlone) {
    struct Case {
        const char *name;
        vectorf     v;
        basisf      b;
        vectorf     want;
    } cases[] = {
        {"identity", {1, -0.0f, 3}, basisf(), {1, 0, 3}},
        {"scaled", {1, 2, 3}, make({2, 0, 0}, {0, 3, 0}, {0, 0, 4}), {2, 6, 12}},
        {"skewed", {1, 1, 1}, make(kX, {1, 1, 0}, {1, 1, 1}), {3, 2, 1}},
        // 1 + 2^-30 - 1 survives only without a float rounding between the terms.
        {"one rounding per axis",
         {1, 1, 1},
         make({1, 1, 1}, {0x1p-30f, 0x1p-30f, 0x1p-30f}, {-1, -1, -1}),
         {0x1p-30f, 0x1p-30f, 0x1p-30f}},
        {"infinite axis", {0, 1, 1}, make({kInf, 0, 0}, kY, kZ), {kNaN, 1, 1}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        tempf = kSentinel;
        expectSame(c.v << c.b, c.want, "<<");
        expectSame(tempf2, c.want, "tempf2 after <<");
        // The << above left the same value in tempf2, so without this reset the check after <=
        // would pass even if <= never wrote it.
        tempf2 = kSentinel;
        vectorf v = c.v;
        EXPECT_TRUE(v <= c.b);
        expectSame(v, c.want, "<=");
        expectSame(tempf2, c.want, "tempf2 after <=");
        expectSame(tempf, kSentinel, "tempf");
    }
}

TEST(FrameToWorld, InPlaceMapsAnAxisOfTheFrameAsItWasAtTheCall) {
    basisf b = make(kX, {1, 1, 0}, {1, 1, 1});
    // The vector converted is itself an axis of the frame: f = (1,1,0) gives 1 * e + 1 * f =
    // (2,1,0). The next step then uses the new f, so g = (1,1,1) becomes (1,0,0) + (2,1,0) +
    // (1,1,1) = (4,2,1); with the old f it would be (3,2,1).
    EXPECT_TRUE(b.f <= b);
    expectSame(b.f, {2, 1, 0}, "f");
    EXPECT_TRUE(b.g <= b);
    expectSame(b.g, {4, 2, 1}, "g mapped through the changed f");
}

// The determinant is (e & f) dot g, for the scaled frame (0,0,6) dot (0,0,4) = 24. A flat frame is
// divided by zero all the same: v = (1,2,3) gives infinities signed by the numerators -3, -3 and
// 3, and a v in the plane gives 0 / 0, which is NaN.
TEST(WorldToFrame, DividesByTheDeterminantAndRecordsIt) {
    struct Case {
        const char *name;
        vectorf     v;
        basisf      b;
        float       det;
        vectorf     want, tempf;
    } cases[] = {
        {"identity", {1, 2, 3}, basisf(), 1, {1, 2, 3}, kZ},
        {"scaled", {2, 6, 12}, make({2, 0, 0}, {0, 3, 0}, {0, 0, 4}), 24, {1, 2, 3}, {0, 0, 6}},
        {"skewed", {3, 2, 1}, make(kX, {1, 1, 0}, {1, 1, 1}), 1, {1, 1, 1}, kZ},
        {"left-handed", {1, 2, 3}, make(kX, kY, {0, 0, -1}), -1, {1, 2, -3}, kZ},
        {"flat", {1, 2, 3}, make(kX, kY, {1, 1, 0}), 0, {-kInf, -kInf, kInf}, kZ},
        {"flat, v in the plane", {1, 2, 0}, make(kX, kY, {1, 1, 0}), 0, {kNaN, kNaN, kNaN}, kZ},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(c.v >> c.b, c.want, ">>");
        expectSame(tempf2, c.want, "tempf2");
        // Compared by bits, so a flat frame has to record +0, the sign on which the signs of the
        // infinities depend.
        EXPECT_EQ(bitsof(fptemp2), bitsof(c.det));
        expectSame(tempf, c.tempf, "tempf holds e & f");
    }
}

namespace {

// A frame near a rotation: unit axes nudged by up to a third, so the
// determinant stays far from zero.
class FrameSampler {
  public:
    // The seed fixes the engine's sequence, so a failing sample number can be found again with the
    // same standard library.
    explicit FrameSampler(uint32_t seed) : engine_(seed) {}
    float near(float centre) {
        return centre + std::uniform_real_distribution<float>(-0.3f, 0.3f)(engine_);
    }
    basisf frame() {
        // On each axis the main component is at least about 0.7 and the other two add up to at
        // most about 0.6. The matrix is therefore strictly diagonally dominant and cannot be
        // singular. Widening the range in near() to a half or more would lose that guarantee.
        vectorf e(near(1), near(0), near(0));
        vectorf f(near(0), near(1), near(0));
        vectorf g(near(0), near(0), near(1));
        return make(e, f, g);
    }
    // Components of one magnitude, so each is measured against the same ulp.
    vectorf vector() {
        int  exponent = std::uniform_int_distribution<int>(-20, 20)(engine_);
        auto c = [&] {
            return std::ldexp(std::uniform_real_distribution<float>(-1, 1)(engine_), exponent);
        };
        // Function arguments may be evaluated in any order, so x and y are drawn beforehand to
        // keep the components in a fixed order of draws.
        float x = c(), y = c();
        return vectorf(x, y, c());
    }
    // Any magnitudes at all, for the bit-exact sweep.
    vectorf wild() {
        auto c = [&] {
            // Drawn anew for each component, so terms of very different size meet in one sum. The
            // bound of 60 keeps a product of two components within 2^120 and the sum of three
            // within float range, so no infinity or NaN arises.
            int exponent = std::uniform_int_distribution<int>(-60, 60)(engine_);
            return std::ldexp(std::uniform_real_distribution<float>(-1, 1)(engine_), exponent);
        };
        float x = c(), y = c();
        return vectorf(x, y, c());
    }

  private:
    std::mt19937 engine_;
};

float largest(vectorf v) {
    return std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
}

// Each double step in binary128, rounded to double (exactly the double result,
// since 113 >= 2 * 53 + 2), then to float on store.
float referenceComponent(float vx, float vy, float vz, float ex, float fx, float gx) {
    typedef __float128 quad;
    // The product of two floats needs at most 48 bits and is exact in double, so rounding can
    // happen in the two additions and in the final conversion to float. The x and y terms are
    // added first; another order could change the last bit.
    double             xy = double(quad(vx) * quad(ex) + quad(vy) * quad(fx));
    return float(double(quad(xy) + quad(vz) * quad(gx)));
}

}  // namespace

TEST(FrameToWorld, AgreesBitForBitWithAnIndependentReference) {
    FrameSampler sample(7);
    int          mismatches = 0;
    // Stops after five mismatches, so that a systematic error does not fill the log with thousands
    // of reports.
    for (int i = 0; i < 20000 && mismatches < 5; ++i) {
        basisf  b = make(sample.wild(), sample.wild(), sample.wild());
        vectorf v = sample.wild();
        vectorf want(referenceComponent(v.x, v.y, v.z, b.e.x, b.f.x, b.g.x),
                     referenceComponent(v.x, v.y, v.z, b.e.y, b.f.y, b.g.y),
                     referenceComponent(v.x, v.y, v.z, b.e.z, b.f.z, b.g.z));
        vectorf got = v << b;
        if (bitsof(got.x) == bitsof(want.x) && bitsof(got.y) == bitsof(want.y) &&
            bitsof(got.z) == bitsof(want.z))
            continue;
        ++mismatches;
        SCOPED_TRACE(testing::Message() << "sample " << i);
        expectSame(got, want, "<<");
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(WorldToFrame, UndoesFrameToWorldForWellConditionedFrames) {
    FrameSampler sample(20261222);
    float        worst = 0;
    for (int i = 0; i < 20000; ++i) {
        basisf  b = sample.frame();
        vectorf v = sample.vector();
        vectorf back = (v << b) >> b;
        // Two conversions round twice; measure the error in ulps of the largest component.
        float ulp = std::nextafter(largest(v), kInf) - largest(v);
        float err = largest(vectorf(back.x - v.x, back.y - v.y, back.z - v.z)) / ulp;
        worst = std::fmax(worst, err);
        if (err > 6) {
            ADD_FAILURE() << "sample " << i << ": " << err << " ulps";
            break;
        }
    }
    // Keeps the worst error in the test's XML report even when it passes, so a drift towards the
    // limit of 6 can be seen.
    RecordProperty("worst_ulps", std::to_string(worst));
}
