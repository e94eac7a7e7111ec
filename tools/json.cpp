// SPDX-License-Identifier: MIT
// The message tree and the primitive summary as one JSON document, for
// programs: every number as a JSON number, every text as a JSON string.
// The output is plain ASCII: characters beyond it are written as \u escapes.
#include "body.h"
#include "inspect.h"
#include "textout.h"

#include <cmath>
#include <charconv>
#include <cstring>
#include <vector>

namespace {

// Writes JSON values in order, putting the commas between them. The
// document of a large archive is billions of these small calls: they are
// inlined, so that a key's or a bracket's text is copied as a constant.
class jsonwriter {
  public:
    explicit jsonwriter(std::FILE *out) : buffer(out) {}
    jsonwriter(const jsonwriter &) = delete;
    jsonwriter &operator=(const jsonwriter &) = delete;

    [[gnu::always_inline]] void begin(char bracket) {
        separate();
        put(bracket);
        first = true;
    }
    [[gnu::always_inline]] void end(char bracket) {
        put(bracket);
        first = false;
    }
    [[gnu::always_inline]] void key(std::string_view name) {
        separate();
        put('"');
        buffer.put(name);
        buffer.put("\":");
        afterkey = true;
    }
    // A number, true, false or null, already in JSON's form.
    [[gnu::always_inline]] void literal(std::string_view text) {
        separate();
        buffer.put(text);
    }
    [[gnu::always_inline]] void number(uint64 n) {
        separate();
        buffer.number(n);
    }
    void text(std::string_view bytes);
    template <typename T>
    void real(T value);
    // Writes what is gathered; the document's values go out in large blocks.
    void flush() { buffer.flush(); }

  private:
    [[gnu::always_inline]] void put(char c) { buffer.put(c); }
    [[gnu::always_inline]] void separate() {
        if (!afterkey && !first) put(',');
        afterkey = false;
        first = false;
    }
    [[gnu::always_inline]] void rawstring(std::string_view ascii) {
        separate();
        put('"');
        buffer.put(ascii);
        put('"');
    }

    textout buffer;
    bool    first = true;
    bool    afterkey = false;
};

// The length of the well-formed UTF-8 sequence at p, with its code point in
// *code; 0 when the bytes there are not one (overlong forms, surrogates and
// values above U+10FFFF included).
size_t utf8sequence(const unsigned char *p, size_t left, uint32 *code) {
    unsigned c = p[0];
    if (c < 0x80) {
        *code = c;
        return 1;
    }
    size_t   length;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high) return 0;
    uint32 value = c & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        value = value << 6 | (p[k] & 0x3F);
    }
    *code = value;
    return length;
}

void appendescape(std::string *ascii, uint32 unit) {
    char esc[12];
    std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(unit & 0xFFFF));
    *ascii += esc;
}

// A code point as JSON string content in ASCII.
void appendcode(std::string *ascii, uint32 code) {
    switch (code) {
        case '"':
            *ascii += "\\\"";
            return;
        case '\\':
            *ascii += "\\\\";
            return;
        case '\n':
            *ascii += "\\n";
            return;
        case '\t':
            *ascii += "\\t";
            return;
        case '\r':
            *ascii += "\\r";
            return;
        default:
            break;
    }
    if (code >= 0x20 && code < 0x7F) {
        *ascii += static_cast<char>(code);
    } else if (code < 0x10000) {
        appendescape(ascii, code);
    } else {
        appendescape(ascii, 0xD800 + ((code - 0x10000) >> 10));
        appendescape(ascii, 0xDC00 + ((code - 0x10000) & 0x3FF));
    }
}

// The bytes as JSON string content, U+FFFD for each byte that does not
// begin a well-formed sequence; false when there was any such byte.
bool textcontent(std::string_view bytes, std::string *ascii) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    bool        valid = true;
    for (size_t i = 0; i < bytes.size();) {
        // Printable ASCII other than the quote and the backslash goes in runs.
        size_t run = i;
        while (run < bytes.size() && p[run] >= 0x20 && p[run] < 0x7F && p[run] != '"' &&
               p[run] != '\\')
            ++run;
        ascii->append(bytes.substr(i, run - i));
        if ((i = run) == bytes.size()) break;
        uint32 code = 0;
        size_t length = utf8sequence(p + i, bytes.size() - i, &code);
        if (length == 0) {
            valid = false;
            code = 0xFFFD;
            length = 1;
        }
        appendcode(ascii, code);
        i += length;
    }
    return valid;
}

// Whether every byte is printable ASCII other than the quote and the backslash.
bool plainascii(std::string_view bytes) {
    for (const char b : bytes) {
        const unsigned char c = static_cast<unsigned char>(b);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

std::string hexbytes(const unsigned char *bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string       hex;
    hex.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0xF];
    }
    return hex;
}

