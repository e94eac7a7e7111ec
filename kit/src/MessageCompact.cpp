// SPDX-License-Identifier: MIT
// The compact form: writing nested messages as references to the layout of
// the message before them, and expanding such input back into version 1.
#include "MessageCompact.h"

#include "ItemBytes.h"
#include "MessageFormat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace kit {
namespace {

// Whether two well-formed bodies have one layout: the same what code, field
// count, depth, field headers and names, and the same sizes of every item
// that is neither fixed-size nor a message. variableItems receives the
// number of those items.
bool SameLayout(const char *a, uint32 aSize, const char *b, uint32 bSize, uint32 *variableItems) {
    if (aSize < kBodyHeader || bSize < kBodyHeader || std::memcmp(a, b, kBodyHeader) != 0)
        return false;
    BodyReader ra(a, aSize), rb(b, bSize);
    uint32     what, count, depth;
    if (!ra.Header(&what, &count, &depth) || !rb.Header(&what, &count, &depth)) return false;
    uint32 variable = 0;
    for (uint32 i = 0; i < count; ++i) {
        BodyReader::FieldInfo fa, fb;
        if (!ra.Field(&fa) || !rb.Field(&fb)) return false;
        // The name sizes first: a's name may run past the end of b.
        if (fa.nameSize != fb.nameSize ||
            std::memcmp(a + fa.nameOffset - kFieldHeader, b + fb.nameOffset - kFieldHeader,
                        kFieldHeader + fa.nameSize) != 0)
            return false;
        if (fa.itemSize > 0) {
            ra.SkipFixed(fa);
            rb.SkipFixed(fb);
            continue;
        }
        for (uint32 k = 0; k < fa.count; ++k) {
            if (fa.type == B_MESSAGE_TYPE) {
                StoredItem ia, ib;
                if (!ReadStored(ra, a, &ia) || !ReadStored(rb, b, &ib)) return false;
                continue;
            }
            uint32 ao, as, bo, bs;
            if (!ra.Item(&ao, &as) || !rb.Item(&bo, &bs)) return false;
            if (as != bs) return false;
            ++variable;
        }
    }
    *variableItems = variable;
    return true;
}

}  // namespace

// Past the room: a string grows (doubling, so that the copies stay linear
// in the output), a caller's buffer is left as it is, and the write is
// counted only. A string that could not grow is not asked again.
bool CompactWriter::Spill(uint64 n) {
    if (fGrown != nullptr) {
        const uint64 room = std::max<uint64>(fSize + n, fRoom * 2 + 4096);
        try {
            fGrown->resize(fOffset + room);
            fOut = &(*fGrown)[fOffset];
            fRoom = room;
            return true;
        } catch (const std::bad_alloc &) {
            fNoMemory = true;
        } catch (const std::length_error &) {
            fNoMemory = true;
        }
        fGrown = nullptr;
    }
    return false;
}

// A leaf in its short form after one of the same layout is the layout's
// fixed-size pieces: every bit set, since all else equals. This is what the
// walk below writes for the two bodies written out (the previous one's
// layout record would be this layout's, and the hint this many bits). Any
// other leaf in a short form is written out to take that walk, and the
// record of the last leaf, which may then point at the copy, forgotten.
void CompactWriter::Message(const StoredItem &item, const StoredItem *previous, uint32 *hint) {
    const bool leaf = item.form == StoredItem::kLeaf;
    if (leaf && previous != nullptr && previous->form == StoredItem::kLeaf &&
        previous->layout == item.layout) {
        LeafRun(item.layout, item.data - item.header, item.header + item.bytes, 1, hint);
        return;
    }
    const bool previousLeaf = previous != nullptr && previous->form == StoredItem::kLeaf;
    if (!leaf && !previousLeaf) {
        Bodies(item.data, item.bytes, previous != nullptr ? previous->data : nullptr,
               previous != nullptr ? previous->bytes : 0, hint);
        return;
    }
    // The copies are the writer's, not the stack's, which nesting would
    // multiply: a copy is of a leaf, whose walk nests nothing, and a
    // previous leaf is read only before the walk of an item that nests
    // (their headers differ at once, a leaf's depth being 1).
    char *body = fScratch, *before = fScratch + leaflayouts::kMaxLayoutBody;
    if (leaf) Expand(item, body);
    if (previousLeaf) Expand(*previous, before);
    fLeafLast = nullptr;
    Bodies(leaf ? body : item.data, leaf ? item.size : item.bytes,
           previousLeaf          ? before
           : previous != nullptr ? previous->data
                                 : nullptr,
           previousLeaf          ? previous->size
           : previous != nullptr ? previous->bytes
                                 : 0,
           hint);
    fLeafLast = nullptr;
}

// The run's size is known from its length alone, and a run with room is
// written without a check an item.
template <class At>
void CompactWriter::LeafItems(uint32 layout, uint32 n, uint32 *hint, At at) {
    const LeafPieces &r = leaflayouts::At(layout).pieces;
    unsigned char     head[kMaxLeafHead];
    const uint32      headSize = RepeatedLeafHead(r, head);
    const uint64      unit = uint64{headSize} + r.fixedBytes;
    *hint = r.variable;
    if (fOut == nullptr) {
        fSize += unit * n;
        return;
    }
    if (!Room(unit * n)) {
        for (uint32 j = 0; j < n; ++j) {
            Bytes(reinterpret_cast<const char *>(head), headSize);
            Bytes(at(j) + kSizePrefix, r.fixedBytes);
        }
        return;
    }
    char *p = fOut + fSize;
    for (uint32 j = 0; j < n; ++j, p += unit) {
        std::memcpy(p, head, headSize);
        std::memcpy(p + headSize, at(j) + kSizePrefix, r.fixedBytes);
    }
    fSize += unit * n;
}

