// SPDX-License-Identifier: MIT
// A message's content, MessageContent: everything a message holds but its
// what code, and the operations that keep it. It keeps its items in one
// byte buffer, fBytes (ItemBytes.h), each item in the form it has when
// flattened but for nested messages, which are in the stored form
// (StoredItems.h: a leaf of a known layout short, an item written in place
// with a built header), plus a small index of fields, fTable (FieldTable.h:
// the fields, and slots for fields whose items do not lie in one run).
//
// The invariant, which every member keeps:
//   - fBodySize is the size of the version-1 body of the fields in fTable
//     (kBodyHeader with none), which AddMessage and Flatten(1) write out;
//     it never exceeds kMaxStoredBody, so that every check of a size
//     against the limit is one addition that cannot wrap.
//   - The names and items of those fields lie in fBytes below its Size(),
//     among the bytes of removed fields, which stay until compaction; the
//     bytes of the items open for writing in place (fBuilding, null when
//     none is open) lie past it, up to fBuilding->end, and count in none of
//     fBodySize, fTable or the depth until the outermost one ends.
//   - fDepth is the nesting levels, 1 with no nested message. With
//     fDeepCount other than kDepthUnknown it is exact, and fDeepCount
//     counts the nested items fDepth - 1 levels deep (0: not counted);
//     with kDepthUnknown it is only an upper bound, which Depth walks to
//     make exact (MessageRemove.cpp).
//   - fExpanded, null until a find needs it, holds the version-1 bodies
//     finds wrote out for items kept in a short form, by the offset of
//     their first word; they stay until the content is replaced or
//     destroyed.
//
// The pieces:
//
//   MessageContent.cpp  construction, copies, look-ups, adds and finds
//   ItemBytes.*         the item bytes: their growth, and how messages
//                       share them
//   FieldTable.*        the fields, their slots, the name index over them,
//                       and the holes and rank tree of removed fields
//   NameIndex.*         finding a field by its name: the comparison, the
//                       hash index, the look-up
//   StoredItems.*       the stored form of nested messages, and writing it
//                       out as version 1
//   LeafLayouts.*       the process's numbered leaf layouts
//   MessageBody.cpp     the message as one flattened body: writing it,
//                       indexing one in place, Flatten and Unflatten
//   MessageCompact.*    the compact form, versions 2 and 3
//   MessageBuild.cpp    writing nested items in place (BeginMessage)
//   MessageRuns.cpp     runs of nested messages that differ in a piece
//   MessageRemove.cpp   removing fields, compaction, the depth
//   MessageValidator.*  the one validator of flattened bytes
//   MessagePrinter.cpp  PrintToStream
//   MessageFormat.h     the byte form itself
#ifndef SKORREL_KIT_MESSAGE_CONTENT_H
#define SKORREL_KIT_MESSAGE_CONTENT_H

#include "FieldTable.h"
#include "ItemBytes.h"
#include "Message.h"
#include "MessageFormat.h"
#include "NameIndex.h"
#include "StoredItems.h"

#include <cstdlib>
#include <functional>
#include <unordered_map>

namespace kit {

// The version-1 bodies of items kept in a short form, as finds handed them
// out: each written once, by the offset of the item's first word, and kept
// where it is until the message's content is replaced or destroyed (it
// would be enough to keep them until the next change, which this outlasts).
struct ExpandedBodies {
    std::unordered_map<uint32, char *> bodies;

