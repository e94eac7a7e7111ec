// SPDX-License-Identifier: MIT
// The two ways a compact input is read: checked body by body as it is
// expanded, and expanded first and checked in full after. They must agree
// on every input: what the first accepts the second accepts as the same
// message, and Unflatten gives the second's status and report whatever the
// first did. The library keeps both inside, so this program builds its own
// copy of the platform layer to call them.
#include "AddressLimit.h"
#include "MessageCompact.h"
#include "MessageContent.h"

#include <Message.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uint32 kWhat = 0x534B4E44;

std::string VersionOne(const BMessage &m) {
    std::string bytes;
    EXPECT_EQ(m.Flatten(1, &bytes), B_OK);
    return bytes;
}

std::string Compact(const BMessage &m) {
    std::string bytes;
    EXPECT_EQ(m.Flatten(&bytes), B_OK);
    EXPECT_TRUE(kit::IsCompact(bytes.data(), bytes.size()));
    return bytes;
}

// Reads input both ways and through Unflatten; returns whether the quick
// path accepted it.
bool ExpectAgree(const std::string &input) {
    BMessage       quick, full, read;
    const status_t q =
        kit::ContentOf(quick).UnflattenChecked(&quick.what, input.data(), input.size());
    BMessage::FormatFault fullFault{}, fault{};
    const status_t        f = kit::UnflattenFull(kit::ContentOf(full), &full.what, input.data(),
                                                 input.size(), &fullFault);
    const status_t u = read.Unflatten(input.data(), static_cast<ssize_t>(input.size()), &fault);
    EXPECT_EQ(u, f);
    EXPECT_EQ(fault.rule, fullFault.rule);
    EXPECT_EQ(fault.offset, fullFault.offset);
    EXPECT_EQ(fault.body, fullFault.body);
    EXPECT_EQ(fault.field, fullFault.field);
    EXPECT_EQ(fault.level, fullFault.level);
    EXPECT_EQ(fault.index, fullFault.index);
    EXPECT_EQ(fault.depth, fullFault.depth);
    if (q == B_OK) {
        EXPECT_EQ(f, B_OK);
        if (f == B_OK) {
            EXPECT_EQ(VersionOne(quick), VersionOne(full));
        }
    }
    if (u == B_OK && f == B_OK) {
        EXPECT_EQ(VersionOne(read), VersionOne(full));
    }
    if (u != B_OK) {
        EXPECT_TRUE(read.IsEmpty());
    }
    return q == B_OK;
}

BMessage Member(float base, const char *kind) {
    BMessage m(kWhat);
    m.AddString("class", kind);
    m.AddString("GType", "TRIANGLF");
    const float v[9] = {base, -0.0f, base + 1, 2, 3, 4, 5, 6, base * 2};
    m.AddData("Coords", B_RAW_TYPE, v, sizeof v, true, 1);
    // A string of a fixed-size field: its terminator comes from the input
    // even for a member that repeats its sibling.
    m.AddData("tag", B_STRING_TYPE, "ab", 3, true, 1);
    return m;
}

// Members that repeat their siblings, members that differ in a string, two
// kinds, lists in lists, and enough bytes for the expanded form to grow.
BMessage Scene(int members, int depth) {
    BMessage scene(kWhat);
    scene.AddString("class", "aggregatef");
    for (int i = 0; i < members; ++i) {
        BMessage m = Member(static_cast<float>(i), i % 7 == 3 ? "trianglef" : "primitivef");
        scene.AddMessage("Subelements", &m);
    }
    if (depth > 1) {
        BMessage inner = Scene(members / 2 + 1, depth - 1);
        scene.AddMessage("Subelements", &inner);
        scene.AddMessage("Subelements", &inner);
    }
    scene.AddInt32("count", members);
    return scene;
}

