// SPDX-License-Identifier: MIT
#include <Aggregate++.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "AddressLimit.h"
#include "Bits.h"
#include "Kinds.h"
#include "Refused.h"
#include "SceneTree.h"

// Checks aggregatef, a primitive that is also a list of other primitives: first how it may be
// constructed, then its list behaviour, its walks over the members, and what it writes to and
// reads from a BMessage. An archive test typically builds a tree, archives it, and compares the
// bytes with a plain reference writer, or rebuilds the tree and compares its text form. The
// helpers that draw, free or stand in as reader fallbacks log to vectors shared by the tests, so a
// test clears a log before relying on it. Aggregates do not own their members, so rebuilt trees
// are freed explicitly.
static_assert(std::is_base_of<BList, aggregatef>::value, "an aggregate is a list");
static_assert(std::is_base_of<primitivef, aggregatef>::value, "an aggregate is a primitive");
// The copy from a pointer is a plain constructor; the one from a message is
// explicit, so that a function taking an aggregate does not build a tree
// from a message behind the caller's back; a literal 0 or nullptr, which would
// be a null source, does not compile.
static_assert(std::is_convertible<aggregatef *, aggregatef>::value, "aggregatef a = &other;");
// Convertibility asks for an implicit conversion, so these two cover copy initialisation and
// passing a message where a const reference to an aggregate is expected. Both have to stay
// impossible while the direct construction checked next stays possible.
static_assert(!std::is_convertible<BMessage *, aggregatef>::value &&
                  !std::is_convertible<BMessage *, const aggregatef &>::value,
              "aggregatef a = &archive;");
// The last form is a null fallback written as nullptr. It has to compile as the second argument
// although nullptr is refused as the first.
static_assert(
    std::is_constructible<aggregatef, BMessage *>::value &&
        std::is_constructible<aggregatef, BMessage *, primitivef *(*)(BMessage *)>::value &&
        std::is_constructible<aggregatef, BMessage *, std::nullptr_t>::value,
    "aggregatef a(&archive, fallback);");
static_assert(std::is_constructible<aggregatef, aggregatef *, int>::value,
              "aggregatef a(&other, 8);");
// std::is_constructible can offer a value of type int but not the literal 0, and only the literal
// converts to a null pointer. So the literal has its own check, fromzero, beside the ones for
// nullptr and for int.
static_assert(!fromzero<aggregatef>::value &&
                  !std::is_constructible<aggregatef, std::nullptr_t>::value &&
                  !std::is_constructible<aggregatef, int, int>::value &&
                  !std::is_constructible<aggregatef, std::nullptr_t, std::nullptr_t>::value,
              "aggregatef a = 0; aggregatef(0, 8);");

namespace {

// Spelled out here as well as in the library, so that a changed code fails the comparison with
// kinds::kSubelementWhat further down instead of changing both sides of every test at once.
const uint32 kSubelementWhat = 0x4B516E5F;  // 'KQn_'

// A kind of primitive the library does not know, as a caller would define it.
std::vector<int32> gDrawn;

// The tag identifies one probe through drawing, archiving and rebuilding: draw logs it, Archive
// stores it as "Tag", and anykind reads it back into a new probe. describe then prints it, so X42
// is the probe that was archived with tag 42.
struct probe : primitivef {
    int32        tag;
    vectorf      at;
    // Records the deep argument of the latest Archive call. It is mutable because Archive is
    // const.
    mutable bool lastdeep = false;

    explicit probe(int32 tag) : tag(tag) {}

    // "PROBE" is not the tag of a library kind, so a reader has to turn to its fallback for this
    // member. The "class" name is added last, after the base class has written its own, as the
    // library's kinds name themselves after their base.
    status_t Archive(BMessage *into, bool deep) const override {
        lastdeep = deep;
        primitivef::Archive(into, deep);
        into->AddString("GType", "PROBE");
        into->AddInt32("Tag", tag);
        into->AddString("class", "probe");
        return B_OK;
    }
    // Here <= is the library's operator that maps the vertex by the frame in place, not a
    // comparison. The cast only discards its result.
    void transform(basisf frame) override { static_cast<void>(at <= frame); }
    void translate(vectorf offset) override { at += offset; }
    void draw() override { gDrawn.push_back(tag); }
};

// The kinds handed to anykind and nokind, in call order. Reader's SetUp clears it before each of
// its tests; a test that reads several archives and checks the log has to clear it between the
// reads.
std::vector<std::string> gFallbackSaw;

std::string kindof(BMessage *sub) {
    const char *kind = nullptr;
    return sub->FindString("GType", &kind) == B_OK ? kind : "<none>";
}

// Accepts whatever it is given. Without a "Tag" the tag stays 0, so such a member shows as X0. The
// probe is on the heap and belongs to whoever frees the rebuilt tree.
primitivef *anykind(BMessage *sub) {
    gFallbackSaw.push_back(kindof(sub));
    int32 tag = 0;
    sub->FindInt32("Tag", &tag);
    return new probe(tag);
}

// Declines every member but still logs it, so that a test can tell a member that was offered and
// skipped from one that was never offered.
primitivef *nokind(BMessage *sub) {
    gFallbackSaw.push_back(kindof(sub));
    return nullptr;
}

// The tree as text: P, T, Q, X<tag> for a probe, A(...) for an aggregate.
std::string describe(const primitivef *primitive) {
    // Recursion follows the lists, so a member listed twice is printed twice: a point, a triangle
    // and an aggregate holding a point give A(P,T,A(P)). A cycle would not end, and a very deep
    // chain would exhaust the stack, so this is for small trees.
    const shape s = shapeof(primitive);
    if (s.aggregate != nullptr) {
        std::string text = "A(";
        for (int32 i = 0; i < s.aggregate->CountItems(); ++i)
            text += (i ? "," : "") + describe(memberat(s.aggregate, i));
        return text + ")";
    }
    // A leaf by the first letter of its "GType".
    if (s.description != nullptr) return std::string(1, s.description->tag[0]);
    // Tried after shapeof has found neither an aggregate nor a known leaf. Any other unknown kind
    // becomes a question mark, so an unexpected member fails a text comparison instead of crashing
    // it.
    if (auto *p = dynamic_cast<const probe *>(primitive)) return "X" + std::to_string(p->tag);
    return "?";
}

// Vertices are compared as bit patterns because float comparison would fail on a NaN that came
// back intact and would accept a zero whose sign was lost.
std::vector<uint32> vertexbits(const primitivef *primitive) {
    const shape s = shapeof(primitive);
    return vertexbits(s.coords, s.count);
}

// Every node of the tree, depth first, the root included.
void collect(primitivef *primitive, std::vector<primitivef *> &nodes) {
    // A parent comes before its members, and a node reached by two paths is entered twice. Two
    // trees of the same form therefore give lists that can be compared index by index.
    nodes.push_back(primitive);
    if (auto *aggregate = dynamic_cast<aggregatef *>(primitive))
        for (int32 i = 0; i < aggregate->CountItems(); ++i) collect(memberat(aggregate, i), nodes);
}

std::vector<primitivef *> nodesof(primitivef *root) {
    std::vector<primitivef *> nodes;
    collect(root, nodes);
    return nodes;
}

// Lists each field once, in the message's field order, however many items it holds. An aggregate's
// two "class" strings therefore give a single "class" entry at the front.
std::vector<std::string> fieldnames(const BMessage &message) {
    std::vector<std::string> names;
    const char              *name = nullptr;
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &name, nullptr) == B_OK; ++i)
        names.push_back(name);
    return names;
}

// Returns a marker instead of failing, so the comparison at the call shows which string was
// absent.
std::string stringat(const BMessage &message, const char *name, int32 index) {
    const char *value = nullptr;
    if (message.FindString(name, index, &value) != B_OK) return "<missing>";
    return value;
}

class Reader : public ::testing::Test {
  protected:
    void SetUp() override { gFallbackSaw.clear(); }

    // Appends a sub-message of that kind (none when kind is null), with a
    // point's "Coords" so that every known kind can be built from it.
    static void addsub(BMessage &archive, const char *kind, int32 tag = 0) {
        // The terminator is counted in the item's size, as AddString would store it, because the
        // reader matches the size of the item as well as its characters.
        addsubitem(archive,
                   kind == nullptr ? std::string() : std::string(kind, std::strlen(kind) + 1), tag);
    }

    // The same with the "GType" item's bytes as given (none when empty),
    // terminators included.
    static void addsubitem(BMessage &archive, const std::string &kind, int32 tag) {
        // Uses AddData rather than AddString so that a test can put bytes after the first null
        // into the item. An empty string here means no "GType" field at all, which differs from an
        // item holding only a terminator.
        BMessage sub(kSubelementWhat);
        if (!kind.empty())
            sub.AddData("GType", B_STRING_TYPE, kind.data(), static_cast<int32>(kind.size()),
                        false);
        // Twelve floats are 48 bytes, the four vertices of a quad and so the largest size a known
        // kind needs. The floats after the third are zero.
        const float coords[12] = {1, 2, 3};
        sub.AddData("Coords", B_RAW_TYPE, coords, sizeof coords, true, 1);
        // A known kind has no use for the tag; it is there for anykind, whose probe then shows
        // which sub-message it was built from.
        sub.AddInt32("Tag", tag);
        archive.AddMessage("Subelements", &sub);
    }
};

}  // namespace

// Container

