// SPDX-License-Identifier: MIT
// The validator: one walk of the flattened bytes that checks the numbered
// rules of docs/message-format.md, in the order the document gives them, and
// on the first that fails says which one and where. Unflatten and the
// inspector both use it, so that the two cannot drift apart.
#include "MessageValidator.h"

#include "MessageFormat.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

namespace kit {
namespace {

// Up to this many names are compared pairwise; more are sorted.
constexpr uint32 kFewNames = 8;

// The body being checked, for the report.
struct BodyPlace {
    const char *body;
    uint32      level;
};

// Turns a failed rule into B_BAD_DATA, recording it when a report was asked
// for. The checks call it only once a rule has failed, so an input that
// passes pays nothing for the reporting.
class Verdict {
  public:
    Verdict(const char *input, BMessage::FormatFault *fault) : fInput(input), fFault(fault) {}

    [[gnu::cold, gnu::noinline]] status_t Fail(int32 rule, const char *at, const BodyPlace *place,
                                               const char *field = nullptr, uint32 index = 0,
                                               uint32 depth = 0) const {
        if (fFault == nullptr) return B_BAD_DATA;
        fFault->rule = rule;
        fFault->offset = Offset(at);
        fFault->body = place != nullptr ? Offset(place->body) : -1;
        fFault->field = Offset(field);
        fFault->level = place != nullptr ? place->level : 0;
        fFault->index = index;
        fFault->depth = depth;
        return B_BAD_DATA;
    }

    bool Reporting() const { return fFault != nullptr; }

    // Whether p lies before the fault recorded so far.
    bool Before(const char *p) const { return Offset(p) < fFault->offset; }

  private:
    ssize_t Offset(const char *p) const { return p == nullptr ? -1 : p - fInput; }

    const char            *fInput;
    BMessage::FormatFault *fFault;
};

// Whether a zero byte comes before a name's last byte. Names are short, so
// they are tested a word at a time, the last word overlapping, rather than
// by a call to memchr.
bool NameHasZero(const char *name, uint32 nameSize) {
    const uint32 n = nameSize - 1;
    if (n >= 8) {
        for (uint32 i = 0; i + 8 < n; i += 8)
            if (HasZeroByte(Load64(name + i))) return true;
        return HasZeroByte(Load64(name + n - 8));
    }
    if (n >= 4) return HasZeroByte(Load32(name) | static_cast<uint64>(Load32(name + n - 4)) << 32);
    for (uint32 i = 0; i < n; ++i)
        if (name[i] == '\0') return true;
    return false;
}

// Duplicate names make a body malformed. A few names are compared pairwise;
// more are sorted, which keeps the check O(n log n) whatever the names are.
class NameCheck {
  public:
    NameCheck(const char *body, uint32 count) : fBody(body), fFew(count <= kFewNames) {}

