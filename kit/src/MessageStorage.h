// SPDX-License-Identifier: MIT
// How a message keeps its content, as the platform layer's own code sees
// it. A message keeps its items in one byte buffer, fBytes (ItemBytes.h),
// each item in the form it has when flattened but for nested messages,
// which are in the stored form (StoredItems.h: a leaf of a known layout
// short, an item written in place with a built header), plus a small index
// of fields, fTable (FieldTable.h: the fields, and slots for fields whose
// items do not lie in one run). The pieces:
//
//   MessageStorage.cpp  construction, copies, look-ups, adds and finds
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
//   MessageRemove.cpp   removing fields, compaction, the depth
//   MessageValidator.*  the one validator of flattened bytes
//   MessagePrinter.cpp  PrintToStream
//   MessageFormat.h     the byte form itself
#ifndef SKORREL_KIT_MESSAGE_STORAGE_H
#define SKORREL_KIT_MESSAGE_STORAGE_H

#include "FieldTable.h"
#include "ItemBytes.h"
#include "Message.h"
#include "MessageFormat.h"
#include "NameIndex.h"
#include "StoredItems.h"

#include <cstdlib>
#include <functional>
#include <unordered_map>

// The version-1 bodies of items kept in a short form, as finds handed them
// out: each written once, by the offset of the item's first word, and kept
// where it is until the message's content is replaced or destroyed (it
// would be enough to keep them until the next change, which this outlasts).
struct BMessage::Expanded {
    std::unordered_map<uint32, char *> bodies;

    Expanded() = default;
    Expanded(const Expanded &) = delete;
    Expanded &operator=(const Expanded &) = delete;
    ~Expanded() {
        for (auto &entry : bodies) std::free(entry.second);
    }
};

namespace kit {

class CompactWriter;
struct CheckedBody;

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

// The message's private helpers, as static functions taking the message:
// friends of BMessage, but not part of the library's interface.
class MessageStorage {
  public:
    using Field = kit::Field;
    using Block = ItemBytes::Block;
    using Building = BMessage::Building;
    static constexpr uint32 kInlineFields = FieldTable::kInlineFields;

    // Construction and copies (MessageStorage.cpp).
    static void ResetStorage(BMessage &m);
    static void Release(BMessage &m);
    static void CopyFrom(BMessage &m, const BMessage &other);
    static void TakeFrom(BMessage &m, BMessage &other);
    static void CopyCounts(BMessage &m, const BMessage &other);

    // Room for bytes more, past the open items; fails as growth does
    // (ItemBytes.h).
    static status_t ReserveData(BMessage &m, uint64 bytes);

    // The fields as the name index sees them.
    static FieldNames Names(const BMessage &m) { return FieldNames{&m.fTable, m.fBytes.Data()}; }

    // Look-ups.
    static Field *FindField(const BMessage &m, const char *name);
    static Field *OwnName(const BMessage &m, const char *name);
    // The field an add of name goes to, if there is one. Adds mostly come
    // in runs of one name, the last field's (a member after another, items
    // opened one after another): one comparison settles that before the
    // look-up. A removed field has no name, and a live name is unique.
    [[gnu::always_inline]] static Field *AddedField(const BMessage &m, const char *name,
                                                    uint32 nameSize) {
        if (m.fTable.Count() > 0) {
            Field &last = m.fTable.Fields()[m.fTable.Count() - 1];
            if (SoughtName(name, nameSize).Is(Names(m), m.fTable.Count())) return &last;
        }
        return m.fTable.Lookup(m.fBytes.Data(), name, nameSize);
    }
    // The field and index of an item; with data, its version-1 bytes too.
    static status_t    FindItem(const BMessage &m, const char *name, type_code type, int32 index,
                                const Field **field, const char **data, uint32 *size);
    static const char *ItemData(const BMessage &m, const Field &field, uint32 index, uint32 *size);
    static StoredItem  StoredAt(const BMessage &m, const Field &field, uint32 index);
    static const char *ExpandedItem(const BMessage &m, const Field &field, uint32 index,
                                    uint32 *size);
    static void        DropExpanded(BMessage &m);
    static uint64      FieldItemBytes(const BMessage &m, const Field &field);