TEST(Aggregate, CopiesListTheSameMembersWhateverTheGrowthHint) {
    // Two points on the stack are enough, since the lists hold pointers and deleting a copy must
    // leave them alone.
    pointf     a, b;
    aggregatef source;
    source << &a;
    source << &b;
    struct Case {
        const char                               *name;
        std::function<aggregatef *(aggregatef *)> copy;
    };
    // Zero, negative and extreme hints must behave as if no hint had been given. INT_MIN is the
    // value whose negation overflows an int, so arithmetic on the hint has to cope with it.
    const Case cases[] = {
        {"no hint", [](aggregatef *s) { return new aggregatef(s); }},
        {"extra 0", [](aggregatef *s) { return new aggregatef(s, 0); }},
        {"extra -5", [](aggregatef *s) { return new aggregatef(s, -5); }},
        {"extra INT_MIN", [](aggregatef *s) { return new aggregatef(s, INT_MIN); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        aggregatef *copy = c.copy(&source);
        ASSERT_EQ(copy->CountItems(), 2);
        EXPECT_EQ(copy->ItemAt(0), static_cast<primitivef *>(&a));
        EXPECT_EQ(copy->ItemAt(1), static_cast<primitivef *>(&b));
        // Thirty more appends take the copy from 2 to 32 entries, which makes it grow after the
        // hint has been applied. The source must still count 2, which shows that the two lists do
        // not share their storage.
        for (int i = 0; i < 30; ++i) *copy << &a;
        EXPECT_EQ(copy->CountItems(), 32);
        EXPECT_EQ(source.CountItems(), 2);
        delete copy;

        // Growing from an empty list is a case of its own, because there is no earlier size to
        // extend.
        aggregatef  empty;
        aggregatef *emptycopy = c.copy(&empty);
        EXPECT_EQ(emptycopy->CountItems(), 0);
        *emptycopy << &b;
        EXPECT_EQ(emptycopy->CountItems(), 1);
        EXPECT_EQ(empty.CountItems(), 0);
        delete emptycopy;
    }
}

// Only the list is copied, not the primitives in it. Moving the copy therefore moves p itself, and
// the change can be seen without going through the source.
TEST(Aggregate, CopySharesItsMembersWithTheSource) {
    pointf     p;
    aggregatef source;
    source << &p;
    aggregatef copy(&source);
    copy.translate(vectorf(0, 1, 0));
    EXPECT_EQ(p.coords[0].y, 1.0f);
}

// The same point is appended each time, so this also shows that a duplicate is added as a further
// entry and not merged.
TEST(Aggregate, AppendingReturnsTrueWhileTheListGrows) {
    pointf     p;
    aggregatef aggregate;
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(aggregate << &p);
    EXPECT_EQ(aggregate.CountItems(), 100);
}

// A huge growth hint is a step like any other: under an address-space cap the
// appends still succeed (the hint once reserved INT32_MAX pointers), until
// memory truly runs out, and then the append that failed says so.
TEST(Aggregate, AppendingReportsAListThatCouldNotGrow) {
    // Without a cap that binds, the loop below would take half a gigabyte and end by returning
    // false, so the test is skipped instead.
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    const bool reported = withaddresslimit(size_t(64) << 20, [] {
        pointf     p;
        aggregatef empty;
        // With 8-byte pointers, reserving INT_MAX entries would take about 16 GiB, far beyond the
        // 64 MiB cap. The first thousand appends can succeed only if the list takes a smaller step
        // than the hint asks for.
        aggregatef hinted(&empty, INT_MAX);
        for (int32 n = 0; n < 1000; ++n)
            if (!(hinted << &p) || hinted.CountItems() != n + 1) return false;
        // A true that added nothing fails at once.
        for (int32 n = 1000; n < (1 << 26); ++n) {
            // The failed append must also leave the count as it was: when entry n is refused,
            // exactly the n earlier ones are still listed.
            if (!(hinted << &p)) return hinted.CountItems() == n;
            if (hinted.CountItems() != n + 1) return false;
        }
        return false;  // 512 MiB of pointers under a 64 MiB cap
    });
    EXPECT_TRUE(reported);
}

TEST(Aggregate, SumListsTheLeftMembersThenTheRightOnTheHeap) {
    pointf     p, q, r;
    aggregatef a, b, empty;
    a << &p;
    a << &q;
    b << &r;

    // Even a sum of nothing is a new object that the caller has to delete, not one of the operands
    // handed back.
    aggregatef *none = empty + empty;
    EXPECT_EQ(none->CountItems(), 0);
    EXPECT_NE(none, &empty);
    delete none;

    // With the same aggregate on both sides its list must be read twice and left alone, giving p,
    // q, p, q. Building the sum inside an operand would show here as a wrong order or count.
    aggregatef *twice = a + a;
    ASSERT_EQ(twice->CountItems(), 4);
    pointf *expecttwice[] = {&p, &q, &p, &q};
    for (int32 i = 0; i < 4; ++i)
        EXPECT_EQ(twice->ItemAt(i), static_cast<primitivef *>(expecttwice[i]));
    delete twice;

    aggregatef *sum = a + b;
    ASSERT_EQ(sum->CountItems(), 3);
    EXPECT_EQ(sum->ItemAt(2), static_cast<primitivef *>(&r));
    delete sum;

    // The operands and their members outlive the sum unchanged.
    ASSERT_EQ(a.CountItems(), 2);
    ASSERT_EQ(b.CountItems(), 1);
    a.translate(vectorf(1, 0, 0));
    b.translate(vectorf(0, 0, 1));
    EXPECT_EQ(p.coords[0].x, 1.0f);
    EXPECT_EQ(r.coords[0].z, 1.0f);
}

// aggregatef has two bases, and a pointer to one of them need not hold the address that new
// returned. Both deletions therefore depend on virtual destructors, which run the whole destructor
// and free the right address.
TEST(Aggregate, DeletingThroughEitherBaseLeavesTheMembersAlive) {
    pointf      p;  // on the stack: deleting it would be a bad free
    aggregatef *one = new aggregatef;
    *one << &p;
    BList *asList = one;
    delete asList;
    aggregatef *two = new aggregatef;
    *two << &p;
    primitivef *asPrimitive = two;
    delete asPrimitive;
    p.translate(vectorf(1, 1, 1));
    EXPECT_EQ(p.coords[0].z, 1.0f);
}

// freetree, which the tests, fuzz checks, tools and example share: each node
// once, every member before its aggregate, and a chain of aggregates deeper
// than a recursive walk's stack would hold.
namespace {

// Names in the order the destructors ran. Both logged kinds write to it, so the order between
// leaves and aggregates can be seen.
std::vector<std::string> gFreed;

// The name is logged from the destructor, so a node freed twice would appear twice, or crash, and
// a node never freed would be missing.
struct loggedpoint : pointf {
    std::string name;
    explicit loggedpoint(std::string name) : name(std::move(name)) {}
    ~loggedpoint() override { gFreed.push_back(name); }
};

struct loggedaggregate : aggregatef {
    std::string name;
    explicit loggedaggregate(std::string name) : name(std::move(name)) {}
    ~loggedaggregate() override { gFreed.push_back(name); }
};

}  // namespace

// The expected order is a walk that finishes each branch first: p1, then inner's p2 and its empty
// aggregate, then inner itself, then p3 and last root. An aggregate has to outlive its members'
// deletion, because its list is what names them.
TEST(SceneTree, FreetreeDeletesEachNodeOnceMembersBeforeTheirAggregate) {
    gFreed.clear();
    auto *root = new loggedaggregate("root"), *inner = new loggedaggregate("inner");
    *root << new loggedpoint("p1");
    *root << inner;
    *inner << new loggedpoint("p2");
    *inner << new loggedaggregate("empty");
    *root << new loggedpoint("p3");
    freetree(root);
    EXPECT_EQ(gFreed, (std::vector<std::string>{"p1", "p2", "empty", "inner", "p3", "root"}));

    gFreed.clear();
    freetree(nullptr);
    EXPECT_TRUE(gFreed.empty());

    // 262,144 nested aggregates, each holding only the one made before it. Only the leaf logs its
    // name, so the log ends with a single entry although every level is deleted.
    const int   levels = 1 << 18;
    primitivef *chain = new loggedpoint("leaf");
    for (int i = 0; i < levels; ++i) {
        auto *outer = new aggregatef;
        *outer << chain;
        chain = outer;
    }
    freetree(chain);  // LeakSanitizer, in the sanitized build, sees every level freed
    EXPECT_EQ(gFreed, std::vector<std::string>{"leaf"});
}

// A scene in which a point is listed twice, a triangle sits two levels down
// and another point is shared by two nested aggregates.
class FanOut : public ::testing::Test {
  protected:
    // Both points start at (1, 1, 1) rather than at the origin, so that a scaling can be seen and
    // a missed or repeated step gives a different number.
    pointf     twice{vectorf(1, 1, 1)};
    pointf     shared{vectorf(1, 1, 1)};
    trianglef  deep;
    quadf      top;
    aggregatef outer, inner, innermost, other;

    // The finished tree is outer(twice, twice, inner(innermost(deep), shared), top,
    // other(shared)). Both points are thus reached by two paths, one through a repeated entry and
    // the other through two aggregates, and other comes last so that shared is the final leaf of a
    // walk.
    void SetUp() override {
        innermost << &deep;
        inner << &innermost;
        inner << &shared;
        other << &shared;
        outer << &twice;
        outer << &twice;
        outer << &inner;
        outer << &top;
        outer << &other;
    }
};

// A leaf moves once for each path to it, not once for each object. twice and shared go from 1 to 3
// in x, while deep and top, with one path each, move by 1: the triangle's last vertex goes from 1
// to 2. Merging repeated members in the walk would break this.
TEST_F(FanOut, TranslateMovesEachLeafOncePerPath) {
    outer.translate(vectorf(1, 0, 0));
    EXPECT_EQ(twice.coords[0].x, 3.0f);
    EXPECT_EQ(shared.coords[0].x, 3.0f);
    EXPECT_EQ(deep.coords[0].x, 1.0f);
    EXPECT_EQ(deep.coords[2].x, 2.0f);
    EXPECT_EQ(top.coords[3].x, 1.0f);
    EXPECT_EQ(top.coords[3].y, 1.0f);
}

TEST_F(FanOut, TransformMapsEachLeafOncePerPathAndLeavesTheLastVertexInTempf2) {
    basisf doubling(vectorf(2, 0, 0), vectorf(0, 2, 0), vectorf(0, 0, 2));
    // A value that no leaf can end with, so the checks on tempf2 below fail if the walk leaves it
    // untouched.
    tempf2 = vectorf(9, 9, 9);
    outer.transform(doubling);
    // Doubling applied twice takes each component from 1 to 2 to 4. A leaf with a single path is
    // doubled once, so the 1 in deep's last vertex becomes 2.
    EXPECT_EQ(twice.coords[0].x, 4.0f);
    EXPECT_EQ(shared.coords[0].y, 4.0f);
    EXPECT_EQ(deep.coords[2].y, 2.0f);
    EXPECT_EQ(top.coords[2].x, 2.0f);
    // The last leaf reached is shared, through other.
    EXPECT_EQ(bitsof(tempf2.x), bitsof(4.0f));
    EXPECT_EQ(bitsof(tempf2.z), bitsof(4.0f));
}

// The nested aggregates are visited where they stand in the list, between one and five. The second
// entry of one is drawn again at the end, so the log reads 1, 2, 3, 4, 5, 1.
TEST(AggregateDraw, ReachesEveryLeafDepthFirstInListOrder) {
    probe      one(1), two(2), three(3), four(4), five(5);
    aggregatef outer, inner, innermost;
    innermost << &three;
    inner << &two;
    inner << &innermost;
    inner << &four;
    outer << &one;
    outer << &inner;
    outer << &five;
    outer << &one;
    gDrawn.clear();
    outer.draw();
    EXPECT_EQ(gDrawn, (std::vector<int32>{1, 2, 3, 4, 5, 1}));

    // An aggregate with no members has no last vertex and nothing to draw; the three walks must
    // simply return.
    gDrawn.clear();
    aggregatef empty;
    empty.draw();
    empty.translate(vectorf(1, 1, 1));
    empty.transform(basisf());
    EXPECT_TRUE(gDrawn.empty());
    EXPECT_EQ(empty.CountItems(), 0);
}

// Archive layout

TEST(AggregateArchive, EmptyAggregateHasNumberZeroAndNoSubelements) {
    aggregatef empty;
    BMessage   message;
    EXPECT_EQ(empty.Archive(&message, true), B_OK);
    // "class" comes first although the aggregate's own name is added to it at the end, because a
    // second item joins the field that is already there and does not move it.
    EXPECT_EQ(fieldnames(message), (std::vector<std::string>{"class", "GType", "Number"}));
    EXPECT_EQ(stringat(message, "class", 0), "primitivef");
    EXPECT_EQ(stringat(message, "class", 1), "aggregatef");
    EXPECT_EQ(stringat(message, "GType", 0), "AGGREGATE");
    type_code type = 0;
    // Number starts at -1 so that the zero checked below must have come from the message.
    int32     count = 0, number = -1;
    ASSERT_EQ(message.GetInfo("Number", &type, &count), B_OK);
    EXPECT_EQ(type, B_INT32_TYPE);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(message.FindInt32("Number", &number), B_OK);
    EXPECT_EQ(number, 0);

    primitivef *rebuilt = aggregatef::Instantiate(&message);
    EXPECT_EQ(describe(rebuilt), "A()");
    freetree(rebuilt);
}

// The description the library's writers and readers dispatch through says
// what the aggregate's own Archive and Instantiate do.
TEST(AggregateArchive, ItsRowInTheKindsTableIsWhatItsArchiveSays) {
    // Zero vertices and zero bytes of coordinates mark the aggregate as a kind without vertices of
    // its own; byitsgtype relies on this to pick out the leaves. Looking up a tag needs the whole
    // string, so one letter more finds nothing, and a null tag is accepted and finds nothing.
    const kinds::description &row = kinds::of<aggregatef>();
    EXPECT_STREQ(row.tag, "AGGREGATE");
    EXPECT_STREQ(row.classname, "aggregatef");
    EXPECT_EQ(row.vertices, 0);
    EXPECT_EQ(row.coordsbytes, 0);
    EXPECT_EQ(kinds::withtag("AGGREGATE"), &row);
    EXPECT_EQ(kinds::withtag("AGGREGATES"), nullptr);
    EXPECT_EQ(kinds::withtag(nullptr), nullptr);
    EXPECT_EQ(kinds::kSubelementWhat, kSubelementWhat);

    pointf     point(vectorf(1, 2, 3));
    aggregatef written;
    written << &point;
    BMessage message;
    ASSERT_EQ(written.Archive(&message, true), B_OK);
    primitivef *rebuilt = row.instantiate(&message);
    EXPECT_EQ(describe(rebuilt), "A(P)");
    freetree(rebuilt);
}

TEST(AggregateArchive, EachMemberBecomesAKQnSubmessageHoldingItsOwnArchive) {
    pointf     point(vectorf(1, 2, 3));
    trianglef  triangle;
    aggregatef aggregate;
    aggregate << &point;
    aggregate << &triangle;
    BMessage message;
    EXPECT_EQ(aggregate.Archive(&message, true), B_OK);

    EXPECT_EQ(fieldnames(message),
              (std::vector<std::string>{"class", "GType", "Subelements", "Number"}));
    type_code type = 0;
    int32     count = 0, number = 0;
    ASSERT_EQ(message.GetInfo("Subelements", &type, &count), B_OK);
    EXPECT_EQ(type, B_MESSAGE_TYPE);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(message.FindInt32("Number", &number), B_OK);
    EXPECT_EQ(number, 2);
    ASSERT_EQ(message.GetInfo("class", nullptr, &count), B_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(stringat(message, "class", 1), "aggregatef");

    // Each sub-message must equal what the member writes when it is archived alone. The message
    // used for that gets the same what code first, so that the two can be compared byte for byte.
    const primitivef *members[] = {&point, &triangle};
    for (int32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        BMessage sub, own(kSubelementWhat);
        ASSERT_EQ(message.FindMessage("Subelements", i, &sub), B_OK);
        EXPECT_EQ(sub.what, kSubelementWhat);
        members[i]->Archive(&own, true);
        EXPECT_EQ(flattened(sub), flattened(own));
    }
}

// The probe sits two levels down and the shallow archive is made last, so lastdeep still being
// true means that the false passed to outer never reached it.
TEST(AggregateArchive, IgnoresDeepAndArchivesMembersDeep) {
    probe      member(7);
    pointf     point;
    aggregatef inner, outer;
    inner << &member;
    outer << &inner;
    outer << &point;
    BMessage deep, shallow;
    outer.Archive(&deep, true);
    outer.Archive(&shallow, false);
    EXPECT_TRUE(member.lastdeep);
    EXPECT_EQ(flattened(deep), flattened(shallow));
}

// extractmessage is the step that DoForEach runs for each member. It adds the member's sub-message
// and nothing about the list itself: "class", "GType" and "Number" come from the aggregate's own
// Archive.
TEST(AggregateArchive, ExtractmessageAddsOnlySubelements) {
    pointf     point;
    quadf      quad;
    aggregatef aggregate;
    aggregate << &point;
    aggregate << &quad;
    BMessage message;
    aggregate.DoForEach(extractmessage, &message);

    EXPECT_EQ(fieldnames(message), (std::vector<std::string>{"Subelements"}));
    int32 count = 0;
    ASSERT_EQ(message.GetInfo("Subelements", nullptr, &count), B_OK);
    EXPECT_EQ(count, 2);
    for (int32 i = 0; i < 2; ++i) {
        BMessage sub;
        ASSERT_EQ(message.FindMessage("Subelements", i, &sub), B_OK);
        EXPECT_EQ(sub.what, kSubelementWhat);
        EXPECT_EQ(stringat(sub, "GType", 0), i == 0 ? "POINT" : "QUAD");
    }
}

// Round trip

// A caller's kind whose Archive fails after writing part of its archive.
struct failing : primitivef {
    // Two entries are written before the error is returned, so a writer that works in place has
    // something to take back.
    status_t Archive(BMessage *into, bool deep) const override {
        primitivef::Archive(into, deep);
        into->AddString("GType", "FAILING");
        return B_ERROR;
    }
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}
};

// What Archive wrote before it wrote nested aggregates in place: each level
// archived into a message of its own, then copied into its parent.
void referencearchive(const primitivef *primitive, BMessage *into) {
    // Unknown kinds and leaves write themselves; only aggregates are spelled out here. A nested
    // body is copied again at each level above it, which is slow for deep trees but leaves no room
    // for the bookkeeping that writing in place needs.
    auto *aggregate = dynamic_cast<const aggregatef *>(primitive);
    if (aggregate == nullptr) {
        primitive->Archive(into, true);
        return;
    }
    into->AddString("class", "primitivef");
    into->AddString("GType", "AGGREGATE");
    for (int32 i = 0; i < aggregate->CountItems(); ++i) {
        BMessage sub(kSubelementWhat);
        referencearchive(memberat(aggregate, i), &sub);
        into->AddMessage("Subelements", &sub);
    }
    // The order of these last two adds shows in the bytes only when the target already holds
    // fields of these names or the aggregate is empty of earlier ones, so it has to match the
    // library's order.
    into->AddInt32("Number", aggregate->CountItems());
    into->AddString("class", "aggregatef");
}

// A chain of depth aggregates, each holding the next, with the bottom one
// holding bottom; the chain owns its aggregates.
struct chain {
    // The aggregates point at one another inside this vector, so it is sized once and must not
    // grow afterwards. A copied chain would still refer to the elements of the first. The depth
    // must be at least 1, since the last element is given the bottom member.
    std::vector<aggregatef> levels;
    chain(int32 depth, primitivef *bottom) : levels(static_cast<size_t>(depth)) {
        for (size_t i = 0; i + 1 < levels.size(); ++i) levels[i] << &levels[i + 1];
        levels.back() << bottom;
    }
    aggregatef &top() { return levels.front(); }
};

// The bytes of every "Subelements" item of a message: a nested message's
// flattened body, whatever its depth.
std::vector<std::string> subelementbytes(const BMessage &message) {
    // The bytes are copied out, because the pointer FindData returns belongs to the message. The
    // loop ends at the first index with no item, so a message without the field gives an empty
    // vector.
    std::vector<std::string> items;
    const void              *data = nullptr;
    int32                    size = 0;
    for (int32 i = 0; message.FindData("Subelements", B_MESSAGE_TYPE, i, &data, &size) == B_OK; ++i)
        items.emplace_back(static_cast<const char *>(data), static_cast<size_t>(size));
    return items;
}

// A caller's kinds derived from the library's: one with an Archive of its
// own, one with the triangle's.
struct taggedtriangle : trianglef {
    // Being a triangle is not enough to be written as one: this kind adds a field after the
    // triangle's own. A writer that took it for a plain trianglef would lose the "Tag".
    status_t Archive(BMessage *into, bool deep) const override {
        status_t status = trianglef::Archive(into, deep);
        if (status == B_OK) status = into->AddInt32("Tag", 7);
        return status;
    }
};
// Inherits the triangle's Archive unchanged, so its bytes are a plain triangle's although its
// dynamic type is different.
struct plaintriangle : trianglef {};

TEST(AggregateArchive, WritesTheSameBytesAsArchivingEachLevelApart) {
    // The negative zero, the NaN and the denormal would be altered or hidden by a writer that
    // passed the floats through arithmetic or compared them as values.
    pointf         point(vectorf(1, -0.0f, floatof(0x7fa00001u)));
    trianglef      triangle(vectorf(floatof(0x80000001u), 2, 3), vectorf(), vectorf(-1, 0, 1));
    quadf          quad;
    probe          custom(5);
    taggedtriangle tagged;
    plaintriangle  plain;
    aggregatef     empty, shared, wide, outer;
    shared << &triangle;
    shared << &empty;
    shared << &custom;
    shared << &tagged;
    shared << &plain;
    // Fifty entries that alternate between the shared aggregate and the quad, so 25 copies of one
    // nested body have to be written into the same parent.
    for (int i = 0; i < 50; ++i) wide << (i % 2 ? static_cast<primitivef *>(&quad) : &shared);
    outer << &point;
    outer << &shared;
    outer << &wide;
    outer << &shared;
    chain deep(1000, &wide);
    // Lists whose ends give the writer's guess of the room to reserve, wrong
    // in each direction: other kinds between triangles, a point before quads.
    aggregatef ends, pointfirst, many;
    for (primitivef *m : std::initializer_list<primitivef *>{&triangle, &custom, &outer, &tagged,
                                                             &empty, &point, &triangle})
        ends << m;
    pointfirst << &point;
    for (int i = 0; i < 30; ++i) pointfirst << &quad;
    // The quads stand at 50, 150 and so on up to 2950: 30 of them among 2970 triangles. Both ends
    // of the list are triangles, so a guess of the room taken from the ends is slightly too small.
    for (int i = 0; i < 3000; ++i)
        many << (i % 100 == 50 ? static_cast<primitivef *>(&quad) : &triangle);

    struct Case {
        const char *name;
        primitivef *scene;
        bool        prefilled;  // into holds "Number" and "class" already
    } cases[] = {
        {"an empty aggregate", &empty, false},
        {"a shared, wide and nested scene", &outer, false},
        {"the same into a message holding fields of its names", &outer, true},
        {"a chain of 1000 levels", &deep.top(), false},
        {"triangles at the ends, other kinds between", &ends, false},
        {"a point, then quads", &pointfirst, false},
        {"thousands of triangles and a few quads", &many, false},
        {"the same into a message holding fields of its names", &many, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BMessage got, expected;
        // Existing fields keep their places and receive the archive's values as further items.
        // "Number" then holds -1 followed by the real count, and the message's field order differs
        // from that of a fresh one.
        for (BMessage *m : {&got, &expected})
            if (c.prefilled) {
                m->AddInt32("Number", -1);
                m->AddString("class", "before");
            }
        EXPECT_EQ(c.scene->Archive(&got, true), B_OK);
        referencearchive(c.scene, &expected);
        // Compared before the whole message, and for every case, while the flattened forms are
        // compared only where FlattenedSize gives a positive size.
        EXPECT_EQ(subelementbytes(got), subelementbytes(expected));
        if (expected.FlattenedSize() > 0) {
            EXPECT_EQ(flattened(got), flattened(expected));
        }
    }
}

// A failure is the first failing status, never B_OK, and Archive stops
// there: no "Number" claims members that are not in the message.
TEST(AggregateArchive, ReportsTheFirstEntryTheMessageRefuses) {
    pointf     point;
    trianglef  triangle;
    quadf      quad;
    aggregatef pair;
    pair << &point;
    pair << &point;
    // A point's item is 12 bytes, a triangle's 36 and a quad's 48. A field of fixed-size items
    // refuses an item of another size with B_BAD_VALUE, while an item of another type is refused
    // with B_BAD_TYPE.
    const char coords36[36] = {};
    struct Case {
        const char                     *name;
        std::function<void(BMessage &)> before;
        const primitivef               *archived;
        status_t                        expected;
    } cases[] = {
        {"a string Number, then an aggregate", [](BMessage &m) { m.AddString("Number", "2"); },
         &pair, B_BAD_TYPE},
        {"string Subelements, then an aggregate",
         [](BMessage &m) { m.AddString("Subelements", "x"); }, &pair, B_BAD_TYPE},
        {"an int32 GType, then an aggregate", [](BMessage &m) { m.AddInt32("GType", 1); }, &pair,
         B_BAD_TYPE},
        {"an int32 class, then a point", [](BMessage &m) { m.AddInt32("class", 1); }, &point,
         B_BAD_TYPE},
        {"a 36-byte fixed Coords, then a point",
         [&](BMessage &m) { m.AddData("Coords", B_RAW_TYPE, coords36, 36, true); }, &point,
         B_BAD_VALUE},
        {"a triangle's archive, then a point's", [&](BMessage &m) { triangle.Archive(&m); }, &point,
         B_BAD_VALUE},
        {"a point's archive, then a quad's", [&](BMessage &m) { point.Archive(&m); }, &quad,
         B_BAD_VALUE},
        {"an int32 Coords, then a triangle", [](BMessage &m) { m.AddInt32("Coords", 1); },
         &triangle, B_BAD_TYPE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BMessage message;
        c.before(message);
        EXPECT_EQ(c.archived->Archive(&message, true), c.expected);
        int32 number = 0;
        // This holds in the first case too, where a "Number" exists but is a string that FindInt32
        // does not return.
        EXPECT_NE(message.FindInt32("Number", &number), B_OK);
        // Without an int32 "Number" a reader takes no members, so what was written before the
        // refusal is rebuilt as an empty aggregate and not as part of a scene.
        if (c.archived == &pair) {
            primitivef *rebuilt = aggregatef::Instantiate(&message);
            EXPECT_EQ(describe(rebuilt), "A()");
            freetree(rebuilt);
        }
    }
}

// Memory that runs out while a member is written in place is reported, at
// the top level and nested, and the archive stops there.
TEST(AggregateArchive, ReportsMemoryThatRunsOutMidway) {
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    // The triangles and the lists are built before the capped call, so that the memory running out
    // is that of the message being written.
    std::vector<trianglef> triangles(1000000);  // about 44 MB archived, under a 32 MiB cap
    aggregatef             flat, leaf, nested;
    for (trianglef &t : triangles) {
        flat << &t;
        leaf << &t;
    }
    // The nested scene puts the same triangles one level down, so the failure occurs in an inner
    // list and has to pass through the level above it.
    nested << &leaf;
    for (aggregatef *scene : {&flat, &nested}) {
        const bool reported = withaddresslimit(size_t(32) << 20, [scene] {
            BMessage message;
            int32    number = 0;
            // The status alone is not enough: a "Number" left behind would claim members that are
            // not in the message.
            return scene->Archive(&message, true) == B_NO_MEMORY &&
                   message.FindInt32("Number", &number) != B_OK;
        });
        EXPECT_TRUE(reported) << (scene == &flat ? "flat" : "nested");
    }
}

// A member's own failure stops the archive at every level above it, and
// leaves no part of the member that failed.
TEST(AggregateArchive, ReportsAMembersFailureFromAnyDepth) {
    pointf     point;
    failing    bad;
    aggregatef inner, middle, outer;
    inner << &point;
    inner << &bad;
    inner << &point;
    middle << &inner;
    outer << &point;
    outer << &middle;
    outer << &point;
    BMessage message;
    // The failing member stands after a good point inside inner, two levels below outer. That
    // inner point is dropped together with its branch, so outer keeps only its own first point.
    EXPECT_EQ(outer.Archive(&message, true), B_ERROR);
    EXPECT_EQ(fieldnames(message), (std::vector<std::string>{"class", "GType", "Subelements"}));
    EXPECT_EQ(subelementbytes(message).size(), 1u) << "only the point before the failing branch";
    // Taking back a half-written branch has to restore the recorded sizes too. If a length still
    // covered the removed bytes, the announced size and the flattened bytes would differ.
    EXPECT_EQ(flattened(message).size(), size_t(message.FlattenedSize()));

    BMessage walked;
    outer.DoForEach(extractmessage, &walked);  // stops at the member that failed
    EXPECT_EQ(subelementbytes(walked).size(), 1u);
}

// A caller's kind whose Archive throws after writing part of its archive:
// its own exception, or memory that ran out.
struct throwing : primitivef {
    // Chooses between the two exceptions, because a writer that handles memory failures itself
    // might turn a member's bad_alloc into a status and let only other exceptions through.
    bool badalloc;
    explicit throwing(bool badalloc) : badalloc(badalloc) {}
    status_t Archive(BMessage *into, bool deep) const override {
        primitivef::Archive(into, deep);
        into->AddString("GType", "THROWING");
        if (badalloc) throw std::bad_alloc();
        throw std::runtime_error("the caller's own");
    }
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}
};

// The exception reaches the caller, and the message is left as a failure
// leaves it, whatever the depth: what came before the member's branch, and
// ready for the caller's next adds.
TEST(AggregateArchive, AnExceptionFromAMemberLeavesTheMessageReadyForAdds) {
    pointf point;
    // Twelve combinations in all: two exceptions, three depths for the throwing member, and the
    // message filled either by Archive or by extractmessage directly.
    for (bool badalloc : {false, true}) {
        for (int32 depth : {1, 2, 3}) {
            for (bool walked : {false, true}) {
                SCOPED_TRACE(std::string(badalloc ? "bad_alloc" : "own exception") + ", depth " +
                             std::to_string(depth) + (walked ? ", extractmessage" : ""));
                throwing   bad(badalloc);
                chain      branch(depth, &bad);
                aggregatef outer;
                outer << &point;
                outer << &branch.top();
                BMessage message;
                bool     thrown = false;
                try {
                    if (walked)
                        outer.DoForEach(extractmessage, &message);
                    else
                        outer.Archive(&message, true);
                } catch (const std::exception &) {
                    thrown = true;
                }
                EXPECT_TRUE(thrown);
                // An add is the real test of the state left behind: it fails, or lands inside an
                // unfinished branch, if the writer has not closed what it had open when the
                // exception passed through.
                EXPECT_EQ(message.AddInt32("Version", 2), B_OK);
                int32 version = 0;
                EXPECT_EQ(message.FindInt32("Version", &version), B_OK);
                EXPECT_EQ(version, 2);
                std::vector<std::string> expected{"class", "GType", "Subelements", "Version"};
                // extractmessage writes neither "class" nor "GType", so the first two names are
                // dropped from the list. "Number" is expected in neither case, since the archive
                // never reached its end.
                if (walked) expected.erase(expected.begin(), expected.begin() + 2);
                EXPECT_EQ(fieldnames(message), expected);
                EXPECT_EQ(subelementbytes(message).size(), 1u) << "only the point";
                EXPECT_EQ(flattened(message).size(), size_t(message.FlattenedSize()));
            }
        }
    }
}

// A caller's kind that reports more than success with a positive status.
struct saysmore : probe {
    using probe::probe;
    // Writes a complete archive before returning 1, so treating every status other than B_OK as a
    // failure would throw away a good member.
    status_t Archive(BMessage *into, bool deep) const override {
        probe::Archive(into, deep);
        return 1;
    }
};

// Only a negative status is a failure: the member's archive is kept and the
// archive goes on to its end, at the top and nested.
TEST(AggregateArchive, AMembersPositiveStatusIsNoFailure) {
    pointf     point;
    saysmore   custom(7);
    trianglef  triangle;
    aggregatef scene, nested, outer;
    for (primitivef *m : std::initializer_list<primitivef *>{&point, &custom, &triangle}) {
        scene << m;
        nested << m;
    }
    outer << &nested;
    outer << &point;
    for (aggregatef *archived : {&scene, &outer}) {
        BMessage message;
        EXPECT_EQ(archived->Archive(&message, true), B_OK);
        BMessage expected;
        referencearchive(archived, &expected);
        EXPECT_EQ(flattened(message), flattened(expected));
    }
    BMessage message;
    scene.Archive(&message, true);
    int32 number = 0;
    EXPECT_EQ(message.FindInt32("Number", &number), B_OK);
    EXPECT_EQ(number, 3);
    // The aggregate is on the stack but its members were made on the heap by the reader, so only
    // the members are deleted below. freetree would delete the root as well.
    aggregatef rebuilt(&message, anykind);
    EXPECT_EQ(describe(&rebuilt), "A(P,X7,T)");
    for (int32 i = 0; i < rebuilt.CountItems(); ++i) delete memberat(&rebuilt, i);

    BMessage walked;
    // False tells DoForEach to go on to the next member, so a positive status must not be turned
    // into a stop.
    EXPECT_FALSE(extractmessage(static_cast<primitivef *>(&custom), &walked));
    EXPECT_EQ(subelementbytes(walked).size(), 1u);
}

// Aggregates shared down every level: 64 levels, each listing the next
// twice, hold 2^64 paths to the bottom point. An archive that fails at its
// first member costs next to nothing, and so must the room it reserves
// first: a walk of every path would not end.
TEST(AggregateArchive, SharingDownEveryLevelCostsTheListsNotEveryPath) {
    pointf                  point;
    failing                 bad;
    std::vector<aggregatef> levels(64);
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        levels[i] << &levels[i + 1];
        levels[i] << &levels[i + 1];
    }
    levels.back() << &point;
    aggregatef scene;
    // The failing member comes first, so nothing under levels is ever archived. Any long run time
    // would come from work done before the first member, such as estimating the size.
    scene << &bad;
    scene << &levels.front();
    BMessage message;
    EXPECT_EQ(scene.Archive(&message, true), B_ERROR);
    EXPECT_EQ(fieldnames(message), (std::vector<std::string>{"class", "GType"}));
}

// Sharing too wide to remember: ten levels of 128 aggregates, each listing
// every aggregate of the next level, over one of 200,000 triangles (128^10
// paths to it). The estimate stops once what it has counted is far beyond
// what a message holds, which the archive could not have written either.
TEST(AggregateArchive, SharingTooWideToRememberStopsWhereTheArchiveMustFail) {
    std::vector<trianglef> triangles(200000);
    aggregatef             bottom;
    for (trianglef &t : triangles) bottom << &t;
    std::vector<std::vector<aggregatef>> levels(10, std::vector<aggregatef>(128));
    // The vectors have their final size before any address is taken. Each aggregate in the first
    // nine levels lists the 128 of the next, 147,456 entries in all, and those of the last level
    // list bottom once each.
    for (size_t level = 0; level < levels.size(); ++level)
        for (aggregatef &a : levels[level])
            if (level + 1 < levels.size())
                for (aggregatef &next : levels[level + 1]) a << &next;
            else
                a << &bottom;
    failing    bad;
    aggregatef scene;
    scene << &bad;
    for (aggregatef &a : levels.front()) scene << &a;
    BMessage message;
    EXPECT_EQ(scene.Archive(&message, true), B_ERROR);
    EXPECT_EQ(fieldnames(message), (std::vector<std::string>{"class", "GType"}));
}

TEST(AggregateArchive, RefusesNestingDeeperThanItsLimitAndSoACycle) {
    pointf point;
    {
        // Exactly as many aggregates as are allowed, with the point below the last one: a leaf
        // does not count as a level.
        chain    atlimit(aggregatef::maxarchivedepth, &point);
        BMessage message;
        EXPECT_EQ(atlimit.top().Archive(&message, true), B_OK);
        primitivef *rebuilt = aggregatef::Instantiate(&message);
        // Follows the first member downwards and counts aggregates. The loop ends at the point,
        // where the cast gives null, so it checks that no level was lost in the round trip.
        int32       depth = 0;
        for (primitivef *p = rebuilt; auto *a = dynamic_cast<aggregatef *>(p); ++depth)
            p = memberat(a, 0);
        EXPECT_EQ(depth, aggregatef::maxarchivedepth);
        freetree(rebuilt);
    }
    {
        chain    beyond(aggregatef::maxarchivedepth + 1, &point);
        BMessage message;
        EXPECT_EQ(beyond.top().Archive(&message, true), B_BAD_VALUE);
    }
    aggregatef self, a, b;
    // The three cycles differ in what precedes them: self has a point before it lists itself, a
    // comes back to itself through b, and twice has nothing but itself.
    self << &point;
    self << &self;
    a << &b;
    b << &point;
    b << &a;
    // Each level names the next twice: a walk that went on past the limit
    // would visit 2^4096 aggregates.
    aggregatef twice;
    twice << &twice;
    twice << &twice;
    for (aggregatef *cycle : {&self, &a, &twice}) {
        BMessage message;
        message.AddInt32("before", 1);
        EXPECT_EQ(cycle->Archive(&message, true), B_BAD_VALUE);
        // What came before the cycle: the first point of self, nothing of
        // b or twice.
        EXPECT_EQ(fieldnames(message).size(), cycle == &self ? 4u : 3u);
        EXPECT_EQ(subelementbytes(message).size(), cycle == &self ? 1u : 0u);
        // True tells DoForEach to stop. The message already holds the result of the failed
        // archive, so an unchanged number of items means that the refused member was taken back
        // completely.
        EXPECT_TRUE(extractmessage(static_cast<primitivef *>(cycle), &message));
        EXPECT_EQ(subelementbytes(message).size(), cycle == &self ? 1u : 0u);
    }
}

TEST(AggregateRoundTrip, MixedNestedSceneComesBackBitForBitAsNewObjects) {
    // Bit patterns that include a negative zero, NaNs, infinities and denormals, so that a
    // conversion or an arithmetic step anywhere on the way would alter at least one of them.
    const uint32 awkward[] = {0x80000000, 0x7FC00000, 0x7FA00001, 0xFFC12345,
                              0x7F800000, 0xFF800000, 0x00000001, 0x807FFFFF,
                              0x7F7FFFFF, 0x3F800000, 0x12345678, 0xDEADBEEF};
    // Takes three consecutive patterns and wraps at the end of the table, so v(10) uses entries
    // 10, 11 and 0.
    auto         v = [&](int i) {
        return vectorf(floatof(awkward[i % 12]), floatof(awkward[(i + 1) % 12]),
                               floatof(awkward[(i + 2) % 12]));
    };
    pointf     point(v(0));
    trianglef  triangle(v(3), v(6), v(9));
    quadf      quad(v(1), v(4), v(7), v(10));
    pointf     nestedpoint(v(2));
    aggregatef nested, scene;
    nested << &nestedpoint;
    scene << &point;
    scene << &triangle;
    scene << &quad;
    scene << &nested;
    scene << &triangle;

    BMessage archive;
    scene.Archive(&archive, true);
    BMessage unflattened;
    // Goes through the flattened bytes so that the reader sees a message that was parsed and not
    // the one the writer has just filled.
    ASSERT_EQ(unflattened.Unflatten(flattened(archive)), B_OK);
    primitivef *rebuilt = aggregatef::Instantiate(&unflattened);

    EXPECT_EQ(describe(rebuilt), "A(P,T,Q,A(P),T)");
    // Both walks list a parent before its members, so equal indices are corresponding nodes. Here
    // that is seven entries, the triangle appearing twice in each list.
    std::vector<primitivef *> before = nodesof(&scene), after = nodesof(rebuilt);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vertexbits(after[i]), vertexbits(before[i]));
    }
    const std::set<primitivef *> originals(before.begin(), before.end());
    const std::set<primitivef *> distinct(after.begin(), after.end());
    EXPECT_EQ(distinct.size(), after.size()) << "the triangle listed twice comes back twice";
    for (primitivef *node : after) EXPECT_EQ(originals.count(node), 0u);
    freetree(rebuilt);
}

