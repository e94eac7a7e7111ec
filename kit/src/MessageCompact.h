// SPDX-License-Identifier: MIT
// The compact flattened form (version 2 of docs/message-format.md): a body
// whose nested messages may refer to the layout of the message before them
// in the same field. Writing walks the message and its nested bodies;
// reading expands the form back into a version-1 body, which the one
// validator then checks like any other.
#ifndef SKORREL_KIT_MESSAGE_COMPACT_H
#define SKORREL_KIT_MESSAGE_COMPACT_H

#include "Message.h"
#include "MessageFormat.h"
#include "MessageValidator.h"
#include "StoredItems.h"

#include <cstddef>
#include <cstring>
#include <string>

namespace kit {

// The item modes of a nested message.
constexpr unsigned char kModeFull = 0;
constexpr unsigned char kModeLikePrevious = 1;

// What a leaf of layout r written like its previous sibling of that
// layout, everything but its fixed-size pieces the same, starts with: the
// mode byte and every bit set. Its size, at most kMaxLeafHead.
constexpr uint32 kMaxLeafHead = 1 + (LeafPieces::kMaxPieces + 7) / 8;
inline uint32    RepeatedLeafHead(const LeafPieces &r, unsigned char *head) {
       uint32 n = 0;
       head[n++] = kModeLikePrevious;
       for (uint32 left = r.variable; left > 0; left -= left < 8 ? left : 8)
        head[n++] = static_cast<unsigned char>(left >= 8 ? 0xFF : (1u << left) - 1);
    return n;
}

// Whether a version-1 body of bodySize bytes may be written as a compact
// body of compactSize bytes: within the expansion bound.
inline bool WithinExpansion(uint64 bodySize, uint64 compactSize) {
    return bodySize <= compactSize * kExpansionFactor + kExpansionSlack;
}

// Whether input is in the compact form: the magic, then version 2 or 3.
inline bool IsCompact(const char *input, size_t size) {
    return size >= kHeaderSize && std::memcmp(input, kMagic, sizeof kMagic) == 0 &&
           (Load32(input + 4) == kCompactVersion || Load32(input + 4) == kWideVersion);
}

// The decoded form: headroom bytes the caller asked for, the version-1
// file header, then the body. The buffer comes from std::malloc and goes
// to the caller, who frees it with std::free.
struct DecodedBody {
    char          *buffer = nullptr;
    uint32         size = 0;  // of the body, after the headroom and the file header
    RepeatedLeaves repeated;  // offsets from the file header on
};

// The most runs of repeated leaves a decoding lists, at most one per
// kInputPerRepeatedRun bytes of input (so that the list stays within about
// 1.5 bytes per input byte as it grows); past them, the validator compares
// the layouts of the rest.
constexpr size_t kMaxRepeatedRuns = 4096;
constexpr size_t kInputPerRepeatedRun = 16;

// Expands a whole compact input (magic and version included, already
// checked) into version 1. B_OK, B_BAD_DATA (fault filled as the
// validator does, offsets in the input) or B_NO_MEMORY. With checks, each
// nested body is checked by it as soon as it is written, and no list of
// repeated leaves is made; a body it refuses stops the decoding with
// B_BAD_DATA and no fault, as the fault is the full path's to find.
status_t DecodeCompact(const char *input, size_t size, size_t headroom, DecodedBody *out,
                       BMessage::FormatFault *fault, BodyChecks *checks = nullptr);

// The size of the compact form of a well-formed body, and its writing: the
// body of a nested message item as its message keeps it (StoredItems.h;
// version 1 is one such form), given the previous item of the field (null
// for the first). Every form of an item writes the bytes its version-1
// body would. The writer
// only counts when out is null; otherwise it writes into room bytes at out,
// and past them either grows the string it was given (whose bytes from
// offset on are the output) or, with none, counts without writing.
//
// Every write checks its room, the guesses included: an item tried as like
// its previous one writes its mode byte and bits before the walk that may
// take them back, and those can be far longer than what replaces them. A
// write that does not fit is counted only. A write the output keeps lies
// before the final size, so when that size is within the room every kept
// byte was written, and nothing is ever written past the room.
class CompactWriter {
  public:
    // Counts only.
    CompactWriter() : fOut(nullptr), fSize(0), fRoom(0) {}
    CompactWriter(char *out, uint64 room) : fOut(out), fSize(0), fRoom(room) {}
    CompactWriter(std::string *grown, size_t offset)
        : fOut(&(*grown)[offset]),
          fSize(0),
          fRoom(grown->size() - offset),
          fGrown(grown),
          fOffset(offset) {}

