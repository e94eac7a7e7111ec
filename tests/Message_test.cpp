// SPDX-License-Identifier: MIT
#include <Message.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AddressLimit.h"
#include "Bits.h"

namespace {

// Checks BMessage both as a container of named, typed, repeatable fields and as a byte format,
// mostly by comparing flattened bytes: two messages that flatten alike hold the same content in
// the same order. Small builders (Bytes, Body, FieldStart, VarItem) write input by hand, so
// malformed bytes can be made without the library's writer. Tables of storages, relations and
// changes are crossed, so that a message sharing another's bytes is tried against each listed way
// that either can change. Helpers with ASSERT in them return void, because a failed ASSERT returns
// from the function it stands in.
constexpr uint32 kWhat = 0x4B516E5F;  // 'KQn_'

// Little-endian byte strings, for writing flattened messages by hand.
struct Bytes {
    // The bytes written so far. Each writer appends here and returns the object, so a chain can
    // end in .s; the string is copied out before the temporary Bytes at the head of the chain is
    // destroyed.
    std::string s;
    Bytes      &u8(uint8 v) {
             s.push_back(static_cast<char>(v));
             return *this;
    }
    // Low byte first: 0x0102 is appended as 02 01. The value is split by arithmetic and not by
    // copying memory, so the result does not depend on the byte order of the machine.
    Bytes &u16(uint16 v) { return u8(v & 0xFF).u8(v >> 8); }
    // Low half first, each half low byte first: 0x01020304 gives u16(0x0304) and then u16(0x0102),
    // so the bytes are 04 03 02 01.
    Bytes &u32(uint32 v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Appends the bytes as they are, with neither a size nor a terminator. A literal that converts
    // to std::string stops at its first zero byte, so callers with zeros inside pass a std::string
    // made with an explicit length.
    Bytes &raw(const std::string &b) {
        s += b;
        return *this;
    }
    // The size written before a name counts its terminator: "n" becomes 02 00, then the letter,
    // then 00. Cases that need a wrong size or a missing terminator spell out u16 and raw instead.
    Bytes &name(const char *n) { return u16(static_cast<uint16>(std::strlen(n) + 1)).raw(n).u8(0); }
};

// Eight bytes: four of magic and four of version. A body therefore starts at offset 8, and byte 4
// is the low byte of the version, which tests read to tell form 1 from form 2.
std::string Header(uint32 version = 1) { return Bytes().raw("SKMF").u32(version).s; }

// Ten bytes come before the fields: what code, field count and depth. Neither the count nor the
// depth is compared with the fields given, so a case can lie about either. Depth counts the body
// itself: a body without messages has 1, and one holding such a body has 2.
std::string Body(uint32 fieldCount, uint16 depth, const std::string &fields, uint32 what = kWhat) {
    return Bytes().u32(what).u32(fieldCount).u16(depth).raw(fields).s;
}

// A field header and name; the items follow.
std::string FieldStart(type_code type, uint32 count, uint32 itemSize, const char *name) {
    // Twelve bytes of numbers and then the name with its two-byte size, so a field called "n"
    // takes 16 bytes before its first item. An itemSize of 0 marks items that each carry their own
    // length (VarItem); any other value means items of that size set end to end.
    return Bytes().u32(type).u32(count).u32(itemSize).name(name).s;
}

// A four-byte length and then the bytes, without padding: the string "ab" with its terminator
// takes 4 + 3 = 7 bytes, and an empty item is four zero bytes.
std::string VarItem(const std::string &bytes) {
    return Bytes().u32(static_cast<uint32>(bytes.size())).raw(bytes).s;
}

// The archive of one triangle, as the primitives write it.
std::unique_ptr<BMessage> Triangle(float base) {
    // The result flattens to 157 bytes in version 1: 8 of file header, 10 of body header, 49 for
    // "class" with two strings, 33 for "GType" and 57 for "Coords". The size checks of the compact
    // form build on this.
    std::unique_ptr<BMessage> sub(new BMessage(kWhat));
    float                     v[9];
    // Nine consecutive values from base, so each triangle can be told from its neighbours:
    // Triangle(10) holds 10 to 18, and the last value is base + 8.
    for (int i = 0; i < 9; ++i) v[i] = base + static_cast<float>(i);
    sub->AddString("class", "primitivef");
    sub->AddString("GType", "TRIANGLE");
    sub->AddData("Coords", B_RAW_TYPE, v, sizeof v, true, 1);
    // A second "class" after other fields must join the field made first, as its item 1, and not
    // start a new one. Its two items are thus added with other fields in between.
    sub->AddString("class", "trianglef");
    return sub;
}

// One item of every type, a repeated field and a nested message two deep.
BMessage Everything() {
    BMessage m(0x54455354);
    m.AddString("string", "text");
    m.AddString("string", "");
    m.AddBool("bool", true);
    m.AddInt8("int8", -128);
    m.AddUInt8("uint8", 255);
    m.AddInt16("int16", -32768);
    m.AddUInt16("uint16", 65535);
    // The lowest and highest values of each width are used, so that a lost sign or a value cut to
    // a narrower type would show.
    m.AddInt32("int32", std::numeric_limits<int32>::min());
    m.AddUInt32("uint32", 0xFFFFFFFFu);
    m.AddInt64("int64", std::numeric_limits<int64>::min());
    m.AddUInt64("uint64", 0xFFFFFFFFFFFFFFFFull);
    // Negative zero compares equal to zero, so only its sign bit shows whether it was kept. The
    // double below is subnormal and would turn into zero if such values were flushed.
    m.AddFloat("float", -0.0f);
    m.AddDouble("double", 1e-310);
    const char raw[] = {0, 1, 2, 3, 4};
    m.AddData("raw", B_RAW_TYPE, raw, sizeof raw, false);
    // An item of no bytes, allowed because this field's items have sizes of their own (the false).
    // A fixed-size field refuses a size of zero, as RefusesBadAddsAndStaysUnchanged checks.
    m.AddData("raw", B_RAW_TYPE, raw, 0, false);
    BMessage inner(1);
    inner.AddInt32("deep", 7);
    BMessage middle(2);
    middle.AddMessage("inner", &inner);
    middle.AddString("after", "inner");
    m.AddMessage("message", &middle);
    // The same message is added at two places, once inside middle and once directly, so the items
    // of one field have different depths (2 and 1) and the whole has depth 3.
    m.AddMessage("message", &inner);
    return m;
}

// A chain of messages levels deep: each holds the next under "m".
BMessage Chain(int levels) {
    // Starts from the innermost message and wraps it levels - 1 times, so Chain(1) is the leaf
    // alone and the flattened depth equals levels. Tests count on this to land exactly on the
    // nesting limit.
    BMessage m(1);
    m.AddInt32("leaf", 1);
    for (int i = 1; i < levels; ++i) {
        BMessage outer(1);
        // The add takes a copy of m, so m can be overwritten by outer in the next statement.
        outer.AddMessage("m", &m);
        m = outer;
    }
    return m;
}

// --- adding and finding

TEST(MessageFields, KeepsTheEntriesOfOneNameInCallOrder) {
    BMessage m(kWhat);
    m.AddString("class", "primitivef");
    m.AddString("GType", "TRIANGLE");
    m.AddString("class", "trianglef");
    const char *s0 = nullptr, *s1 = nullptr;
    // Both pointers are held at once, which works because nothing but look-ups happens between the
    // finds and the comparisons; an add could move the bytes they point to.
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

// The names are chosen to collide on whatever a quick comparison might look at: the empty name,
// names of one length, and names that agree in length and in all but the last byte ("ab" and "ac",
// "abc" and "abd").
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
    // Absent names that resemble present ones: "ad" has the length and first byte of "ab" and
    // "ac", and "abe" differs from "abc" only at its end. A match on length and first byte alone
    // would find them.
    for (const char *missing : {"ad", "b", "abe", "c"}) {
        int32 v = -1;
        EXPECT_EQ(m.FindInt32(missing, &v), B_NAME_NOT_FOUND) << missing;
    }
    // The add must go to the "ac" that exists and not to its neighbour "ab": that field then
    // counts 2 items and the number of names stays at 7.
    EXPECT_EQ(m.AddInt32("ac", 9), B_OK);
    int32     count = 0;
    type_code type = 0;
    EXPECT_EQ(m.GetInfo("ac", &type, &count), B_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 7);
}

// For each length from 1 to 20 a base name of n's is stored beside variants with one byte changed
// to o. Message two holds the base and one variant; many gathers the base and all variants of that
// length, up to 21 fields.
TEST(MessageFields, TellsApartNamesThatDifferInAnyOneByte) {
    // Every length around the sizes that look-ups treat alike, every byte
    // position; a message of two fields and one of many (which hashes).
    for (size_t length = 1; length <= 20; ++length) {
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
                int32 v = -2;
                EXPECT_EQ(m->FindInt32(other.c_str(), &v), B_OK);
                EXPECT_EQ(v, static_cast<int32>(at));
                EXPECT_EQ(m->FindInt32(base.c_str(), &v), B_OK);
                EXPECT_EQ(v, -1);
            }
            // A name in neither field, one byte away from both. It must not match either of them.
            other[at] = 'p';
            EXPECT_FALSE(two.HasData(other.c_str(), B_ANY_TYPE));
        }
        BMessage read;
        // The look-ups are repeated on a message read from bytes, whose fields were set up by
        // Unflatten and not by adds.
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

// Changes and frees the caller's data after the adds: the array gets another first value, and the
// nested message gains a "GType" item and is deleted. The message must still hold 1.0 and a single
// "GType".
TEST(MessageFields, CopiesAddedBytesAndLetsTheCallerKeepItsMessage) {
    BMessage m;
    float    v[3] = {1, 2, 3};
    ASSERT_EQ(m.AddData("Coords", B_RAW_TYPE, v, sizeof v, true, 1), B_OK);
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
    std::memcpy(back, p, sizeof back);
    EXPECT_EQ(back[0], 1.0f);
    BMessage found;
    ASSERT_EQ(m.FindMessage("Subelements", &found), B_OK);
    int32 kinds = 0;
    found.GetInfo("GType", nullptr, &kinds);
    EXPECT_EQ(kinds, 1);
}

// Runs the same finds on the message as built and on the one read back from its bytes, so a value
// that is lost on only one of the two ways is named by the trace.
TEST(MessageFields, RoundTripsEveryNumericTypeBitForBit) {
    BMessage m = Everything();
    for (const BMessage *source : {&m}) {
        BMessage back;
        ASSERT_EQ(back.Unflatten(flattened(*source)), B_OK);
        // The cast gives both entries of the list one type; back is not const and source is a
        // pointer to const, and a braced list in a range-for needs a single element type.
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
            // Starts at 1 and not 0, so that a find which left the variable alone could not pass
            // for the stored negative zero.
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
            uint32 fbits;
            std::memcpy(&fbits, &f, sizeof f);
            // 0x80000000 is the sign bit alone, that is, negative zero. Comparing the floats with
            // == would also accept positive zero.
            EXPECT_EQ(fbits, 0x80000000u);
            double expected = 1e-310;
            EXPECT_EQ(std::memcmp(&d, &expected, sizeof d), 0);
            std::string s;
            EXPECT_EQ(msg->FindString("string", 1, &s), B_OK);
            EXPECT_EQ(s, "");
            const void *p = nullptr;
            int32       n = -1;
            EXPECT_EQ(msg->FindData("raw", B_RAW_TYPE, 1, &p, &n), B_OK);
            // The size starts at -1, so the 0 seen here was written by the find: the second "raw"
            // item exists and is empty, which is not the same as being absent.
            EXPECT_EQ(n, 0);
        }
    }
}

// Reads the item's stored bytes through FindData and compares them as bytes. On a little-endian
// machine a plain copy would pass too; the test fixes the order for machines where it would not.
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
    // Each failing look-up starts with marked out parameters (the address of m, and -7) that no
    // successful find here would give, so a write made before the failure was noticed would show.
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
    // The table also fixes which error wins. An index below zero is reported like one past the
    // end, and with B_ANY_TYPE the type cannot be at fault, so a bad index is what remains to
    // report.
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
        const void *p = &m;
        int32       n = -7;
        EXPECT_EQ(m.FindData(c.name, c.type, c.index, &p, &n), c.expected);
        EXPECT_EQ(p, &m);
        EXPECT_EQ(n, -7);
        int32 value = -7;
        // FindInt32 implies its type, so only the rows that ask for int32 can be repeated through
        // it.
        if (c.type == B_INT32_TYPE) {
            EXPECT_EQ(m.FindInt32(c.name, c.index, &value), c.expected);
            EXPECT_EQ(value, -7);
        }
        EXPECT_FALSE(m.HasData(c.name, c.type, c.index));
    }
    const void *p = nullptr;
    int32       n = 0;
    EXPECT_EQ(m.FindData("GType", B_ANY_TYPE, &p, &n), B_OK);
    // Nine bytes: the eight letters of TRIANGLE and the terminator, which is part of a string
    // item.
    EXPECT_EQ(n, 9);
    EXPECT_TRUE(m.HasData("Number", B_ANY_TYPE));
    EXPECT_TRUE(m.HasData("Number", B_INT32_TYPE));
}

// A find does not convert: an int32 is not found as a uint32, nor a float as a double, even where
// the value would fit. The pointer and the nested message passed in stay as they were.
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

// The adds run while the table is being built, in the order of its rows, and the loop afterwards
// only compares the statuses. The bytes must therefore be taken before the table, and a single
// check after it covers every refused add together.
TEST(MessageFields, RefusesBadAddsAndStaysUnchanged) {
    BMessage m;
    m.AddString("GType", "TRIANGLE");
    m.AddData("Coords", B_RAW_TYPE, "123456789012", 12, true);
    const std::string before = flattened(m);
    // Three letters and no zero byte, handed over with their size, so that the missing terminator
    // can be noticed without reading past the array.
    const char        noTerminator[3] = {'a', 'b', 'c'};
    struct Case {
        const char *label;
        status_t    status;
        status_t    expected;
    };
    // The name of 70000 letters cannot be stored because a name's size is written in 16 bits,
    // which end at 65535. The 4-byte "Coords" item is refused because the field was made with
    // fixed items of 12 bytes.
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
    // One comparison of the bytes shows that none of the refused adds left anything behind, such
    // as an empty field called "x".
    EXPECT_EQ(flattened(m), before);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 2);
}