    // Adding.
    // header, when given, is written before the item's size bytes (which
    // then need not be its version-1 body): see ItemHeader.
    static status_t PrepareItem(BMessage &m, const char *name, type_code type, uint32 size,
                                bool isFixedSize, char **where, const ItemHeader *header = nullptr);
    static status_t AppendToField(BMessage &m, Field &field, uint32 size, char **where,
                                  const ItemHeader *header = nullptr);
    static status_t AddToField(BMessage &m, Field &field, type_code type, uint32 size, char **where,
                               const ItemHeader *header = nullptr);
    // A leaf body of a layout numbered already, kept in its short form.
    static status_t AddLeaf(BMessage &m, const char *name, const char *body, uint32 size,
                            uint32 layout);
    static status_t AddStringItem(BMessage &m, const char *name, const char *string, size_t length);
    static status_t CopyItem(BMessage &m, const char *name, type_code type, const void *data,
                             uint32 size, bool isFixedSize);
    static void     NoteNested(BMessage &m, uint32 childDepth);

    // The message as one body (MessageBody.cpp).
    // The body in version 1, or with stored in the stored form the message
    // keeps (StoredItems.h), of StoredSize bytes.
    static void   WriteBody(const BMessage &m, char *out, bool stored = false);
    static uint64 StoredSize(const BMessage &m);
    // known, when given, lists the body's nested messages, checked already
    // (offsets from the file header before the body on), knownCount of them.
    static bool     IndexBody(BMessage &m, uint32 size, const CheckedBody *known = nullptr,
                              size_t knownCount = 0);
    static bool     IndexStored(BMessage &m, Field &field, uint32 *pos, uint32 size, uint32 slots,
                                int64 *logical);
    static status_t MakeRoom(BMessage &m, const char *body, uint32 size, bool copy,
                             const CheckedBody *known = nullptr, size_t knownCount = 0);
    static status_t LoadBody(BMessage &m, const char *body, uint32 size, Block *source,
                             const CheckedBody *known = nullptr, size_t knownCount = 0);
    static void     WriteCompactBody(const BMessage &m, CompactWriter &out);
    static uint32   CompactVersion(const BMessage &m, uint32 version);
    static bool     CompactFits(const BMessage &m, uint32 version, uint64 size);
    static bool     KnownVersion(uint32 version);
    static ssize_t  FlattenPlan(const BMessage &m, uint32 version, uint32 *written);
    static status_t FlattenInto(const BMessage &m, uint32 version, char *buffer, ssize_t size);
    static status_t FlattenString(const BMessage &m, uint32 version, std::string *out);
    static void     WriteFlattened(const BMessage &m, char *out);
    static status_t UnflattenCompact(BMessage &m, const char *input, size_t size,
                                     BMessage::FormatFault *fault);
    // The two ways UnflattenCompact reads: checking as it expands, which
    // gives B_OK or a failure to run the other, and the full path.
    static status_t UnflattenChecked(BMessage &m, const char *input, size_t size);
    static status_t UnflattenFull(BMessage &m, const char *input, size_t size,
                                  BMessage::FormatFault *fault);

    // Writing in place (MessageBuild.cpp).
    static status_t BuildItem(BMessage &m, const char *name, type_code type, uint32 size,
                              bool isFixedSize, char **where, const ItemHeader *header = nullptr);
    // Room for count more items of the innermost open item's last field,
    // each of stored bytes (a header included) and logical version-1 bytes,
    // counted in; where they go. Null, and nothing changed, when they do not
    // fit.
    static char *BuildRun(BMessage &m, uint32 count, uint32 stored, uint32 logical);
    static status_t OpenBody(BMessage &m, uint32 what, uint32 restore, uint64 restoreLogical,
                             size_t fields);
    // Room for bytes more stored bytes, logical more in the version-1 body.
    static status_t ReserveBuilt(BMessage &m, uint64 bytes, uint64 logical);
    // Where the bytes written so far end: past the open items, if any.
    static uint32 WrittenEnd(const BMessage &m);
    static void   DropLastItem(BMessage &m, uint32 restore, uint64 restoreLogical, size_t fields);
    static void   DeleteBuilding(BMessage &m);
    // The nesting depth of the innermost open item, so far.
    static uint32 &OpenDepth(BMessage &m);
    // How many items are open, one inside the other.
    static uint32 OpenLevels(const BMessage &m);
    // Drops every open item; most messages have none, and pay no call.
    static void DropBuilding(BMessage &m) {
        if (m.fBuilding != nullptr) DeleteBuilding(m);
    }

