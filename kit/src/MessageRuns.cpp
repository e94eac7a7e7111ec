// SPDX-License-Identifier: MIT
// Runs of nested messages that differ only in a piece of their bodies: an
// archive's members of one kind, whose bodies differ in their vertices.
// AddMessageBodies checks such a run's body once, where AddMessageBody
// checks every body; CopyMessagePieces reads the pieces straight from the
// items' short forms, where CopyData writes every body out.
#include "MessageContent.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

using namespace kit;

namespace {

// Where the bytes at..at+n of a body of layout p lie in its short form's
// fixed-size pieces (StoredItems.h); false when they do not lie within one
// of them.
bool PieceInPayload(const LeafPieces &p, uint32 at, uint32 n, uint32 *payloadAt) {
    uint32 before = 0;
    for (uint32 i = 0; i < p.fixedCount; ++i) {
        const LeafPieces::Range &r = p.fixed[i];
        if (at >= r.offset && at - r.offset <= r.size && n <= r.size - (at - r.offset)) {
            *payloadAt = before + (at - r.offset);
            return true;
        }
        before += r.size;
    }
    return false;
}

// Whether a and b, of size bytes, are the same but for the n bytes at at.
bool SameBut(const char *a, const char *b, uint32 size, uint32 at, uint32 n) {
    return std::memcmp(a, b, at) == 0 && std::memcmp(a + at + n, b + at + n, size - at - n) == 0;
}

// A run to add, as the caller gave it.
struct BodyRun {
    const char        *name;
    const char        *body;
    uint32             size;
    uint32             at;
    uint32             pieceSize;
    const void *const *pieces;
    uint32             count;
};

// The run's bytes copied out of the message: a name, a body or a piece
// that lies in the message's bytes may move as the run is added.
class OwnCopy {
  public:
    status_t Take(BodyRun &run) {
        try {
            fName.assign(run.name);
            fBytes.reset(new char[run.size + uint64{run.pieceSize} * run.count + 1]);
            fPieces.reset(new const void *[run.count + 1]);
        } catch (const std::bad_alloc &) {
            return B_NO_MEMORY;
        }
        char *p = fBytes.get();
        std::memcpy(p, run.body, run.size);
        run.body = p;
        p += run.size;
        for (uint32 k = 0; k < run.count; ++k, p += run.pieceSize) {
            std::memcpy(p, run.pieces[k], run.pieceSize);
            fPieces[k] = p;
        }
        run.name = fName.c_str();
        run.pieces = fPieces.get();
        return B_OK;
    }

  private:
    std::string                     fName;
    std::unique_ptr<char[]>         fBytes;
    std::unique_ptr<const void *[]> fPieces;
};

// How many of up to wanted more items, each of stored bytes and logical
// version-1 bytes, can be written straight after the last of field, kept
// in the stored form outside open items: within the room its slots have
// left, AddToField's limits (the field's count, the message's size), and
// the bytes, grown for all of them at once. 0 sends the next item through
// AddToField, which moves the slots or gives the status.
uint32 RoomFor(ItemBytes &bytes, const Field &field, uint64 bodySize, uint32 wanted, uint32 stored,
               uint32 logical) {
    if (field.slotted != kStoredSlots || bodySize + logical > kMaxStoredBody) return 0;
    uint64 n = std::min(wanted, SlotCapacity(field.count) - field.count);
    n = std::min<uint64>(n, INT32_MAX - field.count);
    n = std::min<uint64>(n, (kMaxStoredBody - bodySize) / logical);
    const uint64 need = bytes.Size() + n * stored;
    if (n == 0 || (need > bytes.Capacity() && bytes.Grow(need) != B_OK)) return 0;
    return static_cast<uint32>(n);
}

// Whether a name, a body or a piece of the run lies in the content's bytes.
bool LiesIn(const BodyRun &run, const MessageContent &content) {
    if (content.Holds(run.name) || content.Holds(run.body)) return true;
    for (uint32 k = 0; k < run.count; ++k)
        if (content.Holds(run.pieces[k])) return true;
    return false;
}

}  // namespace

