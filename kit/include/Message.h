// SPDX-License-Identifier: MIT
// A message: a what code and named fields, each field holding one or more
// items of one type, in the order they were added. Messages nest (a field
// of B_MESSAGE_TYPE holds copies of other messages) and flatten to a
// documented little-endian byte form (docs/message-format.md).
//
// Failures: a null name or null pointer argument gives B_BAD_VALUE; a
// missing name B_NAME_NOT_FOUND; a type other than the field's B_BAD_TYPE
// (B_ANY_TYPE matches every type in a look-up); an index past the end
// B_BAD_INDEX; a call that would take the message past a size limit (an
// item below 2^31 bytes, the message at most 2^32 - 2^16 bytes as it keeps
// them, a version-1 or version-2 form at most 2^31 - 1 bytes;
// docs/limits.md) B_SIZE_LIMIT, before anything is allocated for it;
// exhausted memory B_NO_MEMORY, and nothing else. On
// any failure the message and every out-parameter are left as they were
// (except that a failed Unflatten leaves the message empty).
//
// Pointers handed out by the Find functions point into the message and stay
// valid until the message is next changed. They need not be aligned: copy
// the bytes out (memcpy) rather than casting the pointer.
//
// Every call that takes a pointer accepts one into the message's own storage:
// a found string or data item, or a name from GetInfo, may be added to the
// same message, as a value or as a name, and Unflatten may be given bytes
// that lie in the message itself.
#ifndef SKORREL_KIT_MESSAGE_H
#define SKORREL_KIT_MESSAGE_H

#include "SupportDefs.h"

#include <cstddef>
#include <iosfwd>
#include <new>
#include <string>

class BMessage;

namespace kit {
class NameIndex;
class CompactWriter;
struct CheckedBody;
struct FieldNames;
struct ItemHeader;
struct StoredItem;
struct OpenItems;
struct ExpandedBodies;
class MessageContent;

// The one way into a message's content from outside its own members, for
// the platform layer's tests; not part of the library's interface.
MessageContent &ContentOf(BMessage &message);

// A message's item bytes and their sharing with other messages
// (kit/src/ItemBytes.h). Its layout is here only because a message holds it
// in itself; it is not part of the library's interface.
class ItemBytes {
  public:
    struct Block;
    static constexpr uint32 kInline = 112;

    char  *Data() const { return fData; }
    uint32 Size() const { return fSize; }
    uint32 Capacity() const { return fCapacity; }
    Block *Shared() const { return fBlock; }
    void   SetSize(uint32 size) { fSize = size; }

    void     Reset();
    void     Release();
    bool     Writable() const;
    void     SetData(Block *block, char *data, uint32 capacity);
    void     View(char *data);
    void     Inline();
    status_t Grow(uint64 capacity);
    status_t GrowPast(uint32 end, uint64 capacity);
    status_t RoomToCopy(const ItemBytes &other);
    void     CopyFrom(const ItemBytes &other);
    void     TakeFrom(ItemBytes &other);

  private:
    char  *fData;   // in fBlock when that is set, else in fInline
    Block *fBlock;  // null while the bytes are inline
    uint32 fSize;
    uint32 fCapacity;  // 0 while the bytes are only viewed
    alignas(8) char fInline[kInline];
};

// One field of a message: its name (kept in the item bytes), type and
// items. 28 bytes, which the bound on what reading allocates
// (docs/message-format.md) counts. An item's offset is where its bytes
// start in the item bytes; a variable-size item is preceded there by its
// 4-byte size, exactly as in the flattened form, so that runs of items
// flatten with one block copy (a field of messages kept in the stored form
// lists its items' first words instead, kit/src/StoredItems.h).
struct Field {
    uint32    nameOffset;
    uint16    nameSize;  // with the terminator
    uint16    slotted;   // item offsets are listed in the slots (kit/src/FieldTable.h)
    type_code type;
    uint32    count;
    uint32    itemSize;  // 0 for a field of variable-size items
    // slotted: index of the first offset in the slots; otherwise the offset
    // of item 0, the others following it at itemSize steps.
    uint32 items;
    uint32 key;  // the name's first bytes, for quick comparison
};

// A message's fields and the lists of their items (kit/src/FieldTable.h).
// Its layout is here only because a message holds it in itself; it is not
// part of the library's interface.
class FieldTable {
  public:
    static constexpr uint32 kInlineFields = 3;
    static constexpr uint32 kInlineSlots = 4;

