// SPDX-License-Identifier: MIT
#include "MessageModel.h"

#include <Message.h>

#include <algorithm>

namespace {

// Unflatten and NestedBody enforce this limit; FromBody passes 0xFFFF instead.
constexpr uint32 kMaxDepth = BMessage::kMaxNestingDepth;

// Returns 0 for a type with no fixed scalar size, which ValidItem takes to mean that any length
// will do.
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

// A string item carries its terminator, so an empty string is one NUL byte and a zero-length item
// is refused. Only the last byte is checked.
bool ValidItem(type_code type, const std::string &item) {
    if (type == B_STRING_TYPE) return !item.empty() && item.back() == '\0';
    const uint32 scalar = ScalarSize(type);
    return scalar == 0 || item.size() == scalar;
}

// Writes the low byte first, so 0x1234 becomes 34 12. Bits above the low 16 are dropped.
void Put16(std::string &out, uint32 v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string &out, uint32 v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The caller must make sure that s[at + 1] exists. Going through unsigned char keeps bytes of 0x80
// and above from sign-extending into the high bits.
uint32 Get16(const std::string &s, size_t at) {
    return static_cast<unsigned char>(s[at]) |
           static_cast<uint32>(static_cast<unsigned char>(s[at + 1])) << 8;
}

uint32 Get32(const std::string &s, size_t at) { return Get16(s, at) | Get16(s, at + 2) << 16; }

// Reads one body at s[pos, end) strictly by the format's rules; level is its
// nesting level, maxDepth the deepest nesting accepted.
class Reader {
  public:
    Reader(const std::string &s, uint32 maxDepth) : fS(s), fMaxDepth(maxDepth) {}

    // Needs pos <= end <= fS.size() and an out without fields, since duplicate names are looked up
    // there. On failure out may be partly filled, and depthOut is set only on success.
    bool Body(size_t pos, size_t end, uint32 level, MessageModel *out, uint32 *depthOut) {
        if (end - pos < 10) return false;
        out->what = Get32(fS, pos);
        const uint32 count = Get32(fS, pos + 4), depth = Get16(fS, pos + 8);
        // depth counts this body too, so its deepest level is level + depth - 1. With a limit of
        // 3, a body at level 2 may declare depth 2 but not 3. This also bounds the recursion
        // below.
        if (depth == 0 || depth + level > fMaxDepth + 1) return false;
        pos += 10;
        uint32 deepest = 0;
        for (uint32 i = 0; i < count; ++i) {
            if (end - pos < 14) return false;
            ModelField f;
            f.type = Get32(fS, pos);
            const uint32 items = Get32(fS, pos + 4);
            f.itemSize = Get32(fS, pos + 8);
            const uint32 nameSize = Get16(fS, pos + 12);
            pos += 14;
            // nameSize includes the terminator, so 1 means an empty name, which is accepted. Zero
            // must be ruled out before indexing nameSize - 1.
            if (nameSize == 0 || end - pos < nameSize || fS[pos + nameSize - 1] != '\0')
                return false;
            f.name = fS.substr(pos, nameSize - 1);
            pos += nameSize;
            if (f.name.find('\0') != std::string::npos || f.type == B_ANY_TYPE || items == 0 ||
                out->Field(f.name) != nullptr)
                return false;
            if (f.itemSize > 0 && f.type == B_MESSAGE_TYPE) return false;
            // Each pass consumes at least one byte or fails, so a huge item count ends when the
            // input runs out.
            for (uint32 k = 0; k < items; ++k) {
                // An itemSize of 0 means each item has its own 32-bit length in front.
                uint32 size = f.itemSize;
                if (size == 0) {
                    if (end - pos < 4) return false;
                    size = Get32(fS, pos);
                    pos += 4;
                }
                if (end - pos < size) return false;
                f.items.push_back(fS.substr(pos, size));
                if (!ValidItem(f.type, f.items.back())) return false;
                if (f.type == B_MESSAGE_TYPE) {
                    MessageModel inner;
                    uint32       innerDepth;
                    // The nested body is parsed in place with its own end, so it must fill exactly
                    // size bytes.
                    if (!Body(pos, pos + size, level + 1, &inner, &innerDepth)) return false;
                    deepest = std::max(deepest, innerDepth);
                }
                pos += size;
            }
            out->fields.push_back(f);
        }
        // Trailing bytes are refused, and the declared depth must match what was found: 1 without
        // nested messages, 2 when the deepest nested one has depth 1.
        if (pos != end || depth != deepest + 1) return false;
        *depthOut = depth;
        return true;
    }

  private:
    // Held by reference, so the string must outlive the reader.
    const std::string &fS;
    uint32             fMaxDepth;
};

}  // namespace

// The pointer refers into fields, so don't keep it across a change to them.
const ModelField *MessageModel::Field(const std::string &name) const {
    for (const ModelField &f : fields)
        if (f.name == name) return &f;
    return nullptr;
}

// For an existing name the stored itemSize decides and fixed is ignored: a field created fixed
// with a 4-byte item refuses a 5-byte one. Passing checkItem as false lets malformed items in.
status_t MessageModel::Add(const std::string &name, type_code type, const std::string &item,
                           bool fixed, bool checkItem) {
    if (checkItem && !ValidItem(type, item)) return B_BAD_VALUE;
    for (ModelField &f : fields) {
        if (f.name != name) continue;
        if (f.type != type) return B_BAD_TYPE;
        if (f.itemSize > 0 && item.size() != f.itemSize) return B_BAD_VALUE;
        f.items.push_back(item);
        return B_OK;
    }
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    // A fixed size of 0 would be indistinguishable from the variable-size marker.
    if (fixed && item.empty()) return B_BAD_VALUE;
    fields.push_back({name, type, fixed ? static_cast<uint32>(item.size()) : 0, {item}});
    return B_OK;
}

// Only the last field can grow. Adding a, b, a fails on the third call with B_BAD_VALUE, where Add
// would append to the first a.
status_t MessageModel::AddInRun(const std::string &name, type_code type, const std::string &item,
                                bool fixed, bool checkItem) {
    if (checkItem && !ValidItem(type, item)) return B_BAD_VALUE;
    if (!fields.empty() && fields.back().name == name) return Add(name, type, item, fixed, false);
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    if (fixed && item.empty()) return B_BAD_VALUE;
    // The last field was handled above, so a hit here is an earlier field whose run has ended.
    if (Field(name) != nullptr) return B_BAD_VALUE;
    return Add(name, type, item, fixed, false);
}

status_t MessageModel::Find(const std::string &name, type_code type, int32 index,
                            const std::string **item) const {
    const ModelField *f = Field(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    // B_ANY_TYPE matches whatever type is stored. A wrong type is reported ahead of a bad index.
    if (type != B_ANY_TYPE && type != f->type) return B_BAD_TYPE;
    if (index < 0 || static_cast<size_t>(index) >= f->items.size()) return B_BAD_INDEX;
    *item = &f->items[index];
    return B_OK;
}

// Drops the field with all its items; later fields move down one place, which shifts the indexes
// Info uses.
status_t MessageModel::Remove(const std::string &name) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != name) continue;
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
        return B_OK;
    }
    return B_NAME_NOT_FOUND;
}