// Valid UTF-8 as a string; anything else as {"text": the string with U+FFFD
// for the bad bytes, "bytes": every byte in hex}, so nothing is lost.
void jsonwriter::text(std::string_view bytes) {
    // Most texts of a scene are plain ASCII, their own JSON content.
    if (plainascii(bytes)) {
        rawstring(bytes);
        return;
    }
    std::string ascii;
    if (textcontent(bytes, &ascii)) {
        rawstring(ascii);
        return;
    }
    begin('{');
    key("text");
    rawstring(ascii);
    key("bytes");
    rawstring(hexbytes(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()));
    end('}');
}

// A finite value as the shortest number that reads back as the same bits;
// another as {"nonfinite": "inf", "-inf", "nan" or "-nan", "bits": "0x..."}.
template <typename T>
void jsonwriter::real(T value) {
    if (std::isfinite(value)) {
        separate();
        buffer.number(value);
        return;
    }
    std::string described = sizeof(T) == sizeof(float) ? formatfloat(static_cast<float>(value))
                                                       : formatdouble(static_cast<double>(value));
    size_t      colon = described.find(':');
    begin('{');
    key("nonfinite");
    rawstring(described.substr(0, colon));
    key("bits");
    rawstring(described.substr(colon + 1));
    end('}');
}

// A type or what code's four characters when they are all printable, else null.
void fourcc(jsonwriter *w, uint32 code) {
    char four[4];
    if (kit::CodeCharacters(code, four))
        w->text(std::string_view(four, sizeof four));
    else
        w->literal("null");
}

// The messages of the document, each after every message it holds, so that
// the JSON nests no deeper for a deep archive: a message item refers to its
// message by index in the list. The outermost message is read through its
// interface, each message it holds from its body where it lies (body.h).
class messagelist {
  public:
    explicit messagelist(jsonwriter *w) : w(w) {}
    // Writes the messages m holds, then m; returns m's index.
    uint64 write(const BMessage &m) {
        return writeentry(m.what, [&](auto visit) { eachmessagefield(m, visit); });
    }

  private:
    // The entry goes over a body's fields twice: those of a body of a few,
    // as most are, are found once and kept here.
    uint64 writebody(const unsigned char *body, size_t size) {
        bodyfields fields(body, size);
        if (fields.fields > fewfields)
            return writeentry(fields.what, [&](auto visit) { eachbodyfield(body, size, visit); });
        bodyfield found[fewfields];
        uint32    n = 0;
        while (n < fields.fields && fields.next(&found[n])) ++n;
        return writeentry(fields.what, [&](auto visit) {
            for (uint32 k = 0; k < n; ++k) visitfield(found[k], visit);
        });
    }
    static constexpr uint32 fewfields = 8;
    template <typename Fields>
    uint64 writeentry(uint32 what, Fields fields);
    void   writeitem(const char *name, type_code type, const unsigned char *data, size_t size,
                     const std::vector<uint64> &held, size_t *nextheld);

    jsonwriter *w;
    uint64      written = 0;
};

void writeblock(jsonwriter *w, bool coords, const unsigned char *bytes, size_t size) {
    w->begin('{');
    w->key("size");
    w->number(size);
    size_t n = wholevertices(coords, size);
    if (n > 0) {
        w->key("vertices");
        w->begin('[');
        for (size_t v = 0; v < n; ++v) {
            w->begin('[');
            for (size_t c = 0; c < 3; ++c)
                w->real(floatat(bytes + kinds::kBytesPerVertex * v + 4 * c));
            w->end(']');
        }
        w->end(']');
    } else {
        w->key("bytes");
        w->text(hexbytes(bytes, size));
    }
    w->end('}');
}

void messagelist::writeitem(const char *name, type_code type, const unsigned char *data,
                            size_t size, const std::vector<uint64> &held, size_t *nextheld) {
    std::string text;
    if (type == B_STRING_TYPE) {
        if (size > 0 && data[size - 1] == '\0') --size;
        w->text(std::string_view(chars(data), size));
    } else if (type == B_FLOAT_TYPE && size == 4) {
        w->real(floatat(data));
    } else if (type == B_DOUBLE_TYPE && size == 8) {
        w->real(kit::DecodeNumber<double>(chars(data)));
    } else if (itemtext(type, data, size, &text)) {
        w->literal(text);  // a bool or an integer, already JSON
    } else if (type == B_MESSAGE_TYPE) {
        w->begin('{');
        w->key("message");
        w->number(held[(*nextheld)++]);
        w->end('}');
    } else {
        writeblock(w, iscoords(name, type), data, size);
    }
}

