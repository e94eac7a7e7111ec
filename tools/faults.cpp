// SPDX-License-Identifier: MIT
// What skorrel-inspect says about a file that the message reader refuses:
// one sentence for each rule of docs/message-format.md, filled in from the
// fault that BMessage::Unflatten reports and the bytes around it.
#include "inspect.h"

namespace {

class faultsentence {
  public:
    faultsentence(const std::string &bytes, const BMessage::FormatFault &f)
        : bytes(reinterpret_cast<const unsigned char *>(bytes.data())), size(bytes.size()), f(f) {}

    std::string text() const;

  private:
    uint16 u16(size_t at) const { return static_cast<uint16>(bytes[at] | bytes[at + 1] << 8); }
    uint32 u32(size_t at) const {
        return static_cast<uint32>(bytes[at]) | static_cast<uint32>(bytes[at + 1]) << 8 |
               static_cast<uint32>(bytes[at + 2]) << 16 | static_cast<uint32>(bytes[at + 3]) << 24;
    }
    size_t at() const { return static_cast<size_t>(f.offset); }
    size_t body() const { return static_cast<size_t>(f.body); }
    size_t field() const { return static_cast<size_t>(f.field); }
    // Where the body ends: the outermost at the end of the file, a nested
    // one where its item's recorded size says.
    size_t      bodyend() const { return f.level == 1 ? size : body() + u32(body() - 4); }
    uint32      fieldcount() const { return u32(body() + 4); }
    size_t      namesize() const { return u16(field() + 12); }
    std::string name(size_t length) const {
        return quote(reinterpret_cast<const char *>(bytes + field() + 14), length);
    }
    // field "name", for the rules about a field whose name was accepted.
    std::string label() const { return "field " + name(namesize() - 1); }
    std::string item() const { return "item " + std::to_string(f.index); }

    // "1 byte follows", "2 bytes follow".
    static std::string following(size_t n) {
        return plural(n, "byte", "bytes") + (n == 1 ? " follows" : " follow");
    }
    // "the 1 byte that follows", "the 2 bytes that follow".
    static std::string thatfollow(size_t n) {
        return "the " + plural(n, "byte", "bytes") + (n == 1 ? " that follows" : " that follow");
    }

    const unsigned char         *bytes;
    size_t                       size;
    const BMessage::FormatFault &f;
};

// The expansion a compact file may have, as the reader bounds it.
constexpr uint32 compactexpansion = 8;

std::string faultsentence::text() const {
    const uint32 maxdepth = BMessage::kMaxNestingDepth;
    switch (f.rule) {
        case 1:
            if (size == 0) return "the file is empty";
            if (at() == size) return "the file ends inside its \"SKMF\" signature";
            return "not a flattened message: it does not begin with \"SKMF\"";
        case 2:
            if (size < 8) return "the format version is cut short";
            return "format version " + std::to_string(u32(4)) +
                   " is not one this reader knows (it reads versions 1 and 2)";
        case 3:
            return describetoolarge();
        case 4:
            return "the message header is cut short (" +
                   plural(bodyend() - body(), "byte", "bytes") + " of 10)";
        case 5:
            return "a recorded nesting depth of " + std::to_string(u16(at())) + ", where 1 to " +
                   std::to_string(maxdepth - f.level + 1) + " levels are possible";
        case 6:
            return plural(fieldcount(), "field", "fields") + " cannot fit in " +
                   thatfollow(bodyend() - body() - 10);
        case 7:
            return "the header of field " + std::to_string(f.index + 1) + " of " +
                   std::to_string(fieldcount()) + " is cut short";
        case 8:
            return "a field has the type 'ANYT', which no field may have";
        case 9:
            return "a field name has the size 0";
        case 10:
            return "a field name runs past the end of the data";
        case 11:
            return "the field name " + name(at() - field() - 14) + "... holds a zero byte";
        case 12:
            return "the field name " + name(namesize()) + " is not terminated";
        case 13:
            return label() + " has no items";
        case 14:
            return label() + " holds messages as fixed-size items";
        case 15: {
            const uint32 count = u32(field() + 4), itemsize = u32(field() + 8);
            return label() + ": " + plural(count, "item", "items") + " of " +
                   (itemsize > 0 ? plural(itemsize, "byte", "bytes") : "at least 4 bytes") +
                   (count == 1 ? " runs" : " run") + " past the end of the data";
        }
        case 16:
            return label() + ": the size of " + item() + " is cut short";
        case 17:
            return label() + ": " + item() + " of " + plural(u32(at()), "byte", "bytes") +
                   " runs past the end (" + plural(bodyend() - at() - 4, "byte", "bytes") +
                   " left)";
        case 18: {
            const type_code type = u32(field());
            return label() + ": " + item() + " of type " + formatcode(type) + " has " +
                   plural(u32(at()), "byte", "bytes") + ", not " + std::to_string(sizeoftype(type));
        }
        case 19:
            return label() + ": string " + std::to_string(f.index) + " is not terminated";
        case 20:
            return "messages nest deeper than " + std::to_string(maxdepth) + " levels";
        case 21:
            return following(bodyend() - at()) + " the last field" +
                   (f.level == 1 ? " of the message" : " of a nested message");
        case 22:
            return "the recorded nesting depth " + std::to_string(u16(at())) +
                   " differs from the " + std::to_string(f.depth) + " found";
        case 23:
            return "a second " + label() + " in one message";
        case 24:
            return "the compact data ends inside a message (" +
                   plural(size - at(), "byte", "bytes") + " left)";
        case 25:
            if (at() > 0 && bytes[at()] <= 1)
                return "the bits of a message written like the one before it have unused bits set";
            return bytes[at()] > 1
                       ? "a nested message has the unknown mode " + std::to_string(bytes[at()])
                       : "the first message of a field is written like the one "
                         "before it, which it does not have";
        case 26:
            return "compact messages nest deeper than " + std::to_string(maxdepth) + " levels";
        case 27:
            return "the compact data expands to more than " + std::to_string(compactexpansion) +
                   " times its size, which no flattened message does";
        case 28:
            return following(size - at()) + " the compact message";
        default:
            return "the message reader refuses it (rule " + std::to_string(f.rule) + ")";
    }
}

}  // namespace

std::string describetoolarge() {
    return "the file is larger than the " + std::to_string(INT32_MAX) +
           " bytes a flattened message may take";
}

std::string describefault(const std::string &bytes, const BMessage::FormatFault &fault) {
    // A compact file's faults of the message rules lie in the version-1
    // form it expands to, which only the reader holds.
    if (bytes.size() >= 8 && bytes[4] == 2 && fault.rule >= 4 && fault.rule <= 23)
        return "the version-1 form that the compact data expands to breaks rule " +
               std::to_string(fault.rule) + " of the message format at its byte " +
               std::to_string(fault.offset);
    const std::string sentence = faultsentence(bytes, fault).text();
    // Nothing to point at in an empty file.
    if (bytes.empty()) return sentence;
    return sentence + " at byte " + std::to_string(fault.offset);
}
