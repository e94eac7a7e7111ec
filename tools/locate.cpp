// Finds where a file stops being a flattened message, so that the error can
// name the problem and its byte offset; the message reader itself only says
// that it refuses the bytes. Follows the byte form of docs/message-format.md:
//
//   file    "SKMF", version (u32 = 1), body
//   body    what (u32), field count (u32), depth (u16), the fields
//   field   type (u32), item count (u32), item size (u32, 0 = variable),
//           name size (u16, with the terminator), name, then the items:
//           count * item size bytes, or for each item its size (u32) and bytes
//
// All numbers little-endian; a message item is a body. Every length is
// checked against what is left before it is used.
#include "inspect.h"

#include <set>

namespace {

const unsigned char magic[4] = {'S', 'K', 'M', 'F'};
constexpr uint32    formatversion = 1;
constexpr size_t    fileheader = 8;
// Sums of the fixed parts: a body header takes 4 + 4 + 2 = 10 bytes, a field header up to the name
// 4 + 4 + 4 + 2 = 14.
constexpr size_t    bodyheader = 10;
constexpr size_t    fieldheader = 14;
constexpr size_t    sizeprefix = 4;
constexpr uint32    maxdepth = BMessage::kMaxNestingDepth;

// Walks the bytes from front to back by recursion. A check returns true to go on or, through
// failat, records a fault and returns false, which the callers pass straight up, so the first
// fault met is the one reported. Offsets count from the start of the file, in nested messages too.
class walker {
  public:
    walker(const char *bytes, size_t size)
        : bytes(reinterpret_cast<const unsigned char *>(bytes)), size(size) {}

    fault check() {
        file();
        return found;
    }

  private:
    bool file() {
        if (size == 0) return failat(0, "the file is empty");
        // Compares just the bytes present, so a file holding only "SK" passes here and is reported
        // below as cut short at offset 2, while "SX" is refused as not a flattened message.
        for (size_t i = 0; i < sizeof magic && i < size; ++i)
            if (bytes[i] != magic[i])
                return failat(0, "not a flattened message: it does not begin with \"SKMF\"");
        if (size < sizeof magic) return failat(size, "the file ends inside its \"SKMF\" signature");
        if (size < fileheader) return failat(sizeof magic, "the format version is cut short");
        uint32 version = u32(sizeof magic);
        if (version != formatversion)
            return failat(sizeof magic, "format version " + std::to_string(version) +
                                            " is not one this reader knows (it reads version " +
                                            std::to_string(formatversion) + ")");
        uint32 depth = 0;
        return body(fileheader, size, 1, &depth);
    }

    // Neither this nor u32 checks its range: the caller must have made sure that the bytes are
    // there. Building the number byte by byte keeps it independent of the host's byte order and
    // alignment.
    uint16 u16(size_t at) const { return static_cast<uint16>(bytes[at] | bytes[at + 1] << 8); }
    uint32 u32(size_t at) const {
        return static_cast<uint32>(bytes[at]) | static_cast<uint32>(bytes[at + 1]) << 8 |
               static_cast<uint32>(bytes[at + 2]) << 16 | static_cast<uint32>(bytes[at + 3]) << 24;
    }

    bool failat(size_t offset, const std::string &problem) {
        found.problem = problem;
        found.offset = offset;
        return false;
    }

    // "1 byte follows", "2 bytes follow".
    static std::string following(size_t n) {
        return plural(n, "byte", "bytes") + (n == 1 ? " follows" : " follow");
    }
    // "the 1 byte that follows", "the 2 bytes that follow".
    static std::string thatfollow(size_t n) {
        return "the " + plural(n, "byte", "bytes") + (n == 1 ? " that follows" : " that follow");
    }

    std::string fieldname(size_t at, size_t length) const {
        return quote(reinterpret_cast<const char *>(bytes + at), length);
    }

