// SPDX-License-Identifier: MIT
// Items kept in a short form: a leaf that repeats a numbered layout, and
// items written in place with a built header. Whatever way a message came
// to keep them so (adds, adds into open items, Unflatten of either
// version), every way of reading it gives the bytes a message built by
// AddMessage, which keeps every item as it flattens, gives. The program
// links its own copy of the platform layer, to see how each item is kept.
#include "LeafLayouts.h"
#include "MessageContent.h"

#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kit::StoredItem;

// A member as an archive writes it: two strings, then its vertex bytes.
BMessage Leaf(uint32 seed, const char *kind = "TRIANGLE", int32 floats = 9) {
    BMessage leaf(0x4B516E5F);
    leaf.AddString("class", "trianglef");
    leaf.AddString("GType", kind);
    std::vector<float> coords(static_cast<size_t>(floats));
    for (int32 i = 0; i < floats; ++i) {
        const uint32 bits = seed * 0x9E3779B1u + static_cast<uint32>(i) * 0x85EBCA6Bu;
        std::memcpy(&coords[static_cast<size_t>(i)], &bits, 4);
    }
    EXPECT_EQ(leaf.AddData("Coords", B_RAW_TYPE, coords.data(), floats * 4), B_OK);
    return leaf;
}

std::string Body(const BMessage &m) {
    std::string v1;
    EXPECT_EQ(m.Flatten(1, &v1), B_OK);
    return v1.substr(8);
}

// The members of one field: runs of one layout, with a member of another
// kind and one with another string size between them.
std::vector<BMessage> Members(uint32 count) {
    std::vector<BMessage> members;
    for (uint32 i = 0; i < count; ++i) {
        if (i % 7 == 3) {
            members.push_back(Leaf(i, "QUAD", 12));
        } else if (i % 11 == 5) {
            members.push_back(Leaf(i, "TRIANGLE!"));
        } else {
            members.push_back(Leaf(i));
        }
    }
    return members;
}

// The message of every form below: a string, the members at the top level,
// and the same members again inside two levels of nested messages.
BMessage Reference(const std::vector<BMessage> &members) {
    BMessage m(0x5245465F);
    m.AddString("name", "scene");
    for (const BMessage &member : members) m.AddMessage("Subelements", &member);
    BMessage inner(2), outer(3);
    for (const BMessage &member : members) inner.AddMessage("Subelements", &member);
    outer.AddInt32("Number", 7);
    outer.AddMessage("Subelements", &inner);
    outer.AddMessage("Subelements", &inner);
    m.AddMessage("Nested", &outer);
    return m;
}

BMessage ByBodies(const std::vector<BMessage> &members) {
    BMessage m(0x5245465F);
    m.AddString("name", "scene");
    for (const BMessage &member : members) {
        const std::string body = Body(member);
        EXPECT_EQ(m.AddMessageBody("Subelements", body.data(), static_cast<int32>(body.size())),
                  B_OK);
    }
    return m;
}

BMessage InPlace(const std::vector<BMessage> &members) {
    BMessage m = ByBodies(members);
    EXPECT_EQ(m.BeginMessage("Nested", 3), B_OK);
    m.AddInt32("Number", 7);
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(m.BeginMessage("Subelements", 2), B_OK);
        for (const BMessage &member : members) {
            const std::string body = Body(member);
            EXPECT_EQ(m.AddMessageBody("Subelements", body.data(), static_cast<int32>(body.size())),
                      B_OK);
        }
        EXPECT_EQ(m.EndMessage(), B_OK);
    }
    EXPECT_EQ(m.EndMessage(), B_OK);
    return m;
}

BMessage Unflattened(const BMessage &from, uint32 version) {
    std::string bytes;
    EXPECT_EQ(from.Flatten(version, &bytes), B_OK);
    BMessage m;
    EXPECT_EQ(m.Unflatten(bytes), B_OK);
    return m;
}

// How many items of the field are kept as a leaf of a layout, and how many
// with a built header.
std::pair<int, int> Forms(const BMessage &m, const char *name) {
    // The content is only read.
    const kit::MessageContent &content = kit::ContentOf(const_cast<BMessage &>(m));
    const kit::Field          *f = content.FindField(name);
    if (f == nullptr || f->slotted != kit::kStoredSlots) return {0, 0};
    int leaves = 0, built = 0;
    for (uint32 k = 0; k < f->count; ++k) {
        const StoredItem item = content.StoredAt(*f, k);
        leaves += item.form == StoredItem::kLeaf;
        built += item.header == kit::kBuiltHeader;
    }
    return {leaves, built};
}

