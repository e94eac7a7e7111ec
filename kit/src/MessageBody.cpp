// SPDX-License-Identifier: MIT
// The message as one flattened body: writing it out, indexing a body in
// place, and the Flatten and Unflatten calls built on them.
#include "MessageCompact.h"
#include "MessageContent.h"
#include "MessageValidator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

using namespace kit;

void MessageContent::WriteBody(uint32 what, char *out, bool stored) const {
    Store32(out, what);
    Store32(out + 4, fTable.Live());
    Store16(out + 8, static_cast<uint16>(std::min<uint32>(Depth(), 0xFFFF)));
    char *p = out + kBodyHeader;
    for (uint32 i = 0; i < fTable.Count(); ++i) {
        const Field &f = fTable.Fields()[i];
        if (f.nameSize == 0) continue;
        Store32(p, f.type);
        Store32(p + 4, f.count);
        Store32(p + 8, f.itemSize);
        Store16(p + 12, f.nameSize);
        p += kFieldHeader;
        if (f.slotted == kStoredSlots) {
            std::memcpy(p, fBytes.Data() + f.nameOffset, f.nameSize);
            p += f.nameSize;
            for (uint32 k = 0; k < f.count; ++k) {
                const StoredItem item = StoredAt(f, k);
                if (stored) {
                    std::memcpy(p, item.data - item.header, item.header + item.bytes);
                    p += item.header + item.bytes;
                    continue;
                }
                Store32(p, item.size);
                Expand(item, p + kSizePrefix);
                p += kSizePrefix + item.size;
            }
            continue;
        }
        // Bytes that lie next to each other in the item bytes are copied as one run:
        // the name and the items that follow it, as a field is first added.
        const uint32 prefix = f.itemSize > 0 ? 0 : kSizePrefix;
        uint32       runStart = f.nameOffset, runEnd = f.nameOffset + f.nameSize;
        for (uint32 k = 0; k < f.count; ++k) {
            uint32 size;
            uint32 start = static_cast<uint32>(ItemData(f, k, &size) - fBytes.Data()) - prefix;
            if (start != runEnd) {
                std::memcpy(p, fBytes.Data() + runStart, runEnd - runStart);
                p += runEnd - runStart;
                runStart = start;
            }
            runEnd = start + prefix + size;
            // The items of a field that is not slotted form one run.
            if (!f.slotted) {
                if (f.itemSize > 0) runEnd = start + f.count * f.itemSize;
                break;
            }
        }
        std::memcpy(p, fBytes.Data() + runStart, runEnd - runStart);
        p += runEnd - runStart;
    }
}

uint64 MessageContent::StoredSize() const {
    uint64 bytes = kBodyHeader;
    for (uint32 i = 0; i < fTable.Count(); ++i) {
        const Field &f = fTable.Fields()[i];
        if (f.nameSize == 0) continue;
        bytes += kFieldHeader + f.nameSize;
        if (f.slotted != kStoredSlots) {
            bytes += FieldItemBytes(f);
            continue;
        }
        for (uint32 k = 0; k < f.count; ++k) {
            const StoredItem item = StoredAt(f, k);
            bytes += item.header + item.bytes;
        }
    }
    return bytes;
}