    // The message body in [start, end), at nesting level (1 for the outermost).
    bool body(size_t start, size_t end, uint32 level, uint32 *depthout) {
        if (end - start < bodyheader)
            return failat(start, "the message header is cut short (" +
                                     plural(end - start, "byte", "bytes") + " of " +
                                     std::to_string(bodyheader) + ")");
        uint32 fields = u32(start + 4);
        uint32 depth = u16(start + 8);
        // Level 1 may use all maxdepth levels, the innermost level just 1. variableitem refuses to
        // go below maxdepth, so level is at most maxdepth and the unsigned subtraction cannot
        // wrap.
        if (depth == 0 || depth > maxdepth - level + 1)
            return failat(start + 8, "a recorded nesting depth of " + std::to_string(depth) +
                                         ", where 1 to " + std::to_string(maxdepth - level + 1) +
                                         " levels are possible");
        size_t pos = start + bodyheader;
        // The smallest field takes 16 bytes: the 14-byte header, a name of just its terminator and
        // one 1-byte item. With 47 bytes left, at most 2 fields fit. Dividing avoids a product
        // that could overflow, and a huge count is refused before the loop starts.
        if (fields > (end - pos) / (fieldheader + 2))
            return failat(start + 4, plural(fields, "field", "fields") + " cannot fit in " +
                                         thatfollow(end - pos));
        std::set<std::string> names;
        uint32                deepest = 0;
        for (uint32 i = 0; i < fields; ++i)
            if (!field(&pos, end, level, i, fields, &names, &deepest)) return false;
        // Fields must fill the body exactly; for a nested message end is the end of its item, so
        // spare bytes inside the item are caught here.
        if (pos != end)
            return failat(pos, following(end - pos) + " the last field" +
                                   (level == 1 ? " of the message" : " of a nested message"));
        // A message without nested ones leaves deepest at 0 and must record 1; one whose deepest
        // nested message records 2 must record 3. The test has to wait until the fields are read.
        if (depth != deepest + 1)
            return failat(start + 8, "the recorded nesting depth " + std::to_string(depth) +
                                         " differs from the " + std::to_string(deepest + 1) +
                                         " found");
        *depthout = depth;
        return true;
    }

    bool field(size_t *pos, size_t end, uint32 level, uint32 index, uint32 fields,
               std::set<std::string> *names, uint32 *deepest) {
        size_t at = *pos;
        if (end - at < fieldheader)
            return failat(at, "the header of field " + std::to_string(index + 1) + " of " +
                                  std::to_string(fields) + " is cut short");
        type_code type = u32(at);
        uint32    count = u32(at + 4);
        uint32    itemsize = u32(at + 8);
        size_t    namesize = u16(at + 12);
        size_t    name = at + fieldheader;
        if (type == B_ANY_TYPE)
            return failat(at, "a field has the type 'ANYT', which no field may have");
        if (namesize == 0) return failat(at + 12, "a field name has the size 0");
        // The header check above guarantees name <= end, so the subtraction cannot wrap.
        if (namesize > end - name)
            return failat(name, "a field name runs past the end of the data");
        // Looks at the name without its last byte, which is tested separately: for a size of 3,
        // bytes 0 and 1 must not be zero and byte 2 must be.
        for (size_t k = 0; k + 1 < namesize; ++k)
            if (bytes[name + k] == 0)
                return failat(name + k,
                              "the field name " + fieldname(name, k) + "... holds a zero byte");
        if (bytes[name + namesize - 1] != 0)
            return failat(name + namesize - 1,
                          "the field name " + fieldname(name, namesize) + " is not terminated");
        std::string label = "field " + fieldname(name, namesize - 1);
        // The set belongs to one body, so a nested message may reuse a name of its parent.
        if (!names->insert(std::string(reinterpret_cast<const char *>(bytes + name), namesize))
                 .second)
            return failat(at, "a second " + label + " in one message");
        if (count == 0) return failat(at + 4, label + " has no items");
        *pos = name + namesize;
        if (itemsize > 0) return fixeditems(pos, end, at, label, type, count, itemsize);
        // Each item takes at least its 4-byte size, so a count too large for the data ends the
        // loop with a fault at the first missing size.
        for (uint32 k = 0; k < count; ++k)
            if (!variableitem(pos, end, level, label, type, k, deepest)) return false;
        return true;
    }