    bool Reserve(uint32 count) {
        if (fFew) return true;
        try {
            fMany.reserve(count);
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    }

    // nameSize includes the terminator; names of other sizes differ.
    void Add(uint32 nameOffset, uint32 nameSize) {
        if (!fFew) {
            fMany.push_back(nameOffset);
            return;
        }
        fFewNames[fCount] = nameOffset;
        fFewSizes[fCount++] = nameSize;
    }

    // The offset of the first name that repeats an earlier one, or 0 when
    // every name is unique (offset 0 is the body's header, never a name).
    uint32 Repeated() {
        if (fFew) {
            for (uint32 j = 1; j < fCount; ++j)
                for (uint32 i = 0; i < j; ++i)
                    if (SameName(i, j)) return fFewNames[j];
            return 0;
        }
        const char *body = fBody;
        auto less = [body](uint32 a, uint32 b) { return std::strcmp(body + a, body + b) < 0; };
        std::sort(fMany.begin(), fMany.end(), less);
        for (size_t i = 1; i < fMany.size(); ++i)
            if (!less(fMany[i - 1], fMany[i])) return FirstRepeat(less);
        return 0;
    }

  private:
    bool SameName(uint32 i, uint32 j) const {
        return fFewSizes[i] == fFewSizes[j] && fBody[fFewNames[i]] == fBody[fFewNames[j]] &&
               std::memcmp(fBody + fFewNames[i], fBody + fFewNames[j], fFewSizes[i]) == 0;
    }

    // Among sorted names with a repeat: the earliest second occurrence of
    // any name, which is the second smallest offset of its run.
    template <typename Less>
    uint32 FirstRepeat(Less less) const {
        uint32 first = UINT32_MAX;
        for (size_t start = 0, end; start < fMany.size(); start = end) {
            uint32 smallest = fMany[start], second = UINT32_MAX;
            for (end = start + 1; end < fMany.size() && !less(fMany[start], fMany[end]); ++end) {
                second = std::min(second, std::max(smallest, fMany[end]));
                smallest = std::min(smallest, fMany[end]);
            }
            first = std::min(first, second);
        }
        return first;
    }

    const char         *fBody;
    bool                fFew;
    uint32              fCount = 0;
    uint32              fFewNames[kFewNames];
    uint32              fFewSizes[kFewNames];
    std::vector<uint32> fMany;
};

// The items of a fixed-size field, which fit in the body: only strings need
// each item looked at, the other types are decided by the size alone.
status_t CheckFixedItems(const Verdict &v, const BodyPlace &place, const char *field,
                         const char *items, type_code type, uint32 count, uint32 itemSize) {
    if (type != B_STRING_TYPE) {
        if (ValidItem(type, items, itemSize)) return B_OK;
        return v.Fail(kRuleScalarSize, field + 8, &place, field);
    }
    for (uint32 k = 0; k < count; ++k) {
        const char *last = items + static_cast<size_t>(k) * itemSize + itemSize - 1;
        if (*last != '\0') return v.Fail(kRuleStringEnd, last, &place, field, k);
    }
    return B_OK;
}

// One item of a variable-size field, which lies in the body; sizeAt is its
// recorded size.
status_t CheckItem(const Verdict &v, const BodyPlace &place, const char *field, const char *sizeAt,
                   type_code type, uint32 k, const char *item, uint32 size) {
    if (ValidItem(type, item, size)) return B_OK;
    if (type == B_STRING_TYPE)
        return v.Fail(kRuleStringEnd, size == 0 ? sizeAt : item + size - 1, &place, field, k);
    return v.Fail(kRuleScalarSize, sizeAt, &place, field, k);
}

}  // namespace

// The layout of the last leaf body (one holding no messages) that passed
// every check: where its bytes that decide the checks lie (the header after
// `what`, the field headers and names, the size of each variable-size item),
// and where each string item ends. An archive's members are mostly leaves of
// one layout, so a body of the same size whose deciding bytes equal these,
// and whose strings are terminated, passes every check as that one did, and
// is accepted without the per-field walk. Any other body takes the full
// walk, so what is refused, and what a report says, stays the same.
//
// A body the decoder says repeats the bytes of the body before it, but for
// its fixed-size items, has the layout of that body: when that is the last
// body accepted on the record (fLast), the comparison is skipped, since it
// would compare bytes that are equal. The string terminators are checked
// all the same. A body checked while it is written may be vouched for in
// the same way by its writer.
class LeafLayout {
  public:
    LeafLayout() : LeafLayout(nullptr, nullptr) {}
    LeafLayout(const char *input, const RepeatedLeaves *repeated)
        : fInput(input), fRepeated(repeated) {
        if (fRepeated != nullptr && !fRepeated->runs.empty()) fNext = fRepeated->runs[0].first;
    }

    // Whether body is accepted on the layout recorded last.
    bool Matches(const char *body, uint32 size) {
        if (fBody == nullptr || size != fSize) return false;
        // A repeat of fLast has its strings too, but for those of its
        // fixed-size items.
        const bool repeat = fLast != nullptr &&
                            body - fLast == static_cast<ptrdiff_t>(size) + kSizePrefix &&
                            Repeats(body);
        for (uint32 i = 0; !repeat && i < fRangeCount; ++i)
            if (!SameBytes(body + fRanges[i].offset, fBody + fRanges[i].offset, fRanges[i].size))
                return false;
        for (uint32 i = 0; i < fFixedEndCount; ++i)
            if (body[fFixedEnds[i]] != '\0') return false;
        for (uint32 i = 0; !repeat && i < fEndCount; ++i)
            if (body[fEnds[i]] != '\0') return false;
        fLast = body;
        return true;
    }

    // The next body asked about repeats the one before it, as above (null:
    // none does).
    void Vouch(const char *body) { fVouched = body; }