template <typename Fields>
uint64 messagelist::writeentry(uint32 what, Fields fields) {
    std::vector<uint64> held;
    fields([&](const char *, type_code type, uint32 count, auto items) {
        const unsigned char *data = nullptr;
        size_t               size = 0;
        for (uint32 i = 0; type == B_MESSAGE_TYPE && i < count; ++i) {
            items(i, &data, &size);
            held.push_back(writebody(data, size));
        }
    });
    size_t nextheld = 0;
    w->begin('{');
    w->key("what");
    w->number(what);
    w->key("what_code");
    fourcc(w, what);
    w->key("fields");
    w->begin('[');
    fields([&](const char *name, type_code type, uint32 count, auto items) {
        w->begin('{');
        w->key("name");
        w->text(name);
        w->key("type");
        w->number(type);
        w->key("type_code");
        fourcc(w, type);
        w->key("type_name");
        w->text(nameoftype(type));
        w->key("items");
        w->begin('[');
        const unsigned char *data = nullptr;
        size_t               size = 0;
        for (uint32 i = 0; i < count; ++i) {
            items(i, &data, &size);
            writeitem(name, type, data, size, held, &nextheld);
        }
        w->end(']');
        w->end('}');
    });
    w->end(']');
    w->end('}');
    return written++;
}

// The rebuilt tree as a list of primitives, each after its members, which an
// aggregate names by index: {"kind": ..., "vertices" or "members"}.
class jsonsummary : public summaryvisitor {
  public:
    explicit jsonsummary(jsonwriter *w) : w(w) {}

    void onleaf(const shape &l, int32, int) override {
        w->begin('{');
        w->key("kind");
        w->text(l.gtype);
        w->key("vertices");
        w->begin('[');
        for (int i = 0; i < l.count; ++i) {
            w->begin('[');
            w->real(l.coords[i].x);
            w->real(l.coords[i].y);
            w->real(l.coords[i].z);
            w->end(']');
        }
        w->end(']');
        w->end('}');
        written();
    }
    void onaggregate(int32, int32, int, const std::string *name) override {
        open.emplace_back();
        names.emplace_back(name != nullptr, name != nullptr ? *name : std::string());
    }
    void onaggregateend(const std::vector<std::string> &notes, int) override {
        w->begin('{');
        w->key("kind");
        w->text(kinds::all[aggregaterow].tag);
        if (names.back().first) {
            w->key("name");
            w->text(names.back().second);
        }
        names.pop_back();
        w->key("members");
        w->begin('[');
        for (uint64 member : open.back()) w->number(member);
        w->end(']');
        w->key("notes");
        w->begin('[');
        for (const std::string &note : notes) w->text(note);
        w->end(']');
        w->end('}');
        open.pop_back();
        written();
    }
    void onunknown(const std::string *kind, int32, int) override {
        w->begin('{');
        w->key("kind");
        w->text("unknown");
        w->key("gtype");
        if (kind != nullptr)
            w->text(*kind);
        else
            w->literal("null");
        w->end('}');
        written();
    }

  private:
    // The entry just written is a member of the innermost open aggregate.
    void written() {
        if (!open.empty()) open.back().push_back(count);
        ++count;
    }

    jsonwriter                               *w;
    std::vector<std::vector<uint64>>          open;   // the members of each aggregate on the path
    std::vector<std::pair<bool, std::string>> names;  // and its name, when it has one
    uint64                                    count = 0;
};

void writetotals(jsonwriter *w, const summarytotals &t) {
    std::vector<std::pair<const char *, long>> counts;
    for (size_t row = 0; row < kinds::count; ++row)
        counts.emplace_back(kindnames(row), t.bykind[row]);
    counts.insert(counts.end(),
                  {{"unknown", t.unknown}, {"vertices", t.vertices}, {"depth", t.depth}});
    w->begin('{');
    for (const auto &c : counts) {
        w->key(c.first);
        w->number(static_cast<uint64>(c.second));
    }
    w->end('}');
}

void writesummary(jsonwriter *w, const scene &rebuilt, BMessage *archive, ticker *tick) {
    w->begin('{');
    if (rebuilt.root == nullptr) {
        w->key("problem");
        w->text(rebuilt.problem);
    } else {
        w->key("gtype_missing");
        w->literal(archive->HasData("GType", B_STRING_TYPE) ? "false" : "true");
        w->key("primitives");
        w->begin('[');
        jsonsummary   visitor(w);
        summarytotals t = walksummary(rebuilt.root, archive, &visitor, tick);
        w->end(']');
        w->key("totals");
        writetotals(w, t);
    }
    w->end('}');
}

}  // namespace

void writejson(std::FILE *out, BMessage *message, const scene &rebuilt, ticker *tick) {
    jsonwriter w(out);
    w.begin('{');
    w.key("messages");
    w.begin('[');
    messagelist(&w).write(*message);
    w.end(']');
    w.key("summary");
    writesummary(&w, rebuilt, message, tick);
    w.end('}');
    w.flush();
    std::fputc('\n', out);
}