TEST_F(Reader, CallersOwnKindIsRebuiltByItsFallbackAtItsPosition) {
    pointf     point(vectorf(1, 0, 0));
    probe      custom(42);
    quadf      quad;
    aggregatef scene;
    scene << &point;
    scene << &custom;
    scene << &quad;
    BMessage archive;
    scene.Archive(&archive, true);

    // The log holds PROBE alone: members of the library's kinds are built without asking the
    // fallback. The probe keeps its place between the point and the quad.
    aggregatef withfallback(&archive, anykind);
    EXPECT_EQ(describe(&withfallback), "A(P,X42,Q)");
    EXPECT_EQ(gFallbackSaw, (std::vector<std::string>{"PROBE"}));
    for (int32 i = 0; i < withfallback.CountItems(); ++i) delete memberat(&withfallback, i);

    // Without a fallback the read ends at the first kind it does not know, so the quad after the
    // probe is lost too, although it could have been built.
    primitivef *without = aggregatef::Instantiate(&archive);
    EXPECT_EQ(describe(without), "A(P)");
    freetree(without);
}

TEST_F(Reader, NullFromTheFallbackIsSkippedAndTheReadGoesOn) {
    BMessage archive;
    addsub(archive, "POINT");
    addsub(archive, "MYSTERY");
    addsub(archive, "QUAD");
    archive.AddInt32("Number", 3);
    // A fallback that returns null drops only that member and the read goes on, unlike having no
    // fallback, where the read would end at the mystery.
    aggregatef rebuilt(&archive, nokind);
    EXPECT_EQ(describe(&rebuilt), "A(P,Q)");
    EXPECT_EQ(gFallbackSaw, (std::vector<std::string>{"MYSTERY"}));
    for (int32 i = 0; i < rebuilt.CountItems(); ++i) delete memberat(&rebuilt, i);
}

