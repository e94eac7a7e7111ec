// SPDX-License-Identifier: MIT
// How a message keeps an item of a field of messages: the stored form.
// It is the flattened form's version 1 (docs/message-format.md) but for
// these items, whose bytes start with a word that tells how they are kept:
//
//   below 2^31      the item's version-1 body, of that many bytes, follows:
//                   an item as it is flattened
//   kLeafMark + n   a leaf body of layout n (LeafLayouts.h): its fixed-size
//                   pieces follow, the layout's fixedBytes of them
//   kBodyMark       then a u32 of the bytes that follow and a u32 of the
//                   version-1 body's size (the same), then that body: an
//                   item written in place (BeginMessage) with nothing in
//                   the short forms inside
//   kStoredMark     the same, but the body that follows is itself in the
//                   stored form, and the u32s differ
//
// So a body in the stored form holds its items' version-1 sizes without a
// walk of them, and a leaf that repeats a layout takes its vertices and four
// bytes. The words are never a version-1 size: a body is below 2^31 bytes.
// Everything that reads a field of messages item by item reads them
// through ReadStored; everything that needs an item's version-1 bytes
// writes them with Expand.
#ifndef SKORREL_KIT_STORED_ITEMS_H
#define SKORREL_KIT_STORED_ITEMS_H

#include "LeafLayouts.h"
#include "MessageFormat.h"

namespace kit {

constexpr uint32 kLeafMark = 0x80000000u;
constexpr uint32 kBodyMark = 0xFFFFFFFEu;
constexpr uint32 kStoredMark = 0xFFFFFFFFu;
constexpr uint32 kBuiltHeader = 12;  // the mark, the bytes, the version-1 size

struct StoredItem {
    enum Form { kBody, kLeaf, kStored };
    Form        form;
    const char *data;    // the body (kBody, kStored) or the fixed-size pieces (kLeaf)
    uint32      bytes;   // kept at data
    uint32      size;    // of the version-1 body
    uint32      header;  // bytes before data
    uint32      layout;  // kLeaf: its number
};

// Reads the item whose first word is at p, within left bytes: false when it
// would run past them. The bytes are the message's own, well formed.
inline bool ReadStored(const char *p, uint32 left, StoredItem *item) {
    if (left < kSizePrefix) return false;
    const uint32 word = Load32(p);
    if (word < kLeafMark) {
        *item = StoredItem{StoredItem::kBody, p + kSizePrefix, word, word, kSizePrefix, 0};
    } else if (word >= kBodyMark) {
        if (left < kBuiltHeader) return false;
        const uint32 bytes = Load32(p + 4), size = Load32(p + 8);
        *item = StoredItem{word == kBodyMark ? StoredItem::kBody : StoredItem::kStored,
                           p + kBuiltHeader,
                           bytes,
                           size,
                           kBuiltHeader,
                           0};
    } else {
        const uint32 layout = word - kLeafMark;
        if (layout >= leaflayouts::kMaxLayouts) return false;
        const leaflayouts::Entry &entry = leaflayouts::At(layout);
        *item = StoredItem{StoredItem::kLeaf, p + kSizePrefix, entry.pieces.fixedBytes,
                           entry.pieces.size, kSizePrefix,     layout};
    }
    return item->bytes <= left - item->header;
}

// The next item of a field of messages, with the reader at its first word.
inline bool ReadStored(BodyReader &r, const char *body, StoredItem *item) {
    return ReadStored(body + r.Position(), r.Left(), item) && r.Skip(item->header + item->bytes);
}

// Writes the item's version-1 body, item.size bytes, at out.
void Expand(const StoredItem &item, char *out);

// A body in the stored form, of bytes bytes, as version 1 at out (as many
// bytes as its version-1 size).
void ExpandBody(const char *body, uint32 bytes, char *out);

}  // namespace kit

#endif
