// SPDX-License-Identifier: MIT
#include <Primitive++.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Bits.h"
#include "Kinds.h"
#include "Refused.h"

// The constructors of one argument from a vertex or a copy's source are
// plain ones, as callers write them: `pointf p = v;`. The ones from a message
// are explicit, and a literal 0 or nullptr, which would be a null source,
// does not compile.
static_assert(std::is_convertible<vectorf, pointf>::value, "pointf p = v;");
static_assert(std::is_convertible<pointf *, pointf>::value, "pointf p = &other;");
static_assert(std::is_convertible<trianglef *, trianglef>::value, "trianglef t = &other;");
static_assert(std::is_convertible<quadf *, quadf>::value, "quadf q = &other;");
// The constructor from a message exists, as the next assertion shows, but must stay explicit:
// otherwise the address of an archive would silently become a primitive wherever one is taken by
// value.
static_assert(!std::is_convertible<BMessage *, pointf>::value &&
                  !std::is_convertible<BMessage *, trianglef>::value &&
                  !std::is_convertible<BMessage *, quadf>::value,
              "pointf p = &archive;");
static_assert(std::is_constructible<pointf, BMessage *>::value &&
                  std::is_constructible<trianglef, BMessage *>::value &&
                  std::is_constructible<quadf, BMessage *>::value,
              "pointf p(&archive);");
// Copy-initialisation from the literal, which only the non-explicit constructors can serve. The
// assertion after it uses is_constructible, which also considers the explicit ones, so between
// them neither form of null source gets through.
static_assert(!fromzero<pointf>::value && !fromzero<trianglef>::value && !fromzero<quadf>::value,
              "pointf p = 0;");
static_assert(!std::is_constructible<pointf, std::nullptr_t>::value &&
                  !std::is_constructible<trianglef, std::nullptr_t>::value &&
                  !std::is_constructible<quadf, std::nullptr_t>::value,
              "pointf p(nullptr);");
// Asked of the base class, since callers that hold a primitivef pointer see the base's overloads.
static_assert(!translatezero<primitivef>::value && !transformzero<primitivef>::value,
              "p->translate(0); p->transform(0);");

static_assert(std::is_abstract<primitivef>::value, "primitivef is never made by itself");
static_assert(std::is_base_of<BArchivable, primitivef>::value, "every primitive is archivable");
static_assert(std::is_base_of<primitivef, pointf>::value, "a point is a primitive");
static_assert(std::is_base_of<primitivef, trianglef>::value, "a triangle is a primitive");
static_assert(std::is_base_of<primitivef, quadf>::value, "a quadrilateral is a primitive");
// 12 bytes a vertex, for 1, 3 and 4 vertices, with no padding. The tests below copy and compare
// coords as one run of bytes and rely on this.
static_assert(sizeof(pointf::coords) == 12 && sizeof(trianglef::coords) == 36 &&
                  sizeof(quadf::coords) == 48,
              "the vertices are the archive's block");

