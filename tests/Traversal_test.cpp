// SPDX-License-Identifier: MIT
// The aggregate's walk in translate and transform: triangles moved in line
// get the bits a triangle's own call gives, and members that change the
// list while it is walked see it as a walk by index does.
#include <Aggregate++.h>
#include <Basis++.h>
#include <Primitive++.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Bits.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();

std::vector<vectorf> awkward() {
    return {vectorf(-0.0f, 1e-45f, kInf), vectorf(floatof(0x7FC01234), 3e38f, -3e38f),
            vectorf(0.1f, -0.2f, 1.0f / 3.0f), vectorf(-kInf, 16777217.0f, 1e-38f)};
}

// Each vertex and the scratch vertex after an aggregate's walk equal those of
// the triangle's own call, with an aggregate of another kind in between.
TEST(Traversal, TrianglesInAWalkGetTheBitsOfTheirOwnCall) {
    const std::vector<vectorf> v = awkward();
    const basisf               frames[] = {
                      basisf(vectorf(0.6f, 0.8f, 0), vectorf(-0.8f, 0.6f, 0), vectorf(0, 0, 1)),
                      basisf(vectorf(kInf, 0, -0.0f), vectorf(1e-40f, 3e38f, 2), vectorf(0.1f, 0.2f, 0.3f))};
    for (const basisf &frame : frames) {
        for (bool move : {false, true}) {
            trianglef  alone(v[0], v[1], v[2]);
            trianglef  listed(v[0], v[1], v[2]);
            quadf      quad(v[3], v[2], v[1], v[0]);
            aggregatef a;
            a << &quad;
            a << &listed;
            const vectorf by = v[3];
            if (move) {
                alone.translate(by);
                a.translate(by);
            } else {
                alone.transform(frame);
                const std::vector<uint32_t> scratch = vertexbits(&tempf2, 1);
                tempf2 = vectorf(7, 7, 7);
                a.transform(frame);
                EXPECT_EQ(vertexbits(&tempf2, 1), scratch);
            }
            EXPECT_EQ(vertexbits(listed.coords), vertexbits(alone.coords)) << move;
        }
    }
}

// A caller's kind derived from trianglef keeps its own translate.
struct stuck : trianglef {
    int  calls = 0;
    void translate(vectorf) override { ++calls; }
};

// A caller's kind that changes the aggregate it is listed in while being
// moved: adds members (enough to make the list grow) or removes the one
// after it.
struct meddler : pointf {
    aggregatef                             *in = nullptr;
    int                                     add = 0;
    bool                                    removenext = false;
    std::vector<std::unique_ptr<trianglef>> made;
    void                                    translate(vectorf offset) override {
        pointf::translate(offset);
        for (; add > 0; --add) {
                                               made.emplace_back(new trianglef(vectorf(0, 0, 0), vectorf(0, 0, 0), vectorf(0, 0, 0)));
                                               *in << made.back().get();
        }
        if (removenext) {
                                               in->RemoveItem(in->IndexOf(this) + 1);
                                               removenext = false;
        }
    }
};

TEST(Traversal, MembersThatChangeTheListAreWalkedByIndex) {
    const vectorf by(1, 2, 3);
    {
        stuck      s;
        aggregatef a;
        a << &s;
        a.translate(by);
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.coords[2].x, 1.0f);
    }
    {
        // Added members are visited too; the list grows many times over.
        trianglef  first;
        meddler    m;
        aggregatef a;
        m.in = &a;
        m.add = 500;
        a << &first;
        a << &m;
        a.translate(by);
        ASSERT_EQ(a.CountItems(), 502);
        EXPECT_EQ(first.coords[0].z, 3.0f);
        for (const auto &t : m.made) EXPECT_EQ(t->coords[1].y, 2.0f);
    }
    {
        // The member after the meddler is removed before its turn.
        trianglef  skipped, last;
        meddler    m;
        aggregatef a;
        m.in = &a;
        m.removenext = true;
        a << &m;
        a << &skipped;
        a << &last;
        a.translate(by);
        EXPECT_EQ(skipped.coords[0].x, 0.0f);
        EXPECT_EQ(last.coords[0].x, 1.0f);
        EXPECT_EQ(m.coords[0].x, 1.0f);
    }
}

// A caller's kind listed between triangles: records the scratch vertex its
// transform finds, then removes and deletes the triangle listed first.
struct spy : pointf {
    aggregatef           *in = nullptr;
    trianglef            *doomed = nullptr;
    std::vector<uint32_t> seen;
    void                  transform(basisf frame) override {
        seen = vertexbits(&tempf2, 1);
        in->RemoveItem(in->IndexOf(doomed));
        delete doomed;
        doomed = nullptr;
        pointf::transform(frame);
    }
};

// tempf2 holds the last mapped vertex whenever another member's transform
// runs, and after the walk, as a call per triangle leaves it; the triangle
// it came from may be gone by then.
TEST(Traversal, OtherMembersFindTheLastTrianglesVertexInTheScratch) {
    const std::vector<vectorf> v = awkward();
    const basisf frame(vectorf(0.6f, 0.8f, 0), vectorf(-0.8f, 0.6f, 0), vectorf(0, 0, 1));
    trianglef    alone(v[0], v[1], v[2]), alonelast(v[3], v[0], v[1]);
    alone.transform(frame);
    const std::vector<uint32_t> first = vertexbits(&tempf2, 1);
    alonelast.transform(frame);
    const std::vector<uint32_t> atend = vertexbits(&tempf2, 1);

    trianglef  skipped(v[1], v[2], v[3]), last(v[3], v[0], v[1]);
    spy        s;
    aggregatef a;
    s.in = &a;
    s.doomed = new trianglef(v[0], v[1], v[2]);
    a << s.doomed;
    a << &s;
    a << &skipped;
    a << &last;
    tempf2 = vectorf(7, 7, 7);
    a.transform(frame);
    EXPECT_EQ(s.seen, first);
    EXPECT_EQ(vertexbits(&tempf2, 1), atend);
    EXPECT_EQ(vertexbits(last.coords), vertexbits(alonelast.coords));
    EXPECT_EQ(a.CountItems(), 3);
}

}  // namespace
