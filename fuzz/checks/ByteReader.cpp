// SPDX-License-Identifier: MIT
#include "ByteReader.h"

uint8_t ByteReader::Byte() {
    if (pos_ >= size_) return 0;
    return data_[pos_++];
}

uint32_t ByteReader::Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return w;
}

uint32_t ByteReader::FloatBits() {
    static const uint32_t awkward[] = {
        0x00000000,  // +0
        0x80000000,  // -0
        0x7F800000,  // +inf
        0xFF800000,  // -inf
        0x7FC00000,  // quiet NaN
        0xFFC00001,  // negative quiet NaN with payload
        0x7F800001,  // signalling NaN
        0x00000001,  // smallest subnormal
        0x807FFFFF,  // largest negative subnormal
        0x7F7FFFFF,  // largest finite
        0x3F800000,  // 1
        0xBF800000,  // -1
    };
    const uint8_t pick = Byte();
    if (pick < sizeof awkward / sizeof awkward[0]) return awkward[pick];
    if (pick < 128) return (pick + 57u) << 23;  // powers of two from 2^-58 to 2^57
    return Word();
}
