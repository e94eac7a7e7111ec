// SPDX-License-Identifier: MIT
// Writing nested items in place: BeginMessage, EndMessage, CancelMessage.
#include "MessageContent.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace kit;

// Writing in place. A tree written with BeginMessage is written once, in the
// stored form (StoredItems.h), straight into the item bytes past their size: the bytes of the
// open items are not part of the message yet (that size, fBodySize, the index
// and the depth know nothing of them), so finds, copies and Flatten see the
// message as it was. Each open item's body starts with room for its header;
// its fields' headers are written as they are made, their counts raised as
// items follow, and the item's size, field count and depth are filled in by
// EndMessage. Each item is kept with a built header (its mark, its stored
// bytes and its version-1 size, the last two known only at its end), so
// the outermost item's body starts exactly where the add puts it (after
// the new field's name and that header), and its EndMessage adds it without
// copying a byte. The building counts the version-1 bytes it wrote beside
// the stored ones, for the size limit and the headers. Inside an open item a field
// takes its items in one run, so an item is always added to the last field
// or opens a new one; a name table finds a repeated name in O(1).
//
// An archive opens an item for every small member it writes, so opening one
// allocates nothing once the thread has built before: the open items' field
// lists share one stack, and a finished building's storage is kept for the
// thread's next BeginMessage.

// One item open for writing in place: its body starts at body (its size
// just before it), and its fields' headers are listed in the building's
// field stack from firstField on (only the innermost item gains fields, so
// each item's list is one run of the stack). Dropping it returns the
// writing to restore, and takes away the field it made in the item around
// it, or the item it added to that field.
struct BuiltItem {
    uint32 body;
    uint64 logicalBody;  // the building's version-1 count where the body starts
    uint32 depth;
    uint32 restore;
    uint64 restoreLogical;
    bool   madeField;
    bool   stored;  // whether it holds an item in a short form or a built one
    uint32 firstField;
    // Once the item has more than kLinearFields fields: its fields by name
    // (NameIndex.h), each by where its header lies.
    OwnedNameIndex names;
};

struct kit::OpenItems {
    std::string            name;      // the outermost item's field, when it is still to be made
    bool                   newField;  // whether that field is still to be made
    uint32                 field;     // else its index in the fields, which stays put until then
    uint32                 end;       // where the next byte goes, in the item bytes
    uint64                 logical;   // the version-1 bytes written past the bytes' size
    std::vector<BuiltItem> items;     // outermost first
    std::vector<uint32>    fields;    // every open item's field headers, outermost first
};

namespace {

// The innermost item's fields as the name index sees them: a field's id is
// where its header lies in data, and a walk compares the first walked.
struct BuiltNames {
    const char   *data;
    const uint32 *headers;
    uint32        walked;

