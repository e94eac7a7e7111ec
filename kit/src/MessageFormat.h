// SPDX-License-Identifier: MIT
// The flattened form of a message (docs/message-format.md): its constants,
// the numbered rules, the little-endian loads and stores, the number codec,
// the sizes items of each type must have, how a code is shown, and a reader
// for bodies already known to be well formed. Everything a piece of the
// platform layer needs to read or write the bytes is here, and nothing
// about how a message keeps them. Programs beside the library that read
// the bytes themselves (the inspector) include it too, through the
// kit_format target, so that the form is described once.
#ifndef SKORREL_KIT_MESSAGE_FORMAT_H
#define SKORREL_KIT_MESSAGE_FORMAT_H

#include "Message.h"

#include <cstring>

namespace kit {

constexpr unsigned char kMagic[4] = {'S', 'K', 'M', 'F'};
constexpr uint32        kVersion = 1;
constexpr uint32        kHeaderSize = 8;    // magic, version
constexpr uint32        kBodyHeader = 10;   // what, field count, depth
constexpr uint32        kFieldHeader = 14;  // type, count, item size, name size
constexpr uint32        kSizePrefix = 4;    // before each variable-size item
constexpr uint32        kMaxNameSize = 0xFFFF;
constexpr uint32        kMaxBodySize = INT32_MAX - kHeaderSize;
constexpr uint32        kMaxDepth = BMessage::kMaxNestingDepth;
constexpr uint32        kCompactVersion = 2;
// The compact form without version 2's limit of 2^31 - 1 bytes, for what
// version 2 cannot hold: the same bytes under another number.
constexpr uint32 kWideVersion = 3;
// The most a message holds: of its stored bytes (the offsets in its
// storage are 32 bits), of the bytes of a version-3 file this library
// reads, and of the version-1 bytes of one nested message (its built
// header keeps them in 32 bits).
constexpr uint32 kMaxDataSize = 0xFFFF0000u;
constexpr uint64 kMaxWideSize = 0xFFFFFFFFu;
constexpr uint64 kMaxNestedSize = 0xFFFFFFFFu;
// The version-1 bytes a message may count in all, far past what its
// stored bytes can reach.
constexpr uint64 kMaxStoredBody = uint64{1} << 40;
// Decoding may give at most this many bytes of version-1 body per byte of
// compact body, plus kExpansionSlack: more is refused before it is
// allocated. Flatten writes version 1 for a message that would exceed it.
constexpr uint32 kExpansionFactor = 8;
constexpr uint32 kExpansionSlack = 256;
// The smallest field: a header, a one-byte name and one byte of items.
constexpr uint32 kSmallestField = kFieldHeader + 2;

// The rules, numbered as docs/message-format.md lists them.
enum Rule : int32 {
    kRuleMagic = 1,
    kRuleVersion,
    kRuleSize,
    kRuleBodyHeader,
    kRuleDepthRange,
    kRuleFieldCount,
    kRuleFieldHeader,
    kRuleAnyType,
    kRuleNameSize,
    kRuleNameInside,
    kRuleNameZero,
    kRuleNameEnd,
    kRuleCount,
    kRuleMessageFixed,
    kRuleItemsFit,
    kRuleItemSize,
    kRuleItemInside,
    kRuleScalarSize,
    kRuleStringEnd,
    kRuleNestingLimit,
    kRuleBodyEnd,
    kRuleDepth,
    kRuleUniqueNames,
};

// The decoding rules, numbered after the validator's.
enum CompactRule : int32 {
    kRuleCompactCut = 24,
    kRuleCompactMode,
    kRuleCompactNesting,
    kRuleCompactExpansion,
    kRuleCompactTrailing,
};

inline uint16 Load16(const char *p) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    return static_cast<uint16>(b[0] | b[1] << 8);
}

inline uint32 Load32(const char *p) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    return static_cast<uint32>(b[0]) | static_cast<uint32>(b[1]) << 8 |
           static_cast<uint32>(b[2]) << 16 | static_cast<uint32>(b[3]) << 24;
}

inline uint64 Load64(const char *p) { return Load32(p) | static_cast<uint64>(Load32(p + 4)) << 32; }

