// SPDX-License-Identifier: MIT
// The message tree: every field of a message with its type, item count and
// values, nested messages indented under the field that holds them.
#include "body.h"
#include "inspect.h"
#include "textout.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Bytes of a vertex component, and the components of a vertex.
constexpr size_t vertexsize = kinds::kBytesPerVertex;
constexpr size_t componentsize = vertexsize / 3;

// Indentation stops growing at this many levels, so that deep nesting cannot
// multiply the size of the tree; a deeper line starts with its level instead.
constexpr int indentlevels = 16;

// Two spaces a level: depth 3 gives 6 spaces, while depth 20 gives 32 spaces and then "(20) ".
std::string indent(int depth) {
    std::string text(2 * static_cast<size_t>(std::min(depth, indentlevels)), ' ');
    if (depth > indentlevels) text += "(" + std::to_string(depth) + ") ";
    return text;
}

// The indentation of each depth, made once: a large tree has millions of lines.
std::string_view indentof(int depth) {
    static std::vector<std::string> made;
    while (made.size() <= static_cast<size_t>(depth))
        made.push_back(indent(static_cast<int>(made.size())));
    return made[static_cast<size_t>(depth)];
}

// A vertex component as formatfloat writes it, without a string of its own
// when it is finite: the tree of a large scene has millions of them.
void putcomponent(textout &out, float value) {
    if (std::isfinite(value))
        out.number(value);
    else
        out.put(formatfloat(value));
}

// The text of a type or what code: 'KQn_' when its four characters are
// printable, else 0x4B516E5F. The tools have always shown the number in
// upper-case hex, where the platform layer's listing uses lower case.
constexpr size_t codetextsize = 10;

size_t codetext(uint32 code, char (&text)[codetextsize]) {
    char four[4];
    if (kit::CodeCharacters(code, four)) {
        text[0] = '\'';
        std::memcpy(text + 1, four, sizeof four);
        text[5] = '\'';
        return 6;
    }
    static const char digits[] = "0123456789ABCDEF";
    text[0] = '0';
    text[1] = 'x';
    for (int i = 0; i < 8; ++i) text[2 + i] = digits[(code >> (28 - 4 * i)) & 15];
    return codetextsize;
}

void putcode(textout &out, uint32 code) {
    char text[codetextsize];
    out.put(std::string_view(text, codetext(code, text)));
}

void putquoted(textout &out, const char *bytes, size_t size) {
    quotedpieces(bytes, size, [&](std::string_view piece) { out.put(piece); });
}

// Pads with zeros to the given number of digits, so the width shows the size of the value. The
// longest text, "0x" and 16 digits, fits the buffer.
std::string hexbits(uint64 bits, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*" PRIX64, digits, bits);
    return text;
}

// The sign, kind and bit pattern of a non-finite value: "-inf:0xFF800000".
template <typename T, typename Bits>
std::string formatnonfinite(T value) {
    // Bits must be an unsigned integer as wide as T, since memcpy copies the size of Bits. Each
    // byte makes two hex digits: 8 for a float, 16 for a double.
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::string kind = std::isnan(value) ? "nan" : "inf";
    return (std::signbit(value) ? "-" : "") + kind + ":" +
           hexbits(bits, static_cast<int>(2 * sizeof bits));
}

// Finite values get the shortest exact text. The others also show their bits, because two NaNs can
// differ in bits that the word "nan" would hide.
template <typename T, typename Bits>
std::string formatreal(T value) {
    return std::isfinite(value) ? shortest(value) : formatnonfinite<T, Bits>(value);
}

template <typename T>
std::string integertext(const unsigned char *p) {
    return std::to_string(kit::DecodeNumber<T>(chars(p)));
}

}  // namespace

bool itemtext(type_code type, const unsigned char *p, size_t size, std::string *text) {
    const uint32 fixed = kit::ScalarSize(type);
    if (fixed > 0 && size != fixed) return false;
    switch (type) {
        case B_STRING_TYPE:
            if (size > 0 && p[size - 1] == '\0') --size;
            *text = quote(reinterpret_cast<const char *>(p), size);
            return true;
        case B_BOOL_TYPE:
            *text = p[0] != 0 ? "true" : "false";
            return true;
        case B_INT8_TYPE:
            *text = integertext<int8>(p);
            return true;
        case B_INT16_TYPE:
            *text = integertext<int16>(p);
            return true;
        case B_INT32_TYPE:
            *text = integertext<int32>(p);
            return true;
        case B_INT64_TYPE:
            *text = integertext<int64>(p);
            return true;
        case B_UINT8_TYPE:
            *text = integertext<uint8>(p);
            return true;
        case B_UINT16_TYPE:
            *text = integertext<uint16>(p);
            return true;
        case B_UINT32_TYPE:
            *text = integertext<uint32>(p);
            return true;
        case B_UINT64_TYPE:
            *text = integertext<uint64>(p);
            return true;
        case B_FLOAT_TYPE:
            *text = formatfloat(floatat(p));
            return true;
        case B_DOUBLE_TYPE:
            *text = formatdouble(kit::DecodeNumber<double>(chars(p)));
            return true;
        default:
            return false;
    }
}

