// SPDX-License-Identifier: MIT
// Replays the committed fuzz corpus through the fuzz targets' checks, with
// cheap mutations of it, and keeps every fault the fuzzers found as a named
// case.
#include <Checks.h>
#include <DeepChain.h>

#include <Message.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Input {
    std::string          name;
    std::vector<uint8_t> bytes;
};

std::vector<Input> ReadCorpus(const char *subdirectory) {
    std::vector<Input> inputs;
    for (const auto &entry : fs::directory_iterator(fs::path(SKORREL_CORPUS_DIR) / subdirectory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        inputs.push_back({entry.path().filename().string(),
                          {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
    }
    std::sort(inputs.begin(), inputs.end(),
              [](const Input &a, const Input &b) { return a.name < b.name; });
    return inputs;
}

const char *Apply(Check check, const std::vector<uint8_t> &bytes) {
    return check(bytes.data(), bytes.size());
}

TEST(Corpus, EveryCommittedMessagePassesTheUnflattenAndSceneReadChecks) {
    const std::vector<Input> inputs = ReadCorpus("messages");
    ASSERT_GE(inputs.size(), 21u);
    for (const Input &input : inputs) {
        EXPECT_EQ(Apply(CheckUnflatten, input.bytes), nullptr) << input.name;
        EXPECT_EQ(Apply(CheckSceneRead, input.bytes), nullptr) << input.name;
    }
}

// The named recipes: a marker whose Archive returns 1 stopped the archive
// (marker-archiving-with-a-positive-status); an exception from a member
// nested in an aggregate left an item open that took the caller's later
// adds out of sight (exception-inside-a-nested-aggregate); the room
// estimate walked every path through aggregates shared down every level
// before an archive that stops at its first member (the two "ahead-of"
// ones, which did not end); the fallback-* ones change the archive between
// members as the reader reads it.
TEST(Corpus, EveryCommittedSceneRecipePassesTheSceneBuildCheck) {
    const std::vector<Input> inputs = ReadCorpus("scenes");
    ASSERT_GE(inputs.size(), 5u);
    for (const Input &input : inputs)
        EXPECT_EQ(Apply(CheckSceneBuild, input.bytes), nullptr) << input.name;
}

// Sequences of message calls. The named ones each read freed bytes before
// a message accepted pointers into its own storage, but for
// flatten-of-siblings-whose-names-differ-in-size, which read past a body's
// end when the compact writer compared two siblings' field names;
// flatten-of-a-sibling-guessed-longer-than-itself, which wrote past a
// buffer of exactly FlattenedSize() bytes; and
// item-written-in-place-whose-name-does-not-fit, whose BeginMessage copied
// bytes from past the end of the message's buffer.
TEST(Corpus, EveryCommittedCallSequenceAgreesWithTheModel) {
    const std::vector<Input> inputs = ReadCorpus("calls");
    ASSERT_GE(inputs.size(), 5u);
    for (const Input &input : inputs)
        EXPECT_EQ(Apply(CheckMessageCalls, input.bytes), nullptr) << input.name;
}

// libFuzzer names what it finds by the SHA-1 of its bytes.
bool FoundByFuzzer(const Input &input) {
    return input.name.size() == 40 &&
           input.name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Every prefix, and every single byte flipped, of the smaller seeds: the
// damage a truncated or corrupted file does, without a fuzzer. (What the
// fuzzers found are such mutations already.)
TEST(Corpus, TruncatedAndCorruptedMessagesPassTheChecks) {
    for (const Input &input : ReadCorpus("messages")) {
        if (input.bytes.size() > 2048 || FoundByFuzzer(input)) continue;
        for (size_t size = 0; size < input.bytes.size(); ++size) {
            const std::vector<uint8_t> prefix(input.bytes.begin(), input.bytes.begin() + size);
            ASSERT_EQ(Apply(CheckUnflatten, prefix), nullptr) << input.name << " cut at " << size;
        }
        for (size_t at = 0; at < input.bytes.size(); ++at) {
            std::vector<uint8_t> flipped = input.bytes;
            flipped[at] ^= 0xFF;
            ASSERT_EQ(Apply(CheckUnflatten, flipped), nullptr)
                << input.name << " flipped at " << at;
            ASSERT_EQ(Apply(CheckSceneRead, flipped), nullptr)
                << input.name << " flipped at " << at;
        }
    }
}

TEST(DeepScenes, TheDeepestAcceptedArchiveRoundTripsInUnderOneMebibyteOfStack) {
    const int    aggregates = BMessage::kMaxNestingDepth - 1;
    ChainResult  result;
    const size_t used =
        StackUsed(8u << 20, [&] { result = RunChain(aggregates, ChainStep::free); });
    EXPECT_TRUE(result.flattened);
    EXPECT_TRUE(result.unflattened);
    EXPECT_EQ(result.rebuiltDepth, aggregates);
    EXPECT_GT(used, 0u);
    EXPECT_LT(used, 1u << 20);
}

TEST(DeepScenes, AnArchiveOneLevelPastTheLimitIsRefusedByFlatten) {
    const ChainResult result = RunChain(BMessage::kMaxNestingDepth, ChainStep::flatten);
    EXPECT_FALSE(result.flattened);
}

}  // namespace