void CompactWriter::LeafRun(uint32 layout, const char *data, const uint32 *offsets, uint32 n,
                            uint32 *hint) {
    LeafItems(layout, n, hint, [data, offsets](uint32 j) { return data + offsets[j]; });
}

void CompactWriter::LeafRun(uint32 layout, const char *first, uint32 stride, uint32 n,
                            uint32 *hint) {
    LeafItems(layout, n, hint, [first, stride](uint32 j) { return first + uint64{j} * stride; });
}

namespace {

// How many items from p on, at most most of them and within left bytes,
// are leaves kept short as word, each stride bytes.
uint32 LeafRunLength(const char *p, uint64 left, uint32 word, uint32 stride, uint32 most) {
    uint32 n = 0;
    for (; n < most && left >= stride && Load32(p) == word; ++n, p += stride, left -= stride) {
    }
    return n;
}

}  // namespace

bool CompactWriter::NestedRun(const StoredItem &item, const char *body, uint32 size, uint32 *at,
                              const char *previous, uint32 previousSize, uint32 *pAt, uint32 *k,
                              uint32 items, StoredItem *before, uint32 *hint) {
    const uint32 stride = item.header + item.bytes;
    const uint32 word = kLeafMark + item.layout;
    const uint32 n = LeafRunLength(body + *at, size - *at, word, stride, items - *k);
    if (previous != nullptr) {
        // The previous body's items are only passed over.
        const uint32 same = LeafRunLength(previous + *pAt, previousSize - *pAt, word, stride, n);
        *pAt += same * stride;
        for (uint32 j = same; j < n; ++j) {
            StoredItem other;
            if (!ReadStored(previous + *pAt, previousSize - *pAt, &other)) return false;
            *pAt += other.header + other.bytes;
        }
    }
    LeafRun(item.layout, body + *at, stride, n, hint);
    *at += n * stride;
    *before = item;
    before->data = body + *at - item.bytes;
    *k += n - 1;
    return true;
}

// A nested message item met in a walk: kept as a body, it is walked in
// this frame's callee, so that each level of nesting costs the stack the
// two frames of the walk and no more; a leaf kept short takes Message.
inline void CompactWriter::Nested(const StoredItem &item, const StoredItem *previous,
                                  uint32 *hint) {
    if (item.form != StoredItem::kLeaf &&
        (previous == nullptr || previous->form != StoredItem::kLeaf)) {
        Bodies(item.data, item.bytes, previous != nullptr ? previous->data : nullptr,
               previous != nullptr ? previous->bytes : 0, hint);
        return;
    }
    Message(item, previous, hint);
}

// hint carries, from one item of a field to the next, the number of bits
// of the last item written like its previous one: the next item is then
// tried in that mode at once, in one walk that checks the layout as it
// writes, and written in full if the layout turns out to differ. A leaf
// after a leaf is first tried on the record of the previous one's layout,
// which gives the same bytes without the walk.
void CompactWriter::Bodies(const char *body, uint32 size, const char *previous, uint32 previousSize,
                           uint32 *hint) {
    if (previous != nullptr) {
        if ((previous == fLeafLast || RecordLeaf(previous, previousSize)) &&
            (*hint == kNoHint || *hint == fLeaf.variable) && LikeLeaf(body, size, previous)) {
            *hint = fLeaf.variable;
            return;
        }
        if (*hint != kNoHint && LikePrevious(body, size, previous, previousSize, *hint)) return;
        uint32 variable;
        if (*hint == kNoHint && SameLayout(previous, previousSize, body, size, &variable) &&
            LikePrevious(body, size, previous, previousSize, variable)) {
            *hint = variable;
            return;
        }
    }
    *hint = kNoHint;
    Byte(kModeFull);
    Full(body, size);
}

// A body as in version 1, but for its nested messages, which are items in
// the compact form without a size.
void CompactWriter::Full(const char *body, uint32 size) {
    BodyReader r(body, size);
    uint32     what, count, depth;
    if (!r.Header(&what, &count, &depth)) return;
    Bytes(body, kBodyHeader);
    for (uint32 i = 0; i < count; ++i) {
        BodyReader::FieldInfo f;
        if (!r.Field(&f)) return;
        Bytes(body + f.nameOffset - kFieldHeader, kFieldHeader + f.nameSize);
        if (f.itemSize > 0) {
            Bytes(body + f.itemsOffset, f.count * f.itemSize);
            r.SkipFixed(f);
            continue;
        }
        StoredItem previous;
        uint32     hint = kNoHint;
        for (uint32 k = 0; k < f.count; ++k) {
            if (f.type == B_MESSAGE_TYPE) {
                StoredItem   item;
                const uint32 itemAt = r.Position();
                if (!ReadStored(r, body, &item)) return;
                if (k > 0 && item.form == StoredItem::kLeaf && previous.form == StoredItem::kLeaf &&
                    item.layout == previous.layout) {
                    // This leaf and those of its layout after it, as a run.
                    uint32 at = itemAt, none = 0;
                    NestedRun(item, body, size, &at, nullptr, 0, &none, &k, f.count, &previous,
                              &hint);
                    if (!r.Skip(at - r.Position())) return;
                    continue;
                }
                Nested(item, k > 0 ? &previous : nullptr, &hint);
                previous = item;
                continue;
            }
            uint32 offset, n;
            if (!r.Item(&offset, &n)) return;
            Bytes(body + offset - kSizePrefix, kSizePrefix + n);
        }
    }
}