// The casts pick an overload: a bare null pointer would fit more than one form of these calls.
// Each call gets a name that exists, so the null pointer is the only thing that can be refused.
TEST(MessageFields, GivesBadValueForNullPointersEverywhere) {
    BMessage m = Everything();
    EXPECT_EQ(m.FindString("string", static_cast<const char **>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindString("string", static_cast<std::string *>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindInt32("int32", static_cast<int32 *>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindDouble("double", static_cast<double *>(nullptr)), B_BAD_VALUE);
    EXPECT_EQ(m.FindMessage("message", nullptr), B_BAD_VALUE);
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
    assigned.AddString("old", "content");
    assigned = original;
    BMessage temporary(original);
    BMessage moved(std::move(temporary));
    // An add to an existing field, a removal and a change of the what code, made after the copies:
    // none may show in them, whether or not they share bytes with the original.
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

// Refills one message from three items in turn. It starts with a stale field and with a "GType" of
// another type than the one found, so anything merged instead of replaced would show.
TEST(MessageSharing, FindMessageReplacesContentAndWhatCode) {
    BMessage parent(kWhat);
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<BMessage> sub = Triangle(static_cast<float>(10 * i));
        sub->what = 100 + i;
        parent.AddMessage("Subelements", sub.get());
    }
    BMessage target(7);
    target.AddString("stale", "entry");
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
        EXPECT_EQ(v[8], static_cast<float>(10 * i + 8));
    }
    // The failed find leaves the target as the last good one made it: its what code is still 100 +
    // 2.
    EXPECT_EQ(parent.FindMessage("Subelements", 3, &target), B_BAD_INDEX);
    EXPECT_EQ(target.what, 102u);
}

// A reader refills one message from the members of one parent; each refill
// views the parent's bytes. The last view keeps them after the parent goes,
// and frees them once (the sanitizer build tells a lost or extra count).
TEST(MessageSharing, KeepsTheBytesOfAMessageRefilledFromOneParentOnce) {
    // The two rounds differ in how the parent came by its bytes: by its own adds, or by reading
    // them from its flattened form.
    for (bool fromFlattened : {false, true}) {
        SCOPED_TRACE(fromFlattened ? "unflattened" : "built");
        auto parent = std::make_unique<BMessage>(kWhat);
        for (int i = 0; i < 40; ++i)
            parent->AddMessage("Subelements", Triangle(static_cast<float>(10 * i)).get());
        if (fromFlattened) {
            ASSERT_EQ(parent->Unflatten(flattened(*parent)), B_OK);
        }
        BMessage target, copy;
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(parent->FindMessage("Subelements", i, &target), B_OK);
            // Copied in the middle of the run, so that this message holds on to item 20,
            // Triangle(200), while target moves on to item 39, Triangle(390).
            if (i == 20) copy = target;
        }
        // From here on target and copy are the only holders of what they view; reading them
        // afterwards shows that the bytes did not go with the parent.
        parent.reset();
        EXPECT_EQ(flattened(target), flattened(*Triangle(390)));
        EXPECT_EQ(flattened(copy), flattened(*Triangle(200)));
        // The two may share bytes, so an add to one must not show in the other.
        ASSERT_EQ(target.AddInt32("after", 1), B_OK);
        EXPECT_EQ(flattened(copy), flattened(*Triangle(200)));
    }
}

TEST(MessageSharing, FindsAMessageIntoItselfAndAddsItselfToItself) {
    BMessage m = Everything();
    BMessage middle;
    ASSERT_EQ(m.FindMessage("message", &middle), B_OK);
    // The message is both the source and the destination. The item has to be kept while the
    // content it lies in is being replaced.
    ASSERT_EQ(m.FindMessage("message", 0, &m), B_OK);
    EXPECT_EQ(flattened(m), flattened(middle));

    BMessage self(5);
    self.AddInt32("n", 1);
    const std::string alone = flattened(self);
    // The message adds itself, so what is stored must be its content before the add: the item
    // found equals alone and has no "self" field of its own.
    ASSERT_EQ(self.AddMessage("self", &self), B_OK);
    BMessage inner;
    ASSERT_EQ(self.FindMessage("self", &inner), B_OK);
    EXPECT_EQ(flattened(inner), alone);
}

// The sizes differ in kind: wide has 40 fields, large has one field of 500 items, and small has
// four entries in three fields. Each change between them makes the target shrink or grow.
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
    const BMessage *expected[] = {small.get(), &wide, small.get(), &large, small.get(), &wide};
    BMessage        target;
    for (int32 i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(parent.FindMessage("m", i, &target), B_OK);
        EXPECT_EQ(flattened(target), flattened(*expected[i]));
        EXPECT_EQ(target.CountNames(B_ANY_TYPE), expected[i]->CountNames(B_ANY_TYPE));
        int32 v = -1;
        // "w39" exists only in wide and item 499 of "s" only in large, so a hit on any other item
        // would mean that a field of an earlier refill is still being found.
        EXPECT_EQ(target.FindInt32("w39", &v), expected[i] == &wide ? B_OK : B_NAME_NOT_FOUND);
        const char *s = nullptr;
        EXPECT_EQ(target.FindString("s", 499, &s), expected[i] == &large ? B_OK : B_NAME_NOT_FOUND);
        // The target is changed after every refill, and the next find must drop this field again
        // along with everything else.
        target.AddString("added", "after refill");
        EXPECT_TRUE(target.HasData("added", B_STRING_TYPE));
    }
}

// The items are found from the parent as built and from the same parent read back from bytes. Each
// result must flatten like the message that was added and carry its what code.
TEST(MessageSharing, RefillsOneTargetWithItemsOfEveryLayout) {
    // Fixed-size runs, fields listed item by item, empty items, an empty
    // message and a message holding messages, found one after another.
    BMessage empty(4);
    BMessage runs(5);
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
    for (const BMessage *source : {&parent, &read}) {
        BMessage target;
        for (int32 i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(source->FindMessage("m", i, &target), B_OK);
            EXPECT_EQ(flattened(target), flattened(*items[i]));
            EXPECT_EQ(target.what, items[i]->what);
            int16 h = -1;
            // Only runs has ten items of "h", and the last of them, index 9, was added after other
            // fields. For the other messages the find fails and h keeps its -1.
            EXPECT_EQ(target.FindInt16("h", 9, &h), items[i] == &runs ? B_OK : B_NAME_NOT_FOUND);
            EXPECT_EQ(h, items[i] == &runs ? 9 : -1);
        }
    }
}

// Walks a chain of 40 messages in two ways at once: read steps down through a second message, same
// through finds into itself. After 39 steps both stand at the leaf, which has no "m".
TEST(MessageSharing, FindsMessagesOutOfFoundMessagesDownAChain) {
    const BMessage chain = Chain(40);
    BMessage       read;
    ASSERT_EQ(read.Unflatten(flattened(chain)), B_OK);
    BMessage same = read, other;
    for (int level = 1; level < 40; ++level) {
        SCOPED_TRACE(level);
        // Once into a second message, once into the message itself.
        ASSERT_EQ(read.FindMessage("m", &other), B_OK);
        ASSERT_EQ(same.FindMessage("m", &same), B_OK);
        EXPECT_EQ(flattened(other), flattened(same));
        // Overwrites the message that other was found in, so other's bytes must not depend on it
        // staying as it was.
        read = other;
    }
    int32 leaf = 0;
    EXPECT_EQ(same.FindInt32("leaf", &leaf), B_OK);
    EXPECT_EQ(leaf, 1);
    EXPECT_EQ(same.FindMessage("m", &other), B_NAME_NOT_FOUND);
}

// Two thousand fields, every second one removed, are searched for in the message itself and in one
// read back. The removed names must be reported missing and not lead to a neighbour.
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

// Three fields take their items in turn, so the items of one field are never added one after
// another. Each field must still give its items in call order, before and after a round trip.
TEST(MessageFields, InterleavedAddsKeepEachFieldInOrder) {
    BMessage m;
    for (int i = 0; i < 1000; ++i) {
        m.AddInt32("a", i);
        m.AddString("b", std::to_string(i));
        m.AddInt16("c", static_cast<int16>(i));
    }
    BMessage back;
    ASSERT_EQ(back.Unflatten(flattened(m)), B_OK);
    EXPECT_EQ(flattened(back), flattened(m));
    // Steps of 37 keep the test short and still end on the last item, because 27 * 37 = 999.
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

// Extends Everything with fields whose items are stored in different ways, then removes each field
// in turn from a fresh copy. Reading the rest back proves that its bytes still form a sound
// message.
TEST(MessageRemoval, RemovesAFieldOfEveryLayoutAndFlattensTheRest) {
    BMessage full = Everything();
    full.AddInt16("run", 1);
    full.AddInt16("run", 2);
    full.AddBool("gap", true);
    full.AddInt16("run", 3);  // fixed-size items, then listed one by one
    full.AddInt32("pair", 1);
    full.AddInt32("pair", 2);  // a fixed-size run
    const int32 names = full.CountNames(B_ANY_TYPE);
    for (int32 i = 0; i < names; ++i) {
        const char *name = nullptr;
        // The name points into full, which does not change in the loop. Passing it to a copy's
        // RemoveName is therefore sound for the whole round.
        ASSERT_EQ(full.GetInfo(B_ANY_TYPE, i, &name, nullptr), B_OK);
        SCOPED_TRACE(name);
        BMessage m = full;
        ASSERT_EQ(m.RemoveName(name), B_OK);
        const std::string rest = flattened(m);
        BMessage          back;
        EXPECT_EQ(back.Unflatten(rest), B_OK);
        // The message read back flattens to the same bytes, so the removal left neither a gap nor
        // a stale count that a reader would resolve differently.
        EXPECT_EQ(flattened(back), rest);
        EXPECT_FALSE(back.HasData(name, B_ANY_TYPE));
        EXPECT_EQ(back.CountNames(B_ANY_TYPE), names - 1);
    }
}

// Each round adds and removes two strings of 1001 bytes, about 20 MB over all rounds. What stays
// is one short field: 8 + 10 + 14 + 5 + 4 + 3 = 44 bytes in version 1, well under the bound of
// 100.
TEST(MessageRemoval, RemovingAndAddingAgainKeepsTheMessageSmall) {
    BMessage m;
    m.AddString("keep", "me");
    const std::string big(1000, 'x');
    for (int i = 0; i < 10000; ++i) {
        m.AddString("temp", big);
        m.AddString("temp", big);
        ASSERT_EQ(m.RemoveName("temp"), B_OK);
    }
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 1);
    EXPECT_LT(m.FlattenedSize(), 100);
    BMessage    copy(m);
    const char *s;
    ASSERT_EQ(copy.FindString("keep", &s), B_OK);
    EXPECT_STREQ(s, "me");
    // The field is gone after the last round, so one more removal has nothing to find.
    EXPECT_EQ(m.RemoveName("temp"), B_NAME_NOT_FOUND);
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
    // The index counts only the fields of the type asked for: string field 1 is "GType" because
    // "Number" is skipped. A type no field has gives B_BAD_TYPE, while an index past the fields
    // that match gives B_BAD_INDEX.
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
            // A failed call must not have set the name, and the other outputs are not looked at.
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

// MakeEmpty removes the fields but leaves the what code, so the result flattens like a new message
// made with that code, and it takes adds again.
TEST(MessageFields, EmptiesWhileKeepingItsWhatCode) {
    BMessage m = Everything();
    EXPECT_FALSE(m.IsEmpty());
    EXPECT_EQ(m.MakeEmpty(), B_OK);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.what, 0x54455354u);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 0);
    EXPECT_EQ(flattened(m), flattened(BMessage(0x54455354)));
    m.AddInt32("again", 1);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), 1);
}

// Covers the details of one item's line: quotes and control bytes in strings are escaped (a
// newline as \x0a), raw bytes are listed in hex with "byte" or "bytes" by their count, and a
// nested message is indented by four more spaces.
TEST(MessagePrint, PrintsNestedMessagesIndented) {
    BMessage inner(0x494E4E52);
    inner.AddFloat("f", 1.5f);
    BMessage m(kWhat);
    m.AddString("GType", "say \"hi\"\n");
    m.AddMessage("Subelements", &inner);
    m.AddData("Coords", B_RAW_TYPE, "\x01\xff", 2);
    m.AddData("One", B_RAW_TYPE, "\x07", 1);
    m.AddBool("b", false);
    m.AddInt32("Number", -2);
    const std::string expected =
        "BMessage('KQn_') {\n"
        "    GType[0] = \"say \\\"hi\\\"\\x0a\"\n"
        "    Subelements[0] = BMessage('INNR') {\n"
        "        f[0] = float 1.5\n"
        "    }\n"
        "    Coords[0] = 'RAWT', 2 bytes: 01 ff\n"
        "    One[0] = 'RAWT', 1 byte: 07\n"
        "    b[0] = bool false\n"
        "    Number[0] = int32 -2\n"
        "}\n";
    std::ostringstream out;
    m.PrintToStream(out);
    EXPECT_EQ(out.str(), expected);
    // The form without an argument writes to standard output, and must give the same text as the
    // one that takes a stream.
    testing::internal::CaptureStdout();
    m.PrintToStream();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// --- the flattened form

TEST(MessageFields, KeepsTheZeroBytesInsideAStdString) {
    BMessage          m;
    // The explicit length keeps the zero in the middle; built from the literal alone, the string
    // would end after "a".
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
    // Three bytes of text, the inner zero among them, and the terminator that is stored after
    // them.
    EXPECT_EQ(size, 4);
}

// Compares the library's output with bytes built by hand. They come to 66: 8 of header, 10 of
// body, 16 + 4 for "n", and 16 + 7 + 5 for "s" with its two strings.
TEST(MessageBytes, FlattensToTheDocumentedBytes) {
    BMessage m(kWhat);
    m.AddInt32("n", 0x01020304);
    m.AddString("s", "ab");
    m.AddString("s", "");
    const std::string expected =
        Header() + Body(2, 1,
                        FieldStart(B_INT32_TYPE, 1, 4, "n") + "\x04\x03\x02\x01" +
                            FieldStart(B_STRING_TYPE, 2, 0, "s") + VarItem(std::string("ab\0", 3)) +
                            VarItem(std::string("\0", 1)));
    EXPECT_EQ(m.FlattenedSize(1), static_cast<ssize_t>(expected.size()));
    EXPECT_EQ(flattened(m, 1), expected);
    // One byte less than needed: Flatten has to refuse it instead of writing a message that is cut
    // short.
    std::vector<char> small(expected.size() - 1);
    EXPECT_EQ(m.Flatten(small.data(), static_cast<ssize_t>(small.size())), B_BAD_VALUE);
}

// The target holds another what code and an old field, and Unflatten must replace both. The nested
// messages are then found level by level to check that the what codes inside are kept as well.
TEST(MessageBytes, RebuildsExactlyWhatWasFlattened) {
    BMessage          m = Everything();
    const std::string flat = flattened(m);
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
        // AddMessage copies the message, so the caller still owns the one it made and deletes it.
        delete sub;
    }
    archive.AddInt32("Number", 1000);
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
        // Nine floats of four bytes.
        ASSERT_EQ(n, 36);
        float v[9];
        std::memcpy(v, p, sizeof v);
        ASSERT_EQ(v[0], static_cast<float>(i));
    }
    // One past the last item. number was read from the message, and a look-up at that index has to
    // fail instead of repeating the last triangle.
    EXPECT_EQ(back.FindMessage("Subelements", number, &sub), B_BAD_INDEX);
}

// Adding is allowed past the limit; flattening is not. A chain of exactly kMaxNestingDepth
// messages goes out and comes back, and one more level around it turns both FlattenedSize and
// Flatten into a refusal.
TEST(MessageBytes, FlattensNestingUpToTheLimitAndRefusesDeeper) {
    BMessage deepest = Chain(BMessage::kMaxNestingDepth);
    BMessage back;
    ASSERT_EQ(back.Unflatten(flattened(deepest)), B_OK);
    EXPECT_EQ(flattened(back), flattened(deepest));

    BMessage tooDeep(1);
    ASSERT_EQ(tooDeep.AddMessage("m", &deepest), B_OK);
    EXPECT_EQ(tooDeep.FlattenedSize(), B_BAD_VALUE);
    // Room for the deepest message and 100 bytes more, so that the refusal below comes from the
    // depth and not from a buffer that is too small.
    std::vector<char> buffer(flattened(deepest).size() + 100);
    EXPECT_EQ(tooDeep.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size())), B_BAD_VALUE);
    // In memory the message is whole, and shallow again once the deep part goes.
    BMessage inner;
    ASSERT_EQ(tooDeep.FindMessage("m", &inner), B_OK);
    EXPECT_EQ(flattened(inner), flattened(deepest));
    // Taking out the deep field must lower the depth the message remembers; otherwise it would go
    // on refusing to flatten although nothing deep is left in it.
    tooDeep.RemoveName("m");
    EXPECT_EQ(tooDeep.FlattenedSize(), static_cast<ssize_t>(flattened(BMessage(1)).size()));
}

// --- hostile flattened input

struct Malformed {
    const char *label;
    std::string bytes;
    int32       rule;    // the first rule of docs/message-format.md it breaks
    ssize_t     offset;  // the byte that breaks it
};