    bool fixeditems(size_t *pos, size_t end, size_t at, const std::string &label, type_code type,
                    uint32 count, uint32 itemsize) {
        if (type == B_MESSAGE_TYPE)
            return failat(at + 8, label + " holds messages as fixed-size items");
        // itemsize is above 0 here, as field sends 0 to variableitem. Dividing avoids the 32-bit
        // product: 65536 items of 65536 bytes would wrap to 0 and seem to fit. With 10 bytes left
        // and items of 4, a count of 3 is refused.
        if (count > (end - *pos) / itemsize)
            return failat(*pos, label + ": " + plural(count, "item", "items") + " of " +
                                    plural(itemsize, "byte", "bytes") +
                                    (count == 1 ? " runs" : " run") + " past the end of the data");
        for (uint32 k = 0; k < count; ++k, *pos += itemsize)
            if (!item(*pos, itemsize, at + 8, label, type, k)) return false;
        return true;
    }

    bool variableitem(size_t *pos, size_t end, uint32 level, const std::string &label,
                      type_code type, uint32 k, uint32 *deepest) {
        size_t at = *pos;
        if (end - at < sizeprefix)
            return failat(at, label + ": the size of item " + std::to_string(k) + " is cut short");
        uint32 itemsize = u32(at);
        *pos = at + sizeprefix;
        // pos now stands after the size prefix, which the check above proved to be there; the
        // fault is still placed at the prefix, where the size is recorded.
        if (itemsize > end - *pos)
            return failat(at, label + ": item " + std::to_string(k) + " of " +
                                  plural(itemsize, "byte", "bytes") + " runs past the end (" +
                                  plural(end - *pos, "byte", "bytes") + " left)");
        if (!item(*pos, itemsize, at, label, type, k)) return false;
        if (type == B_MESSAGE_TYPE) {
            // Bounds the recursion and must come before body, whose depth arithmetic relies on
            // level not exceeding maxdepth.
            if (level >= maxdepth)
                return failat(*pos,
                              "messages nest deeper than " + std::to_string(maxdepth) + " levels");
            uint32 depth = 0;
            if (!body(*pos, *pos + itemsize, level + 1, &depth)) return false;
            if (depth > *deepest) *deepest = depth;
        }
        *pos += itemsize;
        return true;
    }

    // One item's own bytes; sizeat is where its size is recorded.
    bool item(size_t at, uint32 itemsize, size_t sizeat, const std::string &label, type_code type,
              uint32 k) {
        uint32 scalar = sizeoftype(type);
        if (scalar != 0 && itemsize != scalar)
            return failat(sizeat, label + ": item " + std::to_string(k) + " of type " +
                                      formatcode(type) + " has " +
                                      plural(itemsize, "byte", "bytes") + ", not " +
                                      std::to_string(scalar));
        // The zero size is tested first, or the index would point before the item. An empty string
        // still needs its terminator, so its smallest size is 1.
        if (type == B_STRING_TYPE && (itemsize == 0 || bytes[at + itemsize - 1] != 0))
            return failat(itemsize == 0 ? sizeat : at + itemsize - 1,
                          label + ": string " + std::to_string(k) + " is not terminated");
        return true;
    }

    const unsigned char *bytes;
    size_t               size;
    fault                found;
};

}  // namespace

// found is not written when the bytes pass, so the caller then gets a fault in its initial state.
fault locatefault(const char *bytes, size_t size) { return walker(bytes, size).check(); }