namespace {

void printbody(textout &out, const unsigned char *body, size_t size, int depth);

// The head line of a message, after its lead, with its "Name" when it has
// one, so that a named node or mesh can be found in the tree by its name.
void putmessagetext(textout &out, uint32 what, uint32 fields, const std::string_view *name) {
    out.put("message ");
    putcode(out, what);
    out.put(", ");
    out.number(fields);
    out.put(fields == 1 ? " field" : " fields");
    if (name != nullptr) {
        out.put(", named ");
        putquoted(out, name->data(), name->size());
    }
    out.put('\n');
}

void printhex(textout &out, const unsigned char *bytes, size_t size, int depth) {
    static const char digits[] = "0123456789abcdef";
    for (size_t row = 0; row < size; row += 16) {
        char      offset[32];
        const int length = std::snprintf(offset, sizeof offset, "%04zx ", row);
        out.put(indentof(depth));
        out.put(std::string_view(offset, static_cast<size_t>(length)));
        for (size_t i = row; i < row + 16 && i < size; ++i) {
            const char byte[3] = {' ', digits[bytes[i] >> 4], digits[bytes[i] & 15]};
            out.put(std::string_view(byte, sizeof byte));
        }
        out.put('\n');
    }
}

// A "Coords" block, after its lead: its vertices, or its bytes when they
// are not whole vertices.
void printblock(textout &out, bool coords, const unsigned char *bytes, size_t size, int depth) {
    size_t n = wholevertices(coords, size);
    out.number(size);
    out.put(size == 1 ? " byte" : " bytes");
    if (n > 0) {
        out.put(", ");
        out.number(n);
        out.put(n == 1 ? " vertex\n" : " vertices\n");
        for (size_t v = 0; v < n; ++v) {
            const unsigned char *p = bytes + v * vertexsize;
            out.put(indentof(depth));
            out.put('[');
            out.number(v);
            out.put("] (");
            putcomponent(out, floatat(p));
            out.put(", ");
            putcomponent(out, floatat(p + componentsize));
            out.put(", ");
            putcomponent(out, floatat(p + 2 * componentsize));
            out.put(")\n");
        }
        return;
    }
    if (coords && size > 0) out.put(", not a whole number of vertices");
    out.put('\n');
    printhex(out, bytes, size, depth);
}

// Prints an item of the field after its lead, and what it holds below it
// at depth. text is the room for the text of an item on one line.
void printitem(textout &out, const char *name, type_code type, const unsigned char *data,
               size_t size, int depth, std::string *text) {
    // Strings are most of the items of a scene: written where they lie.
    if (type == B_STRING_TYPE) {
        if (size > 0 && data[size - 1] == '\0') --size;
        putquoted(out, chars(data), size);
        out.put('\n');
    } else if (itemtext(type, data, size, text)) {
        out.put(*text);
        out.put('\n');
    } else if (type == B_MESSAGE_TYPE) {
        printbody(out, data, size, depth);
    } else {
        printblock(out, iscoords(name, type), data, size, depth);
    }
}

// Prints a field whose items item(i, &data, &size) gives in order; tick,
// for the outermost message only, counts each item printed.
template <typename Items>
void printfield(textout &out, const char *name, type_code type, uint32 count, int depth, Items item,
                ticker *tick = nullptr) {
    std::string          text;
    const unsigned char *data = nullptr;
    size_t               size = 0;
    out.put(indentof(depth));
    putquoted(out, name, std::strlen(name));
    out.put(' ');
    putcode(out, type);
    out.put(' ');
    out.put(nameoftype(type));
    if (count == 1) {
        out.put(": ");
        item(0, &data, &size);
        printitem(out, name, type, data, size, depth + 1, &text);
        if (tick != nullptr) tick->tick();
        return;
    }
    out.put(", ");
    out.number(count);
    out.put(" items\n");
    for (uint32 i = 0; i < count; ++i) {
        out.put(indentof(depth + 1));
        out.put('[');
        out.number(i);
        out.put("] ");
        item(i, &data, &size);
        printitem(out, name, type, data, size, depth + 2, &text);
        if (tick != nullptr) tick->tick();
    }
}

// The first item of a string field "Name", when the body has one.
bool bodyname(const unsigned char *body, size_t size, std::string_view *name) {
    bodyfields fields(body, size);
    bodyfield  f;
    while (fields.next(&f)) {
        if (f.type != B_STRING_TYPE || std::strcmp(f.name, "Name") != 0) continue;
        const size_t length = kit::Load32(chars(f.items));
        const char  *text = chars(f.items + kit::kSizePrefix);
        *name =
            std::string_view(text, length > 0 && text[length - 1] == '\0' ? length - 1 : length);
        return true;
    }
    return false;
}

void printbody(textout &out, const unsigned char *body, size_t size, int depth) {
    bodyfields       fields(body, size);
    std::string_view name;
    const bool       named = bodyname(body, size, &name);
    putmessagetext(out, fields.what, fields.fields, named ? &name : nullptr);
    eachbodyfield(body, size, [&](const char *field, type_code type, uint32 count, auto items) {
        printfield(out, field, type, count, depth, items);
    });
}

}  // namespace