// A body of the previous one's layout: a bit for each item that is neither
// fixed-size nor a message, set when it equals the previous body's, then the
// items that are not given by the layout or those bits. Where the layouts
// differ after all, nothing is written and the result is false. Both bodies
// are the message's own, well-formed, bytes: the walk compares each field's
// header and name in one run and checks only that it stays within them.
bool CompactWriter::LikePrevious(const char *body, uint32 size, const char *previous,
                                 uint32 previousSize, uint32 variableItems) {
    const uint64 start = fSize;
    if (size < kBodyHeader || previousSize < kBodyHeader || !SameBytes(body, previous, kBodyHeader))
        return false;
    Byte(kModeLikePrevious);
    const uint64 bits = fSize;
    const uint32 bitBytes = (variableItems + 7) / 8;
    Zeros(bitBytes);
    const uint32 count = Load32(body + 4);
    uint32       at = kBodyHeader, pAt = kBodyHeader, variable = 0;
    for (uint32 i = 0; i < count; ++i) {
        if (kFieldHeader > size - at || kFieldHeader > previousSize - pAt) return Undo(start);
        const uint32 header = kFieldHeader + Load16(body + at + 12);
        if (header > size - at || header > previousSize - pAt ||
            !SameBytes(body + at, previous + pAt, header))
            return Undo(start);
        const type_code type = Load32(body + at);
        const uint32    items = Load32(body + at + 4), itemSize = Load32(body + at + 8);
        at += header;
        pAt += header;
        if (itemSize > 0) {
            if (items > (size - at) / itemSize || items > (previousSize - pAt) / itemSize)
                return Undo(start);
            Bytes(body + at, items * itemSize);
            at += items * itemSize;
            pAt += items * itemSize;
            continue;
        }
        StoredItem before;
        uint32     hint = kNoHint;
        for (uint32 k = 0; k < items; ++k) {
            if (type == B_MESSAGE_TYPE) {
                StoredItem item, other;
                if (!ReadStored(body + at, size - at, &item) ||
                    !ReadStored(previous + pAt, previousSize - pAt, &other))
                    return Undo(start);
                if (k > 0 && item.form == StoredItem::kLeaf && before.form == StoredItem::kLeaf &&
                    before.layout == item.layout) {
                    if (!NestedRun(item, body, size, &at, previous, previousSize, &pAt, &k, items,
                                   &before, &hint))
                        return Undo(start);
                    continue;
                }
                Nested(item, k > 0 ? &before : nullptr, &hint);
                before = item;
                at += item.header + item.bytes;
                pAt += other.header + other.bytes;
                continue;
            }
            if (kSizePrefix > size - at || kSizePrefix > previousSize - pAt) return Undo(start);
            const uint32 n = Load32(body + at), pn = Load32(previous + pAt);
            at += kSizePrefix;
            pAt += kSizePrefix;
            if (n > size - at || pn > previousSize - pAt) return Undo(start);
            {
                if (n != pn || variable == variableItems) return Undo(start);
                if (SameBytes(body + at, previous + pAt, n)) {
                    SetBit(bits, variable);
                } else {
                    Bytes(body + at, n);
                }
                ++variable;
            }
            at += n;
            pAt += pn;
        }
    }
    return variable == variableItems || Undo(start);
}

bool CompactWriter::RecordLeaf(const char *body, uint32 size) {
    fLeafLast = fLeaf.Record(body, size) ? body : nullptr;
    return fLeafLast != nullptr;
}

// Whether a body of the recorded size equals the previous one but for its
// fixed-size pieces. The runs are long (a member's every header and name):
// memcmp's wide compares pay for its call.
bool CompactWriter::AllSame(const char *body, const char *previous) const {
    for (uint32 i = 0; i < fLeaf.sameCount; ++i) {
        const LeafPieces::Range &range = fLeaf.same[i];
        if (std::memcmp(body + range.offset, previous + range.offset, range.size) != 0)
            return false;
    }
    return true;
}

// A body like the previous one, which has the recorded layout: when its
// size and runs are the same, it has the layout too, and LikePrevious would
// write exactly this. Otherwise nothing is written and the result is false.
bool CompactWriter::LikeLeaf(const char *body, uint32 size, const char *previous) {
    const LeafPieces &r = fLeaf;
    if (size != r.size) return false;
    if (AllSame(body, previous)) {
        unsigned char head[kMaxLeafHead];
        Bytes(reinterpret_cast<const char *>(head), RepeatedLeafHead(r, head));
        for (uint32 i = 0; i < r.fixedCount; ++i) Bytes(body + r.fixed[i].offset, r.fixed[i].size);
        fLeafLast = body;
        return true;
    }
    for (uint32 i = 0; i < r.rangeCount; ++i)
        if (!SameBytes(body + r.ranges[i].offset, previous + r.ranges[i].offset, r.ranges[i].size))
            return false;
    Byte(kModeLikePrevious);
    const uint64 bits = fSize;
    const uint32 bitBytes = (r.variable + 7) / 8;
    Zeros(bitBytes);
    for (uint32 i = 0, variable = 0; i < r.pieceCount; ++i) {
        const LeafPieces::Piece &piece = r.pieces[i];
        const char              *p = body + piece.offset;
        if (!piece.variable) {
            Bytes(p, piece.size);
        } else if (!SameBytes(p, previous + piece.offset, piece.size)) {
            Bytes(p, piece.size);
            ++variable;
        } else {
            SetBit(bits, variable);
            ++variable;
        }
    }
    fLeafLast = body;
    return true;
}

