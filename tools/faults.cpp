// SPDX-License-Identifier: MIT
// What skorrel-inspect says about a file that the message reader refuses:
// one sentence for each rule of docs/message-format.md, filled in from the
// fault that BMessage::Unflatten reports and the bytes around it.
#include "inspect.h"

#include <MessageFormat.h>

namespace {

// Turns one fault into one sentence. The helpers decode fields straight out of the file at the
// positions the fault gives, with no bounds check of their own, so a case in text() may use only
// those whose bytes the broken rule still leaves readable.
class faultsentence {
  public:
    // Keeps a pointer and a reference, not copies: the file's bytes and the fault must outlive the
    // object.
    faultsentence(const std::string &bytes, const BMessage::FormatFault &f)
        : bytes(bytes.data()), size(bytes.size()), f(f) {}

    std::string text() const;

  private:
    // Positions count from the start of the file, not of the message body.
    uint16 u16(size_t at) const { return kit::Load16(bytes + at); }
    uint32 u32(size_t at) const { return kit::Load32(bytes + at); }
    // The byte at the fault: a compact message's mode.
    unsigned mode() const { return static_cast<unsigned char>(bytes[at()]); }
    size_t   at() const { return static_cast<size_t>(f.offset); }
    // For a nested message this is the byte after its size prefix, which bodyend() reads by
    // stepping back from here.
    size_t   body() const { return static_cast<size_t>(f.body); }
    // The start of the field header: type at 0, item count at 4, item size at 8, the name's size
    // in the last two bytes, then the name itself.
    size_t   field() const { return static_cast<size_t>(f.field); }
    // Where the body ends: the outermost at the end of the file, a nested
    // one where its item's recorded size says.
    size_t bodyend() const { return f.level == 1 ? size : body() + u32(body() - kit::kSizePrefix); }
    // Needs a complete body header, so it is of no use to the rule about a header cut short.
    uint32 fieldcount() const { return u32(body() + 4); }
    // The name's size closes the field header, two bytes before the name.
    size_t      namesize() const { return u16(field() + kit::kFieldHeader - 2); }
    // The caller gives the length because the recorded size counts the terminating zero: label()
    // takes one off, while a name without its terminator is quoted in full.
    std::string name(size_t length) const {
        return quote(bytes + field() + kit::kFieldHeader, length);
    }
    // field "name", for the rules about a field whose name was accepted.
    std::string label() const { return "field " + name(namesize() - 1); }
    // Items are numbered from 0 here, unlike the fields of a cut-short header, which are numbered
    // from 1.
    std::string item() const { return "item " + std::to_string(f.index); }

    // "1 byte follows", "2 bytes follow".
    static std::string following(size_t n) {
        return plural(n, "byte", "bytes") + (n == 1 ? " follows" : " follow");
    }
    // "the 1 byte that follows", "the 2 bytes that follow".
    static std::string thatfollow(size_t n) {
        return "the " + plural(n, "byte", "bytes") + (n == 1 ? " that follows" : " that follow");
    }