    Field     *Fields() const { return fFields; }
    uint32     Count() const { return fCount; }
    uint32     Capacity() const { return fCapacity; }
    uint32    *Slots() const { return fSlots; }
    uint32     SlotCount() const { return fSlotCount; }
    uint32     SlotRoom() const { return fSlotCapacity; }
    NameIndex *Index() const { return fHash; }
    bool       Ranked() const { return fRank != nullptr; }
    uint32     Live() const { return fCount - fDeadCount; }
    uint32     Holes() const { return fDeadCount; }

    void     Reset();
    void     Release();
    bool     CopyFrom(const FieldTable &other);
    void     TakeFrom(FieldTable &other);
    void     Clear();
    void     SetCounts(uint32 fields, uint32 slots);
    status_t GrowFields(uint64 capacity);
    status_t GrowSlots(uint64 capacity);
    uint32   TakeSlots(uint32 count);
    status_t StoreSlots(Field &field);
    void     EnterNext(const char *data);
    void     Remove(const char *data, uint32 slot);

    bool   GrowHash(const char *data, uint32 fieldCount);
    void   RebuildHash(const char *data);
    Field *Lookup(const char *data, const char *name, uint32 nameSize) const;

    bool   MarkRemoved(const char *data, uint32 slot);
    void   SqueezeFields(const char *data);
    bool   BuildRank();
    bool   GrowRank(uint32 slots);
    void   DropRank();
    void   RankAppend(uint32 slot);
    uint32 RankSelect(uint32 index) const;

  private:
    Field     *fFields;  // in creation order, holes included
    uint32    *fSlots;   // item offsets of slotted fields
    NameIndex *fHash;    // the name index, for tables of many fields
    uint32    *fRank;    // the live fields as a Fenwick tree, while there are holes
    uint32     fCount, fCapacity;
    uint32     fSlotCount, fSlotCapacity;
    uint32     fRankCapacity;
    uint32     fDeadCount;  // holes among the fCount entries of fFields
    Field      fInlineFields[kInlineFields];
    uint32     fInlineSlots[kInlineSlots];
};

// A message's content: its item bytes, its fields, the items open for
// writing in place, and the sizes and depth that describe them; what they
// mean together is stated in kit/src/MessageContent.h, beside the code
// that keeps it. Its layout is here only because a message holds it in
// itself; it is not part of the library's interface.
class MessageContent {
  public:
    using Block = ItemBytes::Block;
    static constexpr uint32 kInlineFields = FieldTable::kInlineFields;

    MessageContent();
    ~MessageContent();
    MessageContent(const MessageContent &) = delete;
    MessageContent &operator=(const MessageContent &) = delete;

    // Construction and copies (MessageContent.cpp).
    void Reset();
    void Release();
    void CopyFrom(const MessageContent &other);
    void TakeFrom(MessageContent &other);
    void CopyCounts(const MessageContent &other);

    // Room for bytes more, past the open items; fails as growth does
    // (ItemBytes.h).
    status_t ReserveData(uint64 bytes);
    // Bytes of the version-1 body (the form without its header).
    uint64 BodySize() const { return fBodySize; }
    // Whether p points into the item bytes, which emptying may free.
    bool Holds(const void *p) const;
    // Hands over the bodies finds wrote out, which the caller then frees.
    ExpandedBodies *TakeExpanded();

    // The fields as the name index sees them.
    FieldNames Names() const;

    // Look-ups.
    Field *FindField(const char *name) const;
    Field *OwnName(const char *name) const;
    // The field an add of name goes to, if there is one.
    Field *AddedField(const char *name, uint32 nameSize) const;
    // The field and index of an item; with data, its version-1 bytes too.
    status_t    FindItem(const char *name, type_code type, int32 index, const Field **field,
                         const char **data, uint32 *size) const;
    const char *ItemData(const Field &field, uint32 index, uint32 *size) const;
    StoredItem  StoredAt(const Field &field, uint32 index) const;
    const char *ExpandedItem(const Field &field, uint32 index, uint32 *size) const;
    // How many items of a field kept in the stored form, from index k on
    // and below end, are leaves of layout one after the other; their
    // fixed-size pieces are copied to out, one after the other.
    uint32 LeafPayloads(const Field &field, uint32 k, uint32 end, uint32 layout, char *out) const;
    void   DropExpanded();
    uint64 FieldItemBytes(const Field &field) const;
    // Replaces target's content, and *targetWhat, with a copy of the item;
    // target may be this content itself.
    status_t FindMessage(const char *name, int32 index, MessageContent &target,
                         uint32 *targetWhat) const;
    status_t GetInfo(type_code type, int32 index, const char **nameFound, type_code *typeFound,
                     int32 *countFound) const;
    int32    CountNames(type_code type) const;
    bool     IsEmpty() const;
    status_t MakeEmpty();

