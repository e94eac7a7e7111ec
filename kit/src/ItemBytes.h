// SPDX-License-Identifier: MIT
// A message's item bytes, and how messages share them. The bytes start in
// the message's own inline room and move to a block, a reference-counted
// heap buffer, when they outgrow it. Adding a message to another writes the
// child's body straight into the parent's bytes; finding it again indexes
// those bytes where they lie, in the parent's block, so that reading nested
// messages holds the bytes once however deep they go. A block is in one of
// three states, which Writable() and Grow() tell apart:
//   - sole: one message views it, the one that made it (capacity > 0),
//     which may write anywhere in it and move it;
//   - shared with its maker: others view bytes before the maker's end. The
//     maker may still append past its end, which the others never view, but
//     not move the block or change a byte before the end;
//   - viewed only (capacity 0): a found message or a copy, which reads and
//     takes bytes of its own before its first change.
// Growth may move the bytes, so everything that points into them (fields,
// slots, open items, a caller's pointer) is kept as an offset, or read
// before the growth. Offsets and sizes are 32-bit: the bytes hold at most
// 2^32 - 2^16 (kMaxDataSize), and growth past that fails with B_SIZE_LIMIT,
// without changing anything, as a failed allocation does with B_NO_MEMORY.
#ifndef SKORREL_KIT_ITEM_BYTES_H
#define SKORREL_KIT_ITEM_BYTES_H

#include "Message.h"

#include <cstdlib>

namespace kit {

// Asks that a large buffer be backed by huge pages where the system does
// so on request: a scene's bytes are written once, and a page fault for
// each 4 KiB of them costs more than writing them (docs/performance.md,
// "Huge pages for large buffers"). Only advice: where it is not taken,
// nothing changes.
void AdviseLarge(void *data, uint64 size);

// The count is changed with atomic operations, since messages on two
// threads may view one block; the item bytes follow the header.
struct ItemBytes::Block {
    uint32 refs;
    uint32 unused;  // eight bytes, so that the item bytes after it are as aligned as malloc's

    static Block *New(uint64 capacity) {
        Block *block = static_cast<Block *>(std::malloc(sizeof(Block) + capacity));
        if (block == nullptr) return nullptr;
        block->refs = 1;
        AdviseLarge(block, sizeof(Block) + capacity);
        return block;
    }

    char *Bytes() { return reinterpret_cast<char *>(this + 1); }

    void Retain() { __atomic_fetch_add(&refs, 1, __ATOMIC_RELAXED); }

    static void Unref(Block *block) {
        if (block != nullptr && __atomic_fetch_sub(&block->refs, 1, __ATOMIC_ACQ_REL) == 1)
            std::free(block);
    }

    bool Sole() const { return __atomic_load_n(&refs, __ATOMIC_ACQUIRE) == 1; }
};

// Empty, in the inline room; whatever was held is the caller's to release.
inline void ItemBytes::Reset() {
    fData = fInline;
    fBlock = nullptr;
    fSize = 0;
    fCapacity = kInline;
}

inline void ItemBytes::Release() { Block::Unref(fBlock); }

// Whether the bytes may be written: those held inline, or a block this one
// made and no other views.
inline bool ItemBytes::Writable() const {
    return fBlock == nullptr || (fCapacity > 0 && fBlock->Sole());
}

// Points at other bytes, releasing the block held, if any (the caller
// retained the new one, which may be the same). capacity 0: the bytes are
// only to be read.
inline void ItemBytes::SetData(Block *block, char *data, uint32 capacity) {
    Block::Unref(fBlock);
    fBlock = block;
    fData = data;
    fCapacity = capacity;
}

// Views other bytes of the block held, whose count is held already.
inline void ItemBytes::View(char *data) {
    fData = data;
    fCapacity = 0;
}

// Back to the inline room, releasing the block held, if any.
inline void ItemBytes::Inline() { SetData(nullptr, fInline, kInline); }

// Growth that keeps the bytes up to end, past the size: those of items
// still open for writing in place.
inline status_t ItemBytes::GrowPast(uint32 end, uint64 capacity) {
    if (capacity <= fCapacity) return B_OK;
    const uint32 size = fSize;
    fSize = end;
    const status_t status = Grow(capacity);
    fSize = size;
    return status;
}

}  // namespace kit

#endif
