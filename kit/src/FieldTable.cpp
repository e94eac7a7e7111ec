// SPDX-License-Identifier: MIT
// A message's fields: their growth, copies and moves, the name index over
// them, and the holes and rank tree of removed fields (FieldTable.h).
#include "FieldTable.h"

#include <algorithm>
#include <cstring>

using namespace kit;

void FieldTable::Release() {
    if (fFields != fInlineFields) std::free(fFields);
    if (fSlots != fInlineSlots) std::free(fSlots);
    // Most messages have no index: spare the short-lived ones a call.
    if (fHash != nullptr) NameIndex::Free(fHash);
    if (fRank != nullptr) std::free(fRank);
}

// Into a table that is empty still. False when memory runs out, with what
// was taken left for Release.
bool FieldTable::CopyFrom(const FieldTable &other) {
    if (GrowFields(other.fCount) != B_OK || GrowSlots(other.fSlotCount) != B_OK) return false;
    if (other.fHash != nullptr) {
        fHash = NameIndex::Copy(*other.fHash);
        if (fHash == nullptr) return false;
    }
    if (other.fRank != nullptr) {
        fRank = static_cast<uint32 *>(std::malloc(sizeof(uint32) * other.fRankCapacity));
        if (fRank == nullptr) return false;
        std::memcpy(fRank, other.fRank, sizeof(uint32) * other.fRankCapacity);
        fRankCapacity = other.fRankCapacity;
    }
    if (other.fCount > 0) std::memcpy(fFields, other.fFields, sizeof(Field) * other.fCount);
    if (other.fSlotCount > 0) std::memcpy(fSlots, other.fSlots, sizeof(uint32) * other.fSlotCount);
    fCount = other.fCount;
    fSlotCount = other.fSlotCount;
    fDeadCount = other.fDeadCount;
    return true;
}

// Into a table that is empty still, leaving other empty: its heap buffers
// are taken, its inline ones copied.
void FieldTable::TakeFrom(FieldTable &other) {
    if (other.fFields != other.fInlineFields) {
        fFields = other.fFields;
        fCapacity = other.fCapacity;
    } else if (other.fCount > 0) {
        std::memcpy(fInlineFields, other.fInlineFields, sizeof(Field) * other.fCount);
    }
    if (other.fSlots != other.fInlineSlots) {
        fSlots = other.fSlots;
        fSlotCapacity = other.fSlotCapacity;
    } else if (other.fSlotCount > 0) {
        std::memcpy(fInlineSlots, other.fInlineSlots, sizeof(uint32) * other.fSlotCount);
    }
    fHash = other.fHash;
    fRank = other.fRank;
    fRankCapacity = other.fRankCapacity;
    fCount = other.fCount;
    fSlotCount = other.fSlotCount;
    fDeadCount = other.fDeadCount;
    other.Reset();
}

namespace {

template <typename T>
status_t GrowBuffer(T *&buffer, uint32 &capacity, T *inlineBuffer, uint32 used, uint64 wanted,
                    uint32 limit) {
    if (wanted <= capacity) return B_OK;
    if (wanted > limit) return B_SIZE_LIMIT;
    uint64 grown = std::max<uint64>(wanted, static_cast<uint64>(capacity) * 2);
    grown = std::min<uint64>(grown, limit);
    void *p;
    if (buffer == inlineBuffer) {
        p = std::malloc(sizeof(T) * grown);
        if (p != nullptr && used > 0) std::memcpy(p, buffer, sizeof(T) * used);
    } else {
        p = std::realloc(buffer, sizeof(T) * grown);
    }
    if (p == nullptr) return B_NO_MEMORY;
    buffer = static_cast<T *>(p);
    capacity = static_cast<uint32>(grown);
    return B_OK;
}

}  // namespace

status_t FieldTable::GrowFields(uint64 capacity) {
    return GrowBuffer(fFields, fCapacity, fInlineFields, fCount, capacity,
                      kMaxBodySize / kFieldHeader);
}

status_t FieldTable::GrowSlots(uint64 capacity) {
    return GrowBuffer(fSlots, fSlotCapacity, fInlineSlots, fSlotCount, capacity, kMaxDataSize / 4);
}