// Whether n bytes at a and b are equal. The runs compared are short
// (headers, names, small items): a word at a time, the last word
// overlapping, rather than by a call to memcmp.
[[gnu::always_inline]] inline bool SameBytes(const char *a, const char *b, uint32 n) {
    if (n >= 8) {
        for (uint32 i = 0; i + 8 < n; i += 8)
            if (Load64(a + i) != Load64(b + i)) return false;
        return Load64(a + n - 8) == Load64(b + n - 8);
    }
    if (n >= 4) return Load32(a) == Load32(b) && Load32(a + n - 4) == Load32(b + n - 4);
    for (uint32 i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

inline void Store16(char *p, uint16 v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

// Spelled out byte by byte, which compilers turn into one store on a
// little-endian host; the loop form they do not.
inline void Store32(char *p, uint32 v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>(v >> 24);
}

inline void Store64(char *p, uint64 v) {
    Store32(p, static_cast<uint32>(v));
    Store32(p + 4, static_cast<uint32>(v >> 32));
}

// Whether any of the eight bytes of v is zero.
inline bool HasZeroByte(uint64 v) {
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// The least power of two not below n.
inline uint32 BitCeil(uint32 n) {
    if (n <= 1) return 1;
    return static_cast<uint32>(1) << (32 - __builtin_clz(n - 1));
}

// Numbers are stored little-endian; these encode and decode one value of
// each numeric type, whatever the host's order.
template <typename T>
void EncodeNumber(char *out, T value) {
    if constexpr (sizeof(T) == 1) {
        std::memcpy(out, &value, 1);
    } else if constexpr (sizeof(T) == 2) {
        uint16 bits;
        std::memcpy(&bits, &value, sizeof bits);
        Store16(out, bits);
    } else if constexpr (sizeof(T) == 4) {
        uint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        Store32(out, bits);
    } else {
        uint64 bits;
        std::memcpy(&bits, &value, sizeof bits);
        Store64(out, bits);
    }
}

template <typename T>
T DecodeNumber(const char *in) {
    T value;
    if constexpr (sizeof(T) == 1) {
        std::memcpy(&value, in, 1);
    } else if constexpr (sizeof(T) == 2) {
        uint16 bits = Load16(in);
        std::memcpy(&value, &bits, sizeof bits);
    } else if constexpr (sizeof(T) == 4) {
        uint32 bits = Load32(in);
        std::memcpy(&value, &bits, sizeof bits);
    } else {
        uint64 bits = Load64(in);
        std::memcpy(&value, &bits, sizeof bits);
    }
    return value;
}

template <>
inline bool DecodeNumber<bool>(const char *in) {
    return in[0] != 0;
}

// The size every item of a numeric type must have; 0 for the other types.
inline uint32 ScalarSize(type_code type) {
    switch (type) {
        case B_BOOL_TYPE:
        case B_INT8_TYPE:
        case B_UINT8_TYPE:
            return 1;
        case B_INT16_TYPE:
        case B_UINT16_TYPE:
            return 2;
        case B_INT32_TYPE:
        case B_UINT32_TYPE:
        case B_FLOAT_TYPE:
            return 4;
        case B_INT64_TYPE:
        case B_UINT64_TYPE:
        case B_DOUBLE_TYPE:
            return 8;
        default:
            return 0;
    }
}

// What a listing calls a type of the platform layer's own; null for a type
// of the caller's.
inline const char *TypeName(type_code type) {
    switch (type) {
        case B_STRING_TYPE:
            return "string";
        case B_BOOL_TYPE:
            return "bool";
        case B_INT8_TYPE:
            return "int8";
        case B_INT16_TYPE:
            return "int16";
        case B_INT32_TYPE:
            return "int32";
        case B_INT64_TYPE:
            return "int64";
        case B_UINT8_TYPE:
            return "uint8";
        case B_UINT16_TYPE:
            return "uint16";
        case B_UINT32_TYPE:
            return "uint32";
        case B_UINT64_TYPE:
            return "uint64";
        case B_FLOAT_TYPE:
            return "float";
        case B_DOUBLE_TYPE:
            return "double";
        case B_MESSAGE_TYPE:
            return "message";
        case B_RAW_TYPE:
            return "raw";
        default:
            return nullptr;
    }
}

// The four characters of a type or what code, the most significant byte
// first, as a listing shows a code whose four are all printable ('KQn_' for
// 0x4B516E5F); false when one is not, and the code is shown as a number.
inline bool CodeCharacters(uint32 code, char (&chars)[4]) {
    bool printable = true;
    for (int i = 0; i < 4; ++i) {
        chars[i] = static_cast<char>(code >> (24 - 8 * i));
        printable = printable && chars[i] >= 0x20 && chars[i] < 0x7F;
    }
    return printable;
}

// Whether size bytes at item are an item a field of that type may hold (a
// nested message's body is checked on its own).
inline bool ValidItem(type_code type, const char *item, uint32 size) {
    // The two most common types first, sparing the numeric table.
    if (type == B_STRING_TYPE) return size > 0 && item[size - 1] == '\0';
    if (type == B_RAW_TYPE) return true;
    uint32 scalar = ScalarSize(type);
    return scalar == 0 || size == scalar;
}

// Walks a body that was validated or written by the platform layer itself.
// Every length is still checked against what is left, in the form
// `n <= size - pos`, which cannot overflow since pos <= size always holds,
// so that no read leaves the body; nothing else is checked.
class BodyReader {
  public:
    struct FieldInfo {
        type_code type;
        uint32    count;
        uint32    itemSize;
        uint32    nameOffset;
        uint32    nameSize;
        uint32    itemsOffset;
    };

    BodyReader(const char *body, uint32 size) : fBody(body), fSize(size), fPos(0) {}

    bool Header(uint32 *what, uint32 *fieldCount, uint32 *depth) {
        if (!Has(kBodyHeader)) return false;
        *what = Load32(fBody);
        *fieldCount = Load32(fBody + 4);
        *depth = Load16(fBody + 8);
        fPos = kBodyHeader;
        return true;
    }

    bool Field(FieldInfo *info) {
        if (!Has(kFieldHeader)) return false;
        const char *p = fBody + fPos;
        info->type = Load32(p);
        info->count = Load32(p + 4);
        info->itemSize = Load32(p + 8);
        info->nameSize = Load16(p + 12);
        info->nameOffset = fPos + kFieldHeader;
        fPos += kFieldHeader;
        if (info->nameSize == 0 || !Has(info->nameSize)) return false;
        if (fBody[fPos + info->nameSize - 1] != '\0') return false;
        fPos += info->nameSize;
        info->itemsOffset = fPos;
        uint32 left = fSize - fPos;
        if (info->count == 0) return false;
        if (info->itemSize > 0) return info->count <= left / info->itemSize;
        return info->count <= left / kSizePrefix;
    }

    // Steps over the items of a fixed-size field (Field checked they fit).
    void SkipFixed(const FieldInfo &info) { fPos += info.count * info.itemSize; }

    bool Item(uint32 *offset, uint32 *size) {
        if (!Has(kSizePrefix)) return false;
        *size = Load32(fBody + fPos);
        fPos += kSizePrefix;
        if (!Has(*size)) return false;
        *offset = fPos;
        fPos += *size;
        return true;
    }

    // Steps over an item whose size is known, not read: it must start at
    // offset (after its size).
    bool KnownItem(uint32 offset, uint32 size) {
        if (!Has(kSizePrefix) || offset != fPos + kSizePrefix) return false;
        fPos += kSizePrefix;
        if (!Has(size)) return false;
        fPos += size;
        return true;
    }

    bool AtEnd() const { return fPos == fSize; }

    uint32 Left() const { return fSize - fPos; }
    uint32 Position() const { return fPos; }

    // Steps over n bytes, when they are there.
    bool Skip(uint32 n) {
        if (!Has(n)) return false;
        fPos += n;
        return true;
    }

  private:
    bool Has(uint32 n) const { return n <= fSize - fPos; }

    const char *fBody;
    uint32      fSize;
    uint32      fPos;
};

}  // namespace kit

#endif
