// SPDX-License-Identifier: MIT
// Finding a field by its name: the one comparison of names, the one hash
// index and the one look-up, for the message's fields and for the fields of
// an item open for writing in place alike.
//
// The index. Up to kLinearFields entries there is none, and a look-up walks
// the entries; above, a table of at least twice as many slots as entries,
// a power of two, finds a name by its seeded hash with linear probing.
// A slot holds an entry's id, never 0, which is a free slot: the message
// uses field index + 1, an open item the offset of the field's header,
// which never lies at offset 0. A removed field (a hole, nameSize 0) is
// not entered: no look-up matches it, and the holes' empty names would
// all land in one run, which every probe reaching it would walk. Erasing
// an entry moves back the entries after it in its run that may move, so
// that every run stays unbroken, and a name removed and added again, over
// and over, does not lengthen its run.
//
// The owner of the entries describes them by a Names view:
//   uint32      Walked() const           how many entries a walk compares
//   uint32      WalkedId(uint32 i) const the id of the i-th of them
//   uint32      Size(uint32 id) const    entry id's name size, with the
//                                        terminator; 0 for a hole
//   uint32      Key(uint32 id) const     its NameKey
//   const char *Bytes(uint32 id) const   where its name lies
//   Found(uint32 id) const               what a look-up gives for entry id,
//                                        or for 0, none
// The view is built on the caller's stack and read entirely in line, each
// part only when the comparison needs it, so that the look-up costs what a
// walk written for one kind of entry would.
#ifndef SKORREL_KIT_NAME_INDEX_H
#define SKORREL_KIT_NAME_INDEX_H

#include "MessageFormat.h"

#include <chrono>
#include <cstdlib>
#include <memory>

namespace kit {

constexpr uint32 kLinearFields = 8;  // above this, names are hashed

// A name's first four bytes (all of a shorter one, with a few loads that
// cover every byte) as one number: two names of one size up to four bytes,
// terminator included, are equal exactly when their keys are.
inline uint32 NameKey(const char *name, uint32 nameSize) {
    if (nameSize >= 4) return Load32(name);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(name);
    return b[0] | static_cast<uint32>(b[nameSize / 2]) << 8 |
           static_cast<uint32>(b[nameSize - 1]) << 16;
}

// Keyed per process, so that crafted names cannot all land in one bucket.
inline uint64 HashSeed() {
    static const uint64 seed = [] {
        static int anchor;
        uint64     s = reinterpret_cast<uintptr_t>(&anchor);
        s ^= static_cast<uint64>(std::chrono::steady_clock::now().time_since_epoch().count());
        return s * 0x9E3779B97F4A7C15ull;
    }();
    return seed;
}

inline uint32 HashName(const char *name, uint32 size) {
    uint64 h = HashSeed() ^ 0xCBF29CE484222325ull;
    for (uint32 i = 0; i < size; ++i) {
        h ^= static_cast<unsigned char>(name[i]);
        h *= 0x100000001B3ull;
    }
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return static_cast<uint32>(h);
}

// The name sought. The hashed walk, a call of its own, takes its bytes and
// size, not it: passed whole, its size and key would come packed in one
// register, and the compiler would pack each entry's to compare.
class SoughtName {
  public:
    // Up to this size (those an archive uses) the size, the key, the last
    // four bytes and, past eight, the four after the key cover every byte.
    static constexpr uint32 kShort = 12;

    SoughtName(const char *name, uint32 size)
        : fBytes(name), fSize(size), fKey(NameKey(name, size)) {}

    const char *Bytes() const { return fBytes; }
    uint32      Size() const { return fSize; }
    bool        Short() const { return fSize <= kShort; }

    // The one comparison of names: this one against entry id's. A walk
    // that knows the length of the name sought compares by IsShort or
    // IsLong, which leave out the test of the length and the other form.
    template <typename Names>
    [[gnu::always_inline]] bool Is(const Names &names, uint32 id) const {
        return Short() ? IsShort(names, id) : IsLong(names, id);
    }
    template <typename Names>
    [[gnu::always_inline]] bool IsShort(const Names &names, uint32 id) const {
        return SameHead(names, id) && SameShortTail(names.Bytes(id));
    }
    template <typename Names>
    [[gnu::always_inline]] bool IsLong(const Names &names, uint32 id) const {
        return SameHead(names, id) && SameLongTail(names.Bytes(id));
    }

