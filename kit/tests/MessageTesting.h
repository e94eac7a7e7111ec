// SPDX-License-Identifier: MIT
// What the tests of the message share: flattened bytes written by hand, a
// few messages of known shape, hand-written malformed inputs with the rule
// and byte each breaks, and the checks that input is refused or read back.
#ifndef SKORREL_KIT_TESTS_MESSAGE_TESTING_H
#define SKORREL_KIT_TESTS_MESSAGE_TESTING_H

#include <Message.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Flattened.h"

// Gives the message tests their inputs and their checks. Bytes appends little-endian values to a
// string, and the small builders on top of it put together headers, bodies, fields and items, so
// flattened input can be written by hand. The builders do not check counts, sizes or depths
// against the content, which is what lets MalformedInputs describe input that lies. Other helpers
// build real messages through the Add calls. The Expect functions pass bytes to Unflatten and
// check the status and what the message holds afterwards.
constexpr uint32 kWhat = 0x4B516E5F;  // 'KQn_'

// Little-endian byte strings, for writing flattened messages by hand.
struct Bytes {
    std::string s;
    Bytes      &u8(uint8 v) {
             s.push_back(static_cast<char>(v));
             return *this;
    }
    // Low byte first: 0x1234 becomes 34 12. u32 works by halves in the same order, so 0x12345678
    // becomes 78 56 34 12.
    Bytes &u16(uint16 v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes &u32(uint32 v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes &raw(const std::string &b) {
        s += b;
        return *this;
    }
    // The length counts the terminator: "ab" gives 03 00 61 62 00. It has 16 bits, so a name must
    // stay under 65535 characters.
    Bytes &name(const char *n) { return u16(static_cast<uint16>(std::strlen(n) + 1)).raw(n).u8(0); }
};

// Eight bytes, four of magic and four of version, so the body that follows starts at offset 8.
inline std::string Header(uint32 version = 1) { return Bytes().raw("SKMF").u32(version).s; }

// The fields come already joined; fieldCount and depth are written as given, even when they
// disagree with them. A leaf has depth 1 and each level of nesting adds one.
inline std::string Body(uint32 fieldCount, uint16 depth, const std::string &fields,
                        uint32 what = kWhat) {
    return Bytes().u32(what).u32(fieldCount).u16(depth).raw(fields).s;
}

// A field header and name; the items follow.
inline std::string FieldStart(type_code type, uint32 count, uint32 itemSize, const char *name) {
    // An itemSize of 0 means items of varying size, each written with VarItem; otherwise the items
    // follow back to back, itemSize bytes each.
    return Bytes().u32(type).u32(count).u32(itemSize).name(name).s;
}

// Adds only the length. A string's terminator is part of its bytes and must be passed in: "abc"
// without one becomes 03 00 00 00 61 62 63.
inline std::string VarItem(const std::string &bytes) {
    return Bytes().u32(static_cast<uint32>(bytes.size())).raw(bytes).s;
}

// The archive of one triangle, as the primitives write it.
inline std::unique_ptr<BMessage> Triangle(float base) {
    std::unique_ptr<BMessage> sub(new BMessage(kWhat));
    float                     v[9];
    for (int i = 0; i < 9; ++i) v[i] = base + static_cast<float>(i);
    sub->AddString("class", "primitivef");
    sub->AddString("GType", "TRIANGLE");
    // sizeof v is the whole array, nine floats or 36 bytes, stored as one item.
    sub->AddData("Coords", B_RAW_TYPE, v, sizeof v, true, 1);
    // The name is already in use, so this is the second item of class, after primitivef, and not a
    // fourth field.
    sub->AddString("class", "trianglef");
    return sub;
}

// One item of every type, a repeated field and a nested message two deep.
inline BMessage Everything() {
    BMessage m(0x54455354);
    m.AddString("string", "text");
    m.AddString("string", "");
    m.AddBool("bool", true);
    m.AddInt8("int8", -128);
    m.AddUInt8("uint8", 255);
    m.AddInt16("int16", -32768);
    m.AddUInt16("uint16", 65535);
    m.AddInt32("int32", std::numeric_limits<int32>::min());
    m.AddUInt32("uint32", 0xFFFFFFFFu);
    m.AddInt64("int64", std::numeric_limits<int64>::min());
    m.AddUInt64("uint64", 0xFFFFFFFFFFFFFFFFull);
    // Negative zero compares equal to zero, so only its bytes show whether the sign survived.
    m.AddFloat("float", -0.0f);
    // Below the smallest normal double, about 2.2e-308, so flushing subnormals to zero would lose
    // it.
    m.AddDouble("double", 1e-310);
    const char raw[] = {0, 1, 2, 3, 4};
    m.AddData("raw", B_RAW_TYPE, raw, sizeof raw, false);
    // An empty item beside one of five bytes: the sizes differ, so both are added as not
    // fixed-size.
    m.AddData("raw", B_RAW_TYPE, raw, 0, false);
    BMessage inner(1);
    inner.AddInt32("deep", 7);
    BMessage middle(2);
    middle.AddMessage("inner", &inner);
    middle.AddString("after", "inner");
    m.AddMessage("message", &middle);
    // inner sits at two depths, directly here and inside middle; the longer path makes the whole
    // message three levels deep.
    m.AddMessage("message", &inner);
    return m;
}

// A chain of messages levels deep: each holds the next under "m".
inline BMessage Chain(int levels) {
    BMessage m(1);
    m.AddInt32("leaf", 1);
    // Counts from 1 because the leaf is itself a level: Chain(3) wraps it twice and Chain(1)
    // returns it alone.
    for (int i = 1; i < levels; ++i) {
        BMessage outer(1);
        outer.AddMessage("m", &m);
        m = outer;
    }
    return m;
}

// --- hostile flattened input

struct Malformed {
    const char *label;
    std::string bytes;
    int32       rule;    // the first rule of docs/message-format.md it breaks
    // Counted from the first byte of the whole input, header included, even when the fault lies in
    // a nested message.
    ssize_t     offset;  // the byte that breaks it
};

inline std::vector<Malformed> MalformedInputs() {
    // 20 bytes: 12 of type, count and item size, 4 of name with its length, 4 of value.
    const std::string intField = FieldStart(B_INT32_TYPE, 1, 4, "n") + Bytes().u32(1).s;
    // A nested message is a bare body without magic or version, here 10 + 20 = 30 bytes.
    const std::string nested = Body(1, 1, intField);
    // Cutting the 8-byte header leaves a body already at the nesting limit, so putting it in one
    // more message goes past it.
    const std::string deep = flattened(Chain(BMessage::kMaxNestingDepth)).substr(8);
    // Offsets follow from the layout: what code at 8, field count at 12, depth at 16, first field
    // at 18. Within that field the count is at 22, the item size at 26, the name's length at 30
    // and the name at 32, so items after a one-letter name start at 34. A nested body in a first
    // variable item starts at 38, after the item's length, and its own depth is at 46. The count
    // of 2^31 four-byte items makes 2^33 bytes, which a 32-bit product would wrap to 0.
    return {
        {"empty", "", 1, 0},
        {"wrong magic", "SKMX" + Header().substr(4) + Body(0, 1, ""), 1, 3},
        {"unknown version", Header(4) + Body(0, 1, ""), 2, 4},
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
             // i % 19 gives f0 to f18 and then f0 again. Ten fields of 18 bytes and nine of 19
             // come before the repeat, so it starts at 18 + 180 + 171 = 369.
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
inline void ExpectCompactRoundTrip(const BMessage &m) {
    const std::string compact = flattened(m);
    // Guards the index below. A failed ASSERT returns from this helper only; the calling test goes
    // on.
    ASSERT_GE(compact.size(), 8u);
    EXPECT_EQ(compact[4], 2) << "written as version 2";
    BMessage back;
    ASSERT_EQ(back.Unflatten(compact), B_OK);
    // Comparing version 1 bytes checks the content apart from the compact form; the next line
    // checks that writing it again gives identical compact bytes.
    EXPECT_EQ(flattened(back, 1), flattened(m, 1));
    EXPECT_EQ(flattened(back), compact);
}

inline void ExpectRefused(const std::string &bytes) {
    // Starts with a what code and a field, so the checks can tell that a refusal drops the old
    // fields but keeps the code.
    BMessage m(42);
    m.AddString("previous", "content");
    status_t status = m.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(status == B_BAD_DATA || status == B_NO_MEMORY) << status;
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.what, 42u);
}

// The input is refused, naming its rule and byte (any byte when the case
// gives -1), and the message is left empty with its what code.
inline void ExpectFault(const Malformed &c) {
    SCOPED_TRACE(c.label);
    BMessage              m(42);
    BMessage::FormatFault fault;
    m.AddString("previous", "content");
    EXPECT_EQ(m.Unflatten(c.bytes.data(), static_cast<ssize_t>(c.bytes.size()), &fault),
              B_BAD_DATA);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(m.what, 42u);
    EXPECT_EQ(fault.rule, c.rule);
    if (c.offset >= 0) {
        EXPECT_EQ(fault.offset, c.offset);
    }
    // The form taking the bytes as a string reports the same fault.
    BMessage::FormatFault fromString;
    // The first refusal emptied the message, so it needs a field again or the next IsEmpty check
    // would prove nothing.
    m.AddString("previous", "content");
    EXPECT_EQ(m.Unflatten(c.bytes, &fromString), B_BAD_DATA);
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_EQ(fromString.rule, fault.rule);
    EXPECT_EQ(fromString.offset, fault.offset);
    // The table gives no expected body, so the two forms are only compared with each other.
    EXPECT_EQ(fromString.body, fault.body);
}

// A leaf body such as an archive's members: two-item and one-item string
// fields, a fixed-size raw field and a fixed-size string field.
inline std::string MemberBody(char coord = 'v') {
    // The explicit lengths keep the terminators, which a std::string made from the bare literal
    // would drop. coord changes the six raw bytes but no size or offset.
    return Body(4, 1,
                FieldStart(B_STRING_TYPE, 2, 0, "class") + VarItem(std::string("prim\0", 5)) +
                    VarItem(std::string("tri\0", 4)) + FieldStart(B_STRING_TYPE, 1, 0, "GType") +
                    VarItem(std::string("TRI\0", 4)) + FieldStart(B_RAW_TYPE, 1, 6, "Coords") +
                    std::string(6, coord) + FieldStart(B_STRING_TYPE, 2, 2, "tag") +
                    std::string("a\0b\0", 4));
}

// An outer body holding the members as items of one message field.
inline std::string MembersMessage(const std::vector<std::string> &members) {
    std::string items;
    for (const std::string &m : members) items += VarItem(m);
    // The depth is fixed at 2, which fits leaf members only, and an empty list would write an item
    // count of zero, which the format refuses.
    return Header() +
           Body(1, 2,
                FieldStart(B_MESSAGE_TYPE, static_cast<uint32>(members.size()), 0, "m") + items);
}

#endif