// Offsets follow from the builders. The body is at 8, with its field count at 12 and depth at 16.
// The first field is at 18, with its item count at 22, item size at 26, name size at 30 and name
// at 32. With a one-letter name its items start at 34.
std::vector<Malformed> MalformedInputs() {
    // Twenty bytes: 16 of field header and name, and one item of 4. A message with this field
    // alone ends at 38, which is where a trailing byte or a repeated field is reported.
    const std::string intField = FieldStart(B_INT32_TYPE, 1, 4, "n") + Bytes().u32(1).s;
    const std::string nested = Body(1, 1, intField);
    // The first eight bytes are the file header, which only an outermost message has; without it
    // the rest can stand as a nested item.
    const std::string deep = flattened(Chain(BMessage::kMaxNestingDepth)).substr(8);
    // A string fault is placed at the byte where the zero should be: in "a\0bc", two strings of
    // two bytes from 34 on, that is 37. For a nested message the inner body starts at 38 and its
    // first item at 64; with the item one byte short, the int32 there no longer fits.
    return {
        {"empty", "", 1, 0},
        {"wrong magic", "SKMX" + Header().substr(4) + Body(0, 1, ""), 1, 3},
        {"unknown version", Header(3) + Body(0, 1, ""), 2, 4},
        {"version zero", Header(0) + Body(0, 1, ""), 2, 4},
        {"trailing byte", Header() + Body(1, 1, intField) + "x", 21, 38},
        {"more fields than present", Header() + Body(2, 1, intField), 6, 12},
        {"fewer fields than present", Header() + Body(0, 1, intField), 21, 18},
        {"depth zero", Header() + Body(1, 0, intField), 5, 16},
        {"depth that lies", Header() + Body(1, 2, intField), 22, 16},
        {"2^31 fixed items in 20 bytes",
         Header() + Body(1, 1, FieldStart(B_INT32_TYPE, 0x80000000u, 4, "n") + Bytes().u32(0).s),
         15, 34},
        {"count too large for the bytes",
         Header() + Body(1, 1, FieldStart(B_INT32_TYPE, 2, 4, "n") + Bytes().u32(0).s), 15, 34},
        {"2^31 variable items", Header() + Body(1, 1, FieldStart(B_RAW_TYPE, 0x80000000u, 0, "r")),
         16, 34},
        {"count of zero", Header() + Body(1, 1, FieldStart(B_RAW_TYPE, 0, 0, "r")), 13, 22},
        {"item length past the end",
         Header() + Body(1, 1, FieldStart(B_RAW_TYPE, 1, 0, "r") + Bytes().u32(1000).s + "ab"), 17,
         34},
        {"item length of 2^32-1",
         Header() + Body(1, 1, FieldStart(B_RAW_TYPE, 1, 0, "r") + Bytes().u32(~0u).s + "ab"), 17,
         34},
        {"string with no terminator",
         Header() + Body(1, 1, FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem("abc")), 19, 40},
        {"empty string item",
         Header() + Body(1, 1, FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem("")), 19, 34},
        {"fixed string with no terminator",
         Header() + Body(1, 1, FieldStart(B_STRING_TYPE, 1, 3, "s") + "abc"), 19, 36},
        {"second fixed string with no terminator",
         Header() + Body(1, 1, FieldStart(B_STRING_TYPE, 2, 2, "s") + std::string("a\0bc", 4)), 19,
         37},
        {"name with no terminator",
         Header() + Body(1, 1, Bytes().u32(B_RAW_TYPE).u32(1).u32(1).u16(2).s + "ab" + "x"), 12,
         33},
        {"name with a terminator inside",
         Header() +
             Body(1, 1, Bytes().u32(B_RAW_TYPE).u32(1).u32(1).u16(3).s + std::string("a\0\0x", 4)),
         11, 33},
        {"name of size zero",
         Header() + Body(1, 1, Bytes().u32(B_RAW_TYPE).u32(1).u32(1).u16(0).s + "x"), 6, 12},
        {"name past the end",
         Header() + Body(1, 1, Bytes().u32(B_RAW_TYPE).u32(1).u32(1).u16(60).s + "ab"), 10, 32},
        {"field header cut short", Header() + Body(1, 1, Bytes().u32(B_RAW_TYPE).u32(1).s), 6, 12},
        {"duplicate names", Header() + Body(2, 1, intField + intField), 23, 38},
        {"duplicate names after a name of the same size",
         Header() +
             Body(3, 1,
                  FieldStart(B_INT8_TYPE, 1, 1, "ab") + "x" + FieldStart(B_INT8_TYPE, 1, 1, "ac") +
                      "x" + FieldStart(B_INT8_TYPE, 1, 1, "ac") + "x"),
         23, 54},
        {"duplicate names among many",
         [] {
             std::string fields;
             // Nineteen different names and then "f0" again, enough fields that a search may go
             // through a table. f0 to f9 take 18 bytes each and f10 to f18 take 19, so the repeat
             // starts at 18 + 180 + 171 = 369.
             for (int i = 0; i < 20; ++i)
                 fields +=
                     FieldStart(B_INT8_TYPE, 1, 1, ("f" + std::to_string(i % 19)).c_str()) + "x";
             return Header() + Body(20, 1, fields);
         }(),
         23, 369},
        {"any-type field", Header() + Body(1, 1, FieldStart(B_ANY_TYPE, 1, 1, "a") + "x"), 8, 18},
        {"int32 of three bytes", Header() + Body(1, 1, FieldStart(B_INT32_TYPE, 1, 3, "n") + "abc"),
         18, 26},
        {"three int64 of four bytes",
         Header() + Body(1, 1, FieldStart(B_INT64_TYPE, 3, 4, "n") + "abcdefghijkl"), 18, 26},
        {"variable int16 of one byte",
         Header() + Body(1, 1, FieldStart(B_INT16_TYPE, 1, 0, "n") + VarItem("a")), 18, 34},
        {"fixed-size message field",
         Header() +
             Body(1, 2,
                  FieldStart(B_MESSAGE_TYPE, 1, static_cast<uint32>(nested.size()), "m") + nested),
         14, 26},
        {"nested message longer than its item",
         Header() + Body(1, 2,
                         FieldStart(B_MESSAGE_TYPE, 1, 0, "m") +
                             Bytes().u32(static_cast<uint32>(nested.size() - 1)).s + nested),
         15, 64},
        {"nested message shorter than its item",
         Header() + Body(1, 2,
                         FieldStart(B_MESSAGE_TYPE, 1, 0, "m") +
                             Bytes().u32(static_cast<uint32>(nested.size() + 1)).s + nested + "x"),
         21, 68},
        {"nested message that is malformed",
         Header() + Body(1, 2,
                         FieldStart(B_MESSAGE_TYPE, 1, 0, "m") +
                             VarItem(Body(1, 1, FieldStart(B_INT32_TYPE, 2, 4, "n") + "abcd"))),
         15, 64},
        {"nesting one past the limit",
         Header() + Body(1, static_cast<uint16>(BMessage::kMaxNestingDepth + 1),
                         FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + VarItem(deep)),
         5, 16},
        {"nesting past the limit with a depth that lies",
         Header() + Body(1, static_cast<uint16>(BMessage::kMaxNestingDepth),
                         FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + VarItem(deep)),
         5, 46},
    };
}

// The compact form of a message reads back as the same message: the same
// version-1 bytes.
void ExpectCompactRoundTrip(const BMessage &m) {
    // Checks the form, then the content, then that writing the message read back gives the same
    // compact bytes. Callers use it for messages they built and for ones read from altered bytes.
    const std::string compact = flattened(m);
    // Stops before byte 4 is read if the message did not flatten to at least a file header.
    ASSERT_GE(compact.size(), 8u);
    EXPECT_EQ(compact[4], 2) << "written as version 2";
    BMessage back;
    ASSERT_EQ(back.Unflatten(compact), B_OK);
    // The comparison is made in version 1, where an item is written out in full and does not refer
    // to its sibling.
    EXPECT_EQ(flattened(back, 1), flattened(m, 1));
    EXPECT_EQ(flattened(back), compact);
}

// Refusal has three parts here: an error status, no fields left of the message's earlier content,
// and the what code unchanged. A refusal for want of memory is accepted too, since this helper
// does not ask which rule was broken.
void ExpectRefused(const std::string &bytes) {
    BMessage m(42);
    m.AddString("previous", "content");
    status_t status = m.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(status == B_BAD_DATA || status == B_NO_MEMORY) << status;
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.what, 42u);
}

// The cases run without a FormatFault here; ExpectFault repeats them with one. Both ways of
// calling must refuse the input.
TEST(MessageBytes, RefusesEachMalformedInputAndIsLeftEmpty) {
    for (const Malformed &c : MalformedInputs()) {
        SCOPED_TRACE(c.label);
        ExpectRefused(c.bytes);
    }
}

// The input is refused, naming its rule and byte (any byte when the case
// gives -1), and the message is left empty with its what code.
void ExpectFault(const Malformed &c) {
    SCOPED_TRACE(c.label);
    BMessage              m(42);
    BMessage::FormatFault fault;
    m.AddString("previous", "content");
    EXPECT_EQ(m.Unflatten(c.bytes.data(), static_cast<ssize_t>(c.bytes.size()), &fault),
              B_BAD_DATA);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.what, 42u);
    EXPECT_EQ(fault.rule, c.rule);
    // Cases with offset -1 state the rule alone; for them the place is left open.
    if (c.offset >= 0) {
        EXPECT_EQ(fault.offset, c.offset);
    }
    // The form taking the bytes as a string reports the same fault.
    BMessage::FormatFault fromString;
    // Filled again, so that finding the message empty below is the work of the second call and not
    // left over from the first.
    m.AddString("previous", "content");
    EXPECT_EQ(m.Unflatten(c.bytes, &fromString), B_BAD_DATA);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(fromString.rule, fault.rule);
    EXPECT_EQ(fromString.offset, fault.offset);
    EXPECT_EQ(fromString.body, fault.body);
}

TEST(MessageBytes, NamesTheRuleAndTheByteEachMalformedInputBreaks) {
    for (const Malformed &c : MalformedInputs()) ExpectFault(c);
}

TEST(MessageBytes, PlacesAFaultInItsBodyFieldAndItem) {
    // Twenty bytes, placed before the faulty field in both bodies so that the positions of body,
    // field and item all differ from one another.
    const std::string intField = FieldStart(B_INT32_TYPE, 1, 4, "n") + Bytes().u32(1).s;
    const std::string strings = FieldStart(B_STRING_TYPE, 3, 0, "s") +
                                VarItem(std::string("a\0", 2)) + VarItem(std::string("b\0", 2)) +
                                VarItem("c");
    const std::string inner = Body(2, 1, intField + strings);
    const std::string bytes =
        Header() + Body(2, 2, intField + FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + VarItem(inner));
    BMessage              m;
    BMessage::FormatFault fault;
    ASSERT_EQ(m.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()), &fault), B_BAD_DATA);
    // The outer body starts at 8, its field "m" at 38, the inner body at 58,
    // its field "s" at 88; item 2 of "s" is the one without a terminator.
    EXPECT_EQ(fault.rule, 19);
    // Positions are counted from the start of the whole input, also for the inner body. The level
    // counts from 1 at the outermost body, and the index of an item counts from 0.
    EXPECT_EQ(fault.body, 58);
    EXPECT_EQ(fault.field, 88);
    EXPECT_EQ(fault.level, 2u);
    EXPECT_EQ(fault.index, 2u);
    EXPECT_EQ(fault.offset, static_cast<ssize_t>(bytes.size() - 1));

    // The depth rule gives the depth the content has; a sound input, or a
    // refusal for another reason, leaves no rule.
    const std::string lying =
        Header() + Body(1, 3, FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + VarItem(Body(0, 1, "")));
    // The outer body claims depth 3 while it holds a body of depth 1. The fault reports the depth
    // the content really has, 2.
    EXPECT_EQ(m.Unflatten(lying.data(), static_cast<ssize_t>(lying.size()), &fault), B_BAD_DATA);
    EXPECT_EQ(fault.rule, 22);
    EXPECT_EQ(fault.depth, 2u);
    const std::string good = flattened(Everything());
    EXPECT_EQ(m.Unflatten(good.data(), static_cast<ssize_t>(good.size()), &fault), B_OK);
    EXPECT_EQ(fault.rule, 0);
    // Null data is a wrong argument and not a fault of the format, so the rule stays 0 and the
    // status differs from that of malformed bytes.
    EXPECT_EQ(m.Unflatten(nullptr, 4, &fault), B_BAD_VALUE);
    EXPECT_EQ(fault.rule, 0);
    EXPECT_EQ(m.Unflatten(good.data(), static_cast<ssize_t>(good.size()), nullptr), B_OK);
    // A value that no rule gives here, to see that a successful call sets the rule back to 0 in a
    // fault that is used again.
    fault.rule = 99;
    EXPECT_EQ(m.Unflatten(good, &fault), B_OK);
    EXPECT_EQ(fault.rule, 0);
    EXPECT_EQ(flattened(m), good);
    EXPECT_EQ(m.Unflatten(good, nullptr), B_OK);
}

TEST(MessageBytes, ReportsARepeatedNameBeforeALaterFault) {
    // Repeats are found once all names are known; the report still gives
    // the first fault of the input, among few names and among many.
    for (int fields : {3, 20}) {
        // Three fields and twenty, as in the table of malformed inputs, since a search among few
        // names may go another way than one among many.
        SCOPED_TRACE(fields);
        std::string body;
        for (int i = 0; i < fields; ++i)
            body +=
                FieldStart(B_INT8_TYPE, 1, 1, ("f" + std::to_string(i == 2 ? 0 : i)).c_str()) + "x";
        // The four bytes after the body are a fault too, but they come after the repeated name, so
        // the repeated name is the one to be reported.
        const std::string bytes = Header() + Body(static_cast<uint32>(fields), 1, body) + "junk";
        BMessage          m;
        BMessage::FormatFault fault;
        EXPECT_EQ(m.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()), &fault),
                  B_BAD_DATA);
        EXPECT_EQ(fault.rule, 23);
        // Each field with a two-letter name takes 14 + 3 + 1 = 18 bytes. The repeat is the third
        // field, so it starts after the 18 bytes of the two headers and two whole fields, at 54.
        EXPECT_EQ(fault.offset, 18 + 2 * 18);
    }
}

// A leaf body such as an archive's members: two-item and one-item string
// fields, a fixed-size raw field and a fixed-size string field.
std::string MemberBody(char coord = 'v') {
    // 124 bytes: 10 of body header, 37 for "class", 28 for "GType", 27 for "Coords" and 22 for
    // "tag". Only the six raw bytes depend on coord, so bodies made with different letters have
    // one layout.
    return Body(4, 1,
                FieldStart(B_STRING_TYPE, 2, 0, "class") + VarItem(std::string("prim\0", 5)) +
                    VarItem(std::string("tri\0", 4)) + FieldStart(B_STRING_TYPE, 1, 0, "GType") +
                    VarItem(std::string("TRI\0", 4)) + FieldStart(B_RAW_TYPE, 1, 6, "Coords") +
                    std::string(6, coord) + FieldStart(B_STRING_TYPE, 2, 2, "tag") +
                    std::string("a\0b\0", 4));
}

// An outer body holding the members as items of one message field.
std::string MembersMessage(const std::vector<std::string> &members) {
    // The last member given is also the end of the whole input. Tests rely on this to place a
    // fault, and to have a read past the member leave the input as well.
    std::string items;
    for (const std::string &m : members) items += VarItem(m);
    return Header() +
           Body(1, 2,
                FieldStart(B_MESSAGE_TYPE, static_cast<uint32>(members.size()), 0, "m") + items);
}

