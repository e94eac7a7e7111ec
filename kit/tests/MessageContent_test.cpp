// SPDX-License-Identifier: MIT
// The message's storage: adds and finds, failed look-ups, copies and the
// messages found in others that share their bytes, pointers into a message's
// own bytes, a message body added as it is, and reserved room.
#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AddressLimit.h"
#include "MessageTesting.h"

namespace {

// --- adding and finding

TEST(MessageFields, KeepsTheEntriesOfOneNameInCallOrder) {
    // The second "class" entry arrives after another name has been added, and still becomes item 1
    // of the first field instead of starting a third field. GetInfo therefore reports two strings
    // under that name, and the items keep the order of the calls.
    BMessage m(kWhat);
    m.AddString("class", "primitivef");
    m.AddString("GType", "TRIANGLE");
    m.AddString("class", "trianglef");
    const char *s0 = nullptr, *s1 = nullptr;
    ASSERT_EQ(m.FindString("class", 0, &s0), B_OK);
    ASSERT_EQ(m.FindString("class", 1, &s1), B_OK);
    EXPECT_STREQ(s0, "primitivef");
    EXPECT_STREQ(s1, "trianglef");
    type_code type = 0;
    int32     count = 0;
    ASSERT_EQ(m.GetInfo("class", &type, &count), B_OK);
    EXPECT_EQ(type, B_STRING_TYPE);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m.what, kWhat);
}

// The names are picked so that a look-up by size and first byte alone would confuse them: "ab" and
// "ac" agree in both, as do "abc" and "abd", and the empty name has no first byte at all. Each
// name stores its own position, so a find that lands on the wrong field shows up as a wrong
// number.
TEST(MessageFields, TellsApartNamesOfOneSizeAndOneFirstByte) {
    const char *names[] = {"", "a", "ab", "ac", "ba", "abc", "abd"};
    BMessage    m;
    for (int32 i = 0; i < 7; ++i) ASSERT_EQ(m.AddInt32(names[i], i), B_OK);
    for (int32 i = 0; i < 7; ++i) {
        SCOPED_TRACE(names[i]);
        int32 v = -1;
        EXPECT_EQ(m.FindInt32(names[i], &v), B_OK);
        EXPECT_EQ(v, i);
    }
    // Near misses of the stored names: "ad" agrees with "ab" and "ac" in size and first byte,
    // "abe" differs from "abc" in its last byte, and "b" and "c" have the size of "a". A match on
    // part of a name would return B_OK here.
    for (const char *missing : {"ad", "b", "abe", "c"}) {
        int32 v = -1;
        EXPECT_EQ(m.FindInt32(missing, &v), B_NAME_NOT_FOUND) << missing;
    }
    // Adding under a name that shares its size and first byte with "ab" must extend the field "ac"
    // itself: its count goes from 1 to 2 while the number of names stays at 7.
    EXPECT_EQ(m.AddInt32("ac", 9), B_OK);
    int32     count = 0;
    type_code type = 0;
    EXPECT_EQ(m.GetInfo("ac", &type, &count), B_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 7);
}

TEST(MessageFields, TellsApartNamesThatDifferInAnyOneByte) {
    // Every length around the sizes that look-ups treat alike, every byte
    // position; a message of two fields and one of many (which hashes).
    for (size_t length = 1; length <= 20; ++length) {
        // For length 3 the names are "nnn" with -1, then "onn", "non" and "nno" with 0, 1 and 2.
        // The message called many collects them all, so it ends with length + 1 fields, while two
        // is made afresh for each position and holds just the base and one variant.
        const std::string base(length, 'n');
        BMessage          many;
        ASSERT_EQ(many.AddInt32(base.c_str(), -1), B_OK);
        for (size_t at = 0; at < length; ++at) {
            SCOPED_TRACE(testing::Message() << "length " << length << ", byte " << at);
            std::string other = base;
            other[at] = 'o';
            BMessage two;
            ASSERT_EQ(two.AddInt32(base.c_str(), -1), B_OK);
            ASSERT_EQ(two.AddInt32(other.c_str(), static_cast<int32>(at)), B_OK);
            ASSERT_EQ(many.AddInt32(other.c_str(), static_cast<int32>(at)), B_OK);
            for (const BMessage *m : {&two, &many}) {
                // The start value -2 is neither the -1 of the base name nor a position, so a find
                // that fails and writes nothing cannot pass for a right answer.
                int32 v = -2;
                EXPECT_EQ(m->FindInt32(other.c_str(), &v), B_OK);
                EXPECT_EQ(v, static_cast<int32>(at));
                EXPECT_EQ(m->FindInt32(base.c_str(), &v), B_OK);
                EXPECT_EQ(v, -1);
            }
            // The same position now holds a third letter. This name was added to neither message,
            // so a comparison that skips this byte would take it for the base or for the variant
            // with 'o'.
            other[at] = 'p';
            EXPECT_FALSE(two.HasData(other.c_str(), B_ANY_TYPE));
        }
        // The reader gets its fields from flattened bytes and not from adds, so the names have to
        // be told apart there as well, by whatever look-up the reading sets up.
        BMessage read;
        ASSERT_EQ(read.Unflatten(flattened(many)), B_OK);
        for (size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = 'o';
            int32 v = -2;
            EXPECT_EQ(read.FindInt32(other.c_str(), &v), B_OK) << length << " " << at;
            EXPECT_EQ(v, static_cast<int32>(at));
        }
    }
}

TEST(MessageFields, CopiesAddedBytesAndLetsTheCallerKeepItsMessage) {
    BMessage m;
    float    v[3] = {1, 2, 3};
    ASSERT_EQ(m.AddData("Coords", B_RAW_TYPE, v, sizeof v, true, 1), B_OK);
    // The caller's array and, further down, its sub-message are changed after they were added. The
    // stored floats must still begin with 1, and the stored triangle must still have one "GType"
    // entry, although the caller's own got a second one and was then destroyed.
    v[0] = 99;
    std::unique_ptr<BMessage> sub = Triangle(0);
    ASSERT_EQ(m.AddMessage("Subelements", sub.get()), B_OK);
    sub->AddString("GType", "CHANGED");
    sub.reset();

    const void *p = nullptr;
    int32       n = 0;
    ASSERT_EQ(m.FindData("Coords", B_RAW_TYPE, &p, &n), B_OK);
    ASSERT_EQ(n, 12);
    float back[3];
    // The found pointer is to raw bytes inside the message, so the floats are copied out with
    // memcpy instead of being read through a cast pointer, which would depend on the alignment of
    // those bytes.
    std::memcpy(back, p, sizeof back);
    EXPECT_EQ(back[0], 1.0f);
    BMessage found;
    ASSERT_EQ(m.FindMessage("Subelements", &found), B_OK);
    int32 kinds = 0;
    found.GetInfo("GType", nullptr, &kinds);
    EXPECT_EQ(kinds, 1);
}

// The values sit at the ends of their ranges, where a wrong width or sign in storing or reading
// changes the result. The same checks run on the message as built and on one read back from its
// flattened bytes, so a difference between the two ways of holding the fields shows too.
TEST(MessageFields, RoundTripsEveryNumericTypeBitForBit) {
    BMessage m = Everything();
    for (const BMessage *source : {&m}) {
        BMessage back;
        ASSERT_EQ(back.Unflatten(flattened(*source)), B_OK);
        for (const BMessage *msg : {source, static_cast<const BMessage *>(&back)}) {
            SCOPED_TRACE(msg == source ? "in memory" : "unflattened");
            bool   b = false;
            int8   i8 = 0;
            uint8  u8 = 0;
            int16  i16 = 0;
            uint16 u16 = 0;
            int32  i32 = 0;
            uint32 u32 = 0;
            int64  i64 = 0;
            uint64 u64 = 0;
            // This starts at 1 because the stored float is a zero with its sign bit set: a
            // variable that began at 0 would compare equal even if the find wrote nothing.
            float  f = 1;
            double d = 0;
            EXPECT_EQ(msg->FindBool("bool", &b), B_OK);
            EXPECT_EQ(msg->FindInt8("int8", &i8), B_OK);
            EXPECT_EQ(msg->FindUInt8("uint8", &u8), B_OK);
            EXPECT_EQ(msg->FindInt16("int16", &i16), B_OK);
            EXPECT_EQ(msg->FindUInt16("uint16", &u16), B_OK);
            EXPECT_EQ(msg->FindInt32("int32", &i32), B_OK);
            EXPECT_EQ(msg->FindUInt32("uint32", &u32), B_OK);
            EXPECT_EQ(msg->FindInt64("int64", &i64), B_OK);
            EXPECT_EQ(msg->FindUInt64("uint64", &u64), B_OK);
            EXPECT_EQ(msg->FindFloat("float", &f), B_OK);
            EXPECT_EQ(msg->FindDouble("double", &d), B_OK);
            EXPECT_TRUE(b);
            EXPECT_EQ(i8, -128);
            EXPECT_EQ(u8, 255);
            EXPECT_EQ(i16, -32768);
            EXPECT_EQ(u16, 65535);
            EXPECT_EQ(i32, std::numeric_limits<int32>::min());
            EXPECT_EQ(u32, 0xFFFFFFFFu);
            EXPECT_EQ(i64, std::numeric_limits<int64>::min());
            EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFull);
            // Negative zero equals positive zero under ==, so the bits are compared. 0x80000000 is
            // the sign bit alone, which would be lost if the value passed through anything that
            // normalises zeros.
            uint32 fbits;
            std::memcpy(&fbits, &f, sizeof f);
            EXPECT_EQ(fbits, 0x80000000u);
            // 1e-310 lies below the smallest normal double, about 2.2e-308, so it is held as a
            // subnormal. Comparing the bytes notices a value flushed to zero or rounded on the
            // way.
            double expected = 1e-310;
            EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0);
            std::string s;
            EXPECT_EQ(msg->FindString("string", 1, &s), B_OK);
            EXPECT_EQ(s, "");
            const void *p = nullptr;
            // The second "raw" item is empty, so the expected size is 0. Starting from -1 tells a
            // size that was really written from one left alone.
            int32       n = -1;
            EXPECT_EQ(msg->FindData("raw", B_RAW_TYPE, 1, &p, &n), B_OK);
            EXPECT_EQ(n, 0);
        }
    }
}

// The low byte of 0x01020304 is 04 and must come first in the stored item. FindData hands out the
// stored bytes as they are, so this pins the byte order of the storage itself and not that of the
// typed finds, which would hide a swap made both ways.
TEST(MessageBytes, StoresNumbersLittleEndian) {
    BMessage m;
    m.AddInt32("n", 0x01020304);
    const void *p = nullptr;
    int32       n = 0;
    ASSERT_EQ(m.FindData("n", B_INT32_TYPE, &p, &n), B_OK);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(static_cast<const char *>(p), 4), std::string("\x04\x03\x02\x01", 4));
}

// --- failures