// Every read of the message, as bytes.
std::vector<std::string> Reads(const BMessage &m) {
    std::vector<std::string> reads;
    std::string              v1, v2;
    EXPECT_EQ(m.Flatten(1, &v1), B_OK);
    EXPECT_EQ(m.Flatten(&v2), B_OK);
    reads.push_back(v1);
    reads.push_back(v2);
    reads.push_back(std::to_string(m.FlattenedSize()) + " " + std::to_string(m.FlattenedSize(1)));
    std::ostringstream listing;
    m.PrintToStream(listing);
    reads.push_back(listing.str());
    // Every pointer FindData hands out stays valid through the finds after
    // it and through adds to another field.
    std::vector<std::pair<const void *, int32>> found;
    for (const char *name : {"Subelements", "Nested"}) {
        int32     count = 0;
        type_code type;
        if (m.GetInfo(name, &type, &count) != B_OK) continue;
        for (int32 i = 0; i < count; ++i) {
            const void *data;
            int32       size;
            EXPECT_EQ(m.FindData(name, B_MESSAGE_TYPE, i, &data, &size), B_OK);
            found.emplace_back(data, size);
            std::string copy(static_cast<size_t>(size), '\0');
            int32       copied = -1;
            EXPECT_EQ(m.CopyData(name, B_MESSAGE_TYPE, i, &copy[0], size, &copied), B_OK);
            EXPECT_EQ(copied, size);
            reads.push_back(copy);
            BMessage sub;
            EXPECT_EQ(m.FindMessage(name, i, &sub), B_OK);
            reads.push_back(Body(sub));
        }
    }
    for (const auto &f : found)
        reads.emplace_back(static_cast<const char *>(f.first), static_cast<size_t>(f.second));
    BMessage copy(m), assigned;
    assigned = m;
    reads.push_back(Body(copy));
    reads.push_back(Body(assigned));
    return reads;
}

TEST(StoredItems, EveryFormReadsAsTheMessageAddMessageBuilds) {
    const std::vector<BMessage> members = Members(60);
    const BMessage              reference = Reference(members);
    const BMessage              built = InPlace(members);
    struct Case {
        const char *how;
        BMessage    message;
        bool        shortTop;
    };
    Case cases[] = {
        {"added as bodies, then in place", built, true},
        {"read from version 2", Unflattened(built, 2), true},
        {"read from version 1", Unflattened(built, 1), false},
        {"version 2 of AddMessage's", Unflattened(reference, 2), true},
    };
    const std::vector<std::string> expected = Reads(reference);
    for (Case &c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(Reads(c.message), expected);
        const std::pair<int, int> top = Forms(c.message, "Subelements");
        if (c.shortTop) {
            EXPECT_GT(top.first, 30) << "most members kept short";
        } else {
            EXPECT_EQ(top, (std::pair<int, int>{0, 0}));
        }
        // The nested members are short too, read in place or found.
        BMessage nested, inner;
        ASSERT_EQ(c.message.FindMessage("Nested", &nested), B_OK);
        ASSERT_EQ(nested.FindMessage("Subelements", 1, &inner), B_OK);
        if (c.shortTop) {
            EXPECT_GT(Forms(inner, "Subelements").first, 30);
        }
        BMessage expectedInner(2);
        for (const BMessage &member : members) expectedInner.AddMessage("Subelements", &member);
        EXPECT_EQ(Body(inner), Body(expectedInner));
    }
}

