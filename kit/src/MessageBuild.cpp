// Writing nested items in place: BeginMessage, EndMessage, CancelMessage.
#include "MessageStorage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace kit;
using Storage = kit::MessageStorage;

// Writing in place. A tree written with BeginMessage is written once, in the
// flattened form, straight into fData past fDataSize: the bytes of the open
// items are not part of the message yet (fDataSize, fBodySize, the index
// and the depth know nothing of them), so finds, copies and Flatten see the
// message as it was. Each open item's body starts with room for its header;
// its fields' headers are written as they are made, their counts raised as
// items follow, and the item's size, field count and depth are filled in by
// EndMessage. The outermost item's body starts exactly where AddMessage
// would put it (after the new field's name and the item's size), so that
// its EndMessage adds it without copying a byte. Inside an open item a field
// takes its items in one run, so an item is always added to the last field
// or opens a new one; a name table finds a repeated name in O(1).

// One item open for writing in place: its body starts at body (its size
// just before it), and fields lists where each of its fields' headers is.
// Dropping it returns the writing to restore, and takes away the field it
// made in the item around it, or the item it added to that field.
struct BuiltItem {
    uint32              body;
    uint32              depth;
    uint32              restore;
    bool                madeField;
    std::vector<uint32> fields;
    // Once the item has more than kLinearFields fields: the field headers
    // again, by the hash of their names, with linear probing; 0 is a free
    // slot (no header lies at offset 0).
    std::vector<uint32> names;
};

struct BMessage::Building {
    std::string            name;      // the outermost item's field, in this message
    bool                   newField;  // whether that field is still to be made
    uint32                 end;       // where the next byte goes, in fData
    std::vector<BuiltItem> items;     // outermost first
};