namespace {

// Walks a well-formed body and counts its fields and the slots its index
// needs; the nested messages known are stepped over by their sizes.
bool ScanBody(const char *body, uint32 size, uint32 *fieldCount, uint32 *slotCount,
              const CheckedBody *known, size_t knownCount) {
    BodyReader r(body, size);
    uint32     bodyWhat, count, depth;
    if (!r.Header(&bodyWhat, &count, &depth)) return false;
    if (count > r.Left() / kSmallestField) return false;
    uint32 slots = 0;
    for (uint32 i = 0; i < count; ++i) {
        BodyReader::FieldInfo info;
        if (!r.Field(&info)) return false;
        if (info.itemSize > 0) {
            r.SkipFixed(info);
            continue;
        }
        bool stored = false;
        for (uint32 k = 0; k < info.count; ++k) {
            uint32     offset, itemSize;
            StoredItem item;
            if (known != nullptr && info.type == B_MESSAGE_TYPE) {
                const uint32 at = known->offset - kHeaderSize;
                if (knownCount == 0 || !r.KnownItem(at, known->size)) return false;
                stored = stored || Load32(body + at - kSizePrefix) >= kLeafMark;
                ++known;
                --knownCount;
            } else if (info.type == B_MESSAGE_TYPE) {
                if (!ReadStored(r, body, &item)) return false;
                stored = stored || item.header != kSizePrefix || item.form != StoredItem::kBody;
            } else if (!r.Item(&offset, &itemSize)) {
                return false;
            }
        }
        if (info.count > 1 || stored) slots += SlotCapacity(info.count);
    }
    if (!r.AtEnd()) return false;
    *fieldCount = count;
    *slotCount = slots;
    return true;
}

}  // namespace

// Indexes the well-formed body of size bytes that the item bytes hold, in the
// stored form, into the fields and slots, which must have room for it. The
// body was validated or written by the platform layer; the walk still keeps
// every read inside it, but checks no more than that, since it runs on
// every FindMessage. The nested messages known are indexed from their list,
// not read.
bool MessageContent::IndexBody(uint32 *what, uint32 size, const CheckedBody *known,
                               size_t knownCount) {
    const char *body = fBytes.Data();
    if (size < kBodyHeader) return false;
    const uint32 count = Load32(body + 4);
    uint32       pos = kBodyHeader, slots = 0;
    // The version-1 body is larger or smaller than the stored one by what
    // the items kept in a short form save or their headers add.
    int64 logical = size;
    for (uint32 i = 0; i < count; ++i) {
        if (size - pos < kFieldHeader) return false;
        const char *p = body + pos;
        Field      &f = fTable.Fields()[i];
        f.type = Load32(p);
        f.count = Load32(p + 4);
        f.itemSize = Load32(p + 8);
        f.nameSize = Load16(p + 12);
        f.nameOffset = pos + kFieldHeader;
        // pos stays below 2^31 and a name below 2^16 bytes: no overflow.
        pos = f.nameOffset + f.nameSize;
        if (pos > size || f.count == 0 || f.nameSize == 0) return false;
        f.key = NameKey(body + f.nameOffset, f.nameSize);
        if (f.itemSize > 0) {
            if (static_cast<uint64>(f.count) * f.itemSize > size - pos) return false;
            f.slotted = 0;
            f.items = pos;
            pos += f.count * f.itemSize;
        } else {
            f.slotted = f.count > 1;
            f.items = f.slotted ? slots : pos + kSizePrefix;
            if (known != nullptr && f.type == B_MESSAGE_TYPE) {
                // The entries cover each item after its first word; the items'
                // own headers tell how each is kept.
                if (f.count > knownCount) return false;
                uint32 end = pos;
                for (uint32 k = 0; k < f.count; ++k) {
                    const CheckedBody &item = known[k];
                    if (item.offset - kHeaderSize != end + kSizePrefix) return false;
                    if (item.size > size - end - kSizePrefix) return false;
                    end += kSizePrefix + item.size;
                }
                if (!IndexStored(f, &pos, size, slots, &logical) || pos != end) return false;
                known += f.count;
                knownCount -= f.count;
                if (f.slotted) slots += SlotCapacity(f.count);
                continue;
            }
            if (f.type == B_MESSAGE_TYPE) {
                if (!IndexStored(f, &pos, size, slots, &logical)) return false;
                if (f.slotted) slots += SlotCapacity(f.count);
                continue;
            }
            for (uint32 k = 0; k < f.count; ++k) {
                if (size - pos < kSizePrefix) return false;
                const uint32 itemSize = Load32(body + pos);
                pos += kSizePrefix;
                if (itemSize > size - pos) return false;
                if (f.slotted) fTable.Slots()[slots + k] = pos;
                pos += itemSize;
            }
            if (f.slotted) slots += SlotCapacity(f.count);
        }
    }
    if (pos != size || logical > static_cast<int64>(kMaxStoredBody)) return false;
    *what = Load32(body);
    fTable.SetCounts(count, slots);
    fBodySize = static_cast<uint64>(logical);
    fDepth = Load16(body + 8);
    fDeepCount = 0;
    return true;
}