// Lists a field of messages by its items' first words from now on, so that
// it may take items in a short form. Its items so far are kept as they
// flatten, each right after its size.
status_t FieldTable::StoreSlots(Field &f) {
    if (f.slotted == kNoSlots) {
        const uint32   need = SlotCapacity(f.count + 1);
        const status_t status = GrowSlots(static_cast<uint64>(fSlotCount) + need);
        if (status != B_OK) return status;
        fSlots[fSlotCount] = f.items;
        f.items = TakeSlots(need);
    }
    for (uint32 k = 0; k < f.count; ++k) fSlots[f.items + k] -= kSizePrefix;
    f.slotted = kStoredSlots;
    return B_OK;
}

// A few fields are simply moved up; with a name index the field leaves a
// hole, since moving the later fields would renumber them in the index.
void FieldTable::Remove(const char *data, uint32 slot) {
    if (fHash != nullptr && MarkRemoved(data, slot)) return;
    std::memmove(fFields + slot, fFields + slot + 1, sizeof(Field) * (fCount - slot - 1));
    --fCount;
    RebuildHash(data);
}

// ---- the name index

// Makes room in the name index for fieldCount fields, building it afresh
// when it has to grow. Small tables have no index.
bool FieldTable::GrowHash(const char *data, uint32 fieldCount) {
    if (NameIndex::Holds(fHash, fieldCount)) return true;
    NameIndex *index = NameIndex::New(fieldCount);
    if (index == nullptr) return false;
    NameIndex::Free(fHash);
    fHash = index;
    index->Fill(FieldNames{this, data});
    return true;
}

void FieldTable::RebuildHash(const char *data) {
    if (fHash == nullptr) return;
    fHash->Clear();
    fHash->Fill(FieldNames{this, data});
}

Field *FieldTable::Lookup(const char *data, const char *name, uint32 nameSize) const {
    return FindName(fHash, FieldNames{this, data}, SoughtName(name, nameSize));
}

// ---- holes and the rank tree

bool FieldTable::MarkRemoved(const char *data, uint32 slot) {
    if (fRank == nullptr && !BuildRank()) return false;
    fHash->Erase(FieldNames{this, data}, slot + 1);
    for (uint32 i = slot + 1; i <= fCount; i += i & (0u - i)) --fRank[i];
    fFields[slot].nameSize = 0;
    fFields[slot].count = 0;
    ++fDeadCount;
    if (fDeadCount > Live()) SqueezeFields(data);
    return true;
}

void FieldTable::SqueezeFields(const char *data) {
    uint32 live = 0;
    for (uint32 i = 0; i < fCount; ++i)
        if (fFields[i].nameSize != 0) fFields[live++] = fFields[i];
    fCount = live;
    DropRank();
    RebuildHash(data);
}

bool FieldTable::BuildRank() {
    const uint32 capacity = fCount + 2;
    uint32      *rank = static_cast<uint32 *>(std::malloc(sizeof(uint32) * capacity));
    if (rank == nullptr) return false;
    rank[0] = 0;
    for (uint32 i = 1; i <= fCount; ++i) rank[i] = fFields[i - 1].nameSize != 0;
    for (uint32 i = 1; i <= fCount; ++i) {
        const uint32 parent = i + (i & (0u - i));
        if (parent <= fCount) rank[parent] += rank[i];
    }
    fRank = rank;
    fRankCapacity = capacity;
    return true;
}

// Room in the rank for slots fields (its entries run from 1 to slots).
bool FieldTable::GrowRank(uint32 slots) {
    if (slots < fRankCapacity) return true;
    const uint64 grown = std::max<uint64>(slots + 1, static_cast<uint64>(fRankCapacity) * 2);
    void        *p = std::realloc(fRank, sizeof(uint32) * grown);
    if (p == nullptr) return false;
    fRank = static_cast<uint32 *>(p);
    fRankCapacity = static_cast<uint32>(grown);
    return true;
}

// Enters the live field just appended at slot: its entry sums the entries
// below it that it covers.
void FieldTable::RankAppend(uint32 slot) {
    const uint32 i = slot + 1;
    uint32       sum = 1;
    for (uint32 step = 1; step < (i & (0u - i)); step <<= 1) sum += fRank[i - step];
    fRank[i] = sum;
}

// The slot of the index-th live field; index is below Live().
uint32 FieldTable::RankSelect(uint32 index) const {
    uint32 pos = 0, rest = index + 1;
    for (uint32 step = static_cast<uint32>(1) << (31 - __builtin_clz(fCount)); step > 0;
         step >>= 1) {
        if (pos + step <= fCount && fRank[pos + step] < rest) {
            pos += step;
            rest -= fRank[pos];
        }
    }
    return pos;
}
