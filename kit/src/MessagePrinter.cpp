// SPDX-License-Identifier: MIT
// PrintToStream: a readable listing of a message, bounded in size however
// deep it nests.
#include "MessageContent.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>

using namespace kit;

namespace {

void FourCC(std::ostream &out, uint32 code) {
    char c[4];
    char text[16];
    if (CodeCharacters(code, c))
        std::snprintf(text, sizeof text, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
    out << text;
}

// Goes by size rather than stopping at a zero byte, so a zero inside the string shows as \x00.
// Each byte of a multi-byte character is escaped separately.
void PrintQuoted(std::ostream &out, const char *s, uint32 size) {
    out << '"';
    for (uint32 i = 0; i < size; ++i) {
        // Without the unsigned conversion, a byte such as 0xE9 could be sign-extended and would
        // neither compare nor format as 0xe9.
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

// Declared ahead because PrintItem and PrintBody call each other for nested messages.
void PrintBody(std::ostream &out, const char *body, uint32 size, uint32 depth, uint32 level);

// Indentation stops growing at kIndentLevels levels, so that deep nesting
// cannot multiply the size of the listing; a deeper line starts with its
// level instead.
constexpr uint32 kIndentLevels = 8;

void Indent(std::ostream &out, uint32 level) {
    static const char spaces[] = "                                ";
    static_assert(sizeof spaces - 1 == size_t{4} * kIndentLevels,
                  "one run of spaces for every level");
    // Level 3 gives 12 spaces; level 10 gives the full 32, followed by "(10) ". Without the clamp
    // the write would run past the array.
    out.write(spaces, std::streamsize{4} * std::min(level, kIndentLevels));
    if (level > kIndentLevels) out << '(' << level << ") ";
}

// A numeric item: its type's name and its value.
void PrintScalar(std::ostream &out, type_code type, const char *p) {
    char text[40];
    out << TypeName(type) << ' ';
    switch (type) {
        case B_BOOL_TYPE:
            out << (DecodeNumber<bool>(p) ? "true" : "false");
            return;
        case B_INT8_TYPE:
            out << +DecodeNumber<int8>(p);
            return;
        case B_UINT8_TYPE:
            out << +DecodeNumber<uint8>(p);
            return;
        case B_INT16_TYPE:
            out << DecodeNumber<int16>(p);
            return;
        case B_UINT16_TYPE:
            out << DecodeNumber<uint16>(p);
            return;
        case B_INT32_TYPE:
            out << DecodeNumber<int32>(p);
            return;
        case B_UINT32_TYPE:
            out << DecodeNumber<uint32>(p);
            return;
        case B_INT64_TYPE:
            out << DecodeNumber<int64>(p);
            return;
        case B_UINT64_TYPE:
            out << DecodeNumber<uint64>(p);
            return;
        case B_FLOAT_TYPE:
            std::snprintf(text, sizeof text, "%.9g", static_cast<double>(DecodeNumber<float>(p)));
            out << text;
            return;
        case B_DOUBLE_TYPE:
            std::snprintf(text, sizeof text, "%.17g", DecodeNumber<double>(p));
            out << text;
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
        out << ", " << size << (size == 1 ? " byte:" : " bytes:");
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
    // The zeros matter if Header fails on a body that is too short: the loop then sees no fields
    // and an empty message is listed.
    uint32     what = 0, fieldCount = 0, declared = 0;
    r.Header(&what, &fieldCount, &declared);
    out << "BMessage(";
    FourCC(out, what);
    out << ") {";
    // Tests the level counted through the recursion, not the declared depth, so this bounds the
    // stack use. The what code is already out by now, so an elided message still shows it.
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
        // Field has checked that the name ends in a zero byte, so printing it as a C string stays
        // inside the body.
        out << (body + f.nameOffset);
        if (many) out << ", " << f.count << " items:\n";
        for (uint32 k = 0; k < f.count; ++k) {
            // Fixed-size items are located by arithmetic: with itemsOffset 30 and itemSize 4, item
            // 2 is at 38. For variable-size items (itemSize 0), Item replaces both values and
            // moves the reader on.
            uint32 offset = f.itemsOffset + k * f.itemSize, itemSize = f.itemSize;
            if (f.itemSize == 0 && !r.Item(&offset, &itemSize)) return;
            if (many) Indent(out, level + 1);
            out << '[' << k << "] = ";
            // A nested body closes one level above its fields. With one item, the brace therefore
            // lines up with the field's name; with many, it lines up with the item's own line.
            PrintItem(out, f.type, body + offset, itemSize, depth, many ? level + 2 : level + 1);
            out << '\n';
        }
        // The loop read fixed-size items without moving the reader, so it must step over them
        // before the next Field call.
        if (f.itemSize > 0) r.SkipFixed(f);
    }
    // Level is at least 1, starting from PrintToStream, so this cannot wrap; the outermost brace
    // gets no indentation.
    Indent(out, level - 1);
    out << '}';
}

}  // namespace

void BMessage::PrintToStream() const { PrintToStream(std::cout); }

void BMessage::PrintToStream(std::ostream &out) const {
    // The listing walks the version-1 body, which it writes out first.
    if (fContent.BodySize() > kMaxBodySize) {
        out << "BMessage: (" << fContent.BodySize() << " bytes, too large to list)\n";
        return;
    }
    char *body = static_cast<char *>(std::malloc(fContent.BodySize()));
    if (body == nullptr) {
        out << "BMessage: (out of memory)\n";
        return;
    }
    fContent.WriteBody(what, body);
    PrintBody(out, body, static_cast<uint32>(fContent.BodySize()), 1, 1);
    out << '\n';
    std::free(body);
}