TEST(MessageFields, ReportsEachKindOfFailedLookUpAndLeavesTheOutParametersAlone) {
    BMessage m;
    m.AddInt32("Number", 5);
    m.AddString("GType", "TRIANGLE");
    struct Case {
        const char *label;
        const char *name;
        type_code   type;
        int32       index;
        status_t    expected;
    };
    // The expected codes follow an order of checks: a null name is a bad value, an unknown name is
    // not found, a known name of another type is a bad type, and an index is judged once name and
    // type fit. B_ANY_TYPE passes the type check, so the last row gets as far as its index.
    const Case cases[] = {
        {"missing name", "Missing", B_INT32_TYPE, 0, B_NAME_NOT_FOUND},
        {"other type", "GType", B_INT32_TYPE, 0, B_BAD_TYPE},
        {"index past the end", "Number", B_INT32_TYPE, 1, B_BAD_INDEX},
        {"negative index", "Number", B_INT32_TYPE, -1, B_BAD_INDEX},
        {"null name", nullptr, B_INT32_TYPE, 0, B_BAD_VALUE},
        {"any type, index past the end", "GType", B_ANY_TYPE, 1, B_BAD_INDEX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The out-parameters start with values no find would give, the address of the message and
        // -7, so that any write made before a failure is noticed.
        const void *p = &m;
        int32       n = -7;
        EXPECT_EQ(m.FindData(c.name, c.type, c.index, &p, &n), c.expected);
        EXPECT_EQ(p, &m);
        EXPECT_EQ(n, -7);
        int32 value = -7;
        // The typed find can be compared with the same expectation just for the rows that ask for
        // B_INT32_TYPE; with B_ANY_TYPE the generic look-up fails on its index, whereas FindInt32
        // on "GType" would fail on the type.
        if (c.type == B_INT32_TYPE) {
            EXPECT_EQ(m.FindInt32(c.name, c.index, &value), c.expected);
            EXPECT_EQ(value, -7);
        }
        EXPECT_FALSE(m.HasData(c.name, c.type, c.index));
    }
    const void *p = nullptr;
    int32       n = 0;
    EXPECT_EQ(m.FindData("GType", B_ANY_TYPE, &p, &n), B_OK);
    // "TRIANGLE" has 8 characters, and the size of a string item counts its terminating zero,
    // which makes 9. B_ANY_TYPE finds the field whatever its type.
    EXPECT_EQ(n, 9);
    EXPECT_TRUE(m.HasData("Number", B_ANY_TYPE));
    EXPECT_TRUE(m.HasData("Number", B_INT32_TYPE));
}

// Types must match exactly, with no conversion between types of equal size: int32 does not read a
// uint32, nor int64 a uint64. A failed find also leaves the target as it was, which the null
// string pointer and the empty sub-message show at the end.
TEST(MessageFields, TypedLookUpsOfAnotherTypeFailWithBadType) {
    BMessage m = Everything();
    BMessage sub;
    bool     b;
    int32    i;
    float    f;
    double   d;
    int64    l;
    EXPECT_EQ(m.FindMessage("string", &sub), B_BAD_TYPE);
    EXPECT_EQ(m.FindBool("int8", &b), B_BAD_TYPE);
    EXPECT_EQ(m.FindInt32("uint32", &i), B_BAD_TYPE);
    EXPECT_EQ(m.FindFloat("double", &f), B_BAD_TYPE);
    EXPECT_EQ(m.FindDouble("float", &d), B_BAD_TYPE);
    EXPECT_EQ(m.FindInt64("uint64", &l), B_BAD_TYPE);
    const char *s = nullptr;
    EXPECT_EQ(m.FindString("message", &s), B_BAD_TYPE);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(sub.IsEmpty());
}

TEST(MessageFields, RefusesBadAddsAndStaysUnchanged) {
    BMessage m;
    m.AddString("GType", "TRIANGLE");
    // This fixes the item size of "Coords" at 12 bytes, which the table below needs for its row
    // that offers 4 bytes to the same field.
    m.AddData("Coords", B_RAW_TYPE, "123456789012", 12, true);
    const std::string before = flattened(m);
    const char        noTerminator[3] = {'a', 'b', 'c'};
    struct Case {
        const char *label;
        status_t    status;
        status_t    expected;
    };
    // The adds run while this table is being initialised, in the order of its rows, and the loop
    // afterwards just compares the stored codes. So the check of the flattened bytes covers the
    // sum of all the refusals: if one row created the field "x", later rows using "x" could also
    // fail for a different reason.
    const Case cases[] = {
        {"other type for a name", m.AddInt32("GType", 1), B_BAD_TYPE},
        {"other size for a fixed-size field", m.AddData("Coords", B_RAW_TYPE, "1234", 4, true),
         B_BAD_VALUE},
        {"any-type field", m.AddData("x", B_ANY_TYPE, "1", 1), B_BAD_TYPE},
        {"message bytes without AddMessage", m.AddData("x", B_MESSAGE_TYPE, "1", 1), B_BAD_TYPE},
        {"fixed size of zero", m.AddData("x", B_RAW_TYPE, "", 0, true), B_BAD_VALUE},
        {"negative size", m.AddData("x", B_RAW_TYPE, "1", -1), B_BAD_VALUE},
        {"string without terminator", m.AddData("x", B_STRING_TYPE, noTerminator, 3, false),
         B_BAD_VALUE},
        {"number of the wrong size", m.AddData("x", B_INT32_TYPE, "12", 2), B_BAD_VALUE},
        {"null name", m.AddInt32(nullptr, 1), B_BAD_VALUE},
        {"null string", m.AddString("x", static_cast<const char *>(nullptr)), B_BAD_VALUE},
        {"null name of a string", m.AddString(nullptr, "s"), B_BAD_VALUE},
        {"null name of a std::string", m.AddString(nullptr, std::string("s")), B_BAD_VALUE},
        {"string into a field of another type", m.AddString("Coords", "s"), B_BAD_TYPE},
        {"null data", m.AddData("x", B_RAW_TYPE, nullptr, 4), B_BAD_VALUE},
        {"null message", m.AddMessage("x", nullptr), B_BAD_VALUE},
        {"name too long", m.AddInt32(std::string(70000, 'n').c_str(), 1), B_BAD_VALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.status, c.expected);
    }
    // Comparing the bytes shows that no refused add left an item behind, and the count of 2 names
    // that none left a new field without items, such as "x".
    EXPECT_EQ(flattened(m), before);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 2);
}