namespace {

// Written as a number so that the checks pin the stored type code itself, whatever B_RAW_TYPE is
// defined as.
const uint32 kRawType = 0x52415754;  // 'RAWT'

// Gives a marker rather than failing when the entry is absent or not a string, so that the
// caller's EXPECT_EQ shows it beside the expected text.
std::string stringat(const BMessage &message, const char *name, int32 index) {
    const char *value = nullptr;
    if (message.FindString(name, index, &value) != B_OK) return "<missing>";
    return value;
}

// Copies by explicit size, because coordinates are full of zero bytes that would end a C string
// early.
std::string rawbytes(const BMessage &message, const char *name) {
    const void *data = nullptr;
    int32       size = 0;
    if (message.FindData(name, kRawType, &data, &size) != B_OK) return "<missing>";
    return std::string(static_cast<const char *>(data), size);
}

// Bit patterns that arithmetic or a careless copy would change: signed zero,
// quiet and signalling NaNs with payloads, infinities, a subnormal.
const uint32 kAwkwardBits[12] = {0x80000000, 0x7FC00000, 0x7FA00001, 0xFFC12345,
                                 0x7F800000, 0xFF800000, 0x00000001, 0x807FFFFF,
                                 0x7F7FFFFF, 0x3F800000, 0x12345678, 0xDEADBEEF};

// Fills all 3 * N floats from kAwkwardBits, beginning at start and wrapping after twelve. A pointf
// with start 5 gets patterns 5, 6 and 7; a trianglef with start 7 gets 7 to 11 and then 0 to 3; a
// quadf gets all twelve whatever the start.
template <size_t N>
void fillawkward(vectorf (&coords)[N], int start) {
    uint32 bits[3 * N];
    for (size_t i = 0; i < 3 * N; ++i) bits[i] = kAwkwardBits[(start + i) % 12];
    // Copied as bytes and never held in a float on the way, since loading a signalling NaN as a
    // float may quiet it on some hosts.
    std::memcpy(coords, bits, sizeof bits);
}

// A primitive with nothing of its own, to reach the base's Archive.
struct bare : primitivef {
    // The overrides exist only because primitivef is abstract. Archive is left alone, so the
    // base's version is the one that runs.
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}
};

// Declared but not defined, so a kind listed in Kinds without its own specialisation fails to
// compile instead of being tested against nothing.
template <class T>
struct Traits;
template <>
struct Traits<pointf> {
    static constexpr const char *kind = "POINT";
    static constexpr const char *classname = "pointf";
    static std::vector<vectorf>  defaults() { return {vectorf(0, 0, 0)}; }
};
template <>
struct Traits<trianglef> {
    static constexpr const char *kind = "TRIANGLE";
    static constexpr const char *classname = "trianglef";
    static std::vector<vectorf>  defaults() {
         return {vectorf(0, 0, 0), vectorf(1, 0, 0), vectorf(1, 1, 0)};
    }
};
template <>
struct Traits<quadf> {
    static constexpr const char *kind = "QUAD";
    static constexpr const char *classname = "quadf";
    // The corners run round the square in order. The other two kinds default to the leading one
    // and three of these same corners.
    static std::vector<vectorf>  defaults() {
         return {vectorf(0, 0, 0), vectorf(1, 0, 0), vectorf(1, 1, 0), vectorf(0, 1, 0)};
    }
};

// A kind built by its constructor from each of its vertices.
template <class T, size_t... vertex>
T fromvertices(const vectorf *v, std::index_sequence<vertex...>) {
    // Expands to one argument per index: for a trianglef, T(v[0], v[1], v[2]). This lets one typed
    // test call constructors that differ in their number of parameters.
    return T(v[vertex]...);
}

// Holds what the typed tests derive from the kind under test. They reach it through TestFixture::
// because the fixture is a dependent base there.
template <class T>
class EachKind : public ::testing::Test {
  protected:
    // Taken from the array itself, so it cannot drift from the class: for a quadf 48 / 12 gives 4
    // vertices, and kBytes is 48 again.
    static constexpr int32 kVertices = sizeof(T::coords) / sizeof(vectorf);
    static constexpr int32 kBytes = 12 * kVertices;

    // Zero bit patterns, so a vertex of negative zeros does not pass for a zero vertex.
    static std::vector<uint32> zeros() { return std::vector<uint32>(3 * kVertices, 0); }
};

using Kinds = ::testing::Types<pointf, trianglef, quadf>;
TYPED_TEST_SUITE(EachKind, Kinds);

// Counts the rows that have vertices of their own; a row whose count is not positive is no leaf
// and is passed over. It is constexpr so that the assertion below can stop the build.
constexpr size_t leafrows() {
    size_t leaves = 0;
    for (const kinds::description &kind : kinds::all) leaves += kind.vertices > 0 ? 1 : 0;
    return leaves;
}
// The 3 is kept by hand: a fourth leaf in the table breaks the build here until Traits, Kinds and
// this number have all been extended.
static_assert(leafrows() == 3, "every leaf of kinds::all wants its Traits and a place in Kinds");

}  // namespace