// A fallback that changes the archive being read: the reader keeps no
// pointer into the archive's bytes across the call. Each call grows the
// archive well past its room, so that its bytes move. The first removes a
// field named before "Subelements", so that the fields are renumbered; the
// later ones make "Subelements" again, with the same items, among the
// newest fields, with one more field after it.
BMessage *gGrownArchive = nullptr;
// Counts the calls within one read, to tell the first change from the later ones and to give each
// later call a new field name. readwhilegrowing sets it back to zero.
int32     gGrowCalls = 0;

// The three calls of a read do different things: the first removes "first", the second remakes
// "Subelements" with "after2" behind it, and the third does so with "after3". All three add 64 KiB
// of padding before the sub-message is read.
primitivef *growingkind(BMessage *sub) {
    const std::vector<char> padding(1 << 16, 'p');
    gGrownArchive->AddData("padding", B_RAW_TYPE, padding.data(),
                           static_cast<int32>(padding.size()));
    if (gGrowCalls++ == 0)
        gGrownArchive->RemoveName("first");
    else
        remakesubelements(*gGrownArchive, ("after" + std::to_string(gGrowCalls)).c_str());
    return anykind(sub);
}

// The archive, flattened and read back first when asked, rebuilt with a
// fallback that grows and renumbers the archive's fields.
std::unique_ptr<aggregatef> readwhilegrowing(BMessage &archive, bool fromFlattened) {
    if (fromFlattened) {
        std::string bytes;
        EXPECT_EQ(archive.Flatten(&bytes), B_OK);
        EXPECT_EQ(archive.Unflatten(bytes), B_OK);
    }
    // The fallback is given only the sub-message, so it finds the archive through this global. It
    // has to be set before the constructor runs, which reads the whole archive and makes all the
    // calls, and it is cleared once they are over.
    gGrownArchive = &archive;
    gGrowCalls = 0;
    std::unique_ptr<aggregatef> rebuilt(new aggregatef(&archive, growingkind));
    gGrownArchive = nullptr;
    return rebuilt;
}