TEST(MessageBytes, SiblingsOfOneLayoutAreCheckedAsIfEachWereAlone) {
    // Members after the first of a layout are recognised by it; each must
    // still be refused for the rule, at the place in its body, that it
    // breaks when it is the only member.
    const size_t      kFieldHeader = 14;
    // Positions are looked up by the names inside the body, so that the table below holds offsets
    // into it without counting them by hand.
    const std::string good = MemberBody();
    const size_t      gType = good.find("GType"), tag = good.find("tag");
    struct Change {
        const char *label;
        size_t      at;
        char        byte;
    };
    // Each row changes one byte, and the offsets go by the field header: 14 bytes before a name
    // lies the type, 10 before it the item count and 6 before it the item size. The first rows
    // change only content, which a reader has to accept or judge as it would without siblings.
    const Change changes[] = {
        {"what, a content byte", 0, 'X'},
        {"a string's content", good.find("tri"), 'q'},
        {"raw content", good.find("vvvvvv") + 2, '\0'},
        {"field count", 4, 5},
        {"depth", 8, 2},
        {"a field type", gType - kFieldHeader, 'X'},
        {"an item count", gType - kFieldHeader + 4, 2},
        {"an item size", good.find("Coords") - kFieldHeader + 8, 5},
        {"a name repeats another", tag, 'G'},
        {"a name's inner zero", gType + 2, '\0'},
        {"a name's terminator", gType + 5, 'x'},
        {"a size prefix", gType + 6, 3},
        {"a variable string's terminator", good.find("tri") + 3, 'x'},
        {"a fixed string's terminator", good.size() - 1, 'x'},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.label);
        std::string changed = good;
        changed[c.at] = c.byte;
        if (std::string(c.label) == "a name repeats another") changed.replace(tag, 4, "GTy");
        BMessage              alone, after;
        BMessage::FormatFault aloneFault, afterFault;
        // The same changed body is read alone and as the third of three. Status, rule, level,
        // index and depth must agree, and the offsets must agree once each is counted from its own
        // body.
        const std::string     one = MembersMessage({changed});
        const std::string     three = MembersMessage({good, good, changed});
        const status_t status = alone.Unflatten(one.data(), ssize_t(one.size()), &aloneFault);
        EXPECT_EQ(after.Unflatten(three.data(), ssize_t(three.size()), &afterFault), status);
        EXPECT_EQ(afterFault.rule, aloneFault.rule);
        EXPECT_EQ(afterFault.offset - afterFault.body, aloneFault.offset - aloneFault.body);
        // A fault of the body itself names no field (-1).
        auto field = [](const BMessage::FormatFault &f) {
            // A field of -1 means that no field is at fault. Taking the body's start from it would
            // turn equal answers into different numbers.
            return f.field < 0 ? f.field : f.field - f.body;
        };
        EXPECT_EQ(field(afterFault), field(aloneFault));
        EXPECT_EQ(afterFault.level, aloneFault.level);
        EXPECT_EQ(afterFault.index, aloneFault.index);
        EXPECT_EQ(afterFault.depth, aloneFault.depth);
        if (status != B_OK) {
            // The changed member is the last one, so its body starts where the input's size less
            // its own size says.
            EXPECT_EQ(afterFault.body, static_cast<ssize_t>(three.size() - changed.size()));
            continue;
        }
        // Accepted: the member reads back as its own bytes.
        BMessage    member;
        std::string bytes;
        ASSERT_EQ(after.FindMessage("m", 2, &member), B_OK);
        // Flattened as version 1, the member found is the file header and then the body's own
        // bytes, so a change that was accepted must come back exactly as it was put in.
        ASSERT_EQ(member.Flatten(1, &bytes), B_OK);
        EXPECT_EQ(bytes, Header() + changed);
    }
    // Members of one layout that differ in content read back as themselves.
    const std::string mixed = MembersMessage({MemberBody('a'), MemberBody('b'), MemberBody('c')});
    BMessage          m, member;
    ASSERT_EQ(m.Unflatten(mixed.data(), ssize_t(mixed.size())), B_OK);
    for (int32 i = 0; i < 3; ++i) {
        const void *data;
        int32       size;
        ASSERT_EQ(m.FindMessage("m", i, &member), B_OK);
        ASSERT_EQ(member.FindData("Coords", B_RAW_TYPE, &data, &size), B_OK);
        // The members share a layout but hold a, b and c in turn, so recognising the layout must
        // not bring over a sibling's content.
        EXPECT_EQ(std::string(static_cast<const char *>(data), size), std::string(6, 'a' + i));
    }
}

// Each input here is a near relative of a malformed one. If these were refused as well, the cases
// of the table could be failing for a reason they do not name.
TEST(MessageBytes, AcceptsTheHandWrittenInputsOnceTheyAreMended) {
    // The table's inputs are refused for their fault alone.
    const std::string intField = FieldStart(B_INT32_TYPE, 1, 4, "n") + Bytes().u32(1).s;
    const std::string nested = Body(1, 1, intField);
    const std::string good[] = {
        Header() + Body(1, 1, intField),
        Header() + Body(1, 2, FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + VarItem(nested)),
        Header() + Body(1, 1, FieldStart(B_STRING_TYPE, 1, 3, "s") + std::string("ab\0", 3)),
        Header() + Body(1, 1, FieldStart(B_STRING_TYPE, 2, 2, "s") + std::string("a\0b\0", 4)),
        Header() +
            Body(3, 1,
                 FieldStart(B_INT8_TYPE, 1, 1, "ab") + "x" + FieldStart(B_INT8_TYPE, 1, 1, "ac") +
                     "x" + FieldStart(B_INT8_TYPE, 1, 1, "bc") + "x"),
        Header() + Body(1, 1, FieldStart(B_INT64_TYPE, 2, 8, "n") + "abcdefghijklmnop"),
    };
    for (const std::string &bytes : good) {
        BMessage m;
        EXPECT_EQ(m.Unflatten(bytes), B_OK);
        // Written as version 1 the bytes are exactly the hand-made ones, so a string field with
        // fixed-size items stays one and is not rewritten with a length for each item.
        EXPECT_EQ(flattened(m, 1), bytes);
        ExpectCompactRoundTrip(m);
    }
}

TEST(MessageBytes, RefusesAZeroByteAtAnyPlaceInsideAName) {
    for (uint16 size = 2; size <= 24; ++size) {
        std::string name(size - 1u, 'n');
        name.push_back('\0');
        // Writes the name with its whole size, zeros inside included. Bytes::name could not do
        // this, because it measures the name up to its first zero.
        auto bytes = [](const std::string &n) {
            return Header() +
                   Body(
                       1, 1,
                       Bytes().u32(B_INT8_TYPE).u32(1).u32(1).u16(static_cast<uint16>(n.size())).s +
                           n + "x");
        };
        BMessage m;
        // The unbroken name is accepted first, so the refusals that follow come from the zero and
        // not from the name's size.
        EXPECT_EQ(m.Unflatten(bytes(name)), B_OK) << size;
        // Stops before the last byte, which is the terminator and has to be zero.
        for (size_t at = 0; at + 1 < name.size(); ++at) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", zero at " << at);
            std::string broken = name;
            broken[at] = '\0';
            ExpectRefused(bytes(broken));
        }
    }
}

TEST(MessageBytes, RefusesAValidMessageTruncatedAtEveryByte) {
    for (uint32 version : {1u, 2u}) {
        const std::string flat = flattened(Everything(), version);
        // Every proper prefix, from no bytes at all to all but the last one. Both forms are tried,
        // since each has its own way of running out of bytes.
        for (size_t n = 0; n < flat.size(); ++n) {
            SCOPED_TRACE(n);
            ExpectRefused(flat.substr(0, n));
        }
    }
}

TEST(MessageBytes, SurvivesEveryByteOfAValidMessageFlipped) {
    for (uint32 version : {1u, 2u}) {
        SCOPED_TRACE(version);
        const std::string flat = flattened(Everything(), version);
        for (size_t i = 0; i < flat.size(); ++i) {
            std::string bytes = flat;
            // The mask is not zero, so every round really changes a byte. Some results are still
            // sound messages, for instance when the byte belongs to a what code or to raw data,
            // and those are checked for content.
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
            BMessage m;
            // The compact form may say one message in more than one way
            // (an item given whole that equals its sibling's): a message
            // read from it must give the bytes it reads back from.
            if (m.Unflatten(bytes) != B_OK) {
                EXPECT_TRUE(m.IsEmpty()) << i;
            } else if (version == 1) {
                // The message must give back the altered bytes exactly; a difference would mean
                // that the reader accepted something it did not keep.
                EXPECT_EQ(flattened(m, 1), bytes) << i;
            } else {
                ExpectCompactRoundTrip(m);
            }
        }
    }
}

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
    // As long as "TRIANGLE" but with another last letter: the layout is the same and one string
    // differs. The first coordinate below is negative zero, which differs from the plain zero of
    // Triangle(0) in its sign bit only.
    odd.AddString("GType", "TRIANGLF");
    const float v[9] = {-0.0f, 1, 2, 3, 4, 5, 6, 7, 8};
    odd.AddData("Coords", B_RAW_TYPE, v, sizeof v, true, 1);
    odd.AddString("class", "trianglef");
    scene.AddMessage("Subelements", &odd);
    BMessage inner(kWhat);
    // The first coordinates of the second and third triangles are subnormal and would be lost if
    // the writer treated the vertices as numbers and not as bytes.
    for (int i = 0; i < 3; ++i) inner.AddMessage("Subelements", Triangle(1e-40f * i).get());
    scene.AddMessage("Subelements", &inner);
    // The same aggregate twice in a row, so that a sibling with nested messages is repeated whole.
    // The triangle after it follows a sibling of another layout.
    scene.AddMessage("Subelements", &inner);
    scene.AddMessage("Subelements", Triangle(7).get());
    return scene;
}

TEST(MessageCompact, WritesRepeatedLayoutsOnceAndReadsThemBack) {
    const BMessage    scene = CompactScene();
    const std::string compact = flattened(scene), plain = flattened(scene, 1);
    // FlattenedSize has to foresee what Flatten writes, including what is saved by referring to
    // siblings.
    EXPECT_EQ(scene.FlattenedSize(), static_cast<ssize_t>(compact.size()));
    EXPECT_LT(compact.size(), plain.size());
    // A triangle like the one before it takes its 36 bytes of vertices, a
    // mode byte and a byte of bits.
    BMessage flat(kWhat);
    for (int i = 0; i < 100; ++i)
        flat.AddMessage("Subelements", Triangle(static_cast<float>(i)).get());
    // The first triangle is written whole: its 157 bytes, which include the file header's 8, and a
    // mode byte. Each of the other 99 takes 1 + 1 + 36 = 38. Add the outer body's 10 and the
    // field's 14 + 12, and the total is 3956 bytes, against 15344 in version 1.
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
    // Either order is tried, because the writer compares a sibling with the one before it and the
    // shorter body may be on either side.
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
    // The two bodies agree up to the size of the name, which is in the last two bytes of the field
    // header: 12 against 2. A comparison that took the longer size would run on past the "y" that
    // ends the input.
    const std::string longName = Body(1, 1, FieldStart(B_INT8_TYPE, 1, 1, "a long name") + "x");
    const std::string shortName = Body(1, 1, FieldStart(B_INT8_TYPE, 1, 1, "a") + "y");
    const std::string bytes = MembersMessage({longName, shortName});
    BMessage          m;
    ASSERT_EQ(m.Unflatten(bytes.data(), ssize_t(bytes.size())), B_OK);
    ExpectCompactRoundTrip(m);
    EXPECT_EQ(flattened(m, 1), bytes);
}

// Works on the scene with repeated, nested and slightly different siblings, so cuts and changed
// bytes also fall on mode bytes, on bits and on items left out because a sibling has them.
TEST(MessageCompact, RefusesTheCompactFormTruncatedOrFlippedAtEveryByte) {
    const std::string flat = flattened(CompactScene());
    ASSERT_EQ(flat[4], 2);
    for (size_t n = 0; n < flat.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectRefused(flat.substr(0, n));
    }
    // Starts after the file header, so that the altered byte lies in the compact body and the
    // input is still read as version 2.
    for (size_t i = 8; i < flat.size(); ++i) {
        std::string bytes = flat;
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        BMessage m;
        // An altered byte may still give a sound message. It must then survive a compact round
        // trip, and otherwise nothing of it may be left in the target.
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
    // Fifty equal siblings of about 2000 bytes each would shrink to little more than one of them.
    // The default form is expected to be plain version 1 here, byte for byte, and FlattenedSize
    // has to foresee that as well.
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
    // Eight hundred variable-size items, one bit each, make the 100 bytes of bits. The third
    // sibling, with a single int32, is much shorter than that.
    for (int i = 0; i < 800; ++i) strings.AddString("s", "");
    other.AddInt32("n", 1);
    for (const BMessage *sibling : {&strings, &strings, &other}) guessed.AddMessage("m", sibling);
    BMessage sub(kWhat);
    sub.AddString("text", std::string(2000, 'x').c_str());
    for (int i = 0; i < 50; ++i) expanding.AddMessage("m", &sub);
    // Forty siblings that each have a field name of their own. The scene in flat is the opposite,
    // with triangles that repeat in threes.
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
            // The string form gives the reference. The forms that write into a buffer, or into a
            // string already in use, are measured against it.
            ASSERT_EQ(m->Flatten(version, &expected), B_OK);
            const ssize_t size = m->FlattenedSize(version);
            ASSERT_EQ(size, static_cast<ssize_t>(expected.size()));
            for (const std::string &start :
                 {std::string(), std::string(3, 'j'), std::string(expected.size() * 3, 'j')}) {
                // The string starts empty, short, or three times too long. Flatten must replace
                // what is there, neither adding to it nor leaving a tail of j's.
                std::string out = start;
                ASSERT_EQ(m->Flatten(version, &out), B_OK);
                EXPECT_EQ(out, expected);
            }
            // The 256 spare bytes are a guard area. The room passed in is at most one byte more
            // than the size, so a write past it lands here and is noticed.
            std::vector<char> buffer(expected.size() + 256);
            for (ssize_t room = 0; room <= size + 1; ++room) {
                std::fill(buffer.begin(), buffer.end(), '\x5A');
                const status_t status = m->Flatten(version, buffer.data(), room);
                // Nothing may be written past the room given, nor past the message's own end when
                // there is more room than needed. The smaller of the two is where the fill pattern
                // has to begin.
                const size_t   end = static_cast<size_t>(std::min(room, size));
                ASSERT_EQ(std::string(buffer.data() + end, buffer.size() - end),
                          std::string(buffer.size() - end, '\x5A'))
                    << room;
                // A refused call may have written into the room it was given, so only the status
                // and the bytes beyond the room are checked.
                if (room < size) {
                    ASSERT_EQ(status, B_BAD_VALUE) << room;
                    continue;
                }
                ASSERT_EQ(status, B_OK) << room;
                EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
            }
        }
    }
    // These make sure that the shapes still take the path they were built for: expanding falls
    // back to version 1, and distinct and guessed are written in the compact form.
    EXPECT_EQ(flattened(expanding), flattened(expanding, 1));
    EXPECT_EQ(flattened(distinct)[4], 2);
    EXPECT_EQ(flattened(guessed)[4], 2);
}