    uint32      Walked() const { return walked; }
    uint32      WalkedId(uint32 i) const { return headers[i]; }
    uint32      Size(uint32 header) const { return Load16(data + header + 12); }
    uint32      Key(uint32 header) const { return NameKey(Bytes(header), Size(header)); }
    const char *Bytes(uint32 header) const { return data + header + kFieldHeader; }
    bool        Found(uint32 header) const { return header != 0; }
};

// Copies a name as memmove would: every byte is read before any is written.
// Names of 4 to 16 bytes take two loads and two stores rather than a call.
inline void CopyName(char *to, const char *from, uint32 size) {
    if (size >= 4 && size <= 8) {
        const uint32 head = Load32(from), tail = Load32(from + size - 4);
        Store32(to, head);
        Store32(to + size - 4, tail);
    } else if (size > 8 && size <= 16) {
        const uint64 head = Load64(from), tail = Load64(from + size - 8);
        Store64(to, head);
        Store64(to + size - 8, tail);
    } else {
        std::memmove(to, from, size);
    }
}

// What comes before an item's bytes: its header when it has one (the
// stored form), else its size when it has one (prefix bytes).
inline void WriteHeader(char *at, uint32 prefix, uint32 size, const ItemHeader *header) {
    if (header != nullptr)
        std::memcpy(at, header->bytes, header->size);
    else if (prefix > 0)
        Store32(at, size);
}

// How many fields the innermost open item has.
size_t InnerFields(const OpenItems &b) { return b.fields.size() - b.items.back().firstField; }

BuiltNames InnerNames(const OpenItems &b, const char *data, size_t walked) {
    return BuiltNames{data, b.fields.data() + b.items.back().firstField,
                      static_cast<uint32>(walked)};
}

// Whether the innermost open item has a field of that name other than its
// last one, which the caller compared already.
bool HasEarlierField(const OpenItems &b, const char *data, const SoughtName &name) {
    const size_t fields = InnerFields(b);
    return FindName(b.items.back().names.get(), InnerNames(b, data, fields > 0 ? fields - 1 : 0),
                    name);
}

// Makes room in the innermost item's name table for one more field,
// building it when the item outgrows a walk of its fields; false when
// memory runs out.
bool ReserveName(OpenItems &b, const char *data) {
    BuiltItem   &item = b.items.back();
    const uint32 count = static_cast<uint32>(InnerFields(b) + 1);
    if (NameIndex::Holds(item.names.get(), count)) return true;
    OwnedNameIndex index(NameIndex::New(count));
    if (index == nullptr) return false;
    index->Fill(InnerNames(b, data, InnerFields(b)));
    item.names = std::move(index);
    return true;
}

void EnterName(BuiltItem &item, const char *data, uint32 header) {
    item.names->Insert(BuiltNames{data, nullptr, 0}, header);
}

// Takes the innermost item's last field out of its name table.
void ForgetLastName(OpenItems &b, const char *data) {
    BuiltItem &item = b.items.back();
    if (item.names != nullptr) item.names->Erase(BuiltNames{data, nullptr, 0}, b.fields.back());
}

// The storage of this thread's last finished building, kept for its next
// one. The state is trivially destructible, so that it stays usable while
// other thread-local objects (messages among them) are destroyed; the
// drainer frees the kept building when the thread ends.
struct SpareState {
    OpenItems *spare;
    bool       registered;
    bool       closed;
};

__attribute__((tls_model("initial-exec"))) thread_local SpareState tSpare = {nullptr, false, false};

struct SpareDrainer {
    bool armed = false;
    ~SpareDrainer() {
        delete tSpare.spare;
        tSpare.spare = nullptr;
        tSpare.closed = true;
    }
};

thread_local SpareDrainer tSpareDrainer;

// A building that grew large for a wide or deep tree is not kept: what a
// thread holds between builds stays small.
constexpr size_t kSpareFields = 256;
constexpr size_t kSpareItems = 64;
constexpr size_t kSpareName = 64;

OpenItems *TakeBuilding() {
    OpenItems *b = tSpare.spare;
    tSpare.spare = nullptr;
    return b != nullptr ? b : new OpenItems;
}

void KeepBuilding(OpenItems *b) {
    if (tSpare.closed || tSpare.spare != nullptr || b->fields.capacity() > kSpareFields ||
        b->items.capacity() > kSpareItems || b->name.capacity() > kSpareName) {
        delete b;
        return;
    }
    if (!tSpare.registered) {
        // Touching the drainer registers its destructor for this thread.
        tSpareDrainer.armed = true;
        tSpare.registered = true;
    }
    b->items.clear();
    b->fields.clear();
    tSpare.spare = b;
}

}  // namespace

status_t BMessage::BeginMessage(const char *name, uint32 w) {
    return fContent.BeginMessage(name, w);
}