TEST(MessageFields, GivesBadValueForNullPointersEverywhere) {
    BMessage m = Everything();
    // FindString is overloaded for a char pointer and for a std::string, so a bare nullptr would
    // be ambiguous. The casts pick one overload each, and both have to check their pointer
    // although the field exists.
    EXPECT_EQ(m.FindString("string", static_cast<const char **>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindString("string", static_cast<std::string *>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindInt32("int32", static_cast<int32 *>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindDouble("double", static_cast<double *>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindMessage("message", nullptr), B_BAD_VALUE);
    // These two stay uninitialised on purpose: each call gets a null for the other out-parameter,
    // is expected to fail, and nothing reads them afterwards.
    const void *p;
    int32       n;
    EXPECT_EQ(m.FindData("raw", B_RAW_TYPE, nullptr, &n), B_BAD_VALUE);
    EXPECT_EQ(m.FindData("raw", B_RAW_TYPE, &p, nullptr), B_BAD_VALUE);
    EXPECT_EQ(m.GetInfo(nullptr, nullptr), B_BAD_VALUE);
    EXPECT_EQ(m.RemoveName(nullptr), B_BAD_VALUE);
    EXPECT_EQ(m.Flatten(nullptr, 1000), B_BAD_VALUE);
    EXPECT_EQ(m.Flatten(static_cast<std::string *>(nullptr)), B_BAD_VALUE);
    EXPECT_FALSE(m.HasData(nullptr, B_ANY_TYPE));
    EXPECT_EQ(m.Unflatten(nullptr, 10), B_BAD_VALUE);
}

// --- copies and nested messages

TEST(MessageSharing, CopiesAreDeepAndIndependent) {
    BMessage          original = Everything();
    const std::string flat = flattened(original);
    BMessage          copied(original);
    BMessage          assigned(9);
    // The target of the assignment has a what code and a field of its own, so the comparison below
    // fails if the assignment merges the two contents or keeps the old code.
    assigned.AddString("old", "content");
    assigned = original;
    BMessage temporary(original);
    BMessage moved(std::move(temporary));
    // The original changes in three ways, by adding to a field, by removing one and by a new what
    // code. The copy, the assigned message and the moved one must still flatten to the bytes taken
    // before, so none of them may follow the source.
    original.AddString("string", "more");
    original.RemoveName("int32");
    original.what = 3;
    for (const BMessage *m : {&copied, &assigned, &moved}) {
        EXPECT_EQ(flattened(*m), flat);
        EXPECT_EQ(m->what, 0x54455354u);
    }
    const BMessage &same = assigned;  // self-assignment, spelt so compilers let it be
    assigned = same;
    EXPECT_EQ(flattened(assigned), flat);
}

TEST(MessageSharing, FindMessageReplacesContentAndWhatCode) {
    BMessage parent(kWhat);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<BMessage> sub = Triangle(static_cast<float>(10 * i));
        sub->what = 100 + i;
        parent.AddMessage("Subelements", sub.get());
    }
    BMessage target(7);
    target.AddString("stale", "entry");
    // The stale "GType" is an int32 while the triangles carry it as a string. A find that added to
    // the old content instead of replacing it would run into two types under one name.
    target.AddInt32("GType", 5);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(parent.FindMessage("Subelements", i, &target), B_OK);
        EXPECT_EQ(target.what, static_cast<uint32>(100 + i));
        EXPECT_FALSE(target.HasData("stale", B_ANY_TYPE));
        std::unique_ptr<BMessage> expected = Triangle(static_cast<float>(10 * i));
        expected->what = 100 + i;
        EXPECT_EQ(flattened(target), flattened(*expected));
        const void *p;
        int32       n;
        ASSERT_EQ(target.FindData("Coords", B_RAW_TYPE, &p, &n), B_OK);
        float v[9];
        std::memcpy(v, p, sizeof v);
        // Triangle(10 * i) ends with the coordinate 10 * i + 8, for example 28 for i = 2. Reading
        // the last of the nine floats shows that the whole item of the right member is there and
        // not one from the previous round.
        EXPECT_EQ(v[8], static_cast<float>(10 * i + 8));
    }
    // A find past the last member leaves the target as the previous round filled it, so its what
    // code is still 100 + 2.
    EXPECT_EQ(parent.FindMessage("Subelements", 3, &target), B_BAD_INDEX);
    EXPECT_EQ(target.what, 102u);
}

// A reader refills one message from the members of one parent; each refill
// views the parent's bytes. The last view keeps them after the parent goes,
// and frees them once (the sanitizer build tells a lost or extra count).
TEST(MessageSharing, KeepsTheBytesOfAMessageRefilledFromOneParentOnce) {
    for (bool fromFlattened : {false, true}) {
        SCOPED_TRACE(fromFlattened ? "unflattened" : "built");
        auto parent = std::make_unique<BMessage>(kWhat);
        for (int i = 0; i < 40; ++i)
            parent->AddMessage("Subelements", Triangle(static_cast<float>(10 * i)).get());
        // The parent is refilled from a string made of its own content. The members then come from
        // bytes that were read in one piece and not from adds, so both kinds of parent go through
        // the refills below.
        if (fromFlattened) {
            ASSERT_EQ(parent->Unflatten(flattened(*parent)), B_OK);
        }
        BMessage target, copy;
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(parent->FindMessage("Subelements", i, &target), B_OK);
            // The copy is taken in mid-loop, when the target holds member 20. The target moves on
            // to later members while the copy goes on using the same parent's bytes, so one refill
            // must not give up what another message still needs.
            if (i == 20) copy = target;
        }
        parent.reset();
        // Member 39 was made from 390 and member 20 from 200. Both messages are read after the
        // parent has gone, so they alone keep the bytes alive; the add that follows gives the
        // target new content and must leave the copy as it was.
        EXPECT_EQ(flattened(target), flattened(*Triangle(390)));
        EXPECT_EQ(flattened(copy), flattened(*Triangle(200)));
        ASSERT_EQ(target.AddInt32("after", 1), B_OK);
        EXPECT_EQ(flattened(copy), flattened(*Triangle(200)));
    }
}

TEST(MessageSharing, FindsAMessageIntoItselfAndAddsItselfToItself) {
    BMessage m = Everything();
    BMessage middle;
    ASSERT_EQ(m.FindMessage("message", &middle), B_OK);
    // Source and target are one object here. The nested item lies in the bytes that the find is
    // about to replace, so they have to last until the new content is in place; the result is
    // compared with the same item found into a separate message.
    ASSERT_EQ(m.FindMessage("message", 0, &m), B_OK);
    EXPECT_EQ(flattened(m), flattened(middle));

    BMessage self(5);
    self.AddInt32("n", 1);
    const std::string alone = flattened(self);
    // The message added is the state from before the call: the inner one holds the field "n" alone
    // and no item "self", so adding a message to itself ends after one level.
    ASSERT_EQ(self.AddMessage("self", &self), B_OK);
    BMessage inner;
    ASSERT_EQ(self.FindMessage("self", &inner), B_OK);
    EXPECT_EQ(flattened(inner), alone);
}

TEST(MessageSharing, RefillsOneTargetWithMessagesOfEveryShape) {
    // A reader reuses one message for every item; small, wide and large
    // items must each replace what the previous one left.
    BMessage wide(2);
    for (int i = 0; i < 40; ++i) wide.AddInt32(("w" + std::to_string(i)).c_str(), i);
    BMessage large(3);
    for (int i = 0; i < 500; ++i) large.AddString("s", std::to_string(i));
    std::unique_ptr<BMessage> small = Triangle(1);
    BMessage                  parent;
    for (const BMessage *m : {small.get(), &wide, small.get(), &large, small.get(), &wide})
        parent.AddMessage("m", m);
    // The order goes back to the small message between the larger ones, so the target both grows
    // and shrinks. The parent was filled in this same order, and the loop relies on item i of "m"
    // matching entry i here.
    const BMessage *expected[] = {small.get(), &wide, small.get(), &large, small.get(), &wide};
    BMessage        target;
    for (int32 i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(parent.FindMessage("m", i, &target), B_OK);
        EXPECT_EQ(flattened(target), flattened(*expected[i]));
        EXPECT_EQ(target.CountNames(B_ANY_TYPE), expected[i]->CountNames(B_ANY_TYPE));
        int32 v = -1;
        // The last name of the wide message and the last string of the large one are looked up in
        // every round. They must be found in their own rounds and be missing by name in the
        // others, which would fail if a look-up table from an earlier round were still in use.
        EXPECT_EQ(target.FindInt32("w39", &v), expected[i] == &wide ? B_OK : B_NAME_NOT_FOUND);
        const char *s = nullptr;
        EXPECT_EQ(target.FindString("s", 499, &s), expected[i] == &large ? B_OK : B_NAME_NOT_FOUND);
        // Writing to the target between refills makes it change bytes it may share with the
        // parent. The next round compares the whole content, so this field has to vanish again,
        // and the parent's later items must be unharmed.
        target.AddString("added", "after refill");
        EXPECT_TRUE(target.HasData("added", B_STRING_TYPE));
    }
}

TEST(MessageSharing, RefillsOneTargetWithItemsOfEveryLayout) {
    // Fixed-size runs, fields listed item by item, empty items, an empty
    // message and a message holding messages, found one after another.
    BMessage empty(4);
    BMessage runs(5);
    // Nine int16 items are added in a row here, and the tenth, with the value 9, follows after "s"
    // and "z" have been added. Index 9 of "h" therefore asks for exactly the item that was stored
    // apart from the others in call order.
    for (int32 i = 0; i < 9; ++i) runs.AddInt16("h", static_cast<int16>(i));
    runs.AddString("s", "");
    runs.AddData("z", B_RAW_TYPE, "", 0, false);
    runs.AddData("z", B_RAW_TYPE, "", 0, false);
    runs.AddInt16("h", 9);  // after other fields: no longer one run
    const BMessage  everything = Everything();
    BMessage        parent;
    const BMessage *items[] = {&everything, &empty, &runs, &everything, &runs, &empty};
    for (const BMessage *m : items) ASSERT_EQ(parent.AddMessage("m", m), B_OK);
    const std::string again = flattened(parent);
    BMessage          read;
    ASSERT_EQ(read.Unflatten(again), B_OK);
    // The same six finds run on the parent as built and on one read back from its bytes, because
    // the items of a message that was built up by adds may be located differently from those of a
    // message that was read in.
    for (const BMessage *source : {&parent, &read}) {
        BMessage target;
        for (int32 i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(source->FindMessage("m", i, &target), B_OK);
            EXPECT_EQ(flattened(target), flattened(*items[i]));
            EXPECT_EQ(target.what, items[i]->what);
            int16 h = -1;
            EXPECT_EQ(target.FindInt16("h", 9, &h), items[i] == &runs ? B_OK : B_NAME_NOT_FOUND);
            // On the messages without "h" the find fails by name and the -1 must survive; on runs
            // it must give the late item 9, which shows that the split field still counts through
            // from 0.
            EXPECT_EQ(h, items[i] == &runs ? 9 : -1);
        }
    }
}

TEST(MessageSharing, FindsMessagesOutOfFoundMessagesDownAChain) {
    const BMessage chain = Chain(40);
    BMessage       read;
    ASSERT_EQ(read.Unflatten(flattened(chain)), B_OK);
    // Two walks go down the same chain side by side: one finds into a second message and then
    // assigns it back, the other finds straight into the message it reads from. They have to agree
    // at each level, which the comparison in the loop checks.
    BMessage same = read, other;
    for (int level = 1; level < 40; ++level) {
        SCOPED_TRACE(level);
        // Once into a second message, once into the message itself.
        ASSERT_EQ(read.FindMessage("m", &other), B_OK);
        ASSERT_EQ(same.FindMessage("m", &same), B_OK);
        EXPECT_EQ(flattened(other), flattened(same));
        read = other;
    }
    // After 39 steps down a chain of 40 levels both walks stand on the innermost message, which
    // has the field "leaf" and no further "m"; a find for one more level fails by name.
    int32 leaf = 0;
    EXPECT_EQ(same.FindInt32("leaf", &leaf), B_OK);
    EXPECT_EQ(leaf, 1);
    EXPECT_EQ(same.FindMessage("m", &other), B_NAME_NOT_FOUND);
}

// A message and an item open for writing in place find names through one
// look-up, which walks a few fields and hashes more. Names of one size,
// each differing from the others in one byte, on both sides of the switch:
// found by a copy and by the name GetInfo hands out (which lies in the
// message's own bytes), added to, and removed and added again.
TEST(MessageFields, FindsNamesOfEverySizeOnBothSidesOfTheHashedIndex) {
    for (size_t length = 1; length <= 20; ++length) {
        for (int count : {2, 8, 9, 17}) {
            SCOPED_TRACE(testing::Message() << count << " names of " << length << " bytes");
            std::vector<std::string> names;
            for (int k = 0; k < count; ++k) {
                std::string name(length, 'n');
                // Name k gets a capital letter at position k % length, and the letter advances
                // each time the positions have been used up. For length 3, k = 7 gives position 1
                // and letter 'C', so "nCn". Two different k differ in position or in letter, so
                // the names are distinct even at length 1, where they run from "A" to "Q".
                name[static_cast<size_t>(k) % length] = static_cast<char>('A' + k / length);
                names.push_back(name);
            }
            // Three ways to the same content: added takes every value twice in a row, built does
            // so inside an open item, and m takes the values once here and a second time below
            // through its own names. They are compared by their flattened bytes.
            BMessage m, built(1), added(kWhat);
            ASSERT_EQ(built.BeginMessage("item", kWhat), B_OK);
            for (int k = 0; k < count; ++k) {
                ASSERT_EQ(m.AddInt32(names[k].c_str(), k), B_OK);
                added.AddInt32(names[k].c_str(), k);
                added.AddInt32(names[k].c_str(), k);
                ASSERT_EQ(built.AddInt32(names[k].c_str(), k), B_OK);
                ASSERT_EQ(built.AddInt32(names[k].c_str(), k), B_OK) << "the last field takes more";
                // While an item is open, its last field is the one that takes more. An add to an
                // earlier name has to be recognised as such and refused with B_BAD_VALUE; if the
                // look-up missed the name, the add would instead create a second field of the same
                // name.
                if (k > 0) {
                    EXPECT_EQ(built.AddInt32(names[k - 1].c_str(), k), B_BAD_VALUE);
                    EXPECT_EQ(built.AddInt32(names[0].c_str(), k), B_BAD_VALUE);
                }
            }
            ASSERT_EQ(built.EndMessage(), B_OK);
            for (int k = 0; k < count; ++k) {
                // The name comes out of the very message that is then added to. The add may move
                // the message's bytes, so it has to be done with the name, or follow it to its new
                // place, before the old bytes go.
                const char *own = nullptr;
                ASSERT_EQ(m.GetInfo(B_INT32_TYPE, k, &own, nullptr), B_OK);
                ASSERT_EQ(m.AddInt32(own, k), B_OK);
            }
            BMessage item;
            ASSERT_EQ(built.FindMessage("item", &item), B_OK);
            EXPECT_EQ(flattened(item), flattened(added));
            m.what = kWhat;
            EXPECT_EQ(flattened(m), flattened(added));
            // Removing every other field and adding it again puts those names behind the ones that
            // stayed, so positions shift on both sides of the switch to hashing. A look-up that
            // kept old positions would return a neighbour's value.
            for (int k = 0; k < count; k += 2) ASSERT_EQ(m.RemoveName(names[k].c_str()), B_OK);
            for (int k = 0; k < count; k += 2) ASSERT_EQ(m.AddInt32(names[k].c_str(), -k), B_OK);
            for (int k = 0; k < count; ++k) {
                int32 first = -100, n = 0;
                EXPECT_EQ(m.FindInt32(names[k].c_str(), &first), B_OK) << names[k];
                // Odd names were left alone and hold k twice; even names came back with the single
                // value -k. For count 8, name 4 gives -4 with one item and name 5 gives 5 with
                // two.
                EXPECT_EQ(first, k % 2 ? k : -k) << names[k];
                EXPECT_EQ(m.GetInfo(names[k].c_str(), nullptr, &n), B_OK);
                EXPECT_EQ(n, k % 2 ? 2 : 1) << names[k];
            }
            // names[0] has 'A' in its first place, and no name uses 'z', so this one matches a
            // stored name in size and in all later bytes and still has to be missing from both
            // messages.
            std::string missing = names[0];
            missing[0] = 'z';
            EXPECT_FALSE(m.HasData(missing.c_str(), B_ANY_TYPE));
            EXPECT_FALSE(item.HasData(missing.c_str(), B_ANY_TYPE));
        }
    }
}

// Removing 1000 of 2000 fields one by one changes the position of the fields behind each removed
// one. Both the message that went through the removals and one read back from its bytes must find
// the odd names with their values and report the even ones as missing.
TEST(MessageFields, KeepsManyFieldsFindable) {
    BMessage m;
    for (int i = 0; i < 2000; ++i) m.AddInt32(("f" + std::to_string(i)).c_str(), i);
    for (int i = 0; i < 2000; i += 2) m.RemoveName(("f" + std::to_string(i)).c_str());
    BMessage back;
    ASSERT_EQ(back.Unflatten(flattened(m)), B_OK);
    for (const BMessage *msg : {&m, &back}) {
        EXPECT_EQ(msg->CountNames(B_INT32_TYPE), 1000);
        for (int i = 0; i < 2000; ++i) {
            int32 v = -1;
            EXPECT_EQ(msg->FindInt32(("f" + std::to_string(i)).c_str(), &v),
                      i % 2 ? B_OK : B_NAME_NOT_FOUND);
            if (i % 2) {
                EXPECT_EQ(v, i);
            }
        }
    }
}

TEST(MessageFields, InterleavedAddsKeepEachFieldInOrder) {
    BMessage m;
    // The adds go round three fields, one of which has items of varying size, so nearly every add
    // extends a field that is not the last. In the flattened form the items of one field lie
    // together, so the message has to bring them back into one run without disturbing their order.
    for (int i = 0; i < 1000; ++i) {
        m.AddInt32("a", i);
        m.AddString("b", std::to_string(i));
        m.AddInt16("c", static_cast<int16>(i));
    }
    BMessage back;
    ASSERT_EQ(back.Unflatten(flattened(m)), B_OK);
    EXPECT_EQ(flattened(back), flattened(m));
    // Steps of 37 sample 28 of the 1000 rounds. The fields "a" and "b" are read from the message
    // that was unflattened and "c" from the one that was built, so both sides answer by index.
    for (int i = 0; i < 1000; i += 37) {
        int32       a;
        const char *b;
        int16       c;
        ASSERT_EQ(back.FindInt32("a", i, &a), B_OK);
        ASSERT_EQ(back.FindString("b", i, &b), B_OK);
        ASSERT_EQ(m.FindInt16("c", i, &c), B_OK);
        EXPECT_EQ(a, i);
        EXPECT_EQ(std::string(b), std::to_string(i));
        EXPECT_EQ(c, i);
    }
}

// --- information

TEST(MessageFields, WalksItsFieldsByTypeAndIndex) {
    BMessage m;
    m.AddString("class", "aggregatef");
    m.AddInt32("Number", 2);
    m.AddString("GType", "AGGREGATE");
    m.AddString("class", "aggregatef");
    struct Case {
        type_code   type;
        int32       index;
        status_t    expected;
        const char *name;
        int32       count;
    };
    // The index counts the fields of the type asked for, in the order in which they were first
    // added: string field 1 is "GType", since "Number" in between is passed over. A type with no
    // field at all gives B_BAD_TYPE, while an index outside the range gives B_BAD_INDEX, also when
    // it is negative.
    const Case cases[] = {
        {B_ANY_TYPE, 0, B_OK, "class", 2},           {B_ANY_TYPE, 1, B_OK, "Number", 1},
        {B_ANY_TYPE, 2, B_OK, "GType", 1},           {B_ANY_TYPE, 3, B_BAD_INDEX, nullptr, 0},
        {B_STRING_TYPE, 1, B_OK, "GType", 1},        {B_INT32_TYPE, 0, B_OK, "Number", 1},
        {B_INT32_TYPE, -1, B_BAD_INDEX, nullptr, 0}, {B_FLOAT_TYPE, 0, B_BAD_TYPE, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const char *name = nullptr;
        type_code   type = 0;
        int32       count = 0;
        EXPECT_EQ(m.GetInfo(c.type, c.index, &name, &type, &count), c.expected);
        if (c.expected != B_OK) {
            EXPECT_EQ(name, nullptr);
            continue;
        }
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 3);
    EXPECT_EQ(m.CountNames(B_STRING_TYPE), 2);
    EXPECT_EQ(m.CountNames(B_MESSAGE_TYPE), 0);
}

TEST(MessageFields, EmptiesWhileKeepingItsWhatCode) {
    BMessage m = Everything();
    EXPECT_FALSE(m.IsEmpty());
    EXPECT_EQ(m.MakeEmpty(), B_OK);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.what, 0x54455354u);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 0);
    // An emptied message has to flatten to the same bytes as a new one with the same what code, so
    // nothing of the old fields may remain, not even as unused data in the output.
    EXPECT_EQ(flattened(m), flattened(BMessage(0x54455354)));
    m.AddInt32("again", 1);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 1);
}

