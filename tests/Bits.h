// Float bit patterns for the tests: results that are fixed to the bit (-0,
// NaN payloads, infinities) are compared as the bits they are stored as.
#ifndef SKORREL_TESTS_BITS_H
#define SKORREL_TESTS_BITS_H

#include <cstdint>
#include <cstring>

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

#endif
