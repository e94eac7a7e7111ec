// SPDX-License-Identifier: MIT
// A message's flattened bytes, for tests that compare messages as the bytes
// they flatten to.
#ifndef SKORREL_KIT_TESTS_FLATTENED_H
#define SKORREL_KIT_TESTS_FLATTENED_H

#include <Message.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// A message's flattened bytes; a failure to flatten fails the test.
inline std::string flattened(const BMessage &message) {
    std::string bytes;
    EXPECT_EQ(message.Flatten(&bytes), B_OK);
    return bytes;
}

// The same in a given version of the form.
inline std::string flattened(const BMessage &message, uint32_t version) {
    std::string bytes;
    EXPECT_EQ(message.Flatten(version, &bytes), B_OK);
    EXPECT_EQ(message.FlattenedSize(version), static_cast<ssize_t>(bytes.size()));
    return bytes;
}

#endif