TEST(MessageFields, KeepsTheZeroBytesInsideAStdString) {
    BMessage          m;
    // The length is passed because a plain literal would end at its inner zero. The std::string
    // overload has to use the string's own size, and reading back into a std::string must give all
    // three bytes.
    const std::string text("a\0b", 3);
    ASSERT_EQ(m.AddString("s", text), B_OK);
    ASSERT_EQ(m.AddString("s", std::string()), B_OK);
    std::string back;
    EXPECT_EQ(m.FindString("s", &back), B_OK);
    EXPECT_EQ(back, text);
    EXPECT_EQ(m.FindString("s", 1, &back), B_OK);
    EXPECT_EQ(back, "");
    const void *data;
    int32       size = 0;
    EXPECT_EQ(m.FindData("s", B_STRING_TYPE, &data, &size), B_OK);
    // Three bytes of text plus the terminator that AddString appends. The inner zero does not
    // shorten the item.
    EXPECT_EQ(size, 4);
}

// --- found messages and copies share bytes, yet behave as deep copies

// A parent large enough to keep its bytes on the heap, holding a child that
// holds a grandchild; every level has strings worth pointing into.
BMessage Family() {
    BMessage grandchild(3);
    grandchild.AddString("text", std::string(300, 'g'));
    grandchild.AddInt32("n", 3);
    BMessage child(2);
    child.AddString("text", std::string(300, 'c'));
    child.AddMessage("grandchild", &grandchild);
    child.AddInt32("n", 2);
    BMessage parent(1);
    parent.AddString("text", std::string(300, 'p'));
    parent.AddMessage("child", &child);
    // The two items of "child" differ: item 0 is the child with what code 2 and a nested
    // grandchild, item 1 is the grandchild itself with code 3. The thread test below tells them
    // apart by these codes.
    parent.AddMessage("child", &grandchild);
    parent.AddInt32("n", 1);
    return parent;
}

// Every kind of change a message can undergo, each leaving it different.
struct Change {
    const char *name;
    void (*apply)(BMessage &m);
};

// The rows must work on Family and on a message found in it, since the two tests below apply them
// to either side. Both have "text", "n" and a nested message, so each removal or find has
// something to act on.
const Change kChanges[] = {
    {"add a field", [](BMessage &m) { m.AddString("new", "field"); }},
    {"add to a field", [](BMessage &m) { m.AddInt32("n", 99); }},
    {"add until it grows",
     [](BMessage &m) {
         for (int i = 0; i < 200; ++i) m.AddString("grown", std::string(50, 'x'));
     }},
    {"add a message", [](BMessage &m) { m.AddMessage("itself", &m); }},
    {"remove a field", [](BMessage &m) { m.RemoveName("text"); }},
    {"remove every field",
     [](BMessage &m) {
         while (!m.IsEmpty()) {
             const char *name;
             ASSERT_EQ(m.GetInfo(B_ANY_TYPE, 0, &name, nullptr), B_OK);
             // The name from GetInfo lies in the message's own bytes, which RemoveName is about to
             // change, so it is copied first. Taking field 0 until the message is empty removes
             // the fields from the front, with the others moving up each time.
             const std::string copy = name;
             m.RemoveName(copy.c_str());
         }
         m.AddString("refilled", std::string(200, 'r'));
     }},
    {"empty and refill",
     [](BMessage &m) {
         m.MakeEmpty();
         m.AddString("text", std::string(300, 'e'));
     }},
    {"unflatten", [](BMessage &m) { ASSERT_EQ(m.Unflatten(flattened(Chain(3))), B_OK); }},
    {"unflatten refused", [](BMessage &m) { m.Unflatten("junk", 4); }},
    {"find a message into it",
     [](BMessage &m) { ASSERT_EQ(Family().FindMessage("child", &m), B_OK); }},
    {"find a small message into it",
     [](BMessage &m) {
         // The holder and its item are local and are destroyed when this function returns, so the
         // message is left with a small content whose source is gone by the time the caller looks
         // at it again.
         BMessage tiny(6), holder;
         tiny.AddInt32("t", 1);
         holder.AddMessage("tiny", &tiny);
         ASSERT_EQ(holder.FindMessage("tiny", &m), B_OK);
     }},
    {"find its own child into it",
     [](BMessage &m) {
         // Family has a "child" field, whereas a message found in it has "grandchild" instead.
         // Picking the name by what is present lets the same row serve both, and in either case
         // the message is replaced by a part of itself.
         ASSERT_EQ(m.FindMessage(m.HasData("child", B_MESSAGE_TYPE) ? "child" : "grandchild", &m),
                   B_OK);
     }},
    {"assign", [](BMessage &m) { m = Chain(5); }},
    {"move-assign", [](BMessage &m) { m = BMessage(8); }},
};

// Every way one message can come to view another's bytes.
struct Relation {
    const char *name;
    void (*make)(const BMessage &from, BMessage *to);
};