TEST_F(Reader, ReadsOnWhenTheFallbackChangesTheArchive) {
    for (bool fromFlattened : {false, true}) {
        SCOPED_TRACE(fromFlattened ? "unflattened" : "built");
        BMessage archive;
        archive.AddInt32("first", 1);
        // Mysteries alternate with known kinds, so after each change to the archive the reader has
        // to find its place again and build a library kind correctly before the next change.
        addsub(archive, "MYSTERY", 1);
        addsub(archive, "TRIANGLE");
        addsub(archive, "MYSTERY", 2);
        addsub(archive, "POINT");
        addsub(archive, "MYSTERY", 3);
        addsub(archive, "QUAD");
        archive.AddInt32("Number", 6);
        const std::unique_ptr<aggregatef> read = readwhilegrowing(archive, fromFlattened);
        aggregatef                       &rebuilt = *read;
        EXPECT_EQ(describe(&rebuilt), "A(X1,T,X2,P,X3,Q)");
        for (int32 i = 0; i < rebuilt.CountItems(); ++i) delete memberat(&rebuilt, i);
    }
}

// A member body built field by field, by default exactly as the writer
// writes a point, triangle or quad in place; each other value changes one
// thing about it.
struct memberlayout {
    // The only member without a default. With nothing else set, the layout is that of a triangle.
    const char *name;
    std::string gtype = "TRIANGLE";
    std::string classname = "trianglef";
    // Three vertices of three 4-byte floats each. A point has 12 bytes and a quad 48.
    int32       coordbytes = 36;
    uint32      what = kSubelementWhat;
    std::string baseclass = "primitivef";
    type_code   coordstype = B_RAW_TYPE;
    std::string coordsname = "Coords";
    bool        fixedsize = true;
    int32       coorditems = 1;
    bool        tagbefore = false;  // an extra field before the others
    bool        tagafter = false;   // an extra field after "Coords"
    bool        gtypefirst = false;
};

