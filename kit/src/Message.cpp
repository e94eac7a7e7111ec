// Storage: a message keeps its items in one byte buffer, each item in the
// form it has when flattened, plus a small index of fields. Adding a message
// to another writes the child's flattened body straight into the parent's
// buffer; finding it again indexes one level of those bytes where they lie,
// in the parent's reference-counted block, so that reading nested messages
// holds the bytes once however deep they go. Only the message that made a
// block writes to it, and while others view it only past its own end,
// which they do not view; the others copy before their first change.
// The byte form itself is described in docs/message-format.md.
#include "Message.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <ostream>
#include <vector>

namespace {

constexpr unsigned char kMagic[4] = {'S', 'K', 'M', 'F'};
constexpr uint32        kVersion = 1;
constexpr uint32        kHeaderSize = 8;    // magic, version
constexpr uint32        kBodyHeader = 10;   // what, field count, depth
constexpr uint32        kFieldHeader = 14;  // type, count, item size, name size
constexpr uint32        kSizePrefix = 4;    // before each variable-size item
constexpr uint32        kMaxNameSize = 0xFFFF;
constexpr uint32        kMaxBodySize = INT32_MAX - kHeaderSize;
constexpr uint32        kMaxDataSize = 0xFFFF0000u;
constexpr uint32        kMaxDepth = BMessage::kMaxNestingDepth;
constexpr uint32        kLinearFields = 8;  // above this, names are hashed
constexpr uint32        kPoolLimit = 64;

// A block's count is changed with atomic operations, since two messages on
// two threads may view one block. A plain number keeps the block trivially
// copyable; the item bytes follow the header.
template <typename B>
char *BytesOf(B *block) {
    return reinterpret_cast<char *>(block + 1);
}

template <typename B>
void Retain(B *block) {
    __atomic_fetch_add(&block->refs, 1, __ATOMIC_RELAXED);
}

template <typename B>
void Unref(B *block) {
    if (block != nullptr && __atomic_fetch_sub(&block->refs, 1, __ATOMIC_ACQ_REL) == 1)
        std::free(block);
}

template <typename B>
bool Sole(const B *block) {
    return __atomic_load_n(&block->refs, __ATOMIC_ACQUIRE) == 1;
}

// Whether p points into the size bytes at data. A caller's pointer may point
// into a message's own bytes (a found value, a name from GetInfo, a raw item
// holding a flattened message); growing or emptying the message may free
// them before they are read, so such a pointer is kept as an offset, or the
// bytes are copied out first. std::less orders unrelated pointers too.
bool Within(const void *p, const char *data, uint32 size) {
    const std::less<const void *> before;
    return !before(p, data) && before(p, data + size);
}

template <typename B>
B *NewBlock(uint64 capacity) {
    B *block = static_cast<B *>(std::malloc(sizeof(B) + capacity));
    if (block != nullptr) block->refs = 1;
    return block;
}

uint16 Load16(const char *p) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    return static_cast<uint16>(b[0] | b[1] << 8);
}

uint32 Load32(const char *p) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
    return static_cast<uint32>(b[0]) | static_cast<uint32>(b[1]) << 8 |
           static_cast<uint32>(b[2]) << 16 | static_cast<uint32>(b[3]) << 24;
}

inline uint64 Load64(const char *p) { return Load32(p) | static_cast<uint64>(Load32(p + 4)) << 32; }

