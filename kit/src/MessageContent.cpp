// SPDX-License-Identifier: MIT
// The message's content: construction, copies and moves, the growth of its
// buffers, look-ups, adds and finds. Found messages and copies share bytes
// through the block described in ItemBytes.h.
#include "MessageContent.h"
#include "MessageValidator.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace kit;

namespace {

template <typename T>
status_t AddNumber(BMessage &m, const char *name, type_code type, T value) {
    char bytes[sizeof(T)];
    EncodeNumber(bytes, value);
    return m.AddData(name, type, bytes, sizeof(T), true, 1);
}

template <typename T>
status_t FindNumber(const BMessage &m, const char *name, type_code type, int32 index, T *value) {
    if (value == nullptr) return B_BAD_VALUE;
    const void *data;
    int32       size;
    status_t    status = m.FindData(name, type, index, &data, &size);
    if (status != B_OK) return status;
    *value = DecodeNumber<T>(static_cast<const char *>(data));
    return B_OK;
}

}  // namespace

// ---- construction, copies and allocation

BMessage::BMessage() : BMessage(0) {}

BMessage::BMessage(uint32 w) : what(w) {}

BMessage::BMessage(const BMessage &other) : what(other.what) { fContent.CopyFrom(other.fContent); }

BMessage::BMessage(BMessage &&other) noexcept : what(other.what) {
    fContent.TakeFrom(other.fContent);
}

BMessage &BMessage::operator=(const BMessage &other) {
    if (this == &other) return *this;
    BMessage copy(other);
    fContent.Release();
    fContent.Reset();
    fContent.TakeFrom(copy.fContent);
    what = other.what;
    return *this;
}

BMessage &BMessage::operator=(BMessage &&other) noexcept {
    if (this == &other) return *this;
    fContent.Release();
    fContent.Reset();
    fContent.TakeFrom(other.fContent);
    what = other.what;
    return *this;
}

BMessage::~BMessage() = default;

// The class's own allocation is the global one: a pool of freed message
// objects kept per thread bought nothing measurable, neither in the round
// trip, which makes no message with new, nor for messages made and deleted
// one at a time, where the allocator's own per-thread cache is as quick.
void *BMessage::operator new(size_t size) { return ::operator new(size); }

void *BMessage::operator new(size_t size, const std::nothrow_t &) noexcept {
    return ::operator new(size, std::nothrow);
}

// Called only when a constructor throws in a nothrow new, without the size.
void BMessage::operator delete(void *ptr, const std::nothrow_t &) noexcept {
    ::operator delete(ptr);
}

void BMessage::operator delete(void *ptr, size_t) { ::operator delete(ptr); }

MessageContent &kit::ContentOf(BMessage &message) { return message.fContent; }

MessageContent::MessageContent() { Reset(); }

MessageContent::~MessageContent() { Release(); }

void MessageContent::Reset() {
    // docs/message-format.md bounds what reading allocates by this size.
    static_assert(sizeof(Field) == 28, "an index entry is 28 bytes");
    fBytes.Reset();
    fBuilding = nullptr;
    fExpanded = nullptr;
    fTable.Reset();
    fDeepCount = 0;
    fBodySize = kBodyHeader;
    fDepth = 1;
}

void MessageContent::Release() {
    DropBuilding();
    DropExpanded();
    fBytes.Release();
    fTable.Release();
}

// Called on a freshly reset message; throws when memory runs out, after
// releasing what it took.
void MessageContent::CopyFrom(const MessageContent &other) {
    // A copy is no larger than its original, so only memory can run out.
    if (fBytes.RoomToCopy(other.fBytes) != B_OK || !fTable.CopyFrom(other.fTable)) {
        Release();
        Reset();
        throw std::bad_alloc();
    }
    fBytes.CopyFrom(other.fBytes);
    CopyCounts(other);
}

// The sizes and counts that describe the content, once its buffers are in
// place.
void MessageContent::CopyCounts(const MessageContent &other) {
    fDeepCount = other.fDeepCount;
    fBodySize = other.fBodySize;
    fDepth = other.fDepth;
}

