// SPDX-License-Identifier: MIT
#include "List.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

BList::BList(int32 blockSize)
    : fItems(nullptr), fCount(0), fCapacity(0), fBlockSize(blockSize > 0 ? blockSize : 1) {}

BList::BList(const BList &other) : BList(other.fBlockSize) {
    if (other.fCount <= 0) return;
    if (!Reserve(other.fCount)) throw std::bad_alloc();
    std::memcpy(fItems, other.fItems, sizeof(void *) * other.fCount);
    fCount = other.fCount;
}

BList::~BList() { std::free(fItems); }

BList &BList::operator=(const BList &other) {
    if (this == &other) return *this;
    if (!Reserve(other.fCount)) throw std::bad_alloc();
    if (other.fCount > 0) std::memcpy(fItems, other.fItems, sizeof(void *) * other.fCount);
    fCount = other.fCount;
    return *this;
}

namespace {

// The most a block size adds at once: a hint of INT32_MAX must not reserve
// 16 GiB for the first item. Past this, growth is geometric anyway.
const int32  kMaxBlockStep = 1 << 16;
const size_t kMappedArray = size_t{128} << 10;  // the allocator's usual threshold for mapping

}  // namespace

// Grows geometrically so that a run of appends costs amortised O(1); the
// block size is only the smallest step, and a bounded one.
//
// The new array comes from malloc and the old one goes back through free,
// not realloc: glibc keeps small freed blocks in a cache per thread that
// malloc and free use and realloc's move does not. With realloc, a list
// that grows between its members' allocations (a scene's leaf being built)
// takes each new array from the end of the heap, between its members, and
// its old arrays, once the cache is full, are cut up for the members that
// follow; each break sends a walk over the members to a new run of
// addresses. With malloc and free, a leaf takes the arrays the leaf before
// it gave back, and its members lie in one run. An array of kMappedArray
// bytes or more is mapped pages of its own, away from the members, which
// realloc moves without copying them and without holding both arrays.
bool BList::Reserve(int32 needed) {
    if (needed <= fCapacity) return true;
    const int32 step = fBlockSize < kMaxBlockStep ? fBlockSize : kMaxBlockStep;
    int64       capacity = fCapacity + static_cast<int64>(fCapacity / 2);
    if (capacity < static_cast<int64>(fCapacity) + step)
        capacity = static_cast<int64>(fCapacity) + step;
    if (capacity < needed) capacity = needed;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    if (static_cast<uint64>(capacity) > SIZE_MAX / sizeof(void *)) return false;
    const size_t bytes = sizeof(void *) * static_cast<size_t>(capacity);
    void       **grown = nullptr;
    if (bytes >= kMappedArray) {
        grown = static_cast<void **>(std::realloc(fItems, bytes));
        if (grown == nullptr) return false;
    } else {
        grown = static_cast<void **>(std::malloc(bytes));
        if (grown == nullptr) return false;
        if (fCount > 0) std::memcpy(grown, fItems, sizeof(void *) * static_cast<size_t>(fCount));
        std::free(fItems);
    }
    fItems = grown;
    fCapacity = static_cast<int32>(capacity);
    return true;
}

// Appending moves nothing: a list being filled one item at a time costs no
// call beyond this one while it has room.
bool BList::AddItem(void *item) {
    if (fCount < fCapacity) {
        fItems[fCount++] = item;
        return true;
    }
    return AddItem(item, fCount);
}

bool BList::AddItem(void *item, int32 index) {
    if (index < 0 || index > fCount || fCount == INT32_MAX) return false;
    if (!Reserve(fCount + 1)) return false;
    std::memmove(fItems + index + 1, fItems + index, sizeof(void *) * (fCount - index));
    fItems[index] = item;
    ++fCount;
    return true;
}

bool BList::RemoveItem(void *item) {
    int32 index = IndexOf(item);
    if (index < 0) return false;
    RemoveItem(index);
    return true;
}

void *BList::RemoveItem(int32 index) {
    if (index < 0 || index >= fCount) return nullptr;
    void *item = fItems[index];
    std::memmove(fItems + index, fItems + index + 1, sizeof(void *) * (fCount - index - 1));
    --fCount;
    return item;
}

void BList::MakeEmpty() {
    std::free(fItems);
    fItems = nullptr;
    fCount = 0;
    fCapacity = 0;
}

void *BList::ItemAt(int32 index) const {
    return index >= 0 && index < fCount ? fItems[index] : nullptr;
}

void *BList::FirstItem() const { return ItemAt(0); }

void *BList::LastItem() const { return ItemAt(fCount - 1); }

int32 BList::IndexOf(void *item) const {
    for (int32 i = 0; i < fCount; ++i)
        if (fItems[i] == item) return i;
    return -1;
}

bool BList::HasItem(void *item) const { return IndexOf(item) >= 0; }

int32 BList::CountItems() const { return fCount; }

bool BList::IsEmpty() const { return fCount == 0; }

void **BList::Items() const { return fItems; }

void BList::DoForEach(bool (*func)(void *)) {
    if (func == nullptr) return;
    for (int32 i = 0; i < fCount; ++i)
        if (func(fItems[i])) return;
}

void BList::DoForEach(bool (*func)(void *, void *), void *arg) {
    if (func == nullptr) return;
    for (int32 i = 0; i < fCount; ++i)
        if (func(fItems[i], arg)) return;
}

void BList::_ReservedList1() {}

void BList::_ReservedList2() {}
