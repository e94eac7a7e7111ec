// SPDX-License-Identifier: MIT
// Reads a fuzz input as a stream of choices. Past the end every read gives
// zero, so any input, however short, decodes to some scene.
#ifndef SKORREL_FUZZ_BYTE_READER_H
#define SKORREL_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>

class ByteReader {
  public:
    ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool     Empty() const { return pos_ >= size_; }
    uint8_t  Byte();
    uint32_t Word();
    // A value below `bound` (which must be positive).
    uint32_t Below(uint32_t bound) { return Byte() % bound; }
    // Float bits: mostly the awkward ones (zeros, infinities, NaNs with and
    // without payload, subnormals, the extremes), otherwise any 32 bits.
    uint32_t FloatBits();

  private:
    const uint8_t *data_;
    size_t         size_;
    size_t         pos_ = 0;
};

#endif
