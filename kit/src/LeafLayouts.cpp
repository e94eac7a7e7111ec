// SPDX-License-Identifier: MIT
// The process's table of leaf layouts (LeafLayouts.h).
#include "LeafLayouts.h"

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

namespace kit {

bool LeafPieces::Record(const char *body, uint32 bodySize) {
    rangeCount = pieceCount = variable = sameCount = fixedCount = fixedBytes = 0;
    fixedStrings = false;
    // A body holds messages exactly when its depth says so (a well-formed
    // one); any other is walked no further than its header.
    if (bodySize < kBodyHeader || Load16(body + 8) != 1) return false;
    AddRange(0, kBodyHeader);
    const uint32 count = Load32(body + 4);
    uint32       at = kBodyHeader;
    for (uint32 i = 0; i < count; ++i) {
        if (kFieldHeader > bodySize - at) return false;
        const uint32 header = kFieldHeader + Load16(body + at + 12);
        if (header > bodySize - at) return false;
        const type_code type = Load32(body + at);
        const uint32    items = Load32(body + at + 4), itemSize = Load32(body + at + 8);
        AddRange(at, header);
        at += header;
        if (itemSize > 0) {
            fixedStrings = fixedStrings || type == B_STRING_TYPE;
            if (items > (bodySize - at) / itemSize || !AddPiece(at, items * itemSize, false))
                return false;
            at += items * itemSize;
            continue;
        }
        if (type == B_MESSAGE_TYPE) return false;
        for (uint32 k = 0; k < items; ++k) {
            if (kSizePrefix > bodySize - at) return false;
            const uint32 n = Load32(body + at);
            AddRange(at, kSizePrefix);
            at += kSizePrefix;
            if (n > bodySize - at || !AddPiece(at, n, true)) return false;
            at += n;
        }
    }
    if (at != bodySize) return false;
    uint32 from = 0;
    for (uint32 i = 0; i < fixedCount; ++i) {
        if (fixed[i].offset > from) same[sameCount++] = Range{from, fixed[i].offset - from};
        from = fixed[i].offset + fixed[i].size;
    }
    if (bodySize > from) same[sameCount++] = Range{from, bodySize - from};
    size = bodySize;
    return true;
}

// A range that follows the last one extends it.
void LeafPieces::AddRange(uint32 offset, uint32 n) {
    if (rangeCount > 0 && ranges[rangeCount - 1].offset + ranges[rangeCount - 1].size == offset) {
        ranges[rangeCount - 1].size += n;
        return;
    }
    ranges[rangeCount++] = Range{offset, n};
}

bool LeafPieces::AddPiece(uint32 offset, uint32 n, bool isVariable) {
    if (pieceCount == kMaxPieces) return false;
    pieces[pieceCount++] = Piece{offset, n, isVariable};
    if (isVariable) {
        ++variable;
    } else {
        fixed[fixedCount++] = Range{offset, n};
        fixedBytes += n;
    }
    return true;
}

namespace leaflayouts {
namespace {

// Published with a release store once whole, read with an acquire load: a
// number reaches a reader only through bytes written after the entry was.
std::atomic<const Entry *> gEntries[kMaxLayouts];

struct Numbering {
    std::mutex                              lock;
    std::unordered_multimap<uint64, uint32> byHash;  // the shared bytes' hash, to numbers
    uint32                                  count = 0;
};

// Never destroyed: messages in static storage may still name layouts while
// the program ends.
Numbering &TheNumbering() {
    static Numbering *numbering = new Numbering;
    return *numbering;
}

// The layouts this thread found last, newest first: a scene mostly
// alternates among a few.
constexpr uint32                                               kRecent = 4;
__attribute__((tls_model("initial-exec"))) thread_local uint32 tRecent[kRecent] = {kNone, kNone,
                                                                                   kNone, kNone};

uint64 SharedHash(const LeafPieces &p, const char *body) {
    uint64 h = 0xCBF29CE484222325ull ^ p.size;
    for (uint32 i = 0; i < p.sameCount; ++i)
        for (uint32 k = 0; k < p.same[i].size; ++k) {
            h ^= static_cast<unsigned char>(body[p.same[i].offset + k]);
            h *= 0x100000001B3ull;
        }
    return h;
}

void NoteRecent(uint32 id, uint32 from) {
    for (uint32 i = from; i > 0; --i) tRecent[i] = tRecent[i - 1];
    tRecent[0] = id;
}

// Numbers the layout of body under the lock, or finds it numbered by
// another thread meanwhile.
uint32 Number(const LeafPieces &pieces, const char *body) {
    Numbering                  &n = TheNumbering();
    const uint64                hash = SharedHash(pieces, body);
    std::lock_guard<std::mutex> hold(n.lock);
    const auto                  range = n.byHash.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it)
        if (Matches(At(it->second), body, pieces.size)) return it->second;
    if (n.count == kMaxLayouts) return kNone;
    char  *bytes = new (std::nothrow) char[pieces.size];
    Entry *entry = new (std::nothrow) Entry;
    if (bytes == nullptr || entry == nullptr) {
        delete[] bytes;
        delete entry;
        return kNone;
    }
    try {
        n.byHash.emplace(hash, n.count);
    } catch (const std::bad_alloc &) {
        delete[] bytes;
        delete entry;
        return kNone;
    }
    std::memcpy(bytes, body, pieces.size);
    entry->pieces = pieces;
    entry->body = bytes;
    gEntries[n.count].store(entry, std::memory_order_release);
    return n.count++;
}

}  // namespace

const Entry &At(uint32 id) { return *gEntries[id].load(std::memory_order_acquire); }

uint32 Known(const char *body, uint32 size) {
    if (size > kMaxLayoutBody) return kNone;
    for (uint32 i = 0; i < kRecent && tRecent[i] != kNone; ++i) {
        if (!Matches(At(tRecent[i]), body, size)) continue;
        const uint32 id = tRecent[i];
        if (i > 0) NoteRecent(id, i);
        return id;
    }
    return kNone;
}

uint32 Of(const char *body, uint32 size) {
    const uint32 known = Known(body, size);
    if (known != kNone || size > kMaxLayoutBody) return known;
    // A fixed-size string must end in its terminator, which a body made
    // from the layout and other pieces might lack: such a layout is not
    // numbered, so that a leaf of a numbered one is sound by its layout.
    LeafPieces pieces;
    if (!pieces.Record(body, size) || pieces.fixedStrings) return kNone;
    const uint32 id = Number(pieces, body);
    if (id != kNone) NoteRecent(id, kRecent - 1);
    return id;
}

}  // namespace leaflayouts
}  // namespace kit
