// SPDX-License-Identifier: MIT
// The kinds of primitive the library archives and rebuilds, each described
// once, with the constants of their archives. The library's writers and
// readers dispatch over kinds through this table, and so do the programs
// around it (the shared scene code, the fuzz checks, the tests, the
// example), which reach this header alone of the library's sources, through
// the skorrel_kinds target. Header only and constant: it adds no symbol to
// the library.
//
// Adding a kind is one row in `rows` below and its class; a class without a
// row is refused when compiled wherever the library dispatches on it.
#ifndef SKORREL_SRC_KINDS_H
#define SKORREL_SRC_KINDS_H

#include "Aggregate++.h"
#include "Primitive++.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kinds {

// The what code of each member's message in an aggregate's "Subelements".
constexpr uint32 kSubelementWhat = 0x4B516E5F;  // 'KQn_'
// A vertex in "Coords": x, y, z, each an IEEE-754 single, little-endian.
constexpr int32 kBytesPerVertex = 12;

// One kind as a reader of its archive sees it.
struct description {
    const char *tag;          // its "GType"
    const char *classname;    // its own "class", written after "primitivef"
    int32       vertices;     // the length of its array coords; 0 for the aggregate
    int32       coordsbytes;  // the size of its "Coords" entry; 0 for none
    primitivef *(*instantiate)(BMessage *archive);
};

// A kind with its class, so that the library can tell its objects apart.
template <class Kind>
struct row {
    using type = Kind;
    const char *tag;
    const char *classname;
    int32       vertices;

    constexpr description described() const {
        return {tag, classname, vertices, kBytesPerVertex * vertices, &Kind::Instantiate};
    }
};

// Every kind: its class, "GType", own "class" and vertices. The order is
// the order in which readers try the tags.
constexpr auto rows = std::make_tuple(               //
    row<pointf>{"POINT", "pointf", 1},               //
    row<trianglef>{"TRIANGLE", "trianglef", 3},      //
    row<quadf>{"QUAD", "quadf", 4},                  //
    row<aggregatef>{"AGGREGATE", "aggregatef", 0});  // no vertices: its members

constexpr size_t count = std::tuple_size<std::decay_t<decltype(rows)>>::value;

// The class of row index.
template <size_t index>
using classat = typename std::tuple_element_t<index, std::decay_t<decltype(rows)>>::type;

// Whether row index is a leaf: a kind whose vertices are its array coords.
template <size_t index>
constexpr bool isleaf = std::get<index>(rows).vertices > 0;

template <class Kind, size_t index = 0>
constexpr size_t indexof() {
    static_assert(index < count, "a class without a row in kinds::rows");
    if constexpr (std::is_same<classat<index>, Kind>::value)
        return index;
    else
        return indexof<Kind, index + 1>();
}

template <size_t... index>
constexpr std::array<description, count> describe(std::index_sequence<index...>) {
    return {{std::get<index>(rows).described()...}};
}

// Every kind by its row index.
constexpr std::array<description, count> all = describe(std::make_index_sequence<count>());

// The description of a class; a class without a row does not compile.
template <class Kind>
constexpr const description &of() {
    return all[indexof<Kind>()];
}

// A leaf's row gives the length of its array coords.
template <size_t index>
constexpr bool verticesmatch() {
    if constexpr (isleaf<index>)
        return std::extent<decltype(classat<index>::coords)>::value ==
               static_cast<size_t>(std::get<index>(rows).vertices);
    else
        return true;
}

template <size_t... index>
constexpr bool allverticesmatch(std::index_sequence<index...>) {
    return (verticesmatch<index>() && ...);
}
static_assert(allverticesmatch(std::make_index_sequence<count>()),
              "a leaf's row must give the length of its array coords");

// Calls step(std::integral_constant<size_t, row>) for every row in turn,
// until one call returns true; whether one did. Each call is made for a
// class known when compiling, so a dispatch over the kinds costs what one
// written out by hand would.
template <class Step, size_t... row>
bool anyrow(Step &step, std::index_sequence<row...>) {
    return (step(std::integral_constant<size_t, row>()) || ...);
}

template <class Step>
bool anyrow(Step step) {
    return anyrow(step, std::make_index_sequence<count>());
}

// As anyrow, for the rows of the leaves alone.
template <class Step>
bool anyleaf(Step step) {
    return anyrow([&step](auto row) {
        if constexpr (isleaf<decltype(row)::value>)
            return step(row);
        else
            return false;
    });
}

// The kind whose "GType" is tag; null for none, and for a null tag.
inline const description *withtag(const char *tag) {
    if (tag == nullptr) return nullptr;
    for (const description &kind : all)
        if (std::strcmp(kind.tag, tag) == 0) return &kind;
    return nullptr;
}

}  // namespace kinds

#endif
