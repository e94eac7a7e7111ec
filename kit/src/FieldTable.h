// SPDX-License-Identifier: MIT
// A message's fields and where their items lie. The fields are kept in the
// order they were created, and their names lie in the item bytes in that
// order too (adds append, indexing a body and compaction keep it), so that
// a name's place tells its field. The table holds no bytes: what reads a
// name is given the item bytes it lies in.
//
// Items. A fixed-size field whose items were added one after the other
// keeps them as one run in the item bytes: items is the offset of item 0.
// Any other field with more than one item is slotted: it lists each item's
// offset in the slots, from index items on, in a run of SlotCapacity(count)
// entries; the run's size follows from the count, so it is not stored. When
// a run is full, the next item moves it to the end of the slots (or grows
// it in place when it is there already), leaving the old entries unused
// until the message is next indexed afresh. kDataSlots lists each item's
// offset; kStoredSlots, for a field of messages that keeps some in a short
// form (StoredItems.h), the offset of each item's first word.
//
// Holes. With a name index, a removed field stays in the table as a hole,
// since moving the later fields up would renumber them in the index. A hole
// keeps its nameOffset, so that the names stay in order, and has a nameSize
// of 0, which no look-up matches; its index entry is taken out
// (NameIndex::Erase), though the index's load still counts it as a field,
// so that the index grows no more often than before. While there are holes,
// the rank counts the live fields as a Fenwick tree over the fields,
// 1-based, so that the index-th live field is found in O(log n); it is
// dropped whenever the fields are rewritten without holes. The holes are
// squeezed out once they outnumber the live fields, so that removing every
// field costs O(n) moves and index rebuilds in all, O(n log n) with the
// rank updates.
//
// Growth fails without changing anything: B_SIZE_LIMIT past what 32-bit
// counts can hold, B_NO_MEMORY when an allocation fails.
#ifndef SKORREL_KIT_FIELD_TABLE_H
#define SKORREL_KIT_FIELD_TABLE_H

#include "Message.h"
#include "MessageFormat.h"
#include "NameIndex.h"

#include <cstdlib>

namespace kit {

// How a field lists its items (Field::slotted).
constexpr uint16 kNoSlots = 0;
constexpr uint16 kDataSlots = 1;
constexpr uint16 kStoredSlots = 2;

inline uint32 SlotCapacity(uint32 count) { return count <= 2 ? 2 : BitCeil(count); }

// The fields as the name index sees them (NameIndex.h): a field's id is its
// index + 1.
struct FieldNames {
    const FieldTable *table;
    const char       *data;

    uint32        Walked() const { return table->Count(); }
    static uint32 WalkedId(uint32 i) { return i + 1; }
    uint32        Size(uint32 id) const { return table->Fields()[id - 1].nameSize; }
    uint32        Key(uint32 id) const { return table->Fields()[id - 1].key; }
    const char   *Bytes(uint32 id) const { return data + table->Fields()[id - 1].nameOffset; }
    Field        *Found(uint32 id) const { return id == 0 ? nullptr : &table->Fields()[id - 1]; }
};

inline void FieldTable::Reset() {
    fFields = fInlineFields;
    fSlots = fInlineSlots;
    fHash = nullptr;
    fRank = nullptr;
    fCount = 0;
    fCapacity = kInlineFields;
    fSlotCount = 0;
    fSlotCapacity = kInlineSlots;
    fRankCapacity = 0;
    fDeadCount = 0;
}

// Forgets the rank tree, once the fields have no holes.
inline void FieldTable::DropRank() {
    std::free(fRank);
    fRank = nullptr;
    fRankCapacity = 0;
    fDeadCount = 0;
}

// No fields; the room and the name index stay, to be refilled.
inline void FieldTable::Clear() {
    fCount = 0;
    DropRank();
    fSlotCount = 0;
}

// The counts of a table whose fields and slots were written in place.
inline void FieldTable::SetCounts(uint32 fields, uint32 slots) {
    fCount = fields;
    fSlotCount = slots;
}

// Takes count slots at the end, which GrowSlots made room for; gives the
// first one's index.
inline uint32 FieldTable::TakeSlots(uint32 count) {
    const uint32 first = fSlotCount;
    fSlotCount += count;
    return first;
}

// Enters the field written just past the last one, which GrowFields,
// GrowHash and GrowRank made room for.
inline void FieldTable::EnterNext(const char *data) {
    if (fRank != nullptr) RankAppend(fCount);
    ++fCount;
    if (fHash != nullptr) fHash->Insert(FieldNames{this, data}, fCount);
}

}  // namespace kit

#endif
