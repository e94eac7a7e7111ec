// SPDX-License-Identifier: MIT
// Trees of primitives as the programs around the library see them (the
// tests, the fuzz checks, the tools, the example and the benchmarks): what a
// primitive is and where its vertices are, found in one place, and freeing a
// tree that a reader rebuilt. Built into those programs only; not installed.
#ifndef SKORREL_SHARED_SCENETREE_H
#define SKORREL_SHARED_SCENETREE_H

#include <Aggregate++.h>

#include "Kinds.h"

// The library's kinds of primitive, in the order of kinds::all, and one for
// every other class. Kept for the programs that still switch on it; a
// program reads a kind's tag, class and vertices from shape::description.
enum class primitivekind { point, triangle, quad, aggregate, other };
static_assert(static_cast<size_t>(primitivekind::other) == kinds::count,
              "primitivekind names every row of kinds::all, in order");

// The name of row's kind in what the programs print, "point" and "points",
// made from its class ("pointf"), so that a new row is named without an edit.
const char *kindname(size_t row);
const char *kindnames(size_t row);

// The most vertices a row of kinds::all has: room for the vertices of any leaf.
constexpr size_t mostvertices() {
    size_t most = 0;
    for (const kinds::description &kind : kinds::all)
        if (static_cast<size_t>(kind.vertices) > most) most = static_cast<size_t>(kind.vertices);
    return most;
}

// What a primitive is. For a leaf, its vertices; for an aggregate, the
// aggregate; null and 0 where they do not apply.
struct shape {
    primitivekind             kind = primitivekind::other;
    const char               *gtype = nullptr;  ///< its kind's "GType"; null for other
    const vectorf            *coords = nullptr;
    int                       count = 0;
    const aggregatef         *aggregate = nullptr;
    const kinds::description *description = nullptr;  ///< null for other
    int32                     row = -1;               ///< its row in kinds::all; -1 for other
};

// Found by the primitive's class: a class derived from one of the library's
// kinds counts as that kind. A null p, like any other class, is other.
shape shapeof(const primitivef *p);

// True when the archive's first "GType" string is name, compared as the
// library's readers compare it: the whole item, its size included, so that
// "POINT\0X" is not "POINT".
bool isgtype(const BMessage *archive, const char *name);

// The leaf archived in the message, rebuilt as the library's readers would,
// by the whole "GType" item of each leaf's row in turn; null when it is no
// leaf's.
primitivef *instantiateleaf(BMessage *archive);

// The member at index of an aggregate: aggregates hold primitives.
primitivef *memberat(const aggregatef *aggregate, int32 index);

// Deletes a tree that a reader rebuilt, every member before its aggregate,
// without recursion: the deepest chain the reader accepts is freed in
// constant stack. A rebuilt tree shares nothing, so each node is deleted
// once. A null root, or a null member, is nothing to delete.
void freetree(primitivef *root);

// Makes an archive's "Subelements" field again, with the same items, among
// its newest fields, and adds an int32 field named after behind it: what a
// reader's fallback that changes the archive it reads may do between two
// members.
void remakesubelements(BMessage &archive, const char *after);

#endif
