// SPDX-License-Identifier: MIT
// PrintToStream: the listing, its indentation and its bound.
#include <Message.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "MessageTesting.h"

namespace {

// Builds messages in memory and checks the text PrintToStream makes of them. The first tests
// compare a complete listing, so field order, indentation, closing braces and the final newline
// all count. The depth test searches for one stretch inside a longer listing, and the last test
// looks at length alone, set against the size of the same message when flattened.
TEST(MessagePrint, PrintsNestedMessagesIndented) {
    BMessage inner(0x494E4E52);
    inner.AddFloat("f", 1.5f);
    BMessage m(kWhat);
    // The quotes must come out escaped and the newline as \x0a, so that one string value stays on
    // one line.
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
    // The form without an argument writes to stdout, so the capture has to start before the call;
    // the text must equal the stream's.
    testing::internal::CaptureStdout();
    m.PrintToStream();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

}  // namespace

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
    // Ten wrappings put the fields named m at levels 1 to 10 and bottom at level 11.
    for (int level = 0; level < 10; ++level) {
        BMessage outer;
        outer.AddMessage("m", &m);
        m = outer;
    }
    std::ostringstream out;
    m.PrintToStream(out);
    const std::string text = out.str();
    // Level 7 gets 7 * 4 = 28 spaces and level 8 gets 32; deeper lines stay at 32 and carry their
    // level in parentheses, closing braces included.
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
            // Doubling at each level would grow the message exponentially, so from 100000
            // flattened bytes on each level adds a single copy.
            const int copies = bottom.FlattenedSize() < 100000 ? 2 : 1;
            for (int i = 0; i < copies; ++i) outer.AddMessage("m", &bottom);
            bottom = outer;
        }
        return bottom;
    };
    // ones gets no field: it is the empty message that empties holds 2000 times.
    BMessage bytes, bools, empties, strings, raws, ones;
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
            // The bound is set against the version 1 form: 1000 flattened bytes allow up to 80000
            // bytes of listing.
            EXPECT_LE(out.str().size(), 80 * static_cast<size_t>(m.FlattenedSize(1)));
        }
    }
}