// Adds after reads, removals and copies keep every item's bytes.
TEST(StoredItems, ChangesKeepTheOtherItems) {
    const std::vector<BMessage> members = Members(30);
    BMessage                    m = InPlace(members), reference = Reference(members);
    for (BMessage *target : {&m, &reference}) {
        // A found body added back, from the message's own storage.
        const void *data;
        int32       size;
        ASSERT_EQ(target->FindData("Subelements", B_MESSAGE_TYPE, 4, &data, &size), B_OK);
        ASSERT_EQ(target->AddMessageBody("Subelements", data, size), B_OK);
        // The add changed the message: the pointer is found again.
        ASSERT_EQ(target->FindData("Subelements", B_MESSAGE_TYPE, 4, &data, &size), B_OK);
        ASSERT_EQ(target->AddMessageBody("Again", data, size), B_OK);
        ASSERT_EQ(target->RemoveName("name"), B_OK);
        BMessage found;
        ASSERT_EQ(target->FindMessage("Nested", &found), B_OK);
        ASSERT_EQ(target->FindData("Subelements", B_MESSAGE_TYPE, 4, &data, &size), B_OK);
        ASSERT_EQ(found.AddMessageBody("Subelements", data, size), B_OK);
        ASSERT_EQ(target->AddMessage("Found", &found), B_OK);
    }
    EXPECT_EQ(Reads(m), Reads(reference));
    EXPECT_EQ(Body(m), Body(reference));

    // Removing a field large enough to have the rest rewritten keeps the
    // short forms as they are.
    const std::string big(1 << 16, 'b');
    for (BMessage *target : {&m, &reference}) {
        ASSERT_EQ(target->AddData("big", B_RAW_TYPE, big.data(), int32(big.size())), B_OK);
        ASSERT_EQ(target->RemoveName("big"), B_OK);
    }
    EXPECT_GT(Forms(m, "Subelements").first, 20);
    EXPECT_EQ(Reads(m), Reads(reference));
}

TEST(StoredItems, CopyDataSaysHowMuchRoomItNeeds) {
    BMessage          m = ByBodies(Members(3));
    const std::string expected = Body(Members(3)[1]);
    char              small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int32             size = 0;
    EXPECT_EQ(m.CopyData("Subelements", B_MESSAGE_TYPE, 1, small, sizeof small, &size),
              B_BAD_VALUE);
    EXPECT_EQ(size, static_cast<int32>(expected.size()));
    EXPECT_EQ(small[0], 1) << "nothing written";
    EXPECT_EQ(m.CopyData("Subelements", B_MESSAGE_TYPE, 1, nullptr, 0, &size), B_BAD_VALUE);
    EXPECT_EQ(m.CopyData("Subelements", B_MESSAGE_TYPE, 9, small, 8, &size), B_BAD_INDEX);
    EXPECT_EQ(m.CopyData("Subelements", B_INT32_TYPE, 1, small, 8, &size), B_BAD_TYPE);
    EXPECT_EQ(m.CopyData("name", B_STRING_TYPE, 0, small, 8, &size), B_OK);
    EXPECT_STREQ(small, "scene");
}

// A compact input whose members change a string midway: the member after
// a short one that reads it in full writes that one out first.
TEST(StoredItems, ASiblingThatDiffersReadsTheShortOneBeforeIt) {
    BMessage m(1);
    for (const char *kind : {"AAAA", "AAAA", "AAAA", "BBBB", "BBBB", "BBBB", "AAAA"}) {
        BMessage leaf = Leaf(static_cast<uint32>(kind[0]), kind);
        ASSERT_EQ(m.AddMessage("m", &leaf), B_OK);
    }
    const BMessage read = Unflattened(m, 2);
    EXPECT_EQ(Reads(read), Reads(m));
    EXPECT_GE(Forms(read, "m").first, 2);
}

// Layouts the table does not number are kept in full: a fixed-size string
// item, a body over the size a layout holds, and any once the table is
// full (which this program fills; each test runs in a process of its own).
TEST(StoredItems, LeavesNoLayoutNumbersAreKeptInFull) {
    BMessage fixedString(1), large(1);
    for (uint32 i = 0; i < 4; ++i) {
        BMessage leaf = Leaf(i);
        leaf.AddData("tag", B_STRING_TYPE, i % 2 ? "ab" : "cd", 3, true);
        std::string body = Body(leaf);
        ASSERT_EQ(fixedString.AddMessageBody("m", body.data(), int32(body.size())), B_OK);
        BMessage big = Leaf(i);
        big.AddString("pad", std::string(kit::leaflayouts::kMaxLayoutBody, 'x'));
        body = Body(big);
        ASSERT_EQ(large.AddMessageBody("m", body.data(), int32(body.size())), B_OK);
    }
    EXPECT_EQ(Forms(fixedString, "m").first, 0);
    EXPECT_EQ(Forms(large, "m").first, 0);
    EXPECT_EQ(Forms(Unflattened(fixedString, 2), "m").first, 0);

    BMessage              many(1);
    std::vector<BMessage> reference;
    for (uint32 i = 0; i < kit::leaflayouts::kMaxLayouts + 50; ++i) {
        BMessage leaf = Leaf(i, ("K" + std::to_string(i)).c_str());
        for (int copy = 0; copy < 2; ++copy) {
            const std::string body = Body(leaf);
            ASSERT_EQ(many.AddMessageBody("m", body.data(), int32(body.size())), B_OK);
        }
        reference.push_back(leaf);
    }
    const std::pair<int, int> forms = Forms(many, "m");
    EXPECT_GT(forms.first, 1000);
    EXPECT_LT(forms.first, int(2 * (kit::leaflayouts::kMaxLayouts + 50)));
    BMessage expected(1);
    for (const BMessage &leaf : reference) {
        expected.AddMessage("m", &leaf);
        expected.AddMessage("m", &leaf);
    }
    EXPECT_EQ(Reads(many), Reads(expected));
    EXPECT_EQ(Reads(Unflattened(many, 2)), Reads(expected));
}