// Called on a freshly reset message: steals other's heap buffers, copies its
// inline ones, and leaves other empty.
void MessageContent::TakeFrom(MessageContent &other) {
    other.DropBuilding();
    fBytes.TakeFrom(other.fBytes);
    fTable.TakeFrom(other.fTable);
    fExpanded = other.fExpanded;
    CopyCounts(other);
    other.Reset();
}

bool MessageContent::Holds(const void *p) const { return Within(p, fBytes.Data(), fBytes.Size()); }

ExpandedBodies *MessageContent::TakeExpanded() {
    ExpandedBodies *const written = fExpanded;
    fExpanded = nullptr;
    return written;
}

// Forgets the bodies finds wrote out; most messages have none.
void MessageContent::DropExpanded() {
    if (fExpanded == nullptr) return;
    delete fExpanded;
    fExpanded = nullptr;
}

// ---- growth; each keeps the content and fails without changing it: with
// B_SIZE_LIMIT past what the storage's 32-bit offsets and counts can hold,
// with B_NO_MEMORY only when an allocation fails.

// Room for bytes more after what is written, open items included (their
// bytes lie past the bytes' size, so the growth is told to keep them). Never more
// than the message could still take: a huge hint costs no more than adds
// up to the size limit would.
status_t MessageContent::ReserveData(uint64 bytes) {
    if (bytes == 0) return B_OK;
    const uint64 room = std::min<uint64>(bytes, kMaxStoredBody - fBodySize);
    const uint32 end = WrittenEnd();
    const uint64 need = std::min<uint64>(static_cast<uint64>(end) + room, kMaxDataSize);
    return fBytes.GrowPast(end, need);
}

status_t BMessage::Reserve(int64 bytes) {
    if (bytes < 0) return B_BAD_VALUE;
    return fContent.ReserveData(static_cast<uint64>(bytes));
}

// ---- fields and items

// A name that GetInfo handed out points at the field's own name in the item bytes.
// Such a name is found by where it lies, without reading it, so that
// walking every item of a field costs nothing per item for the name's
// length. Fields lie in the item bytes in the order they were created (adds append,
// IndexBody and Compact keep the order), so their names do too.
inline Field *MessageContent::OwnName(const char *name) const {
    const std::less<const char *> before;
    if (before(name, fBytes.Data()) || !before(name, fBytes.Data() + fBytes.Size())) return nullptr;
    const uint32 offset = static_cast<uint32>(name - fBytes.Data());
    Field *const end = fTable.Fields() + fTable.Count();
    Field *f = std::lower_bound(fTable.Fields(), end, offset, [](const Field &field, uint32 at) {
        return field.nameOffset < at;
    });
    return f != end && f->nameOffset == offset && f->nameSize != 0 ? f : nullptr;
}

Field *MessageContent::FindField(const char *name) const {
    if (Field *f = OwnName(name)) return f;
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return nullptr;
    return fTable.Lookup(fBytes.Data(), name, static_cast<uint32>(length + 1));
}

// The bytes a field's items take when flattened.
uint64 MessageContent::FieldItemBytes(const Field &f) const {
    if (f.itemSize > 0) return uint64{f.count} * f.itemSize;
    uint64 bytes = 0;
    for (uint32 k = 0; k < f.count; ++k) {
        uint32 size;
        ItemData(f, k, &size);
        bytes += kSizePrefix + size;
    }
    return bytes;
}

// The version-1 bytes of an item of a field kept in the stored form: where
// they lie, for an item kept as it flattens; otherwise written out once and
// kept until the content is replaced. Null when memory runs out.
const char *MessageContent::ExpandedItem(const Field &f, uint32 index, uint32 *size) const {
    const StoredItem item = StoredAt(f, index);
    *size = item.size;
    if (item.form == StoredItem::kBody) return item.data;
    try {
        if (fExpanded == nullptr) fExpanded = new ExpandedBodies;
        char *&body = fExpanded->bodies[fTable.Slots()[f.items + index]];
        if (body == nullptr) {
            // One byte at least, so that an entry is never left null.
            body = static_cast<char *>(std::malloc(std::max<uint32>(item.size, 1)));
            if (body == nullptr) throw std::bad_alloc();
            Expand(item, body);
        }
        return body;
    } catch (const std::bad_alloc &) {
        if (fExpanded != nullptr) fExpanded->bodies.erase(fTable.Slots()[f.items + index]);
        return nullptr;
    }
}