    void Bytes(const char *p, uint32 n) {
        if (Room(n)) std::memcpy(fOut + fSize, p, n);
        fSize += n;
    }
    void Byte(unsigned char b) {
        if (Room(1)) fOut[fSize] = static_cast<char>(b);
        ++fSize;
    }
    void U32(uint32 v) {
        if (Room(4)) Store32(fOut + fSize, v);
        fSize += 4;
    }
    // n zero bytes, for bits to be set.
    void Zeros(uint32 n) {
        if (Room(n)) std::memset(fOut + fSize, 0, n);
        fSize += n;
    }
    // Sets bit index of the bits written from at on, if their byte was.
    void SetBit(uint64 at, uint32 index) {
        const uint64 byte = at + index / 8;
        if (fOut != nullptr && byte < fRoom) fOut[byte] |= static_cast<char>(1 << index % 8);
    }
    // No item of the field so far was written like its previous one.
    static constexpr uint32 kNoHint = UINT32_MAX;

    void Message(const StoredItem &item, const StoredItem *previous, uint32 *hint);
    // n items kept as leaves of layout, each after one of that layout (the
    // item before the run is one too): item j's first word at data +
    // offsets[j].
    void LeafRun(uint32 layout, const char *data, const uint32 *offsets, uint32 n, uint32 *hint);
    // The same for n items one after the other from first on, each stride
    // bytes.
    void   LeafRun(uint32 layout, const char *first, uint32 stride, uint32 n, uint32 *hint);
    uint64 Size() const { return fSize; }
    // Whether growing the string failed: some bytes were counted only.
    bool NoMemory() const { return fNoMemory; }

  private:
    // Whether the next n bytes may be written at fOut + fSize. The size may
    // have been counted past the room already.
    bool Room(uint64 n) {
        return fOut != nullptr && ((fSize <= fRoom && n <= fRoom - fSize) || Spill(n));
    }
    [[gnu::cold, gnu::noinline]] bool Spill(uint64 n);
    // The runs above: at(j) is where item j's first word lies.
    template <class At>
    void LeafItems(uint32 layout, uint32 n, uint32 *hint, At at);
    // A field's items from the one at k on, which has its previous one's
    // layout, written as a run; *at and *pAt (in the previous body, which
    // is walked alongside, when previous is given) are moved past them, and
    // *k to the run's last. False when the previous body's items run out.
    bool NestedRun(const StoredItem &item, const char *body, uint32 size, uint32 *at,
                   const char *previous, uint32 previousSize, uint32 *pAt, uint32 *k, uint32 items,
                   StoredItem *before, uint32 *hint);
    // The bodies are in the stored form; leaves in a short form are not
    // among them (they are written out first).
    void Bodies(const char *body, uint32 size, const char *previous, uint32 previousSize,
                uint32 *hint);
    [[gnu::always_inline]] void Nested(const StoredItem &item, const StoredItem *previous,
                                       uint32 *hint);
    void                        Full(const char *body, uint32 size);
    // Takes back what was written from start on.
    bool Undo(uint64 start) {
        fSize = start;
        return false;
    }
    bool LikePrevious(const char *body, uint32 size, const char *previous, uint32 previousSize,
                      uint32 variableItems);
    bool RecordLeaf(const char *body, uint32 size);
    bool AllSame(const char *body, const char *previous) const;
    bool LikeLeaf(const char *body, uint32 size, const char *previous);

    char        *fOut;  // null: only count
    uint64       fSize;
    uint64       fRoom;  // bytes at fOut
    std::string *fGrown = nullptr;
    size_t       fOffset = 0;
    bool         fNoMemory = false;
    LeafPieces   fLeaf;
    const char  *fLeafLast = nullptr;  // the last body known to have fLeaf's layout
    char         fScratch[2 * leaflayouts::kMaxLayoutBody];  // leaves written out (Message)
};

}  // namespace kit

#endif