// Some rows go through a temporary message that is destroyed before the function returns. The
// viewer then depends on bytes whose first holder has gone, while the message given as from may
// still share them.
const Relation kRelations[] = {
    {"found", [](const BMessage &from, BMessage *to) { from.FindMessage("child", to); }},
    {"copied", [](const BMessage &from, BMessage *to) { *to = BMessage(from); }},
    {"assigned", [](const BMessage &from, BMessage *to) { *to = from; }},
    {"found from a copy",
     [](const BMessage &from, BMessage *to) { BMessage(from).FindMessage("child", to); }},
    {"copied from a found one",
     [](const BMessage &from, BMessage *to) {
         BMessage found;
         from.FindMessage("child", &found);
         *to = found;
     }},
};

// What a message holds and where its first string lies, to be checked after
// another message changes.
struct Snapshot {
    // The pointer to the first "text" string is kept beside a copy of its characters. The
    // flattened bytes show whether the content changed; the pointer shows whether the bytes
    // themselves stayed in place, which the comparison of content alone would miss.
    explicit Snapshot(const BMessage &m) : flat(flattened(m)) {
        EXPECT_EQ(m.FindString("text", &text), B_OK);
        textCopy = text;
    }
    void ExpectUnchanged(const BMessage &m) const {
        EXPECT_EQ(flattened(m), flat);
        // Read through the old pointer: the sanitizers catch a freed one.
        EXPECT_EQ(std::string(text), textCopy);
    }
    std::string flat;
    // Points into the message the snapshot was taken of. It stays readable as long as that message
    // is neither changed nor destroyed, whatever happens to the others that share its bytes.
    const char *text = nullptr;
    std::string textCopy;
};

TEST(MessageSharing, AFoundMessageOrACopyOutlivesEveryChangeOfItsSource) {
    for (const Relation &relation : kRelations) {
        for (const Change &change : kChanges) {
            SCOPED_TRACE(std::string(relation.name) + ", then the source: " + change.name);
            // The source lives on the heap so that it can be destroyed in the middle of the test.
            // The viewer is checked once after the change and once more after the source has gone,
            // when it may be the last holder of the bytes.
            std::unique_ptr<BMessage> source(new BMessage(Family()));
            BMessage                  viewer;
            relation.make(*source, &viewer);
            const Snapshot before(viewer);
            change.apply(*source);
            before.ExpectUnchanged(viewer);
            source.reset();
            before.ExpectUnchanged(viewer);
        }
    }
}

TEST(MessageSharing, ChangingAFoundMessageOrACopyLeavesItsSourceAlone) {
    for (const Relation &relation : kRelations) {
        for (const Change &change : kChanges) {
            SCOPED_TRACE(std::string(relation.name) + ", then it: " + change.name);
            const BMessage source = Family();
            const Snapshot before(source);
            BMessage       viewer;
            // The same pairs in the other direction: the viewer changes, and the source must keep
            // its content, its string must stay where it was, and it must still be able to hand
            // out its first child with the what code 2.
            relation.make(source, &viewer);
            change.apply(viewer);
            before.ExpectUnchanged(source);
            BMessage again;
            ASSERT_EQ(source.FindMessage("child", &again), B_OK);
            EXPECT_EQ(again.what, 2u);
        }
    }
}

TEST(MessageSharing, FindsIntoItselfAndIntoTheParentItWasFoundIn) {
    BMessage family = Family();
    BMessage child, grandchild;
    ASSERT_EQ(family.FindMessage("child", &child), B_OK);
    ASSERT_EQ(child.FindMessage("grandchild", &grandchild), B_OK);
    const std::string childFlat = flattened(child), grandchildFlat = flattened(grandchild);

    // A reference under another name makes this a self-assignment. If the assignment let go of its
    // own bytes before taking hold of the source's, the child would be left with nothing, or with
    // freed memory.
    BMessage &alias = child;
    child = alias;
    EXPECT_EQ(flattened(child), childFlat);

    // The parent becomes its own grandchild; the child keeps its bytes.
    ASSERT_EQ(child.FindMessage("grandchild", &family), B_OK);
    EXPECT_EQ(flattened(family), grandchildFlat);
    EXPECT_EQ(flattened(child), childFlat);

    ASSERT_EQ(child.FindMessage("grandchild", &child), B_OK);
    EXPECT_EQ(flattened(child), grandchildFlat);
    // At this point the child, the grandchild and the former parent all hold the grandchild's
    // content. Changing one of them must give it bytes of its own, so the other two still flatten
    // as before.
    child.AddInt32("n", 4);
    EXPECT_EQ(flattened(family), grandchildFlat);
    EXPECT_EQ(flattened(grandchild), grandchildFlat);
}

TEST(MessageSharing, FreesLevelsFoundFromEachOtherInAnyOrder) {
    constexpr int kLevels = 48;
    BMessage      chain(1);
    chain.AddString("leaf", std::string(1000, 'l'));
    for (int i = 1; i < kLevels; ++i) {
        BMessage outer(static_cast<uint32>(i + 1));
        outer.AddMessage("m", &chain);
        // Each round wraps the chain in one more message and assigns the result back. After 47
        // rounds there are 48 levels, with the 1000-byte string at the innermost, so it is carried
        // inside every level above it.
        chain = outer;
    }
    std::vector<int> forward(kLevels), backward(kLevels), shuffled(kLevels);
    for (int i = 0; i < kLevels; ++i) {
        forward[i] = i;
        backward[i] = kLevels - 1 - i;
        shuffled[i] = (i * 29) % kLevels;  // 29 is prime to 48: a permutation
    }
    for (const std::vector<int> *order : {&forward, &backward, &shuffled}) {
        std::vector<std::unique_ptr<BMessage>> levels;
        std::vector<std::string>               flats;
        // Level 0 is read from bytes and every further level is found in the one before. No level
        // is found directly in the first except the second one, so the sharing has to hold along a
        // chain of finds.
        levels.emplace_back(new BMessage);
        ASSERT_EQ(levels[0]->Unflatten(flattened(chain)), B_OK);
        for (int i = 1; i < kLevels; ++i) {
            levels.emplace_back(new BMessage);
            ASSERT_EQ(levels[i - 1]->FindMessage("m", levels[i].get()), B_OK);
        }
        for (const auto &level : levels) flats.push_back(flattened(*level));
        // Going forward frees the outermost level first, the one the rest were found from; going
        // backward starts at the innermost; the shuffled order begins 0, 29, 10, 39. After each
        // removal the remaining levels are read in full, so bytes freed too early are noticed at
        // once.
        for (int gone : *order) {
            levels[gone].reset();
            for (int i = 0; i < kLevels; ++i)
                if (levels[i] != nullptr) {
                    ASSERT_EQ(flattened(*levels[i]), flats[i]) << i;
                }
        }
    }
}

// --- pointers into the message's own bytes

// The values a message is filled with for the tests below: strings and data
// worth pointing into, keys long enough to serve as names of new fields.
std::string SourceText(size_t length) { return std::string(length, 's'); }
std::string RawBytes(size_t length) { return std::string(length, '\x7F'); }
// The number keeps the keys apart and the filler gives them their length: KeyName(2, 8) is
// "key2kkkkkkkk". None equals "key", the field that holds them, so a key used as a new field name
// does not run into an existing field.
std::string KeyName(int i, size_t length) {
    return "key" + std::to_string(i) + std::string(length, 'k');
}

// The order of the fields matters to a row below that takes field 1 by index and expects the name
// "key". Each storage kind passes this content through flattening or adding as an item, and both
// keep that order.
BMessage Filled(size_t length, int keys) {
    BMessage m(0x46494C4C);  // 'FILL'
    m.AddString("src", SourceText(length));
    for (int i = 0; i < keys; ++i) m.AddString("key", KeyName(i, length));
    m.AddData("raw", B_RAW_TYPE, RawBytes(length).data(), static_cast<int32>(length), false);
    return m;
}

// Every way a message can hold its bytes: inline, in a block of its own, or
// viewing bytes it shares with a parent or an original that may be gone.
// keep holds whatever else must live on.
struct Storage {
    const char *name;
    size_t      length;  // of the values: short ones stay inline
    // The number of keys is also the number of times each add below is made, because round i uses
    // key i as its argument. More rounds than keys would make FoundKey fail.
    int         keys;
    void (*make)(const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep);
};

// The padding string puts the child's bytes well inside those of the parent. The message m then
// views a stretch in the middle of a larger block, and has to move to bytes of its own before it
// can grow.
void HoldAsChild(const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep) {
    keep.reset(new BMessage(9));
    keep->AddString("before", std::string(150, 'b'));
    keep->AddMessage("child", &content);
    ASSERT_EQ(keep->FindMessage("child", &m), B_OK);
}

// The original is read from bytes, and m is assigned from it, so both refer to the same content.
// Whatever is later added to m must not show in keep.
void HoldAsCopy(const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep) {
    keep.reset(new BMessage);
    ASSERT_EQ(keep->Unflatten(flattened(content)), B_OK);
    m = *keep;
}

const Storage kStorages[] = {
    {"inline, spilling to the heap", 8, 2,
     [](const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &) {
         ASSERT_EQ(m.Unflatten(flattened(content)), B_OK);
     }},
    {"in a block of its own", 200, 8,
     [](const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &) {
         ASSERT_EQ(m.Unflatten(flattened(content)), B_OK);
     }},
    {"found, its parent alive", 200, 8, HoldAsChild},
    {"found, its parent gone", 200, 8,
     [](const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep) {
         HoldAsChild(content, m, keep);
         keep.reset();
     }},
    {"copied, the original alive", 200, 8, HoldAsCopy},
    {"copied, the original gone", 200, 8,
     [](const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep) {
         HoldAsCopy(content, m, keep);
         keep.reset();
     }},
};

// One add whose arguments come from the message's own finds, made for the
// i-th time (each time a new field or item, so that the message grows); it
// checks what the message holds afterwards.
struct OwnArgument {
    const char *name;
    // Called with i from 0 upwards on one message. Rows that add to a fixed name find the new item
    // at index i, and rows that take a key as the name create a new field in each round, so both
    // ways depend on being called in order.
    void (*add)(BMessage &m, int i, size_t length);
};

// The pointer refers to the message's own bytes and holds until the next change to it. The rows
// therefore call this again for each add instead of keeping the result across adds.
const char *FoundKey(const BMessage &m, int i) {
    const char *key = nullptr;
    EXPECT_EQ(m.FindString("key", i, &key), B_OK);
    return key;
}