// The items of a field of messages from *pos on, listed from slots on when
// the field lists them: by their first words when any is kept in a short
// form (the field then always lists them, which the scan counted).
bool MessageContent::IndexStored(Field &f, uint32 *pos, uint32 size, uint32 slots, int64 *logical) {
    const uint32 first = *pos;
    bool         stored = false;
    for (uint32 k = 0; k < f.count; ++k) {
        StoredItem item;
        if (!ReadStored(fBytes.Data() + *pos, size - *pos, &item)) return false;
        stored = stored || item.header != kSizePrefix || item.form != StoredItem::kBody;
        if (f.count > 1 || stored) fTable.Slots()[slots + k] = *pos;
        *logical += static_cast<int64>(kSizePrefix) + item.size - item.header - item.bytes;
        *pos += item.header + item.bytes;
    }
    if (stored) {
        f.slotted = kStoredSlots;
        f.items = slots;
    } else if (f.count > 1) {
        for (uint32 k = 0; k < f.count; ++k) fTable.Slots()[slots + k] += kSizePrefix;
    } else {
        f.items = first + kSizePrefix;
    }
    return true;
}

// Makes room to index a well-formed body, and to copy it into the item bytes when
// copy is set; changes nothing it need not.
status_t MessageContent::MakeRoom(const char *body, uint32 size, bool copy,
                                  const CheckedBody *known, size_t knownCount) {
    // A body has at most one field per 16 bytes and needs at most two slots
    // per 4 bytes; when the message already has that much room (a reader
    // refilling one message), the counting walk is skipped.
    uint32 fields = size >= kBodyHeader ? Load32(body + 4) : 0, slots = size / 2;
    bool   roomy = (!copy || size <= fBytes.Capacity()) && fields <= fTable.Capacity() &&
                 slots <= fTable.SlotRoom() && NameIndex::Holds(fTable.Index(), fields);
    if (roomy) return B_OK;
    if (!ScanBody(body, size, &fields, &slots, known, knownCount)) return B_BAD_DATA;
    // Room for a sibling up to twice the size (by the bound above), so
    // that refilling stays on the quick path.
    const uint32 spare = std::min<uint32>(size, 1024);
    status_t     status = copy ? fBytes.Grow(size) : B_OK;
    if (status == B_OK) status = fTable.GrowFields(std::max(fields, kInlineFields));
    if (status == B_OK) status = fTable.GrowSlots(std::max(slots, spare));
    if (status == B_OK && !fTable.GrowHash(fBytes.Data(), fields)) status = B_NO_MEMORY;
    return status;
}