std::vector<std::string> CompactCorpus() {
    std::vector<std::string> inputs;
    for (const auto &entry : fs::directory_iterator(fs::path(SKORREL_CORPUS_DIR) / "messages")) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string   bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (kit::IsCompact(bytes.data(), bytes.size())) inputs.push_back(bytes);
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

TEST(UnflattenPaths, TheQuickPathReadsScenesAsTheFullPathDoes) {
    for (int depth : {1, 2, 4}) {
        SCOPED_TRACE(depth);
        const BMessage    scene = Scene(300, depth);
        const std::string input = Compact(scene);
        EXPECT_TRUE(ExpectAgree(input));
        BMessage read;
        ASSERT_EQ(read.Unflatten(input), B_OK);
        EXPECT_EQ(VersionOne(read), VersionOne(scene));
    }
}

TEST(UnflattenPaths, AgreeOnTheCompactCorpus) {
    const std::vector<std::string> inputs = CompactCorpus();
    ASSERT_FALSE(inputs.empty());
    for (const std::string &input : inputs) ExpectAgree(input);
}

// Every cut, and every byte past the header set to 0, 0xFF or flipped: the
// quick path meets each fault where it may give up, or accepts a message
// the full path accepts too. The corpus's larger inputs repeat what its
// smaller ones hold, and only make the sweep slow.
TEST(UnflattenPaths, AgreeOnEveryCutAndEveryChangedByte) {
    std::vector<std::string> inputs = CompactCorpus();
    inputs.erase(std::remove_if(inputs.begin(), inputs.end(),
                                [](const std::string &input) { return input.size() > 1024; }),
                 inputs.end());
    inputs.push_back(Compact(Scene(12, 3)));
    size_t quick = 0, tried = 0;
    for (const std::string &input : inputs) {
        for (size_t n = 8; n < input.size(); ++n) ExpectAgree(input.substr(0, n));
        for (size_t i = 8; i < input.size(); ++i) {
            for (unsigned char change : {0x00, 0xFF, 0x5A}) {
                std::string bytes = input;
                bytes[i] = static_cast<char>(change == 0x5A ? bytes[i] ^ change : change);
                quick += ExpectAgree(bytes);
                ++tried;
            }
        }
    }
    // Changed vertices and names still read: the sweep holds both outcomes.
    EXPECT_GT(quick, 0u);
    EXPECT_LT(quick, tried);
}

// A list of tiny members (five bytes of input each) would outgrow the quick
// path's list of checked bodies: it gives up, and the full path reads it.
TEST(UnflattenPaths, TinyMembersPastTheListsBoundAreReadByTheFullPath) {
    BMessage scene(kWhat);
    for (int i = 0; i < 2000; ++i) {
        BMessage tiny(kWhat);
        tiny.AddInt32("a", i);
        scene.AddMessage("Subelements", &tiny);
    }
    const std::string input = Compact(scene);
    EXPECT_FALSE(ExpectAgree(input));
    BMessage read;
    ASSERT_EQ(read.Unflatten(input), B_OK);
    EXPECT_EQ(VersionOne(read), VersionOne(scene));
}

// Where the expanded form's whole bound is refused, the decoder grows its
// output by doubling, which moves the bytes the checks' record of the last
// leaf points into: the quick path must still read the scene, and read it
// right. The members are sized so that the bound is about twice the
// expanded form, while growing by doubling needs about 1.6 times it.
TEST(UnflattenPaths, TheQuickPathReadsAsTheOutputGrowsWhereItsBoundIsRefused) {
    if (!addresslimitworks()) GTEST_SKIP() << "the address-space cap does not bind here";
    BMessage scene(kWhat);
    for (int i = 0; i < 98000; ++i) {
        BMessage m = Member(static_cast<float>(i), "primitivef");
        scene.AddMessage("Subelements", &m);
    }
    const std::string input = Compact(scene);
    const size_t      expanded = static_cast<size_t>(scene.FlattenedSize(1));
    const size_t      bound = (input.size() - 8) * kit::kExpansionFactor + kit::kExpansionSlack;
    size_t            grown = 4096;
    while (grown < expanded + 64) grown *= 2;
    // The list of checked members as it doubles, and the rest of the read.
    const size_t others = 12 * 98000 * 3 / 2 + (2u << 20);
    ASSERT_GT(bound, grown + grown / 2 + others);
    std::vector<char> expected(expanded), read(expanded);
    ASSERT_EQ(scene.Flatten(1, expected.data(), static_cast<ssize_t>(expanded)), B_OK);
    const size_t extra = (grown + grown / 2 + others + bound) / 2;
    EXPECT_TRUE(withaddresslimit(extra, [&] {
        BMessage       m;
        const status_t status =
            kit::ContentOf(m).UnflattenChecked(&m.what, input.data(), input.size());
        return status == B_OK &&
               m.Flatten(1, read.data(), static_cast<ssize_t>(read.size())) == B_OK &&
               read == expected;
    }));
}

}  // namespace