    // Adding.
    // header, when given, is written before the item's size bytes (which
    // then need not be its version-1 body): see ItemHeader.
    status_t PrepareItem(const char *name, type_code type, uint32 size, bool isFixedSize,
                         char **where, const ItemHeader *header = nullptr);
    status_t AppendToField(Field &field, uint32 size, char **where,
                           const ItemHeader *header = nullptr);
    status_t AddToField(Field &field, type_code type, uint32 size, char **where,
                        const ItemHeader *header = nullptr);
    status_t AddStringItem(const char *name, const char *string, size_t length);
    status_t CopyItem(const char *name, type_code type, const void *data, uint32 size,
                      bool isFixedSize);
    void     NoteNested(uint32 childDepth);
    // The numbered layout of a body added at the innermost open level,
    // checked as an add checks it (one comparison for a layout the thread
    // found last, a full check otherwise, a sound leaf numbered). kNone for
    // any other body, with *status the check's (B_OK for a sound body that
    // nests messages, or that no layout holds) and *depth its depth.
    uint32 AddedLayout(const char *body, uint32 size, uint32 *depth, status_t *status) const;
    // count leaves of layout, kept in their short form (the layout's number
    // and their fixed-size pieces), each the fixed-size pieces of body with
    // pieceSize bytes at payloadAt replaced by those at pieces[k]
    // (MessageRuns.cpp). Stops at the first add that fails; *added, when
    // not null, counts those made. body may lie in the bytes; the name and
    // the pieces may only for a run of one.
    status_t AddLeaves(const char *name, uint32 layout, const char *body, uint32 payloadAt,
                       uint32 pieceSize, const void *const *pieces, uint32 count, int32 *added);
    // message's content, with that what code, as one more item; message is
    // not this content.
    status_t AddMessage(const char *name, uint32 what, const MessageContent &message);

    // The content as one body (MessageBody.cpp), headed by what.
    // The body in version 1, or with stored in the stored form the content
    // keeps (StoredItems.h), of StoredSize bytes.
    void   WriteBody(uint32 what, char *out, bool stored = false) const;
    uint64 StoredSize() const;
    // known, when given, lists the body's nested messages, checked already
    // (offsets from the file header before the body on), knownCount of them.
    // The body's what code goes to *what.
    bool     IndexBody(uint32 *what, uint32 size, const CheckedBody *known = nullptr,
                       size_t knownCount = 0);
    bool     IndexStored(Field &field, uint32 *pos, uint32 size, uint32 slots, int64 *logical);
    status_t MakeRoom(const char *body, uint32 size, bool copy, const CheckedBody *known = nullptr,
                      size_t knownCount = 0);
    status_t LoadBody(uint32 *what, const char *body, uint32 size, Block *source,
                      const CheckedBody *known = nullptr, size_t knownCount = 0);
    void     WriteCompactBody(uint32 what, CompactWriter &out) const;
    uint32   CompactVersion(uint32 version) const;
    bool     CompactFits(uint32 version, uint64 size) const;
    static bool KnownVersion(uint32 version);
    ssize_t     FlattenPlan(uint32 what, uint32 version, uint32 *written) const;
    status_t    FlattenInto(uint32 what, uint32 version, char *buffer, ssize_t size) const;
    status_t    FlattenString(uint32 what, uint32 version, std::string *out) const;
    void        WriteFlattened(uint32 what, char *out) const;
    // Compact input read by checking as it expands: B_OK, or a failure to
    // read it the full way (UnflattenFull, MessageContent.h).
    status_t UnflattenChecked(uint32 *what, const char *input, size_t size);