BMessage memberof(const memberlayout &layout) {
    static const uint32 awkward[] = {0x80000000, 0x7FC00000, 0x7FA00001, 0xFFC12345,
                                     0x7F800000, 0xFF800000, 0x00000001, 0x807FFFFF,
                                     0x7F7FFFFF, 0x3F800000, 0x12345678, 0xDEADBEEF};
    // The extra word covers sizes that are not a multiple of four: 37 / 4 gives 9, and the tenth
    // word makes 40 bytes available, so AddData does not read past the end.
    std::vector<uint32> coords(static_cast<size_t>(layout.coordbytes / 4) + 1);
    // Mixing in the index makes words different where the table repeats, so a vertex copied from
    // the wrong offset is noticed.
    for (size_t i = 0; i < coords.size(); ++i) coords[i] = awkward[i % 12] ^ (i << 8);
    BMessage sub(layout.what);
    // Adds the whole string with its final terminator, even when it contains a null itself.
    // AddString would stop at the first null and lose the byte that one of the variants is about.
    auto     addgtype = [&] {
        sub.AddData("GType", B_STRING_TYPE, layout.gtype.c_str(),
                        static_cast<int32>(layout.gtype.size() + 1), false);
    };
    if (layout.tagbefore) sub.AddInt32("Tag", 3);
    if (layout.gtypefirst) addgtype();
    sub.AddString("class", layout.baseclass.c_str());
    sub.AddString("class", layout.classname.c_str());
    if (!layout.gtypefirst) addgtype();
    for (int32 i = 0; i < layout.coorditems; ++i)
        sub.AddData(layout.coordsname.c_str(), layout.coordstype, coords.data(), layout.coordbytes,
                    layout.fixedsize, 1);
    if (layout.tagafter) sub.AddInt32("Tag", 4);
    return sub;
}