    // Removed fields and their holes (MessageRemove.cpp).
    // The exact depth; the walk only while fDepth is an upper bound.
    static uint32 Depth(const BMessage &m) {
        return m.fDeepCount != kDepthUnknown ? m.fDepth : WalkDepth(m);
    }
    static uint32 WalkDepth(const BMessage &m);
    static void   NoteDepth(BMessage &m, uint32 depth);
    // Whether the message nests deeper than it may be flattened; the upper
    // bound settles most messages without a walk.
    static bool TooDeep(const BMessage &m) { return m.fDepth > kMaxDepth && Depth(m) > kMaxDepth; }
    static uint32 DeepestItems(const BMessage &m, const Field &field);
    static void   Compact(BMessage &m);
};

// The small helpers that the hot paths of every piece call.

// An item of a field kept in the stored form.
inline StoredItem MessageStorage::StoredAt(const BMessage &m, const Field &f, uint32 index) {
    const uint32 offset = m.fTable.Slots()[f.items + index];
    StoredItem   item{};
    ReadStored(m.fBytes.Data() + offset, m.fBytes.Size() - offset, &item);
    return item;
}

// Where item index of a field lies, and its size. For an item kept in a
// short form, its version-1 size and bytes that begin as its body does
// (its header, so its depth): those of its layout's first body for a leaf,
// its stored body otherwise. ExpandedItem gives its version-1 bytes.
inline const char *MessageStorage::ItemData(const BMessage &m, const Field &f, uint32 index,
                                            uint32 *size) {
    if (f.slotted == kStoredSlots) {
        const StoredItem item = StoredAt(m, f, index);
        *size = item.size;
        return item.form == StoredItem::kLeaf ? leaflayouts::At(item.layout).body : item.data;
    }
    uint32 offset = f.slotted ? m.fTable.Slots()[f.items + index] : f.items + index * f.itemSize;
    *size = f.itemSize > 0 ? f.itemSize : Load32(m.fBytes.Data() + offset - kSizePrefix);
    return m.fBytes.Data() + offset;
}

// A nested item of depth levels more now in the message itself.
inline void MessageStorage::NoteDepth(BMessage &m, uint32 depth) {
    if (depth > m.fDepth) {
        m.fDepth = depth;
        m.fDeepCount = 1;
    } else if (depth == m.fDepth) {
        // An item that deep makes a bound exact, if it was one.
        if (m.fDeepCount == kDepthUnknown)
            m.fDeepCount = 0;
        else if (m.fDeepCount != 0)
            ++m.fDeepCount;
    }
}

// In line in each find: a find is mostly this look-up.
inline status_t MessageStorage::FindItem(const BMessage &m, const char *name, type_code type, int32 index,
                                  const Field **field, const char **data, uint32 *size) {
    if (name == nullptr) return B_BAD_VALUE;
    const Field *f = FindField(m, name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (type != B_ANY_TYPE && type != f->type) return B_BAD_TYPE;
    if (index < 0 || static_cast<uint32>(index) >= f->count) return B_BAD_INDEX;
    *field = f;
    if (data == nullptr) return B_OK;
    *data = f->slotted == kStoredSlots ? ExpandedItem(m, *f, static_cast<uint32>(index), size)
                                       : ItemData(m, *f, static_cast<uint32>(index), size);
    return *data != nullptr ? B_OK : B_NO_MEMORY;
}

// The depth a nested item of that depth gives the innermost open item, or
// the message itself.
inline void MessageStorage::NoteNested(BMessage &m, uint32 childDepth) {
    const uint32 depth = childDepth == UINT32_MAX ? UINT32_MAX : childDepth + 1;
    if (m.fBuilding == nullptr) {
        NoteDepth(m, depth);
        return;
    }
    uint32 &open = OpenDepth(m);
    open = std::max(open, depth);
}

}  // namespace kit

#endif
