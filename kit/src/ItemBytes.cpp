// SPDX-License-Identifier: MIT
// The growth of a message's item bytes, and their copies and moves
// (ItemBytes.h).
#include "ItemBytes.h"
#include "MessageFormat.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

using namespace kit;

// Pages of the buffer that lie wholly inside it; the kernel backs with huge
// pages only the aligned 2 MiB stretches among them, so a buffer below
// 8 MiB is not worth the call.
void kit::AdviseLarge(void *data, uint64 size) {
    constexpr uint64 kLarge = uint64{8} << 20, kPage = 4096;
    if (size < kLarge) return;
    const uint64 at = reinterpret_cast<uintptr_t>(data);
    const uint64 start = (at + kPage - 1) & ~(kPage - 1), end = (at + size) & ~(kPage - 1);
    if (end > start) madvise(static_cast<char *>(data) + (start - at), end - start, MADV_HUGEPAGE);
}

// Appending past the end of a block that others view is safe, since they
// view only bytes before it; moving the block is not, so it is copied.
status_t ItemBytes::Grow(uint64 capacity) {
    if (capacity <= fCapacity) return B_OK;
    if (capacity > kMaxDataSize) return B_SIZE_LIMIT;
    uint64 grown = std::max<uint64>(capacity, static_cast<uint64>(fCapacity) * 2);
    grown = std::min<uint64>(grown, kMaxDataSize);
    Block *block;
    if (fBlock != nullptr && fCapacity > 0 && fBlock->Sole()) {
        block = static_cast<Block *>(std::realloc(fBlock, sizeof(Block) + grown));
        if (block == nullptr) return B_NO_MEMORY;
        fBlock = nullptr;  // moved, not to be released
        AdviseLarge(block, sizeof(Block) + grown);
    } else {
        block = Block::New(grown);
        if (block == nullptr) return B_NO_MEMORY;
        if (fSize > 0) std::memcpy(block->Bytes(), fData, fSize);
    }
    SetData(block, block->Bytes(), static_cast<uint32>(grown));
    return B_OK;
}

// Room for a copy of other's bytes, in bytes that are empty still. Bytes in
// a block are shared rather than copied, so they need none.
status_t ItemBytes::RoomToCopy(const ItemBytes &other) {
    return other.fBlock != nullptr ? B_OK : Grow(other.fSize);
}

// After RoomToCopy.
void ItemBytes::CopyFrom(const ItemBytes &other) {
    if (other.fBlock != nullptr) {
        other.fBlock->Retain();
        SetData(other.fBlock, other.fData, 0);
    } else if (other.fSize > 0) {
        std::memcpy(fData, other.fData, other.fSize);
    }
    fSize = other.fSize;
}

// Into bytes that are empty still, leaving other empty: its block is taken,
// its inline bytes copied.
void ItemBytes::TakeFrom(ItemBytes &other) {
    if (other.fBlock != nullptr) {
        SetData(other.fBlock, other.fData, other.fCapacity);
    } else if (other.fSize > 0) {
        std::memcpy(fInline, other.fInline, other.fSize);
    }
    fSize = other.fSize;
    other.Reset();
}
