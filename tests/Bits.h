// SPDX-License-Identifier: MIT
// Bit patterns for the tests: results that are fixed to the bit (-0, NaN
// payloads, infinities) are compared as the bits they are stored as, and
// messages as their flattened bytes (Flattened.h, beside the platform
// layer's tests).
#ifndef SKORREL_TESTS_BITS_H
#define SKORREL_TESTS_BITS_H

#include <Message.h>
#include <Skorrel++.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Flattened.h"

inline uint32_t bitsof(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline float floatof(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The bit patterns of a run of vertices, x, y, z of each in turn.
inline std::vector<uint32_t> vertexbits(const vectorf *coords, size_t count) {
    std::vector<uint32_t> bits;
    for (size_t i = 0; i < count; ++i)
        bits.insert(bits.end(), {bitsof(coords[i].x), bitsof(coords[i].y), bitsof(coords[i].z)});
    return bits;
}

template <size_t N>
std::vector<uint32_t> vertexbits(const vectorf (&coords)[N]) {
    return vertexbits(coords, N);
}

inline std::vector<uint32_t> vertexbits(const std::vector<vectorf> &coords) {
    return vertexbits(coords.data(), coords.size());
}

#endif