// Appends one item of size bytes to field, which has room for it in the item bytes
// once this returns B_OK; where receives the place for the item's bytes.
status_t MessageContent::AppendToField(Field &f, uint32 size, char **where,
                                       const ItemHeader *header) {
    if (header != nullptr && f.slotted != kStoredSlots) {
        const status_t status = fTable.StoreSlots(f);
        if (status != B_OK) return status;
    }
    const uint32 prefix = header != nullptr ? header->size : f.itemSize > 0 ? 0 : kSizePrefix;
    const uint32 offset = fBytes.Size() + prefix;
    // Items of a fixed-size field added one after the other stay a plain
    // run; anything else lists each item's offset in the slots.
    const bool contiguous =
        !f.slotted && f.itemSize > 0 && offset == f.items + f.count * f.itemSize;
    uint32 slotStart = f.items, slotNeed = 0;
    if (f.slotted) {
        uint32 capacity = SlotCapacity(f.count);
        if (f.count == capacity) {
            bool atEnd = f.items + capacity == fTable.SlotCount();
            slotStart = atEnd ? f.items : fTable.SlotCount();
            slotNeed = atEnd ? capacity : 2 * capacity;
        }
    } else if (!contiguous) {
        slotStart = fTable.SlotCount();
        slotNeed = SlotCapacity(f.count + 1);
    }
    const uint64 dataNeed = static_cast<uint64>(fBytes.Size()) + prefix + size;
    status_t     status = dataNeed > fBytes.Capacity() ? fBytes.Grow(dataNeed) : B_OK;
    if (status == B_OK && slotNeed > 0)
        status = fTable.GrowSlots(static_cast<uint64>(fTable.SlotCount()) + slotNeed);
    if (status != B_OK) return status;

    if (slotNeed > 0) {
        if (f.slotted && slotStart != f.items)
            std::memcpy(fTable.Slots() + slotStart, fTable.Slots() + f.items,
                        sizeof(uint32) * f.count);
        if (!f.slotted)
            for (uint32 k = 0; k < f.count; ++k)
                fTable.Slots()[slotStart + k] = f.items + k * f.itemSize;
        fTable.TakeSlots(slotNeed);
        f.items = slotStart;
        if (!f.slotted) f.slotted = kDataSlots;
    }
    if (f.slotted == kStoredSlots) {
        fTable.Slots()[f.items + f.count] = fBytes.Size();
    } else if (f.slotted) {
        fTable.Slots()[f.items + f.count] = offset;
    }
    if (header != nullptr) {
        std::memcpy(fBytes.Data() + fBytes.Size(), header->bytes, header->size);
    } else if (prefix > 0) {
        Store32(fBytes.Data() + fBytes.Size(), size);
    }
    fBytes.SetSize(offset + size);
    ++f.count;
    fBodySize += header != nullptr ? header->logical : prefix + size;
    *where = fBytes.Data() + offset;
    return B_OK;
}

// One more item in a field the message has, if it is of that type and the
// item fits.
status_t MessageContent::AddToField(Field &f, type_code type, uint32 size, char **where,
                                    const ItemHeader *header) {
    if (f.type != type) return B_BAD_TYPE;
    if (f.itemSize > 0 && size != f.itemSize) return B_BAD_VALUE;
    // A field's count stays within the int32 that GetInfo reports.
    if (f.count == INT32_MAX) return B_SIZE_LIMIT;
    const uint64 logical =
        header != nullptr ? header->logical : size + (f.itemSize > 0 ? 0 : kSizePrefix);
    if (fBodySize + logical > kMaxStoredBody) return B_SIZE_LIMIT;
    return AppendToField(f, size, where, header);
}

