// SPDX-License-Identifier: MIT
// Removing fields: compaction and the depth that removing a nested message
// may lower. The holes removed fields leave, and the rank tree that counts
// the live ones, are the field table's (FieldTable.h).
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
#include "MessageContent.h"

#include <algorithm>
#include <cstring>

using namespace kit;

status_t BMessage::RemoveName(const char *name) { return fContent.RemoveName(name, what); }

status_t MessageContent::RemoveName(const char *name, uint32 what) {
    DropBuilding();
    if (name == nullptr) return B_BAD_VALUE;
    Field *f = FindField(name);
    if (f == nullptr) return B_NAME_NOT_FOUND;
    const bool   nested = f->type == B_MESSAGE_TYPE && fDeepCount != kDepthUnknown;
    const uint32 deep = nested ? DeepestItems(*f) : 0;
    fBodySize -= kFieldHeader + f->nameSize + FieldItemBytes(*f);
    const uint32 index = static_cast<uint32>(f - fTable.Fields());
    fTable.Remove(fBytes.Data(), index);
    // The depth drops only when the last of the deepest items goes.
    if (deep > 0) fDeepCount = fDeepCount > deep ? fDeepCount - deep : kDepthUnknown;
    // The removed bytes stay in the item bytes until they outweigh the live ones.
    if (fBytes.Size() > 2 * static_cast<uint64>(fBodySize) + 4096) Compact(what);
    return B_OK;
}

// The exact depth, walked from every nested item while fDepth is only an
// upper bound. A hole has a count of 0.
uint32 MessageContent::WalkDepth() const {
    uint32 deepest = 0;
    for (uint32 i = 0; i < fTable.Count(); ++i) {
        const Field &f = fTable.Fields()[i];
        if (f.type != B_MESSAGE_TYPE) continue;
        for (uint32 k = 0; k < f.count; ++k) {
            uint32 size;
            deepest = std::max<uint32>(deepest, Load16(ItemData(f, k, &size) + 8));
        }
    }
    return deepest + 1;
}

// How many items of a field of messages are as deep as the deepest nested
// item of this message (fDepth - 1 levels).
uint32 MessageContent::DeepestItems(const Field &f) const {
    uint32 count = 0;
    for (uint32 k = 0; k < f.count; ++k) {
        uint32 size;
        count += Load16(ItemData(f, k, &size) + 8) + 1u == fDepth;
    }
    return count;
}

// Rewrites the message as its own body in the stored form, dropping removed
// bytes. Skipped when memory is short: the message stays correct, only
// larger.
void MessageContent::Compact(uint32 what) {
    const uint64 bytes = StoredSize();
    if (bytes > kMaxDataSize) return;
    Block *block = Block::New(bytes);
    if (block == nullptr) return;
    // The bodies finds wrote out are known by where their items were.
    DropExpanded();
    WriteBody(what, block->Bytes(), true);
    fBytes.SetData(block, block->Bytes(), static_cast<uint32>(bytes));
    fBytes.SetSize(static_cast<uint32>(bytes));
    fTable.Clear();
    IndexBody(&what, fBytes.Size());
    fTable.RebuildHash(fBytes.Data());
}