const OwnArgument kOwnArguments[] = {
    {"a found string as a string value",
     [](BMessage &m, int i, size_t length) {
         const char *p = nullptr;
         ASSERT_EQ(m.FindString("src", &p), B_OK);
         // The value lies in the block that this add may have to replace with a larger one. It has
         // to be copied from the old bytes while they exist, or be found again at its new place;
         // otherwise the new item would hold freed or shifted characters.
         ASSERT_EQ(m.AddString("dst", p), B_OK);
         std::string back;
         ASSERT_EQ(m.FindString("dst", i, &back), B_OK);
         EXPECT_EQ(back, SourceText(length));
     }},
    {"found data as a data item",
     [](BMessage &m, int i, size_t length) {
         const void *p = nullptr;
         int32       size = 0;
         ASSERT_EQ(m.FindData("raw", B_RAW_TYPE, &p, &size), B_OK);
         ASSERT_EQ(m.AddData("copied", B_RAW_TYPE, p, size, false), B_OK);
         ASSERT_EQ(m.FindData("copied", B_RAW_TYPE, i, &p, &size), B_OK);
         EXPECT_EQ(std::string(static_cast<const char *>(p), size), RawBytes(length));
     }},
    {"a found string as the name of an int32",
     [](BMessage &m, int i, size_t length) {
         ASSERT_EQ(m.AddInt32(FoundKey(m, i), i), B_OK);
         int32 back = -1;
         ASSERT_EQ(m.FindInt32(KeyName(i, length).c_str(), &back), B_OK);
         EXPECT_EQ(back, i);
     }},
    {"a found string as both name and value of a string",
     [](BMessage &m, int i, size_t length) {
         const char *key = FoundKey(m, i);
         // Name and value are the same pointer, so the add has to write two things from one place.
         // A version that looked after one argument but wrote the other through the old pointer
         // would fail here.
         ASSERT_EQ(m.AddString(key, key), B_OK);
         std::string back;
         ASSERT_EQ(m.FindString(KeyName(i, length).c_str(), &back), B_OK);
         EXPECT_EQ(back, KeyName(i, length));
     }},
    {"a found string as the name of data",
     [](BMessage &m, int i, size_t length) {
         const char *key = FoundKey(m, i);
         ASSERT_EQ(m.AddData(key, B_RAW_TYPE, "abc", 3), B_OK);
         EXPECT_TRUE(m.HasData(KeyName(i, length).c_str(), B_RAW_TYPE));
     }},
    {"a found string as the name of a message",
     [](BMessage &m, int i, size_t length) {
         BMessage inner(static_cast<uint32>(i));
         inner.AddString("x", std::string(length, 'x'));
         ASSERT_EQ(m.AddMessage(FoundKey(m, i), &inner), B_OK);
         BMessage back;
         ASSERT_EQ(m.FindMessage(KeyName(i, length).c_str(), &back), B_OK);
         EXPECT_EQ(flattened(back), flattened(inner));
     }},
    {"a name from GetInfo as a string value",
     [](BMessage &m, int i, size_t) {
         // Field 1 is "key", as Filled lays it out. Field names are stored in the message's bytes
         // just as items are, so a name used as a value is exposed to the same move.
         const char *name = nullptr;
         ASSERT_EQ(m.GetInfo(B_ANY_TYPE, 1, &name, nullptr), B_OK);
         ASSERT_EQ(m.AddString("names", name), B_OK);
         std::string back;
         ASSERT_EQ(m.FindString("names", i, &back), B_OK);
         EXPECT_EQ(back, "key");
     }},
    {"a found string as the name of an item written in place, and one inside it",
     [](BMessage &m, int i, size_t length) {
         // The key is looked up again for each step, also while items are open, so finds on the
         // outer message must go on working then. The innermost item stays empty and carries the
         // what code 2, which the message built by plain adds below repeats.
         ASSERT_EQ(m.BeginMessage(FoundKey(m, i), static_cast<uint32>(i)), B_OK);
         ASSERT_EQ(m.AddString("inner", FoundKey(m, i)), B_OK);
         ASSERT_EQ(m.BeginMessage(FoundKey(m, i), 2), B_OK);
         ASSERT_EQ(m.EndMessage(), B_OK);
         ASSERT_EQ(m.EndMessage(), B_OK);
         BMessage expected(static_cast<uint32>(i)), inner(2), back;
         expected.AddString("inner", KeyName(i, length));
         expected.AddMessage(KeyName(i, length).c_str(), &inner);
         ASSERT_EQ(m.FindMessage(KeyName(i, length).c_str(), &back), B_OK);
         EXPECT_EQ(flattened(back), flattened(expected));
     }},
    {"a found string as the name of a body, and a found body",
     [](BMessage &m, int i, size_t length) {
         const BMessage    body(static_cast<uint32>(i));
         // The version 1 form starts with an 8-byte header, and what follows is the body as
         // AddMessageBody takes it. Cutting off the header gives a body without building a message
         // around it.
         const std::string bytes = flattened(body, 1).substr(8);
         ASSERT_EQ(m.AddMessageBody(FoundKey(m, i), bytes.data(), static_cast<int32>(bytes.size())),
                   B_OK);
         const void *p = nullptr;
         int32       size = 0;
         ASSERT_EQ(m.FindData(KeyName(i, length).c_str(), B_MESSAGE_TYPE, &p, &size), B_OK);
         // Now the body to add is the item stored a moment ago, so the name and the bytes both lie
         // in the message being extended. The copy becomes item 1 of the same field.
         ASSERT_EQ(m.AddMessageBody(FoundKey(m, i), p, size), B_OK);
         BMessage back;
         ASSERT_EQ(m.FindMessage(KeyName(i, length).c_str(), 1, &back), B_OK);
         EXPECT_EQ(flattened(back), flattened(body));
     }},
    {"itself as a message",
     [](BMessage &m, int i, size_t) {
         const std::string before = flattened(m);
         // The item must hold the message as it was before this call. From the second round on
         // that state already contains earlier copies, so item i is compared with the bytes taken
         // in round i, and the content about doubles each time.
         ASSERT_EQ(m.AddMessage("self", &m), B_OK);
         BMessage back;
         ASSERT_EQ(m.FindMessage("self", i, &back), B_OK);
         EXPECT_EQ(flattened(back), before);
     }},
};

TEST(MessageSharing, AddsArgumentsThatPointIntoItsOwnBytes) {
    for (const Storage &storage : kStorages) {
        for (const OwnArgument &argument : kOwnArguments) {
            SCOPED_TRACE(std::string(storage.name) + ": " + argument.name);
            std::unique_ptr<BMessage> keep;
            BMessage                  m;
            // The filled message is a temporary and is gone after this statement, so from here on
            // m holds its content alone or together with keep, as the storage kind has it.
            storage.make(Filled(storage.length, storage.keys), m, keep);
            for (int i = 0; i < storage.keys; ++i) argument.add(m, i, storage.length);
            // What it shares with was left alone.
            if (keep == nullptr) continue;
            BMessage original;
            // In the parent case keep has the field "child", which holds the original content. In
            // the copy case there is no such field, the find fails, and keep is itself the
            // original. The content is compared with a newly filled message.
            if (keep->FindMessage("child", &original) != B_OK) original = *keep;
            EXPECT_EQ(flattened(original), flattened(Filled(storage.length, storage.keys)));
        }
    }
}

TEST(MessageSharing, UnflattensBytesThatLieInItself) {
    for (const Storage &storage : kStorages) {
        SCOPED_TRACE(storage.name);
        // A message flattened into a raw item of the message itself.
        BMessage inside(0x494E5344);  // 'INSD'
        // For the short storage kind the inner message stays empty, which keeps the flattened item
        // to a few bytes; with the larger kinds it gets the full content, so the bytes read below
        // are far longer.
        if (storage.length > 8) inside = Filled(storage.length, storage.keys);
        BMessage          content(0x4F555452);  // 'OUTR'
        const std::string bytes = flattened(inside);
        content.AddData("flat", B_RAW_TYPE, bytes.data(), static_cast<int32>(bytes.size()), false);
        std::unique_ptr<BMessage> keep;
        BMessage                  m;
        storage.make(content, m, keep);
        const void *p = nullptr;
        int32       size = 0;
        ASSERT_EQ(m.FindData("flat", B_RAW_TYPE, &p, &size), B_OK);
        // The input of Unflatten is an item of the message that Unflatten replaces. The old bytes
        // must stay readable until the new content has been taken from them, including when they
        // are shared with a parent or an original.
        ASSERT_EQ(m.Unflatten(static_cast<const char *>(p), size), B_OK);
        EXPECT_EQ(flattened(m), bytes);

        // And its own flattened bytes, found as a nested message's item.
        std::string own;
        ASSERT_EQ(m.Flatten(&own), B_OK);
        BMessage outer(7);
        outer.AddData("flat", B_RAW_TYPE, own.data(), static_cast<int32>(own.size()), false);
        outer.AddString("pad", std::string(200, 'p'));
        BMessage found;
        {
            // The parent is destroyed at the end of this block, so found is the last holder of the
            // bytes it is about to read from and replace. Letting go of them first would leave the
            // input dangling.
            BMessage parent;
            parent.AddMessage("outer", &outer);
            ASSERT_EQ(parent.FindMessage("outer", &found), B_OK);
        }
        ASSERT_EQ(found.FindData("flat", B_RAW_TYPE, &p, &size), B_OK);
        ASSERT_EQ(found.Unflatten(static_cast<const char *>(p), size), B_OK);
        EXPECT_EQ(flattened(found), own);
    }
}

TEST(MessageSharing, SharesBytesWithMessagesOnOtherThreads) {
    const BMessage           source = Family();
    const Snapshot           before(source);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads use the one source without a lock: they call const finds on it and change
        // just their own copies. Even-numbered threads take item 0 with the what code 2, odd ones
        // item 1 with 3, so a mix-up between them shows in the last check.
        threads.emplace_back([&source, t] {
            for (int i = 0; i < 200; ++i) {
                BMessage found;
                ASSERT_EQ(source.FindMessage("child", t % 2, &found), B_OK);
                BMessage copy(found);
                copy.AddInt32("thread", t);
                EXPECT_EQ(found.what, t % 2 == 0 ? 2u : 3u);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    before.ExpectUnchanged(source);
}

class Derived : public BMessage {
  public:
    Derived() : BMessage(5) {}
    // Makes the derived object larger than its base, so that allocating it and deleting it through
    // a base pointer involve a size other than that of a BMessage.
    char extra[64] = {};
};

// The class's operator new hides no form of new: nothrow, and placement in
// the caller's storage.
TEST(MessageSharing, IsMadeWithNothrowAndPlacementNew) {
    std::unique_ptr<BMessage> nothrow(new (std::nothrow) BMessage(5));
    ASSERT_NE(nothrow, nullptr);
    EXPECT_EQ(nothrow->AddInt32("n", 1), B_OK);
    alignas(BMessage) unsigned char place[sizeof(BMessage)];
    BMessage                       *placed = new (place) BMessage(6);
    EXPECT_EQ(static_cast<void *>(placed), static_cast<void *>(place));
    EXPECT_EQ(placed->AddMessage("m", nothrow.get()), B_OK);
    EXPECT_EQ(flattened(*placed).size(), flattened(*placed, 2).size());
    // The storage is a local array, so the object is ended by calling its destructor directly. A
    // delete would hand memory to the allocator that did not come from it.
    placed->~BMessage();
}

TEST(MessageSharing, AllocatesAndFreesOnManyThreads) {
    std::vector<std::thread> threads;
    // One slot per thread. Each thread writes just the slot with its own number and the vector
    // does not change its size, so no lock is needed, and the main thread reads the slots after
    // the joins.
    std::vector<BMessage *>  handedOver(4, nullptr);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &handedOver] {
            std::vector<BMessage *> kept;
            for (int i = 0; i < 1000; ++i) {
                BMessage *m = new BMessage(kWhat);
                m->AddInt32("i", i);
                // Every third message, 334 of the 1000, lives until the loop is over, while the
                // others are freed at once. Freed and living messages thus alternate, and memory
                // is reused while neighbours are still in use.
                if (i % 3 == 0)
                    kept.push_back(m);
                else
                    delete m;
            }
            for (BMessage *m : kept) delete m;
            handedOver[t] = new BMessage(static_cast<uint32>(t));
        });
    }
    for (std::thread &t : threads) t.join();
    // Messages made on a thread that has ended are freed here.
    for (BMessage *m : handedOver) delete m;
    BMessage *d = new Derived;
    d->AddString("x", "y");
    // The deletion goes through a pointer to the base class, which requires a virtual destructor
    // in BMessage for the whole derived object to be ended and freed with its true size.
    delete d;
}

}  // namespace

