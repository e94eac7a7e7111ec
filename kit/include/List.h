// SPDX-License-Identifier: MIT
// An ordered list of untyped item pointers. The list never owns, copies or
// frees its items; it frees only its own storage.
#ifndef SKORREL_KIT_LIST_H
#define SKORREL_KIT_LIST_H

#include "SupportDefs.h"

class SKORREL_EXPORT BList {
  public:
    // blockSize is the smallest step by which the list grows; growth is
    // geometric beyond it, so appending is amortised O(1). It is only a
    // hint: a step is at most 65536 items, however large the block size,
    // so a list never reserves more than that beyond half of what it holds.
    // A block size of 0 or less is accepted and means "no minimum".
    BList(int32 blockSize = 20);
    // Copies hold the same item pointers in the same order. On exhausted
    // memory these throw std::bad_alloc and leave the target unchanged.
    BList(const BList &other);
    virtual ~BList();
    BList &operator=(const BList &other);

    // False when the list cannot grow (no memory, or INT32_MAX items).
    bool AddItem(void *item);
    // Inserts before the item at index; index may be CountItems() (append).
    // False for an index outside 0..CountItems().
    bool AddItem(void *item, int32 index);
    // Removes the first occurrence of item; false when it is absent.
    bool RemoveItem(void *item);
    // Removes and returns the item at index; null when index is out of range.
    void *RemoveItem(int32 index);
    void  MakeEmpty();

    // Null when index is out of range.
    void *ItemAt(int32 index) const;
    void *FirstItem() const;  // null when empty
    void *LastItem() const;   // null when empty
    // -1 when item is absent.
    int32 IndexOf(void *item) const;
    bool  HasItem(void *item) const;
    int32 CountItems() const;
    bool  IsEmpty() const;
    // The item array itself, CountItems() entries, valid until the list
    // changes; null while the list has no storage (before the first item
    // and after MakeEmpty).
    void **Items() const;

    // Calls func for each item in index order and stops at the first call
    // that returns true. A null func does nothing.
    void DoForEach(bool (*func)(void *item));
    void DoForEach(bool (*func)(void *item, void *arg), void *arg);

  private:
    virtual void _ReservedList1();
    virtual void _ReservedList2();

    [[gnu::visibility("hidden")]] bool Reserve(int32 needed);

    void **fItems;
    int32  fCount;
    int32  fCapacity;
    int32  fBlockSize;
};

#endif