// The body is checked once, and the run kept short, when it is a leaf of a
// numbered layout and the piece lies in one of its fixed-size items: every
// body of the run then has that layout, and is sound (LeafLayouts.h). Any
// other run is added body by body.
status_t BMessage::AddMessageBodies(const char *name, const void *body, int32 numBytes, int32 at,
                                    int32 pieceSize, const void *const *pieces, int32 count,
                                    int32 *added) {
    if (added != nullptr) *added = 0;
    if (name == nullptr || body == nullptr || numBytes < 0 || at < 0 || pieceSize < 0 ||
        count < 0 || at > numBytes || pieceSize > numBytes - at || (count > 0 && pieces == nullptr))
        return B_BAD_VALUE;
    for (int32 k = 0; k < count; ++k)
        if (pieces[k] == nullptr) return B_BAD_VALUE;
    BodyRun run{name,
                static_cast<const char *>(body),
                static_cast<uint32>(numBytes),
                static_cast<uint32>(at),
                static_cast<uint32>(pieceSize),
                pieces,
                static_cast<uint32>(count)};
    OwnCopy copy;
    if (LiesIn(run, fContent)) {
        const status_t status = copy.Take(run);
        if (status != B_OK) return status;
    }

    // A body refused here, or without a layout, is left to the adds one by
    // one, which give each body's status.
    uint32       depth;
    status_t     checked;
    const uint32 layout = fContent.AddedLayout(run.body, run.size, &depth, &checked);
    uint32       payloadAt = 0;
    if (layout != leaflayouts::kNone &&
        PieceInPayload(leaflayouts::At(layout).pieces, run.at, run.pieceSize, &payloadAt))
        return fContent.AddLeaves(run.name, layout, run.body, payloadAt, run.pieceSize, run.pieces,
                                  run.count, added);
    // Body by body, each written out whole.
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[std::max<uint32>(run.size, 1)]);
    if (bytes == nullptr) return B_NO_MEMORY;
    std::memcpy(bytes.get(), run.body, run.size);
    for (uint32 k = 0; k < run.count; ++k) {
        std::memcpy(bytes.get() + run.at, run.pieces[k], run.pieceSize);
        const status_t status = AddMessageBody(run.name, bytes.get(), numBytes);
        if (status != B_OK) return status;
        if (added != nullptr) ++*added;
    }
    return B_OK;
}

// After the first item, a run outside open items goes straight to its
// field, the one look-up made, as many items at once as its slots and the
// bytes have room for; inside an open item, whose last field it then is,
// room is made for the rest at once. Where there is no room, an item takes
// the one-item path, which makes it or says why not.
status_t MessageContent::AddLeaves(const char *name, uint32 layout, const char *body,
                                   uint32 payloadAt, uint32 pieceSize, const void *const *pieces,
                                   uint32 count, int32 *added) {
    const leaflayouts::Entry &entry = leaflayouts::At(layout);
    const uint32              fixed = entry.pieces.fixedBytes;
    const uint32              stored = kSizePrefix + fixed;
    // Taken before the bytes, where body may lie, can move.
    char payload[leaflayouts::kMaxLayoutBody];
    leaflayouts::Gather(entry.pieces, body, payload);
    char word[kSizePrefix];
    Store32(word, kLeafMark + layout);
    const ItemHeader header{word, kSizePrefix, kSizePrefix + entry.pieces.size};
    Field           *field = nullptr;
    // Item k of the run at p, after its first word.
    const auto fill = [&](char *p, uint32 k) {
        std::memcpy(p, payload, fixed);
        if (pieceSize > 0) std::memcpy(p + payloadAt, pieces[k], pieceSize);
        if (added != nullptr) ++*added;
    };
    // The same with its first word, where no add wrote it.
    const auto write = [&](char *p, uint32 k) {
        std::memcpy(p, word, kSizePrefix);
        fill(p + kSizePrefix, k);
    };
    for (uint32 k = 0; k < count;) {
        if (k > 0 && fBuilding != nullptr) {
            char *p = BuildRun(count - k, stored, header.logical);
            if (p != nullptr) {
                for (; k < count; ++k, p += stored) write(p, k);
                return B_OK;
            }
        }
        const uint32 many =
            field != nullptr ? RoomFor(fBytes, *field, fBodySize, count - k, stored, header.logical)
                             : 0;
        if (many > 0) {
            char   *p = fBytes.Data() + fBytes.Size();
            uint32 *slot = fTable.Slots() + field->items + field->count;
            for (uint32 j = 0; j < many; ++j, ++k, p += stored) {
                slot[j] = static_cast<uint32>(p - fBytes.Data());
                write(p, k);
                NoteNested(1);
            }
            fBytes.SetSize(static_cast<uint32>(p - fBytes.Data()));
            field->count += many;
            fBodySize += uint64{many} * header.logical;
            continue;
        }
        char          *where;
        const status_t status =
            field != nullptr ? AddToField(*field, B_MESSAGE_TYPE, fixed, &where, &header)
                             : PrepareItem(name, B_MESSAGE_TYPE, fixed, false, &where, &header);
        if (status != B_OK) return status;
        fill(where, k);
        NoteNested(1);
        ++k;
        // The name is read again only for a run of more, whose name does
        // not lie in the bytes.
        if (field == nullptr && fBuilding == nullptr && k < count)
            field = AddedField(name, static_cast<uint32>(std::strlen(name) + 1));
    }
    return B_OK;
}