namespace {

bool SameName(const char *data, uint32 header, const char *name, uint32 nameSize) {
    return Load16(data + header + 12) == nameSize &&
           std::memcmp(data + header + kFieldHeader, name, nameSize) == 0;
}

uint32 NameSlot(const char *data, uint32 header, uint32 mask) {
    return HashName(data + header + kFieldHeader, Load16(data + header + 12)) & mask;
}

// Whether the item has a field of that name.
bool HasBuiltField(const BuiltItem &item, const char *data, const char *name, uint32 nameSize) {
    if (item.names.empty()) {
        for (uint32 header : item.fields)
            if (SameName(data, header, name, nameSize)) return true;
        return false;
    }
    const uint32 mask = static_cast<uint32>(item.names.size() - 1);
    for (uint32 h = HashName(name, nameSize) & mask; item.names[h] != 0; h = (h + 1) & mask)
        if (SameName(data, item.names[h], name, nameSize)) return true;
    return false;
}

void EnterName(BuiltItem &item, const char *data, uint32 header) {
    const uint32 mask = static_cast<uint32>(item.names.size() - 1);
    uint32       h = NameSlot(data, header, mask);
    while (item.names[h] != 0) h = (h + 1) & mask;
    item.names[h] = header;
}

// Makes room in the name table for one more field, building it when the
// item outgrows a walk of its fields; false when memory runs out.
bool ReserveName(BuiltItem &item, const char *data) {
    const size_t count = item.fields.size() + 1;
    if (count <= kLinearFields || count * 2 <= item.names.size()) return true;
    std::vector<uint32> table;
    try {
        table.assign(BitCeil(static_cast<uint32>(count * 2)), 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    item.names.swap(table);
    for (uint32 header : item.fields) EnterName(item, data, header);
    return true;
}

// Takes the item's last field out of the name table. With linear probing,
// clearing the slot of the entry made last breaks no other entry's run:
// every other entry was placed while that slot was still free, and fields
// leave in the opposite order of their coming (a rebuilt table enters them
// in that order too).
void ForgetLastName(BuiltItem &item, const char *data) {
    if (item.names.empty()) return;
    const uint32 header = item.fields.back();
    const uint32 mask = static_cast<uint32>(item.names.size() - 1);
    uint32       h = NameSlot(data, header, mask);
    while (item.names[h] != header) h = (h + 1) & mask;
    item.names[h] = 0;
}

}  // namespace

status_t BMessage::BeginMessage(const char *name, uint32 w) {
    if (name == nullptr) return B_BAD_VALUE;
    if (fBuilding != nullptr) {
        const uint32 restore = fBuilding->end;
        const size_t fields = fBuilding->items.back().fields.size();
        char        *where;
        status_t     status = Storage::BuildItem(*this, name, B_MESSAGE_TYPE, 0, false, &where);
        if (status == B_OK) status = Storage::OpenBody(*this, w, restore, fields);
        if (status != B_OK) Storage::DropLastItem(*this, restore, fields);
        return status;
    }
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const Field *f = Storage::Lookup(*this, name, static_cast<uint32>(length + 1));
    if (f != nullptr && f->type != B_MESSAGE_TYPE) return B_BAD_TYPE;
    // The body goes where AddMessage would put it: after the field's name
    // when the field is still to be made, and after the item's size.
    const uint32 nameGap = f == nullptr ? static_cast<uint32>(length + 1) : 0;
    const uint64 start = static_cast<uint64>(fDataSize) + nameGap + kSizePrefix;
    // Bytes viewed from another message are copied to bytes of its own first.
    if (fDataCapacity == 0 && !Storage::GrowData(*this, start + kBodyHeader)) return B_NO_MEMORY;
    try {
        fBuilding =
            new Building{std::string(name, length), f == nullptr, static_cast<uint32>(start), {}};
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    status_t status = Storage::OpenBody(*this, w, 0, 0);
    if (status != B_OK) {
        delete fBuilding;
        fBuilding = nullptr;
    }
    return status;
}

// Starts a body at the end of what is written, as the innermost item.
status_t Storage::OpenBody(BMessage &m, uint32 w, uint32 restore, size_t fields) {
    if (!ReserveBuilt(m, kBodyHeader)) return B_NO_MEMORY;
    Building &b = *m.fBuilding;
    try {
        const bool madeField = !b.items.empty() && b.items.back().fields.size() > fields;
        b.items.push_back(BuiltItem{b.end, 1, restore, madeField, {}, {}});
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    Store32(m.fData + b.end, w);
    b.end += kBodyHeader;
    return B_OK;
}

status_t BMessage::EndMessage() {
    if (fBuilding == nullptr) return B_ERROR;
    Building       &b = *fBuilding;
    const BuiltItem top = std::move(b.items.back());
    b.items.pop_back();
    const uint32 size = b.end - top.body;
    char        *body = fData + top.body;
    Store32(body - kSizePrefix, size);
    Store32(body + 4, static_cast<uint32>(top.fields.size()));
    Store16(body + 8, static_cast<uint16>(std::min<uint32>(top.depth, 0xFFFF)));
    const uint32 depth = top.depth == UINT32_MAX ? UINT32_MAX : top.depth + 1;
    if (!b.items.empty()) {
        b.items.back().depth = std::max(b.items.back().depth, depth);
        return B_OK;
    }
    // The outermost item becomes one of this message's own, its bytes
    // already where the add puts them.
    const std::string name = std::move(b.name);
    Storage::DropBuilding(*this);
    char    *where;
    status_t status =
        Storage::PrepareItem(*this, name.c_str(), B_MESSAGE_TYPE, size, false, &where);
    if (status != B_OK) return status;
    if (where != fData + top.body) std::memmove(where, fData + top.body, size);
    fDepth = std::max(fDepth, depth);
    fDeepCount = 0;
    return B_OK;
}

void BMessage::CancelMessage() {
    if (fBuilding == nullptr) return;
    if (fBuilding->items.size() <= 1) {
        delete fBuilding;
        fBuilding = nullptr;
        return;
    }
    const BuiltItem &top = fBuilding->items.back();
    const uint32     restore = top.restore;
    const size_t     fields =
        fBuilding->items[fBuilding->items.size() - 2].fields.size() - (top.madeField ? 1 : 0);
    fBuilding->items.pop_back();
    Storage::DropLastItem(*this, restore, fields);
}

// Takes back an item added to the innermost open item, which had fields
// fields before it: the writing returns to restore.
void Storage::DropLastItem(BMessage &m, uint32 restore, size_t fields) {
    BuiltItem &item = m.fBuilding->items.back();
    if (item.fields.size() > fields) {
        ForgetLastName(item, m.fData);
        item.fields.pop_back();
    } else if (!item.fields.empty() && m.fBuilding->end != restore)
        Store32(m.fData + item.fields.back() + 4, Load32(m.fData + item.fields.back() + 4) - 1);
    m.fBuilding->end = restore;
}

uint32 &Storage::OpenDepth(BMessage &m) { return m.fBuilding->items.back().depth; }

void Storage::DeleteBuilding(BMessage &m) {
    delete m.fBuilding;
    m.fBuilding = nullptr;
}

// Makes room for bytes more after what is written, within the size limit
// the finished message must keep. The open bytes lie past fDataSize, so the
// growth is told to keep them.
bool Storage::ReserveBuilt(BMessage &m, uint64 bytes) {
    const Building &b = *m.fBuilding;
    const uint64    need = b.end + bytes;
    if (m.fBodySize + (need - m.fDataSize) + (b.newField ? kFieldHeader : 0) > kMaxBodySize)
        return false;
    if (need <= m.fDataCapacity) return true;
    const uint32 size = m.fDataSize;
    m.fDataSize = b.end;
    const bool grown = GrowData(m, need);
    m.fDataSize = size;
    return grown;
}

// Appends one item to the innermost open item, in the flattened form: a
// field of its own when the name is not the last field's.
status_t Storage::BuildItem(BMessage &m, const char *name, type_code type, uint32 size,
                            bool isFixedSize, char **where) {
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const uint32 nameSize = static_cast<uint32>(length + 1);
    Building    &b = *m.fBuilding;
    BuiltItem   &item = b.items.back();
    if (!item.fields.empty() && SameName(m.fData, item.fields.back(), name, nameSize)) {
        const uint32 header = item.fields.back();
        if (Load32(m.fData + header) != type) return B_BAD_TYPE;
        const uint32 itemSize = Load32(m.fData + header + 8);
        if (itemSize > 0 && size != itemSize) return B_BAD_VALUE;
        const uint32 prefix = itemSize > 0 ? 0 : kSizePrefix;
        if (!ReserveBuilt(m, static_cast<uint64>(prefix) + size)) return B_NO_MEMORY;
        Store32(m.fData + header + 4, Load32(m.fData + header + 4) + 1);
        if (prefix > 0) Store32(m.fData + b.end, size);
        *where = m.fData + b.end + prefix;
        b.end += prefix + size;
        return B_OK;
    }
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    if (isFixedSize && size == 0) return B_BAD_VALUE;
    if (HasBuiltField(item, m.fData, name, nameSize)) return B_BAD_VALUE;
    try {
        item.fields.reserve(item.fields.size() + 1);
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    if (!ReserveName(item, m.fData)) return B_NO_MEMORY;
    // The name may lie in this message's own bytes, which may move.
    const std::less<const char *> before;
    const bool   inside = !before(name, m.fData) && before(name, m.fData + m.fDataCapacity);
    const size_t nameAt = inside ? static_cast<size_t>(name - m.fData) : 0;
    const uint32 prefix = isFixedSize ? 0 : kSizePrefix;
    if (!ReserveBuilt(m, static_cast<uint64>(kFieldHeader) + nameSize + prefix + size))
        return B_NO_MEMORY;
    if (inside) name = m.fData + nameAt;
    char *p = m.fData + b.end;
    Store32(p, type);
    Store32(p + 4, 1);
    Store32(p + 8, isFixedSize ? size : 0);
    Store16(p + 12, static_cast<uint16>(nameSize));
    std::memmove(p + kFieldHeader, name, nameSize);
    if (prefix > 0) Store32(p + kFieldHeader + nameSize, size);
    item.fields.push_back(b.end);
    if (!item.names.empty()) EnterName(item, m.fData, b.end);
    *where = p + kFieldHeader + nameSize + prefix;
    b.end += kFieldHeader + nameSize + prefix + size;
    return B_OK;
}