// Replaces the content with a body that is known to be well formed: a view
// of it when it lies in source, a block, else a copy. Room is made first,
// so that running out of memory changes nothing.
status_t MessageContent::LoadBody(uint32 *what, const char *body, uint32 size, Block *source,
                                  const CheckedBody *known, size_t knownCount) {
    DropBuilding();
    DropExpanded();
    const std::less<const char *> before;
    if (source == nullptr && !before(body, fBytes.Data()) &&
        before(body, fBytes.Data() + fBytes.Capacity())) {
        // The body is part of this message (found in itself): copy it out.
        char *copy = static_cast<char *>(std::malloc(size));
        if (copy == nullptr) return B_NO_MEMORY;
        std::memcpy(copy, body, size);
        status_t status = LoadBody(what, copy, size, nullptr);
        std::free(copy);
        return status;
    }
    status_t status;
    if (source != nullptr) {
        status = MakeRoom(body, size, false, known, knownCount);
        if (status != B_OK) return status;
        if (fBytes.Shared() == source) {
            // A reader refilling one message from one parent already holds
            // its count on the block: no pair of atomic updates per member.
            fBytes.View(const_cast<char *>(body));
        } else {
            // Retained before the old block goes: it may be the same one.
            source->Retain();
            fBytes.SetData(source, const_cast<char *>(body), 0);
        }
    } else if (fBytes.Writable()) {
        status = MakeRoom(body, size, true);
        if (status != B_OK) return status;
        std::memcpy(fBytes.Data(), body, size);
    } else {
        // Bytes others view are left to them; the copy goes to fresh ones.
        Block *block = size > ItemBytes::kInline ? Block::New(size) : nullptr;
        if (size > ItemBytes::kInline && block == nullptr) return B_NO_MEMORY;
        status = MakeRoom(body, size, false);
        if (status != B_OK) {
            std::free(block);
            return status;
        }
        if (block != nullptr)
            fBytes.SetData(block, block->Bytes(), size);
        else
            fBytes.Inline();
        std::memcpy(fBytes.Data(), body, size);
    }
    fBytes.SetSize(size);
    fTable.Clear();
    if (!IndexBody(what, size, known, knownCount)) {
        MakeEmpty();
        return B_BAD_DATA;
    }
    // A small message has no index: no call.
    if (fTable.Index() != nullptr) fTable.RebuildHash(fBytes.Data());
    return B_OK;
}

// The message's own fields as a compact body; its nested messages are in
// version 1 already, and go through the writer's walk of bytes.
void MessageContent::WriteCompactBody(uint32 what, CompactWriter &out) const {
    char header[kBodyHeader];
    Store32(header, what);
    Store32(header + 4, fTable.Live());
    Store16(header + 8, static_cast<uint16>(std::min<uint32>(Depth(), 0xFFFF)));
    out.Bytes(header, kBodyHeader);
    for (uint32 i = 0; i < fTable.Count(); ++i) {
        const Field &f = fTable.Fields()[i];
        if (f.nameSize == 0) continue;
        char field[kFieldHeader];
        Store32(field, f.type);
        Store32(field + 4, f.count);
        Store32(field + 8, f.itemSize);
        Store16(field + 12, f.nameSize);
        out.Bytes(field, kFieldHeader);
        out.Bytes(fBytes.Data() + f.nameOffset, f.nameSize);
        StoredItem previous;
        uint32     hint = CompactWriter::kNoHint;
        for (uint32 k = 0; k < f.count; ++k) {
            if (f.type == B_MESSAGE_TYPE && f.itemSize == 0) {
                StoredItem item;
                if (f.slotted == kStoredSlots) {
                    item = StoredAt(f, k);
                    if (k > 0 && item.form == StoredItem::kLeaf &&
                        previous.form == StoredItem::kLeaf && previous.layout == item.layout) {
                        // This leaf and those of its layout after it, as a run.
                        const uint32 *slots = fTable.Slots() + f.items;
                        const uint32  word = kLeafMark + item.layout;
                        uint32        end = k + 1;
                        while (end < f.count && Load32(fBytes.Data() + slots[end]) == word) ++end;
                        out.LeafRun(item.layout, fBytes.Data(), slots + k, end - k, &hint);
                        previous = StoredAt(f, end - 1);
                        k = end - 1;
                        continue;
                    }
                } else {
                    uint32      size;
                    const char *data = ItemData(f, k, &size);
                    item = StoredItem{StoredItem::kBody, data, size, size, kSizePrefix, 0};
                }
                out.Message(item, k > 0 ? &previous : nullptr, &hint);
                previous = item;
                continue;
            }
            uint32      size;
            const char *item = ItemData(f, k, &size);
            if (f.itemSize > 0 && !f.slotted) {
                out.Bytes(item, f.count * f.itemSize);
                break;
            }
            if (f.itemSize == 0) out.U32(size);
            out.Bytes(item, size);
        }
    }
}

