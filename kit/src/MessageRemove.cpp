// SPDX-License-Identifier: MIT
// Removing fields: the holes removed fields leave in the index, the rank
// tree that counts the live ones, compaction and the depth that removing a
// nested message may lower.
//
// The depth. Adds keep fDepth exact, and count the nested items that are
// fDepth - 1 levels deep in fDeepCount once it is counted (0: not counted,
// as after a message is indexed from bytes). A removal takes its items off
// the count; when it may take the last of the deepest (or the count is not
// known), fDepth is left as an upper bound (fDeepCount kDepthUnknown) rather
// than found again by a walk of every nested item, which would make a
// message used as a table of nested entries, each replaced in turn,
// quadratic. The exact depth is then walked for by what needs it, the
// writers and the depth limit's check, whose work is linear in the message
// already; an add of a deeper message makes it exact again, and so does
// compaction, which indexes bytes written with the exact depth.
#include "MessageStorage.h"

#include <algorithm>
#include <cstring>

using namespace kit;
using Storage = kit::MessageStorage;

status_t BMessage::RemoveName(const char *name) {
    Storage::DropBuilding(*this);
    if (name == nullptr) return B_BAD_VALUE;
    Field *f = Storage::FindField(*this, name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    const bool   nested = f->type == B_MESSAGE_TYPE && fDeepCount != kDepthUnknown;
    const uint32 deep = nested ? Storage::DeepestItems(*this, *f) : 0;
    fBodySize -= kFieldHeader + f->nameSize + Storage::FieldItemBytes(*this, *f);
    const uint32 index = static_cast<uint32>(f - fFields);
    // A few fields are simply moved up; with a name index the field leaves a
    // hole, since moving the later fields would renumber them in the index.
    if (fHash == nullptr || !Storage::MarkRemoved(*this, index)) {
        std::memmove(fFields + index, fFields + index + 1,
                     sizeof(Field) * (fFieldCount - index - 1));
        --fFieldCount;
        Storage::RebuildHash(*this);
    }
    // The depth drops only when the last of the deepest items goes.
    if (deep > 0) fDeepCount = fDeepCount > deep ? fDeepCount - deep : kDepthUnknown;
    // The removed bytes stay in the item bytes until they outweigh the live ones.
    if (fBytes.Size() > 2 * static_cast<uint64>(fBodySize) + 4096) Storage::Compact(*this);
    return B_OK;
}

// The exact depth, walked from every nested item while fDepth is only an
// upper bound. A hole has a count of 0.
uint32 Storage::WalkDepth(const BMessage &m) {
    uint32 deepest = 0;
    for (uint32 i = 0; i < m.fFieldCount; ++i) {
        const Field &f = m.fFields[i];
        if (f.type != B_MESSAGE_TYPE) continue;
        for (uint32 k = 0; k < f.count; ++k) {
            uint32 size;
            deepest = std::max<uint32>(deepest, Load16(ItemData(m, f, k, &size) + 8));
        }
    }
    return deepest + 1;
}

// How many items of a field of messages are as deep as the deepest nested
// item of this message (fDepth - 1 levels).
uint32 Storage::DeepestItems(const BMessage &m, const Field &f) {
    uint32 count = 0;
    for (uint32 k = 0; k < f.count; ++k) {
        uint32 size;
        count += Load16(ItemData(m, f, k, &size) + 8) + 1u == m.fDepth;
    }
    return count;
}

// Holes. In a message with a name index, a removed field stays in fFields
// as a hole, since moving the later fields up would renumber them in the
// index. A hole keeps its nameOffset, so that the names stay in order, and
// has a nameSize of 0, which no look-up matches; its index entry is taken
// out (NameIndex::Erase), though the index's load still counts it as a
// field, so that the index grows no more often than before. While there are holes
// (fDeadCount > 0), fRank counts the live fields as a Fenwick tree over
// fFields, 1-based, so that GetInfo finds the index-th live field in
// O(log n); it is dropped whenever the fields are rewritten without holes.
// The holes are squeezed out once they outnumber the live fields, so that
// removing every field costs O(n) moves and index rebuilds in all,
// O(n log n) with the rank updates.

bool Storage::MarkRemoved(BMessage &m, uint32 slot) {
    if (m.fRank == nullptr && !BuildRank(m)) return false;
    m.fHash->Erase(Names(m), slot + 1);
    for (uint32 i = slot + 1; i <= m.fFieldCount; i += i & (0u - i)) --m.fRank[i];
    m.fFields[slot].nameSize = 0;
    m.fFields[slot].count = 0;
    ++m.fDeadCount;
    if (m.fDeadCount > LiveFields(m)) SqueezeFields(m);
    return true;
}

void Storage::SqueezeFields(BMessage &m) {
    uint32 live = 0;
    for (uint32 i = 0; i < m.fFieldCount; ++i)
        if (m.fFields[i].nameSize != 0) m.fFields[live++] = m.fFields[i];
    m.fFieldCount = live;
    DropRank(m);
    RebuildHash(m);
}

bool Storage::BuildRank(BMessage &m) {
    const uint32 capacity = m.fFieldCount + 2;
    uint32      *rank = static_cast<uint32 *>(std::malloc(sizeof(uint32) * capacity));
    if (rank == nullptr) return false;
    rank[0] = 0;
    for (uint32 i = 1; i <= m.fFieldCount; ++i) rank[i] = m.fFields[i - 1].nameSize != 0;
    for (uint32 i = 1; i <= m.fFieldCount; ++i) {
        const uint32 parent = i + (i & (0u - i));
        if (parent <= m.fFieldCount) rank[parent] += rank[i];
    }
    m.fRank = rank;
    m.fRankCapacity = capacity;
    return true;
}

// Room in the rank for slots fields (its entries run from 1 to slots).
bool Storage::GrowRank(BMessage &m, uint32 slots) {
    if (slots < m.fRankCapacity) return true;
    const uint64 grown = std::max<uint64>(slots + 1, static_cast<uint64>(m.fRankCapacity) * 2);
    void        *p = std::realloc(m.fRank, sizeof(uint32) * grown);
    if (p == nullptr) return false;
    m.fRank = static_cast<uint32 *>(p);
    m.fRankCapacity = static_cast<uint32>(grown);
    return true;
}

// Enters the live field just appended at slot: its entry sums the entries
// below it that it covers.
void Storage::RankAppend(BMessage &m, uint32 slot) {
    const uint32 i = slot + 1;
    uint32       sum = 1;
    for (uint32 step = 1; step < (i & (0u - i)); step <<= 1) sum += m.fRank[i - step];
    m.fRank[i] = sum;
}

// The slot of the index-th live field; index is below LiveFields().
uint32 Storage::RankSelect(const BMessage &m, uint32 index) {
    uint32 pos = 0, rest = index + 1;
    for (uint32 step = static_cast<uint32>(1) << (31 - __builtin_clz(m.fFieldCount)); step > 0;
         step >>= 1) {
        if (pos + step <= m.fFieldCount && m.fRank[pos + step] < rest) {
            pos += step;
            rest -= m.fRank[pos];
        }
    }
    return pos;
}

// Rewrites the message as its own body in the stored form, dropping removed
// bytes. Skipped when memory is short: the message stays correct, only
// larger.
void Storage::Compact(BMessage &m) {
    const uint64 bytes = StoredSize(m);
    if (bytes > kMaxDataSize) return;
    Block *block = Block::New(bytes);
    if (block == nullptr) return;
    // The bodies finds wrote out are known by where their items were.
    DropExpanded(m);
    WriteBody(m, block->Bytes(), true);
    m.fBytes.SetData(block, block->Bytes(), static_cast<uint32>(bytes));
    m.fBytes.SetSize(static_cast<uint32>(bytes));
    m.fFieldCount = 0;
    DropRank(m);
    m.fSlotCount = 0;
    IndexBody(m, m.fBytes.Size());
    RebuildHash(m);
}
