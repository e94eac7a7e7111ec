// SPDX-License-Identifier: MIT
// The checks of flattened input: each malformed input refused, its rule and
// its byte named, and a message left empty.
#include <Message.h>

#include <gtest/gtest.h>

#include <string>

#include "MessageTesting.h"

namespace {

// --- hostile flattened input

TEST(MessageBytes, RefusesEachMalformedInputAndIsLeftEmpty) {
    for (const Malformed &c : MalformedInputs()) {
        SCOPED_TRACE(c.label);
        ExpectRefused(c.bytes);
    }
}

TEST(MessageBytes, NamesTheRuleAndTheByteEachMalformedInputBreaks) {
    for (const Malformed &c : MalformedInputs()) ExpectFault(c);
}

TEST(MessageBytes, PlacesAFaultInItsBodyFieldAndItem) {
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
    EXPECT_EQ(fault.body, 58);
    EXPECT_EQ(fault.field, 88);
    EXPECT_EQ(fault.level, 2u);
    EXPECT_EQ(fault.index, 2u);
    EXPECT_EQ(fault.offset, static_cast<ssize_t>(bytes.size() - 1));

    // The depth rule gives the depth the content has; a sound input, or a
    // refusal for another reason, leaves no rule.
    const std::string lying =
        Header() + Body(1, 3, FieldStart(B_MESSAGE_TYPE, 1, 0, "m") + VarItem(Body(0, 1, "")));
    EXPECT_EQ(m.Unflatten(lying.data(), static_cast<ssize_t>(lying.size()), &fault), B_BAD_DATA);
    EXPECT_EQ(fault.rule, 22);
    EXPECT_EQ(fault.depth, 2u);
    const std::string good = flattened(Everything());
    EXPECT_EQ(m.Unflatten(good.data(), static_cast<ssize_t>(good.size()), &fault), B_OK);
    EXPECT_EQ(fault.rule, 0);
    EXPECT_EQ(m.Unflatten(nullptr, 4, &fault), B_BAD_VALUE);
    EXPECT_EQ(fault.rule, 0);
    EXPECT_EQ(m.Unflatten(good.data(), static_cast<ssize_t>(good.size()), nullptr), B_OK);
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
        SCOPED_TRACE(fields);
        std::string body;
        for (int i = 0; i < fields; ++i)
            body +=
                FieldStart(B_INT8_TYPE, 1, 1, ("f" + std::to_string(i == 2 ? 0 : i)).c_str()) + "x";
        const std::string bytes = Header() + Body(static_cast<uint32>(fields), 1, body) + "junk";
        BMessage          m;
        BMessage::FormatFault fault;
        EXPECT_EQ(m.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()), &fault),
                  B_BAD_DATA);
        EXPECT_EQ(fault.rule, 23);
        EXPECT_EQ(fault.offset, 18 + 2 * 18);
    }
}

TEST(MessageBytes, SiblingsOfOneLayoutAreCheckedAsIfEachWereAlone) {
    // Members after the first of a layout are recognised by it; each must
    // still be refused for the rule, at the place in its body, that it
    // breaks when it is the only member.
    const size_t      kFieldHeader = 14;
    const std::string good = MemberBody();
    const size_t      gType = good.find("GType"), tag = good.find("tag");
    struct Change {
        const char *label;
        size_t      at;
        char        byte;
    };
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
        const std::string     one = MembersMessage({changed});
        const std::string     three = MembersMessage({good, good, changed});
        const status_t status = alone.Unflatten(one.data(), ssize_t(one.size()), &aloneFault);
        EXPECT_EQ(after.Unflatten(three.data(), ssize_t(three.size()), &afterFault), status);
        EXPECT_EQ(afterFault.rule, aloneFault.rule);
        EXPECT_EQ(afterFault.offset - afterFault.body, aloneFault.offset - aloneFault.body);
        // A fault of the body itself names no field (-1).
        auto field = [](const BMessage::FormatFault &f) {
            return f.field < 0 ? f.field : f.field - f.body;
        };
        EXPECT_EQ(field(afterFault), field(aloneFault));
        EXPECT_EQ(afterFault.level, aloneFault.level);
        EXPECT_EQ(afterFault.index, aloneFault.index);
        EXPECT_EQ(afterFault.depth, aloneFault.depth);
        if (status != B_OK) {
            EXPECT_EQ(afterFault.body, static_cast<ssize_t>(three.size() - changed.size()));
            continue;
        }
        // Accepted: the member reads back as its own bytes.
        BMessage    member;
        std::string bytes;
        ASSERT_EQ(after.FindMessage("m", 2, &member), B_OK);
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
        EXPECT_EQ(std::string(static_cast<const char *>(data), size), std::string(6, 'a' + i));
    }
}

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
        EXPECT_EQ(flattened(m, 1), bytes);
        ExpectCompactRoundTrip(m);
    }
}

TEST(MessageBytes, RefusesAZeroByteAtAnyPlaceInsideAName) {
    for (uint16 size = 2; size <= 24; ++size) {
        std::string name(size - 1u, 'n');
        name.push_back('\0');
        auto bytes = [](const std::string &n) {
            return Header() +
                   Body(
                       1, 1,
                       Bytes().u32(B_INT8_TYPE).u32(1).u32(1).u16(static_cast<uint16>(n.size())).s +
                           n + "x");
        };
        BMessage m;
        EXPECT_EQ(m.Unflatten(bytes(name)), B_OK) << size;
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
            bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
            BMessage m;
            // The compact form may say one message in more than one way
            // (an item given whole that equals its sibling's): a message
            // read from it must give the bytes it reads back from.
            if (m.Unflatten(bytes) != B_OK) {
                EXPECT_TRUE(m.IsEmpty()) << i;
            } else if (version == 1) {
                EXPECT_EQ(flattened(m, 1), bytes) << i;
            } else {
                ExpectCompactRoundTrip(m);
            }
        }
    }
}

}  // namespace
