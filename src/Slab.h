// SPDX-License-Identifier: MIT
// Per-thread slabs for the primitives' small objects (internal).
//
// Blocks of 16 to 64 bytes (multiples of 8) come from 64 KiB chunks of one
// address range reserved at the first use; every other size, and every
// request once the range is used up, goes to the general allocator. Whether
// a pointer is a slab block is told by its address alone, so release takes
// any pointer, whoever allocated it: a primitive made by a caller compiled
// before the slabs existed (with the global operator new) is freed by the
// global operator delete.
//
// Each thread allocates from its own heap of chunks. A block freed on its
// home thread goes back to its chunk at once; one freed on another thread
// goes onto its home heap's atomic list, which the home thread takes back
// when it next runs short. A chunk whose blocks are all free goes back to
// the range; beyond the first 512 returned, its pages go back to the system,
// lazily (taken when the system runs short of memory). At thread exit the
// heap returns its empty chunks and waits, with the blocks still in use, for
// the next thread that starts, which adopts it: the heaps never outnumber the
// threads that ran at the same time.
//
// Under AddressSanitizer and under valgrind nothing comes from the slabs, so
// that a use after free and a primitive never deleted stay visible to them.
#ifndef SKORREL_SLAB_H
#define SKORREL_SLAB_H

#include <cstddef>

namespace slab {

/// A block of size bytes; throws std::bad_alloc as operator new does.
void *allocate(std::size_t size);
/// As allocate, or null when there is no memory.
void *tryallocate(std::size_t size) noexcept;
/// Frees a block of allocate, of tryallocate or of the global operator new;
/// null is ignored.
void release(void *block) noexcept;

/// Whether slab blocks are handed out in this process at all.
bool active() noexcept;
/// Whether the block lies in the slabs' range.
bool owns(const void *block) noexcept;
/// Chunks taken from the range and not returned, over all threads.
std::size_t chunksinuse() noexcept;

}  // namespace slab

#endif