namespace {

// Expands compact input into a version-1 body. Each step checks that the
// input holds what it reads, in the overflow-safe form `n <= size - pos`,
// and that the output stays within the expansion bound before it grows.
// The output's own structure is consistent by construction (every size it
// records is that of the bytes it wrote); everything else is left to the
// validator.
//
// With checks, the output is the stored form a message keeps
// (StoredItems.h) rather than version 1: every nested message has a built
// header, and a leaf that repeats its sibling's layout but for its
// fixed-size items, as an archive's members do, is kept as the layout's
// number and those items, with no copy of the rest. Such a leaf is sound
// when its sibling is (checked already, or sound the same way): it is that
// body with other fixed-size items, none of which is a string (layouts
// with those are not numbered). The expansion bound counts the version-1
// bytes all the same.
class Decoder {
  public:
    Decoder(const char *input, size_t size, size_t headroom, BMessage::FormatFault *fault,
            BodyChecks *checks)
        : fIn(input),
          fInSize(static_cast<uint32>(size)),
          fPos(kHeaderSize),
          fBase(headroom + kHeaderSize),
          fLen(fBase),
          fFault(fault),
          fChecks(checks) {
        const uint64 bound =
            static_cast<uint64>(fInSize - kHeaderSize) * kExpansionFactor + kExpansionSlack;
        // Version 3 is read into a message of any size its stored bytes
        // allow (Room), version 2 into one of what version 1 holds.
        const bool wide = Load32(input + 4) == kWideVersion;
        fLimit = fBase + std::min<uint64>(bound, wide ? kMaxStoredBody : kMaxBodySize);
        // A built header is a mode byte of input at least.
        if (checks != nullptr)
            fExtraLimit = static_cast<uint64>(fInSize - kHeaderSize) * (kBuiltHeader - kSizePrefix);
    }

    ~Decoder() { std::free(fBuf); }

    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    status_t Run(DecodedBody *out) {
        // The output takes its whole bound at once: grown by doubling, it
        // would be copied about once more, while pages past the bytes
        // written are never touched, and the end gives them back. Where
        // that much is refused, it grows by doubling. (No more than the
        // stored bytes a message may have.)
        const uint64 first = std::min<uint64>(fLimit, fBase + kMaxDataSize);
        fBuf = static_cast<char *>(std::malloc(first));
        if (fBuf != nullptr) fCap = first;
        if (fBuf != nullptr) AdviseLarge(fBuf, first);
        if (!Room(0) || !Body(1)) return fStatus;
        if (fPos != fInSize) {
            Fail(kRuleCompactTrailing, fPos, kHeaderSize, 1);
            return fStatus;
        }
        std::memcpy(fBuf + fBase - kHeaderSize, kMagic, sizeof kMagic);
        Store32(fBuf + fBase - 4, kVersion);
        // The bytes kept are the bytes written.
        if (char *fitted = static_cast<char *>(std::realloc(fBuf, fLen))) fBuf = fitted;
        if (fChecks != nullptr) fChecks->Moved();
        out->buffer = fBuf;
        out->size = static_cast<uint32>(fLen - fBase);
        out->repeated.runs.swap(fRepeated.runs);
        fBuf = nullptr;
        return B_OK;
    }

  private:
    [[gnu::cold, gnu::noinline]] bool Fail(int32 rule, uint32 at, uint32 body, uint32 level,
                                           uint32 index = 0) {
        fStatus = B_BAD_DATA;
        if (fFault != nullptr) *fFault = BMessage::FormatFault{rule, at, body, -1, level, index, 0};
        return false;
    }

    // The next n input bytes, or null with a fault when the input ends
    // before them.
    const char *Take(uint32 n, uint32 body, uint32 level) {
        if (n > fInSize - fPos) {
            Fail(kRuleCompactCut, fPos, body, level);
            return nullptr;
        }
        const char *p = fIn + fPos;
        fPos += n;
        return p;
    }

    // Room for n more output bytes that count logical bytes of version 1,
    // within the bound.
    bool Room(uint64 n) { return Room(n, n); }
    bool Room(uint64 n, uint64 logical) {
        if (logical > fLimit - Logical()) return Fail(kRuleCompactExpansion, fPos, kHeaderSize, 1);
        if (fBuf != nullptr && n <= fCap - fLen) return true;
        if (n > fBase + kMaxDataSize - fLen) {
            fStatus = B_SIZE_LIMIT;
            return false;
        }
        // A built header takes more than a size: the stored bytes may pass
        // the version-1 bound by that much (StoredItems.h).
        const uint64 wanted = std::max<uint64>(fCap * 2, 4096);
        const uint64 cap = std::min<uint64>(
            std::max(fLen + n, std::min(fLimit + fExtraLimit, wanted)), fBase + kMaxDataSize);
        char *grown = static_cast<char *>(std::realloc(fBuf, cap));
        if (grown == nullptr) {
            fStatus = B_NO_MEMORY;
            return false;
        }
        fBuf = grown;
        fCap = cap;
        AdviseLarge(fBuf, cap);
        if (fChecks != nullptr) fChecks->Moved();
        return true;
    }