status_t MessageContent::PrepareItem(const char *name, type_code type, uint32 size,
                                     bool isFixedSize, char **where, const ItemHeader *header) {
    if (fBuilding != nullptr) return BuildItem(name, type, size, isFixedSize, where, header);
    size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const uint32 nameSize = static_cast<uint32>(length + 1);
    Field       *f = AddedField(name, nameSize);
    if (f != nullptr) return AddToField(*f, type, size, where, header);
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    if (isFixedSize && size == 0) return B_BAD_VALUE;
    const uint32 prefix = header != nullptr ? header->size : isFixedSize ? 0 : kSizePrefix;
    const uint64 logical = header != nullptr ? header->logical : prefix + size;
    if (fBodySize + kFieldHeader + nameSize + logical > kMaxStoredBody) return B_SIZE_LIMIT;
    // The capacities are tested here so that the common case, room enough,
    // costs no call.
    // Growth keeps the bytes' offsets, not their addresses.
    const bool   ownName = Within(name, fBytes.Data(), fBytes.Size());
    const size_t nameAt = ownName ? static_cast<size_t>(name - fBytes.Data()) : 0;
    const uint64 dataNeed = static_cast<uint64>(fBytes.Size()) + nameSize + prefix + size;
    status_t     status = dataNeed > fBytes.Capacity() ? fBytes.Grow(dataNeed) : B_OK;
    if (status == B_OK && fTable.Count() >= fTable.Capacity())
        status = fTable.GrowFields(fTable.Count() + 1);
    // A field whose first item has a header lists it by it.
    const uint32 slotNeed = header != nullptr ? SlotCapacity(1) : 0;
    if (status == B_OK && slotNeed > 0)
        status = fTable.GrowSlots(uint64{fTable.SlotCount()} + slotNeed);
    if (status != B_OK) return status;
    if (((fTable.Index() != nullptr || fTable.Count() >= kLinearFields) &&
         !fTable.GrowHash(fBytes.Data(), fTable.Count() + 1)) ||
        (fTable.Ranked() && !fTable.GrowRank(fTable.Count() + 1)))
        return B_NO_MEMORY;
    if (ownName) name = fBytes.Data() + nameAt;

    std::memcpy(fBytes.Data() + fBytes.Size(), name, nameSize);
    Field &field = fTable.Fields()[fTable.Count()];
    field.nameOffset = fBytes.Size();
    field.key = NameKey(name, nameSize);
    field.nameSize = static_cast<uint16>(nameSize);
    field.slotted = header != nullptr ? kStoredSlots : kNoSlots;
    field.type = type;
    field.count = 1;
    field.itemSize = isFixedSize ? size : 0;
    field.items = fBytes.Size() + nameSize + prefix;
    *where = fBytes.Data() + field.items;
    if (header != nullptr) {
        std::memcpy(fBytes.Data() + fBytes.Size() + nameSize, header->bytes, header->size);
        field.items = fTable.TakeSlots(slotNeed);
        fTable.Slots()[field.items] = fBytes.Size() + nameSize;
    } else if (prefix > 0) {
        Store32(fBytes.Data() + fBytes.Size() + nameSize, size);
    }
    fBytes.SetSize(static_cast<uint32>(*where - fBytes.Data()) + size);
    fBodySize += kFieldHeader + nameSize + logical;
    fTable.EnterNext(fBytes.Data());
    return B_OK;
}

// ---- adding

// Appends a copy of size bytes; name and data may lie in this message.
inline status_t MessageContent::CopyItem(const char *name, type_code type, const void *data,
                                         uint32 size, bool isFixedSize) {
    const bool   ownData = Within(data, fBytes.Data(), fBytes.Size());
    const size_t dataAt =
        ownData ? static_cast<size_t>(static_cast<const char *>(data) - fBytes.Data()) : 0;
    char    *where;
    status_t status = PrepareItem(name, type, size, isFixedSize, &where);
    if (status == B_OK && size > 0)
        std::memcpy(where, ownData ? fBytes.Data() + dataAt : data, size);
    return status;
}