status_t MessageContent::BeginMessage(const char *name, uint32 w) {
    if (name == nullptr) return B_BAD_VALUE;
    if (fBuilding != nullptr) {
        const uint32     restore = fBuilding->end;
        const uint64     restoreLogical = fBuilding->logical;
        const size_t     fields = InnerFields(*fBuilding);
        char             header[kBuiltHeader] = {};
        const ItemHeader built{header, kBuiltHeader, kSizePrefix};
        char            *where;
        status_t         status = BuildItem(name, B_MESSAGE_TYPE, 0, false, &where, &built);
        if (status == B_OK) status = OpenBody(w, restore, restoreLogical, fields);
        if (status != B_OK) DropLastItem(restore, restoreLogical, fields);
        return status;
    }
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const uint32 nameSize = static_cast<uint32>(length + 1);
    const Field *f = AddedField(name, nameSize);
    if (f != nullptr && f->type != B_MESSAGE_TYPE) return B_BAD_TYPE;
    // The body goes where the add will put it: after the field's name when
    // the field is still to be made, and after the item's header.
    const uint32 nameGap = f == nullptr ? nameSize : 0;
    const uint64 start = static_cast<uint64>(fBytes.Size()) + nameGap + kBuiltHeader;
    // The name is taken before the bytes move: it may lie in them, and
    // growing bytes the message alone views frees the old ones.
    try {
        fBuilding = TakeBuilding();
        if (f == nullptr) fBuilding->name.assign(name, length);
    } catch (const std::bad_alloc &) {
        DropBuilding();
        return B_NO_MEMORY;
    }
    // The open bytes must lie in the buffer before growth is told to keep
    // them (ReserveBuilt): room for the name and size that EndMessage writes
    // in the gap, and the body's header, grown while only the bytes' size
    // are written. Bytes viewed from another message become its own here.
    const status_t room =
        start + kBodyHeader > fBytes.Capacity() ? fBytes.Grow(start + kBodyHeader) : B_OK;
    if (room != B_OK) {
        DropBuilding();
        return room;
    }
    fBuilding->newField = f == nullptr;
    fBuilding->field = f == nullptr ? 0 : static_cast<uint32>(f - fTable.Fields());
    fBuilding->end = static_cast<uint32>(start);
    fBuilding->logical = nameGap + kSizePrefix;
    status_t status = OpenBody(w, 0, 0, 0);
    if (status != B_OK) DropBuilding();
    return status;
}

// Starts a body at the end of what is written, as the innermost item.
status_t MessageContent::OpenBody(uint32 w, uint32 restore, uint64 restoreLogical, size_t fields) {
    const status_t room = ReserveBuilt(kBodyHeader, kBodyHeader);
    if (room != B_OK) return room;
    OpenItems &b = *fBuilding;
    try {
        const bool madeField = !b.items.empty() && InnerFields(b) > fields;
        b.items.push_back(BuiltItem{b.end,
                                    b.logical,
                                    1,
                                    restore,
                                    restoreLogical,
                                    madeField,
                                    false,
                                    static_cast<uint32>(b.fields.size()),
                                    {}});
    } catch (const std::bad_alloc &) {
        return B_NO_MEMORY;
    }
    Store32(fBytes.Data() + b.end, w);
    b.end += kBodyHeader;
    b.logical += kBodyHeader;
    return B_OK;
}

status_t BMessage::EndMessage() { return fContent.EndMessage(); }

status_t MessageContent::EndMessage() {
    if (fBuilding == nullptr) return B_ERROR;
    OpenItems       &b = *fBuilding;
    const BuiltItem &top = b.items.back();
    const uint32     fieldCount = static_cast<uint32>(InnerFields(b));
    const uint32     bodyAt = top.body;
    const uint32     topDepth = top.depth;
    // ReserveBuilt kept it within the header's 32 bits.
    const uint32 logical = static_cast<uint32>(b.logical - top.logicalBody);
    const bool   stored = top.stored;
    b.fields.resize(top.firstField);
    b.items.pop_back();
    const uint32 size = b.end - bodyAt;
    char        *body = fBytes.Data() + bodyAt;
    char         header[kBuiltHeader];
    Store32(header, stored ? kStoredMark : kBodyMark);
    Store32(header + 4, size);
    Store32(header + 8, logical);
    std::memcpy(body - kBuiltHeader, header, kBuiltHeader);
    Store32(body + 4, fieldCount);
    Store16(body + 8, static_cast<uint16>(std::min<uint32>(topDepth, 0xFFFF)));
    const uint32 depth = topDepth == UINT32_MAX ? UINT32_MAX : topDepth + 1;
    if (!b.items.empty()) {
        b.items.back().depth = std::max(b.items.back().depth, depth);
        b.items.back().stored = true;
        return B_OK;
    }
    // The outermost item becomes one of this message's own, its bytes
    // already where the add puts them. Nothing changes the message's
    // fields while an item is open (what could drops the open items), so
    // the field found by BeginMessage is still the one.
    const bool   newField = b.newField;
    const uint32 field = b.field;
    std::string  name;
    if (newField) name.swap(b.name);
    DropBuilding();
    const ItemHeader built{header, kBuiltHeader, kSizePrefix + logical};
    char            *where;
    status_t         status =
        newField ? PrepareItem(name.c_str(), B_MESSAGE_TYPE, size, false, &where, &built)
                         : AddToField(fTable.Fields()[field], B_MESSAGE_TYPE, size, &where, &built);
    if (status != B_OK) return status;
    if (where != fBytes.Data() + bodyAt) std::memmove(where, fBytes.Data() + bodyAt, size);
    NoteDepth(depth);
    return B_OK;
}

