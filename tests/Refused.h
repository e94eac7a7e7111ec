// SPDX-License-Identifier: MIT
// Whether a mistaken call compiles, asked of the literal 0 itself: only the
// literal converts to a pointer, so an int variable (std::declval<int>())
// would not show the mistake. Each is true when the call compiles.
#ifndef SKORREL_TESTS_REFUSED_H
#define SKORREL_TESTS_REFUSED_H

#include <type_traits>
#include <utility>

template <class T>
void takes(T);

// T t = 0;
template <class T, class = void>
struct fromzero : std::false_type {};
template <class T>
struct fromzero<T, std::void_t<decltype(takes<T>(0))>> : std::true_type {};

// t += 0;
template <class T, class = void>
struct pluszero : std::false_type {};
template <class T>
struct pluszero<T, std::void_t<decltype(std::declval<T &>() += 0)>> : std::true_type {};

// p->translate(0);
template <class T, class = void>
struct translatezero : std::false_type {};
template <class T>
struct translatezero<T, std::void_t<decltype(std::declval<T &>().translate(0))>> : std::true_type {
};

// p->transform(0);
template <class T, class = void>
struct transformzero : std::false_type {};
template <class T>
struct transformzero<T, std::void_t<decltype(std::declval<T &>().transform(0))>> : std::true_type {
};

#endif