TEST(PrimitiveArchive, WritesOnlyTheClassEntryAndSucceeds) {
    bare     primitive;
    BMessage message;
    // The qualified name calls the base's Archive directly, without virtual dispatch. The entry it
    // writes is the base's own name, not that of the object's class.
    EXPECT_EQ(primitive.primitivef::Archive(&message, true), B_OK);
    EXPECT_EQ(message.CountNames(B_ANY_TYPE), 1);
    type_code type = 0;
    int32     count = 0;
    ASSERT_EQ(message.GetInfo("class", &type, &count), B_OK);
    EXPECT_EQ(type, B_STRING_TYPE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(stringat(message, "class", 0), "primitivef");
}

TYPED_TEST(EachKind, DefaultConstructorGivesTheUnitSquareCorners) {
    TypeParam primitive;
    EXPECT_EQ(vertexbits(primitive.coords), vertexbits(Traits<TypeParam>::defaults()));
}

// Each level of the hierarchy adds its own name to "class", base first, so index 0 is primitivef
// and index 1 the kind.
TYPED_TEST(EachKind, ArchiveWritesClassKindCoordsAndClassInThatLayout) {
    TypeParam primitive;
    fillawkward(primitive.coords, 0);
    BMessage message;
    EXPECT_EQ(primitive.Archive(&message, true), B_OK);

    // Names are counted, not items: "class" counts once although it holds two strings.
    EXPECT_EQ(message.CountNames(B_ANY_TYPE), 3);
    int32     count = 0;
    type_code type = 0;
    ASSERT_EQ(message.GetInfo("class", &type, &count), B_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(stringat(message, "class", 0), "primitivef");
    EXPECT_EQ(stringat(message, "class", 1), Traits<TypeParam>::classname);
    ASSERT_EQ(message.GetInfo("GType", &type, &count), B_OK);
    EXPECT_EQ(type, B_STRING_TYPE);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(stringat(message, "GType", 0), Traits<TypeParam>::kind);
    ASSERT_EQ(message.GetInfo("Coords", &type, &count), B_OK);
    EXPECT_EQ(type, kRawType);
    EXPECT_EQ(count, 1);
    const std::string coords = rawbytes(message, "Coords");
    // Must stop the test on a mismatch, because the memcmp below reads coords.size() bytes from
    // the primitive as well and a longer entry would take it past the array.
    ASSERT_EQ(coords.size(), size_t(TestFixture::kBytes));
    EXPECT_EQ(std::memcmp(coords.data(), primitive.coords, coords.size()), 0);
}

// The description the library's writers and readers dispatch through says
// what the kind's own Archive and Instantiate do.
TYPED_TEST(EachKind, ItsRowInTheKindsTableIsWhatItsArchiveSays) {
    const kinds::description &row = kinds::of<TypeParam>();
    EXPECT_STREQ(row.tag, Traits<TypeParam>::kind);
    EXPECT_STREQ(row.classname, Traits<TypeParam>::classname);
    EXPECT_EQ(row.vertices, TestFixture::kVertices);
    EXPECT_EQ(row.coordsbytes, TestFixture::kBytes);
    // Compares addresses: looking up by tag and by type must arrive at the same row, not at two
    // equal ones.
    EXPECT_EQ(kinds::withtag(Traits<TypeParam>::kind), &row);

    TypeParam primitive;
    fillawkward(primitive.coords, 3);
    BMessage message;
    ASSERT_EQ(primitive.Archive(&message, true), B_OK);
    primitivef *built = row.instantiate(&message);
    // Checked before the static_cast below, which is valid only if the row really built this kind.
    // The object belongs to the caller, who deletes it.
    ASSERT_NE(dynamic_cast<TypeParam *>(built), nullptr);
    EXPECT_EQ(vertexbits(static_cast<TypeParam *>(built)->coords), vertexbits(primitive.coords));
    delete built;
}

TYPED_TEST(EachKind, ArchiveIgnoresDeep) {
    TypeParam primitive;
    fillawkward(primitive.coords, 5);
    BMessage deep, shallow;
    primitive.Archive(&deep, true);
    primitive.Archive(&shallow, false);
    // Comparing the flattened bytes covers names, types, order and values at once.
    EXPECT_EQ(flattened(deep), flattened(shallow));
}

TYPED_TEST(EachKind, ArchivingTwiceAppendsAndReadersTakeTheFirstCoords) {
    TypeParam first, second;
    fillawkward(first.coords, 1);
    BMessage message;
    first.Archive(&message, true);
    second.Archive(&message, true);

    int32 count = 0;
    ASSERT_EQ(message.GetInfo("class", nullptr, &count), B_OK);
    // Two class names from each of the two Archive calls; the other entries gain one item a call.
    EXPECT_EQ(count, 4);
    ASSERT_EQ(message.GetInfo("GType", nullptr, &count), B_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(message.GetInfo("Coords", nullptr, &count), B_OK);
    EXPECT_EQ(count, 2);

    // The second primitive still has its default corners, so a reader that took the last Coords
    // instead of the first would show up here.
    TypeParam rebuilt(&message);
    EXPECT_EQ(vertexbits(rebuilt.coords), vertexbits(first.coords));
}

TYPED_TEST(EachKind, RebuildingKeepsEveryBitOfEveryVertex) {
    // Twelve starts bring every pattern to every float position. One start would show a pointf
    // only three of the twelve.
    for (int start = 0; start < 12; ++start) {
        SCOPED_TRACE(start);
        TypeParam original;
        fillawkward(original.coords, start);
        BMessage message;
        original.Archive(&message, true);

        TypeParam byconstructor(&message);
        EXPECT_EQ(vertexbits(byconstructor.coords), vertexbits(original.coords));

        // The second route goes through flattened bytes and Instantiate, so it also covers what
        // the message format does to the bits.
        BMessage unflattened;
        ASSERT_EQ(unflattened.Unflatten(flattened(message)), B_OK);
        primitivef *built = TypeParam::Instantiate(&unflattened);
        auto       *typed = dynamic_cast<TypeParam *>(built);
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(vertexbits(typed->coords), vertexbits(original.coords));
        delete built;
    }
}

TYPED_TEST(EachKind, ConstructorsCopyVerticesBitForBit) {
    TypeParam awkward;
    fillawkward(awkward.coords, 7);
    const vectorf *v = awkward.coords;
    TypeParam      fromvectors =
        fromvertices<TypeParam>(v, std::make_index_sequence<TestFixture::kVertices>());
    EXPECT_EQ(vertexbits(fromvectors.coords), vertexbits(awkward.coords));

    TypeParam copy(&awkward);
    EXPECT_EQ(vertexbits(copy.coords), vertexbits(awkward.coords));
}

TYPED_TEST(EachKind, CopyFromPointerIsIndependentOfItsSource) {
    TypeParam source;
    TypeParam copy(&source);
    // The source moves first, and the copy must keep the defaults. Then the copy moves and the
    // source is moved back: small whole numbers add exactly in float, 1 + 5 - 5 being 1 again, so
    // the source must match its defaults bit for bit.
    source.translate(vectorf(5, 5, 5));
    EXPECT_EQ(vertexbits(copy.coords), vertexbits(Traits<TypeParam>::defaults()));
    copy.translate(vectorf(-1, 0, 0));
    source.translate(vectorf(-5, -5, -5));
    EXPECT_EQ(vertexbits(source.coords), vertexbits(Traits<TypeParam>::defaults()));
}

TYPED_TEST(EachKind, MessagesWithoutUsableCoordsGiveZeroVertices) {
    // 11, 35 or 47 bytes, none of them zero, so that a reader copying whatever is there would
    // leave visible non-zero floats.
    const std::string justshort(TestFixture::kBytes - 1, '\x7F');
    struct Case {
        const char *name;
        // A plain function pointer, to which only lambdas without captures convert; that is why
        // the short data is handed in as a parameter.
        void (*fill)(BMessage &, const std::string &);
    };
    // The string case holds twelve characters, enough bytes for a pointf, so there it is the
    // entry's type and not its length that must rule it out.
    const Case cases[] = {
        {"an empty message", [](BMessage &, const std::string &) {}},
        {"a string Coords",
         [](BMessage &m, const std::string &) { m.AddString("Coords", "0123456789ab"); }},
        {"an int32 Coords", [](BMessage &m, const std::string &) { m.AddInt32("Coords", 1); }},
        {"a raw Coords one byte short",
         [](BMessage &m, const std::string &s) {
             m.AddData("Coords", B_RAW_TYPE, s.data(), s.size(), true, 1);
         }},
        {"an empty raw Coords",
         [](BMessage &m, const std::string &) {
             m.AddData("Coords", B_RAW_TYPE, "", 0, false, 1);
         }},
        {"a raw entry under another name",
         [](BMessage &m, const std::string &s) {
             m.AddData("coords", B_RAW_TYPE, s.data(), s.size(), true, 1);
             // A kind tag by itself supplies no vertices: without "Coords" the result is still
             // zero.
             m.AddString("GType", "QUAD");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BMessage message;
        c.fill(message, justshort);
        TypeParam fromconstructor(&message);
        // Zero, not the default corners: a trianglef that fell back on its defaults would have
        // ones in it and fail.
        EXPECT_EQ(vertexbits(fromconstructor.coords), TestFixture::zeros());
        // Instantiate must still return an object for such a message, since the next line reads
        // through the pointer.
        primitivef *built = TypeParam::Instantiate(&message);
        EXPECT_EQ(vertexbits(static_cast<TypeParam *>(built)->coords), TestFixture::zeros());
        delete built;
    }
}

TYPED_TEST(EachKind, LongerCoordsGivesItsLeadingBytes) {
    quadf source;
    fillawkward(source.coords, 3);
    // A whole quadf and five bytes over, 53 in all. A pointf takes the first 12, a trianglef 36
    // and a quadf 48, and the 0x55 filler must reach none of them.
    std::vector<char> bytes(48 + 5, '\x55');
    std::memcpy(bytes.data(), source.coords, 48);
    BMessage message;
    message.AddData("Coords", B_RAW_TYPE, bytes.data(), bytes.size(), true, 1);

    TypeParam rebuilt(&message);
    EXPECT_EQ(std::memcmp(rebuilt.coords, source.coords, TestFixture::kBytes), 0);
}

TYPED_TEST(EachKind, TransformMapsEveryVertexAndLeavesTheLastInTempf2) {
    basisf frame;  // set directly: a frame the constructor would not repair
    frame.e = vectorf(0, 2, 0);
    frame.f = vectorf(-1, 0, 0);
    frame.g = vectorf(0, 0, 3);
    TypeParam primitive;
    // With z at 1 the third axis contributes too. Each vertex becomes x * e + y * f + z * g, here
    // (-y, 2x, 3), so the corner (1, 1, 1) maps to (-1, 2, 3).
    for (vectorf &v : primitive.coords) v.z = 1;
    primitive.transform(frame);

    std::vector<vectorf> expected;
    for (const vectorf &v : Traits<TypeParam>::defaults())
        expected.push_back(vectorf(0 - v.y, 2 * v.x, 3));  // 0 - 0 is +0, as the sum gives
    EXPECT_EQ(vertexbits(primitive.coords), vertexbits(expected));
    // tempf2 is shared by all primitives and is overwritten by the next transform, so it has to be
    // read before another one runs.
    EXPECT_EQ(vertexbits(std::vector<vectorf>{tempf2}), vertexbits({expected.back()}));
}

TYPED_TEST(EachKind, DrawLeavesTheVerticesAlone) {
    TypeParam primitive;
    fillawkward(primitive.coords, 2);
    const std::vector<uint32> before = vertexbits(primitive.coords);
    primitive.draw();
    EXPECT_EQ(vertexbits(primitive.coords), before);
}

TEST(QuadArchive, DefaultCoordsAreTheseLittleEndianBytes) {
    quadf    quad;
    BMessage message;
    quad.Archive(&message, true);
    std::string       hex;
    const std::string bytes = rawbytes(message, "Coords");
    for (size_t i = 0; i < bytes.size(); ++i) {
        char two[3];
        // The cast keeps a byte such as 0x80 from being sign-extended to FFFFFF80, of which the
        // three-character buffer would keep only "FF".
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(bytes[i]));
        hex += two;
        // A space after every four bytes, a comma after every twelve and nothing after the last: i
        // = 3 gives a space, i = 11 a comma, i = 47 neither.
        if (i % 4 == 3 && i + 1 < bytes.size()) hex += (i % 12 == 11) ? ", " : " ";
    }
    // 1.0f is 0x3F800000, stored lowest byte first as 00 00 80 3F.
    EXPECT_EQ(hex,
              "00000000 00000000 00000000, 0000803F 00000000 00000000, "
              "0000803F 0000803F 00000000, 00000000 0000803F 00000000");
}

TEST(ReadingAnotherKind, TakesThatArchivesLeadingVertices) {
    quadf quad;
    fillawkward(quad.coords, 4);
    BMessage message;
    quad.Archive(&message, true);

    // The message is tagged "QUAD", yet the other kinds read it: these constructors go by the size
    // of Coords and do not check GType.
    trianglef triangle(&message);
    pointf    point(&message);
    EXPECT_EQ(std::memcmp(triangle.coords, quad.coords, sizeof triangle.coords), 0);
    EXPECT_EQ(std::memcmp(point.coords, quad.coords, sizeof point.coords), 0);

    pointf   onepoint(vectorf(1, 2, 3));
    BMessage pointmessage;
    onepoint.Archive(&pointmessage, true);
    quadf tooshort(&pointmessage);
    // 12 bytes are too few for a quadf, and the result is all zeros rather than (1, 2, 3) followed
    // by three zero vertices.
    EXPECT_EQ(vertexbits(tooshort.coords), std::vector<uint32>(12, 0));
}

TEST(Translate, AddsTheVectorToEveryVertex) {
    trianglef triangle(vectorf(0, 0, 0), vectorf(1, 0, 0), vectorf(1, 1, 0));
    triangle.translate(vectorf(1, 2, 3));
    EXPECT_EQ(vertexbits(triangle.coords),
              vertexbits({vectorf(1, 2, 3), vectorf(2, 2, 3), vectorf(2, 3, 3)}));

    pointf point(vectorf(floatof(0x7FA00001), -0.0f, 1));
    // The y addend is negative zero because -0 + -0 stays -0, whereas adding +0 would give +0.
    point.translate(vectorf(0, -0.0f, std::numeric_limits<float>::infinity()));
    // Only NaN-ness is checked for x, since arithmetic on a signalling NaN changes its bits.
    EXPECT_TRUE(std::isnan(point.coords[0].x));
    EXPECT_EQ(bitsof(point.coords[0].y), 0x80000000u);
    EXPECT_EQ(bitsof(point.coords[0].z), 0x7F800000u);
}

TEST(Transform, TurnsTheDefaultQuadAQuarterTurn) {
    quadf quad;
    // The axes send (x, y, z) to (-y, x, z), so the corner (1, 1, 0) lands on (-1, 1, 0). The
    // comparison is by bits, so the zeros must come out positive: 0 * -1 is -0, but adding it to
    // +0 gives +0.
    quad.transform(basisf(vectorf(0, 1, 0), vectorf(-1, 0, 0), vectorf(0, 0, 1)));
    EXPECT_EQ(vertexbits(quad.coords), vertexbits({vectorf(0, 0, 0), vectorf(0, 1, 0),
                                                   vectorf(-1, 1, 0), vectorf(-1, 0, 0)}));
    EXPECT_EQ(vertexbits({tempf2}), vertexbits({vectorf(-1, 0, 0)}));
}