// --- runs of bodies that differ in a piece

// A member's body less its vertices, and where they lie: "Coords" is its
// last field.
struct Template {
    std::string body;
    int32       at;
    int32       size;
};

Template TemplateOf(const BMessage &member) {
    const std::string body = Body(member);
    const void       *coords;
    int32             size = 0;
    EXPECT_EQ(member.FindData("Coords", B_RAW_TYPE, &coords, &size), B_OK);
    return {body, static_cast<int32>(body.size()) - size, size};
}

// Whether b is a's body but for its vertices.
bool SameKind(const Template &a, const Template &b) {
    return a.body.size() == b.body.size() && a.at == b.at &&
           a.body.compare(0, size_t(a.at), b.body, 0, size_t(b.at)) == 0;
}

// The members added as runs of one kind each, with the first member of the
// run's body as the template, and the vertices of each as its piece.
void AddRuns(BMessage &m, const char *name, const std::vector<BMessage> &members) {
    for (size_t first = 0; first < members.size();) {
        const Template           t = TemplateOf(members[first]);
        std::vector<std::string> vertices;
        for (size_t k = first; k < members.size(); ++k) {
            const Template other = TemplateOf(members[k]);
            if (!SameKind(t, other)) break;
            vertices.push_back(other.body.substr(size_t(other.at)));
        }
        std::vector<const void *> pieces;
        for (const std::string &v : vertices) pieces.push_back(v.data());
        int32 added = -1;
        ASSERT_EQ(m.AddMessageBodies(name, t.body.data(), int32(t.body.size()), t.at, t.size,
                                     pieces.data(), int32(pieces.size()), &added),
                  B_OK);
        ASSERT_EQ(added, int32(pieces.size()));
        first += pieces.size();
    }
}

BMessage ByRuns(const std::vector<BMessage> &members) {
    BMessage m(0x5245465F);
    m.AddString("name", "scene");
    AddRuns(m, "Subelements", members);
    EXPECT_EQ(m.BeginMessage("Nested", 3), B_OK);
    m.AddInt32("Number", 7);
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(m.BeginMessage("Subelements", 2), B_OK);
        AddRuns(m, "Subelements", members);
        EXPECT_EQ(m.EndMessage(), B_OK);
    }
    EXPECT_EQ(m.EndMessage(), B_OK);
    return m;
}

// Every run of members, read from each index on, with each kind's
// template: as many as are of that kind in a row, with their vertices.
void ExpectRunsRead(const BMessage &m, const char *name, const std::vector<BMessage> &members) {
    for (size_t index = 0; index < members.size(); ++index) {
        const Template t = TemplateOf(members[index]);
        for (int32 count : {1, 5, 64}) {
            std::string expected;
            int32       run = 0;
            for (size_t k = index; k < members.size() && run < count; ++k, ++run) {
                const Template other = TemplateOf(members[k]);
                if (!SameKind(t, other)) break;
                expected += other.body.substr(size_t(other.at));
            }
            std::string pieces(size_t(count * t.size), '\0');
            int32       copied = -1;
            ASSERT_EQ(m.CopyMessagePieces(name, int32(index), t.body.data(), int32(t.body.size()),
                                          t.at, t.size, &pieces[0], count, &copied),
                      B_OK);
            ASSERT_EQ(copied, run) << "from " << index;
            EXPECT_EQ(pieces.substr(0, expected.size()), expected) << "from " << index;
        }
    }
}