void Store16(char *p, uint16 v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

// Spelled out byte by byte, which compilers turn into one store on a
// little-endian host; the loop form they do not.
void Store32(char *p, uint32 v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
    p[2] = static_cast<char>((v >> 16) & 0xFF);
    p[3] = static_cast<char>(v >> 24);
}

void Store64(char *p, uint64 v) {
    Store32(p, static_cast<uint32>(v));
    Store32(p + 4, static_cast<uint32>(v >> 32));
}

uint32 BitCeil(uint32 n) {
    if (n <= 1) return 1;
    return static_cast<uint32>(1) << (32 - __builtin_clz(n - 1));
}

// The slot capacity of a slotted field follows from its count, so it need
// not be stored.
uint32 SlotCapacity(uint32 count) { return count <= 2 ? 2 : BitCeil(count); }

// The size every item of a numeric type must have; 0 for the other types.
uint32 ScalarSize(type_code type) {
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

// A name's first four bytes (all of a shorter one, with a few loads that
// cover every byte) as one number: two names of one size up to four bytes,
// terminator included, are equal exactly when their keys are.
inline uint32 NameKey(const char *name, uint32 nameSize) {
    if (nameSize >= 4) return Load32(name);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(name);
    return b[0] | static_cast<uint32>(b[nameSize / 2]) << 8 |
           static_cast<uint32>(b[nameSize - 1]) << 16;
}

// Whether any of the eight bytes of v is zero.
bool HasZeroByte(uint64 v) {
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// Whether two names of size bytes, more than four, are equal, given that
// their keys are: a word at a time past the key, the last word overlapping.
bool SameNameTail(const char *a, const char *b, uint32 size) {
    if (size <= 8) return Load32(a + size - 4) == Load32(b + size - 4);
    for (uint32 i = 4; i + 8 < size; i += 8)
        if (Load64(a + i) != Load64(b + i)) return false;
    return Load64(a + size - 8) == Load64(b + size - 8);
}

// Keyed per process, so that crafted names cannot all land in one bucket.
uint64 HashSeed() {
    static const uint64 seed = [] {
        static int anchor;
        uint64     s = reinterpret_cast<uintptr_t>(&anchor);
        s ^= static_cast<uint64>(std::chrono::steady_clock::now().time_since_epoch().count());
        return s * 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

uint32 HashName(const char *name, uint32 size) {
    uint64 h = HashSeed() ^ 0xCBF29CE484222325ull;
    for (uint32 i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(name[i]);
        h *= 0x100000001B3ull;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<uint32>(h);
}

// Reads a body with every length checked against what is left, in the form
// `n <= size - pos`, which cannot overflow since pos <= size always holds.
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

    // Checks the layout only; a zero byte inside the name is for the
    // validator to refuse (NameHasZero), the other readers walk bodies that
    // were validated already.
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
        const char *name = fBody + fPos;
        if (name[info->nameSize - 1] != '\0') return false;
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

    // Whether a zero byte comes before the name's terminator. Names are
    // short, so they are tested a word at a time, the last word
    // overlapping, rather than by a call to memchr.
    bool NameHasZero(const FieldInfo &info) const {
        const char  *name = fBody + info.nameOffset;
        const uint32 n = info.nameSize - 1;
        if (n >= 8) {
            for (uint32 i = 0; i + 8 < n; i += 8)
                if (HasZeroByte(Load64(name + i))) return true;
            return HasZeroByte(Load64(name + n - 8));
        }
        if (n >= 4)
            return HasZeroByte(Load32(name) | static_cast<uint64>(Load32(name + n - 4)) << 32);
        for (uint32 i = 0; i < n; ++i)
            if (name[i] == '\0') return true;
        return false;
    }

    bool AtEnd() const { return fPos == fSize; }

    uint32 Left() const { return fSize - fPos; }

  private:
    bool Has(uint32 n) const { return n <= fSize - fPos; }

    const char *fBody;
    uint32      fSize;
    uint32      fPos;
};

// Duplicate names make a body malformed. A few names are compared pairwise;
// more are sorted, which keeps the check O(n log n) whatever the names are.
class NameCheck {
  public:
    NameCheck(const char *body, uint32 count) : fBody(body), fSmall(count <= kLinearFields) {}

    bool Reserve(uint32 count) {
        if (fSmall) return true;
        try {
            fMany.reserve(count);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    // False when the name was seen before (known at once for a few names).
    // nameSize includes the terminator; names of other sizes differ.
    bool Add(uint32 nameOffset, uint32 nameSize) {
        if (!fSmall) {
            fMany.push_back(nameOffset);
            return true;
        }
        for (uint32 i = 0; i < fFew; ++i)
            if (fSmallSizes[i] == nameSize && fBody[fSmallNames[i]] == fBody[nameOffset] &&
                std::memcmp(fBody + fSmallNames[i], fBody + nameOffset, nameSize) == 0)
                return false;
        fSmallNames[fFew] = nameOffset;
        fSmallSizes[fFew++] = nameSize;
        return true;
    }

    bool Unique() {
        if (fSmall) return true;
        const char *body = fBody;
        auto less = [body](uint32 a, uint32 b) { return std::strcmp(body + a, body + b) < 0; };
        std::sort(fMany.begin(), fMany.end(), less);
        for (size_t i = 1; i < fMany.size(); ++i)
            if (!less(fMany[i - 1], fMany[i])) return false;
        return true;
    }

  private:
    const char         *fBody;
    bool                fSmall;
    uint32              fFew = 0;
    uint32              fSmallNames[kLinearFields];
    uint32              fSmallSizes[kLinearFields];
    std::vector<uint32> fMany;
};

inline bool ValidItem(type_code type, const char *item, uint32 size) {
    // The two most common types first, sparing the numeric table.
    if (type == B_STRING_TYPE) return size > 0 && item[size - 1] == '\0';
    if (type == B_RAW_TYPE) return true;
    uint32 scalar = ScalarSize(type);
    return scalar == 0 || size == scalar;
}

// Whether every item of a fixed-size field is valid: only strings need
// each item looked at, other types are decided by the size alone.
bool ValidFixedItems(type_code type, const char *items, uint32 count, uint32 itemSize) {
    if (type != B_STRING_TYPE) return ValidItem(type, items, itemSize);
    for (uint32 k = 0; k < count; ++k)
        if (items[static_cast<size_t>(k) * itemSize + itemSize - 1] != '\0') return false;
    return true;
}

// Checks a body completely, nested bodies included, before anything of it
// is trusted. level is the body's own nesting level (1 for the outermost).
status_t ValidateBody(const char *body, uint32 size, uint32 level, uint32 *depthOut) {
    BodyReader r(body, size);
    uint32     what, fieldCount, depth;
    if (!r.Header(&what, &fieldCount, &depth)) return B_BAD_DATA;
    if (depth == 0 || depth > kMaxDepth - level + 1) return B_BAD_DATA;
    // The smallest field is a header, a one-byte name and one byte of items.
    if (fieldCount > r.Left() / (kFieldHeader + 2)) return B_BAD_DATA;

    NameCheck names(body, fieldCount);
    if (!names.Reserve(fieldCount)) return B_NO_MEMORY;
    uint32 deepest = 0;
    for (uint32 i = 0; i < fieldCount; ++i) {
        BodyReader::FieldInfo f;
        if (!r.Field(&f) || f.type == B_ANY_TYPE || r.NameHasZero(f)) return B_BAD_DATA;
        if (!names.Add(f.nameOffset, f.nameSize)) return B_BAD_DATA;
        if (f.itemSize > 0) {
            if (f.type == B_MESSAGE_TYPE) return B_BAD_DATA;
            if (!ValidFixedItems(f.type, body + f.itemsOffset, f.count, f.itemSize))
                return B_BAD_DATA;
            r.SkipFixed(f);
            continue;
        }
        for (uint32 k = 0; k < f.count; ++k) {
            uint32 offset, itemSize;
            if (!r.Item(&offset, &itemSize)) return B_BAD_DATA;
            if (!ValidItem(f.type, body + offset, itemSize)) return B_BAD_DATA;
            if (f.type != B_MESSAGE_TYPE) continue;
            if (level >= kMaxDepth) return B_BAD_DATA;
            uint32   childDepth;
            status_t status = ValidateBody(body + offset, itemSize, level + 1, &childDepth);
            if (status != B_OK) return status;
            deepest = std::max(deepest, childDepth);
        }
    }
    if (!r.AtEnd() || depth != deepest + 1 || !names.Unique()) return B_BAD_DATA;
    *depthOut = depth;
    return B_OK;
}

// Message objects freed on a thread are kept for that thread's next
// allocations. The state is trivially destructible, so it stays usable
// while other thread-local objects are destroyed; the drainer returns the
// kept objects to the allocator when the thread ends.
struct PoolNode {
    PoolNode *next;
};

struct PoolState {
    PoolNode *head;
    uint32    count;
    bool      registered;
    bool      closed;
};

// The pool's few bytes go in the static TLS block: the general model would
// cost a call into the dynamic loader on every message allocation.
__attribute__((tls_model("initial-exec"))) thread_local PoolState tPool = {nullptr, 0, false,
                                                                           false};

struct PoolDrainer {
    bool armed = false;
    ~PoolDrainer() {
        while (tPool.head != nullptr) {
            PoolNode *node = tPool.head;
            tPool.head = node->next;
            ::operator delete(node);
        }
        tPool.count = 0;
        tPool.closed = true;
    }
};

thread_local PoolDrainer tDrainer;

// AddressSanitizer must see a message's memory freed when the message is
// deleted: a pooled object stays allocated, which would hide a use after
// delete. The compilers spell the test differently.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPoolMessages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPoolMessages = false;
#else
constexpr bool kPoolMessages = true;
#endif
#else
constexpr bool kPoolMessages = true;
#endif

// Numbers are stored little-endian; these encode and decode one value of
// each numeric type through the data functions, whatever the host's order.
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
bool DecodeNumber<bool>(const char *in) {
    return in[0] != 0;
}

void FourCC(std::ostream &out, uint32 code) {
    char c[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                 static_cast<char>(code >> 8), static_cast<char>(code)};
    bool printable = true;
    for (char ch : c) printable = printable && ch >= 0x20 && ch < 0x7F;
    char text[16];
    if (printable)
        std::snprintf(text, sizeof text, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    out << text;
}

void PrintQuoted(std::ostream &out, const char *s, uint32 size) {
    out << '"';
    for (uint32 i = 0; i < size; ++i) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch == '"' || ch == '\\') {
            out << '\\' << s[i];
        } else if (ch < 0x20 || ch >= 0x7F) {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02x", ch);
            out << text;
        } else {
            out << s[i];
        }
    }
    out << '"';
}

void PrintBody(std::ostream &out, const char *body, uint32 size, uint32 depth, uint32 level);

// Indentation stops growing at kIndentLevels levels, so that deep nesting
// cannot multiply the size of the listing; a deeper line starts with its
// level instead.
constexpr uint32 kIndentLevels = 8;

void Indent(std::ostream &out, uint32 level) {
    static const char spaces[] = "                                ";
    static_assert(sizeof spaces - 1 == size_t{4} * kIndentLevels,
                  "one run of spaces for every level");
    out.write(spaces, std::streamsize{4} * std::min(level, kIndentLevels));
    if (level > kIndentLevels) out << '(' << level << ") ";
}

void PrintScalar(std::ostream &out, type_code type, const char *p) {
    char text[40];
    switch (type) {
        case B_BOOL_TYPE:
            out << "bool " << (DecodeNumber<bool>(p) ? "true" : "false");
            return;
        case B_INT8_TYPE:
            out << "int8 " << +DecodeNumber<int8>(p);
            return;
        case B_UINT8_TYPE:
            out << "uint8 " << +DecodeNumber<uint8>(p);
            return;
        case B_INT16_TYPE:
            out << "int16 " << DecodeNumber<int16>(p);
            return;
        case B_UINT16_TYPE:
            out << "uint16 " << DecodeNumber<uint16>(p);
            return;
        case B_INT32_TYPE:
            out << "int32 " << DecodeNumber<int32>(p);
            return;
        case B_UINT32_TYPE:
            out << "uint32 " << DecodeNumber<uint32>(p);
            return;
        case B_INT64_TYPE:
            out << "int64 " << DecodeNumber<int64>(p);
            return;
        case B_UINT64_TYPE:
            out << "uint64 " << DecodeNumber<uint64>(p);
            return;
        case B_FLOAT_TYPE:
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(DecodeNumber<float>(p)));
            out << "float " << text;
            return;
        case B_DOUBLE_TYPE:
            std::snprintf(text, sizeof text, "%.17g", DecodeNumber<double>(p));
            out << "double " << text;
            return;
        default:
            return;
    }
}

// depth: the nesting level of the body that holds the item; level: the
// indentation of the item's own lines.
void PrintItem(std::ostream &out, type_code type, const char *p, uint32 size, uint32 depth,
               uint32 level) {
    if (type == B_STRING_TYPE) {
        PrintQuoted(out, p, size - 1);
    } else if (type == B_MESSAGE_TYPE) {
        PrintBody(out, p, size, depth + 1, level);
    } else if (ScalarSize(type) != 0) {
        PrintScalar(out, type, p);
    } else {
        FourCC(out, type);
        out << ", " << size << " bytes:";
        const uint32 shown = std::min<uint32>(size, 32);
        for (uint32 i = 0; i < shown; ++i) {
            char text[4];
            std::snprintf(text, sizeof text, " %02x", static_cast<unsigned char>(p[i]));
            out << text;
        }
        if (shown < size) out << " ...";
    }
}

// Prints a body that is known to be well formed: each field's name once,
// then its items, one a line; nesting beyond the flattening limit is
// elided rather than followed. depth is the body's nesting level, level
// the indentation of its fields.
void PrintBody(std::ostream &out, const char *body, uint32 size, uint32 depth, uint32 level) {
    BodyReader r(body, size);
    uint32     what = 0, fieldCount = 0, declared = 0;
    r.Header(&what, &fieldCount, &declared);
    out << "BMessage(";
    FourCC(out, what);
    out << ") {";
    if (depth > kMaxDepth) {
        out << " ... }";
        return;
    }
    out << '\n';
    for (uint32 i = 0; i < fieldCount; ++i) {
        BodyReader::FieldInfo f;
        if (!r.Field(&f)) break;
        const bool many = f.count > 1;
        Indent(out, level);
        out << (body + f.nameOffset);
        if (many) out << ", " << f.count << " items:\n";
        for (uint32 k = 0; k < f.count; ++k) {
            uint32 offset = f.itemsOffset + k * f.itemSize, itemSize = f.itemSize;
            if (f.itemSize == 0 && !r.Item(&offset, &itemSize)) return;
            if (many) Indent(out, level + 1);
            out << '[' << k << "] = ";
            PrintItem(out, f.type, body + offset, itemSize, depth, many ? level + 2 : level + 1);
            out << '\n';
        }
        if (f.itemSize > 0) r.SkipFixed(f);
    }
    Indent(out, level - 1);
    out << '}';
}

template <typename T>
status_t AddNumber(BMessage &m, const char *name, type_code type, T value) {
    char bytes[sizeof(T)];
    EncodeNumber(bytes, value);
    return m.AddData(name, type, bytes, sizeof(T), true, 1);
}

template <typename T>
status_t FindNumber(const BMessage &m, const char *name, type_code type, int32 index, T *value) {
    if (value == nullptr) return B_BAD_VALUE;
    const void *data;
    int32       size;
    status_t    status = m.FindData(name, type, index, &data, &size);
    if (status != B_OK) return status;
    *value = DecodeNumber<T>(static_cast<const char *>(data));
    return B_OK;
}

}  // namespace

// Eight bytes, so that the item bytes after it are as aligned as malloc's.
struct BMessage::Block {
    uint32 refs;
    uint32 unused;
};

// One item open for writing in place: its body starts at body (its size
// just before it), and fields lists where each of its fields' headers is.
// Dropping it returns the writing to restore, and takes away the field it
// made in the item around it, or the item it added to that field.
struct BuiltItem {
    uint32              body;
    uint32              depth;
    uint32              restore;
    bool                madeField;
    std::vector<uint32> fields;
};

struct BMessage::Building {
    std::string            name;      // the outermost item's field, in this message
    bool                   newField;  // whether that field is still to be made
    uint32                 end;       // where the next byte goes, in fData
    std::vector<BuiltItem> items;     // outermost first
};

// ---- construction, copies and the object pool

BMessage::BMessage() : BMessage(0) {}

BMessage::BMessage(uint32 w) : what(w) { ResetStorage(); }

BMessage::BMessage(const BMessage &other) : what(other.what) {
    ResetStorage();
    CopyFrom(other);
}

BMessage::BMessage(BMessage &&other) noexcept : what(other.what) {
    ResetStorage();
    TakeFrom(other);
}

BMessage &BMessage::operator=(const BMessage &other) {
    if (this == &other) return *this;
    BMessage copy(other);
    Release();
    ResetStorage();
    TakeFrom(copy);
    what = other.what;
    return *this;
}

BMessage &BMessage::operator=(BMessage &&other) noexcept {
    if (this == &other) return *this;
    Release();
    ResetStorage();
    TakeFrom(other);
    what = other.what;
    return *this;
}

BMessage::~BMessage() { Release(); }

void *BMessage::operator new(size_t size) {
    if (kPoolMessages && size == sizeof(BMessage) && tPool.head != nullptr) {
        PoolNode *node = tPool.head;
        tPool.head = node->next;
        --tPool.count;
        return node;
    }
    return ::operator new(size);
}

void BMessage::operator delete(void *ptr, size_t size) {
    if (ptr == nullptr) return;
    if (!kPoolMessages || size != sizeof(BMessage) || tPool.closed || tPool.count >= kPoolLimit) {
        ::operator delete(ptr);
        return;
    }
    if (!tPool.registered) {
        // Touching the drainer registers its destructor for this thread.
        tDrainer.armed = true;
        tPool.registered = true;
    }
    PoolNode *node = static_cast<PoolNode *>(ptr);
    node->next = tPool.head;
    tPool.head = node;
    ++tPool.count;
}

void BMessage::ResetStorage() {
    // docs/message-format.md bounds what reading allocates by this size.
    static_assert(sizeof(Field) == 28, "an index entry is 28 bytes");
    fData = fInlineData;
    fBlock = nullptr;
    fBuilding = nullptr;
    fFields = fInlineFields;
    fSlots = fInlineSlots;
    fHash = nullptr;
    fRank = nullptr;
    fRankCapacity = 0;
    fDeadCount = 0;
    fDeepCount = 0;
    fDataSize = 0;
    fDataCapacity = kInlineData;
    fFieldCount = 0;
    fFieldCapacity = kInlineFields;
    fSlotCount = 0;
    fSlotCapacity = kInlineSlots;
    fHashMask = 0;
    fBodySize = kBodyHeader;
    fDepth = 1;
}

void BMessage::Release() {
    delete fBuilding;
    Unref(fBlock);
    if (fFields != fInlineFields) std::free(fFields);
    if (fSlots != fInlineSlots) std::free(fSlots);
    // Most messages have no index: spare the short-lived ones a call.
    if (fHash != nullptr) std::free(fHash);
    if (fRank != nullptr) std::free(fRank);
}

// Called on a freshly reset message; throws when memory runs out, after
// releasing what it took.
void BMessage::CopyFrom(const BMessage &other) {
    // Bytes in a block are shared rather than copied.
    const bool share = other.fBlock != nullptr;
    bool       ok = (share || GrowData(other.fDataSize)) && GrowFields(other.fFieldCount) &&
              GrowSlots(other.fSlotCount);
    uint32 *hash = nullptr;
    if (ok && other.fHash != nullptr) {
        hash = static_cast<uint32 *>(std::malloc(sizeof(uint32) * (other.fHashMask + 1)));
        ok = hash != nullptr;
    }
    uint32 *rank = nullptr;
    if (ok && other.fRank != nullptr) {
        rank = static_cast<uint32 *>(std::malloc(sizeof(uint32) * other.fRankCapacity));
        ok = rank != nullptr;
    }
    if (!ok) {
        std::free(hash);
        Release();
        ResetStorage();
        throw std::bad_alloc();
    }
    if (share) {
        Retain(other.fBlock);
        SetData(other.fBlock, other.fData, 0);
    } else if (other.fDataSize > 0) {
        std::memcpy(fData, other.fData, other.fDataSize);
    }
    if (other.fFieldCount > 0)
        std::memcpy(fFields, other.fFields, sizeof(Field) * other.fFieldCount);
    if (other.fSlotCount > 0) std::memcpy(fSlots, other.fSlots, sizeof(uint32) * other.fSlotCount);
    if (hash != nullptr) {
        std::memcpy(hash, other.fHash, sizeof(uint32) * (other.fHashMask + 1));
        fHash = hash;
        fHashMask = other.fHashMask;
    }
    if (rank != nullptr) {
        std::memcpy(rank, other.fRank, sizeof(uint32) * other.fRankCapacity);
        fRank = rank;
        fRankCapacity = other.fRankCapacity;
    }
    fDeadCount = other.fDeadCount;
    fDeepCount = other.fDeepCount;
    fDataSize = other.fDataSize;
    fFieldCount = other.fFieldCount;
    fSlotCount = other.fSlotCount;
    fBodySize = other.fBodySize;
    fDepth = other.fDepth;
}

// Called on a freshly reset message: steals other's heap buffers, copies its
// inline ones, and leaves other empty.
void BMessage::TakeFrom(BMessage &other) {
    other.DropBuilding();
    if (other.fBlock != nullptr) {
        SetData(other.fBlock, other.fData, other.fDataCapacity);
    } else if (other.fDataSize > 0) {
        std::memcpy(fInlineData, other.fInlineData, other.fDataSize);
    }
    if (other.fFields != other.fInlineFields) {
        fFields = other.fFields;
        fFieldCapacity = other.fFieldCapacity;
    } else if (other.fFieldCount > 0) {
        std::memcpy(fInlineFields, other.fInlineFields, sizeof(Field) * other.fFieldCount);
    }
    if (other.fSlots != other.fInlineSlots) {
        fSlots = other.fSlots;
        fSlotCapacity = other.fSlotCapacity;
    } else if (other.fSlotCount > 0) {
        std::memcpy(fInlineSlots, other.fInlineSlots, sizeof(uint32) * other.fSlotCount);
    }
    fHash = other.fHash;
    fHashMask = other.fHashMask;
    fRank = other.fRank;
    fRankCapacity = other.fRankCapacity;
    fDeadCount = other.fDeadCount;
    fDeepCount = other.fDeepCount;
    fDataSize = other.fDataSize;
    fFieldCount = other.fFieldCount;
    fSlotCount = other.fSlotCount;
    fBodySize = other.fBodySize;
    fDepth = other.fDepth;
    other.ResetStorage();
}

// ---- growth; each keeps the content and fails without changing it

namespace {

template <typename T>
bool GrowBuffer(T *&buffer, uint32 &capacity, T *inlineBuffer, uint32 used, uint64 wanted,
                uint32 limit) {
    if (wanted <= capacity) return true;
    if (wanted > limit) return false;
    uint64 grown = std::max<uint64>(wanted, static_cast<uint64>(capacity) * 2);
    grown = std::min<uint64>(grown, limit);
    void *p;
    if (buffer == inlineBuffer) {
        p = std::malloc(sizeof(T) * grown);
        if (p != nullptr && used > 0) std::memcpy(p, buffer, sizeof(T) * used);
    } else {
        p = std::realloc(buffer, sizeof(T) * grown);
    }
    if (p == nullptr) return false;
    buffer = static_cast<T *>(p);
    capacity = static_cast<uint32>(grown);
    return true;
}

}  // namespace

// Whether the message may write to its bytes: those it holds inline, or a
// block it made and no other message views.
bool BMessage::Writable() const { return fBlock == nullptr || (fDataCapacity > 0 && Sole(fBlock)); }

// Points the message at other bytes, releasing its block if it had one (the
// caller retained the new one, which may be the same). capacity 0: the
// bytes are only to be read.
void BMessage::SetData(Block *block, char *data, uint32 capacity) {
    Unref(fBlock);
    fBlock = block;
    fData = data;
    fDataCapacity = capacity;
}

// Appending past the end of a block that others view is safe, since they
// view only bytes before it; moving the block is not, so it is copied.
bool BMessage::GrowData(uint64 capacity) {
    if (capacity <= fDataCapacity) return true;
    if (capacity > kMaxDataSize) return false;
    uint64 grown = std::max<uint64>(capacity, static_cast<uint64>(fDataCapacity) * 2);
    grown = std::min<uint64>(grown, kMaxDataSize);
    Block *block;
    if (fBlock != nullptr && fDataCapacity > 0 && Sole(fBlock)) {
        block = static_cast<Block *>(std::realloc(fBlock, sizeof(Block) + grown));
        if (block == nullptr) return false;
        fBlock = nullptr;  // moved, not to be released
    } else {
        block = NewBlock<Block>(grown);
        if (block == nullptr) return false;
        if (fDataSize > 0) std::memcpy(BytesOf(block), fData, fDataSize);
    }
    SetData(block, BytesOf(block), static_cast<uint32>(grown));
    return true;
}

bool BMessage::GrowFields(uint64 capacity) {
    return GrowBuffer(fFields, fFieldCapacity, fInlineFields, fFieldCount, capacity,
                      kMaxBodySize / kFieldHeader);
}

bool BMessage::GrowSlots(uint64 capacity) {
    return GrowBuffer(fSlots, fSlotCapacity, fInlineSlots, fSlotCount, capacity, kMaxDataSize / 4);
}

// Makes room in the name index for fieldCount fields, rebuilding it when it
// has to grow. Small messages have no index.
bool BMessage::GrowHash(uint32 fieldCount) {
    if (fieldCount <= kLinearFields && fHash == nullptr) return true;
    if (fHash != nullptr && static_cast<uint64>(fieldCount) * 2 <= fHashMask + 1) return true;
    uint32  size = BitCeil(fieldCount * 2);
    uint32 *hash = static_cast<uint32 *>(std::malloc(sizeof(uint32) * size));
    if (hash == nullptr) return false;
    std::free(fHash);
    fHash = hash;
    fHashMask = size - 1;
    RebuildHash();
    return true;
}

void BMessage::InsertHash(uint32 fieldIndex) {
    const Field &f = fFields[fieldIndex];
    uint32       h = HashName(fData + f.nameOffset, f.nameSize) & fHashMask;
    while (fHash[h] != 0) h = (h + 1) & fHashMask;
    fHash[h] = fieldIndex + 1;
}

void BMessage::RebuildHash() {
    if (fHash == nullptr) return;
    std::memset(fHash, 0, sizeof(uint32) * (fHashMask + 1));
    for (uint32 i = 0; i < fFieldCount; ++i) InsertHash(i);
}

// ---- fields and items

bool BMessage::HasName(const Field &f, const char *name, uint32 nameSize, uint32 key) const {
    return f.nameSize == nameSize && f.key == key &&
           (nameSize <= 4 || SameNameTail(fData + f.nameOffset, name, nameSize));
}

BMessage::Field *BMessage::HashedLookup(const char *name, uint32 nameSize) const {
    const uint32 key = NameKey(name, nameSize);
    uint32       h = HashName(name, nameSize) & fHashMask;
    for (; fHash[h] != 0; h = (h + 1) & fHashMask) {
        Field &f = fFields[fHash[h] - 1];
        if (HasName(f, name, nameSize, key)) return &f;
    }
    return nullptr;
}

BMessage::Field *BMessage::LongNameLookup(const char *name, uint32 nameSize) const {
    const uint32 key = NameKey(name, nameSize);
    for (uint32 i = 0; i < fFieldCount; ++i)
        if (HasName(fFields[i], name, nameSize, key)) return &fFields[i];
    return nullptr;
}

// A name that GetInfo handed out points at the field's own name in fData.
// Such a name is found by where it lies, without reading it, so that
// walking every item of a field costs nothing per item for the name's
// length. Fields lie in fData in the order they were created (adds append,
// IndexBody and Compact keep the order), so their names do too.
BMessage::Field *BMessage::OwnName(const char *name) const {
    const std::less<const char *> before;
    if (before(name, fData) || !before(name, fData + fDataSize)) return nullptr;
    const uint32 offset = static_cast<uint32>(name - fData);
    Field *const end = fFields + fFieldCount;
    Field       *f = std::lower_bound(
              fFields, end, offset, [](const Field &field, uint32 at) { return field.nameOffset < at; });
    return f != end && f->nameOffset == offset && f->nameSize != 0 ? f : nullptr;
}

BMessage::Field *BMessage::FindField(const char *name) const {
    if (Field *f = OwnName(name)) return f;
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return nullptr;
    return Lookup(name, static_cast<uint32>(length + 1));
}

BMessage::Field *BMessage::Lookup(const char *name, uint32 nameSize) const {
    // The hashed walk and the walk for long names are calls of their own:
    // a short name is settled by its size, key and last four bytes, in a
    // loop that calls nothing and so saves no registers.
    if (fHash != nullptr) return HashedLookup(name, nameSize);
    if (nameSize > 8) return LongNameLookup(name, nameSize);
    const uint32 key = NameKey(name, nameSize);
    const uint32 tail = nameSize > 4 ? Load32(name + nameSize - 4) : 0;
    for (uint32 i = 0; i < fFieldCount; ++i) {
        Field &f = fFields[i];
        if (f.nameSize == nameSize && f.key == key &&
            (nameSize <= 4 || Load32(fData + f.nameOffset + nameSize - 4) == tail))
            return &f;
    }
    return nullptr;
}

// The bytes a field's items take when flattened.
uint32 BMessage::ItemBytes(const Field &f) const {
    if (f.itemSize > 0) return f.count * f.itemSize;
    uint32 bytes = 0;
    for (uint32 k = 0; k < f.count; ++k) {
        uint32 size;
        ItemData(f, k, &size);
        bytes += kSizePrefix + size;
    }
    return bytes;
}

const char *BMessage::ItemData(const Field &f, uint32 index, uint32 *size) const {
    uint32 offset = f.slotted ? fSlots[f.items + index] : f.items + index * f.itemSize;
    *size = f.itemSize > 0 ? f.itemSize : Load32(fData + offset - kSizePrefix);
    return fData + offset;
}

status_t BMessage::FindItem(const char *name, type_code type, int32 index, const char **data,
                            uint32 *size) const {
    if (name == nullptr) return B_BAD_VALUE;
    const Field *f = FindField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && type != f->type) return B_BAD_TYPE;
    if (index < 0 || static_cast<uint32>(index) >= f->count) return B_BAD_INDEX;
    *data = ItemData(*f, static_cast<uint32>(index), size);
    return B_OK;
}

// Appends one item of size bytes to field, which has room for it in fData
// once this returns B_OK; where receives the place for the item's bytes.
status_t BMessage::AppendToField(Field &f, uint32 size, char **where) {
    const uint32 prefix = f.itemSize > 0 ? 0 : kSizePrefix;
    const uint32 offset = fDataSize + prefix;
    // Items of a fixed-size field added one after the other stay a plain
    // run; anything else lists each item's offset in fSlots.
    const bool contiguous =
        !f.slotted && f.itemSize > 0 && offset == f.items + f.count * f.itemSize;
    uint32 slotStart = f.items, slotNeed = 0;
    if (f.slotted) {
        uint32 capacity = SlotCapacity(f.count);
        if (f.count == capacity) {
            bool atEnd = f.items + capacity == fSlotCount;
            slotStart = atEnd ? f.items : fSlotCount;
            slotNeed = atEnd ? capacity : 2 * capacity;
        }
    } else if (!contiguous) {
        slotStart = fSlotCount;
        slotNeed = SlotCapacity(f.count + 1);
    }
    const uint64 dataNeed = static_cast<uint64>(fDataSize) + prefix + size;
    if (dataNeed > fDataCapacity && !GrowData(dataNeed)) return B_NO_MEMORY;
    if (slotNeed > 0 && !GrowSlots(static_cast<uint64>(fSlotCount) + slotNeed)) return B_NO_MEMORY;

    if (slotNeed > 0) {
        if (f.slotted && slotStart != f.items)
            std::memcpy(fSlots + slotStart, fSlots + f.items, sizeof(uint32) * f.count);
        if (!f.slotted)
            for (uint32 k = 0; k < f.count; ++k) fSlots[slotStart + k] = f.items + k * f.itemSize;
        fSlotCount += slotNeed;
        f.items = slotStart;
        f.slotted = 1;
    }
    if (f.slotted) fSlots[f.items + f.count] = offset;
    if (prefix > 0) Store32(fData + fDataSize, size);
    fDataSize = offset + size;
    ++f.count;
    fBodySize += prefix + size;
    *where = fData + offset;
    return B_OK;
}

status_t BMessage::PrepareItem(const char *name, type_code type, uint32 size, bool isFixedSize,
                               char **where) {
    if (fBuilding != nullptr) return BuildItem(name, type, size, isFixedSize, where);
    size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const uint32 nameSize = static_cast<uint32>(length + 1);
    Field       *f = Lookup(name, nameSize);
    if (f != nullptr) {
        if (f->type != type) return B_BAD_TYPE;
        if (f->itemSize > 0 && size != f->itemSize) return B_BAD_VALUE;
        uint64 grown = static_cast<uint64>(fBodySize) + size + (f->itemSize > 0 ? 0 : kSizePrefix);
        if (grown > kMaxBodySize) return B_NO_MEMORY;
        return AppendToField(*f, size, where);
    }
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    if (isFixedSize && size == 0) return B_BAD_VALUE;
    const uint32 prefix = isFixedSize ? 0 : kSizePrefix;
    uint64       grown = static_cast<uint64>(fBodySize) + kFieldHeader + nameSize + prefix + size;
    if (grown > kMaxBodySize) return B_NO_MEMORY;
    // The capacities are tested here so that the common case, room enough,
    // costs no call.
    // Growth keeps the bytes' offsets, not their addresses.
    const bool   ownName = Within(name, fData, fDataSize);
    const size_t nameAt = ownName ? static_cast<size_t>(name - fData) : 0;
    const uint64 dataNeed = static_cast<uint64>(fDataSize) + nameSize + prefix + size;
    if ((dataNeed > fDataCapacity && !GrowData(dataNeed)) ||
        (fFieldCount >= fFieldCapacity && !GrowFields(fFieldCount + 1)) ||
        ((fHash != nullptr || fFieldCount >= kLinearFields) && !GrowHash(fFieldCount + 1)) ||
        (fRank != nullptr && !GrowRank(fFieldCount + 1)))
        return B_NO_MEMORY;
    if (ownName) name = fData + nameAt;

    std::memcpy(fData + fDataSize, name, nameSize);
    Field &field = fFields[fFieldCount];
    field.nameOffset = fDataSize;
    field.key = NameKey(name, nameSize);
    field.nameSize = static_cast<uint16>(nameSize);
    field.slotted = 0;
    field.type = type;
    field.count = 1;
    field.itemSize = isFixedSize ? size : 0;
    field.items = fDataSize + nameSize + prefix;
    if (prefix > 0) Store32(fData + fDataSize + nameSize, size);
    fDataSize = field.items + size;
    fBodySize += kFieldHeader + nameSize + prefix + size;
    if (fRank != nullptr) RankAppend(fFieldCount);
    ++fFieldCount;
    if (fHash != nullptr) InsertHash(fFieldCount - 1);
    *where = fData + field.items;
    return B_OK;
}

// ---- adding

// Appends a copy of size bytes; name and data may lie in this message.
status_t BMessage::CopyItem(const char *name, type_code type, const void *data, uint32 size,
                            bool isFixedSize) {
    const bool   ownData = Within(data, fData, fDataSize);
    const size_t dataAt =
        ownData ? static_cast<size_t>(static_cast<const char *>(data) - fData) : 0;
    char    *where;
    status_t status = PrepareItem(name, type, size, isFixedSize, &where);
    if (status == B_OK && size > 0) std::memcpy(where, ownData ? fData + dataAt : data, size);
    return status;
}

status_t BMessage::AddData(const char *name, type_code type, const void *data, int32 numBytes,
                           bool isFixedSize, int32) {
    if (name == nullptr || data == nullptr || numBytes < 0) return B_BAD_VALUE;
    if (type == B_MESSAGE_TYPE) return B_BAD_TYPE;
    const uint32 size = static_cast<uint32>(numBytes);
    if (!ValidItem(type, static_cast<const char *>(data), size)) return B_BAD_VALUE;
    return CopyItem(name, type, data, size, isFixedSize);
}

status_t BMessage::AddMessage(const char *name, const BMessage *message) {
    if (name == nullptr || message == nullptr) return B_BAD_VALUE;
    if (message == this) {
        try {
            BMessage copy(*this);
            return AddMessage(name, &copy);
        } catch (const std::bad_alloc &) {
            return B_NO_MEMORY;
        }
    }
    // A message viewing this one's bytes holds them itself.
    char    *where;
    status_t status = PrepareItem(name, B_MESSAGE_TYPE, message->fBodySize, false, &where);
    if (status != B_OK) return status;
    message->WriteBody(where);
    uint32 &depth = fBuilding != nullptr ? fBuilding->items.back().depth : fDepth;
    depth = std::max(depth, message->fDepth == UINT32_MAX ? UINT32_MAX : message->fDepth + 1);
    if (fBuilding == nullptr) fDeepCount = 0;
    return B_OK;
}

// ---- writing in place

status_t BMessage::BeginMessage(const char *name, uint32 w) {
    if (name == nullptr) return B_BAD_VALUE;
    if (fBuilding != nullptr) {
        const uint32 restore = fBuilding->end;
        const size_t fields = fBuilding->items.back().fields.size();
        char        *where;
        status_t     status = BuildItem(name, B_MESSAGE_TYPE, 0, false, &where);
        if (status == B_OK) status = OpenBody(w, restore, fields);
        if (status != B_OK) DropLastItem(restore, fields);
        return status;
    }
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const Field *f = Lookup(name, static_cast<uint32>(length + 1));
    if (f != nullptr && f->type != B_MESSAGE_TYPE) return B_BAD_TYPE;
    // The body goes where AddMessage would put it: after the field's name
    // when the field is still to be made, and after the item's size.
    const uint32 nameGap = f == nullptr ? static_cast<uint32>(length + 1) : 0;
    const uint64 start = static_cast<uint64>(fDataSize) + nameGap + kSizePrefix;
    // Bytes viewed from another message are copied to bytes of its own first.
    if (fDataCapacity == 0 && !GrowData(start + kBodyHeader)) return B_NO_MEMORY;
    try {
        fBuilding =
            new Building{std::string(name, length), f == nullptr, static_cast<uint32>(start), {}};
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    status_t status = OpenBody(w, 0, 0);
    if (status != B_OK) {
        delete fBuilding;
        fBuilding = nullptr;
    }
    return status;
}

// Starts a body at the end of what is written, as the innermost item.
status_t BMessage::OpenBody(uint32 w, uint32 restore, size_t fields) {
    if (!ReserveBuilt(kBodyHeader)) return B_NO_MEMORY;
    Building &b = *fBuilding;
    try {
        const bool madeField = !b.items.empty() && b.items.back().fields.size() > fields;
        b.items.push_back(BuiltItem{b.end, 1, restore, madeField, {}});
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    Store32(fData + b.end, w);
    b.end += kBodyHeader;
    return B_OK;
}

status_t BMessage::EndMessage() {
    if (fBuilding == nullptr) return B_ERROR;
    Building       &b = *fBuilding;
    const BuiltItem top = std::move(b.items.back());
    b.items.pop_back();
    const uint32 size = b.end - top.body;
    char        *body = fData + top.body;
    Store32(body - kSizePrefix, size);
    Store32(body + 4, static_cast<uint32>(top.fields.size()));
    Store16(body + 8, static_cast<uint16>(std::min<uint32>(top.depth, 0xFFFF)));
    const uint32 depth = top.depth == UINT32_MAX ? UINT32_MAX : top.depth + 1;
    if (!b.items.empty()) {
        b.items.back().depth = std::max(b.items.back().depth, depth);
        return B_OK;
    }
    // The outermost item becomes one of this message's own, its bytes
    // already where the add puts them.
    const std::string name = std::move(b.name);
    DropBuilding();
    char    *where;
    status_t status = PrepareItem(name.c_str(), B_MESSAGE_TYPE, size, false, &where);
    if (status != B_OK) return status;
    if (where != fData + top.body) std::memmove(where, fData + top.body, size);
    fDepth = std::max(fDepth, depth);
    fDeepCount = 0;
    return B_OK;
}

void BMessage::CancelMessage() {
    if (fBuilding == nullptr) return;
    if (fBuilding->items.size() <= 1) {
        delete fBuilding;
        fBuilding = nullptr;
        return;
    }
    const BuiltItem &top = fBuilding->items.back();
    const uint32     restore = top.restore;
    const size_t     fields =
        fBuilding->items[fBuilding->items.size() - 2].fields.size() - (top.madeField ? 1 : 0);
    fBuilding->items.pop_back();
    DropLastItem(restore, fields);
}

// Takes back an item added to the innermost open item, which had fields
// fields before it: the writing returns to restore.
void BMessage::DropLastItem(uint32 restore, size_t fields) {
    BuiltItem &item = fBuilding->items.back();
    if (item.fields.size() > fields)
        item.fields.pop_back();
    else if (!item.fields.empty() && fBuilding->end != restore)
        Store32(fData + item.fields.back() + 4, Load32(fData + item.fields.back() + 4) - 1);
    fBuilding->end = restore;
}

void BMessage::DropBuilding() {
    delete fBuilding;
    fBuilding = nullptr;
}

// Makes room for bytes more after what is written, within the size limit
// the finished message must keep. The open bytes lie past fDataSize, so the
// growth is told to keep them.
bool BMessage::ReserveBuilt(uint64 bytes) {
    const Building &b = *fBuilding;
    const uint64    need = b.end + bytes;
    if (fBodySize + (need - fDataSize) + (b.newField ? kFieldHeader : 0) > kMaxBodySize)
        return false;
    if (need <= fDataCapacity) return true;
    const uint32 size = fDataSize;
    fDataSize = b.end;
    const bool grown = GrowData(need);
    fDataSize = size;
    return grown;
}

// Appends one item to the innermost open item, in the flattened form: a
// field of its own when the name is not the last field's.
status_t BMessage::BuildItem(const char *name, type_code type, uint32 size, bool isFixedSize,
                             char **where) {
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const uint32 nameSize = static_cast<uint32>(length + 1);
    Building    &b = *fBuilding;
    BuiltItem   &item = b.items.back();
    auto         sameName = [&](uint32 header) {
        return Load16(fData + header + 12) == nameSize &&
               std::memcmp(fData + header + kFieldHeader, name, nameSize) == 0;
    };
    if (!item.fields.empty() && sameName(item.fields.back())) {
        const uint32 header = item.fields.back();
        if (Load32(fData + header) != type) return B_BAD_TYPE;
        const uint32 itemSize = Load32(fData + header + 8);
        if (itemSize > 0 && size != itemSize) return B_BAD_VALUE;
        const uint32 prefix = itemSize > 0 ? 0 : kSizePrefix;
        if (!ReserveBuilt(static_cast<uint64>(prefix) + size)) return B_NO_MEMORY;
        Store32(fData + header + 4, Load32(fData + header + 4) + 1);
        if (prefix > 0) Store32(fData + b.end, size);
        *where = fData + b.end + prefix;
        b.end += prefix + size;
        return B_OK;
    }
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    if (isFixedSize && size == 0) return B_BAD_VALUE;
    for (uint32 header : item.fields)
        if (sameName(header)) return B_BAD_VALUE;
    try {
        item.fields.reserve(item.fields.size() + 1);
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    // The name may lie in this message's own bytes, which may move.
    const std::less<const char *> before;
    const bool   inside = !before(name, fData) && before(name, fData + fDataCapacity);
    const size_t nameAt = inside ? static_cast<size_t>(name - fData) : 0;
    const uint32 prefix = isFixedSize ? 0 : kSizePrefix;
    if (!ReserveBuilt(static_cast<uint64>(kFieldHeader) + nameSize + prefix + size))
        return B_NO_MEMORY;
    if (inside) name = fData + nameAt;
    char *p = fData + b.end;
    Store32(p, type);
    Store32(p + 4, 1);
    Store32(p + 8, isFixedSize ? size : 0);
    Store16(p + 12, static_cast<uint16>(nameSize));
    std::memmove(p + kFieldHeader, name, nameSize);
    if (prefix > 0) Store32(p + kFieldHeader + nameSize, size);
    item.fields.push_back(b.end);
    *where = p + kFieldHeader + nameSize + prefix;
    b.end += kFieldHeader + nameSize + prefix + size;
    return B_OK;
}

// A string with its terminator is a valid item by construction, so the
// string adds skip AddData's checks.
status_t BMessage::AddStringItem(const char *name, const char *string, size_t length) {
    if (name == nullptr) return B_BAD_VALUE;
    if (length >= INT32_MAX) return B_BAD_VALUE;
    return CopyItem(name, B_STRING_TYPE, string, static_cast<uint32>(length + 1), false);
}

status_t BMessage::AddString(const char *name, const char *string) {
    if (string == nullptr) return B_BAD_VALUE;
    return AddStringItem(name, string, std::strlen(string));
}

status_t BMessage::AddString(const char *name, const std::string &string) {
    return AddStringItem(name, string.c_str(), string.size());
}

status_t BMessage::AddBool(const char *name, bool value) {
    const char byte = value ? 1 : 0;
    return AddData(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddInt8(const char *n, int8 v) { return AddNumber(*this, n, B_INT8_TYPE, v); }
status_t BMessage::AddUInt8(const char *n, uint8 v) { return AddNumber(*this, n, B_UINT8_TYPE, v); }
status_t BMessage::AddInt16(const char *n, int16 v) { return AddNumber(*this, n, B_INT16_TYPE, v); }
status_t BMessage::AddUInt16(const char *n, uint16 v) {
    return AddNumber(*this, n, B_UINT16_TYPE, v);
}
status_t BMessage::AddInt32(const char *n, int32 v) { return AddNumber(*this, n, B_INT32_TYPE, v); }
status_t BMessage::AddUInt32(const char *n, uint32 v) {
    return AddNumber(*this, n, B_UINT32_TYPE, v);
}
status_t BMessage::AddInt64(const char *n, int64 v) { return AddNumber(*this, n, B_INT64_TYPE, v); }
status_t BMessage::AddUInt64(const char *n, uint64 v) {
    return AddNumber(*this, n, B_UINT64_TYPE, v);
}
status_t BMessage::AddFloat(const char *n, float v) { return AddNumber(*this, n, B_FLOAT_TYPE, v); }
status_t BMessage::AddDouble(const char *n, double v) {
    return AddNumber(*this, n, B_DOUBLE_TYPE, v);
}

// ---- finding

status_t BMessage::FindData(const char *name, type_code type, const void **data,
                            int32 *numBytes) const {
    return FindData(name, type, 0, data, numBytes);
}

status_t BMessage::FindData(const char *name, type_code type, int32 index, const void **data,
                            int32 *numBytes) const {
    if (data == nullptr || numBytes == nullptr) return B_BAD_VALUE;
    const char *item;
    uint32      size;
    status_t    status = FindItem(name, type, index, &item, &size);
    if (status != B_OK) return status;
    *data = item;
    *numBytes = static_cast<int32>(size);
    return B_OK;
}

status_t BMessage::FindString(const char *name, const char **string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char *name, int32 index, const char **string) const {
    if (string == nullptr) return B_BAD_VALUE;
    const char *item;
    uint32      size;
    status_t    status = FindItem(name, B_STRING_TYPE, index, &item, &size);
    if (status == B_OK) *string = item;
    return status;
}

status_t BMessage::FindString(const char *name, std::string *string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char *name, int32 index, std::string *string) const {
    if (string == nullptr) return B_BAD_VALUE;
    const char *item;
    uint32      size;
    status_t    status = FindItem(name, B_STRING_TYPE, index, &item, &size);
    if (status == B_OK) string->assign(item, size - 1);
    return status;
}

status_t BMessage::FindBool(const char *n, bool *v) const { return FindBool(n, 0, v); }
status_t BMessage::FindBool(const char *n, int32 i, bool *v) const {
    return FindNumber(*this, n, B_BOOL_TYPE, i, v);
}
status_t BMessage::FindInt8(const char *n, int8 *v) const { return FindInt8(n, 0, v); }
status_t BMessage::FindInt8(const char *n, int32 i, int8 *v) const {
    return FindNumber(*this, n, B_INT8_TYPE, i, v);
}
status_t BMessage::FindUInt8(const char *n, uint8 *v) const { return FindUInt8(n, 0, v); }
status_t BMessage::FindUInt8(const char *n, int32 i, uint8 *v) const {
    return FindNumber(*this, n, B_UINT8_TYPE, i, v);
}
status_t BMessage::FindInt16(const char *n, int16 *v) const { return FindInt16(n, 0, v); }
status_t BMessage::FindInt16(const char *n, int32 i, int16 *v) const {
    return FindNumber(*this, n, B_INT16_TYPE, i, v);
}
status_t BMessage::FindUInt16(const char *n, uint16 *v) const { return FindUInt16(n, 0, v); }
status_t BMessage::FindUInt16(const char *n, int32 i, uint16 *v) const {
    return FindNumber(*this, n, B_UINT16_TYPE, i, v);
}
status_t BMessage::FindInt32(const char *n, int32 *v) const { return FindInt32(n, 0, v); }
status_t BMessage::FindInt32(const char *n, int32 i, int32 *v) const {
    return FindNumber(*this, n, B_INT32_TYPE, i, v);
}
status_t BMessage::FindUInt32(const char *n, uint32 *v) const { return FindUInt32(n, 0, v); }
status_t BMessage::FindUInt32(const char *n, int32 i, uint32 *v) const {
    return FindNumber(*this, n, B_UINT32_TYPE, i, v);
}
status_t BMessage::FindInt64(const char *n, int64 *v) const { return FindInt64(n, 0, v); }
status_t BMessage::FindInt64(const char *n, int32 i, int64 *v) const {
    return FindNumber(*this, n, B_INT64_TYPE, i, v);
}
status_t BMessage::FindUInt64(const char *n, uint64 *v) const { return FindUInt64(n, 0, v); }
status_t BMessage::FindUInt64(const char *n, int32 i, uint64 *v) const {
    return FindNumber(*this, n, B_UINT64_TYPE, i, v);
}
status_t BMessage::FindFloat(const char *n, float *v) const { return FindFloat(n, 0, v); }
status_t BMessage::FindFloat(const char *n, int32 i, float *v) const {
    return FindNumber(*this, n, B_FLOAT_TYPE, i, v);
}
status_t BMessage::FindDouble(const char *n, double *v) const { return FindDouble(n, 0, v); }
status_t BMessage::FindDouble(const char *n, int32 i, double *v) const {
    return FindNumber(*this, n, B_DOUBLE_TYPE, i, v);
}

status_t BMessage::FindMessage(const char *name, BMessage *message) const {
    return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char *name, int32 index, BMessage *message) const {
    if (message == nullptr) return B_BAD_VALUE;
    const char *item;
    uint32      size;
    status_t    status = FindItem(name, B_MESSAGE_TYPE, index, &item, &size);
    if (status != B_OK) return status;
    return message->LoadBody(item, size, fBlock);
}

// ---- information

status_t BMessage::GetInfo(const char *name, type_code *typeFound, int32 *countFound) const {
    if (name == nullptr) return B_BAD_VALUE;
    const Field *f = FindField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (typeFound != nullptr) *typeFound = f->type;
    if (countFound != nullptr) *countFound = static_cast<int32>(f->count);
    return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char **nameFound,
                           type_code *typeFound, int32 *countFound) const {
    auto found = [&](const Field &f) {
        if (nameFound != nullptr) *nameFound = fData + f.nameOffset;
        if (typeFound != nullptr) *typeFound = f.type;
        if (countFound != nullptr) *countFound = static_cast<int32>(f.count);
        return B_OK;
    };
    // Walking every field by index must stay linear: among all fields the
    // index is the position in creation order.
    if (type == B_ANY_TYPE) {
        if (LiveFields() == 0) return B_BAD_TYPE;
        if (index < 0 || static_cast<uint32>(index) >= LiveFields()) return B_BAD_INDEX;
        return found(fFields[fDeadCount == 0 ? index : RankSelect(static_cast<uint32>(index))]);
    }
    int32 matches = 0;
    for (uint32 i = 0; i < fFieldCount; ++i) {
        const Field &f = fFields[i];
        if (f.type != type || f.nameSize == 0) continue;
        if (matches++ == index) return found(f);
    }
    return matches == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

int32 BMessage::CountNames(type_code type) const {
    if (type == B_ANY_TYPE) return static_cast<int32>(LiveFields());
    int32 n = 0;
    for (uint32 i = 0; i < fFieldCount; ++i)
        n += fFields[i].type == type && fFields[i].nameSize != 0;
    return n;
}

bool BMessage::HasData(const char *name, type_code type, int32 index) const {
    const char *item;
    uint32      size;
    return FindItem(name, type, index, &item, &size) == B_OK;
}

bool BMessage::IsEmpty() const { return LiveFields() == 0; }

// ---- removing

status_t BMessage::RemoveName(const char *name) {
    DropBuilding();
    if (name == nullptr) return B_BAD_VALUE;
    Field *f = FindField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    const bool   nested = f->type == B_MESSAGE_TYPE;
    const uint32 deep = nested ? DeepestItems(*f) : 0;
    fBodySize -= kFieldHeader + f->nameSize + ItemBytes(*f);
    const uint32 index = static_cast<uint32>(f - fFields);
    // A few fields are simply moved up; with a name index the field leaves a
    // hole, since moving the later fields would renumber them in the index.
    if (fHash == nullptr || !MarkRemoved(index)) {
        std::memmove(fFields + index, fFields + index + 1,
                     sizeof(Field) * (fFieldCount - index - 1));
        --fFieldCount;
        RebuildHash();
    }
    // The depth drops only when the last of the deepest items goes.
    if (deep > 0) {
        if (fDeepCount > deep)
            fDeepCount -= deep;
        else
            RecomputeDepth();
    }
    // The removed bytes stay in fData until they outweigh the live ones.
    if (fDataSize > 2 * static_cast<uint64>(fBodySize) + 4096) Compact();
    return B_OK;
}

status_t BMessage::MakeEmpty() {
    DropBuilding();
    // Bytes shared with another message cannot be refilled.
    if (!Writable()) SetData(nullptr, fInlineData, kInlineData);
    fDataSize = 0;
    fFieldCount = 0;
    DropRank();
    fSlotCount = 0;
    fBodySize = kBodyHeader;
    fDepth = 1;
    fDeepCount = 0;
    RebuildHash();
    return B_OK;
}

void BMessage::RecomputeDepth() {
    uint32 deepest = 0, count = 0;
    for (uint32 i = 0; i < fFieldCount; ++i) {
        const Field &f = fFields[i];
        if (f.type != B_MESSAGE_TYPE) continue;
        for (uint32 k = 0; k < f.count; ++k) {
            uint32       size;
            const uint32 depth = Load16(ItemData(f, k, &size) + 8);
            if (depth > deepest) deepest = depth, count = 0;
            count += depth == deepest;
        }
    }
    fDepth = deepest + 1;
    fDeepCount = count;
}

// How many items of a field of messages are as deep as the deepest nested
// item of this message (fDepth - 1 levels).
uint32 BMessage::DeepestItems(const Field &f) const {
    uint32 count = 0;
    for (uint32 k = 0; k < f.count; ++k) {
        uint32 size;
        count += Load16(ItemData(f, k, &size) + 8) + 1u == fDepth;
    }
    return count;
}

// ---- holes left by removed fields
//
// A hole keeps its nameOffset, so that the names stay in order, and has a
// nameSize of 0, which no look-up matches; its index entry stays, counted
// in the index's load like any field. The holes are squeezed out once they
// outnumber the live fields, so that removing every field costs O(n) moves
// and index rebuilds in all, O(n log n) with the rank updates.

uint32 BMessage::LiveFields() const { return fFieldCount - fDeadCount; }

bool BMessage::MarkRemoved(uint32 slot) {
    if (fRank == nullptr && !BuildRank()) return false;
    for (uint32 i = slot + 1; i <= fFieldCount; i += i & (0u - i)) --fRank[i];
    fFields[slot].nameSize = 0;
    fFields[slot].count = 0;
    ++fDeadCount;
    if (fDeadCount > LiveFields()) SqueezeFields();
    return true;
}

void BMessage::SqueezeFields() {
    uint32 live = 0;
    for (uint32 i = 0; i < fFieldCount; ++i)
        if (fFields[i].nameSize != 0) fFields[live++] = fFields[i];
    fFieldCount = live;
    DropRank();
    RebuildHash();
}

bool BMessage::BuildRank() {
    const uint32 capacity = fFieldCount + 2;
    uint32      *rank = static_cast<uint32 *>(std::malloc(sizeof(uint32) * capacity));
    if (rank == nullptr) return false;
    rank[0] = 0;
    for (uint32 i = 1; i <= fFieldCount; ++i) rank[i] = fFields[i - 1].nameSize != 0;
    for (uint32 i = 1; i <= fFieldCount; ++i) {
        const uint32 parent = i + (i & (0u - i));
        if (parent <= fFieldCount) rank[parent] += rank[i];
    }
    fRank = rank;
    fRankCapacity = capacity;
    return true;
}

// Room in the rank for slots fields (its entries run from 1 to slots).
bool BMessage::GrowRank(uint32 slots) {
    if (slots < fRankCapacity) return true;
    const uint64 grown = std::max<uint64>(slots + 1, static_cast<uint64>(fRankCapacity) * 2);
    void        *p = std::realloc(fRank, sizeof(uint32) * grown);
    if (p == nullptr) return false;
    fRank = static_cast<uint32 *>(p);
    fRankCapacity = static_cast<uint32>(grown);
    return true;
}

void BMessage::DropRank() {
    std::free(fRank);
    fRank = nullptr;
    fRankCapacity = 0;
    fDeadCount = 0;
}

// Enters the live field just appended at slot: its entry sums the entries
// below it that it covers.
void BMessage::RankAppend(uint32 slot) {
    const uint32 i = slot + 1;
    uint32       sum = 1;
    for (uint32 step = 1; step < (i & (0u - i)); step <<= 1) sum += fRank[i - step];
    fRank[i] = sum;
}

// The slot of the index-th live field; index is below LiveFields().
uint32 BMessage::RankSelect(uint32 index) const {
    uint32 pos = 0, rest = index + 1;
    for (uint32 step = static_cast<uint32>(1) << (31 - __builtin_clz(fFieldCount)); step > 0;
         step >>= 1) {
        if (pos + step <= fFieldCount && fRank[pos + step] < rest) {
            pos += step;
            rest -= fRank[pos];
        }
    }
    return pos;
}

// Rewrites the message as its own body, dropping removed bytes. Skipped when
// memory is short: the message stays correct, only larger.
void BMessage::Compact() {
    Block *block = NewBlock<Block>(fBodySize);
    if (block == nullptr) return;
    WriteBody(BytesOf(block));
    SetData(block, BytesOf(block), fBodySize);
    fDataSize = fBodySize;
    fFieldCount = 0;
    DropRank();
    fSlotCount = 0;
    IndexBody(fDataSize);
    RebuildHash();
}

// ---- the flattened form

void BMessage::WriteBody(char *out) const {
    Store32(out, what);
    Store32(out + 4, LiveFields());
    Store16(out + 8, static_cast<uint16>(std::min<uint32>(fDepth, 0xFFFF)));
    char *p = out + kBodyHeader;
    for (uint32 i = 0; i < fFieldCount; ++i) {
        const Field &f = fFields[i];
        if (f.nameSize == 0) continue;
        Store32(p, f.type);
        Store32(p + 4, f.count);
        Store32(p + 8, f.itemSize);
        Store16(p + 12, f.nameSize);
        p += kFieldHeader;
        // Bytes that lie next to each other in fData are copied as one run:
        // the name and the items that follow it, as a field is first added.
        const uint32 prefix = f.itemSize > 0 ? 0 : kSizePrefix;
        uint32       runStart = f.nameOffset, runEnd = f.nameOffset + f.nameSize;
        for (uint32 k = 0; k < f.count; ++k) {
            uint32 size;
            uint32 start = static_cast<uint32>(ItemData(f, k, &size) - fData) - prefix;
            if (start != runEnd) {
                std::memcpy(p, fData + runStart, runEnd - runStart);
                p += runEnd - runStart;
                runStart = start;
            }
            runEnd = start + prefix + size;
            // The items of a field that is not slotted form one run.
            if (!f.slotted) {
                if (f.itemSize > 0) runEnd = start + f.count * f.itemSize;
                break;
            }
        }
        std::memcpy(p, fData + runStart, runEnd - runStart);
        p += runEnd - runStart;
    }
}

// Walks a well-formed body and counts its fields and the slots its index
// needs.
bool BMessage::ScanBody(const char *body, uint32 size, uint32 *fieldCount, uint32 *slotCount) {
    BodyReader r(body, size);
    uint32     bodyWhat, count, depth;
    if (!r.Header(&bodyWhat, &count, &depth)) return false;
    if (count > r.Left() / (kFieldHeader + 2)) return false;
    uint32 slots = 0;
    for (uint32 i = 0; i < count; ++i) {
        BodyReader::FieldInfo info;
        if (!r.Field(&info)) return false;
        if (info.itemSize > 0) {
            r.SkipFixed(info);
            continue;
        }
        for (uint32 k = 0; k < info.count; ++k) {
            uint32 offset, itemSize;
            if (!r.Item(&offset, &itemSize)) return false;
        }
        if (info.count > 1) slots += SlotCapacity(info.count);
    }
    if (!r.AtEnd()) return false;
    *fieldCount = count;
    *slotCount = slots;
    return true;
}

// Indexes the well-formed body of size bytes that fData holds, into fFields
// and fSlots, which must have room for it. The body was validated or written
// by this class; the walk still keeps every read inside it, but checks no
// more than that, since it runs on every FindMessage.
bool BMessage::IndexBody(uint32 size) {
    const char *body = fData;
    if (size < kBodyHeader) return false;
    const uint32 count = Load32(body + 4);
    uint32       pos = kBodyHeader, slots = 0;
    for (uint32 i = 0; i < count; ++i) {
        if (size - pos < kFieldHeader) return false;
        const char *p = body + pos;
        Field      &f = fFields[i];
        f.type = Load32(p);
        f.count = Load32(p + 4);
        f.itemSize = Load32(p + 8);
        f.nameSize = Load16(p + 12);
        f.nameOffset = pos + kFieldHeader;
        // pos stays below 2^31 and a name below 2^16 bytes: no overflow.
        pos = f.nameOffset + f.nameSize;
        if (pos > size || f.count == 0 || f.nameSize == 0) return false;
        f.key = NameKey(body + f.nameOffset, f.nameSize);
        if (f.itemSize > 0) {
            if (static_cast<uint64>(f.count) * f.itemSize > size - pos) return false;
            f.slotted = 0;
            f.items = pos;
            pos += f.count * f.itemSize;
        } else {
            f.slotted = f.count > 1;
            f.items = f.slotted ? slots : pos + kSizePrefix;
            for (uint32 k = 0; k < f.count; ++k) {
                if (size - pos < kSizePrefix) return false;
                const uint32 itemSize = Load32(body + pos);
                pos += kSizePrefix;
                if (itemSize > size - pos) return false;
                if (f.slotted) fSlots[slots + k] = pos;
                pos += itemSize;
            }
            if (f.slotted) slots += SlotCapacity(f.count);
        }
    }
    if (pos != size) return false;
    what = Load32(body);
    fFieldCount = count;
    fSlotCount = slots;
    fBodySize = size;
    fDepth = Load16(body + 8);
    fDeepCount = 0;
    return true;
}

// Makes room to index a well-formed body, and to copy it into fData when
// copy is set; changes nothing it need not.
status_t BMessage::MakeRoom(const char *body, uint32 size, bool copy) {
    // A body has at most one field per 16 bytes and needs at most two slots
    // per 4 bytes; when the message already has that much room (a reader
    // refilling one message), the counting walk is skipped.
    uint32 fields = size >= kBodyHeader ? Load32(body + 4) : 0, slots = size / 2;
    bool   roomy = (!copy || size <= fDataCapacity) && fields <= fFieldCapacity &&
                 slots <= fSlotCapacity &&
                 (fHash == nullptr ? fields <= kLinearFields
                                   : static_cast<uint64>(fields) * 2 <= fHashMask + 1);
    if (roomy) return B_OK;
    if (!ScanBody(body, size, &fields, &slots)) return B_BAD_DATA;
    // Room for any small body, so that refilling stays on the quick path.
    const uint32 spare = std::min<uint32>(size / 2, 512);
    if ((copy && !GrowData(size)) || !GrowFields(std::max(fields, kInlineFields)) ||
        !GrowSlots(std::max(slots, spare)) || !GrowHash(fields))
        return B_NO_MEMORY;
    return B_OK;
}

// Replaces the content with a body that is known to be well formed: a view
// of it when it lies in source, a block, else a copy. Room is made first,
// so that running out of memory changes nothing.
status_t BMessage::LoadBody(const char *body, uint32 size, Block *source) {
    DropBuilding();
    const std::less<const char *> before;
    if (source == nullptr && !before(body, fData) && before(body, fData + fDataCapacity)) {
        // The body is part of this message (found in itself): copy it out.
        char *copy = static_cast<char *>(std::malloc(size));
        if (copy == nullptr) return B_NO_MEMORY;
        std::memcpy(copy, body, size);
        status_t status = LoadBody(copy, size, nullptr);
        std::free(copy);
        return status;
    }
    status_t status;
    if (source != nullptr) {
        status = MakeRoom(body, size, false);
        if (status != B_OK) return status;
        // Retained before the old block goes: it may be the same one.
        Retain(source);
        SetData(source, const_cast<char *>(body), 0);
    } else if (Writable()) {
        status = MakeRoom(body, size, true);
        if (status != B_OK) return status;
        std::memcpy(fData, body, size);
    } else {
        // Bytes others view are left to them; the copy goes to fresh ones.
        Block *block = size > kInlineData ? NewBlock<Block>(size) : nullptr;
        if (size > kInlineData && block == nullptr) return B_NO_MEMORY;
        status = MakeRoom(body, size, false);
        if (status != B_OK) {
            std::free(block);
            return status;
        }
        if (block != nullptr)
            SetData(block, BytesOf(block), size);
        else
            SetData(nullptr, fInlineData, kInlineData);
        std::memcpy(fData, body, size);
    }
    fDataSize = size;
    fFieldCount = 0;
    DropRank();
    fSlotCount = 0;
    if (!IndexBody(size)) {
        MakeEmpty();
        return B_BAD_DATA;
    }
    RebuildHash();
    return B_OK;
}

ssize_t BMessage::FlattenedSize() const {
    if (fDepth > kMaxDepth) return B_BAD_VALUE;
    return kHeaderSize + fBodySize;
}

status_t BMessage::Flatten(char *buffer, ssize_t size) const {
    ssize_t needed = FlattenedSize();
    if (needed < 0) return static_cast<status_t>(needed);
    if (buffer == nullptr || size < needed) return B_BAD_VALUE;
    std::memcpy(buffer, kMagic, sizeof kMagic);
    Store32(buffer + 4, kVersion);
    WriteBody(buffer + kHeaderSize);
    return B_OK;
}

status_t BMessage::Flatten(std::string *out) const {
    if (out == nullptr) return B_BAD_VALUE;
    ssize_t needed = FlattenedSize();
    if (needed < 0) return static_cast<status_t>(needed);
    try {
        out->resize(static_cast<size_t>(needed));
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    return Flatten(&(*out)[0], needed);
}

status_t BMessage::Unflatten(const char *buffer, ssize_t size) {
    if (buffer != nullptr && size > 0 && Within(buffer, fData, fDataSize)) {
        // Emptying the message would free the bytes: read a copy of them.
        char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
        if (copy == nullptr) {
            MakeEmpty();
            return B_NO_MEMORY;
        }
        std::memcpy(copy, buffer, static_cast<size_t>(size));
        const status_t status = Unflatten(copy, size);
        std::free(copy);
        return status;
    }
    MakeEmpty();
    if (buffer == nullptr || size < 0) return B_BAD_VALUE;
    if (size < static_cast<ssize_t>(kHeaderSize) + kBodyHeader ||
        size > static_cast<ssize_t>(kHeaderSize) + kMaxBodySize)
        return B_BAD_DATA;
    if (std::memcmp(buffer, kMagic, sizeof kMagic) != 0 || Load32(buffer + 4) != kVersion)
        return B_BAD_DATA;
    const char  *body = buffer + kHeaderSize;
    const uint32 bodySize = static_cast<uint32>(size - kHeaderSize);
    uint32       depth;
    status_t     status = ValidateBody(body, bodySize, 1, &depth);
    if (status == B_OK) status = LoadBody(body, bodySize, nullptr);
    if (status != B_OK) MakeEmpty();
    return status;
}

status_t BMessage::Unflatten(const std::string &bytes) {
    return Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()));
}

// ---- printing

void BMessage::PrintToStream() const { PrintToStream(std::cout); }

void BMessage::PrintToStream(std::ostream &out) const {
    char *body = static_cast<char *>(std::malloc(fBodySize));
    if (body == nullptr) {
        out << "BMessage: (out of memory)\n";
        return;
    }
    WriteBody(body);
    PrintBody(out, body, fBodySize, 1, 1);
    out << '\n';
    std::free(body);
}