// An item kept short, of a layout whose bodies are the caller's but for
// the piece, is read from its fixed-size pieces; any other item is compared
// whole, written out first if it is kept otherwise than as it flattens.
status_t BMessage::CopyMessagePieces(const char *name, int32 index, const void *body,
                                     int32 numBytes, int32 at, int32 pieceSize, void *pieces,
                                     int32 count, int32 *copied) const {
    if (copied != nullptr) *copied = 0;
    if (body == nullptr || pieces == nullptr || copied == nullptr || numBytes < 0 || at < 0 ||
        pieceSize < 0 || count < 0 || at > numBytes || pieceSize > numBytes - at)
        return B_BAD_VALUE;
    const Field   *field;
    const status_t status =
        fContent.FindItem(name, B_MESSAGE_TYPE, index, &field, nullptr, nullptr);
    if (status != B_OK) return status;
    const char  *want = static_cast<const char *>(body);
    const uint32 size = static_cast<uint32>(numBytes);
    const uint32 from = static_cast<uint32>(at), n = static_cast<uint32>(pieceSize);
    const uint32 end = static_cast<uint32>(std::min<int64>(field->count, int64{index} + count));
    char        *out = static_cast<char *>(pieces);

    uint32                  layout = leaflayouts::kNone;  // the layout read from short forms
    uint32                  payloadAt = 0;
    char                    payload[leaflayouts::kMaxLayoutBody];
    std::unique_ptr<char[]> scratch;  // an item written out, when one must be
    uint32                  k = static_cast<uint32>(index);
    for (; k < end; ++k, out += n) {
        const char *bytes;
        if (field->slotted == kStoredSlots) {
            const StoredItem item = fContent.StoredAt(*field, k);
            if (item.form == StoredItem::kLeaf && item.layout != layout) {
                const leaflayouts::Entry &entry = leaflayouts::At(item.layout);
                if (leaflayouts::Matches(entry, want, size) &&
                    PieceInPayload(entry.pieces, from, n, &payloadAt)) {
                    layout = item.layout;
                    leaflayouts::Gather(entry.pieces, want, payload);
                }
            }
            if (item.form == StoredItem::kLeaf && item.layout == layout) {
                if (!SameBut(item.data, payload, item.bytes, payloadAt, n)) break;
                std::memmove(out, item.data + payloadAt, n);
                // A piece that is a leaf's whole payload: the leaves of the
                // layout after it give theirs with no comparison.
                if (n == item.bytes) {
                    const uint32 more = fContent.LeafPayloads(*field, k + 1, end, layout, out + n);
                    k += more;
                    out += uint64{more} * n;
                }
                continue;
            }
            if (item.size != size) break;
            if (item.form == StoredItem::kBody) {
                bytes = item.data;
            } else {
                if (scratch == nullptr) scratch.reset(new (std::nothrow) char[size]);
                if (scratch == nullptr) return B_NO_MEMORY;
                Expand(item, scratch.get());
                bytes = scratch.get();
            }
        } else {
            uint32 itemSize;
            bytes = fContent.ItemData(*field, k, &itemSize);
            if (itemSize != size) break;
        }
        if (!SameBut(bytes, want, size, from, n)) break;
        std::memmove(out, bytes + from, n);
    }
    *copied = static_cast<int32>(k - static_cast<uint32>(index));
    return B_OK;
}

uint32 MessageContent::LeafPayloads(const Field &field, uint32 k, uint32 end, uint32 layout,
                                    char *out) const {
    const uint32  word = kLeafMark + layout;
    const uint32  bytes = leaflayouts::At(layout).pieces.fixedBytes;
    const uint32 *slots = fTable.Slots() + field.items;
    const char   *data = fBytes.Data();
    uint32        n = 0;
    for (; k + n < end && Load32(data + slots[k + n]) == word; ++n, out += bytes)
        std::memmove(out, data + slots[k + n] + kSizePrefix, bytes);
    return n;
}
