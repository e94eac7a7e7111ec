// SPDX-License-Identifier: MIT
// Text output gathered in one large block and written with one call when it
// is full. The tree, the JSON and the OBJ of a large archive are gigabytes
// of short pieces: nothing here allocates per piece, and numbers are
// formatted in place in the block.
#ifndef SKORREL_TOOLS_TEXTOUT_H
#define SKORREL_TOOLS_TEXTOUT_H

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

class textout {
  public:
    explicit textout(std::FILE *out)
        : out(out),
          block(new char[blocksize]),
          end(block.get()),
          floats(new floattext[floatslots]()) {}
    ~textout() { flush(); }
    textout(const textout &) = delete;
    textout &operator=(const textout &) = delete;

    void put(char c) {
        if (end == limit()) flush();
        *end++ = c;
    }
    void put(std::string_view s) {
        if (s.size() > room()) {
            flush();
            // A piece larger than the block goes out on its own.
            if (s.size() > blocksize) {
                std::fwrite(s.data(), 1, s.size(), out);
                return;
            }
        }
        std::memcpy(end, s.data(), s.size());
        end += s.size();
    }
    // An integer in decimal, or a finite float or double as the shortest
    // text that reads back as the same bits.
    template <typename T>
    void number(T value) {
        if (room() < longestnumber) flush();
        end = std::to_chars(end, limit(), value).ptr;
    }
    // A finite float, as number does, its text found by its bits where it
    // was met a little before: the faces of a mesh share their vertices,
    // so the same components come back within a few faces.
    void number(float value) {
        if (room() < longestnumber) flush();
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        floattext &slot = floats[(bits * 2654435761u) >> (32 - floatbits)];
        if (slot.length == 0 || slot.bits != bits) {
            slot.bits = bits;
            slot.length = static_cast<uint32_t>(
                std::to_chars(slot.text, slot.text + sizeof slot.text, value).ptr - slot.text);
        }
        // The whole slot's text, which room holds; the end moves by its length.
        std::memcpy(end, slot.text, sizeof slot.text);
        end += slot.length;
    }
    void flush() {
        if (end != block.get())
            std::fwrite(block.get(), 1, static_cast<size_t>(end - block.get()), out);
        end = block.get();
    }

  private:
    // The longest text to_chars gives for a number: a double's shortest
    // form ("-2.2250738585072014e-308") is 24 characters.
    static constexpr size_t longestnumber = 32;
    static constexpr size_t blocksize = 1 << 20;
    // A float's shortest text has at most 15 characters ("-1.17549435e-38").
    struct floattext {
        uint32_t bits;
        uint32_t length;  // 0 for a slot not yet used
        char     text[16];
    };
    static constexpr int    floatbits = 10;
    static constexpr size_t floatslots = size_t(1) << floatbits;
    static_assert(sizeof(floattext::text) <= longestnumber, "a float's text fits the room kept");

    char  *limit() const { return block.get() + blocksize; }
    size_t room() const { return static_cast<size_t>(limit() - end); }

    std::FILE                   *out;
    std::unique_ptr<char[]>      block;
    char                        *end;
    std::unique_ptr<floattext[]> floats;
};

// Gives the bytes as the pieces of a double-quoted C string literal to
// put(std::string_view), every unprintable byte escaped: "a\"b\x01".
template <typename Put>
void quotedpieces(const char *bytes, size_t size, Put put) {
    static const char digits[] = "0123456789abcdef";
    put("\"");
    for (size_t i = 0; i < size;) {
        // Printable bytes other than the quote and the backslash go in runs.
        size_t run = i;
        while (run < size) {
            const unsigned char c = static_cast<unsigned char>(bytes[run]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
            ++run;
        }
        put(std::string_view(bytes + i, run - i));
        if (run == size) break;
        const unsigned char c = static_cast<unsigned char>(bytes[run]);
        switch (c) {
            case '"':
                put("\\\"");
                break;
            case '\\':
                put("\\\\");
                break;
            case '\n':
                put("\\n");
                break;
            case '\t':
                put("\\t");
                break;
            case '\r':
                put("\\r");
                break;
            default: {
                const char esc[4] = {'\\', 'x', digits[c >> 4], digits[c & 15]};
                put(std::string_view(esc, sizeof esc));
            }
        }
        i = run + 1;
    }
    put("\"");
}

#endif