// A run reads and flattens as the members added one by one, and is kept
// short, at the top and in open items; read back by runs, every way a
// message holds its members gives their vertices.
TEST(StoredItems, RunsAddAndReadAsTheirMembersOneByOne) {
    const std::vector<BMessage> members = Members(150);
    const BMessage              runs = ByRuns(members);
    EXPECT_EQ(Reads(runs), Reads(Reference(members)));
    EXPECT_EQ(Reads(runs), Reads(InPlace(members)));
    EXPECT_GT(Forms(runs, "Subelements").first, 100);
    BMessage nested, inner;
    ASSERT_EQ(runs.FindMessage("Nested", &nested), B_OK);
    ASSERT_EQ(nested.FindMessage("Subelements", 1, &inner), B_OK);
    EXPECT_GT(Forms(inner, "Subelements").first, 100);

    const BMessage forms[] = {runs, Unflattened(runs, 2), Unflattened(runs, 1), Reference(members)};
    for (const BMessage &m : forms) {
        ExpectRunsRead(m, "Subelements", members);
        ASSERT_EQ(m.FindMessage("Nested", &nested), B_OK);
        ASSERT_EQ(nested.FindMessage("Subelements", 0, &inner), B_OK);
        ExpectRunsRead(inner, "Subelements", members);
    }
}

// Bodies that could differ in more than fixed-size items are added one by
// one, each checked: a piece over a string or a header, a body that nests a
// message. The adds stop at the first body refused, and say how many went
// in; the bytes may lie in the message itself.
TEST(StoredItems, RunsOfOtherPiecesAreAddedBodyByBody) {
    const Template    t = TemplateOf(Leaf(1));
    const size_t      kind = t.body.find("TRIANGLE");
    const std::string good[] = {"TRIANGLX", "TRIANGLY"};
    const void       *strings[] = {good[0].data(), good[1].data(), "\x01\x02\x03\x04"};
    BMessage          m(1), expected(1);
    int32             added = -1;
    ASSERT_EQ(m.AddMessageBodies("m", t.body.data(), int32(t.body.size()), int32(kind), 8, strings,
                                 2, &added),
              B_OK);
    EXPECT_EQ(added, 2);
    for (const std::string &g : good) {
        const std::string body = t.body.substr(0, kind) + g + t.body.substr(kind + 8);
        ASSERT_EQ(expected.AddMessageBody("m", body.data(), int32(body.size())), B_OK);
    }
    EXPECT_EQ(Reads(m), Reads(expected));

    // The second piece breaks its body's field count.
    const void *counts[] = {t.body.data() + 4, "\x7F\x7F\x7F\x7F", t.body.data() + 4};
    ASSERT_EQ(m.AddMessageBodies("m", t.body.data(), int32(t.body.size()), 4, 4, counts, 3, &added),
              B_BAD_DATA);
    EXPECT_EQ(added, 1);
    ASSERT_EQ(expected.AddMessageBody("m", t.body.data(), int32(t.body.size())), B_OK);
    EXPECT_EQ(Reads(m), Reads(expected));

    // A body nesting a message, its piece in the nested one's vertices.
    BMessage       outer(5);
    const BMessage leaf = Leaf(2);
    outer.AddMessage("leaf", &leaf);
    const std::string nests = Body(outer);
    const std::string coords = Body(Leaf(2)).substr(size_t(t.at));
    const size_t      inside = nests.find(coords);
    ASSERT_NE(inside, std::string::npos);
    const std::string other(coords.size(), '\x11');
    const void       *nestedPieces[] = {other.data(), coords.data()};
    ASSERT_EQ(m.AddMessageBodies("n", nests.data(), int32(nests.size()), int32(inside),
                                 int32(coords.size()), nestedPieces, 2, &added),
              B_OK);
    EXPECT_EQ(added, 2);
    for (const void *piece : nestedPieces) {
        std::string body = nests;
        body.replace(inside, coords.size(), static_cast<const char *>(piece), coords.size());
        ASSERT_EQ(expected.AddMessageBody("n", body.data(), int32(body.size())), B_OK);
    }
    EXPECT_EQ(Reads(m), Reads(expected));

    // The body and the pieces found in the message itself, whose bytes the
    // adds move: an item AddMessage keeps as it flattens.
    for (BMessage *target : {&m, &expected}) {
        ASSERT_EQ(target->AddMessage("own", &leaf), B_OK);
        const void *found;
        int32       size;
        ASSERT_EQ(target->FindData("own", B_MESSAGE_TYPE, 0, &found, &size), B_OK);
        const char *bytes = static_cast<const char *>(found);
        if (target == &m) {
            const void *own[] = {bytes + t.at, bytes + t.at, bytes + t.at};
            ASSERT_EQ(m.AddMessageBodies("m", bytes, size, t.at, t.size, own, 3, &added), B_OK);
            EXPECT_EQ(added, 3);
        } else {
            const std::string copy(bytes, size_t(size));
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(expected.AddMessageBody("m", copy.data(), size), B_OK);
        }
    }
    EXPECT_EQ(Reads(m), Reads(expected));
}