// --- adding a message from its flattened body

namespace {

// The body a message has as an item of another, as FindData gives it.
std::string BodyOf(const BMessage &message) {
    // The holder owns the bytes that FindData points to, so they are copied into a string before
    // it goes out of scope. The result depends on AddMessage, which makes it the reference for
    // what AddMessageBody should accept.
    BMessage holder;
    EXPECT_EQ(holder.AddMessage("x", &message), B_OK);
    const void *data = nullptr;
    int32       size = 0;
    EXPECT_EQ(holder.FindData("x", B_MESSAGE_TYPE, &data, &size), B_OK);
    return std::string(static_cast<const char *>(data), static_cast<size_t>(size));
}

status_t AddBody(BMessage &m, const char *name, const std::string &body) {
    return m.AddMessageBody(name, body.data(), static_cast<int32>(body.size()));
}

}  // namespace

TEST(MessageBodies, AddsWhatAddMessageAddsAndRefusesWhatUnflattenRefuses) {
    // The last source is one level short of the limit, the deepest that still fits as an item of
    // another message. The others cover many types, some nesting, a message with no fields and a
    // plain triangle.
    const BMessage sources[] = {Everything(), Chain(3), BMessage(5), *Triangle(1),
                                Chain(BMessage::kMaxNestingDepth - 1)};
    for (const BMessage &source : sources) {
        BMessage byMessage(1), byBody(1);
        byMessage.AddInt32("before", 1);
        byBody.AddInt32("before", 1);
        // The first round creates the field and the second extends it, so both paths of the add
        // are compared with AddMessage. The find afterwards takes the second item.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(byMessage.AddMessage("m", &source), B_OK);
            ASSERT_EQ(AddBody(byBody, "m", BodyOf(source)), B_OK);
        }
        EXPECT_EQ(flattened(byBody, 1), flattened(byMessage, 1));
        EXPECT_EQ(flattened(byBody), flattened(byMessage));
        BMessage found;
        ASSERT_EQ(byBody.FindMessage("m", 1, &found), B_OK);
        EXPECT_EQ(flattened(found, 1), flattened(source, 1));
    }

    // Every malformed body of the table, refused with the message unchanged.
    BMessage m(1);
    m.AddInt32("before", 1);
    const std::string before = flattened(m, 1);
    for (const Malformed &c : MalformedInputs()) {
        // Rows with a rule below 4 or with other leading bytes than a sound header are passed
        // over, since a bare body has no header to get wrong. For the rest, cutting off the 8
        // header bytes leaves the body whose fault AddMessageBody has to find.
        if (c.rule < 4 || c.bytes.compare(0, 8, Header()) != 0) continue;  // a file header's rules
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AddBody(m, "m", c.bytes.substr(8)), B_BAD_DATA);
        EXPECT_EQ(flattened(m, 1), before);
    }
    // Even a message without fields has a body header, so no bytes at all are a malformed body and
    // not an empty message; the same code is expected as for the rows of the table.
    EXPECT_EQ(m.AddMessageBody("m", "", 0), B_BAD_DATA);

    // The adds' own failures, as AddMessage gives them.
    const std::string body = BodyOf(Everything());
    EXPECT_EQ(m.AddMessageBody(nullptr, body.data(), 10), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBody("m", nullptr, 10), B_BAD_VALUE);
    EXPECT_EQ(m.AddMessageBody("m", body.data(), -1), B_BAD_VALUE);
    EXPECT_EQ(AddBody(m, "before", body), B_BAD_TYPE);
    EXPECT_EQ(AddBody(m, std::string(70000, 'n').c_str(), body), B_BAD_VALUE);
    EXPECT_EQ(flattened(m, 1), before);
}

// A body that repeats the layout of one accepted before is recognised by
// it; whatever byte differs, it is refused exactly when Unflatten refuses it
// as the one member of a message.
TEST(MessageBodies, ChecksEveryByteOfABodyLikeOneAcceptedBefore) {
    const std::string good = MemberBody();
    // Other layouts accepted in between, so that the thread's record of
    // the good one is not always the latest.
    const std::string others[] = {BodyOf(*Triangle(1)), BodyOf(BMessage(3)),
                                  MemberBody().substr(0, good.size() - 4) + std::string(1, '\0')};
    BMessage          scratch;
    for (size_t at = 0; at < good.size(); ++at) {
        // Five replacements for each byte, the last of them flipping its lowest bit. Some may
        // equal the byte already there; then the body is the good one again and Unflatten says so,
        // which is why the expected code is computed and not written down.
        for (const char byte : {'\0', 'x', '\x02', '\xFF', static_cast<char>(good[at] ^ 1)}) {
            std::string changed = good;
            changed[at] = byte;
            BMessage          alone;
            const std::string one = MembersMessage({changed});
            // A full reading of the same body, wrapped as the single member of a message, decides
            // what is right. Any shortcut the add takes for a known layout has to reach the same
            // verdict.
            const status_t    expected = alone.Unflatten(one.data(), ssize_t(one.size()));
            ASSERT_EQ(AddBody(scratch, "m", good), B_OK);
            for (const std::string &other : others) AddBody(scratch, "o", other);
            // At even positions the good body is added once more, so it is the latest one accepted
            // when the changed body comes. At odd positions the other bodies stand in between,
            // which covers the recognition from an older record.
            if (at % 2 == 0) {
                ASSERT_EQ(AddBody(scratch, "m", good), B_OK);
            }
            BMessage m(1);
            ASSERT_EQ(AddBody(m, "m", changed), expected) << "byte " << at << " as " << int(byte);
            EXPECT_EQ(m.IsEmpty(), expected != B_OK);
            // Emptying the scratch message keeps it from growing over thousands of rounds. The
            // record of accepted layouts belongs to the thread, so it is not lost with these
            // items.
            scratch.MakeEmpty();
        }
    }
}

// Items open with BeginMessage count as levels above the body: a body goes
// in exactly when the message it ends up in still flattens, and the depth
// the message keeps is the one AddMessage gives it.
TEST(MessageBodies, CountsTheOpenItemsAboveAndKeepsTheDepthAsAddMessageDoes) {
    const int32 kLimit = BMessage::kMaxNestingDepth;
    for (int32 open : {0, 1, 3, 100, kLimit - 2}) {
        SCOPED_TRACE("open items: " + std::to_string(open));
        // The levels must add up to the limit: with 3 open items there is the message itself, the
        // 3 items and a chain of kLimit - 4, which is exactly kLimit. The deeper chain has one
        // level more and has to be refused. For the largest number of open items the deepest chain
        // is a single message.
        const BMessage deepest = Chain(kLimit - 1 - open), deeper = Chain(kLimit - open);
        BMessage       byBody(1), byMessage(1);
        for (BMessage *m : {&byBody, &byMessage}) {
            m->AddString("s", "x");
            for (int32 i = 0; i < open; ++i) ASSERT_EQ(m->BeginMessage("open", 2), B_OK);
            m->AddInt32("n", 1);
        }
        // The field "n" holds an int32, so the type decides here although the depth would fit. The
        // next line has a free name and fails on its depth alone.
        EXPECT_EQ(AddBody(byBody, "n", BodyOf(deepest)), B_BAD_TYPE);
        EXPECT_EQ(AddBody(byBody, "deep", BodyOf(deeper)), B_BAD_DATA);
        ASSERT_EQ(AddBody(byBody, "deep", BodyOf(deepest)), B_OK);
        ASSERT_EQ(byMessage.AddMessage("deep", &deepest), B_OK);
        // Inside an open item a field still takes its items in one run.
        if (open > 0) {
            // Once "s2" has been started, "deep" is no longer the last field of the open item, so
            // a further item for it is refused. The message made with AddMessage takes just the
            // accepted adds, so that the two can be compared.
            EXPECT_EQ(AddBody(byBody, "s2", BodyOf(deepest)), B_OK);
            EXPECT_EQ(AddBody(byBody, "deep", BodyOf(deepest)), B_BAD_VALUE);
            ASSERT_EQ(byMessage.AddMessage("s2", &deepest), B_OK);
        }
        for (BMessage *m : {&byBody, &byMessage})
            for (int32 i = 0; i < open; ++i) ASSERT_EQ(m->EndMessage(), B_OK);
        EXPECT_EQ(flattened(byBody, 1), flattened(byMessage, 1));
        EXPECT_EQ(byBody.FlattenedSize(), byMessage.FlattenedSize());

        // One level more does not flatten either way.
        BMessage overBody(1), overMessage(1);
        // AddMessage accepts an item that makes the whole too deep, and the failure comes later,
        // when the size is asked for. AddMessageBody refuses the same content straight away, as
        // the last check of this group shows.
        ASSERT_EQ(overMessage.AddMessage("up", &byMessage), B_OK);
        ASSERT_EQ(overBody.AddMessage("up", &byBody), B_OK);
        EXPECT_EQ(overBody.FlattenedSize(), B_BAD_VALUE);
        EXPECT_EQ(overMessage.FlattenedSize(), B_BAD_VALUE);
        EXPECT_EQ(AddBody(overBody, "up2", BodyOf(byBody)), B_BAD_DATA);

        // Removing the deep field leaves the same depth behind.
        for (BMessage *m : {&byBody, &byMessage})
            ASSERT_EQ(m->RemoveName(open > 0 ? "open" : "deep"), B_OK);
        EXPECT_EQ(flattened(byBody, 1), flattened(byMessage, 1));
        // Wrapping both messages once more brings out the depth each of them remembers after the
        // removal. If one had kept a different depth, the flattened wrappers would differ even
        // though the contents agree.
        BMessage chainBody(1), chainMessage(1);
        ASSERT_EQ(chainBody.AddMessage("c", &byBody), B_OK);
        ASSERT_EQ(chainMessage.AddMessage("c", &byMessage), B_OK);
        EXPECT_EQ(flattened(chainBody, 1), flattened(chainMessage, 1));
    }
    // Where not even a leaf flattens, however far past the limit.
    for (int32 open : {kLimit - 1, kLimit + 50}) {
        // With kLimit - 1 open items the innermost one stands at the limit already, so even a body
        // without fields is one level too many. The second count goes well past it, where a
        // subtraction of levels from the limit would turn negative. The items are left open when
        // the message is destroyed.
        BMessage m;
        for (int32 i = 0; i < open; ++i) ASSERT_EQ(m.BeginMessage("open", 2), B_OK);
        EXPECT_EQ(AddBody(m, "leaf", BodyOf(Chain(1))), B_BAD_DATA);
        EXPECT_EQ(AddBody(m, "empty", BodyOf(BMessage(3))), B_BAD_DATA);
    }
}

