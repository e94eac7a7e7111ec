#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares the dynamic symbols a shared library defines with the checked-in
# list of its interface, so that no internal helper leaks out.
#
#   check-exported-symbols.sh LIBRARY LIST           check
#   check-exported-symbols.sh --print LIBRARY        print what LIBRARY exports now
#   check-exported-symbols.sh --update LIBRARY LIST  rewrite LIST from LIBRARY
#
# After a deliberate change of the interface (a function added or removed),
# build, run --update on the library, and review the diff of LIST.
#
# LIST holds one "TYPE NAME" line per symbol, as `nm -DC --defined-only`
# prints them without the address, sorted; lines starting with # are notes.
# Left out of the comparison, since they come and go with the build type:
# symbols the sanitizers add, weak instances of the C++ standard library's
# templates (libstdc++ gives its templates default visibility, so an instance
# made inside the library is exported whatever -fvisibility says), and
# unique ('u') copies of inline constants that an unoptimised build keeps.
# Names are compared without their type letter: compilers differ in how
# they mark the same vtable or typeinfo (weak 'V' from g++, 'D'/'R' from
# clang).
set -eu
update=no print=no
if [ "${1:-}" = "--update" ]; then update=yes; shift; fi
if [ "${1:-}" = "--print" ] && [ $# -eq 2 ]; then print=yes; shift; set -- "$1" -; fi
[ $# -eq 2 ] || { echo "usage: $0 [--update] LIBRARY LIST | --print LIBRARY" >&2; exit 2; }
library=$1 list=$2

symbols() {
  nm -DC --defined-only "$library" | sed 's/^[0-9a-fA-F]* //' |
    grep -Ev ' (__odr_asan|__asan|__ubsan|__sanitizer|__lsan)' |
    grep -Ev '^W (.* )?(std|__gnu_cxx)::' | grep -v '^u ' | LC_ALL=C sort
}

if [ $print = yes ]; then
  symbols
  exit 0
fi
if [ $update = yes ]; then
  notes=$(grep '^#' "$list" 2>/dev/null || true)
  { [ -n "$notes" ] && printf '%s\n' "$notes"; symbols; } >"$list.new"
  mv "$list.new" "$list"
  exit 0
fi

actual=$(mktemp)
expected=$(mktemp)
trap 'rm -f "$actual" "$expected"' EXIT
symbols | sed 's/^[A-Za-z] //' | LC_ALL=C sort >"$actual"
grep -v "^#" "$list" | sed 's/^[A-Za-z] //' | LC_ALL=C sort >"$expected"
if ! diff -u "$expected" "$actual"; then
  echo "The symbols ${library##*/} exports differ from $list" >&2
  echo "(- listed but not exported, + exported but not listed)." >&2
  echo "Hide what is internal; if the interface changed on purpose, run" >&2
  echo "  sh $0 --update $library $list" >&2
  exit 1
fi