void BMessage::CancelMessage() { fContent.CancelMessage(); }

void MessageContent::CancelMessage() {
    if (fBuilding == nullptr) return;
    OpenItems &b = *fBuilding;
    if (b.items.size() <= 1) {
        DropBuilding();
        return;
    }
    const BuiltItem &top = b.items.back();
    const uint32     restore = top.restore;
    const uint64     restoreLogical = top.restoreLogical;
    const size_t     fields =
        top.firstField - b.items[b.items.size() - 2].firstField - (top.madeField ? 1 : 0);
    b.fields.resize(top.firstField);
    b.items.pop_back();
    DropLastItem(restore, restoreLogical, fields);
}

// Takes back an item added to the innermost open item, which had fields
// fields before it: the writing returns to restore.
void MessageContent::DropLastItem(uint32 restore, uint64 restoreLogical, size_t fields) {
    OpenItems &b = *fBuilding;
    if (InnerFields(b) > fields) {
        ForgetLastName(b, fBytes.Data());
        b.fields.pop_back();
    } else if (InnerFields(b) > 0 && b.end != restore)
        Store32(fBytes.Data() + b.fields.back() + 4,
                Load32(fBytes.Data() + b.fields.back() + 4) - 1);
    b.end = restore;
    b.logical = restoreLogical;
}

uint32 &MessageContent::OpenDepth() { return fBuilding->items.back().depth; }

uint32 MessageContent::OpenLevels() const {
    return fBuilding == nullptr ? 0 : static_cast<uint32>(fBuilding->items.size());
}

void MessageContent::DeleteBuilding() {
    KeepBuilding(fBuilding);
    fBuilding = nullptr;
}

uint32 MessageContent::WrittenEnd() const {
    return fBuilding != nullptr ? fBuilding->end : fBytes.Size();
}

// Makes room for bytes more after what is written, within the size limit
// the finished message must keep. The open bytes lie past the bytes' size, so the
// growth is told to keep them; they lie in the buffer (BeginMessage makes
// room for the first of them), so that growth reads nothing past it.
inline status_t MessageContent::ReserveBuilt(uint64 bytes, uint64 logical) {
    const OpenItems &b = *fBuilding;
    const uint64     need = b.end + bytes;
    // The outermost item is the largest, and its header keeps its
    // version-1 size in 32 bits.
    if (fBodySize + b.logical + logical + (b.newField ? kFieldHeader : 0) > kMaxStoredBody ||
        (!b.items.empty() && b.logical + logical - b.items.front().logicalBody > kMaxNestedSize))
        return B_SIZE_LIMIT;
    return fBytes.GrowPast(b.end, need);
}

// Room is made for all of them at once; failing that, each takes
// BuildItem, which says why it does not fit.
char *MessageContent::BuildRun(uint32 count, uint32 stored, uint32 logical) {
    OpenItems &b = *fBuilding;
    if (InnerFields(b) == 0 ||
        ReserveBuilt(uint64{count} * stored, uint64{count} * logical) != B_OK)
        return nullptr;
    const uint32 at = b.fields.back();
    Store32(fBytes.Data() + at + 4, Load32(fBytes.Data() + at + 4) + count);
    b.items.back().stored = true;
    char *where = fBytes.Data() + b.end;
    b.end += count * stored;
    b.logical += uint64{count} * logical;
    return where;
}