// What the reader built from a member before it recognised the writer's
// bodies: the kind named by "GType", by that kind's own Instantiate.
primitivef *byitsgtype(BMessage *sub) {
    const void *kind = nullptr;
    int32       size = 0;
    if (sub->FindData("GType", B_STRING_TYPE, &kind, &size) != B_OK) return nullptr;
    // The item is compared with its full size. TRIANGLE followed by a null, an X and a terminator
    // is 11 bytes, not the 9 of the tag, so no leaf matches and the result is null.
    const std::string gtype(static_cast<const char *>(kind), static_cast<size_t>(size));
    for (const kinds::description &leaf : kinds::all)
        if (leaf.vertices > 0 && gtype == std::string(leaf.tag, std::strlen(leaf.tag) + 1))
            return leaf.instantiate(sub);
    return nullptr;
}

// Puts the message into a holder first, so that its bytes have the form of a nested member and can
// be compared with the items of an archive.
std::string bodyof(const BMessage &sub) {
    BMessage holder;
    holder.AddMessage("Subelements", &sub);
    return subelementbytes(holder).at(0);
}

TEST_F(Reader, AMemberUnlikeTheWritersBodyInOnePlaceIsBuiltAsItsKindsInstantiateBuildsIt) {
    // The unchanged layouts are the writer's own bodies.
    for (const primitivef *written : std::initializer_list<const primitivef *>{
             new pointf(vectorf(1, 2, 3)), new trianglef(), new quadf()}) {
        aggregatef holder;
        holder << const_cast<primitivef *>(written);
        BMessage archive;
        ASSERT_EQ(holder.Archive(&archive, true), B_OK);
        const shape  s = shapeof(written);
        memberlayout layout{"the writer's"};
        layout.gtype = s.gtype;
        layout.classname = s.description->classname;
        // Three floats of four bytes for each vertex, so the built body has the size of the
        // written one.
        layout.coordbytes = 12 * s.count;
        // The same bytes but for the vertices, which end the body.
        const std::string mine = bodyof(memberof(layout)), theirs = subelementbytes(archive).at(0);
        ASSERT_EQ(mine.size(), theirs.size()) << s.gtype;
        // The coordinates are the last thing in the body, so cutting their size from the end
        // leaves the names, types and sizes, which must agree. The vertices themselves are meant
        // to differ.
        const size_t before = mine.size() - static_cast<size_t>(layout.coordbytes);
        EXPECT_EQ(mine.substr(0, before), theirs.substr(0, before)) << s.gtype;
        delete written;
    }

    std::vector<memberlayout> layouts(3);
    layouts[0].name = "a triangle as written";
    layouts[1].name = "a point as written";
    layouts[1].gtype = "POINT";
    layouts[1].classname = "pointf";
    layouts[1].coordbytes = 12;
    layouts[2].name = "a quad as written";
    layouts[2].gtype = "QUAD";
    layouts[2].classname = "quadf";
    layouts[2].coordbytes = 48;
    // Each variant starts from a fresh triangle layout, so a change never carries over into the
    // next one.
    auto variant = [&layouts](const char *name, const std::function<void(memberlayout &)> &change) {
        memberlayout layout;
        layout.name = name;
        change(layout);
        layouts.push_back(layout);
    };
    variant("another what code", [](memberlayout &m) { m.what = 0x4B516E60; });
    variant("what code zero", [](memberlayout &m) { m.what = 0; });
    variant("another class", [](memberlayout &m) { m.classname = "trianglf"; });
    variant("a longer class", [](memberlayout &m) { m.classname = "trianglefs"; });
    variant("another base class", [](memberlayout &m) { m.baseclass = "primitivex"; });
    variant("GType of another known kind", [](memberlayout &m) { m.gtype = "POINT"; });
    variant("GType QUAD with a triangle's Coords", [](memberlayout &m) { m.gtype = "QUAD"; });
    variant("GType unknown", [](memberlayout &m) { m.gtype = "TRIANGLF"; });
    // The length is given because a string built from the literal alone would end at the embedded
    // null and be the unchanged TRIANGLE.
    variant("GType with a byte after its terminator",
            [](memberlayout &m) { m.gtype = std::string("TRIANGLE\0X", 10); });
    variant("Coords short by a byte", [](memberlayout &m) { m.coordbytes = 35; });
    variant("Coords of two vertices", [](memberlayout &m) { m.coordbytes = 24; });
    variant("Coords longer by a byte", [](memberlayout &m) { m.coordbytes = 37; });
    variant("Coords of four vertices", [](memberlayout &m) { m.coordbytes = 48; });
    variant("Coords of another type", [](memberlayout &m) { m.coordstype = 0x52415758; });
    variant("Coords under another name", [](memberlayout &m) { m.coordsname = "Coordz"; });
    variant("Coords of variable size", [](memberlayout &m) { m.fixedsize = false; });
    variant("two Coords items", [](memberlayout &m) { m.coorditems = 2; });
    variant("an extra field first", [](memberlayout &m) { m.tagbefore = true; });
    variant("an extra field last", [](memberlayout &m) { m.tagafter = true; });
    variant("GType before class", [](memberlayout &m) { m.gtypefirst = true; });
    variant("a point with a triangle's Coords", [](memberlayout &m) {
        m.gtype = "POINT";
        m.classname = "pointf";
    });

    for (const memberlayout &layout : layouts) {
        SCOPED_TRACE(layout.name);
        // The member between two of the writer's triangles, then the same
        // read through a copy of the member that no reader recognises.
        BMessage   member = memberof(layout);
        // A triangle on either side of the member shows whether a mistaken size or offset in the
        // middle one disturbs the reading of its neighbours.
        trianglef  neighbour(vectorf(floatof(0x7FA00002), -0.0f, 1), vectorf(), vectorf());
        BMessage   neighbourarchive(kSubelementWhat);
        aggregatef pair;
        pair << &neighbour;
        BMessage written;
        ASSERT_EQ(pair.Archive(&written, true), B_OK);
        ASSERT_EQ(written.FindMessage("Subelements", 0, &neighbourarchive), B_OK);
        BMessage archive;
        archive.AddMessage("Subelements", &neighbourarchive);
        archive.AddMessage("Subelements", &member);
        archive.AddMessage("Subelements", &neighbourarchive);
        archive.AddInt32("Number", 3);

        // Built from the member alone through its kind's own Instantiate, so any shortcut the
        // reader takes for a body it recognises is held to that result. Null means that the kind
        // is unknown.
        primitivef *expected = byitsgtype(&member);
        for (bool flattened : {false, true}) {
            SCOPED_TRACE(flattened ? "unflattened" : "built");
            BMessage read = archive;
            if (flattened) {
                // The loop variable hides the function of the same name, so the call needs the
                // global qualifier.
                ASSERT_EQ(read.Unflatten(::flattened(archive)), B_OK);
            }
            for (auto fallback : {static_cast<primitivef *(*)(BMessage *)>(nullptr), nokind}) {
                gFallbackSaw.clear();
                aggregatef  rebuilt(&read, fallback);
                const int32 middle = expected != nullptr ? 1 : -1;
                // A member that can be built gives 3 entries. Otherwise a fallback that returns
                // null skips it and leaves both neighbours, 2 entries, while no fallback ends the
                // read after the first neighbour, 1 entry.
                ASSERT_EQ(rebuilt.CountItems(), middle > 0 ? 3 : fallback ? 2 : 1);
                EXPECT_EQ(vertexbits(memberat(&rebuilt, 0)), vertexbits(&neighbour));
                if (middle > 0) {
                    EXPECT_EQ(describe(memberat(&rebuilt, 1)), describe(expected));
                    EXPECT_EQ(vertexbits(memberat(&rebuilt, 1)), vertexbits(expected));
                }
                // The fallback may be asked only about a member whose kind no leaf matches. A
                // known kind with an unusual body must be built without it, so the log has to stay
                // empty then.
                const std::vector<std::string> saw = expected == nullptr && fallback
                                                         ? std::vector<std::string>{kindof(&member)}
                                                         : std::vector<std::string>{};
                EXPECT_EQ(gFallbackSaw, saw);
                for (int32 i = 0; i < rebuilt.CountItems(); ++i) delete memberat(&rebuilt, i);
            }
        }
        delete expected;
    }
}