TEST(MessageSharing, AddsAMessageBodyThatLiesInItsOwnBytes) {
    BMessage nested(0x4E455354);  // 'NEST'
    nested.AddBool("b", true);
    for (const Storage &storage : kStorages) {
        SCOPED_TRACE(storage.name);
        // Kept in a variable and not passed as a temporary, because the end of the loop compares
        // what the parent or the original still holds with this content.
        BMessage content = Filled(storage.length, storage.keys);
        content.AddMessage("nest", &nested);
        std::unique_ptr<BMessage> keep;
        BMessage                  m;
        storage.make(content, m, keep);
        for (int i = 0; i < storage.keys; ++i) {
            const void *p = nullptr;
            int32       size = 0;
            ASSERT_EQ(m.FindData("nest", B_MESSAGE_TYPE, &p, &size), B_OK);
            // Into the message itself, and into an item open in it, whose
            // bytes grow past the body's old place.
            ASSERT_EQ(m.AddMessageBody("copies", p, size), B_OK);
            ASSERT_EQ(m.BeginMessage("open", 1), B_OK);
            ASSERT_EQ(m.AddString("pad", std::string(300, 'p')), B_OK);
            // The adds since the first find may have moved the bytes, so the item is looked up
            // again instead of using the old pointer. The 300 bytes of padding make it likely that
            // the open item has outgrown the room there was.
            ASSERT_EQ(m.FindData("nest", B_MESSAGE_TYPE, &p, &size), B_OK);
            ASSERT_EQ(m.AddMessageBody("inner", p, size), B_OK);
            ASSERT_EQ(m.EndMessage(), B_OK);
            BMessage back, open;
            ASSERT_EQ(m.FindMessage("copies", i, &back), B_OK);
            EXPECT_EQ(flattened(back, 1), flattened(nested, 1));
            ASSERT_EQ(m.FindMessage("open", i, &open), B_OK);
            ASSERT_EQ(open.FindMessage("inner", &back), B_OK);
            EXPECT_EQ(flattened(back, 1), flattened(nested, 1));
        }
        if (keep == nullptr) continue;
        BMessage original;
        if (keep->FindMessage("child", &original) != B_OK) original = *keep;
        EXPECT_EQ(flattened(original, 1), flattened(content, 1));
    }
}

// --- reserving room for adds to come

namespace {

// The same adds, nested in place and not, after whatever reserve comes
// first: a hint must change nothing the message holds or reports. Inside
// the open item a found message views the bytes, so that the room is made
// in a copy, which must keep the open item's bytes too.
std::vector<status_t> AddAFewOfEachLayout(BMessage &m, const std::function<void()> &reserve) {
    // The codes of all calls are collected, so that two runs can be compared for their results as
    // well as for their content. A hint that turned a success into a failure, or the reverse,
    // would show here.
    std::vector<status_t> statuses;
    statuses.push_back(m.AddMessage("first", &*Triangle(1)));
    statuses.push_back(m.AddInt32("count", 1));
    reserve();
    statuses.push_back(m.AddString("name", std::string(300, 'n')));
    statuses.push_back(m.BeginMessage("open", 5));
    statuses.push_back(m.AddString("text", std::string(200, 't')));
    BMessage viewer;
    statuses.push_back(m.FindMessage("first", &viewer));
    reserve();
    statuses.push_back(m.AddInt32("inner", 2));
    statuses.push_back(m.AddMessage("nested", &*Triangle(3)));
    statuses.push_back(m.EndMessage());
    for (int i = 0; i < 50; ++i) statuses.push_back(m.AddFloat("f", static_cast<float>(i)));
    statuses.push_back(m.AddMessageBody("m", MemberBody().data(), int32(MemberBody().size())));
    // Goes back to a field that was begun before the reservations and has had many others added
    // since, so the item has to be inserted under the right name wherever the room was made.
    statuses.push_back(m.AddInt32("count", 2));
    return statuses;
}

}  // namespace

TEST(MessageReserve, IsOnlyAHintWhateverItsSize) {
    BMessage                    plain(1);
    // The run with an empty function instead of a reservation gives the reference for codes and
    // content. The hints then go from nothing over less than one string to 3 MiB, far more than
    // these adds need.
    const std::vector<status_t> expected = AddAFewOfEachLayout(plain, [] {});
    const int64                 hints[] = {0, 1, 17, 100, 4096, 100000, 3 << 20};
    for (const int64 hint : hints) {
        SCOPED_TRACE(hint);
        BMessage m(1);
        // Starts as an error, so the check for B_OK also proves that the reservation was reached.
        // It is called twice in a run, and the variable holds the result of the second call, the
        // one inside the open item.
        status_t reserved = B_ERROR;
        EXPECT_EQ(AddAFewOfEachLayout(m, [&] { reserved = m.Reserve(hint); }), expected);
        EXPECT_EQ(reserved, B_OK);
        EXPECT_EQ(flattened(m, 1), flattened(plain, 1));
        EXPECT_EQ(flattened(m), flattened(plain));
    }

    // A negative count is refused and changes nothing.
    BMessage m(1);
    m.AddInt32("count", 1);
    const std::string before = flattened(m, 1);
    EXPECT_EQ(m.Reserve(-1), B_BAD_VALUE);
    // The most negative value has no positive counterpart in 64 bits, so code that negated the
    // count or subtracted from it would overflow.
    EXPECT_EQ(m.Reserve(INT64_MIN), B_BAD_VALUE);
    EXPECT_EQ(flattened(m, 1), before);
}

// A message that views another's bytes takes bytes of its own to reserve
// in, leaving the other as it was.
TEST(MessageReserve, LeavesTheMessageWhoseBytesItViewsAlone) {
    BMessage parent(1);
    ASSERT_EQ(parent.AddMessage("child", &*Triangle(2)), B_OK);
    const std::string parentBefore = flattened(parent, 1);
    BMessage          child;
    ASSERT_EQ(parent.FindMessage("child", &child), B_OK);
    const std::string childBefore = flattened(child, 1);
    EXPECT_EQ(child.Reserve(1000), B_OK);
    EXPECT_EQ(flattened(child, 1), childBefore);
    // After the reservation the child is changed as well. Both steps have to happen in bytes of
    // its own, so the parent is compared with its state from before the find.
    ASSERT_EQ(child.AddInt32("more", 1), B_OK);
    EXPECT_EQ(flattened(parent, 1), parentBefore);
}

// Items added within the room reserved are written where the room is: the
// bytes already there do not move, as they would at each growth.
TEST(MessageReserve, AddsWithinTheRoomDoNotMoveTheBytes) {
    BMessage m(1);
    ASSERT_EQ(m.AddInt32("first", 1), B_OK);
    const std::string body = MemberBody();
    const int32       size = static_cast<int32>(body.size());
    const int         members = 5000;
    // Each item takes its body and the 4 bytes of size in front of it; the 64 bytes more leave
    // room for the header of the new field "m", which takes 16.
    ASSERT_EQ(m.Reserve(int64(members) * (size + 4) + 64), B_OK);
    const void *first = nullptr;
    int32       firstSize = 0;
    // The address is taken after the reservation, which is itself allowed to move the bytes. From
    // here on 5000 adds must leave the first item where it is.
    ASSERT_EQ(m.FindData("first", B_INT32_TYPE, &first, &firstSize), B_OK);
    for (int i = 0; i < members; ++i) ASSERT_EQ(m.AddMessageBody("m", body.data(), size), B_OK);
    const void *now = nullptr;
    ASSERT_EQ(m.FindData("first", B_INT32_TYPE, &now, &firstSize), B_OK);
    EXPECT_EQ(now, first);
}

// Room that cannot be had is reported, and the message goes on as before:
// a huge hint asks for no more than the size limit, and adds still work.
// Emptying gives the unused room back: under a cap that has room for one
// reservation, a second one succeeds only once the first message is emptied.
TEST(MessageReserve, IsGivenBackWhenTheMessageIsEmptied) {
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    // The cap of 48 MiB has room for one reservation of 32 MiB but not for two, which would need
    // 64. The second message gets its room just when emptying the first has really released the
    // memory.
    const bool ok = withaddresslimit(size_t(48) << 20, [] {
        BMessage first(1), second(2);
        if (first.AddInt32("n", 1) != B_OK || first.Reserve(int64(32) << 20) != B_OK ||
            first.MakeEmpty() != B_OK || second.Reserve(int64(32) << 20) != B_OK)
            return false;
        // The expected size is that of version 1: 8 for the file header, 10 for the body header,
        // 14 for the field, 6 for "after" with its zero, 4 for the item's size and 9 for
        // "refilled" with its zero, 51 in all. The field "n" must be gone.
        return first.AddString("after", "refilled") == B_OK &&
               first.FlattenedSize(1) == 8 + 10 + 14 + 6 + 4 + 9;
    });
    EXPECT_TRUE(ok);
}

TEST(MessageReserve, ReportsRoomItCouldNotHaveAndAddsStillWork) {
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    const bool ok = withaddresslimit(size_t(64) << 20, [] {
        BMessage m(1);
        if (m.AddInt32("count", 1) != B_OK) return false;
        const std::string before = flattened(m, 1);
        // The smallest of these hints, 1 GiB, is already sixteen times the cap of 64 MiB, and the
        // largest would overflow if anything were added to it. After each refusal the content is
        // compared, because a failed attempt must not lose the bytes already there.
        for (const int64 hint : {int64(1) << 30, int64(INT32_MAX), INT64_MAX}) {
            if (m.Reserve(hint) != B_NO_MEMORY || flattened(m, 1) != before) return false;
        }
        // The adds after the refusals need a little memory, which the cap still allows. They show
        // that the message grows in its usual way and does not go on asking for the room it was
        // denied.
        for (int i = 0; i < 1000; ++i)
            if (m.AddInt32("count", i) != B_OK) return false;
        return m.AddString("name", "after") == B_OK;
    });
    EXPECT_TRUE(ok);
}