// Appends one item to the innermost open item, in the flattened form: a
// field of its own when the name is not the last field's.
status_t MessageContent::BuildItem(const char *name, type_code type, uint32 size, bool isFixedSize,
                                   char **where, const ItemHeader *header) {
    const size_t length = std::strlen(name);
    if (length >= kMaxNameSize) return B_BAD_VALUE;
    const uint32     nameSize = static_cast<uint32>(length + 1);
    OpenItems       &b = *fBuilding;
    const SoughtName sought(name, nameSize);
    if (InnerFields(b) > 0 && sought.Is(BuiltNames{fBytes.Data(), nullptr, 0}, b.fields.back())) {
        const uint32 at = b.fields.back();
        if (Load32(fBytes.Data() + at) != type) return B_BAD_TYPE;
        const uint32 itemSize = Load32(fBytes.Data() + at + 8);
        if (itemSize > 0 && size != itemSize) return B_BAD_VALUE;
        const uint32   prefix = header != nullptr ? header->size : itemSize > 0 ? 0 : kSizePrefix;
        const uint32   logical = header != nullptr ? header->logical : prefix + size;
        const status_t room = ReserveBuilt(static_cast<uint64>(prefix) + size, logical);
        if (room != B_OK) return room;
        Store32(fBytes.Data() + at + 4, Load32(fBytes.Data() + at + 4) + 1);
        WriteHeader(fBytes.Data() + b.end, prefix, size, header);
        if (header != nullptr) b.items.back().stored = true;
        *where = fBytes.Data() + b.end + prefix;
        b.end += prefix + size;
        b.logical += logical;
        return B_OK;
    }
    if (type == B_ANY_TYPE) return B_BAD_TYPE;
    if (isFixedSize && size == 0) return B_BAD_VALUE;
    if (HasEarlierField(b, fBytes.Data(), sought)) return B_BAD_VALUE;
    if (b.fields.size() == b.fields.capacity()) {
        // Doubling: growing by one copied the whole stack for every new
        // field of a wide item.
        try {
            b.fields.reserve(std::max<size_t>(kLinearFields, b.fields.size() * 2));
        } catch (const std::bad_alloc &) {
            return B_NO_MEMORY;
        }
    }
    if (!ReserveName(b, fBytes.Data())) return B_NO_MEMORY;
    // The name may lie in this message's own bytes, which may move.
    const std::less<const char *> before;
    const bool                    inside =
        !before(name, fBytes.Data()) && before(name, fBytes.Data() + fBytes.Capacity());
    const size_t   nameAt = inside ? static_cast<size_t>(name - fBytes.Data()) : 0;
    const uint32   prefix = header != nullptr ? header->size : isFixedSize ? 0 : kSizePrefix;
    const uint32   logical = header != nullptr ? header->logical : prefix + size;
    const status_t room = ReserveBuilt(static_cast<uint64>(kFieldHeader) + nameSize + prefix + size,
                                       uint64{kFieldHeader} + nameSize + logical);
    if (room != B_OK) return room;
    if (inside) name = fBytes.Data() + nameAt;
    char *p = fBytes.Data() + b.end;
    Store32(p, type);
    Store32(p + 4, 1);
    Store32(p + 8, isFixedSize ? size : 0);
    Store16(p + 12, static_cast<uint16>(nameSize));
    CopyName(p + kFieldHeader, name, nameSize);
    WriteHeader(p + kFieldHeader + nameSize, prefix, size, header);
    b.fields.push_back(b.end);
    BuiltItem &item = b.items.back();
    if (item.names != nullptr) EnterName(item, fBytes.Data(), b.end);
    // An item with a header makes the open item's body other than version 1.
    if (header != nullptr) item.stored = true;
    *where = p + kFieldHeader + nameSize + prefix;
    b.end += kFieldHeader + nameSize + prefix + size;
    b.logical += kFieldHeader + nameSize + logical;
    return B_OK;
}