    // n input bytes, copied to the output.
    bool Copy(uint32 n, uint32 body, uint32 level) {
        const char *p = Take(n, body, level);
        if (p == nullptr || !Room(n)) return false;
        std::memcpy(fBuf + fLen, p, n);
        fLen += n;
        return true;
    }

    // n bytes written earlier, at from, copied again.
    bool Repeat(uint64 from, uint32 n) {
        if (!Room(n)) return false;
        std::memcpy(fBuf + fLen, fBuf + from, n);
        fLen += n;
        return true;
    }

    bool Put32(uint32 v) {
        if (!Room(kSizePrefix)) return false;
        Store32(fBuf + fLen, v);
        fLen += kSizePrefix;
        return true;
    }

    // Room for a nested message's built header (filled in at its end),
    // which counts as the version-1 size.
    bool PutHeader() {
        if (!Room(kBuiltHeader, kSizePrefix)) return false;
        std::memset(fBuf + fLen, 0, kBuiltHeader);
        fLen += kBuiltHeader;
        fSaved -= kBuiltHeader - kSizePrefix;
        return true;
    }

    // Where the output is as version 1 counts it.
    uint64 Logical() const { return static_cast<uint64>(static_cast<int64>(fLen) + fSaved); }

    // Reads a count of items of itemSize bytes each, checked to fit first.
    bool CopyFixed(uint32 count, uint32 itemSize, uint32 body, uint32 level) {
        if (count > (fInSize - fPos) / itemSize) return Fail(kRuleCompactCut, fPos, body, level);
        return Copy(count * itemSize, body, level);
    }

    bool Body(uint32 level);
    bool Like(uint32 level, uint32 start, uint64 previous);
    bool Item(uint32 level, uint64 previous, uint32 index);
    bool InMode(char mode, bool like, uint32 level, uint32 start, uint64 previous, uint32 index);
    bool RecordLeaf(uint64 previous);
    enum class Quick { kDone, kSlow, kFailed };
    Quick                   LikeLeaf(uint64 previous);
    [[gnu::noinline]] Quick ShortLeaf(uint32 level, uint64 previous, bool shortPrevious);
    uint32                  ShortRun(uint32 level, uint32 most);
    bool                    PutShorts(uint32 layout, uint32 level, uint64 unit, uint32 count);
    // Out of line: its copy of the pieces stays off the frames of the walk.
    [[gnu::noinline]] bool Unshort(uint64 previous);
    uint32                 Stride(uint64 at, type_code type) const;
    // Where the item just written starts: after its size, its built header,
    // or its short leaf's mark.
    uint64 LastItem() const { return fLastItem; }
    void   NoteRepeated(uint64 at);