status_t BMessage::AddData(const char *name, type_code type, const void *data, int32 numBytes,
                           bool isFixedSize, int32) {
    if (name == nullptr || data == nullptr || numBytes < 0) return B_BAD_VALUE;
    if (type == B_MESSAGE_TYPE) return B_BAD_TYPE;
    const uint32 size = static_cast<uint32>(numBytes);
    if (!ValidItem(type, static_cast<const char *>(data), size)) return B_BAD_VALUE;
    return fContent.CopyItem(name, type, data, size, isFixedSize);
}

status_t BMessage::AddMessage(const char *name, const BMessage *message) {
    if (name == nullptr || message == nullptr) return B_BAD_VALUE;
    if (message == this) {
        try {
            BMessage copy(*this);
            return AddMessage(name, &copy);
        } catch (const std::bad_alloc &) {
            return B_NO_MEMORY;
        }
    }
    return fContent.AddMessage(name, message->what, message->fContent);
}

// A message viewing this content's bytes holds them itself. Its body is
// copied as version 1, which holds a body of up to 2^31 - 9 bytes.
status_t MessageContent::AddMessage(const char *name, uint32 what, const MessageContent &message) {
    if (message.fBodySize > kMaxBodySize) return B_SIZE_LIMIT;
    char    *where;
    status_t status =
        PrepareItem(name, B_MESSAGE_TYPE, static_cast<uint32>(message.fBodySize), false, &where);
    if (status != B_OK) return status;
    message.WriteBody(what, where);
    NoteNested(message.Depth());
    return B_OK;
}

// A leaf of a layout the process has numbered is kept as the number and
// its fixed-size items (StoredItems.h). Such a leaf is sound where a leaf
// may be: it is checked by its layout, one comparison.
uint32 MessageContent::AddedLayout(const char *body, uint32 size, uint32 *depth,
                                   status_t *status) const {
    const uint32 level = 2 + OpenLevels();
    *depth = 1;
    *status = B_OK;
    uint32 layout = level <= kMaxDepth ? leaflayouts::Known(body, size) : leaflayouts::kNone;
    if (layout != leaflayouts::kNone) return layout;
    *status = ValidateNestedBody(body, size, level, depth);
    return *status == B_OK && *depth == 1 ? leaflayouts::Of(body, size) : leaflayouts::kNone;
}

// The body is checked where it lies, before anything changes; a body in this
// message's own bytes is then copied as any own item is.
status_t BMessage::AddMessageBody(const char *name, const void *body, int32 numBytes) {
    if (name == nullptr || body == nullptr || numBytes < 0) return B_BAD_VALUE;
    const uint32 size = static_cast<uint32>(numBytes);
    const char  *bytes = static_cast<const char *>(body);
    uint32       depth;
    status_t     status;
    const uint32 layout = fContent.AddedLayout(bytes, size, &depth, &status);
    if (layout != leaflayouts::kNone) {
        // A run of one, with no piece replaced.
        const void *whole = bytes;
        return fContent.AddLeaves(name, layout, bytes, 0, 0, &whole, 1, nullptr);
    }
    if (status != B_OK) return status;
    status = fContent.CopyItem(name, B_MESSAGE_TYPE, body, size, false);
    if (status == B_OK) fContent.NoteNested(depth);
    return status;
}

// A string with its terminator is a valid item by construction, so the
// string adds skip AddData's checks.
status_t MessageContent::AddStringItem(const char *name, const char *string, size_t length) {
    if (name == nullptr) return B_BAD_VALUE;
    // No item of that size fits in a message.
    if (length >= INT32_MAX) return B_SIZE_LIMIT;
    return CopyItem(name, B_STRING_TYPE, string, static_cast<uint32>(length + 1), false);
}

status_t BMessage::AddString(const char *name, const char *string) {
    if (string == nullptr) return B_BAD_VALUE;
    return fContent.AddStringItem(name, string, std::strlen(string));
}

status_t BMessage::AddString(const char *name, const std::string &string) {
    return fContent.AddStringItem(name, string.c_str(), string.size());
}