    // Writing in place (MessageBuild.cpp).
    status_t BeginMessage(const char *name, uint32 what);
    status_t EndMessage();
    void     CancelMessage();
    status_t BuildItem(const char *name, type_code type, uint32 size, bool isFixedSize,
                       char **where, const ItemHeader *header = nullptr);
    status_t OpenBody(uint32 what, uint32 restore, uint64 restoreLogical, size_t fields);
    // Room for bytes more stored bytes, logical more in the version-1 body.
    status_t ReserveBuilt(uint64 bytes, uint64 logical);
    // Room for count more items of the innermost open item's last field,
    // each of stored bytes (a header included) and logical version-1 bytes,
    // counted in; where they go. Null, and nothing changed, when they do not
    // fit.
    char *BuildRun(uint32 count, uint32 stored, uint32 logical);
    // Where the bytes written so far end: past the open items, if any.
    uint32 WrittenEnd() const;
    void   DropLastItem(uint32 restore, uint64 restoreLogical, size_t fields);
    void   DeleteBuilding();
    // The nesting depth of the innermost open item, so far.
    uint32 &OpenDepth();
    // How many items are open, one inside the other.
    uint32 OpenLevels() const;
    // Drops every open item; most messages have none, and pay no call.
    void DropBuilding();

    // Removed fields and their holes (MessageRemove.cpp). Compaction
    // rewrites the body headed by what.
    status_t RemoveName(const char *name, uint32 what);
    // The exact depth; the walk only while fDepth is an upper bound.
    uint32 Depth() const;
    uint32 WalkDepth() const;
    void   NoteDepth(uint32 depth);
    // Whether the content nests deeper than it may be flattened; the upper
    // bound settles most messages without a walk.
    bool   TooDeep() const;
    uint32 DeepestItems(const Field &field) const;
    void   Compact(uint32 what);

  private:
    // The item bytes, in the stored form, and the field names.
    ItemBytes fBytes;
    // The fields, in creation order, and where their items lie in fBytes.
    FieldTable              fTable;
    OpenItems              *fBuilding;  // null unless an item is open (BeginMessage)
    mutable ExpandedBodies *fExpanded;  // null until a find needs one
    uint64                  fBodySize;  // bytes of the version-1 body
    // Nesting levels, 1 when no message is nested; only an upper bound while
    // fDeepCount is kDepthUnknown.
    uint32 fDepth;
    uint32 fDeepCount;  // nested items fDepth - 1 levels deep; 0 when not counted
};
}  // namespace kit

class SKORREL_EXPORT BMessage {
  public:
    uint32 what;

    BMessage();
    explicit BMessage(uint32 what);
    // Copies are deep and independent of the original. On exhausted memory
    // the copy constructor and assignment throw std::bad_alloc; assignment
    // then leaves the target unchanged.
    BMessage(const BMessage &other);
    BMessage(BMessage &&other) noexcept;
    BMessage &operator=(const BMessage &other);
    BMessage &operator=(BMessage &&other) noexcept;
    virtual ~BMessage();

    // Messages come from the global operator new and go back to the global
    // operator delete, so that a program's own allocator and its checkers
    // see them; a message may be deleted on any thread. The nothrow form
    // gives null when memory runs out; the placement form builds a message
    // where the caller says.
    static void *operator new(size_t size);
    static void *operator new(size_t size, const std::nothrow_t &) noexcept;
    static void *operator new(size_t, void *place) noexcept { return place; }
    static void  operator delete(void *ptr, size_t size);
    static void  operator delete(void *ptr, const std::nothrow_t &) noexcept;
    static void  operator delete(void *, void *) noexcept {}