float floatat(const unsigned char *p) { return kit::DecodeNumber<float>(chars(p)); }

const char *nameoftype(type_code type) {
    const char *name = kit::TypeName(type);
    return name != nullptr ? name : "data";
}

// Reads the raw item, so its length comes from the stored size and zero bytes inside the text
// survive.
std::string stringitem(const BMessage &m, const char *name, int32 i) {
    const void *data = nullptr;
    int32       size = 0;
    m.FindData(name, B_STRING_TYPE, i, &data, &size);
    size_t      length = size > 0 ? static_cast<size_t>(size) : 0;
    const char *bytes = static_cast<const char *>(data);
    // Drops one closing zero byte, if there is one: the bytes 'a', 0 give "a", and 'a', 0, 0 keep
    // one zero byte, which quote then shows as \x00.
    if (length > 0 && bytes[length - 1] == '\0') --length;
    return std::string(bytes, length);
}

// Both must match: a field named "Coords" of another type is printed by that type.
bool iscoords(const char *name, type_code type) {
    return type == B_RAW_TYPE && std::strcmp(name, "Coords") == 0;
}

// Never rounds down: 24 bytes give 2, but 25 give 0, so no leftover bytes are dropped without
// notice.
size_t wholevertices(bool coords, size_t size) {
    return coords && size % vertexsize == 0 ? size / vertexsize : 0;
}

// Visits the fields in index order, once for each field and not for each item. An index for which
// GetInfo fails is skipped and the walk goes on.
void eachfield(const BMessage                                            &m,
               const std::function<void(const char *, type_code, int32)> &visit) {
    int32 fields = m.CountNames(B_ANY_TYPE);
    for (int32 i = 0; i < fields; ++i) {
        const char *name = nullptr;
        type_code   type = 0;
        int32       count = 0;
        if (m.GetInfo(B_ANY_TYPE, i, &name, &type, &count) == B_OK) visit(name, type, count);
    }
}

std::string formatcode(uint32 code) {
    char         text[codetextsize];
    const size_t length = codetext(code, text);
    return std::string(text, length);
}

// std::to_chars without a format gives the fewest digits that read back as
// the same bits, in fixed notation unless exponent notation is shorter: 10,
// 16777216, 1e-07, 3.4028235e+38. Plain text, whatever the locale.
namespace {
template <typename T>
std::string shortestof(T value) {
    // Room enough for the shortest form of any float or double, so the result's error code is not
    // looked at. to_chars writes no closing zero; the string is therefore cut at result.ptr.
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}
}  // namespace

// For a non-finite value these give no bit pattern; formatfloat and formatdouble do.
std::string shortest(float value) { return shortestof(value); }
std::string shortest(double value) { return shortestof(value); }

std::string formatfloat(float value) { return formatreal<float, uint32>(value); }
std::string formatdouble(double value) { return formatreal<double, uint64>(value); }

std::string quote(const char *bytes, size_t size) {
    std::string text;
    text.reserve(size + 2);
    quotedpieces(bytes, size, [&](std::string_view piece) { text += piece; });
    return text;
}

// Only 1 takes the singular, so zero reads "0 bytes".
std::string plural(uint64 n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void printtree(std::FILE *file, const BMessage &message, progress *shown) {
    uint64 items = 0;
    eachfield(message, [&](const char *, type_code, int32 count) { items += uint64(count); });
    ticker                 tick(shown, items);
    textout                out(file);
    const std::string      name = stringitem(message, "Name", 0);
    const std::string_view named = name;
    putmessagetext(out, message.what, static_cast<uint32>(message.CountNames(B_ANY_TYPE)),
                   message.HasData("Name", B_STRING_TYPE) ? &named : nullptr);
    // The outermost message through its interface; each message it holds
    // from the body FindData hands out for it.
    eachmessagefield(message, [&](const char *field, type_code type, uint32 count, auto items) {
        printfield(out, field, type, count, 1, items, &tick);
    });
}