status_t BMessage::AddBool(const char *name, bool value) {
    const char byte = value ? 1 : 0;
    return AddData(name, B_BOOL_TYPE, &byte, 1);
}

status_t BMessage::AddInt8(const char *n, int8 v) { return AddNumber(*this, n, B_INT8_TYPE, v); }
status_t BMessage::AddUInt8(const char *n, uint8 v) { return AddNumber(*this, n, B_UINT8_TYPE, v); }
status_t BMessage::AddInt16(const char *n, int16 v) { return AddNumber(*this, n, B_INT16_TYPE, v); }
status_t BMessage::AddUInt16(const char *n, uint16 v) {
    return AddNumber(*this, n, B_UINT16_TYPE, v);
}
status_t BMessage::AddInt32(const char *n, int32 v) { return AddNumber(*this, n, B_INT32_TYPE, v); }
status_t BMessage::AddUInt32(const char *n, uint32 v) {
    return AddNumber(*this, n, B_UINT32_TYPE, v);
}
status_t BMessage::AddInt64(const char *n, int64 v) { return AddNumber(*this, n, B_INT64_TYPE, v); }
status_t BMessage::AddUInt64(const char *n, uint64 v) {
    return AddNumber(*this, n, B_UINT64_TYPE, v);
}
status_t BMessage::AddFloat(const char *n, float v) { return AddNumber(*this, n, B_FLOAT_TYPE, v); }
status_t BMessage::AddDouble(const char *n, double v) {
    return AddNumber(*this, n, B_DOUBLE_TYPE, v);
}

// ---- finding

status_t BMessage::FindData(const char *name, type_code type, const void **data,
                            int32 *numBytes) const {
    return FindData(name, type, 0, data, numBytes);
}

status_t BMessage::FindData(const char *name, type_code type, int32 index, const void **data,
                            int32 *numBytes) const {
    if (data == nullptr || numBytes == nullptr) return B_BAD_VALUE;
    const char  *item;
    uint32       size;
    const Field *field;
    status_t     status = fContent.FindItem(name, type, index, &field, &item, &size);
    if (status != B_OK) return status;
    *data = item;
    *numBytes = static_cast<int32>(size);
    return B_OK;
}

status_t BMessage::CopyData(const char *name, type_code type, int32 index, void *buffer,
                            int32 bufferSize, int32 *numBytes) const {
    if (buffer == nullptr || numBytes == nullptr || bufferSize < 0) return B_BAD_VALUE;
    const Field   *field;
    const status_t status = fContent.FindItem(name, type, index, &field, nullptr, nullptr);
    if (status != B_OK) return status;
    const uint32 k = static_cast<uint32>(index);
    if (field->slotted == kStoredSlots) {
        const StoredItem item = fContent.StoredAt(*field, k);
        *numBytes = static_cast<int32>(item.size);
        if (item.size > static_cast<uint32>(bufferSize)) return B_BAD_VALUE;
        Expand(item, static_cast<char *>(buffer));
        return B_OK;
    }
    uint32      size;
    const char *item = fContent.ItemData(*field, k, &size);
    *numBytes = static_cast<int32>(size);
    if (size > static_cast<uint32>(bufferSize)) return B_BAD_VALUE;
    std::memmove(buffer, item, size);
    return B_OK;
}

status_t BMessage::FindString(const char *name, const char **string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char *name, int32 index, const char **string) const {
    if (string == nullptr) return B_BAD_VALUE;
    const char  *item;
    uint32       size;
    const Field *field;
    status_t     status = fContent.FindItem(name, B_STRING_TYPE, index, &field, &item, &size);
    if (status == B_OK) *string = item;
    return status;
}

status_t BMessage::FindString(const char *name, std::string *string) const {
    return FindString(name, 0, string);
}

status_t BMessage::FindString(const char *name, int32 index, std::string *string) const {
    if (string == nullptr) return B_BAD_VALUE;
    const char  *item;
    uint32       size;
    const Field *field;
    status_t     status = fContent.FindItem(name, B_STRING_TYPE, index, &field, &item, &size);
    if (status == B_OK) string->assign(item, size - 1);
    return status;
}