    // Adding. Each call appends one item to the field of that name, creating
    // the field (and fixing its type) at the first call. Adding an item of
    // another type to an existing field fails with B_BAD_TYPE. Names are at
    // most 65534 bytes long; B_ANY_TYPE is not a field type.
    status_t AddString(const char *name, const char *string);
    status_t AddString(const char *name, const std::string &string);
    status_t AddBool(const char *name, bool value);
    status_t AddInt8(const char *name, int8 value);
    status_t AddUInt8(const char *name, uint8 value);
    status_t AddInt16(const char *name, int16 value);
    status_t AddUInt16(const char *name, uint16 value);
    status_t AddInt32(const char *name, int32 value);
    status_t AddUInt32(const char *name, uint32 value);
    status_t AddInt64(const char *name, int64 value);
    status_t AddUInt64(const char *name, uint64 value);
    status_t AddFloat(const char *name, float value);
    status_t AddDouble(const char *name, double value);
    // Copies numBytes bytes. The first item of a field decides whether the
    // field is fixed-size (every later item must then have the same size,
    // else B_BAD_VALUE; a fixed size of 0 is refused) or of variable size.
    // count is only a hint of how many items will follow. Items of the
    // types above must have their type's size (B_BAD_VALUE otherwise) and
    // are stored little-endian; a B_STRING_TYPE item must end with its
    // terminator. B_MESSAGE_TYPE items are added with AddMessage only.
    status_t AddData(const char *name, type_code type, const void *data, int32 numBytes,
                     bool isFixedSize = true, int32 count = 1);
    // Copies message in as one more item; the caller keeps message, which
    // may be this message itself or one found in it.
    status_t AddMessage(const char *name, const BMessage *message);
    // Adds one item of the message field name from a message's flattened
    // body (the bytes FindData gives for a nested message), as AddMessage of
    // that message would. The bytes are checked first, as Unflatten checks
    // a nested body, at the level where the item goes (items open with
    // BeginMessage count): B_BAD_DATA, and nothing changed, when they are
    // not a body or would nest the message deeper than kMaxNestingDepth
    // levels. Otherwise the failures of AddMessage; B_BAD_VALUE for a null
    // pointer or a negative size. body may lie in this message.
    status_t AddMessageBody(const char *name, const void *body, int32 numBytes);
    // Adds count items of the message field name, item k the body of
    // numBytes bytes at body with its pieceSize bytes at offset at replaced
    // by the pieceSize bytes at pieces[k]: what count calls of AddMessageBody
    // with those bodies, one after the other, add, with their statuses. The
    // bodies are checked once when they can differ only in the bytes of
    // fixed-size items of numbers or bytes (an archive's members of one kind,
    // say, whose vertices differ), and one by one otherwise. The adds stop
    // at the first that fails, whose status is returned; added, when not
    // null, receives how many were added. B_BAD_VALUE, and nothing added, for
    // a null pointer, a negative size or count, or a piece outside the body.
    // body and the pieces may lie in this message.
    status_t AddMessageBodies(const char *name, const void *body, int32 numBytes, int32 at,
                              int32 pieceSize, const void *const *pieces, int32 count,
                              int32 *added = nullptr);
    // Makes room for bytes more bytes of items as the message keeps them
    // (as they flatten, but for a leaf of a layout seen before: 4 bytes and
    // its fixed-size items), so that adds of that much grow the storage
    // once rather than step by step. Only a hint: the content, every later add
    // and its status are the same with or without it. B_OK when the room is
    // there; B_NO_MEMORY, and nothing changed, when it could not be had;
    // B_BAD_VALUE for a negative count. The room is capped at what the
    // message can still take (its size limit, so never B_SIZE_LIMIT), and
    // stays reserved until the message is emptied (MakeEmpty gives back
    // what is left unused) or destroyed.
    status_t Reserve(int64 bytes);

    // Writing deep trees in place. AddMessage copies a finished message, so
    // a tree built level by level is copied once per level above each byte.
    // BeginMessage instead opens one more item of the message field name:
    // an empty message with that what code, written straight into this
    // message's storage. Until the matching EndMessage, every add goes into
    // the innermost open item, and BeginMessage opens an item inside it, so
    // each byte is written once however deep it nests. An open item is not
    // part of the message yet: finds, copies and Flatten see the message as
    // it was before, and EndMessage of the outermost item adds it, with the
    // failures of AddMessage (B_BAD_TYPE, B_SIZE_LIMIT at the size limit).
    // Inside an open item a field takes its items in one run: adding to a
    // field of the item other than its last one gives B_BAD_VALUE (each new
    // field is checked against the item's fields so far, in constant
    // expected time however many there are). CancelMessage
    // drops the innermost open item, as if it had never been begun; moves,
    // RemoveName, MakeEmpty, Unflatten and FindMessage into this message
    // drop every open item (a copy has none). EndMessage without an open
    // item gives B_ERROR.
    status_t BeginMessage(const char *name, uint32 what);
    status_t EndMessage();
    void     CancelMessage();

