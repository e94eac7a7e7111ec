// SPDX-License-Identifier: MIT
// The name index's storage; its walks are templates, in NameIndex.h, so
// that each owner's view of its entries is read in line.
#include "NameIndex.h"

#include <cstring>
#include <new>

namespace kit {

NameIndex *NameIndex::New(uint32 entries) {
    const uint32 size = BitCeil(entries * 2);
    void        *p = std::malloc(sizeof(NameIndex) + sizeof(uint32) * size);
    if (p == nullptr) return nullptr;
    NameIndex *index = new (p) NameIndex;
    index->fMask = size - 1;
    index->Clear();
    return index;
}

NameIndex *NameIndex::Copy(const NameIndex &other) {
    const size_t bytes = sizeof(NameIndex) + sizeof(uint32) * (other.fMask + 1);
    void        *p = std::malloc(bytes);
    if (p != nullptr) std::memcpy(p, &other, bytes);
    return static_cast<NameIndex *>(p);
}

void NameIndex::Clear() { std::memset(Slots(), 0, sizeof(uint32) * (fMask + 1)); }

}  // namespace kit