    // Drops the record: the bytes it points into moved.
    void Forget() { fBody = fLast = fVouched = nullptr; }

    // Records a leaf body that has just passed every check; a body with
    // more pieces than the record holds is not recorded.
    void Record(const char *body, uint32 size) {
        fBody = fLast = nullptr;
        fRangeCount = fEndCount = fFixedEndCount = 0;
        BodyReader r(body, size);
        uint32     what, count, depth;
        if (!r.Header(&what, &count, &depth) || !AddRange(4, kBodyHeader - 4)) return;
        for (uint32 i = 0; i < count; ++i) {
            BodyReader::FieldInfo info;
            if (!r.Field(&info) ||
                !AddRange(info.nameOffset - kFieldHeader, kFieldHeader + info.nameSize))
                return;
            const bool strings = info.type == B_STRING_TYPE;
            if (info.itemSize > 0) {
                if (strings)
                    for (uint32 k = 0; k < info.count; ++k)
                        if (!AddEnd(info.itemsOffset + (k + 1) * info.itemSize - 1, true)) return;
                r.SkipFixed(info);
                continue;
            }
            for (uint32 k = 0; k < info.count; ++k) {
                uint32 offset, itemSize;
                if (!r.Item(&offset, &itemSize) || !AddRange(offset - kSizePrefix, kSizePrefix))
                    return;
                if (strings && !AddEnd(offset + itemSize - 1, false)) return;
            }
        }
        fBody = fLast = body;
        fSize = size;
    }

  private:
    static constexpr uint32 kMaxPieces = 12;

    // Whether the decoder listed body as repeating the one before it. The
    // bodies are asked about in the order of the input, as the runs list
    // them.
    bool Repeats(const char *body) {
        if (body == fVouched) return true;
        if (fRepeated == nullptr) return false;
        const std::vector<RepeatedLeaves::Run> &runs = fRepeated->runs;
        const size_t                            at = static_cast<size_t>(body - fInput);
        while (fRun < runs.size() && fNext < at) Advance(runs);
        if (fRun == runs.size() || fNext != at) return false;
        Advance(runs);
        return true;
    }

    void Advance(const std::vector<RepeatedLeaves::Run> &runs) {
        const RepeatedLeaves::Run &run = runs[fRun];
        if (++fTaken < run.count) {
            fNext += run.stride;
            return;
        }
        fTaken = 0;
        if (++fRun < runs.size()) fNext = runs[fRun].first;
    }

    struct Range {
        uint32 offset;
        uint32 size;
    };

    // Bytes that follow the previous range extend it.
    bool AddRange(uint32 offset, uint32 size) {
        if (fRangeCount > 0) {
            Range &last = fRanges[fRangeCount - 1];
            if (last.offset + last.size == offset) {
                last.size += size;
                return true;
            }
        }
        if (fRangeCount == kMaxPieces) return false;
        fRanges[fRangeCount++] = Range{offset, size};
        return true;
    }

    // The ends of fixed-size strings and of the others are kept apart.
    bool AddEnd(uint32 offset, bool fixed) {
        if (fEndCount + fFixedEndCount == kMaxPieces) return false;
        if (fixed)
            fFixedEnds[fFixedEndCount++] = offset;
        else
            fEnds[fEndCount++] = offset;
        return true;
    }

    const char *fBody = nullptr;
    const char *fLast = nullptr;  // the last body accepted on the record
    const char *fVouched = nullptr;
    uint32      fSize = 0;
    uint32      fRangeCount = 0;
    uint32      fEndCount = 0;
    Range       fRanges[kMaxPieces] = {};
    uint32      fEnds[kMaxPieces] = {};
    uint32      fFixedEndCount = 0;
    uint32      fFixedEnds[kMaxPieces] = {};

    const char           *fInput;
    const RepeatedLeaves *fRepeated;
    size_t                fRun = 0;
    size_t                fNext = 0;   // the offset of the next body the runs list
    uint32                fTaken = 0;  // of the current run
};

namespace {

// The nested bodies of the body being checked that were accepted already,
// in the order the walk meets them.
struct KnownBodies {
    const char        *input;
    const CheckedBody *next;
    const CheckedBody *end;