// The compact version a call writes, or 0 for version 1: asked for, or,
// given no version (0), version 2 where it holds the message and version 3
// past it. Version 2 holds a version-1 body of at most 2^31 - 9 bytes.
uint32 MessageContent::CompactVersion(uint32 version) const {
    if (version == kVersion) return 0;
    if (version == kWideVersion) return kWideVersion;
    if (version == kCompactVersion) return fBodySize <= kMaxBodySize ? kCompactVersion : 0;
    return fBodySize <= kMaxBodySize ? kCompactVersion : kWideVersion;
}

// Whether a compact body of size bytes is written in that version: within
// the expansion bound that readers keep, and within the version's size.
bool MessageContent::CompactFits(uint32 version, uint64 size) const {
    if (!WithinExpansion(fBodySize, size)) return false;
    return version == kCompactVersion ? size <= kMaxBodySize : kHeaderSize + size <= kMaxWideSize;
}

bool MessageContent::KnownVersion(uint32 version) {
    return version == kVersion || version == kCompactVersion || version == kWideVersion;
}

// The size of what Flatten writes in version (0: the version Flatten
// writes unasked), B_BAD_VALUE or B_SIZE_LIMIT; *written receives the
// version.
ssize_t MessageContent::FlattenPlan(uint32 what, uint32 version, uint32 *written) const {
    *written = kVersion;
    if (version != 0 && !KnownVersion(version)) return B_BAD_VALUE;
    if (TooDeep()) return B_BAD_VALUE;
    const uint32 compact = CompactVersion(version);
    if (compact != 0) {
        CompactWriter counter;
        WriteCompactBody(what, counter);
        if (CompactFits(compact, counter.Size())) {
            *written = compact;
            return static_cast<ssize_t>(kHeaderSize + counter.Size());
        }
    }
    if (fBodySize > kMaxBodySize) return B_SIZE_LIMIT;
    return static_cast<ssize_t>(kHeaderSize + fBodySize);
}

// Version 1: the header and the body, fBodySize bytes.
void MessageContent::WriteFlattened(uint32 what, char *out) const {
    std::memcpy(out, kMagic, sizeof kMagic);
    Store32(out + 4, kVersion);
    WriteBody(what, out + kHeaderSize);
}

ssize_t BMessage::FlattenedSize() const {
    uint32 written;
    return fContent.FlattenPlan(what, 0, &written);
}

ssize_t BMessage::FlattenedSize(uint32 version) const {
    if (version == 0) return B_BAD_VALUE;
    uint32 written;
    return fContent.FlattenPlan(what, version, &written);
}

status_t BMessage::Flatten(char *buffer, ssize_t size) const {
    return fContent.FlattenInto(what, 0, buffer, size);
}

status_t BMessage::Flatten(uint32 version, char *buffer, ssize_t size) const {
    if (version == 0) return B_BAD_VALUE;
    return fContent.FlattenInto(what, version, buffer, size);
}