status_t BMessage::FindBool(const char *n, bool *v) const { return FindBool(n, 0, v); }
status_t BMessage::FindBool(const char *n, int32 i, bool *v) const {
    return FindNumber(*this, n, B_BOOL_TYPE, i, v);
}
status_t BMessage::FindInt8(const char *n, int8 *v) const { return FindInt8(n, 0, v); }
status_t BMessage::FindInt8(const char *n, int32 i, int8 *v) const {
    return FindNumber(*this, n, B_INT8_TYPE, i, v);
}
status_t BMessage::FindUInt8(const char *n, uint8 *v) const { return FindUInt8(n, 0, v); }
status_t BMessage::FindUInt8(const char *n, int32 i, uint8 *v) const {
    return FindNumber(*this, n, B_UINT8_TYPE, i, v);
}
status_t BMessage::FindInt16(const char *n, int16 *v) const { return FindInt16(n, 0, v); }
status_t BMessage::FindInt16(const char *n, int32 i, int16 *v) const {
    return FindNumber(*this, n, B_INT16_TYPE, i, v);
}
status_t BMessage::FindUInt16(const char *n, uint16 *v) const { return FindUInt16(n, 0, v); }
status_t BMessage::FindUInt16(const char *n, int32 i, uint16 *v) const {
    return FindNumber(*this, n, B_UINT16_TYPE, i, v);
}
status_t BMessage::FindInt32(const char *n, int32 *v) const { return FindInt32(n, 0, v); }
status_t BMessage::FindInt32(const char *n, int32 i, int32 *v) const {
    return FindNumber(*this, n, B_INT32_TYPE, i, v);
}
status_t BMessage::FindUInt32(const char *n, uint32 *v) const { return FindUInt32(n, 0, v); }
status_t BMessage::FindUInt32(const char *n, int32 i, uint32 *v) const {
    return FindNumber(*this, n, B_UINT32_TYPE, i, v);
}
status_t BMessage::FindInt64(const char *n, int64 *v) const { return FindInt64(n, 0, v); }
status_t BMessage::FindInt64(const char *n, int32 i, int64 *v) const {
    return FindNumber(*this, n, B_INT64_TYPE, i, v);
}
status_t BMessage::FindUInt64(const char *n, uint64 *v) const { return FindUInt64(n, 0, v); }
status_t BMessage::FindUInt64(const char *n, int32 i, uint64 *v) const {
    return FindNumber(*this, n, B_UINT64_TYPE, i, v);
}
status_t BMessage::FindFloat(const char *n, float *v) const { return FindFloat(n, 0, v); }
status_t BMessage::FindFloat(const char *n, int32 i, float *v) const {
    return FindNumber(*this, n, B_FLOAT_TYPE, i, v);
}
status_t BMessage::FindDouble(const char *n, double *v) const { return FindDouble(n, 0, v); }
status_t BMessage::FindDouble(const char *n, int32 i, double *v) const {
    return FindNumber(*this, n, B_DOUBLE_TYPE, i, v);
}

status_t BMessage::FindMessage(const char *name, BMessage *message) const {
    return FindMessage(name, 0, message);
}

status_t BMessage::FindMessage(const char *name, int32 index, BMessage *message) const {
    if (message == nullptr) return B_BAD_VALUE;
    return fContent.FindMessage(name, index, message->fContent, &message->what);
}

status_t MessageContent::FindMessage(const char *name, int32 index, MessageContent &target,
                                     uint32 *targetWhat) const {
    const Field   *field;
    const status_t status = FindItem(name, B_MESSAGE_TYPE, index, &field, nullptr, nullptr);
    if (status != B_OK) return status;
    const uint32 k = static_cast<uint32>(index);
    if (field->slotted != kStoredSlots) {
        uint32      size;
        const char *item = ItemData(*field, k, &size);
        return target.LoadBody(targetWhat, item, size, fBytes.Shared());
    }
    const StoredItem item = StoredAt(*field, k);
    if (item.form != StoredItem::kLeaf)
        return target.LoadBody(targetWhat, item.data, item.bytes, fBytes.Shared());
    // A leaf in its short form is written out for the message to copy.
    char body[leaflayouts::kMaxLayoutBody];
    Expand(item, body);
    return target.LoadBody(targetWhat, body, item.size, nullptr);
}