    ExpandedBodies() = default;
    ExpandedBodies(const ExpandedBodies &) = delete;
    ExpandedBodies &operator=(const ExpandedBodies &) = delete;
    ~ExpandedBodies() {
        for (auto &entry : bodies) std::free(entry.second);
    }
};

// fDeepCount of a message whose fDepth is only an upper bound.
constexpr uint32 kDepthUnknown = UINT32_MAX;

// Whether p points into the size bytes at data. A caller's pointer may point
// into a message's own bytes (a found value, a name from GetInfo, a raw item
// holding a flattened message); growing or emptying the message may free
// them before they are read, so such a pointer is kept as an offset, or the
// bytes are copied out first. std::less orders unrelated pointers too.
inline bool Within(const void *p, const char *data, uint64 size) {
    const std::less<const void *> before;
    return !before(p, data) && before(p, data + size);
}

// The first bytes of an item of a field of messages kept otherwise than as
// it flattens (StoredItems.h), and the bytes its version-1 form counts in
// the body (its size and its body).
struct ItemHeader {
    const char *bytes;
    uint32      size;
    uint32      logical;
};

// Compact input read the full way: expanded first, then checked in full
// by the one validator, which reports why it refused the bytes. The quick
// way is MessageContent::UnflattenChecked; UnflattenCompact tries it first.
status_t UnflattenFull(MessageContent &content, uint32 *what, const char *input, size_t size,
                       BMessage::FormatFault *fault);
status_t UnflattenCompact(MessageContent &content, uint32 *what, const char *input, size_t size,
                          BMessage::FormatFault *fault);

// The small helpers that the hot paths of every piece call, in line.

inline FieldNames MessageContent::Names() const { return FieldNames{&fTable, fBytes.Data()}; }

// Adds mostly come in runs of one name, the last field's (a member after
// another, items opened one after another): one comparison settles that
// before the look-up. A removed field has no name, and a live name is
// unique.
[[gnu::always_inline]] inline Field *MessageContent::AddedField(const char *name,
                                                                uint32      nameSize) const {
    if (fTable.Count() > 0) {
        Field &last = fTable.Fields()[fTable.Count() - 1];
        if (SoughtName(name, nameSize).Is(Names(), fTable.Count())) return &last;
    }
    return fTable.Lookup(fBytes.Data(), name, nameSize);
}

// An item of a field kept in the stored form.
inline StoredItem MessageContent::StoredAt(const Field &f, uint32 index) const {
    const uint32 offset = fTable.Slots()[f.items + index];
    StoredItem   item{};
    ReadStored(fBytes.Data() + offset, fBytes.Size() - offset, &item);
    return item;
}

// Where item index of a field lies, and its size. For an item kept in a
// short form, its version-1 size and bytes that begin as its body does
// (its header, so its depth): those of its layout's first body for a leaf,
// its stored body otherwise. ExpandedItem gives its version-1 bytes.
inline const char *MessageContent::ItemData(const Field &f, uint32 index, uint32 *size) const {
    if (f.slotted == kStoredSlots) {
        const StoredItem item = StoredAt(f, index);
        *size = item.size;
        return item.form == StoredItem::kLeaf ? leaflayouts::At(item.layout).body : item.data;
    }
    uint32 offset = f.slotted ? fTable.Slots()[f.items + index] : f.items + index * f.itemSize;
    *size = f.itemSize > 0 ? f.itemSize : Load32(fBytes.Data() + offset - kSizePrefix);
    return fBytes.Data() + offset;
}

// A nested item of depth levels more now in the content itself.
inline void MessageContent::NoteDepth(uint32 depth) {
    if (depth > fDepth) {
        fDepth = depth;
        fDeepCount = 1;
    } else if (depth == fDepth) {
        // An item that deep makes a bound exact, if it was one.
        if (fDeepCount == kDepthUnknown)
            fDeepCount = 0;
        else if (fDeepCount != 0)
            ++fDeepCount;
    }
}

inline void MessageContent::DropBuilding() {
    if (fBuilding != nullptr) DeleteBuilding();
}

inline uint32 MessageContent::Depth() const {
    return fDeepCount != kDepthUnknown ? fDepth : WalkDepth();
}

inline bool MessageContent::TooDeep() const { return fDepth > kMaxDepth && Depth() > kMaxDepth; }

// In line in each find: a find is mostly this look-up.
inline status_t MessageContent::FindItem(const char *name, type_code type, int32 index,
                                         const Field **field, const char **data,
                                         uint32 *size) const {
    if (name == nullptr) return B_BAD_VALUE;
    const Field *f = FindField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && type != f->type) return B_BAD_TYPE;
    if (index < 0 || static_cast<uint32>(index) >= f->count) return B_BAD_INDEX;
    *field = f;
    if (data == nullptr) return B_OK;
    *data = f->slotted == kStoredSlots ? ExpandedItem(*f, static_cast<uint32>(index), size)
                                       : ItemData(*f, static_cast<uint32>(index), size);
    return *data != nullptr ? B_OK : B_NO_MEMORY;
}

// The depth a nested item of that depth gives the innermost open item, or
// the message itself.
inline void MessageContent::NoteNested(uint32 childDepth) {
    const uint32 depth = childDepth == UINT32_MAX ? UINT32_MAX : childDepth + 1;
    if (fBuilding == nullptr) {
        NoteDepth(depth);
        return;
    }
    uint32 &open = OpenDepth();
    open = std::max(open, depth);
}

}  // namespace kit

#endif
