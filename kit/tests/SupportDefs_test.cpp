// SPDX-License-Identifier: MIT
#include <SupportDefs.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

// The texts docs/kit-reference.md lists, one for each code.
struct Known {
    status_t    status;
    const char *text;
};
constexpr Known kKnown[] = {
    {B_OK, "no error"},
    {B_ERROR, "general error"},
    {B_NO_MEMORY, "out of memory"},
    {B_BAD_VALUE, "bad value"},
    {B_BAD_INDEX, "index out of range"},
    {B_BAD_TYPE, "wrong type"},
    {B_NAME_NOT_FOUND, "name not found"},
    {B_BAD_DATA, "bad data"},
    {B_SIZE_LIMIT,
     "the message would exceed a size limit: 2 GiB for an item and for versions 1 "
     "and 2, 4 GiB for a message and for version 3"},
};

TEST(StatusText, NamesEveryStatusCodeDistinctly) {
    std::set<std::string> seen;
    for (const Known &k : kKnown) {
        SCOPED_TRACE(k.status);
        // Stops the test at the first code that gives null, naming that code through the trace
        // above.
        ASSERT_NE(status_text(k.status), nullptr);
        EXPECT_STREQ(status_text(k.status), k.text);
        // insert reports false when the text is already in the set, so this compares the table's
        // own rows; with the match above, it follows that status_text tells the codes apart.
        EXPECT_TRUE(seen.insert(k.text).second) << "two codes share a text";
    }
}

TEST(StatusText, AnyOtherCodeIsUnknownNeverNull) {
    // Values on both sides of zero, with the two ends of the 32-bit range, where a lookup by index
    // would run out of bounds.
    for (status_t status :
         {status_t{1}, status_t{-9}, status_t{42}, status_t{INT32_MIN}, status_t{INT32_MAX}}) {
        SCOPED_TRACE(status);
        EXPECT_STREQ(status_text(status), "unknown status code");
    }
}

}  // namespace