// The writer's own bodies after a member the fallback reads while it moves
// and renumbers the archive's fields.
TEST_F(Reader, ReadsTheWritersBodiesOnWhenTheFallbackChangesTheArchive) {
    memberlayout point{"point"}, triangle{"triangle"};
    point.gtype = "POINT";
    point.classname = "pointf";
    point.coordbytes = 12;
    for (bool fromFlattened : {false, true}) {
        SCOPED_TRACE(fromFlattened ? "unflattened" : "built");
        BMessage archive;
        archive.AddInt32("first", 1);
        const BMessage written[] = {memberof(triangle), memberof(point)};
        addsub(archive, "MYSTERY", 1);
        archive.AddMessage("Subelements", &written[0]);
        addsub(archive, "MYSTERY", 2);
        archive.AddMessage("Subelements", &written[1]);
        archive.AddMessage("Subelements", &written[0]);
        archive.AddInt32("Number", 5);
        const std::unique_ptr<aggregatef> read = readwhilegrowing(archive, fromFlattened);
        aggregatef                       &rebuilt = *read;
        ASSERT_EQ(describe(&rebuilt), "A(X1,T,X2,P,T)");
        // Positions 1, 3 and 4 hold the bodies in the writer's form: triangle, point, triangle.
        // The other two are probes from the fallback and carry no vertices to compare.
        for (int32 i : {1, 3, 4}) {
            BMessage    member = written[i == 3 ? 1 : 0];
            primitivef *expected = byitsgtype(&member);
            EXPECT_EQ(vertexbits(memberat(&rebuilt, i)), vertexbits(expected)) << i;
            delete expected;
        }
        for (int32 i = 0; i < rebuilt.CountItems(); ++i) delete memberat(&rebuilt, i);
    }
}

TEST(AggregateRoundTrip, EveryVertexBitPatternComesBackInEachKind) {
    // Each float pattern at each place of each kind: the specials, and runs
    // of the patterns names and sizes are made of, which must not be taken
    // for them.
    std::vector<uint32> patterns = {0x00000000, 0x80000000, 0x7FC00000, 0xFFC00000, 0x7F800001,
                                    0x7FBFFFFF, 0xFFC12345, 0x7F800000, 0xFF800000, 0x00000001,
                                    0x807FFFFF, 0x7F7FFFFF, 0x49525441, 0x4E41494C, 0x00454C47,
                                    0x0000000C, 0x4B516E5F, 0x57415224};
    // Unsigned multiplication wraps, so this adds 64 spread patterns to the 18 above. With 82
    // patterns and three kinds the scene has 246 members.
    for (uint32 i = 0; i < 64; ++i) patterns.push_back(i * 0x9E3779B9u);
    std::vector<primitivef *> members;
    aggregatef                scene;
    for (size_t i = 0; i < patterns.size(); ++i) {
        // The start moves by one pattern with each i and wraps at the end, so over the whole run
        // each pattern reaches every one of a quad's twelve floats.
        auto v = [&](size_t k) {
            return vectorf(floatof(patterns[(i + k) % patterns.size()]),
                           floatof(patterns[(i + k + 1) % patterns.size()]),
                           floatof(patterns[(i + k + 2) % patterns.size()]));
        };
        members.push_back(new pointf(v(0)));
        members.push_back(new trianglef(v(0), v(3), v(6)));
        members.push_back(new quadf(v(0), v(3), v(6), v(9)));
    }
    for (primitivef *m : members) scene << m;
    BMessage archive;
    ASSERT_EQ(scene.Archive(&archive, true), B_OK);
    // One and two are the versions passed to flattened; zero stands for a plain copy of the
    // message that never goes through bytes.
    for (uint32 version : {1u, 2u, 0u}) {
        SCOPED_TRACE(version);
        BMessage read;
        if (version == 0) {
            read = archive;
        } else {
            ASSERT_EQ(read.Unflatten(flattened(archive, version)), B_OK);
        }
        primitivef *rebuilt = aggregatef::Instantiate(&read);
        ASSERT_EQ(static_cast<aggregatef *>(rebuilt)->CountItems(), scene.CountItems());
        for (int32 i = 0; i < scene.CountItems(); ++i) {
            SCOPED_TRACE(i);
            const aggregatef *back = static_cast<aggregatef *>(rebuilt);
            EXPECT_EQ(describe(memberat(back, i)), describe(memberat(&scene, i)));
            EXPECT_EQ(vertexbits(memberat(back, i)), vertexbits(memberat(&scene, i)));
        }
        freetree(rebuilt);
    }
    for (primitivef *m : members) delete m;
}

TEST_F(Reader, HandlesMalformedArchivesWithoutLosingWhatItRead) {
    struct Case {
        const char                     *name;
        std::function<void(BMessage &)> build;
        const char                     *without;      // read with no fallback
        const char                     *with;         // read with anykind
        std::vector<std::string>        fallbacksaw;  // by the read with anykind
    };
    // Together these fix the reader's limits. "Number" has to be a positive int32 or nothing is
    // read, it caps how many items are taken, and running out of items before it is reached simply
    // ends the read.
    std::vector<Case> cases = {
        {"no Number",
         [](BMessage &m) {
             addsub(m, "POINT");
             addsub(m, "TRIANGLE");
         },
         "A()",
         "A()",
         {}},
        {"a string Number",
         [](BMessage &m) {
             addsub(m, "POINT");
             m.AddString("Number", "1");
         },
         "A()",
         "A()",
         {}},
        {"an int64 Number",
         [](BMessage &m) {
             addsub(m, "POINT");
             m.AddInt64("Number", 1);
         },
         "A()",
         "A()",
         {}},
        {"a negative Number",
         [](BMessage &m) {
             addsub(m, "POINT");
             m.AddInt32("Number", -1);
         },
         "A()",
         "A()",
         {}},
        {"fewer Subelements than Number",
         [](BMessage &m) {
             addsub(m, "POINT");
             addsub(m, "TRIANGLE");
             m.AddInt32("Number", 5);
         },
         "A(P,T)",
         "A(P,T)",
         {}},
        {"more Subelements than Number",
         [](BMessage &m) {
             addsub(m, "POINT");
             addsub(m, "TRIANGLE");
             addsub(m, "QUAD");
             m.AddInt32("Number", 2);
         },
         "A(P,T)",
         "A(P,T)",
         {}},
        {"Subelements that are not messages",
         [](BMessage &m) {
             m.AddString("Subelements", "POINT");
             m.AddInt32("Number", 1);
         },
         "A()",
         "A()",
         {}},
        {"a sub-message without GType",
         [](BMessage &m) {
             addsub(m, "POINT");
             // A missing kind is treated like an unknown one: it ends the read without a fallback,
             // and with one it is handed over, here to become X5 from its tag.
             addsub(m, nullptr, 5);
             addsub(m, "QUAD");
             m.AddInt32("Number", 3);
         },
         "A(P)",
         "A(P,X5,Q)",
         {"<none>"}},
        {"a GType that is not a string",
         [](BMessage &m) {
             // Built by hand because addsub can only write a string. It has no "Tag", so the
             // fallback makes X0 of it.
             BMessage sub(kSubelementWhat);
             sub.AddInt32("GType", 1);
             m.AddMessage("Subelements", &sub);
             addsub(m, "POINT");
             m.AddInt32("Number", 2);
         },
         "A()",
         "A(X0,P)",
         {"<none>"}},
        {"an unknown kind inside a nested aggregate",
         [](BMessage &m) {
             // The fallback is not passed down to nested aggregates. The inner read ends at its
             // mystery with only the triangle, the outer read goes on to the last point, and the
             // log stays empty even with anykind.
             BMessage nested(kSubelementWhat);
             nested.AddString("GType", "AGGREGATE");
             addsub(nested, "TRIANGLE");
             addsub(nested, "MYSTERY");
             addsub(nested, "POINT");
             nested.AddInt32("Number", 3);
             addsub(m, "QUAD");
             m.AddMessage("Subelements", &nested);
             addsub(m, "POINT");
             m.AddInt32("Number", 3);
         },
         "A(Q,A(T),P)",
         "A(Q,A(T),P)",
         {}},
    };
    // Near misses of every kind string: only the whole, exact item matches,
    // its size included, so a kind string followed inside its item by more
    // bytes ("POINT\0X") is not that kind either.
    static const std::string nearmisses[] = {"point",
                                             "Point",
                                             "POINTS",
                                             "POIN",
                                             "TRIANGLE ",
                                             "TRIANGL",
                                             "quad",
                                             "QUADS",
                                             "QUA",
                                             "aggregate",
                                             "AGGREGATEX",
                                             "AGGREGAT",
                                             "",
                                             std::string("POINT\0X", 7),
                                             std::string("POINT\0", 6),
                                             std::string("TRIANGLE\0", 9),
                                             std::string("QUAD\0QUAD", 9),
                                             std::string("AGGREGATE\0junk", 14)};
    for (const std::string &kind : nearmisses) {
        // One terminator is added to each, so the empty string becomes an item of a single null
        // byte and not a missing field, and the "POINT" that already ends in a null gets a second
        // one.
        const std::string item = kind + '\0';
        // The name pointers stay valid because the strings are static, while the lambda copies
        // item, which ends with each turn of the loop. Cut at the first null, kind.c_str() is also
        // what kindof logs for the item.
        cases.push_back({kind.c_str(),
                         [item](BMessage &m) {
                             addsub(m, "TRIANGLE");
                             addsubitem(m, item, 9);
                             addsub(m, "QUAD");
                             m.AddInt32("Number", 3);
                         },
                         "A(T)",
                         "A(T,X9,Q)",
                         {kind.c_str()}});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BMessage archive;
        c.build(archive);

        primitivef *without = aggregatef::Instantiate(&archive);
        EXPECT_EQ(describe(without), c.without);
        freetree(without);

        // The constructor without a fallback must read exactly what Instantiate reads.
        aggregatef *nullfallback = new aggregatef(&archive);
        EXPECT_EQ(describe(nullfallback), c.without);
        freetree(nullfallback);

        // Cleared just before the only read that has a fallback, so the log compared below belongs
        // to this case alone.
        gFallbackSaw.clear();
        primitivef *with = new aggregatef(&archive, anykind);
        EXPECT_EQ(describe(with), c.with);
        EXPECT_EQ(gFallbackSaw, c.fallbacksaw);
        freetree(with);
    }
}
