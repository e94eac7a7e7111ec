// SPDX-License-Identifier: MIT
// The compact form: layouts written once, read back, refused when malformed,
// and the stored files of earlier versions.
#include <Message.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MessageTesting.h"

namespace {

// Repetition the compact form refers to: triangles of one layout, one with
// a string of its own, an aggregate of them nested inside, and a message
// that follows a sibling of another layout.
BMessage CompactScene() {
    BMessage scene(kWhat);
    scene.AddString("class", "aggregatef");
    for (int i = 0; i < 4; ++i)
        scene.AddMessage("Subelements", Triangle(static_cast<float>(i)).get());
    BMessage odd(kWhat);
    odd.AddString("class", "primitivef");
    odd.AddString("GType", "TRIANGLF");
    const float v[9] = {-0.0f, 1, 2, 3, 4, 5, 6, 7, 8};
    odd.AddData("Coords", B_RAW_TYPE, v, sizeof v, true, 1);
    odd.AddString("class", "trianglef");
    scene.AddMessage("Subelements", &odd);
    BMessage inner(kWhat);
    for (int i = 0; i < 3; ++i) inner.AddMessage("Subelements", Triangle(1e-40f * i).get());
    scene.AddMessage("Subelements", &inner);
    scene.AddMessage("Subelements", &inner);
    scene.AddMessage("Subelements", Triangle(7).get());
    return scene;
}

TEST(MessageCompact, WritesRepeatedLayoutsOnceAndReadsThemBack) {
    const BMessage    scene = CompactScene();
    const std::string compact = flattened(scene), plain = flattened(scene, 1);
    EXPECT_EQ(scene.FlattenedSize(), static_cast<ssize_t>(compact.size()));
    EXPECT_LT(compact.size(), plain.size());
    // A triangle like the one before it takes its 36 bytes of vertices, a
    // mode byte and a byte of bits.
    BMessage flat(kWhat);
    for (int i = 0; i < 100; ++i)
        flat.AddMessage("Subelements", Triangle(static_cast<float>(i)).get());
    EXPECT_EQ(flattened(flat).size(),
              flattened(*Triangle(0), 1).size() + 1 + 99 * 38 + 10 + 14 + 12);
    ExpectCompactRoundTrip(flat);
    ExpectCompactRoundTrip(scene);
    ExpectCompactRoundTrip(Everything());
    BMessage empty(7);
    ExpectCompactRoundTrip(empty);
}

// Two sibling messages of one header whose only field differs in its name's
// size: the longer name must not be compared past the end of the shorter
// one's body, here the last bytes of the message's storage.
TEST(MessageCompact, ComparesSiblingFieldNamesOnlyWithinTheBodies) {
    for (bool longerFirst : {true, false}) {
        SCOPED_TRACE(longerFirst ? "the longer name first" : "the shorter name first");
        BMessage longer(5), shorter(5);
        longer.AddInt8(std::string(200, 'n').c_str(), 1);
        shorter.AddInt8("n", 1);
        BMessage parent(kWhat);
        parent.AddMessage("m", longerFirst ? &longer : &shorter);
        parent.AddMessage("m", longerFirst ? &shorter : &longer);
        // Read back from its own bytes, the message's storage holds the
        // last body at its very end.
        BMessage readback;
        ASSERT_EQ(readback.Unflatten(flattened(parent, 1)), B_OK);
        ExpectCompactRoundTrip(readback);
    }
}

// Siblings whose first fields differ only in the length of their names: the
// comparison of their layouts reads no byte past the shorter one, which
// ends the unflattened bytes (AddressSanitizer sees any read past them).
TEST(MessageCompact, ComparesSiblingsOfShorterNamesWithinTheirBytes) {
    const std::string longName = Body(1, 1, FieldStart(B_INT8_TYPE, 1, 1, "a long name") + "x");
    const std::string shortName = Body(1, 1, FieldStart(B_INT8_TYPE, 1, 1, "a") + "y");
    const std::string bytes = MembersMessage({longName, shortName});
    BMessage          m;
    ASSERT_EQ(m.Unflatten(bytes.data(), ssize_t(bytes.size())), B_OK);
    ExpectCompactRoundTrip(m);
    EXPECT_EQ(flattened(m, 1), bytes);
}

TEST(MessageCompact, RefusesTheCompactFormTruncatedOrFlippedAtEveryByte) {
    const std::string flat = flattened(CompactScene());
    ASSERT_EQ(flat[4], 2);
    for (size_t n = 0; n < flat.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectRefused(flat.substr(0, n));
    }
    for (size_t i = 8; i < flat.size(); ++i) {
        std::string bytes = flat;
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        BMessage m;
        if (m.Unflatten(bytes) == B_OK)
            ExpectCompactRoundTrip(m);
        else
            EXPECT_TRUE(m.IsEmpty()) << i;
    }
}

TEST(MessageCompact, WritesVersionOneWhereReadingWouldExpandPastTheBound) {
    // Siblings of one long string each: a byte or two apiece in the compact
    // form, which a reader would refuse to expand.
    BMessage          sub(kWhat);
    const std::string text(2000, 'x');
    sub.AddString("text", text.c_str());
    BMessage m(kWhat);
    for (int i = 0; i < 50; ++i) m.AddMessage("m", &sub);
    const std::string bytes = flattened(m);
    EXPECT_EQ(bytes, flattened(m, 1));
    EXPECT_EQ(m.FlattenedSize(), static_cast<ssize_t>(bytes.size()));
    BMessage back;
    ASSERT_EQ(back.Unflatten(bytes), B_OK);
    EXPECT_EQ(flattened(back, 1), bytes);
}

// Flatten writes as it measures: into a buffer it checks the room as it
// goes, and a string grows as the bytes come. Every room short of the size
// is refused; at the size or more the bytes are those of the string form,
// and nothing past the room or past the bytes is touched. guessed has a
// sibling tried as like the one before it, whose bits (100 bytes) are
// written before its first field header differs: far longer than the
// sibling written in their place, which ends the bytes.
TEST(MessageCompact, FlattensIntoAnyRoomAndAnyStringAlike) {
    BMessage expanding(kWhat), distinct(kWhat), flat(kWhat), guessed(kWhat);
    BMessage strings(kWhat), other(kWhat);
    for (int i = 0; i < 800; ++i) strings.AddString("s", "");
    other.AddInt32("n", 1);
    for (const BMessage *sibling : {&strings, &strings, &other}) guessed.AddMessage("m", sibling);
    BMessage sub(kWhat);
    sub.AddString("text", std::string(2000, 'x').c_str());
    for (int i = 0; i < 50; ++i) expanding.AddMessage("m", &sub);
    for (int i = 0; i < 40; ++i) {
        BMessage one(kWhat);
        one.AddInt32(("field" + std::to_string(i)).c_str(), i);
        distinct.AddMessage("m", &one);
    }
    for (int i = 0; i < 30; ++i)
        flat.AddMessage("Subelements", Triangle(static_cast<float>(i % 3)).get());
    for (const BMessage *m : {&flat, &distinct, &expanding, &guessed}) {
        for (uint32 version : {1u, 2u}) {
            SCOPED_TRACE(version);
            std::string expected;
            ASSERT_EQ(m->Flatten(version, &expected), B_OK);
            const ssize_t size = m->FlattenedSize(version);
            ASSERT_EQ(size, static_cast<ssize_t>(expected.size()));
            for (const std::string &start :
                 {std::string(), std::string(3, 'j'), std::string(expected.size() * 3, 'j')}) {
                std::string out = start;
                ASSERT_EQ(m->Flatten(version, &out), B_OK);
                EXPECT_EQ(out, expected);
            }
            std::vector<char> buffer(expected.size() + 256);
            for (ssize_t room = 0; room <= size + 1; ++room) {
                std::fill(buffer.begin(), buffer.end(), '\x5A');
                const status_t status = m->Flatten(version, buffer.data(), room);
                const size_t   end = static_cast<size_t>(std::min(room, size));
                ASSERT_EQ(std::string(buffer.data() + end, buffer.size() - end),
                          std::string(buffer.size() - end, '\x5A'))
                    << room;
                if (room < size) {
                    ASSERT_EQ(status, B_BAD_VALUE) << room;
                    continue;
                }
                ASSERT_EQ(status, B_OK) << room;
                EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
            }
        }
    }
    EXPECT_EQ(flattened(expanding), flattened(expanding, 1));
    EXPECT_EQ(flattened(distinct)[4], 2);
    EXPECT_EQ(flattened(guessed)[4], 2);
}

// Version 3 is version 2 under another number, for messages version 2
// cannot hold: asked for, it writes the same bytes, and it reads back,
// sound or not, as version 2 does.
TEST(MessageCompact, VersionThreeIsVersionTwoUnderAnotherNumber) {
    const BMessage m = Everything();
    std::string    two, three;
    ASSERT_EQ(m.Flatten(2, &two), B_OK);
    ASSERT_EQ(m.Flatten(3, &three), B_OK);
    ASSERT_EQ(three.size(), two.size());
    EXPECT_EQ(m.FlattenedSize(3), m.FlattenedSize(2));
    EXPECT_EQ(three[4], 3);
    three[4] = 2;
    EXPECT_EQ(three, two);
    three[4] = 3;
    BMessage read;
    ASSERT_EQ(read.Unflatten(three), B_OK);
    std::string v1, original;
    ASSERT_EQ(read.Flatten(1, &v1), B_OK);
    ASSERT_EQ(m.Flatten(1, &original), B_OK);
    EXPECT_EQ(v1, original);
    // A message that version 2 holds is written as version 2 unasked.
    std::string unasked;
    ASSERT_EQ(m.Flatten(&unasked), B_OK);
    EXPECT_EQ(unasked, two);
    for (size_t cut : {size_t(9), two.size() / 2, two.size() - 1}) {
        BMessage::FormatFault twoFault{}, threeFault{};
        BMessage              a, b;
        EXPECT_EQ(a.Unflatten(two.data(), ssize_t(cut), &twoFault), B_BAD_DATA);
        EXPECT_EQ(b.Unflatten(three.data(), ssize_t(cut), &threeFault), B_BAD_DATA);
        EXPECT_EQ(threeFault.rule, twoFault.rule);
        EXPECT_EQ(threeFault.offset, twoFault.offset);
    }
}

TEST(MessageCompact, RefusesVersionsItDoesNotWrite) {
    const BMessage m = Everything();
    std::string    out = "unchanged";
    char           buffer[4096];
    for (uint32 version : {0u, 4u, 0xFFFFFFFFu}) {
        EXPECT_EQ(m.FlattenedSize(version), B_BAD_VALUE);
        EXPECT_EQ(m.Flatten(version, &out), B_BAD_VALUE);
        EXPECT_EQ(m.Flatten(version, buffer, sizeof buffer), B_BAD_VALUE);
    }
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(m.Flatten(1, nullptr, 100), B_BAD_VALUE);
    EXPECT_EQ(m.Flatten(2, static_cast<std::string *>(nullptr)), B_BAD_VALUE);
}

// A compact body whose one field "m" holds the given message items.
std::string CompactWith(uint32 count, const std::string &items, uint16 depth = 2) {
    return Header(2) + Body(1, depth, FieldStart(B_MESSAGE_TYPE, count, 0, "m") + items);
}

TEST(MessageCompact, NamesTheRuleAndTheByteEachMalformedCompactInputBreaks) {
    // 8 header, 10 body, 14 + 2 field: the first item at 34; a leaf of 33
    // bytes, so the second item at 68.
    const std::string leaf =
        Body(1, 1, FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem(std::string("ab\0", 3)));
    std::string deep = Body(0, 1, "");
    for (int i = 0; i < BMessage::kMaxNestingDepth; ++i)
        deep = Body(1, 1, FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + '\0' + deep);
    std::string bomb =
        '\0' +
        Body(1, 1, FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem(std::string(1000, 'y') + '\0'));
    for (int i = 0; i < 59; ++i) bomb += "\x01\x01";
    const std::string fixedLeaf = Body(1, 1, FieldStart(B_INT32_TYPE, 1, 4, "n") + "abcd");
    // 20 strings: more pieces than the decoder keeps a record of.
    std::string strings;
    for (int i = 0; i < 20; ++i) strings += VarItem(std::string("ab\0", 3));
    const std::string manyLeaf = Body(1, 1, FieldStart(B_STRING_TYPE, 20, 0, "s") + strings);
    // A fixed-size string and a variable one: 52 bytes, so that when
    // decoded the third member's body lies at 150 and its items at 176 and
    // 199.
    const std::string stringsLeaf =
        Body(2, 1,
             FieldStart(B_STRING_TYPE, 1, 3, "f") + std::string("ab\0", 3) +
                 FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem(std::string("xy\0", 3)));
    const std::string givenAnew = std::string("\x01\x00", 2) + std::string("ef\0", 3) + "xyz";
    const std::string twoLike = '\0' + stringsLeaf + "\x01\x01" + std::string("cd\0", 3);

    const Malformed cases[] = {
        {"cut in the body header", Header(2) + "abc", 24, 8},
        {"cut in a field's items",
         Header(2) + Body(1, 1, FieldStart(B_INT32_TYPE, 2, 4, "n") + "abcd"), 24, 34},
        {"cut before a mode byte", CompactWith(1, ""), 24, 34},
        {"unknown mode", CompactWith(1, "\x02" + leaf), 25, 34},
        {"like the previous with none before", CompactWith(1, std::string(1, '\x01')), 25, 34},
        {"unused bits set", CompactWith(2, '\0' + leaf + "\x01\x03"), 25, 69},
        {"cut in the bits", CompactWith(2, '\0' + leaf + "\x01"), 24, 69},
        {"cut in an item given anew",
         CompactWith(2, '\0' + leaf +
                            std::string("\x01\x00"
                                        "a",
                                        3)),
         24, 70},
        {"nested past the limit", Header(2) + deep, 26, 8 + 256 * 26 + 255},
        {"trailing byte", Header(2) + leaf + "x", 28, 8 + 33},
        {"expanding past the bound", CompactWith(60, bomb, 1), 27, -1},
        {"a fault of the decoded form",
         CompactWith(1, '\0' + Body(1, 1, FieldStart(B_INT32_TYPE, 1, 3, "n") + "abc")), 18,
         8 + 10 + 16 + 4 + 10 + 8},
        // Members like a leaf sibling, one after another: the third is cut
        // in its bits, or in its fixed-size items (the leaf of 30 bytes,
        // the second member a mode byte and 4 bytes at 65, the third at 70).
        {"cut in the bits of a third member", CompactWith(3, '\0' + leaf + "\x01\x01\x01"), 24, 71},
        {"cut in the fixed items of a third member",
         CompactWith(3, '\0' + fixedLeaf + "\x01wxyz\x01" + "ab"), 24, 71},
        {"a third member's unused bits set", CompactWith(3, '\0' + leaf + "\x01\x01\x01\x02"), 25,
         71},
        // A member that repeats its sibling but for its fixed-size items
        // still has their strings checked; one given anew, all its strings.
        {"a repeating member's fixed-size string unterminated",
         CompactWith(3, twoLike + "\x01\x01" + "efg"), 19, 178},
        {"a member's string given anew unterminated", CompactWith(3, twoLike + givenAnew), 19, 201},
        {"like a leaf of more pieces than a record holds, cut",
         CompactWith(2, '\0' + manyLeaf + std::string("\x01\xFF\xFF\x00\x00\x00", 6)), 24,
         34 + 1 + static_cast<ssize_t>(manyLeaf.size()) + 4},
    };
    for (const Malformed &c : cases) ExpectFault(c);
}

std::string ReadFixture(const char *name) {
    std::ifstream in(std::string(SKORREL_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MessageCompact, ReadsVersionOneFilesAndWritesThemBackBitForBit) {
    for (const char *name : {"scene-v1.skmf", "every-type-v1.skmf"}) {
        SCOPED_TRACE(name);
        const std::string stored = ReadFixture(name);
        ASSERT_GT(stored.size(), 8u);
        ASSERT_EQ(stored[4], 1);
        BMessage m;
        ASSERT_EQ(m.Unflatten(stored), B_OK);
        EXPECT_EQ(flattened(m, 1), stored);
        ExpectCompactRoundTrip(m);
    }
}

// Sibling lists as the compact form writes them: triangles, points and
// quads with nested aggregates, and members whose strings, raw sizes and
// layouts vary from one to the next, some of more items than a layout record
// holds, some not leaves. Both files were written by an earlier version of
// the library: the same message gives the same bytes in either version.
TEST(MessageCompact, WritesAndReadsSiblingListsAsStoredFilesHaveThem) {
    const std::string plain = ReadFixture("siblings-v1.skmf"),
                      compact = ReadFixture("siblings-v2.skmf");
    ASSERT_GT(plain.size(), 8u);
    ASSERT_EQ(compact[4], 2);
    BMessage m;
    ASSERT_EQ(m.Unflatten(plain), B_OK);
    EXPECT_EQ(m.FlattenedSize(), static_cast<ssize_t>(compact.size()));
    EXPECT_EQ(flattened(m), compact);
    std::vector<char> buffer(compact.size());
    ASSERT_EQ(m.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size())), B_OK);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), compact);
    BMessage back;
    ASSERT_EQ(back.Unflatten(compact), B_OK);
    EXPECT_EQ(flattened(back, 1), plain);
}

}  // namespace