// ---- information

status_t BMessage::GetInfo(const char *name, type_code *typeFound, int32 *countFound) const {
    if (name == nullptr) return B_BAD_VALUE;
    const Field *f = fContent.FindField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    if (typeFound != nullptr) *typeFound = f->type;
    if (countFound != nullptr) *countFound = static_cast<int32>(f->count);
    return B_OK;
}

status_t BMessage::GetInfo(type_code type, int32 index, const char **nameFound,
                           type_code *typeFound, int32 *countFound) const {
    return fContent.GetInfo(type, index, nameFound, typeFound, countFound);
}

status_t MessageContent::GetInfo(type_code type, int32 index, const char **nameFound,
                                 type_code *typeFound, int32 *countFound) const {
    auto found = [&](const Field &f) {
        if (nameFound != nullptr) *nameFound = fBytes.Data() + f.nameOffset;
        if (typeFound != nullptr) *typeFound = f.type;
        if (countFound != nullptr) *countFound = static_cast<int32>(f.count);
        return B_OK;
    };
    // Walking every field by index must stay linear: among all fields the
    // index is the position in creation order.
    if (type == B_ANY_TYPE) {
        if (fTable.Live() == 0) return B_BAD_TYPE;
        if (index < 0 || static_cast<uint32>(index) >= fTable.Live()) return B_BAD_INDEX;
        return found(
            fTable.Fields()[fTable.Holes() == 0 ? index
                                                : fTable.RankSelect(static_cast<uint32>(index))]);
    }
    int32 matches = 0;
    for (uint32 i = 0; i < fTable.Count(); ++i) {
        const Field &f = fTable.Fields()[i];
        if (f.type != type || f.nameSize == 0) continue;
        if (matches++ == index) return found(f);
    }
    return matches == 0 ? B_BAD_TYPE : B_BAD_INDEX;
}

int32 BMessage::CountNames(type_code type) const { return fContent.CountNames(type); }

int32 MessageContent::CountNames(type_code type) const {
    if (type == B_ANY_TYPE) return static_cast<int32>(fTable.Live());
    int32 n = 0;
    for (uint32 i = 0; i < fTable.Count(); ++i)
        n += fTable.Fields()[i].type == type && fTable.Fields()[i].nameSize != 0;
    return n;
}

bool BMessage::HasData(const char *name, type_code type, int32 index) const {
    const Field *field;
    return fContent.FindItem(name, type, index, &field, nullptr, nullptr) == B_OK;
}

bool BMessage::IsEmpty() const { return fContent.IsEmpty(); }

bool MessageContent::IsEmpty() const { return fTable.Live() == 0; }

namespace {

// Emptying gives back room a reservation left unused: spare room beyond
// both the bytes held and 64 KiB. Growth by doubling leaves less spare room
// than the bytes it holds, so a message filled by adds keeps its storage.
constexpr uint64 kKeptSpare = uint64{64} * 1024;

}  // namespace

status_t BMessage::MakeEmpty() { return fContent.MakeEmpty(); }

status_t MessageContent::MakeEmpty() {
    DropBuilding();
    DropExpanded();
    // Bytes shared with another message cannot be refilled.
    const uint64 spare = fBytes.Capacity() - static_cast<uint64>(fBytes.Size());
    if (!fBytes.Writable() ||
        (fBytes.Shared() != nullptr && spare > std::max<uint64>(fBytes.Size(), kKeptSpare)))
        fBytes.Inline();
    fBytes.SetSize(0);
    fTable.Clear();
    fBodySize = kBodyHeader;
    fDepth = 1;
    fDeepCount = 0;
    fTable.RebuildHash(fBytes.Data());
    return B_OK;
}