TEST(MessageCompact, RefusesVersionsItDoesNotWrite) {
    const BMessage m = Everything();
    std::string    out = "unchanged";
    char           buffer[4096];
    // The numbers just outside the two versions, and the largest one. The string must keep its old
    // text, so the version has to be looked at before the output is touched.
    for (uint32 version : {0u, 3u, 0xFFFFFFFFu}) {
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
    // The header, the body and the field's start take 8 + 10 + 16 bytes, so the first item's mode
    // byte is at 34. The items are passed ready-made, with their mode bytes and without lengths.
    return Header(2) + Body(1, depth, FieldStart(B_MESSAGE_TYPE, count, 0, "m") + items);
}

TEST(MessageCompact, NamesTheRuleAndTheByteEachMalformedCompactInputBreaks) {
    // 8 header, 10 body, 14 + 2 field: the first item at 34; a leaf of 33
    // bytes, so the second item at 68.
    const std::string leaf =
        Body(1, 1, FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem(std::string("ab\0", 3)));
    // Wraps a body kMaxNestingDepth times, with a mode byte before each inner one, which makes one
    // level too many. Each level takes 26 bytes and its mode byte 1, so the 256th mode byte, the
    // one that would open level 257, is at 8 + 256 * 26 + 255 = 6919.
    std::string deep = Body(0, 1, "");
    for (int i = 0; i < BMessage::kMaxNestingDepth; ++i)
        deep = Body(1, 1, FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + '\0' + deep);
    // A first member with a string of 1001 bytes and then 59 more of two bytes each: a mode byte
    // for "like the previous" and a bit for "same string". Every pair would expand to a body of
    // 1031 bytes, which is how a short input asks for a large message.
    std::string bomb =
        '\0' +
        Body(1, 1, FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem(std::string(1000, 'y') + '\0'));
    for (int i = 0; i < 59; ++i) bomb += "\x01\x01";
    // Thirty bytes with one fixed-size item and no variable ones. A member like it therefore has
    // no bits at all: a mode byte and then its 4 bytes.
    const std::string fixedLeaf = Body(1, 1, FieldStart(B_INT32_TYPE, 1, 4, "n") + "abcd");
    // 20 strings: more pieces than the decoder keeps a record of.
    std::string strings;
    for (int i = 0; i < 20; ++i) strings += VarItem(std::string("ab\0", 3));
    // 166 bytes: 10 of body header, 16 of field start and twenty strings of 7. A member like it
    // needs twenty bits, which take three bytes.
    const std::string manyLeaf = Body(1, 1, FieldStart(B_STRING_TYPE, 20, 0, "s") + strings);
    // A fixed-size string and a variable one: 52 bytes, so that when
    // decoded the third member's body lies at 150 and its items at 176 and
    // 199.
    const std::string stringsLeaf =
        Body(2, 1,
             FieldStart(B_STRING_TYPE, 1, 3, "f") + std::string("ab\0", 3) +
                 FieldStart(B_STRING_TYPE, 1, 0, "s") + VarItem(std::string("xy\0", 3)));
    // A member like its sibling, with the bit of its one variable string clear, so that string's
    // bytes are given after the fixed-size item: "ef" with its zero, then "xyz" without one.
    const std::string givenAnew = std::string("\x01\x00", 2) + std::string("ef\0", 3) + "xyz";
    // The first member whole, then one that repeats its variable string (bit set) but gives a new
    // fixed-size one. Fixed-size items have no bit and are written out for each member.
    const std::string twoLike = '\0' + stringsLeaf + "\x01\x01" + std::string("cd\0", 3);

    // Cuts and wrong mode bytes or bits are placed in the compact input. Faults of the message
    // itself are placed in its decoded form: the int32 of three bytes is reported at 56, where a
    // four-byte length stands before the body, not a mode byte. In the case of more pieces, the
    // bits FF FF 00 leave four strings to be given, and the first is cut at 205.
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

// A file that cannot be opened gives an empty string and no error, so a test should check the size
// before it looks at a byte, as the tests below do for their version-1 files.
std::string ReadFixture(const char *name) {
    std::ifstream in(std::string(SKORREL_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MessageCompact, ReadsVersionOneFilesAndWritesThemBackBitForBit) {
    for (const char *name : {"scene-v1.skmf", "every-type-v1.skmf"}) {
        SCOPED_TRACE(name);
        const std::string stored = ReadFixture(name);
        ASSERT_GT(stored.size(), 8u);
        // Makes sure that the stored file really is version 1, so the test keeps trying the old
        // form even if the files should be written again.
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
    // The size, the string form and the buffer form are each held against the stored compact
    // bytes, so the writer's choices are fixed to the byte and not only its ability to read them
    // back.
    EXPECT_EQ(m.FlattenedSize(), static_cast<ssize_t>(compact.size()));
    EXPECT_EQ(flattened(m), compact);
    std::vector<char> buffer(compact.size());
    ASSERT_EQ(m.Flatten(buffer.data(), static_cast<ssize_t>(buffer.size())), B_OK);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), compact);
    BMessage back;
    ASSERT_EQ(back.Unflatten(compact), B_OK);
    EXPECT_EQ(flattened(back, 1), plain);
}

TEST(MessageBytes, UnflattensAMegabyteOfFieldsInBoundedWork) {
    // Tens of thousands of distinct names, then one repeated at the end: the
    // duplicate check must not compare every pair.
    std::string fields;
    uint32      count = 0;
    // A field takes 16 bytes and the digits of its name, 21 for most of them, so a million bytes
    // hold about 48,000 fields. Comparing each pair of names would take more than a billion steps.
    while (fields.size() < 1000000) {
        fields += FieldStart(B_INT8_TYPE, 1, 1, std::to_string(count).c_str()) + "x";
        ++count;
    }
    BMessage m;
    ASSERT_EQ(m.Unflatten(Header() + Body(count, 1, fields)), B_OK);
    EXPECT_EQ(m.CountNames(B_ANY_TYPE), static_cast<int32>(count));
    // Repeats an early name at the very end, so the repeat is found only if all the names before
    // it are remembered.
    fields += FieldStart(B_INT8_TYPE, 1, 1, "17") + "x";
    ExpectRefused(Header() + Body(count + 1, 1, fields));
}

// --- allocation

// --- found messages and copies share bytes, yet behave as deep copies

// A parent large enough to keep its bytes on the heap, holding a child that
// holds a grandchild; every level has strings worth pointing into.
BMessage Family() {
    // Strings of 300 letters, one letter for each level, so that a pointer into the wrong level
    // shows at once. "text" and "n" exist at every level, which lets one table of changes work on
    // the parent and on whatever is found in it.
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
    // The field "child" gets a second item, the grandchild itself. Item 0 has the what code 2 and
    // item 1 the code 3, and the test with threads tells them apart by that.
    parent.AddMessage("child", &grandchild);
    parent.AddInt32("n", 1);
    return parent;
}

// Every kind of change a message can undergo, each leaving it different.
struct Change {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each works
    // only on the message it is given.
    void (*apply)(BMessage &m);
};

const Change kChanges[] = {
    {"add a field", [](BMessage &m) { m.AddString("new", "field"); }},
    {"add to a field", [](BMessage &m) { m.AddInt32("n", 99); }},
    {"add until it grows",
     [](BMessage &m) {
         // Two hundred strings of 51 bytes are far more than the message held before, so the bytes
         // have to move at least once, and pointers taken earlier would show it.
         for (int i = 0; i < 200; ++i) m.AddString("grown", std::string(50, 'x'));
     }},
    {"add a message", [](BMessage &m) { m.AddMessage("itself", &m); }},
    {"remove a field", [](BMessage &m) { m.RemoveName("text"); }},
    {"remove every field",
     [](BMessage &m) {
         while (!m.IsEmpty()) {
             const char *name;
             ASSERT_EQ(m.GetInfo(B_ANY_TYPE, 0, &name, nullptr), B_OK);
             // The name points into the message it is about to be removed from, so it is copied
             // first.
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
         // The holder is destroyed when the lambda ends, so m must be able to keep the small
         // message without it.
         BMessage tiny(6), holder;
         tiny.AddInt32("t", 1);
         holder.AddMessage("tiny", &tiny);
         ASSERT_EQ(holder.FindMessage("tiny", &m), B_OK);
     }},
    {"find its own child into it",
     [](BMessage &m) {
         // The table is applied to Family itself and to messages found in it. Family has a "child"
         // and the found child has a "grandchild", so the name is chosen by what is there.
         ASSERT_EQ(m.FindMessage(m.HasData("child", B_MESSAGE_TYPE) ? "child" : "grandchild", &m),
                   B_OK);
     }},
    {"assign", [](BMessage &m) { m = Chain(5); }},
    {"move-assign", [](BMessage &m) { m = BMessage(8); }},
};

// Every way one message can come to view another's bytes.
struct Relation {
    const char *name;
    // Must leave in to a message that has a "text" field, because Snapshot looks for one.
    void (*make)(const BMessage &from, BMessage *to);
};

const Relation kRelations[] = {
    {"found", [](const BMessage &from, BMessage *to) { from.FindMessage("child", to); }},
    {"copied", [](const BMessage &from, BMessage *to) { *to = BMessage(from); }},
    {"assigned", [](const BMessage &from, BMessage *to) { *to = from; }},
    {"found from a copy",
     [](const BMessage &from, BMessage *to) { BMessage(from).FindMessage("child", to); }},
    {"copied from a found one",
     [](const BMessage &from, BMessage *to) {
         // The message in the middle is gone when the lambda returns, so to must not depend on it
         // any more than on the source.
         BMessage found;
         from.FindMessage("child", &found);
         *to = found;
     }},
};

// What a message holds and where its first string lies, to be checked after
// another message changes.
struct Snapshot {
    // Takes the flattened bytes and the raw pointer to the first string, and also a copy of that
    // string, so that the text behind the pointer can be compared later even if the message has
    // changed by then.
    explicit Snapshot(const BMessage &m) : flat(flattened(m)) {
        EXPECT_EQ(m.FindString("text", &text), B_OK);
        textCopy = text;
    }
    // To be called with the message the snapshot was taken from, or one that must equal it. That
    // message itself must not have been changed, since its old pointer is read again.
    void ExpectUnchanged(const BMessage &m) const {
        EXPECT_EQ(flattened(m), flat);
        // Read through the old pointer: the sanitizers catch a freed one.
        EXPECT_EQ(std::string(text), textCopy);
    }
    std::string flat;
    // Points into the message's own storage and not into flat. It stays readable as long as that
    // message, or whatever shares the storage with it, keeps the bytes.
    const char *text = nullptr;
    std::string textCopy;
};

TEST(MessageSharing, AFoundMessageOrACopyOutlivesEveryChangeOfItsSource) {
    for (const Relation &relation : kRelations) {
        for (const Change &change : kChanges) {
            SCOPED_TRACE(std::string(relation.name) + ", then the source: " + change.name);
            // On the heap, so that the source can be destroyed within the round while the viewer
            // lives on.
            std::unique_ptr<BMessage> source(new BMessage(Family()));
            BMessage                  viewer;
            relation.make(*source, &viewer);
            const Snapshot before(viewer);
            change.apply(*source);
            // Checked twice: once after the source has changed and once after it is gone. The
            // first shows a write into shared bytes, the second bytes that were freed too early.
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
            relation.make(source, &viewer);
            // The opposite direction: now the viewer changes and the source is checked, by its
            // bytes and through a pointer taken before.
            change.apply(viewer);
            before.ExpectUnchanged(source);
            BMessage again;
            // The source must also still work as a source: its first child can be found again and
            // has the right what code.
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

    BMessage &alias = child;
    child = alias;
    EXPECT_EQ(flattened(child), childFlat);

    // The parent becomes its own grandchild; the child keeps its bytes.
    ASSERT_EQ(child.FindMessage("grandchild", &family), B_OK);
    EXPECT_EQ(flattened(family), grandchildFlat);
    EXPECT_EQ(flattened(child), childFlat);

    // The same with one message on both sides: the child is replaced by an item that lies in the
    // bytes it is giving up.
    ASSERT_EQ(child.FindMessage("grandchild", &child), B_OK);
    EXPECT_EQ(flattened(child), grandchildFlat);
    // The three messages now have equal content and may share bytes; the add to one of them must
    // leave the other two alone.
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
        // Wraps the chain from the inside out. The what code of each level is its distance from
        // the leaf, so no two levels flatten alike.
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
        levels.emplace_back(new BMessage);
        ASSERT_EQ(levels[0]->Unflatten(flattened(chain)), B_OK);
        for (int i = 1; i < kLevels; ++i) {
            levels.emplace_back(new BMessage);
            // Each level is found in the one before it, so all 48 may rest on the bytes that level
            // 0 read.
            ASSERT_EQ(levels[i - 1]->FindMessage("m", levels[i].get()), B_OK);
        }
        for (const auto &level : levels) flats.push_back(flattened(*level));
        // One level is destroyed at a time, and every one still alive is flattened again. The
        // outermost first, the innermost first and a mixed order each release the shared bytes in
        // another sequence.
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
// The number keeps the names distinct and the k's give them length: KeyName(0, 8) is "key0" with
// eight k's after it.
std::string KeyName(int i, size_t length) {
    return "key" + std::to_string(i) + std::string(length, 'k');
}

// The order of the fields matters: "src" is field 0 and "key" field 1, and one of the cases below
// asks GetInfo for field 1. Item i of "key" is KeyName(i, length), which lets a case work out the
// name it should find.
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
    // The number of "key" strings, and also how many times each case is repeated, since round i
    // takes item i of "key".
    int         keys;
    // Fills an empty m with the content, held in the manner the row is named for. Rows that need
    // no second message leave keep null, and the tests then skip the check of the original.
    void (*make)(const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep);
};

void HoldAsChild(const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep) {
    keep.reset(new BMessage(9));
    // A string before the child, so that the child's bytes do not begin where the parent's do.
    keep->AddString("before", std::string(150, 'b'));
    keep->AddMessage("child", &content);
    ASSERT_EQ(keep->FindMessage("child", &m), B_OK);
}

void HoldAsCopy(const BMessage &content, BMessage &m, std::unique_ptr<BMessage> &keep) {
    keep.reset(new BMessage);
    // The original is read from bytes first and then copied, so that the copy is made of a message
    // that holds its content as read.
    ASSERT_EQ(keep->Unflatten(flattened(content)), B_OK);
    m = *keep;
}

// The rows in which the other message is gone reuse the setup of the rows where it lives and then
// reset keep. In those m is the last holder of its bytes; in the others its growth must leave the
// shared bytes alone.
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
    // i counts the rounds and picks the key and the expected item; length is needed to rebuild the
    // text that should be found.
    void (*add)(BMessage &m, int i, size_t length);
};

// The pointer leads into m itself, which is the point of these cases. A failure is noted with
// EXPECT because ASSERT cannot be used in a function that returns a value.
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
         // p lies in the bytes this add may have to move to make room. The add must read it before
         // the old place is gone, or find it again in the new one.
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
         // p is used again for the result. After the add the old pointer may no longer be valid,
         // so it is not looked at.
         ASSERT_EQ(m.FindData("copied", B_RAW_TYPE, i, &p, &size), B_OK);
         EXPECT_EQ(std::string(static_cast<const char *>(p), size), RawBytes(length));
     }},
    {"a found string as the name of an int32",
     [](BMessage &m, int i, size_t length) {
         ASSERT_EQ(m.AddInt32(FoundKey(m, i), i), B_OK);
         int32 back = -1;
         // The name is rebuilt and not taken from the message, so a name spoilt while the bytes
         // moved cannot be looked up by its own spoilt form.
         ASSERT_EQ(m.FindInt32(KeyName(i, length).c_str(), &back), B_OK);
         EXPECT_EQ(back, i);
     }},
    {"a found string as both name and value of a string",
     [](BMessage &m, int i, size_t length) {
         const char *key = FoundKey(m, i);
         // The same pointer serves twice, as the name of the new field and as its value, so it
         // must still hold good after the first of the two has been written.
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
         const char *name = nullptr;
         // Field 1 is "key" by the order in which Filled adds its fields. Here the pointer leads
         // to a field's name and not to an item.
         ASSERT_EQ(m.GetInfo(B_ANY_TYPE, 1, &name, nullptr), B_OK);
         ASSERT_EQ(m.AddString("names", name), B_OK);
         std::string back;
         ASSERT_EQ(m.FindString("names", i, &back), B_OK);
         EXPECT_EQ(back, "key");
     }},
    {"a found string as the name of an item written in place, and one inside it",
     [](BMessage &m, int i, size_t length) {
         // The key is found anew for every call, since each write may move the bytes. Finds still
         // work while an item is open, and they see the message as it was without that item.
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
         // Without the eight bytes of file header, version 1 of a message is the body that
         // AddMessageBody takes.
         const std::string bytes = flattened(body, 1).substr(8);
         ASSERT_EQ(m.AddMessageBody(FoundKey(m, i), bytes.data(), static_cast<int32>(bytes.size())),
                   B_OK);
         const void *p = nullptr;
         int32       size = 0;
         ASSERT_EQ(m.FindData(KeyName(i, length).c_str(), B_MESSAGE_TYPE, &p, &size), B_OK);
         // Adds the body just found to the same field again, so the source lies in the very field
         // that grows. The copy becomes item 1.
         ASSERT_EQ(m.AddMessageBody(FoundKey(m, i), p, size), B_OK);
         BMessage back;
         ASSERT_EQ(m.FindMessage(KeyName(i, length).c_str(), 1, &back), B_OK);
         EXPECT_EQ(flattened(back), flattened(body));
     }},
    {"itself as a message",
     [](BMessage &m, int i, size_t) {
         // Taken before the add, because the item stored is the message without its new item. The
         // message at least doubles each round, which the small number of keys keeps in bounds.
         const std::string before = flattened(m);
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
            storage.make(Filled(storage.length, storage.keys), m, keep);
            // The rounds build on each other: the message grows with each, so sooner or later an
            // add has to move the bytes the argument lies in.
            for (int i = 0; i < storage.keys; ++i) argument.add(m, i, storage.length);
            // What it shares with was left alone.
            if (keep == nullptr) continue;
            BMessage original;
            // A parent gives back its child. The kept original of a copy has no field "child", so
            // the find fails and the whole message is compared.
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
        // For the short storage the inner message stays empty, to keep the content small enough
        // for that row; elsewhere it is as large as the others.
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
        // The input lies in the content that Unflatten replaces, so it has to be kept until it has
        // been read.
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
            // The parent goes at the end of this block, so that found alone keeps the bytes it
            // reads from next.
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
        threads.emplace_back([&source, t] {
            for (int i = 0; i < 200; ++i) {
                BMessage found;
                // All the threads find in one constant message at the same time, two of them
                // taking each child. No lock is held, so sharing the bytes must not need one.
                ASSERT_EQ(source.FindMessage("child", t % 2, &found), B_OK);
                BMessage copy(found);
                // The change falls on a message that may share its bytes with found and with the
                // finds of the other threads, and must stay private to this copy.
                copy.AddInt32("thread", t);
                EXPECT_EQ(found.what, t % 2 == 0 ? 2u : 3u);
            }
        });
    }
    for (std::thread &t : threads) t.join();
    before.ExpectUnchanged(source);
}

// Larger than BMessage, to see that making and freeing memory goes by the size of the whole object
// and not by that of the base class.
class Derived : public BMessage {
  public:
    Derived() : BMessage(5) {}
    char extra[64] = {};
};

// The class's operator new hides no form of new: nothrow, and placement in
// the caller's storage.
TEST(MessageSharing, IsMadeWithNothrowAndPlacementNew) {
    std::unique_ptr<BMessage> nothrow(new (std::nothrow) BMessage(5));
    ASSERT_NE(nothrow, nullptr);
    EXPECT_EQ(nothrow->AddInt32("n", 1), B_OK);
    // Storage on the stack with the alignment BMessage needs. new must use it as it is, which the
    // comparison of the addresses checks.
    alignas(BMessage) unsigned char place[sizeof(BMessage)];
    BMessage                       *placed = new (place) BMessage(6);
    EXPECT_EQ(static_cast<void *>(placed), static_cast<void *>(place));
    EXPECT_EQ(placed->AddMessage("m", nothrow.get()), B_OK);
    EXPECT_EQ(flattened(*placed).size(), flattened(*placed, 2).size());
    // An object made by placement new is not deleted, because its storage is not the heap's; only
    // its destructor is run.
    placed->~BMessage();
}

TEST(MessageSharing, AllocatesAndFreesOnManyThreads) {
    std::vector<std::thread> threads;
    std::vector<BMessage *>  handedOver(4, nullptr);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &handedOver] {
            std::vector<BMessage *> kept;
            for (int i = 0; i < 1000; ++i) {
                BMessage *m = new BMessage(kWhat);
                m->AddInt32("i", i);
                // Keeps every third message, 334 of 1000, and frees the others at once, so that
                // frees of old and new messages are mixed.
                if (i % 3 == 0)
                    kept.push_back(m);
                else
                    delete m;
            }
            for (BMessage *m : kept) delete m;
            // Each thread writes a slot of its own, and the slots are read only after all the
            // threads are joined, so no lock is needed.
            handedOver[t] = new BMessage(static_cast<uint32>(t));
        });
    }
    for (std::thread &t : threads) t.join();
    // Messages made on a thread that has ended are freed here.
    for (BMessage *m : handedOver) delete m;
    BMessage *d = new Derived;
    d->AddString("x", "y");
    // Deleted through a pointer to the base class, which has to end the whole Derived object.
    delete d;
}

}  // namespace