    // The entry of the body at item, nested at level, or null when the next
    // entry is not that one.
    const CheckedBody *Take(const char *item, uint32 level) {
        if (next == end || next->offset != static_cast<size_t>(item - input) ||
            next->level != level)
            return nullptr;
        return next++;
    }
};

// The leaf layouts a thread's adds of bodies accepted last, each with a copy
// of the body it was recorded from, since the caller's bytes may change or
// go once the add returns. An archive's members are of a few kinds, each of
// one layout, mostly in runs: a few records, replaced in turn, keep each
// kind's. Bodies larger than a record holds are always checked in full.
class KeptLeaves {
  public:
    bool Matches(const char *body, uint32 size) {
        for (Kept &k : fKept)
            if (k.layout.Matches(body, size)) return true;
        return false;
    }

    void Record(const char *body, uint32 size) {
        if (size > kMaxKept) return;
        Kept &k = fKept[fNext];
        fNext = (fNext + 1) % kRecords;
        std::memcpy(k.bytes, body, size);
        k.layout.Record(k.bytes, size);
    }

  private:
    static constexpr uint32 kRecords = 4;
    static constexpr uint32 kMaxKept = 256;

    struct Kept {
        LeafLayout layout;
        char       bytes[kMaxKept] = {};
    };

    Kept   fKept[kRecords];
    uint32 fNext = 0;
};

thread_local KeptLeaves tKeptLeaves;

status_t ValidateBody(const Verdict &v, LeafLayout &leaf, const char *body, uint32 size,
                      uint32 level, uint32 *depthOut, KnownBodies *known = nullptr);

// A nested body: accepted on the last leaf's layout, or checked in full (and
// its layout recorded when it is a leaf).
status_t ValidateChild(const Verdict &v, LeafLayout &leaf, const char *body, uint32 size,
                       uint32 level, uint32 *depthOut, KnownBodies *known = nullptr) {
    if (leaf.Matches(body, size)) {
        *depthOut = 1;
        return B_OK;
    }
    status_t status = ValidateBody(v, leaf, body, size, level, depthOut, known);
    if (status == B_OK && *depthOut == 1) leaf.Record(body, size);
    return status;
}

// Checks the fieldCount fields of a body, from pos on; names receives their
// names, deepest the largest depth among the messages they hold. With known,
// every message item must be the next body it lists, which is not walked.
status_t CheckFields(const Verdict &v, LeafLayout &leaf, const BodyPlace &place, uint32 size,
                     uint32 fieldCount, NameCheck &names, uint32 *posInOut, uint32 *deepest,
                     KnownBodies *known) {
    const char *body = place.body;
    uint32      pos = *posInOut;
    for (uint32 i = 0; i < fieldCount; ++i) {
        const char *field = body + pos;
        if (size - pos < kFieldHeader) return v.Fail(kRuleFieldHeader, field, &place, field, i);
        const type_code type = Load32(field);
        const uint32    count = Load32(field + 4);
        const uint32    itemSize = Load32(field + 8);
        const uint32    nameSize = Load16(field + 12);
        pos += kFieldHeader;
        if (type == B_ANY_TYPE) return v.Fail(kRuleAnyType, field, &place, field, i);
        if (nameSize == 0) return v.Fail(kRuleNameSize, field + 12, &place, field, i);
        const char *name = body + pos;
        if (nameSize > size - pos) return v.Fail(kRuleNameInside, name, &place, field, i);
        if (NameHasZero(name, nameSize))
            return v.Fail(kRuleNameZero, static_cast<const char *>(std::memchr(name, 0, nameSize)),
                          &place, field, i);
        if (name[nameSize - 1] != '\0')
            return v.Fail(kRuleNameEnd, name + nameSize - 1, &place, field, i);
        names.Add(pos, nameSize);
        pos += nameSize;
        if (count == 0) return v.Fail(kRuleCount, field + 4, &place, field, i);
        if (itemSize > 0 && type == B_MESSAGE_TYPE)
            return v.Fail(kRuleMessageFixed, field + 8, &place, field, i);
        if (itemSize > 0) {
            if (count > (size - pos) / itemSize)
                return v.Fail(kRuleItemsFit, body + pos, &place, field, i);
            status_t status = CheckFixedItems(v, place, field, body + pos, type, count, itemSize);
            if (status != B_OK) return status;
            pos += count * itemSize;
            continue;
        }
        // Each item takes at least the four bytes of its size, so a count
        // larger than the bytes can hold stops at the end of the body.
        for (uint32 k = 0; k < count; ++k) {
            const char *sizeAt = body + pos;
            if (size - pos < kSizePrefix) return v.Fail(kRuleItemSize, sizeAt, &place, field, k);
            const CheckedBody *done = nullptr;
            if (known != nullptr && type == B_MESSAGE_TYPE) {
                done = known->Take(sizeAt + kSizePrefix, place.level + 1);
                if (done == nullptr) return B_BAD_DATA;
            }
            // A known body's size is the one its writer put at sizeAt.
            const uint32 n = done != nullptr ? done->size : Load32(sizeAt);
            pos += kSizePrefix;
            if (n > size - pos) return v.Fail(kRuleItemInside, sizeAt, &place, field, k);
            const char *item = body + pos;
            pos += n;
            if (type != B_MESSAGE_TYPE) {
                const status_t status = CheckItem(v, place, field, sizeAt, type, k, item, n);
                if (status != B_OK) return status;
                continue;
            }
            if (place.level >= kMaxDepth) return v.Fail(kRuleNestingLimit, item, &place, field, k);
            uint32 childDepth = done != nullptr ? done->depth : 0;
            if (done == nullptr) {
                const status_t status =
                    ValidateChild(v, leaf, item, n, place.level + 1, &childDepth);
                if (status != B_OK) return status;
            }
            *deepest = std::max(*deepest, childDepth);
        }
    }
    *posInOut = pos;
    return B_OK;
}

// Checks a body completely, nested bodies included, before anything of it
// is trusted. level is the body's own nesting level (1 for the outermost).
// Every length is checked against what is left, in the form
// `n <= size - pos`, which cannot overflow since pos <= size always holds.
status_t ValidateBody(const Verdict &v, LeafLayout &leaf, const char *body, uint32 size,
                      uint32 level, uint32 *depthOut, KnownBodies *known) {
    const BodyPlace place{body, level};
    if (size < kBodyHeader) return v.Fail(kRuleBodyHeader, body, &place);
    const uint32 fieldCount = Load32(body + 4);
    const uint32 depth = Load16(body + 8);
    if (depth == 0 || depth > kMaxDepth - level + 1)
        return v.Fail(kRuleDepthRange, body + 8, &place);
    uint32 pos = kBodyHeader;
    if (fieldCount > (size - pos) / kSmallestField)
        return v.Fail(kRuleFieldCount, body + 4, &place);

    NameCheck names(body, fieldCount);
    if (!names.Reserve(fieldCount)) return B_NO_MEMORY;
    uint32   deepest = 0;
    status_t status = CheckFields(v, leaf, place, size, fieldCount, names, &pos, &deepest, known);
    if (status == B_OK && pos != size) status = v.Fail(kRuleBodyEnd, body + pos, &place);
    if (status == B_OK && depth != deepest + 1)
        status = v.Fail(kRuleDepth, body + 8, &place, nullptr, 0, deepest + 1);
    // Repeated names are found once every name is known. A report names the
    // first fault of the input: a repeat before the fault found, if any.
    if (status == B_OK || (status == B_BAD_DATA && v.Reporting())) {
        if (const uint32 repeat = names.Repeated()) {
            const char *field = body + repeat - kFieldHeader;
            if (status == B_OK || v.Before(field))
                return v.Fail(kRuleUniqueNames, field, &place, field);
        }
    }
    if (status != B_OK) return status;
    *depthOut = depth;
    return B_OK;
}

status_t Validate(const char *input, size_t size, BMessage::FormatFault *fault,
                  const RepeatedLeaves *repeated, KnownBodies *known = nullptr) {
    if (fault != nullptr) *fault = BMessage::FormatFault{0, -1, -1, -1, 0, 0, 0};
    const Verdict v(input, fault);
    const size_t  magic = std::min(size, sizeof kMagic);
    for (size_t i = 0; i < magic; ++i)
        if (static_cast<unsigned char>(input[i]) != kMagic[i])
            return v.Fail(kRuleMagic, input + i, nullptr);
    if (size < sizeof kMagic) return v.Fail(kRuleMagic, input + size, nullptr);
    if (size < kHeaderSize || Load32(input + 4) != kVersion)
        return v.Fail(kRuleVersion, input + 4, nullptr);
    // More than a message may hold is a limit rather than a fault of the
    // bytes; the report still names the rule that sets it.
    // (A body decoded here was held to its version's limit as it was.)
    if (known == nullptr && size > static_cast<size_t>(kHeaderSize) + kMaxBodySize) {
        v.Fail(kRuleSize, input + kHeaderSize + kMaxBodySize, nullptr);
        return B_SIZE_LIMIT;
    }
    uint32     depth;
    LeafLayout leaf(input, repeated);
    return ValidateBody(v, leaf, input + kHeaderSize, static_cast<uint32>(size - kHeaderSize), 1,
                        &depth, known);
}

}  // namespace

status_t ValidateNestedBody(const char *body, uint32 size, uint32 level, uint32 *depth) {
    // A leaf is sound at every level up to the limit; past it no body is
    // (the depth rule's bound would wrap there).
    if (level > kMaxDepth) return B_BAD_DATA;
    KeptLeaves &kept = tKeptLeaves;
    if (kept.Matches(body, size)) {
        *depth = 1;
        return B_OK;
    }
    const Verdict v(body, nullptr);
    LeafLayout    leaf;
    status_t      status = ValidateBody(v, leaf, body, size, level, depth);
    if (status == B_OK && *depth == 1) kept.Record(body, size);
    return status;
}

status_t ValidateFlattened(const char *input, size_t size, BMessage::FormatFault *fault) {
    return Validate(input, size, fault, nullptr);
}

status_t ValidateFlattened(const char *input, size_t size, BMessage::FormatFault *fault,
                           const RepeatedLeaves &repeated) {
    return Validate(input, size, fault, &repeated);
}

BodyChecks::BodyChecks(size_t inputSize)
    : fLeaf(new (std::nothrow) LeafLayout), fMaxEntries(inputSize / kInputPerEntry) {}

BodyChecks::~BodyChecks() = default;

bool BodyChecks::Body(const char *base, uint32 offset, uint32 size, uint32 level, size_t mark,
                      bool repeats, uint32 before) {
    if (fLeaf == nullptr) return false;
    const char   *body = base + offset;
    KnownBodies   known{base, fBodies.data() + mark, fBodies.data() + fBodies.size()};
    const Verdict v(base, nullptr);
    uint32        depth = 0;
    fLeaf->Vouch(repeats ? body : nullptr);
    const status_t status = ValidateChild(v, *fLeaf, body, size, level, &depth, &known);
    fLeaf->Vouch(nullptr);
    if (status != B_OK || known.next != known.end) return false;
    fBodies.resize(mark);
    return Add(offset - before, size + before, depth, level);
}

bool BodyChecks::Shorts(uint32 offset, uint32 stride, uint32 size, uint32 level, uint32 count) {
    if (count > fMaxEntries - std::min(fMaxEntries, fBodies.size())) return false;
    const size_t first = fBodies.size();
    try {
        fBodies.resize(first + count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (uint32 k = 0; k < count; ++k) {
        CheckedBody &entry = fBodies[first + k];
        entry.offset = offset + k * stride;
        entry.size = size;
        entry.depth = 1;
        entry.level = static_cast<uint16>(level);
    }
    return true;
}

bool BodyChecks::Widen(uint32 size) {
    if (fBodies.empty()) return false;
    fBodies.back().size = size;
    return true;
}

bool BodyChecks::Add(uint32 offset, uint32 size, uint32 depth, uint32 level) {
    if (fBodies.size() >= fMaxEntries) return false;
    try {
        fBodies.emplace_back();
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Stored field by field: an entry built on the stack first is copied
    // with loads that span its stores, which stall until they retire.
    CheckedBody &entry = fBodies.back();
    entry.offset = offset;
    entry.size = size;
    entry.depth = static_cast<uint16>(depth);
    entry.level = static_cast<uint16>(level);
    return true;
}

void BodyChecks::Moved() {
    if (fLeaf != nullptr) fLeaf->Forget();
}

bool BodyChecks::Whole(const char *input, size_t size) {
    KnownBodies known{input, fBodies.data(), fBodies.data() + fBodies.size()};
    return Validate(input, size, nullptr, nullptr, &known) == B_OK && known.next == known.end;
}

}  // namespace kit