// Flatten writes the compact form in one pass as it finds its size, and
// falls back to version 1 afterwards in the rare case that the compact
// form is refused for its expansion. The pass is the walk FlattenedSize
// counts with, so the two agree on the size; the writer checks its room at
// every write, so a buffer of exactly that size is written to its last byte
// and not past it.
status_t MessageContent::FlattenInto(uint32 what, uint32 version, char *buffer,
                                     ssize_t size) const {
    if (version != 0 && !KnownVersion(version)) return B_BAD_VALUE;
    if (TooDeep() || buffer == nullptr || size < static_cast<ssize_t>(kHeaderSize))
        return B_BAD_VALUE;
    const uint64 room = static_cast<uint64>(size) - kHeaderSize;
    const uint32 compact = CompactVersion(version);
    if (compact != 0) {
        CompactWriter writer(buffer + kHeaderSize, room);
        WriteCompactBody(what, writer);
        if (CompactFits(compact, writer.Size())) {
            // Within the room, every byte kept was written (MessageCompact.h).
            if (writer.Size() > room) return B_BAD_VALUE;
            std::memcpy(buffer, kMagic, sizeof kMagic);
            Store32(buffer + 4, compact);
            return B_OK;
        }
    }
    if (fBodySize > kMaxBodySize) return B_SIZE_LIMIT;
    if (fBodySize > room) return B_BAD_VALUE;
    WriteFlattened(what, buffer);
    return B_OK;
}

status_t BMessage::Flatten(std::string *out) const { return fContent.FlattenString(what, 0, out); }

status_t BMessage::Flatten(uint32 version, std::string *out) const {
    if (version == 0) return B_BAD_VALUE;
    return fContent.FlattenString(what, version, out);
}