// --- removing fields one by one, and printing

namespace {

// A field as a simple model keeps it: enough to rebuild it in order.
struct ModelField {
    std::string name;
    int         kind;  // 0 int32, 1 string, 2 message
    // Used in three ways: the first of two int32 items, the text of a string, or the what code of
    // a message, whose value modulo 4 then also gives the number of wrappers around it.
    int32       value;
};

// The one place that turns a model field into adds. The message under test and the one rebuilt for
// comparison both use it, so they can differ only by the order and the removals they went through.
void AddModelField(BMessage &m, const ModelField &f) {
    if (f.kind == 0) {
        m.AddInt32(f.name.c_str(), f.value);
        // A second item, one higher than the first, so that removing the field has to take away
        // more than one item.
        m.AddInt32(f.name.c_str(), f.value + 1);
    } else if (f.kind == 1) {
        m.AddString(f.name.c_str(), std::to_string(f.value));
    } else {
        // Nested messages of different depths, so that removing them lowers
        // the message's depth step by step.
        BMessage inner(static_cast<uint32>(f.value));
        // A value of 6 gives 6 % 4 = 2 wrappers, so the item has depth 3. With neighbouring values
        // the deepest field is not always the one removed, and the depth has to be worked out from
        // those that remain.
        for (int level = 0; level < f.value % 4; ++level) {
            BMessage outer(1);
            outer.AddMessage("in", &inner);
            inner = outer;
        }
        m.AddMessage(f.name.c_str(), &inner);
    }
}

// Built from nothing with no removals. It serves as the reference for a message that has reached
// the same fields by another way.
BMessage FromModel(const std::vector<ModelField> &fields) {
    BMessage m(kWhat);
    for (const ModelField &f : fields) AddModelField(m, f);
    return m;
}

// Checks the message against the model: its fields in order, found by name
// and by index, and its flattened bytes.
void ExpectMatchesModel(const BMessage &m, const std::vector<ModelField> &model) {
    // Stops at a wrong count, because the loop below asks for every field by its index.
    ASSERT_EQ(m.CountNames(B_ANY_TYPE), static_cast<int32>(model.size()));
    EXPECT_EQ(m.IsEmpty(), model.empty());
    for (size_t i = 0; i < model.size(); ++i) {
        const char *name = nullptr;
        ASSERT_EQ(m.GetInfo(B_ANY_TYPE, static_cast<int32>(i), &name, nullptr), B_OK);
        ASSERT_EQ(std::string(name), model[i].name);
        type_code type;
        ASSERT_EQ(m.GetInfo(model[i].name.c_str(), &type), B_OK);
    }
    // The index just past the last field. With no fields at all there is none of any type, so the
    // error is B_BAD_TYPE; otherwise it is the index that is wrong.
    EXPECT_EQ(m.GetInfo(B_ANY_TYPE, static_cast<int32>(model.size()), nullptr, nullptr),
              model.empty() ? B_BAD_TYPE : B_BAD_INDEX);
    EXPECT_EQ(
        m.CountNames(B_MESSAGE_TYPE),
        std::count_if(model.begin(), model.end(), [](const ModelField &f) { return f.kind == 2; }));
    // The flattened bytes carry the values, the order and the depth, so this one comparison covers
    // whatever the look-ups above did not ask for.
    EXPECT_EQ(flattened(m), flattened(FromModel(model)));
}

}  // namespace

TEST(MessageRemoval, RemovesEveryFieldInAnyOrderKeepingTheRestInOrder) {
    const int               count = 70;  // well past the fields looked up without an index
    std::vector<ModelField> all;
    // The kinds take turns, so there are messages of different depths among the fields and the
    // depth has to fall as they are removed.
    for (int i = 0; i < count; ++i) all.push_back({"field" + std::to_string(i), i % 3, i});
    std::vector<int> front(count), back(count), strided(count), shuffled(count);
    for (int i = 0; i < count; ++i) {
        front[i] = i;
        back[i] = count - 1 - i;
        // Removes from places spread over the list and meets each index once: 11, 22, up to 66,
        // then 77 % 70 = 7.
        strided[i] = (i * 11) % count;  // 11 and 70 have no common factor
        shuffled[i] = i;
    }
    // A fixed seed, so that the order is the same on each run and a failure can be met again.
    std::mt19937 random(12345);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const std::vector<int> *order : {&front, &back, &strided, &shuffled}) {
        BMessage                m = FromModel(all);
        std::vector<ModelField> model = all;
        for (int index : *order) {
            const std::string name = "field" + std::to_string(index);
            SCOPED_TRACE(name);
            ASSERT_EQ(m.RemoveName(name.c_str()), B_OK);
            // The name must be forgotten at once: a second removal finds nothing and leaves the
            // message as it is.
            EXPECT_EQ(m.RemoveName(name.c_str()), B_NAME_NOT_FOUND);
            model.erase(std::find_if(model.begin(), model.end(),
                                     [&](const ModelField &f) { return f.name == name; }));
            ExpectMatchesModel(m, model);
            // A copy and a round trip through the flattened form agree.
            ExpectMatchesModel(BMessage(m), model);
            BMessage back;
            ASSERT_EQ(back.Unflatten(flattened(m)), B_OK);
            ExpectMatchesModel(back, model);
        }
    }
}

TEST(MessageRemoval, AddsAndFindsFieldsBetweenRemovals) {
    std::vector<ModelField> model;
    BMessage                m(kWhat);
    for (int i = 0; i < 40; ++i) {
        model.push_back({"f" + std::to_string(i), i % 3, i});
        AddModelField(m, model.back());
    }
    std::mt19937 random(99);
    for (int step = 0; step < 300; ++step) {
        // About half of the steps remove a field and the others add one, so the message shrinks
        // and grows around 40 fields. When nothing is left, a step must add.
        if (!model.empty() && random() % 2 == 0) {
            const size_t at = random() % model.size();
            ASSERT_EQ(m.RemoveName(model[at].name.c_str()), B_OK);
            model.erase(model.begin() + static_cast<long>(at));
        } else {
            // Named after the step, so that the name is new and the add makes a field instead of
            // joining one.
            model.push_back({"g" + std::to_string(step), static_cast<int>(random() % 3), step});
            AddModelField(m, model.back());
        }
        // Items added to a field that outlived removals go to that field.
        if (!model.empty() && model.front().kind == 0) {
            // The extra item is taken away again together with its field, which is then added
            // anew. The field moves from the front to the end, and the model is changed in the
            // same way.
            ASSERT_EQ(m.AddInt32(model.front().name.c_str(), 5), B_OK);
            ASSERT_EQ(m.RemoveName(model.front().name.c_str()), B_OK);
            AddModelField(m, model.front());
            model.push_back(model.front());
            model.erase(model.begin());
        }
        ExpectMatchesModel(m, model);
    }
}

// A table of nested entries, each replaced in turn by one of another depth,
// or the same name removed and added again: the depth each write gives and
// every look-up stay right, whether the message made its fields or read
// them from bytes. A chain too deep to flatten leaves the message
// flattenable once it goes.
TEST(MessageRemoval, ReplacesEntriesInTurnKeepingTheDepthAndEveryName) {
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read from bytes" : "made here");
        std::vector<ModelField> model;
        // All the fields are messages, with values from 0 to 39, so the depths repeat in fours and
        // several fields share the greatest one.
        for (int i = 0; i < 40; ++i) model.push_back({"e" + std::to_string(i), 2, i});
        BMessage m = FromModel(model);
        if (read) {
            ASSERT_EQ(m.Unflatten(flattened(FromModel(model))), B_OK);
        }
        std::mt19937 random(7);
        for (int step = 0; step < 200; ++step) {
            // The first 40 steps take the positions from 0 to 39 in a list that moves up as each
            // replaced entry goes to the end; later steps take any position.
            const size_t at = step < 40 ? static_cast<size_t>(step) : random() % model.size();
            ModelField   entry = model[at];
            // Values from 0 to 7 give 0 to 3 wrappers, so a replacement may make the message
            // deeper or shallower or leave its depth as it was.
            entry.value = static_cast<int32>(random() % 8);
            ASSERT_EQ(m.RemoveName(entry.name.c_str()), B_OK);
            model.erase(model.begin() + static_cast<long>(at));
            // Every third step also checks the state between the removal and the add; in the
            // others the add comes straight after, with nothing asked in between.
            if (step % 3 == 0) ExpectMatchesModel(m, model);
            model.push_back(entry);
            AddModelField(m, entry);
            ExpectMatchesModel(m, model);
        }
        const BMessage deep = Chain(BMessage::kMaxNestingDepth);
        // The chain has the full depth by itself, so around it the message is one level too deep:
        // the add works and flattening does not. Once the field is gone, the depth must come from
        // the fields that remain.
        ASSERT_EQ(m.AddMessage("deep", &deep), B_OK);
        EXPECT_EQ(m.FlattenedSize(), B_BAD_VALUE);
        ASSERT_EQ(m.RemoveName("deep"), B_OK);
        ExpectMatchesModel(m, model);
    }
}

TEST(MessageRemoval, FindsAFieldByTheNameGetInfoGaveAfterRemovals) {
    BMessage m;
    for (int i = 0; i < 20; ++i) m.AddInt32(("n" + std::to_string(i)).c_str(), i);
    for (int i = 0; i < 20; i += 2) m.RemoveName(("n" + std::to_string(i)).c_str());
    for (int32 i = 0; i < m.CountNames(B_ANY_TYPE); ++i) {
        const char *name = nullptr;
        ASSERT_EQ(m.GetInfo(B_ANY_TYPE, i, &name, nullptr), B_OK);
        int32 value = -1;
        // The name handed in is the pointer GetInfo gave, into the message's own bytes. The
        // removals moved the fields: the one at position i is now n(2i + 1), and its value must be
        // found through that pointer.
        ASSERT_EQ(m.FindInt32(name, &value), B_OK);
        EXPECT_EQ(value, 2 * i + 1);
    }
    // A pointer into the message that is not where a name starts is read
    // as the name it spells: here a string value that names a field.
    m.AddString("which", "n3");
    const char *which = nullptr;
    ASSERT_EQ(m.FindString("which", &which), B_OK);
    int32 value = -1;
    EXPECT_EQ(m.FindInt32(which, &value), B_OK);
    EXPECT_EQ(value, 3);
    // One byte further on, the pointer spells "3", which no field is called. It must not be taken
    // for the field whose name is near it.
    EXPECT_EQ(m.FindInt32(which + 1, &value), B_NAME_NOT_FOUND);
}

// A field with several items gets a line with its name and the count, and its items follow by
// index, one step deeper. A field with one item is printed on one line, as in the test above.
TEST(MessagePrint, PrintsAFieldsNameOnceAndItsItemsBelowIt) {
    BMessage inner(0x494E4E52);
    inner.AddInt8("i", 1);
    inner.AddInt8("i", 2);
    BMessage m(kWhat);
    m.AddInt32("Number", 7);
    m.AddInt32("Number", 8);
    m.AddMessage("Subelements", &inner);
    m.AddMessage("Subelements", &inner);
    const std::string expected =
        "BMessage('KQn_') {\n"
        "    Number, 2 items:\n"
        "        [0] = int32 7\n"
        "        [1] = int32 8\n"
        "    Subelements, 2 items:\n"
        "        [0] = BMessage('INNR') {\n"
        "            i, 2 items:\n"
        "                [0] = int8 1\n"
        "                [1] = int8 2\n"
        "        }\n"
        "        [1] = BMessage('INNR') {\n"
        "            i, 2 items:\n"
        "                [0] = int8 1\n"
        "                [1] = int8 2\n"
        "        }\n"
        "}\n";
    std::ostringstream out;
    m.PrintToStream(out);
    EXPECT_EQ(out.str(), expected);
}

TEST(MessagePrint, IndentsAtMostEightLevelsAndNumbersTheDeeperOnes) {
    BMessage m;
    m.AddInt32("bottom", 1);
    // Ten wrappers, so "bottom" stands in the eleventh message and three levels lie past the eight
    // that are indented.
    for (int level = 0; level < 10; ++level) {
        BMessage outer;
        outer.AddMessage("m", &m);
        m = outer;
    }
    std::ostringstream out;
    m.PrintToStream(out);
    const std::string text = out.str();
    // Each level indents by four spaces, so a field at level 7 stands at 28 and one at level 8 at
    // 32. From level 9 the indent stays at 32 and the level is written in front, also on the
    // closing braces.
    EXPECT_NE(
        text.find("\n" + std::string(28, ' ') + "m[0] = BMessage(0x00000000) {\n" +
                  std::string(32, ' ') + "m[0] = BMessage(0x00000000) {\n" + std::string(32, ' ') +
                  "(9) m[0] = BMessage(0x00000000) {\n" + std::string(32, ' ') +
                  "(10) m[0] = BMessage(0x00000000) {\n" + std::string(32, ' ') +
                  "(11) bottom[0] = int32 1\n" + std::string(32, ' ') + "(10) }\n" +
                  std::string(32, ' ') + "(9) }\n" + std::string(32, ' ') + "}\n"),
        std::string::npos)
        << text;
}

