// SPDX-License-Identifier: MIT
// Flatten and Unflatten of the plain form: the documented bytes, and what
// reading them back gives.
#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MessageTesting.h"

namespace {

// --- the flattened form

TEST(MessageBytes, FlattensToTheDocumentedBytes) {
    BMessage m(kWhat);
    m.AddInt32("n", 0x01020304);
    m.AddString("s", "ab");
    m.AddString("s", "");
    // Integers are little-endian, so 0x01020304 starts with the byte 04. Strings count their
    // terminator: "ab" takes 3 bytes and the empty string 1.
    const std::string expected =
        Header() + Body(2, 1,
                        FieldStart(B_INT32_TYPE, 1, 4, "n") + "\x04\x03\x02\x01" +
                            FieldStart(B_STRING_TYPE, 2, 0, "s") + VarItem(std::string("ab\0", 3)) +
                            VarItem(std::string("\0", 1)));
    EXPECT_EQ(m.FlattenedSize(1), static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(flattened(m, 1), expected);
    // One byte too few must be refused, not filled with a cut-off message.
    std::vector<char> small(expected.size() - 1);
    EXPECT_EQ(m.Flatten(small.data(), static_cast<ssize_t>(small.size())), B_BAD_VALUE);
}

TEST(MessageBytes, RebuildsExactlyWhatWasFlattened) {
    BMessage          m = Everything();
    const std::string flat = flattened(m);
    // The target starts with another what and a field of its own, since Unflatten must replace
    // both rather than merge into them.
    BMessage          back(99);
    back.AddString("old", "content");
    ASSERT_EQ(back.Unflatten(flat.data(), static_cast<ssize_t>(flat.size())), B_OK);
    EXPECT_EQ(back.what, m.what);
    EXPECT_EQ(flattened(back), flat);
    EXPECT_FALSE(back.HasData("old", B_ANY_TYPE));
    BMessage middle, inner;
    ASSERT_EQ(back.FindMessage("message", 0, &middle), B_OK);
    ASSERT_EQ(middle.FindMessage("inner", &inner), B_OK);
    int32 deep = 0;
    EXPECT_EQ(inner.FindInt32("deep", &deep), B_OK);
    EXPECT_EQ(deep, 7);
    EXPECT_EQ(middle.what, 2u);
    EXPECT_EQ(inner.what, 1u);
}

TEST(MessageBytes, ArchivesAndReadsBackAThousandTriangles) {
    BMessage archive(kWhat);
    archive.AddString("class", "primitivef");
    archive.AddString("GType", "AGGREGATE");
    for (int i = 0; i < 1000; ++i) {
        BMessage *sub = Triangle(static_cast<float>(i)).release();
        archive.AddMessage("Subelements", sub);
        // The item is deleted straight after it is added, so the archive has to hold the content
        // itself; the reads below depend on it.
        delete sub;
    }
    archive.AddInt32("Number", 1000);
    // A second item for "class" goes to the field made at the start, though other fields have
    // followed it.
    archive.AddString("class", "aggregatef");
    BMessage back;
    ASSERT_EQ(back.Unflatten(flattened(archive)), B_OK);
    int32 number = 0;
    ASSERT_EQ(back.FindInt32("Number", &number), B_OK);
    BMessage sub;
    for (int32 i = 0; i < number; ++i) {
        ASSERT_EQ(back.FindMessage("Subelements", i, &sub), B_OK);
        const char *kind = nullptr;
        ASSERT_EQ(sub.FindString("GType", &kind), B_OK);
        ASSERT_STREQ(kind, "TRIANGLE");
        const void *p;
        int32       n;
        ASSERT_EQ(sub.FindData("Coords", B_RAW_TYPE, &p, &n), B_OK);
        // Nine floats of 4 bytes each.
        ASSERT_EQ(n, 36);
        float v[9];
        // Copied out because the data inside a message need not be aligned for float.
        std::memcpy(v, p, sizeof v);
        // The first coordinate is the index the triangle was made with, so this also proves the
        // order of the items.
        ASSERT_EQ(v[0], static_cast<float>(i));
    }
    EXPECT_EQ(back.FindMessage("Subelements", number, &sub), B_BAD_INDEX);
}

TEST(MessageBytes, FlattensNestingUpToTheLimitAndRefusesDeeper) {
    // Exactly at the limit, which must still work; wrapping it once more below goes one level
    // over.
    BMessage deepest = Chain(BMessage::kMaxNestingDepth);
    BMessage back;
    ASSERT_EQ(back.Unflatten(flattened(deepest)), B_OK);
    EXPECT_EQ(flattened(back), flattened(deepest));

    BMessage tooDeep(1);
    ASSERT_EQ(tooDeep.AddMessage("m", &deepest), B_OK);
    EXPECT_EQ(tooDeep.FlattenedSize(), B_BAD_VALUE);
    // The buffer has 100 bytes more than the deepest chain needs, so that the refusal tests the
    // depth and not the room.
    std::vector<char> buffer(flattened(deepest).size() + 100);
    EXPECT_EQ(tooDeep.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size())), B_BAD_VALUE);
    // In memory the message is whole, and shallow again once the deep part goes.
    BMessage inner;
    ASSERT_EQ(tooDeep.FindMessage("m", &inner), B_OK);
    EXPECT_EQ(flattened(inner), flattened(deepest));
    tooDeep.RemoveName("m");
    // The depth must be worked out again after the removal: the size has to match that of a
    // message which never held the field.
    EXPECT_EQ(tooDeep.FlattenedSize(), static_cast<ssize_t>(flattened(BMessage(1)).size()));
}

TEST(MessageBytes, UnflattensAMegabyteOfFieldsInBoundedWork) {
    // Tens of thousands of distinct names, then one repeated at the end: the
    // duplicate check must not compare every pair.
    std::string fields;
    uint32      count = 0;
    // Each field is one int8 item named by its number, so no name repeats while the loop runs.
    while (fields.size() < 1000000) {
        fields += FieldStart(B_INT8_TYPE, 1, 1, std::to_string(count).c_str()) + "x";
        ++count;
    }
    BMessage m;
    ASSERT_EQ(m.Unflatten(Header() + Body(count, 1, fields)), B_OK);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), static_cast<int32>(count));
    // The name "17" was used early on, so the check has to find it far from the end. The count
    // passed below includes this field, which leaves the repeated name as the reason for refusal.
    fields += FieldStart(B_INT8_TYPE, 1, 1, "17") + "x";
    ExpectRefused(Header() + Body(count + 1, 1, fields));
}

}  // namespace