// The bytes are written into a string of the call's own, which replaces
// *out only once they are all there: a failure leaves *out as it was.
status_t MessageContent::FlattenString(uint32 what, uint32 version, std::string *out) const {
    if (out == nullptr || (version != 0 && !KnownVersion(version)) || TooDeep()) return B_BAD_VALUE;
    const uint32 compact = CompactVersion(version);
    std::string  bytes;
    try {
        if (compact != 0) {
            // A compact body is rarely more than a quarter of version 1's.
            bytes.resize(static_cast<size_t>(kHeaderSize + fBodySize / 4 + kBodyHeader));
            CompactWriter writer(&bytes, kHeaderSize);
            WriteCompactBody(what, writer);
            if (writer.NoMemory()) return B_NO_MEMORY;
            if (CompactFits(compact, writer.Size())) {
                bytes.resize(static_cast<size_t>(kHeaderSize + writer.Size()));
                std::memcpy(&bytes[0], kMagic, sizeof kMagic);
                Store32(&bytes[4], compact);
                // Growth doubles: give back what the string grew past its
                // bytes by more than a quarter.
                if (bytes.capacity() - bytes.size() > bytes.size() / 4) bytes.shrink_to_fit();
                out->swap(bytes);
                return B_OK;
            }
        }
        if (fBodySize > kMaxBodySize) return B_SIZE_LIMIT;
        bytes.resize(static_cast<size_t>(kHeaderSize + fBodySize));
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    WriteFlattened(what, &bytes[0]);
    out->swap(bytes);
    return B_OK;
}

// Expands compact input into a block that holds the version-1 form, checks
// that with the one validator, and views it: the expanded bytes are the
// only copy.
//
// The quick path checks each nested body as it is expanded, while it is in
// the cache, and indexes the outermost body from the list of its nested
// messages that the checks keep, so that the expanded bytes are walked once
// rather than four times. It accepts only what the full path accepts (see
// BodyChecks); on anything else it drops its work and the full path runs
// from the start, which finds the status and the report.
status_t kit::UnflattenCompact(MessageContent &content, uint32 *what, const char *input,
                               size_t size, BMessage::FormatFault *fault) {
    // More than a version holds, or than this reader reads: a limit,
    // reported with the rule that sets it.
    const bool   wide = Load32(input + 4) == kWideVersion;
    const uint64 most = wide ? kMaxWideSize : uint64{kHeaderSize} + kMaxBodySize;
    auto         limit = [fault](uint64 at) {
        if (fault != nullptr)
            *fault = BMessage::FormatFault{kRuleSize, static_cast<ssize_t>(at), -1, -1, 0, 0, 0};
        return B_SIZE_LIMIT;
    };
    if (size > most) return limit(most);
    const status_t status = content.UnflattenChecked(what, input, size);
    if (status == B_OK) {
        if (fault != nullptr) *fault = BMessage::FormatFault{0, -1, -1, -1, 0, 0, 0};
        return B_OK;
    }
    content.MakeEmpty();
    // The full path finds a fault in the version-1 form, which it writes
    // out: past what version 1 holds, the input is refused as too large.
    if (status == B_SIZE_LIMIT) return limit(size);
    if (wide && (size - kHeaderSize) * kExpansionFactor + kExpansionSlack > kMaxBodySize)
        return limit(size);
    return UnflattenFull(content, what, input, size, fault);
}

status_t kit::UnflattenFull(MessageContent &content, uint32 *what, const char *input, size_t size,
                            BMessage::FormatFault *fault) {
    using Block = MessageContent::Block;
    DecodedBody decoded;
    status_t    status = DecodeCompact(input, size, sizeof(Block), &decoded, fault);
    if (status != B_OK) return status;
    Block *block = reinterpret_cast<Block *>(decoded.buffer);
    block->refs = 1;
    status = ValidateFlattened(block->Bytes(), kHeaderSize + decoded.size, fault, decoded.repeated);
    if (status == B_OK)
        status = content.LoadBody(what, block->Bytes() + kHeaderSize, decoded.size, block);
    Block::Unref(block);
    return status;
}

status_t MessageContent::UnflattenChecked(uint32 *what, const char *input, size_t size) {
    BodyChecks  checks(size);
    DecodedBody decoded;
    status_t    status = DecodeCompact(input, size, sizeof(Block), &decoded, nullptr, &checks);
    if (status != B_OK) return status;
    Block *block = reinterpret_cast<Block *>(decoded.buffer);
    block->refs = 1;
    const std::vector<CheckedBody> &known = checks.Bodies();
    status = checks.Whole(block->Bytes(), kHeaderSize + decoded.size) ? B_OK : B_BAD_DATA;
    if (status == B_OK)
        status = LoadBody(what, block->Bytes() + kHeaderSize, decoded.size, block, known.data(),
                          known.size());
    Block::Unref(block);
    return status;
}

status_t BMessage::Unflatten(const char *buffer, ssize_t size) {
    return Unflatten(buffer, size, nullptr);
}

status_t BMessage::Unflatten(const char *buffer, ssize_t size, FormatFault *fault) {
    // The buffer may be a body a find wrote out: it goes once the call is done.
    const std::unique_ptr<ExpandedBodies> written(fContent.TakeExpanded());
    if (buffer != nullptr && size > 0 && fContent.Holds(buffer)) {
        // Emptying the message would free the bytes: read a copy of them.
        char *copy = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
        if (copy == nullptr) {
            fContent.MakeEmpty();
            if (fault != nullptr) fault->rule = 0;
            return B_NO_MEMORY;
        }
        std::memcpy(copy, buffer, static_cast<size_t>(size));
        const status_t status = Unflatten(copy, size, fault);
        std::free(copy);
        return status;
    }
    fContent.MakeEmpty();
    if (buffer == nullptr || size < 0) {
        if (fault != nullptr) fault->rule = 0;
        return B_BAD_VALUE;
    }
    if (IsCompact(buffer, static_cast<size_t>(size))) {
        const status_t status =
            UnflattenCompact(fContent, &what, buffer, static_cast<size_t>(size), fault);
        if (status != B_OK) fContent.MakeEmpty();
        return status;
    }
    status_t status = ValidateFlattened(buffer, static_cast<size_t>(size), fault);
    if (status == B_OK)
        status = fContent.LoadBody(&what, buffer + kHeaderSize,
                                   static_cast<uint32>(size - kHeaderSize), nullptr);
    if (status != B_OK) fContent.MakeEmpty();
    return status;
}

status_t BMessage::Unflatten(const std::string &bytes) {
    return Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()));
}

status_t BMessage::Unflatten(const std::string &bytes, FormatFault *fault) {
    return Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()), fault);
}