// The listing stays within 80 bytes of output for every flattened byte,
// whatever the shape: the tightest are one-byte items deep down.
TEST(MessagePrint, PrintsAtMostEightyBytesForEachFlattenedByte) {
    auto deep = [](BMessage bottom) {
        for (int level = 1; level < BMessage::kMaxNestingDepth; ++level) {
            BMessage  outer(0x01020304);
            // Two copies at each level, until the message has 100000 bytes. After that there is
            // one, so the depth reaches the limit without the size doubling at each step.
            const int copies = bottom.FlattenedSize() < 100000 ? 2 : 1;
            for (int i = 0; i < copies; ++i) outer.AddMessage("m", &bottom);
            bottom = outer;
        }
        return bottom;
    };
    BMessage bytes, bools, empties, strings, raws, ones;
    // Each shape has 2000 items that cost few bytes stored and many printed: a byte of a type
    // whose code is not printable, a bool, an empty message, an empty string and an empty raw
    // item.
    for (int i = 0; i < 2000; ++i) {
        bytes.AddData("x", 0x01020304, "\xff", 1);
        bools.AddBool("b", false);
        empties.AddMessage("e", &ones);
        strings.AddString("s", "");
        raws.AddData("r", B_RAW_TYPE, "", 0, false);
    }
    for (const BMessage *shape : {&bytes, &bools, &empties, &strings, &raws}) {
        for (const BMessage &m : {*shape, deep(*shape)}) {
            std::ostringstream out;
            m.PrintToStream(out);
            // Measured against version 1. The compact form can be far smaller for repeated items,
            // so the bound would not hold for it in the same way.
            EXPECT_LE(out.str().size(), 80 * static_cast<size_t>(m.FlattenedSize(1)));
        }
    }
}

// Writing in place gives the bytes that adding finished messages gives, at
// any depth, into a new field or one that holds items already.
TEST(MessageInPlace, WritesTheSameBytesAsAddingFinishedMessages) {
    const char fixed[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "into a field with items" : "into a new field");
        BMessage leaf(7);
        leaf.AddString("s", "leaf");
        BMessage inner(kWhat), outer(kWhat), expected(1);
        inner.AddString("name", "a");
        inner.AddString("name", "b");
        inner.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        inner.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        inner.AddMessage("sub", &leaf);
        inner.AddMessage("sub", &leaf);
        inner.AddInt32("n", 2);
        outer.AddInt32("level", 1);
        outer.AddMessage("sub", &inner);
        outer.AddMessage("sub", &leaf);
        BMessage empty(9);
        outer.AddMessage("empty", &empty);
        // In one of the rounds the field already has an item, so the item written in place has to
        // be put after it.
        if (existing) expected.AddMessage("items", &leaf);
        expected.AddMessage("items", &outer);
        expected.AddInt32("after", 3);

        BMessage got(1);
        if (existing) got.AddMessage("items", &leaf);
        // The calls below repeat, in place, what was put together above from finished messages:
        // items opened inside items, a finished message added to an open one, and an item with
        // nothing in it.
        ASSERT_EQ(got.BeginMessage("items", kWhat), B_OK);
        got.AddInt32("level", 1);
        ASSERT_EQ(got.BeginMessage("sub", kWhat), B_OK);
        got.AddString("name", "a");
        got.AddString("name", "b");
        got.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        got.AddData("fixed", B_RAW_TYPE, fixed, 8, true);
        got.AddMessage("sub", &leaf);
        ASSERT_EQ(got.BeginMessage("sub", 7), B_OK);
        got.AddString("s", "leaf");
        ASSERT_EQ(got.EndMessage(), B_OK);
        got.AddInt32("n", 2);
        ASSERT_EQ(got.EndMessage(), B_OK);
        // The field "sub" got its first item by BeginMessage and takes a second by AddMessage. The
        // two come one after the other, as an open item asks of a field.
        got.AddMessage("sub", &leaf);
        ASSERT_EQ(got.BeginMessage("empty", 9), B_OK);
        ASSERT_EQ(got.EndMessage(), B_OK);
        ASSERT_EQ(got.EndMessage(), B_OK);
        got.AddInt32("after", 3);
        EXPECT_EQ(flattened(got), flattened(expected));
        // Every item has been closed, so there is nothing for one more EndMessage to end.
        EXPECT_EQ(got.EndMessage(), B_ERROR);
    }
}

// An open item compares and copies names a few bytes at a time: names of
// every size, each differing from the other in one byte only, are told
// apart and written whole.
TEST(MessageInPlace, TellsApartAndCopiesNamesOfEverySize) {
    BMessage got(1), expected(1);
    for (size_t length = 1; length <= 24; ++length) {
        const std::string base(length, 'a');
        for (size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = 'b';
            SCOPED_TRACE(testing::Message() << base << " against " << other);
            ASSERT_EQ(got.BeginMessage("items", kWhat), B_OK);
            ASSERT_EQ(got.AddInt32(base.c_str(), 1), B_OK);
            ASSERT_EQ(got.AddInt32(other.c_str(), 2), B_OK);
            ASSERT_EQ(got.AddInt32(other.c_str(), 3), B_OK);
            // other has come in between, so base is no longer the last field of the open item and
            // cannot take more. If the two names were confused, this add would be accepted or one
            // of those above refused.
            EXPECT_EQ(got.AddInt32(base.c_str(), 4), B_BAD_VALUE);
            ASSERT_EQ(got.EndMessage(), B_OK);
            BMessage item(kWhat);
            item.AddInt32(base.c_str(), 1);
            item.AddInt32(other.c_str(), 2);
            item.AddInt32(other.c_str(), 3);
            expected.AddMessage("items", &item);
        }
    }
    EXPECT_EQ(flattened(got), flattened(expected));
}

// An outermost item goes to the field of its name wherever that field
// stands: the last one, an earlier one, one named like the last but for
// one byte, a new one after the last was removed.
TEST(MessageInPlace, OpensEachItemInTheFieldOfItsNameWhereverItStands) {
    BMessage got(1), expected(1), leaf(kWhat);
    leaf.AddInt32("n", 1);
    // Opens, fills and closes one item in got and adds the same as a finished message to expected,
    // so the two should stay alike after any series of names.
    auto both = [&](const char *name) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got.BeginMessage(name, kWhat), B_OK);
        ASSERT_EQ(got.AddInt32("n", 1), B_OK);
        ASSERT_EQ(got.EndMessage(), B_OK);
        expected.AddMessage(name, &leaf);
    };
    got.AddInt32("x", 0);
    expected.AddInt32("x", 0);
    for (const char *name : {"Subelements", "Subelements", "Subelementz", "Subelements", "a",
                             "Subelementz", "a", "gone"})
        both(name);
    // "gone" is the last field when it goes, so the next item must not be put into it by way of a
    // remembered last field.
    got.RemoveName("gone");
    expected.RemoveName("gone");
    for (const char *name : {"Subelements", "gone", "gone"}) both(name);
    EXPECT_EQ(flattened(got), flattened(expected));
    EXPECT_EQ(got.BeginMessage("x", kWhat), B_BAD_TYPE);
    got.AddInt32("x2", 0);
    // "x" above is an earlier field and "x2" is now the last one. Both are int32 fields, and both
    // ways of finding the field have to notice that.
    EXPECT_EQ(got.BeginMessage("x2", kWhat), B_BAD_TYPE) << "the last field, of another type";
}

TEST(MessageInPlace, RefusesWhatTheFlattenedFormCannotHoldAndCancelsCleanly) {
    BMessage message;
    message.AddInt32("int", 1);
    const std::string before = flattened(message);
    EXPECT_EQ(message.BeginMessage("int", kWhat), B_BAD_TYPE);
    EXPECT_EQ(message.BeginMessage(nullptr, kWhat), B_BAD_VALUE);

    ASSERT_EQ(message.BeginMessage("m", kWhat), B_OK);
    // While the item is open, the message is measured as it was before the item was begun.
    EXPECT_EQ(message.FlattenedSize(), ssize_t(before.size())) << "an open item is not there yet";
    BMessage copy(message);
    EXPECT_EQ(copy.EndMessage(), B_ERROR) << "a copy has no open item";
    message.AddString("a", "x");
    message.AddInt32("b", 1);
    EXPECT_EQ(message.AddString("a", "y"), B_BAD_VALUE) << "a field takes its items in one run";
    EXPECT_EQ(message.AddString("b", "y"), B_BAD_TYPE);
    const char four[4] = {};
    message.AddData("f", B_RAW_TYPE, four, 4, true);
    // The first item made "f" a field of 4-byte items, so 3 bytes are refused. The add below
    // refuses a fixed size of 0 for a field that does not exist yet, and must not leave that field
    // behind.
    EXPECT_EQ(message.AddData("f", B_RAW_TYPE, four, 3, true), B_BAD_VALUE);
    EXPECT_EQ(message.AddData("z", B_RAW_TYPE, four, 0, true), B_BAD_VALUE);

    // Cancelling an inner item takes back it and the field it made.
    ASSERT_EQ(message.BeginMessage("inner", kWhat), B_OK);
    message.AddInt32("deep", 1);
    // "inner" was made for this item, so the field goes along with it, and the int32 written
    // inside goes too.
    message.CancelMessage();
    ASSERT_EQ(message.BeginMessage("f2", kWhat), B_OK);
    ASSERT_EQ(message.EndMessage(), B_OK);
    ASSERT_EQ(message.BeginMessage("f2", kWhat), B_OK);
    message.CancelMessage();  // takes back the second item of f2 only
    EXPECT_EQ(message.EndMessage(), B_OK);
    // Holds only what was accepted: the refused adds, the cancelled "inner" and the second item of
    // "f2" must have left no trace in the item.
    BMessage item(kWhat), expected = BMessage();
    item.AddString("a", "x");
    item.AddInt32("b", 1);
    item.AddData("f", B_RAW_TYPE, four, 4, true);
    BMessage empty(kWhat);
    item.AddMessage("f2", &empty);
    expected.AddInt32("int", 1);
    expected.AddMessage("m", &item);
    EXPECT_EQ(flattened(message), flattened(expected));

    // Cancelling the outermost item leaves the message as it was.
    ASSERT_EQ(message.BeginMessage("m", kWhat), B_OK);
    message.AddString("lost", "x");
    // This time the outermost item is cancelled. "m" has an item already, which must stay, and
    // after this no item is open.
    message.CancelMessage();
    EXPECT_EQ(flattened(message), flattened(expected));
    EXPECT_EQ(message.EndMessage(), B_ERROR);
}

TEST(MessageInPlace, RefusesARepeatedNameAmongManyFieldsAndForgetsCancelledOnes) {
    // Past a few fields the open item finds names through a table: each
    // cancelled field must leave it, and every earlier name stay in it.
    BMessage message, item(kWhat);
    ASSERT_EQ(message.BeginMessage("m", kWhat), B_OK);
    for (int i = 0; i < 100; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_EQ(message.AddInt32(name.c_str(), i), B_OK);
        item.AddInt32(name.c_str(), i);
        // A field opened and cancelled, first among few fields, then many:
        // its name is free again.
        for (int again = 0; again < 2; ++again) {
            ASSERT_EQ(message.BeginMessage(("g" + std::to_string(i)).c_str(), kWhat), B_OK);
            message.CancelMessage();
        }
        for (int earlier : {0, i / 2}) {
            SCOPED_TRACE(testing::Message() << i << " fields, repeating f" << earlier);
            // With i = 0 the only field is f0, which is still the last one and may take more
            // items; only an earlier field is refused.
            if (earlier < i) {
                EXPECT_EQ(message.AddInt32(("f" + std::to_string(earlier)).c_str(), 0),
                          B_BAD_VALUE);
            }
        }
        // The refused adds and the cancelled items come between the two adds to this field. It
        // must count as the last one all the same.
        ASSERT_EQ(message.AddInt32(name.c_str(), 0), B_OK) << "the last field takes more";
        item.AddInt32(name.c_str(), 0);
    }
    // The names that were cancelled above are now used for good. Each becomes the last field, so
    // an int32 for it is of the wrong type, while any f name is a repeat of an earlier field.
    for (int i = 0; i < 100; i += 7) {
        const std::string name = "g" + std::to_string(i);
        ASSERT_EQ(message.BeginMessage(name.c_str(), kWhat), B_OK) << name;
        ASSERT_EQ(message.EndMessage(), B_OK);
        EXPECT_EQ(message.AddInt32(name.c_str(), 0), B_BAD_TYPE);
        EXPECT_EQ(message.BeginMessage(("f" + std::to_string(i)).c_str(), kWhat), B_BAD_VALUE);
        BMessage empty(kWhat);
        item.AddMessage(name.c_str(), &empty);
    }
    ASSERT_EQ(message.EndMessage(), B_OK);
    BMessage expected;
    expected.AddMessage("m", &item);
    EXPECT_EQ(flattened(message), flattened(expected));
}