    const char                  *bytes;
    size_t                       size;
    const BMessage::FormatFault &f;
};

std::string faultsentence::text() const {
    const uint32 maxdepth = BMessage::kMaxNestingDepth;
    switch (f.rule) {
        case kit::kRuleMagic:
            // Has to come before the next test, which a fault at byte 0 of an empty file would
            // also pass.
            if (size == 0) return "the file is empty";
            // A fault at the very end means the signature matched as far as the file goes: "SK"
            // alone fails at byte 2, its size.
            if (at() == size) return "the file ends inside its \"SKMF\" signature";
            return "not a flattened message: it does not begin with \"SKMF\"";
        case kit::kRuleVersion:
            // Guards the read of the version at byte 4 just below.
            if (size < kit::kHeaderSize) return "the format version is cut short";
            return "format version " + std::to_string(u32(4)) +
                   " is not one this reader knows (it reads versions " +
                   std::to_string(kit::kVersion) + ", " + std::to_string(kit::kCompactVersion) +
                   " and " + std::to_string(kit::kWideVersion) + ")";
        case kit::kRuleSize:
            // Two causes share this rule, and the file's own size tells them apart: over the limit
            // for its version, or small enough itself but not once expanded.
            if (size > largestfile(u32(4))) return describetoolarge(u32(4));
            // Past the bytes whose fault the reader looks for, a malformed
            // version-3 file is refused as one that holds too much.
            return "the compact data expands past what a message may hold, or is malformed in "
                   "a way not looked for at this size";
        case kit::kRuleBodyHeader:
            return "the message header is cut short (" +
                   plural(bodyend() - body(), "byte", "bytes") + " of " +
                   std::to_string(kit::kBodyHeader) + ")";
        case kit::kRuleDepthRange:
            // The message's own level uses up part of the limit: were the limit 10, the outermost
            // message (level 1) could record 1 to 10, and one at level 3 only 1 to 8.
            return "a recorded nesting depth of " + std::to_string(u16(at())) + ", where 1 to " +
                   std::to_string(maxdepth - f.level + 1) + " levels are possible";
        case kit::kRuleFieldCount:
            return plural(fieldcount(), "field", "fields") + " cannot fit in " +
                   thatfollow(bodyend() - body() - kit::kBodyHeader);
        case kit::kRuleFieldHeader:
            // The index counts from 0, so index 0 reads as field 1.
            return "the header of field " + std::to_string(f.index + 1) + " of " +
                   std::to_string(fieldcount()) + " is cut short";
        case kit::kRuleAnyType:
            return "a field has the type 'ANYT', which no field may have";
        case kit::kRuleNameSize:
            return "a field name has the size 0";
        case kit::kRuleNameInside:
            return "a field name runs past the end of the data";
        case kit::kRuleNameZero:
            // Quotes just the characters before the zero byte: with the zero as the third
            // character the length is 2.
            return "the field name " + name(at() - field() - kit::kFieldHeader) +
                   "... holds a zero byte";
        case kit::kRuleNameEnd:
            return "the field name " + name(namesize()) + " is not terminated";
        case kit::kRuleCount:
            return label() + " has no items";
        case kit::kRuleMessageFixed:
            return label() + " holds messages as fixed-size items";
        case kit::kRuleItemsFit: {
            // An item size of 0 marks items that each carry their own size prefix, so 4 bytes is
            // the least one can take.
            const uint32 count = u32(field() + 4), itemsize = u32(field() + 8);
            return label() + ": " + plural(count, "item", "items") + " of " +
                   (itemsize > 0 ? plural(itemsize, "byte", "bytes") : "at least 4 bytes") +
                   (count == 1 ? " runs" : " run") + " past the end of the data";
        }
        case kit::kRuleItemSize:
            return label() + ": the size of " + item() + " is cut short";
        case kit::kRuleItemInside:
            // The fault lies at the item's size prefix, and what is left is counted after it: with
            // the body ending at 100, the fault at 60 and a prefix of 4 bytes, 36 are left.
            return label() + ": " + item() + " of " + plural(u32(at()), "byte", "bytes") +
                   " runs past the end (" +
                   plural(bodyend() - at() - kit::kSizePrefix, "byte", "bytes") + " left)";
        case kit::kRuleScalarSize: {
            // The type code is the first thing in the field header.
            const type_code type = u32(field());
            return label() + ": " + item() + " of type " + formatcode(type) + " has " +
                   plural(u32(at()), "byte", "bytes") + ", not " +
                   std::to_string(kit::ScalarSize(type));
        }
        case kit::kRuleStringEnd:
            return label() + ": string " + std::to_string(f.index) + " is not terminated";
        case kit::kRuleNestingLimit:
            return "messages nest deeper than " + std::to_string(maxdepth) + " levels";
        case kit::kRuleBodyEnd:
            // The fault is at the first byte after the last field, so the distance to the body's
            // end is the surplus.
            return following(bodyend() - at()) + " the last field" +
                   (f.level == 1 ? " of the message" : " of a nested message");
        case kit::kRuleDepth:
            // The recorded depth is read from the file, the other is the one the reader counted.
            return "the recorded nesting depth " + std::to_string(u16(at())) +
                   " differs from the " + std::to_string(f.depth) + " found";
        case kit::kRuleUniqueNames:
            return "a second " + label() + " in one message";
        case kit::kRuleCompactCut:
            // Measured to the end of the file, not with bodyend(), since compact data has no body
            // laid out as that expects.
            return "the compact data ends inside a message (" +
                   plural(size - at(), "byte", "bytes") + " left)";
        case kit::kRuleCompactMode:
            if (at() > 0 && mode() <= 1)
                return "the bits of a message written like the one before it have unused bits set";
            return mode() > 1 ? "a nested message has the unknown mode " + std::to_string(mode())
                              : "the first message of a field is written like the one "
                                "before it, which it does not have";
        case kit::kRuleCompactNesting:
            return "compact messages nest deeper than " + std::to_string(maxdepth) + " levels";
        case kit::kRuleCompactExpansion:
            return "the compact data expands to more than " +
                   std::to_string(kit::kExpansionFactor) +
                   " times its size, which no flattened message does";
        case kit::kRuleCompactTrailing:
            return following(size - at()) + " the compact message";
        default:
            // Keeps a rule without a sentence here reportable by its number.
            return "the message reader refuses it (rule " + std::to_string(f.rule) + ")";
    }
}

}  // namespace

// Any version but the wide one, unknown ones included, gets the limit of a signed 32-bit size,
// 2147483647 bytes. The result is 64 bits wide so that either limit compares with a file size
// without being cut.
uint64 largestfile(uint32 version) {
    return version == kit::kWideVersion ? kit::kMaxWideSize : uint64{INT32_MAX};
}

// Needs only the version, not the file's bytes, and takes the limit from largestfile() so that the
// number told is the one tested.
std::string describetoolarge(uint32 version) {
    return "the file is larger than the " + std::to_string(largestfile(version)) +
           " bytes a version-" + std::to_string(version) + " flattened message may take";
}

namespace {

bool compact(const std::string &bytes) {
    // Too short to hold a version counts as not compact, which leaves such a file to the sentences
    // about its header.
    if (bytes.size() < kit::kHeaderSize) return false;
    const uint32 version = kit::Load32(bytes.data() + 4);
    return version == kit::kCompactVersion || version == kit::kWideVersion;
}

}  // namespace

// Decides first which bytes the fault's offset refers to. The range test relies on the message
// rules being numbered without a gap from the body header to the unique names, with the compact
// rules outside it; a rule added between them is taken as one of the expanded form.
std::string describefault(const std::string &bytes, const BMessage::FormatFault &fault) {
    // A compact file's faults of the message rules lie in the version-1
    // form it expands to, which only the reader holds.
    if (compact(bytes) && fault.rule >= kit::kRuleBodyHeader && fault.rule <= kit::kRuleUniqueNames)
        return "the version-1 form that the compact data expands to breaks rule " +
               std::to_string(fault.rule) + " of the message format at its byte " +
               std::to_string(fault.offset);
    // The temporary lives until text() has returned a string of its own, so nothing refers to it
    // afterwards.
    const std::string sentence = faultsentence(bytes, fault).text();
    // Nothing to point at in an empty file.
    if (bytes.empty()) return sentence;
    return sentence + " at byte " + std::to_string(fault.offset);
}