  private:
    template <typename Names>
    [[gnu::always_inline]] bool SameHead(const Names &names, uint32 id) const {
        return names.Size(id) == fSize && names.Key(id) == fKey;
    }
    [[gnu::always_inline]] bool SameShortTail(const char *own) const {
        return fSize <= 4 || (Load32(own + fSize - 4) == Load32(fBytes + fSize - 4) &&
                              (fSize <= 8 || Load32(own + 4) == Load32(fBytes + 4)));
    }
    // A word at a time past the key, the last word overlapping.
    [[gnu::always_inline]] bool SameLongTail(const char *own) const {
        for (uint32 i = 4; i + 8 < fSize; i += 8)
            if (Load64(own + i) != Load64(fBytes + i)) return false;
        return Load64(own + fSize - 8) == Load64(fBytes + fSize - 8);
    }

    const char *fBytes;
    uint32      fSize, fKey;
};

// The hash table, in one allocation: its mask, then its slots.
class NameIndex {
  public:
    // Whether an index, or its absence, serves entries entries: none is
    // needed up to kLinearFields, and one keeps half its slots free.
    static bool Holds(const NameIndex *index, uint32 entries) {
        return index == nullptr ? entries <= kLinearFields
                                : static_cast<uint64>(entries) * 2 <= index->fMask + 1;
    }
    // An empty table for entries entries; null when memory runs out.
    static NameIndex *New(uint32 entries);
    static NameIndex *Copy(const NameIndex &other);
    static void       Free(NameIndex *index) { std::free(index); }
    struct Deleter {
        void operator()(NameIndex *index) const { Free(index); }
    };

    void Clear();

    // Enters every entry the view walks, but holes.
    template <typename Names>
    void Fill(const Names &names) {
        for (uint32 i = 0; i < names.Walked(); ++i) {
            const uint32 id = names.WalkedId(i);
            if (names.Size(id) != 0) Insert(names, id);
        }
    }

    template <typename Names>
    void Insert(const Names &names, uint32 id) {
        uint32 h = Home(names, id);
        while (Slots()[h] != 0) h = (h + 1) & fMask;
        Slots()[h] = id;
    }

    // Takes a live entry out, moving back the entries after it in its run
    // whose own slot is not between the hole and them.
    template <typename Names>
    void Erase(const Names &names, uint32 id) {
        uint32 *slots = Slots();
        uint32  hole = Home(names, id);
        while (slots[hole] != id) hole = (hole + 1) & fMask;
        for (uint32 j = (hole + 1) & fMask; slots[j] != 0; j = (j + 1) & fMask) {
            const uint32 home = Home(names, slots[j]);
            if (((j - home) & fMask) >= ((j - hole) & fMask)) {
                slots[hole] = slots[j];
                hole = j;
            }
        }
        slots[hole] = 0;
    }

    // The view is passed by value: the message's is one pointer, which
    // then stays in a register.
    template <typename Names>
    [[gnu::noinline]] auto Find(Names names, const char *bytes, uint32 size) const {
        const SoughtName name(bytes, size);
        const uint32    *slots = Slots();
        for (uint32 h = HashName(bytes, size) & fMask; slots[h] != 0; h = (h + 1) & fMask)
            if (name.Is(names, slots[h])) return names.Found(slots[h]);
        return names.Found(0);
    }

  private:
    NameIndex() = default;

    template <typename Names>
    uint32 Home(const Names &names, uint32 id) const {
        return HashName(names.Bytes(id), names.Size(id)) & fMask;
    }

    uint32       *Slots() { return reinterpret_cast<uint32 *>(this + 1); }
    const uint32 *Slots() const { return reinterpret_cast<const uint32 *>(this + 1); }

    uint32 fMask;
    // Eight bytes, so that the slots after it are as aligned as malloc's.
    [[maybe_unused]] uint32 fUnused;
};

using OwnedNameIndex = std::unique_ptr<NameIndex, NameIndex::Deleter>;

// The one look-up: what the view gives for the entry named name, or for
// none. The hashed walk is a call of its own, so that the walks, the common
// case, call nothing.
template <typename Names>
[[gnu::always_inline]] inline auto FindName(const NameIndex *index, const Names &names,
                                            const SoughtName &name) {
    if (index != nullptr) return index->Find(names, name.Bytes(), name.Size());
    if (name.Short()) {
        for (uint32 i = 0; i < names.Walked(); ++i)
            if (name.IsShort(names, names.WalkedId(i))) return names.Found(names.WalkedId(i));
    } else {
        for (uint32 i = 0; i < names.Walked(); ++i)
            if (name.IsLong(names, names.WalkedId(i))) return names.Found(names.WalkedId(i));
    }
    return names.Found(0);
}

}  // namespace kit

#endif
