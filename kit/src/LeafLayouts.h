// SPDX-License-Identifier: MIT
// The layouts of the leaf bodies that messages keep in short form. A leaf
// body (one holding no messages) that shares everything but its fixed-size
// items with a layout seen before is kept as the layout's number and those
// items alone: a triangle's 146 bytes become 4 and its 36 bytes of
// vertices. The layouts are the process's, shared by every message on
// every thread, so that bytes a message hands to another (a copy, a found
// message, an item copied in) mean the same there without a table to go
// with them.
//
// Invariant: only a body checked sound is numbered (an add checks it
// first, a decoding numbers a sibling it checked), and a layout holds no
// fixed-size string, so any body of a numbered layout is sound: it differs
// from a sound one only in fixed-size items of numbers or bytes. A
// layout, once numbered, never changes and is never freed;
// numbers are handed out in order and never reused. So a number read from
// a message's bytes names the same layout for as long as the process runs,
// and reading one takes no lock. The table holds at most kMaxLayouts, each
// of a body of at most kMaxLayoutBody bytes: past them, bodies are kept in
// full, as they always may be. So the table takes at most about 1.6 MiB
// whatever a program (or the input it reads) adds.
#ifndef SKORREL_KIT_LEAF_LAYOUTS_H
#define SKORREL_KIT_LEAF_LAYOUTS_H

#include "MessageFormat.h"

#include <cstring>

namespace kit {

// The layout of a leaf body (one holding no messages), for writing and
// reading siblings of it in mode 1: the runs of bytes that decide it (the
// header, field headers and names, and the sizes of the items the bits
// cover), the pieces in between that mode 1 gives (fixed-size items, and the
// items the bits cover) in order, and the body less its fixed-size pieces,
// in runs: when these equal the previous body's, every bit is set and only
// the fixed-size pieces are given (an archive's members differ in their
// vertices only). A sibling of the same size whose deciding runs equal
// those of a body of the layout has the layout too.
struct LeafPieces {
    static constexpr uint32 kMaxPieces = 16;
    struct Range {
        uint32 offset;
        uint32 size;
    };
    struct Piece {
        uint32 offset;
        uint32 size;
        bool   variable;
    };

    // Records the layout of a well-formed body of size bytes: false, with
    // no layout kept, for a body that holds messages (whose depth is not 1)
    // or more pieces than the record holds. Every read stays inside the
    // body.
    bool Record(const char *body, uint32 bodySize);

    uint32 size = 0;
    uint32 variable = 0;  // pieces the bits cover
    uint32 rangeCount = 0;
    uint32 pieceCount = 0;
    uint32 sameCount = 0;
    uint32 fixedCount = 0;
    uint32 fixedBytes = 0;
    bool   fixedStrings = false;    // whether a fixed-size piece is of strings
    Range  ranges[kMaxPieces + 1];  // pieces separate them
    Piece  pieces[kMaxPieces];
    Range  same[kMaxPieces + 1];
    Range  fixed[kMaxPieces];

  private:
    void AddRange(uint32 offset, uint32 n);
    bool AddPiece(uint32 offset, uint32 n, bool isVariable);
};

namespace leaflayouts {

constexpr uint32 kMaxLayouts = 1024;
constexpr uint32 kMaxLayoutBody = 1024;
constexpr uint32 kNone = UINT32_MAX;

struct Entry {
    LeafPieces  pieces;  // the layout: its shared runs and fixed-size pieces
    const char *body;    // the first body of it, pieces.size bytes
};

// The layout numbered id, which a message's bytes named; id < kMaxLayouts.
const Entry &At(uint32 id);

// The number of one of the layouts the thread found last that body, of size
// bytes, has; kNone when it has none of them (it may still have another).
uint32 Known(const char *body, uint32 size);

// The number of the layout of a well-formed body of size bytes, numbering it
// when it is new and there is room; kNone for a body that holds messages,
// has more pieces than a layout records, is larger than kMaxLayoutBody, or
// finds the table full. A body of the layout the thread found last costs
// a comparison.
uint32 Of(const char *body, uint32 size);

// Whether body, of size bytes, has layout entry: the same size and the
// same bytes outside the fixed-size pieces.
inline bool Matches(const Entry &entry, const char *body, uint32 size) {
    const LeafPieces &p = entry.pieces;
    if (size != p.size) return false;
    for (uint32 i = 0; i < p.sameCount; ++i)
        if (std::memcmp(body + p.same[i].offset, entry.body + p.same[i].offset, p.same[i].size) !=
            0)
            return false;
    return true;
}

// The fixed-size pieces of a body of the layout, in order, as one run of
// pieces.fixedBytes bytes.
inline void Gather(const LeafPieces &p, const char *body, char *out) {
    for (uint32 i = 0; i < p.fixedCount; ++i) {
        std::memcpy(out, body + p.fixed[i].offset, p.fixed[i].size);
        out += p.fixed[i].size;
    }
}

// The body of the layout whose fixed-size pieces are payload: pieces.size
// bytes at out.
inline void Expand(const Entry &entry, const char *payload, char *out) {
    const LeafPieces &p = entry.pieces;
    std::memcpy(out, entry.body, p.size);
    for (uint32 i = 0; i < p.fixedCount; ++i) {
        std::memcpy(out + p.fixed[i].offset, payload, p.fixed[i].size);
        payload += p.fixed[i].size;
    }
}

}  // namespace leaflayouts
}  // namespace kit

#endif