    const char            *fIn;
    uint32                 fInSize;
    uint32                 fPos;
    uint64                 fBase;
    uint64                 fLen;
    uint64                 fLimit;
    char                  *fBuf = nullptr;
    uint64                 fCap = 0;
    BMessage::FormatFault *fFault;
    BodyChecks            *fChecks;
    status_t               fStatus = B_BAD_DATA;
    // The layout of the last leaf a body in mode 1 repeated, and the last
    // body written of it: a body decoded on it has the layout too.
    LeafPieces     fLeaf;
    uint64         fLeafBody = UINT64_MAX;
    RepeatedLeaves fRepeated;
    uint64         fRepeatAt = UINT64_MAX;  // for fChecks: the last body noted repeated
    // The stored form (with fChecks): the version-1 bytes less the stored
    // ones so far, the stored bytes allowed past the bound, the last leaf
    // kept short (where its pieces are, its layout), and the nested
    // messages begun.
    int64  fSaved = 0;
    uint64 fExtraLimit = 0;
    uint64 fShortAt = UINT64_MAX;
    uint32 fShortLayout = 0;
    uint64 fItems = 0;
    uint64 fLastItem = 0;
    uint32 fLastBytes = 0;  // of the item just written, after its header
};

// A body in full: the version-1 header and fields, nested messages as
// compact items.
bool Decoder::Body(uint32 level) {
    const uint32 start = fPos;
    if (!Copy(kBodyHeader, start, level)) return false;
    const uint32 count = Load32(fBuf + fLen - kBodyHeader + 4);
    for (uint32 i = 0; i < count; ++i) {
        if (!Copy(kFieldHeader, start, level)) return false;
        const char     *field = fBuf + fLen - kFieldHeader;
        const type_code type = Load32(field);
        const uint32    items = Load32(field + 4), itemSize = Load32(field + 8);
        if (!Copy(Load16(field + 12), start, level)) return false;
        if (itemSize > 0) {
            if (!CopyFixed(items, itemSize, start, level)) return false;
            continue;
        }
        uint64 previous = 0;
        for (uint32 k = 0; k < items; ++k) {
            if (type == B_MESSAGE_TYPE) {
                if (!Item(level, previous, k)) return false;
                previous = LastItem();
                if (previous == fShortAt && k + 1 < items) {
                    k += ShortRun(level, items - k - 1);
                    previous = LastItem();
                }
                continue;
            }
            if (!Copy(kSizePrefix, start, level) ||
                !Copy(Load32(fBuf + fLen - kSizePrefix), start, level))
                return false;
        }
    }
    return true;
}

// One nested message: its size, then its body in the mode the input gives.
// The previous item of the field was written at previous (when index > 0).
bool Decoder::Item(uint32 level, uint64 previous, uint32 index) {
    const uint32 start = fPos;
    const char  *mode = Take(1, start, level);
    if (mode == nullptr) return false;
    if (level >= kMaxDepth) return Fail(kRuleCompactNesting, start, start, level, index);
    const bool like = *mode == static_cast<char>(kModeLikePrevious) && index > 0;
    if (fChecks == nullptr) {
        const uint64 sizeAt = fLen;
        if (!Put32(0) || !InMode(*mode, like, level, start, previous, index)) return false;
        Store32(fBuf + sizeAt, static_cast<uint32>(fLen - sizeAt - kSizePrefix));
        fLastItem = sizeAt + kSizePrefix;
        fLastBytes = static_cast<uint32>(fLen - fLastItem);
        return true;
    }
    const bool shortPrevious = index > 0 && previous == fShortAt;
    if (like) {
        const Quick quick = ShortLeaf(level, previous, shortPrevious);
        if (quick != Quick::kSlow) return quick == Quick::kDone;
    }
    // Anything else reads a previous sibling in full.
    if (like && shortPrevious && !Unshort(previous)) return false;
    const uint64 headerAt = fLen;
    const int64  savedBefore = fSaved;
    const uint64 itemsBefore = ++fItems;
    const size_t mark = fChecks->Mark();
    if (!PutHeader() || !InMode(*mode, like, level, start, previous, index)) return false;
    const uint64 at = headerAt + kBuiltHeader;
    const uint32 bytes = static_cast<uint32>(fLen - at);
    const int64  logical = static_cast<int64>(bytes) + fSaved - savedBefore + kBuiltHeader -
                          static_cast<int64>(kSizePrefix);
    // Its built header keeps its version-1 size in 32 bits.
    if (logical > static_cast<int64>(kMaxNestedSize)) {
        fStatus = B_SIZE_LIMIT;
        return false;
    }
    Store32(fBuf + headerAt, fItems != itemsBefore ? kStoredMark : kBodyMark);
    Store32(fBuf + headerAt + 4, bytes);
    Store32(fBuf + headerAt + 8, static_cast<uint32>(logical));
    fLastItem = at;
    fLastBytes = bytes;
    // Checked now, while its bytes are still in the cache.
    const uint64 headroom = fBase - kHeaderSize;
    if (fChecks->Body(fBuf + headroom, static_cast<uint32>(at - headroom), bytes, level + 1, mark,
                      fRepeatAt == at, kBuiltHeader - kSizePrefix))
        return true;
    fStatus = B_BAD_DATA;
    return false;
}

// A nested body in the mode its byte gives: in full, or like the previous
// item of its field.
bool Decoder::InMode(char mode, bool like, uint32 level, uint32 start, uint64 previous,
                     uint32 index) {
    if (mode == static_cast<char>(kModeFull)) return Body(level + 1);
    if (like) return Like(level + 1, start, previous);
    return Fail(kRuleCompactMode, start, start, level, index);
}

// A leaf in mode 1 after one of a numbered layout, with every bit set: kept
// short, its fixed-size pieces copied from the input. Anything else, or
// anything the walk could refuse, is left to the walk.
Decoder::Quick Decoder::ShortLeaf(uint32 level, uint64 previous, bool shortPrevious) {
    uint32 layout = fShortLayout;
    if (!shortPrevious) {
        if (fLeafBody != previous && !RecordLeaf(previous)) return Quick::kSlow;
        layout = leaflayouts::Of(fBuf + previous, fLeaf.size);
        if (layout == leaflayouts::kNone) return Quick::kSlow;
    }
    const LeafPieces &p = leaflayouts::At(layout).pieces;
    // The mode byte is read already: the bits follow.
    unsigned char head[kMaxLeafHead];
    const uint32  bitBytes = RepeatedLeafHead(p, head) - 1;
    if (bitBytes > fInSize - fPos || p.fixedBytes > fInSize - fPos - bitBytes) return Quick::kSlow;
    if (std::memcmp(fIn + fPos, head + 1, bitBytes) != 0) return Quick::kSlow;
    const uint64 logical = kSizePrefix + p.size;
    if (logical > fLimit - Logical()) return Quick::kSlow;
    if (!Room(kSizePrefix + p.fixedBytes, logical)) return Quick::kFailed;
    if (!PutShorts(layout, level, bitBytes + p.fixedBytes, 1)) {
        fStatus = B_BAD_DATA;
        return Quick::kFailed;
    }
    return Quick::kDone;
}

// count short leaves of layout, with room for them made: item k's pieces
// at the end of its input unit's bytes from fPos on. False, with nothing
// written, when the checks' list does not take them.
bool Decoder::PutShorts(uint32 layout, uint32 level, uint64 unit, uint32 count) {
    const LeafPieces &p = leaflayouts::At(layout).pieces;
    const uint64      stored = kSizePrefix + p.fixedBytes;
    const uint64      headroom = fBase - kHeaderSize;
    if (!fChecks->Shorts(static_cast<uint32>(fLen + kSizePrefix - headroom),
                         static_cast<uint32>(stored), p.fixedBytes, level + 1, count))
        return false;
    char       *out = fBuf + fLen;
    const char *in = fIn + fPos + unit - p.fixedBytes;
    for (uint32 k = 0; k < count; ++k, out += stored, in += unit) {
        Store32(out, kLeafMark + layout);
        std::memcpy(out + kSizePrefix, in, p.fixedBytes);
    }
    fPos += static_cast<uint32>(count * unit);
    fLen += count * stored;
    fSaved += static_cast<int64>(count) * (static_cast<int64>(p.size) - p.fixedBytes);
    fShortAt = fLen - p.fixedBytes;
    fShortLayout = layout;
    fLastItem = fShortAt;
    fLastBytes = p.fixedBytes;
    return true;
}

// The siblings after a short leaf that repeat it in mode 1 with every bit
// set, as many as come one after the other (at most most): each is what
// ShortLeaf would make of it, made for all at once, as far as the bound,
// the room and the list of checks take them without growing or failing.
// The rest, if any, take Item. How many were made.
uint32 Decoder::ShortRun(uint32 level, uint32 most) {
    const LeafPieces &p = leaflayouts::At(fShortLayout).pieces;
    unsigned char     head[kMaxLeafHead];
    const uint32      headSize = RepeatedLeafHead(p, head);
    const uint64      unit = uint64{headSize} + p.fixedBytes;
    const uint64      stored = kSizePrefix + p.fixedBytes, logical = kSizePrefix + p.size;
    uint64            n = std::min<uint64>(most, (fInSize - fPos) / unit);
    n = std::min(n, (fLimit - std::min(fLimit, Logical())) / logical);
    n = std::min(n, fBuf != nullptr ? (fCap - fLen) / stored : 0);
    uint32 run = 0;
    while (run < n && std::memcmp(fIn + fPos + run * unit, head, headSize) == 0) ++run;
    if (run == 0 || !PutShorts(fShortLayout, level, unit, run)) return 0;
    return run;
}

// Writes the short leaf at previous, the last thing written, in full, for a
// sibling that reads it: its pieces at previous become its body there.
bool Decoder::Unshort(uint64 previous) {
    const leaflayouts::Entry &entry = leaflayouts::At(fShortLayout);
    const uint32              size = entry.pieces.size;
    if (!Room(size - entry.pieces.fixedBytes, 0)) return false;
    char pieces[leaflayouts::kMaxLayoutBody];
    std::memcpy(pieces, fBuf + previous, entry.pieces.fixedBytes);
    leaflayouts::Expand(entry, pieces, fBuf + previous);
    Store32(fBuf + previous - kSizePrefix, size);
    fLen = previous + size;
    fSaved -= static_cast<int64>(size) - entry.pieces.fixedBytes;
    fShortAt = UINT64_MAX;
    fLastBytes = size;
    fChecks->Moved();
    return fChecks->Widen(size);
}

// The bytes an item of a body written before takes, from its first word
// at at: a size and what follows, or a message item in the stored form.
uint32 Decoder::Stride(uint64 at, type_code type) const {
    if (type != B_MESSAGE_TYPE || fChecks == nullptr) return kSizePrefix + Load32(fBuf + at);
    StoredItem item{};
    if (!ReadStored(fBuf + at, static_cast<uint32>(fLen - at), &item)) return 0;
    return item.header + item.bytes;
}

// A body of the layout of the one written at previous: its header, field
// headers and names repeated, the item bits and the other items read. The
// previous body lies before everything written from here on, so its offsets
// stay valid as the output grows, and its sizes agree with its bytes.
bool Decoder::Like(uint32 level, uint32 start, uint64 previous) {
    if (fLeafBody == previous || RecordLeaf(previous)) {
        const Quick quick = LikeLeaf(previous);
        if (quick != Quick::kSlow) return quick == Quick::kDone;
    }
    // The items the bits cover, counted first to find where the bits end.
    uint32 variable = 0;
    for (uint32 i = 0, pos = kBodyHeader, count = Load32(fBuf + previous + 4); i < count; ++i) {
        const char  *field = fBuf + previous + pos;
        const uint32 items = Load32(field + 4), itemSize = Load32(field + 8);
        pos += kFieldHeader + Load16(field + 12);
        if (itemSize > 0) {
            pos += items * itemSize;
            continue;
        }
        const type_code type = Load32(field);
        for (uint32 k = 0; k < items; ++k) pos += Stride(previous + pos, type);
        if (type != B_MESSAGE_TYPE) variable += items;
    }
    const uint32 bitBytes = variable / 8 + (variable % 8 != 0);
    const char  *bits = Take(bitBytes, start, level);
    if (bits == nullptr) return false;
    if (variable % 8 != 0 && (static_cast<unsigned char>(bits[bitBytes - 1]) >> variable % 8) != 0)
        return Fail(kRuleCompactMode, fPos - 1, start, level);
    if (!Repeat(previous, kBodyHeader)) return false;
    uint32       pos = kBodyHeader, bit = 0;
    const uint32 count = Load32(fBuf + previous + 4);
    for (uint32 i = 0; i < count; ++i) {
        const char     *field = fBuf + previous + pos;
        const type_code type = Load32(field);
        const uint32    items = Load32(field + 4), itemSize = Load32(field + 8);
        const uint32    header = kFieldHeader + Load16(field + 12);
        if (!Repeat(previous + pos, header)) return false;
        pos += header;
        if (itemSize > 0) {
            if (!CopyFixed(items, itemSize, start, level)) return false;
            pos += items * itemSize;
            continue;
        }
        uint64 before = 0;
        for (uint32 k = 0; k < items; ++k) {
            if (type == B_MESSAGE_TYPE) {
                const uint32 stride = Stride(previous + pos, type);
                if (!Item(level, before, k)) return false;
                before = LastItem();
                pos += stride;
                if (before == fShortAt && k + 1 < items) {
                    const uint32 run = ShortRun(level, items - k - 1);
                    for (uint32 j = 0; j < run; ++j) pos += Stride(previous + pos, type);
                    k += run;
                    before = LastItem();
                }
                continue;
            }
            const uint32 n = Load32(fBuf + previous + pos);
            {
                const bool same = (static_cast<unsigned char>(bits[bit / 8]) >> bit % 8) & 1;
                ++bit;
                if (same ? !Repeat(previous + pos, kSizePrefix + n)
                         : !Put32(n) || !Copy(n, start, level))
                    return false;
            }
            pos += kSizePrefix + n;
        }
    }
    return true;
}

// Records the layout of the body written at previous, when it is a leaf of
// few enough pieces; its size lies before it.
bool Decoder::RecordLeaf(uint64 previous) {
    // In the stored form, the sibling's size is the one of its bytes kept.
    if (fChecks != nullptr && previous != fLastItem) return false;
    const uint32 size = fChecks != nullptr ? fLastBytes : Load32(fBuf + previous - kSizePrefix);
    const bool   recorded = fLeaf.Record(fBuf + previous, size);
    fLeafBody = recorded ? previous : UINT64_MAX;
    return recorded;
}

// A body in mode 1 after a leaf of the recorded layout, written as one copy
// of that leaf with the pieces the input gives over it: the same bytes as
// the walk of Like. Whatever the walk would refuse, or could refuse partway
// (a cut input, the expansion bound), is left to it, so that its fault
// report stays as it is.
Decoder::Quick Decoder::LikeLeaf(uint64 previous) {
    const uint32 variable = fLeaf.variable;
    const uint32 bitBytes = variable / 8 + (variable % 8 != 0);
    if (bitBytes > fInSize - fPos) return Quick::kSlow;
    const unsigned char *bits = reinterpret_cast<const unsigned char *>(fIn + fPos);
    if (variable % 8 != 0 && (bits[bitBytes - 1] >> variable % 8) != 0) return Quick::kSlow;
    bool same = true;
    for (uint32 i = 0; i < variable / 8; ++i) same = same && bits[i] == 0xFF;
    if (variable % 8 != 0) same = same && bits[bitBytes - 1] == (1u << variable % 8) - 1;
    uint64 wanted = bitBytes + static_cast<uint64>(fLeaf.fixedBytes);
    for (uint32 i = 0, bit = 0; !same && i < fLeaf.pieceCount; ++i) {
        const LeafPieces::Piece &piece = fLeaf.pieces[i];
        if (piece.variable && !((bits[bit / 8] >> bit % 8) & 1)) wanted += piece.size;
        bit += piece.variable;
    }
    if (wanted > fInSize - fPos || fLeaf.size > fLimit - fLen) return Quick::kSlow;
    if (!Room(fLeaf.size)) return Quick::kFailed;
    const uint64 at = fLen;
    char        *out = fBuf + at;
    std::memcpy(out, fBuf + previous, fLeaf.size);
    uint32 pos = fPos + bitBytes;
    if (same) {
        for (uint32 i = 0; i < fLeaf.fixedCount; ++i) {
            std::memcpy(out + fLeaf.fixed[i].offset, fIn + pos, fLeaf.fixed[i].size);
            pos += fLeaf.fixed[i].size;
        }
    }
    for (uint32 i = 0, bit = 0; !same && i < fLeaf.pieceCount; ++i) {
        const LeafPieces::Piece &piece = fLeaf.pieces[i];
        if (!piece.variable || !((bits[bit / 8] >> bit % 8) & 1)) {
            std::memcpy(out + piece.offset, fIn + pos, piece.size);
            pos += piece.size;
        }
        bit += piece.variable;
    }
    fPos = pos;
    fLen = at + fLeaf.size;
    fLeafBody = at;
    if (same && previous + fLeaf.size + kSizePrefix == at) {
        if (fChecks != nullptr)
            fRepeatAt = at;
        else
            NoteRepeated(at);
    }
    return Quick::kDone;
}

// Lists the body just written at, which repeats the one before it but for
// its fixed-size items, for the validator. The list is a help, not a need:
// past its bound, or without the memory, the body is left out.
void Decoder::NoteRepeated(uint64 at) {
    std::vector<RepeatedLeaves::Run> &runs = fRepeated.runs;
    const uint32                      offset = static_cast<uint32>(at - (fBase - kHeaderSize));
    const uint32                      stride = fLeaf.size + kSizePrefix;
    if (!runs.empty()) {
        RepeatedLeaves::Run &last = runs.back();
        if (last.stride == stride &&
            last.first + static_cast<uint64>(last.count) * stride == offset) {
            ++last.count;
            return;
        }
    }
    if (runs.size() == std::min(kMaxRepeatedRuns, fInSize / kInputPerRepeatedRun)) return;
    try {
        runs.push_back(RepeatedLeaves::Run{offset, 1, stride});
    } catch (const std::bad_alloc &) {
    }
}

}  // namespace

status_t DecodeCompact(const char *input, size_t size, size_t headroom, DecodedBody *out,
                       BMessage::FormatFault *fault, BodyChecks *checks) {
    if (fault != nullptr) *fault = BMessage::FormatFault{0, -1, -1, -1, 0, 0, 0};
    Decoder        decoder(input, size, headroom, fault, checks);
    const status_t status = decoder.Run(out);
    if (status != B_BAD_DATA && fault != nullptr) fault->rule = 0;
    return status;
}

}  // namespace kit