    // Finding. The forms without an index find item 0.
    status_t FindString(const char *name, const char **string) const;
    status_t FindString(const char *name, int32 index, const char **string) const;
    status_t FindString(const char *name, std::string *string) const;
    status_t FindString(const char *name, int32 index, std::string *string) const;
    status_t FindBool(const char *name, bool *value) const;
    status_t FindBool(const char *name, int32 index, bool *value) const;
    status_t FindInt8(const char *name, int8 *value) const;
    status_t FindInt8(const char *name, int32 index, int8 *value) const;
    status_t FindUInt8(const char *name, uint8 *value) const;
    status_t FindUInt8(const char *name, int32 index, uint8 *value) const;
    status_t FindInt16(const char *name, int16 *value) const;
    status_t FindInt16(const char *name, int32 index, int16 *value) const;
    status_t FindUInt16(const char *name, uint16 *value) const;
    status_t FindUInt16(const char *name, int32 index, uint16 *value) const;
    status_t FindInt32(const char *name, int32 *value) const;
    status_t FindInt32(const char *name, int32 index, int32 *value) const;
    status_t FindUInt32(const char *name, uint32 *value) const;
    status_t FindUInt32(const char *name, int32 index, uint32 *value) const;
    status_t FindInt64(const char *name, int64 *value) const;
    status_t FindInt64(const char *name, int32 index, int64 *value) const;
    status_t FindUInt64(const char *name, uint64 *value) const;
    status_t FindUInt64(const char *name, int32 index, uint64 *value) const;
    status_t FindFloat(const char *name, float *value) const;
    status_t FindFloat(const char *name, int32 index, float *value) const;
    status_t FindDouble(const char *name, double *value) const;
    status_t FindDouble(const char *name, int32 index, double *value) const;
    // The item's bytes as stored: little-endian for the numeric types, the
    // flattened body (docs/message-format.md) for a nested message. A nested
    // message kept in a short form is written out for the find, and kept
    // until the content is replaced: B_NO_MEMORY when that memory runs out.
    status_t FindData(const char *name, type_code type, const void **data, int32 *numBytes) const;
    status_t FindData(const char *name, type_code type, int32 index, const void **data,
                      int32 *numBytes) const;
    // Copies the item's bytes, exactly as FindData gives them, into buffer,
    // which has room for bufferSize bytes; numBytes receives their count.
    // Nothing is kept in the message for it: a nested message that the
    // message keeps in a short form (a leaf of a layout seen before, see
    // docs/kit-reference.md) is written out straight into buffer, where
    // FindData would keep its body until the message's content is replaced.
    // So reading many nested messages one after another costs no memory.
    // B_BAD_VALUE, with numBytes set to the size and nothing written, when
    // they do not fit (or for a null pointer or a negative size); otherwise
    // the failures of FindData.
    status_t CopyData(const char *name, type_code type, int32 index, void *buffer, int32 bufferSize,
                      int32 *numBytes) const;
    // Reads a run of the message field name's items from index on, at most
    // count of them, as long as each is a message whose flattened body (the
    // bytes FindData gives) is the numBytes bytes at body but for its
    // pieceSize bytes at offset at: those bytes of each are copied to
    // pieces, pieceSize bytes an item, and copied receives how many items
    // matched (0 when the item at index is another body). Nothing is kept in
    // the message for it, and an item kept in a short form is read from it,
    // without its body written out (an item kept otherwise is compared where
    // it lies, or written out into a buffer of the call's own, which may give
    // B_NO_MEMORY). The failures of FindData for the item at index
    // (B_BAD_INDEX when there is none); B_BAD_VALUE for a null pointer, a
    // negative size or count, or a piece outside the body.
    status_t CopyMessagePieces(const char *name, int32 index, const void *body, int32 numBytes,
                               int32 at, int32 pieceSize, void *pieces, int32 count,
                               int32 *copied) const;
    // Replaces the content and the what code of message with a copy of the
    // item. message may be this message itself.
    status_t FindMessage(const char *name, BMessage *message) const;
    status_t FindMessage(const char *name, int32 index, BMessage *message) const;

    // Information. typeFound and countFound may be null.
    status_t GetInfo(const char *name, type_code *typeFound, int32 *countFound = nullptr) const;
    // The index-th field, in the order fields were created, among those of
    // type type (B_ANY_TYPE: among all). B_BAD_TYPE when no field has that
    // type, B_BAD_INDEX when index is out of range. The name stays valid
    // until the message is next changed. Out-parameters may be null.
    status_t GetInfo(type_code type, int32 index, const char **nameFound, type_code *typeFound,
                     int32 *countFound = nullptr) const;
    // The number of fields of that type (B_ANY_TYPE: of every type).
    int32 CountNames(type_code type) const;
    // True when the field exists, has that type (or type is B_ANY_TYPE) and
    // has an item at index.
    bool HasData(const char *name, type_code type, int32 index = 0) const;
    bool IsEmpty() const;