// index counts matching fields only: with int32, string, int32 stored, B_INT32_TYPE and index 1
// give the third field.
status_t MessageModel::Info(type_code type, int32 index, const ModelField **field) const {
    int32 matches = 0;
    for (const ModelField &f : fields) {
        if (type != B_ANY_TYPE && f.type != type) continue;
        if (matches++ == index) {
            *field = &f;
            return B_OK;
        }
    }
    // With no match at all the answer is B_BAD_TYPE, even for B_ANY_TYPE on an empty message. A
    // negative index never matches.
    return matches == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

int32 MessageModel::CountNames(type_code type) const {
    int32 n = 0;
    for (const ModelField &f : fields) n += type == B_ANY_TYPE || f.type == type;
    return n;
}

// Takes each nested message's depth from the 16-bit word at offset 8 of its flattened body instead
// of parsing it, so such items must be at least 10 bytes long.
uint32 MessageModel::Depth() const {
    uint32 deepest = 0;
    for (const ModelField &f : fields)
        if (f.type == B_MESSAGE_TYPE)
            for (const std::string &item : f.items) deepest = std::max(deepest, Get16(item, 8));
    return deepest + 1;
}

// Writes the layout that Reader::Body parses; the two must change together.
std::string MessageModel::Body() const {
    std::string out;
    Put32(out, what);
    Put32(out, static_cast<uint32>(fields.size()));
    // Without the clamp, a nested depth of 0xFFFF would give 0x10000 here, which Put16 would store
    // as 0.
    Put16(out, std::min<uint32>(Depth(), 0xFFFF));
    for (const ModelField &f : fields) {
        Put32(out, f.type);
        Put32(out, static_cast<uint32>(f.items.size()));
        Put32(out, f.itemSize);
        Put16(out, static_cast<uint32>(f.name.size() + 1));
        out += f.name;
        out.push_back('\0');
        for (const std::string &item : f.items) {
            if (f.itemSize == 0) Put32(out, static_cast<uint32>(item.size()));
            out += item;
        }
    }
    return out;
}

std::string MessageModel::Flattened() const {
    std::string out = "SKMF";
    Put32(out, 1);
    return out + Body();
}

// The minimum of 18 is the 8-byte header plus the 10-byte start of a body, and is tested first so
// that Get32 stays in range. Parsing into a local leaves out untouched on failure.
status_t MessageModel::Unflatten(const std::string &bytes, MessageModel *out) {
    MessageModel read;
    uint32       depth;
    if (bytes.size() < 18 || bytes.compare(0, 4, "SKMF") != 0 || Get32(bytes, 4) != 1 ||
        !Reader(bytes, kMaxDepth).Body(8, bytes.size(), 1, &read, &depth))
        return B_BAD_DATA;
    *out = read;
    return B_OK;
}

// Clears out first, so a failure can leave it with the fields read so far. body must not live
// inside out, as the reset would destroy it.
bool MessageModel::FromBody(const std::string &body, MessageModel *out) {
    uint32 depth;
    *out = MessageModel();
    return Reader(body, 0xFFFF).Body(0, body.size(), 1, out, &depth);
}

// Checks whether body could sit at the given level without exceeding kMaxDepth; at level kMaxDepth
// only a body of depth 1 passes. The parsed result is discarded.
bool MessageModel::NestedBody(const std::string &body, uint32 level) {
    MessageModel read;
    uint32       depth;
    return Reader(body, kMaxDepth).Body(0, body.size(), level, &read, &depth);
}