// A thread reuses what its last build left, however that build ended:
// finished, cancelled, or dropped with items still open, on this message or
// on another, on this thread or on others. Each build must start clean.
TEST(MessageInPlace, EachBuildStartsCleanWhateverTheBuildBeforeLeft) {
    BMessage leaf(kWhat);
    leaf.AddInt32("y", 2);
    leaf.AddString("s", "leaf");
    // The build that is checked, and also the one that some cases leave behind. It tells whether
    // the item was opened and closed, and the bytes are compared by the caller.
    auto buildone = [](BMessage &into, const char *name) {
        if (into.BeginMessage(name, kWhat) != B_OK) return false;
        into.AddInt32("y", 2);
        into.AddString("s", "leaf");
        return into.EndMessage() == B_OK;
    };
    struct Case {
        const char                     *name;
        // Runs on a message of its own before the checked build, on the same thread unless the
        // case starts another.
        std::function<void(BMessage &)> before;  // a build on another message
    } cases[] = {
        {"finished", [&](BMessage &m) { buildone(m, "other"); }},
        {"cancelled with an inner item open",
         [](BMessage &m) {
             m.BeginMessage("a", 1);
             m.AddInt32("x", 1);
             m.BeginMessage("b", 2);
             m.AddInt32("x", 1);
             m.AddInt32("z", 1);
             m.CancelMessage();
             m.CancelMessage();
         }},
        {"dropped by MakeEmpty with two items open",
         [](BMessage &m) {
             m.BeginMessage("a", 1);
             m.AddString("x", "x");
             m.BeginMessage("b", 2);
             m.AddString("x", "x");
             m.MakeEmpty();
         }},
        {"dropped by the message's end with items open",
         [](BMessage &) {
             BMessage gone;
             // Goes out of scope with two items open and neither ended nor cancelled.
             gone.BeginMessage("a", 1);
             gone.AddString("x", "x");
             gone.BeginMessage("b", 2);
         }},
        {"on another thread, which then ended",
         [&](BMessage &) {
             std::thread([&] {
                 BMessage m;
                 buildone(m, "t");
             }).join();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BMessage other;
        c.before(other);
        // A field made by the build, then one that exists already, after
        // a removed field (the field's index is not its position among the
        // live ones).
        BMessage expected, got;
        // Both messages start alike, with a removed field before "items". "items" is thus the
        // first live field though it was the second one made.
        for (BMessage *m : {&expected, &got}) {
            m->AddInt32("gone", 0);
            m->AddMessage("items", &leaf);
            m->RemoveName("gone");
        }
        expected.AddMessage("fresh", &leaf);
        expected.AddMessage("items", &leaf);
        ASSERT_TRUE(buildone(got, "fresh"));
        ASSERT_TRUE(buildone(got, "items"));
        EXPECT_EQ(flattened(got), flattened(expected));
    }
}

// The item opened in a new field starts past the field's name and the
// item's size, which EndMessage writes: a name too long for the room left
// must not make growth copy bytes the buffer does not have. The bytes fill
// 100 of the 112 inline bytes, or a heap block to its end that a copy
// shares (so that growth copies rather than reallocates).
TEST(MessageInPlace, OpensAnItemWhoseNameDoesNotFitTheRoomLeft) {
    for (bool inlineBytes : {true, false}) {
        for (size_t nameLength : {12u, 1000u, 60000u}) {
            SCOPED_TRACE(std::string(inlineBytes ? "inline" : "a shared heap block") +
                         ", a name of " + std::to_string(nameLength));
            // The field's name and its item take 100 bytes, or 4,000.
            const std::string data(inlineBytes ? 98 : 3998, 'd');
            // got is filled in a way that decides where its bytes lie: by a plain copy for the
            // short content, or by reading them from the flattened form for the long one.
            BMessage          content(3), got(3);
            content.AddData("d", B_RAW_TYPE, data.data(), static_cast<int32>(data.size()), true);
            const std::string name(nameLength, 'n');
            BMessage          leaf(4), expected(content);
            leaf.AddInt32("x", 1);
            expected.AddMessage(name.c_str(), &leaf);
            if (inlineBytes)
                got = content;
            else
                ASSERT_EQ(got.Unflatten(flattened(content, 1)), B_OK);
            // Shares the bytes of got where they are on the heap, and must still hold the old
            // content when got has grown.
            const BMessage copy(got);
            ASSERT_EQ(got.BeginMessage(name.c_str(), 4), B_OK);
            ASSERT_EQ(got.AddInt32("x", 1), B_OK);
            ASSERT_EQ(got.EndMessage(), B_OK);
            // The expected message got its item by AddMessage, so a name or size written to the
            // wrong place would show as a difference in the bytes.
            EXPECT_EQ(flattened(got), flattened(expected));
            EXPECT_EQ(flattened(copy), flattened(content));
        }
    }
}

TEST(MessageInPlace, WritesIntoAFoundMessageWithoutTouchingItsParent) {
    BMessage child(kWhat), parent;
    child.AddString("name", std::string(300, 'n'));
    parent.AddMessage("child", &child);
    const std::string parentbytes = flattened(parent);
    BMessage          found;
    ASSERT_EQ(parent.FindMessage("child", &found), B_OK);
    const char *name = nullptr;
    ASSERT_EQ(found.FindString("name", &name), B_OK);
    // found views the bytes of parent, so the item has to be opened in storage of its own.
    ASSERT_EQ(found.BeginMessage("m", 1), B_OK);
    // A name that lies in the message's own bytes, used after they grow.
    for (int i = 0; i < 3; ++i) {
        const std::string big(4000, 'b');
        // Strings of 4000 bytes outgrow the room several times while the item is open. In the
        // first round the name comes from the message itself, and the look-up at the end shows
        // that it was stored whole.
        EXPECT_EQ(found.AddString(i == 0 ? name : "more", big.c_str()), B_OK);
    }
    ASSERT_EQ(found.EndMessage(), B_OK);
    EXPECT_EQ(flattened(parent), parentbytes);
    BMessage item;
    ASSERT_EQ(found.FindMessage("m", &item), B_OK);
    std::string value;
    EXPECT_EQ(item.FindString(std::string(300, 'n').c_str(), &value), B_OK);
    EXPECT_EQ(value.size(), 4000u);
}

// --- adding a message from its flattened body

namespace {

// The body a message has as an item of another, as FindData gives it.
std::string BodyOf(const BMessage &message) {
    // A message stored as an item is a version-1 body without a file header, so adding it to a
    // holder and asking for the item's bytes gives exactly that.
    BMessage holder;
    EXPECT_EQ(holder.AddMessage("x", &message), B_OK);
    const void *data = nullptr;
    int32       size = 0;
    EXPECT_EQ(holder.FindData("x", B_MESSAGE_TYPE, &data, &size), B_OK);
    // Copied, because the pointer leads into holder, which is destroyed on return.
    return std::string(static_cast<const char *>(data), static_cast<size_t>(size));
}

// Takes the size from the string, so a body with zero bytes inside is passed on whole.
status_t AddBody(BMessage &m, const char *name, const std::string &body) {
    return m.AddMessageBody(name, body.data(), static_cast<int32>(body.size()));
}

}  // namespace

TEST(MessageBodies, AddsWhatAddMessageAddsAndRefusesWhatUnflattenRefuses) {
    // From an empty message to a chain of kMaxNestingDepth - 1, the deepest that fits, since the
    // message it is added to is a level as well.
    const BMessage sources[] = {Everything(), Chain(3), BMessage(5), *Triangle(1),
                                Chain(BMessage::kMaxNestingDepth - 1)};
    for (const BMessage &source : sources) {
        BMessage byMessage(1), byBody(1);
        byMessage.AddInt32("before", 1);
        byBody.AddInt32("before", 1);
        // Twice, so that the body goes once into a new field and once into a field with an item.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(byMessage.AddMessage("m", &source), B_OK);
            ASSERT_EQ(AddBody(byBody, "m", BodyOf(source)), B_OK);
        }
        EXPECT_EQ(flattened(byBody, 1), flattened(byMessage, 1));
        // The compact form is compared too: a message built from bodies must refer to its siblings
        // just as one built from messages does.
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
        if (c.rule < 4 || c.bytes.compare(0, 8, Header()) != 0) continue;  // a file header's rules
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AddBody(m, "m", c.bytes.substr(8)), B_BAD_DATA);
        // Checked after each case, so a field that a refused body left behind is reported under
        // the label of that case.
        EXPECT_EQ(flattened(m, 1), before);
    }
    // No bytes at all are a malformed body, since even an empty message has its ten bytes of
    // header. A null pointer or a negative size, below, is a wrong argument instead.
    EXPECT_EQ(m.AddMessageBody("m", "", 0), B_BAD_DATA);

    // The adds' own failures, as AddMessage gives them.
    const std::string body = BodyOf(Everything());
    // The arguments are looked at before the body: ten bytes of a longer body are malformed too,
    // but the null name is what is reported.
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
        // Five values for each position, among them zero, for terminators and sizes, and the byte
        // with its lowest bit flipped. Where the value equals the byte already there, the body is
        // the good one and must be accepted.
        for (const char byte : {'\0', 'x', '\x02', '\xFF', static_cast<char>(good[at] ^ 1)}) {
            std::string changed = good;
            changed[at] = byte;
            BMessage          alone;
            const std::string one = MembersMessage({changed});
            // The reference verdict: the changed body as the one member of a message, with no
            // sibling to be recognised by.
            const status_t    expected = alone.Unflatten(one.data(), ssize_t(one.size()));
            ASSERT_EQ(AddBody(scratch, "m", good), B_OK);
            for (const std::string &other : others) AddBody(scratch, "o", other);
            // At even positions the good layout is accepted again right before the test, and at
            // odd ones other bodies have come after it. A record of it is thus met both as the
            // latest and as an older one.
            if (at % 2 == 0) {
                ASSERT_EQ(AddBody(scratch, "m", good), B_OK);
            }
            BMessage m(1);
            ASSERT_EQ(AddBody(m, "m", changed), expected) << "byte " << at << " as " << int(byte);
            // A refused body must not leave an empty field behind.
            EXPECT_EQ(m.IsEmpty(), expected != B_OK);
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
        // The message, its open items and the body add up: with a limit of 256 and 3 open items,
        // Chain(252) gives 1 + 3 + 252 = 256 and just fits, and a chain one longer does not.
        const BMessage deepest = Chain(kLimit - 1 - open), deeper = Chain(kLimit - open);
        BMessage       byBody(1), byMessage(1);
        for (BMessage *m : {&byBody, &byMessage}) {
            m->AddString("s", "x");
            for (int32 i = 0; i < open; ++i) ASSERT_EQ(m->BeginMessage("open", 2), B_OK);
            m->AddInt32("n", 1);
        }
        // "n" is an int32 field, and the type is refused even though the body by itself would fit.
        // The failed adds must leave the place ready for the good one that follows.
        EXPECT_EQ(AddBody(byBody, "n", BodyOf(deepest)), B_BAD_TYPE);
        EXPECT_EQ(AddBody(byBody, "deep", BodyOf(deeper)), B_BAD_DATA);
        ASSERT_EQ(AddBody(byBody, "deep", BodyOf(deepest)), B_OK);
        ASSERT_EQ(byMessage.AddMessage("deep", &deepest), B_OK);
        // Inside an open item a field still takes its items in one run.
        if (open > 0) {
            EXPECT_EQ(AddBody(byBody, "s2", BodyOf(deepest)), B_OK);
            // "s2" has come after "deep", so inside an open item "deep" can take no more. With no
            // item open this rule does not hold, which is why the check is skipped then.
            EXPECT_EQ(AddBody(byBody, "deep", BodyOf(deepest)), B_BAD_VALUE);
            ASSERT_EQ(byMessage.AddMessage("s2", &deepest), B_OK);
        }
        for (BMessage *m : {&byBody, &byMessage})
            for (int32 i = 0; i < open; ++i) ASSERT_EQ(m->EndMessage(), B_OK);
        EXPECT_EQ(flattened(byBody, 1), flattened(byMessage, 1));
        EXPECT_EQ(byBody.FlattenedSize(), byMessage.FlattenedSize());

        // One level more does not flatten either way.
        BMessage overBody(1), overMessage(1);
        ASSERT_EQ(overMessage.AddMessage("up", &byMessage), B_OK);
        // AddMessage accepts the extra level in memory, and only flattening refuses it.
        // AddMessageBody refuses such a body at once, as the line with "up2" shows.
        ASSERT_EQ(overBody.AddMessage("up", &byBody), B_OK);
        EXPECT_EQ(overBody.FlattenedSize(), B_BAD_VALUE);
        EXPECT_EQ(overMessage.FlattenedSize(), B_BAD_VALUE);
        EXPECT_EQ(AddBody(overBody, "up2", BodyOf(byBody)), B_BAD_DATA);

        // Removing the deep field leaves the same depth behind.
        for (BMessage *m : {&byBody, &byMessage})
            ASSERT_EQ(m->RemoveName(open > 0 ? "open" : "deep"), B_OK);
        EXPECT_EQ(flattened(byBody, 1), flattened(byMessage, 1));
        BMessage chainBody(1), chainMessage(1);
        // A body records its depth in the flattened form. Put inside another message, the two have
        // to show the same depth there, which checks what each remembered after the removal.
        ASSERT_EQ(chainBody.AddMessage("c", &byBody), B_OK);
        ASSERT_EQ(chainMessage.AddMessage("c", &byMessage), B_OK);
        EXPECT_EQ(flattened(chainBody, 1), flattened(chainMessage, 1));
    }
    // Where not even a leaf flattens, however far past the limit.
    for (int32 open : {kLimit - 1, kLimit + 50}) {
        BMessage m;
        for (int32 i = 0; i < open; ++i) ASSERT_EQ(m.BeginMessage("open", 2), B_OK);
        // With kMaxNestingDepth - 1 items open, the innermost is at the limit already, so even a
        // body of depth 1 would be one level too deep.
        EXPECT_EQ(AddBody(m, "leaf", BodyOf(Chain(1))), B_BAD_DATA);
        EXPECT_EQ(AddBody(m, "empty", BodyOf(BMessage(3))), B_BAD_DATA);
    }
}

TEST(MessageSharing, AddsAMessageBodyThatLiesInItsOwnBytes) {
    // A small message with one bool, quick to tell from the strings of Filled that lie around it.
    BMessage nested(0x4E455354);  // 'NEST'
    nested.AddBool("b", true);
    for (const Storage &storage : kStorages) {
        SCOPED_TRACE(storage.name);
        BMessage content = Filled(storage.length, storage.keys);
        content.AddMessage("nest", &nested);
        std::unique_ptr<BMessage> keep;
        BMessage                  m;
        storage.make(content, m, keep);
        for (int i = 0; i < storage.keys; ++i) {
            const void *p = nullptr;
            int32       size = 0;
            // Found anew in each round, since the adds of the round before may have moved the
            // bytes.
            ASSERT_EQ(m.FindData("nest", B_MESSAGE_TYPE, &p, &size), B_OK);
            // Into the message itself, and into an item open in it, whose
            // bytes grow past the body's old place.
            ASSERT_EQ(m.AddMessageBody("copies", p, size), B_OK);
            ASSERT_EQ(m.BeginMessage("open", 1), B_OK);
            ASSERT_EQ(m.AddString("pad", std::string(300, 'p')), B_OK);
            // The add of "pad" may have moved the bytes, so the pointer from above cannot be used
            // again. The body found lies in the message while the add goes into the item still
            // open in it.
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
        // A copy's original has no "child" field, so the find fails and the original is compared
        // as a whole.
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
    std::vector<status_t> statuses;
    // The temporary triangle lives until the end of the statement, which is long enough because
    // AddMessage copies it. The statuses are gathered in order, so two runs can be compared as a
    // whole.
    statuses.push_back(m.AddMessage("first", &*Triangle(1)));
    statuses.push_back(m.AddInt32("count", 1));
    // Called twice: here with no item open, and below with one open while viewer shares the bytes.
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
    // A second item for a field made before the first reserve, to see that the fields are still
    // found and extended after the bytes have moved.
    statuses.push_back(m.AddInt32("count", 2));
    return statuses;
}

}  // namespace

TEST(MessageReserve, IsOnlyAHintWhateverItsSize) {
    BMessage                    plain(1);
    // The run without any reserve is the reference for the statuses and for the bytes of both
    // forms.
    const std::vector<status_t> expected = AddAFewOfEachLayout(plain, [] {});
    // From no room at all, through less than what is added, to 3 MiB, far more than needed.
    // Neither too little nor too much may change the result.
    const int64                 hints[] = {0, 1, 17, 100, 4096, 100000, 3 << 20};
    for (const int64 hint : hints) {
        SCOPED_TRACE(hint);
        BMessage m(1);
        // Starts as an error, so the B_OK seen at the end must have come from the last call of
        // Reserve.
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
    // The most negative value cannot be negated in 64 bits, so it has to be refused by its sign
    // and not by way of its absolute value.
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
    // The child shares the parent's bytes, so the room has to be made in a copy. Its content must
    // stay the same, and the add that follows must not reach the parent.
    EXPECT_EQ(child.Reserve(1000), B_OK);
    EXPECT_EQ(flattened(child, 1), childBefore);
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
    // Each item takes its 124 bytes and 4 of length, so 5000 of them need 640000 bytes. The 64 on
    // top cover what the new field "m" needs besides, 16 bytes of header and name.
    ASSERT_EQ(m.Reserve(int64(members) * (size + 4) + 64), B_OK);
    const void *first = nullptr;
    int32       firstSize = 0;
    // Asked for after Reserve, which may itself move the bytes; only the adds after it must leave
    // them in place.
    ASSERT_EQ(m.FindData("first", B_INT32_TYPE, &first, &firstSize), B_OK);
    for (int i = 0; i < members; ++i) ASSERT_EQ(m.AddMessageBody("m", body.data(), size), B_OK);
    const void *now = nullptr;
    ASSERT_EQ(m.FindData("first", B_INT32_TYPE, &now, &firstSize), B_OK);
    // The same address as before the 5000 adds, so none of them moved the bytes.
    EXPECT_EQ(now, first);
}

// Room that cannot be had is reported, and the message goes on as before:
// a huge hint asks for no more than the size limit, and adds still work.
// Emptying gives the unused room back: under a cap that has room for one
// reservation, a second one succeeds only once the first message is emptied.
TEST(MessageReserve, IsGivenBackWhenTheMessageIsEmptied) {
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    // The cap of 48 MiB has room for one reservation of 32 MiB but not for two. The second can
    // succeed only if MakeEmpty gave back what the first had taken.
    const bool ok = withaddresslimit(size_t(48) << 20, [] {
        BMessage first(1), second(2);
        if (first.AddInt32("n", 1) != B_OK || first.Reserve(int64(32) << 20) != B_OK ||
            first.MakeEmpty() != B_OK || second.Reserve(int64(32) << 20) != B_OK)
            return false;
        // The emptied message must still be usable, and hold just the new field: 8 + 10 of
        // headers, 14 + 6 for the field and its name, and 4 + 9 for the string, 51 bytes in all.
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
        // All three are far more than the 64 MiB the cap allows. The last would also overflow if
        // the bytes already held were added to it without a check.
        for (const int64 hint : {int64(1) << 30, int64(INT32_MAX), INT64_MAX}) {
            // A refused hint must leave the content untouched, so the bytes are compared after
            // every one of them.
            if (m.Reserve(hint) != B_NO_MEMORY || flattened(m, 1) != before) return false;
        }
        for (int i = 0; i < 1000; ++i)
            if (m.AddInt32("count", i) != B_OK) return false;
        // After the failed reservations and a thousand more items, a new field can still be added:
        // running out of room for a hint must not leave the message in a failed state.
        return m.AddString("name", "after") == B_OK;
    });
    EXPECT_TRUE(ok);
}