TEST(StoredItems, RunsRefuseWhatTheirAddsRefuse) {
    const Template    t = TemplateOf(Leaf(3));
    const std::string v(size_t(t.size), '\x22');
    const void       *pieces[] = {v.data(), v.data()};
    const void       *withNull[] = {v.data(), nullptr};
    const char       *b = t.body.data();
    const int32       n = int32(t.body.size());
    BMessage          m(1);
    m.AddInt32("number", 1);
    const std::string before = Body(m);
    int32             added = -1;
    EXPECT_EQ(m.AddMessageBodies(nullptr, b, n, t.at, t.size, pieces, 2, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", nullptr, n, t.at, t.size, pieces, 2, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", b, -1, 0, 0, pieces, 2, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, -1, 4, pieces, 2, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, t.at, t.size + 1, pieces, 2, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, n + 1, 0, pieces, 2, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, t.at, t.size, pieces, -1, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, t.at, t.size, nullptr, 1, &added), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, t.at, t.size, withNull, 2, &added), B_BAD_VALUE);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(m.AddMessageBodies("number", b, n, t.at, t.size, pieces, 2, &added), B_BAD_TYPE);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, t.at, t.size, pieces, 0, &added), B_OK);
    EXPECT_EQ(Body(m), before);

    // Too deep for a leaf, however many open items past the limit.
    for (int32 i = 0; i < BMessage::kMaxNestingDepth - 1; ++i)
        ASSERT_EQ(m.BeginMessage("open", 2), B_OK);
    EXPECT_EQ(m.AddMessageBodies("m", b, n, t.at, t.size, pieces, 2, &added), B_BAD_DATA);
    EXPECT_EQ(added, 0);

    const BMessage filled = ByRuns(Members(10));
    char           out[64];
    int32          copied = -1;
    EXPECT_EQ(filled.CopyMessagePieces("none", 0, b, n, t.at, t.size, out, 1, &copied),
              B_NAME_NOT_FOUND);
    EXPECT_EQ(filled.CopyMessagePieces("name", 0, b, n, t.at, t.size, out, 1, &copied), B_BAD_TYPE);
    EXPECT_EQ(filled.CopyMessagePieces("Subelements", 10, b, n, t.at, t.size, out, 1, &copied),
              B_BAD_INDEX);
    EXPECT_EQ(filled.CopyMessagePieces("Subelements", -1, b, n, t.at, t.size, out, 1, &copied),
              B_BAD_INDEX);
    EXPECT_EQ(filled.CopyMessagePieces("Subelements", 0, b, n, t.at, t.size + 1, out, 1, &copied),
              B_BAD_VALUE);
    EXPECT_EQ(filled.CopyMessagePieces("Subelements", 0, b, n, t.at, t.size, nullptr, 1, &copied),
              B_BAD_VALUE);
    EXPECT_EQ(filled.CopyMessagePieces("Subelements", 0, b, n, t.at, t.size, out, 1, nullptr),
              B_BAD_VALUE);
    EXPECT_EQ(filled.CopyMessagePieces("Subelements", 0, b, n, t.at, t.size, out, -1, &copied),
              B_BAD_VALUE);
    // Another kind's body matches none.
    const Template quad = TemplateOf(Leaf(0, "QUAD", 12));
    EXPECT_EQ(filled.CopyMessagePieces("Subelements", 0, quad.body.data(), int32(quad.body.size()),
                                       quad.at, quad.size, out, 1, &copied),
              B_OK);
    EXPECT_EQ(copied, 0);
}

// Threads number layouts at once; each message reads back as its own.
TEST(StoredItems, ThreadsNumberLayoutsTogether) {
    std::vector<std::thread> threads;
    std::vector<int>         good(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &good] {
            for (int round = 0; round < 20; ++round) {
                BMessage m(1), expected(1);
                for (uint32 i = 0; i < 40; ++i) {
                    BMessage leaf =
                        Leaf(i, ("T" + std::to_string((t * 20 + round + i) % 64)).c_str());
                    const std::string body = Body(leaf);
                    m.AddMessageBody("m", body.data(), int32(body.size()));
                    expected.AddMessage("m", &leaf);
                }
                good[size_t(t)] +=
                    Body(m) == Body(expected) && Body(Unflattened(m, 2)) == Body(expected);
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(good, std::vector<int>(8, 20));
}

}  // namespace