    // Removes the field and all its items; the other fields keep their
    // order. Removing every field one by one costs O(n log n) in all, and
    // one removal costs the removed field, however many messages the
    // others nest.
    status_t RemoveName(const char *name);
    // Removes every field; the what code stays, and so does the storage, for
    // the message to be filled again, but for room a Reserve left unused:
    // spare room beyond both the bytes the message held and 64 KiB is given
    // back.
    status_t MakeEmpty();

    // The flattened form. FlattenedSize is the number of bytes Flatten
    // writes, or B_BAD_VALUE when the message cannot be flattened because
    // it nests messages deeper than kMaxNestingDepth levels. Flatten needs
    // a buffer of at least that size (B_BAD_VALUE otherwise) and writes
    // exactly that many bytes. It writes as it measures: a call refused for
    // a short size may have written over the buffer's first size bytes, and
    // no call writes past them.
    //
    // Flatten writes the compact form, version 2, unless reading it back
    // would expand it past the bound readers keep (a message of many equal
    // strings), when it writes version 1; past what version 2 holds (2^31 -
    // 9 bytes of version-1 body) it writes version 3, the same form under
    // that number, and gives B_SIZE_LIMIT when neither that nor version 1
    // holds the message. FlattenedSize walks the message to tell, in time
    // linear in its size. The forms taking a version write that version (it
    // comes first, so that Flatten(nullptr, n) stays unambiguous): 1 for
    // readers that know only it (FlattenedSize(1) costs nothing), 2 as the
    // forms without one for a message version 2 holds, 3 (or 1, as 2 does
    // for many equal strings) for any message; B_SIZE_LIMIT for a message
    // the version cannot hold. Other versions are B_BAD_VALUE.
    ssize_t  FlattenedSize() const;
    status_t Flatten(char *buffer, ssize_t size) const;
    status_t Flatten(std::string *out) const;
    ssize_t  FlattenedSize(uint32 version) const;
    status_t Flatten(uint32 version, char *buffer, ssize_t size) const;
    status_t Flatten(uint32 version, std::string *out) const;
    // Rebuilds the message from any bytes at all, of either version: either
    // exactly the message that was flattened, or an error (B_BAD_DATA,
    // B_SIZE_LIMIT for more bytes than a flattened message may have,
    // B_NO_MEMORY, B_BAD_VALUE for a null buffer or negative size) with the
    // message left empty and its what code unchanged. The buffer is copied;
    // the caller keeps it. It may lie in this message (a raw item holding a
    // flattened message).
    status_t Unflatten(const char *buffer, ssize_t size);
    status_t Unflatten(const std::string &bytes);

    // Why Unflatten refused bytes as B_BAD_DATA, or as B_SIZE_LIMIT (rule
    // 3): the first rule of docs/message-format.md they break, by its
    // number there, and where.
    // Offsets count from the start of the bytes; -1 where there is none.
    struct FormatFault {
        int32   rule;    // 0 when no rule was broken
        ssize_t offset;  // the byte that breaks the rule
        ssize_t body;    // the start of the message body it lies in; -1 in the file header
        ssize_t field;   // the start of the field it concerns
        uint32  level;   // the nesting level of that body: 1 for the outermost
        uint32  index;   // the field's place in its body, or the item's in its field
        uint32  depth;   // for the rule on a body's depth: the depth its content gives
    };
    // As Unflatten above; fault, which may be null, receives why bytes were
    // refused as malformed (rule 0 for any other outcome). Finding the fault
    // costs nothing while the bytes are sound.
    status_t Unflatten(const char *buffer, ssize_t size, FormatFault *fault);
    status_t Unflatten(const std::string &bytes, FormatFault *fault);

    // A readable listing on standard output: each field's name once, then
    // its items one a line. Nesting indents four spaces a level up to eight
    // levels; a deeper line starts with its level in parentheses instead, so
    // the listing is at most 80 bytes for each byte of FlattenedSize(1).
    void PrintToStream() const;
    void PrintToStream(std::ostream &out) const;

    // The deepest nesting that flattens and unflattens: a message alone is
    // one level, each message inside it one more.
    static constexpr int32 kMaxNestingDepth = 256;

  private:
    using Field = kit::Field;

    friend kit::MessageContent &kit::ContentOf(BMessage &message);

    // Everything but the what code (kit/src/MessageContent.h).
    kit::MessageContent fContent;
};

#endif
