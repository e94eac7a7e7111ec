#!/bin/sh
# SPDX-License-Identifier: MIT
# Tests of skorrel-inspect, one group per CASE:
#   test-inspect.sh CASE INSPECT MAKE-ARCHIVES EXPECTED-DIR [EXTRA]
# tree, summary, info, obj  output for generated archives, compared with EXPECTED-DIR
# json                --json output, read by a strict JSON parser (EXTRA: check-json.py)
# kinds               a "GType" that reads as a kind up to a zero byte is no kind
# compare             --compare: status and first difference as cmp gives them
# badfiles            each kind of bad file: one line naming it, an offset, status 1
# usage               --help, --version and usage errors (status 2)
# example             the example program's archive and picture (EXTRA: the example
#                     program; then check-svg.py)
# svg                 --svg pictures, checked for their elements (EXTRA: check-svg.py)
# wide                the archives written as version 3 show as their version-2 files
#                     in every view
# progress            the progress line on a terminal (EXTRA: check-progress.py; then
#                     large-archive), and nothing on standard error off one
# corpus              every file of a folder (EXTRA): a tree, or one clean error line
# models              models of assimp-testmodels converted with skorrel-convert
#                     (EXTRA; then model-check): --info gives the importer's counts, box and
#                     root name, and an OBJ export the groups of a named model
set -u
case=$1 inspect=$2 makearchives=$3 expected=$4 extra=${5:-}
models=/usr/share/assimp/models
if [ "$case" = models ] && [ ! -d "$models" ]; then
  [ -z "${CI:-}" ] || { echo "FAIL: no test models in $models (install assimp-testmodels)" >&2; exit 1; }
  echo "SKIP: no test models in $models (install Debian's assimp-testmodels)"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run NAME ARGS...: runs the inspector, leaving $tmp/NAME.out, .err and the status in $status.
run() {
  name=$1
  shift
  "$inspect" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
  status=$?
}

# same NAME FILE EXPECTED: FILE must equal EXPECTED byte for byte.
same() {
  diff -u "$3" "$2" >"$tmp/$1.diff" 2>&1 || { fail "$1 differs from ${3##*/}:"; cat "$tmp/$1.diff" >&2; }
}

# oneline NAME PATTERN STATUS: status as given, nothing on stdout, one stderr line matching.
oneline() {
  [ "$status" -eq "$3" ] || fail "$1: exit status $status, expected $3"
  [ ! -s "$tmp/$1.out" ] || fail "$1: printed on standard output"
  [ "$(wc -l <"$tmp/$1.err")" -eq 1 ] || { fail "$1: not one line on standard error:"; cat "$tmp/$1.err" >&2; }
  grep -Eq "$2" "$tmp/$1.err" || fail "$1: '$(cat "$tmp/$1.err")' does not match '$2'"
}

# cleanly NAME WHAT: a result on standard output and nothing on standard
# error with status 0, or one error line with status 1; nothing else.
cleanly() {
  case $status in
  0) [ -s "$tmp/$1.out" ] && [ ! -s "$tmp/$1.err" ] || fail "$2: status 0 without a clean result" ;;
  1) oneline "$1" '^skorrel-inspect: .+: .+' 1 ;;
  *) fail "$2: exit status $status"; cat "$tmp/$1.err" >&2 ;;
  esac
}

"$makearchives" "$tmp" || { echo "FAIL: cannot generate the archives" >&2; exit 1; }

case $case in
tree)
  for a in scene point fields named; do
    run "$a.tree" "$tmp/$a.archive"
    [ "$status" -eq 0 ] || fail "the tree of $a.archive exits with $status"
    [ ! -s "$tmp/$a.tree.err" ] || fail "the tree of $a.archive writes to standard error"
    same "$a.tree" "$tmp/$a.tree.out" "$expected/$a.tree"
  done
  # Standard input reads the same as the file.
  "$inspect" - <"$tmp/scene.archive" >"$tmp/stdin.out" 2>&1 || fail "reading standard input fails"
  same stdin "$tmp/stdin.out" "$expected/scene.tree"
  ;;
summary)
  for a in scene point bare; do
    run "$a.summary" --summary "$tmp/$a.archive"
    [ "$status" -eq 0 ] || fail "the summary of $a.archive exits with $status"
    same "$a.summary" "$tmp/$a.summary.out" "$expected/$a.summary"
  done
  run fields.summary -s "$tmp/fields.archive"
  oneline fields.summary '^skorrel-inspect: .*fields\.archive: not the archive of a primitive' 1
  ;;
info)
  for a in scene named point; do
    (cd "$tmp" && "$inspect" --info "$a.archive" >"$a.info" 2>"$a.info.err")
    [ $? -eq 0 ] && [ ! -s "$tmp/$a.info.err" ] || fail "--info of $a.archive: $(cat "$tmp/$a.info.err")"
    same "$a.info" "$tmp/$a.info" "$expected/$a.info"
  done
  # A tree too large for a screen stops at a level and says so.
  run deep.info -i "$tmp/deep.archive"
  grep -qx 'aggregates, down to level 40 of 255:' "$tmp/deep.info.out" &&
    [ "$(wc -l <"$tmp/deep.info.out")" -le 50 ] || fail "--info of deep.archive: $(head -n 8 "$tmp/deep.info.out")"
  run fields.info -i "$tmp/fields.archive"
  oneline fields.info '^skorrel-inspect: .*fields\.archive: not the archive of a primitive' 1
  ;;
obj)
  run obj --obj "$tmp/scene.obj" "$tmp/scene.archive"
  [ "$status" -eq 0 ] || fail "--obj exits with $status"
  [ ! -s "$tmp/obj.out" ] || fail "--obj alone prints on standard output"
  grep -q '^skorrel-inspect: 1 primitive with a non-finite vertex left out of ' "$tmp/obj.err" ||
    fail "--obj does not say what it left out: $(cat "$tmp/obj.err")"
  sed "s|$tmp/||" "$tmp/scene.obj" >"$tmp/scene.obj.relative"
  same obj "$tmp/scene.obj.relative" "$expected/scene.obj"
  (cd "$tmp" && "$inspect" --obj=- scene.archive >stdout.obj 2>stdout.err) || fail "--obj=- fails"
  same obj-stdout "$tmp/stdout.obj" "$expected/scene.obj"
  grep -qx 'skorrel-inspect: 1 primitive with a non-finite vertex left out of standard output' \
    "$tmp/stdout.err" || fail "--obj=- names '-' for standard output: $(cat "$tmp/stdout.err")"
  run both --summary --obj "$tmp/both.obj" "$tmp/scene.archive"
  same both-summary "$tmp/both.out" "$expected/scene.summary"
  cmp -s "$tmp/both.obj" "$tmp/scene.obj" || fail "--summary --obj writes another OBJ file"
  # One group per named aggregate, each distinct vertex once in it.
  (cd "$tmp" && "$inspect" --obj named.obj named.archive) || fail "--obj of named.archive"
  same named.obj "$tmp/named.obj" "$expected/named.obj"
  run unwritable --obj "$tmp/no/such/folder/x.obj" "$tmp/scene.archive"
  oneline unwritable '^skorrel-inspect: .*/no/such/folder/x\.obj: cannot create a file beside it: ' 1
  # A write that fails (here: past a file size limit of 0) leaves no file
  # behind, and the file already there as it was.
  printf 'keep me' >"$tmp/kept.obj"
  # The limit holds for every regular file, so the error line goes through a pipe.
  (trap '' XFSZ && ulimit -f 0 && "$inspect" --obj "$tmp/kept.obj" "$tmp/scene.archive" 2>&1 >/dev/null
   echo "status $?") | cat >"$tmp/limited.log"
  status=$(sed -n 's/^status //p' "$tmp/limited.log")
  grep -v '^status ' "$tmp/limited.log" >"$tmp/limited.err"
  : >"$tmp/limited.out"
  oneline limited '^skorrel-inspect: .*/kept\.obj: cannot write: File too large$' 1
  [ "$(cat "$tmp/kept.obj")" = "keep me" ] || fail "a failed --obj changed the file there"
  ! ls "$tmp" | grep -E '\.obj\.[A-Za-z0-9]{6}$' || fail "a temporary file was left"
  # A file replaced keeps its mode, as skorrel-convert's outputs do.
  chmod 640 "$tmp/kept.obj"
  "$inspect" --obj "$tmp/kept.obj" "$tmp/scene.archive" || fail "--obj over an existing file"
  [ "$(stat -c %a "$tmp/kept.obj")" = 640 ] || fail "the replaced OBJ has mode $(stat -c %a "$tmp/kept.obj"), not 640"
  ;;
kinds)
  # The library compares the whole item: the root is of an unknown kind,
  # whether it would have been read as a point or as an aggregate.
  for a in pointx aggregatex; do
    run "$a" --summary --obj "$tmp/$a.obj" "$tmp/$a.archive"
    [ "$status" -eq 0 ] || fail "--summary of $a.archive exits with $status"
    kind=$(echo "$a" | sed 's/x$//' | tr a-z A-Z)
    grep -qx "unknown kind \"$kind\\\\x00X\": 1 member" "$tmp/$a.out" ||
      fail "$a.archive is summarised as: $(cat "$tmp/$a.out")"
    grep -q '^totals: 0 points, 0 triangles, 0 quads, 0 aggregates, 1 of unknown kind;' "$tmp/$a.out" ||
      fail "$a.archive: $(tail -n 1 "$tmp/$a.out")"
    ! grep -q '^[vfp] ' "$tmp/$a.obj" || fail "$a.archive is exported as a primitive"
  done
  ;;
compare)
  cp "$tmp/scene.archive" "$tmp/copy.archive"
  # first | second | status | the line on standard output
  while IFS='|' read -r a b code line; do
    (cd "$tmp" && "$inspect" --compare "$a" "$b" >"compare.out" 2>"compare.err")
    status=$?
    [ "$status" -eq "$code" ] || fail "--compare $a $b: exit status $status, expected $code"
    [ "$(cat "$tmp/compare.out")" = "$line" ] || fail "--compare $a $b: '$(cat "$tmp/compare.out")', expected '$line'"
    [ "$code" -eq 2 ] || [ ! -s "$tmp/compare.err" ] || fail "--compare $a $b: $(cat "$tmp/compare.err")"
    [ "$code" -ne 2 ] || [ "$(wc -l <"$tmp/compare.err")" -eq 1 ] || fail "--compare $a $b: not one error line"
  done <<TABLE
scene.archive|copy.archive|0|
named.archive|renamed.archive|0|
named.archive|signedzero.archive|1|named.archive signedzero.archive differ: member [1][0] (QUAD), vertex 0: (-0, 0, 0) and (0, 0, 0)
fewer.archive|named.archive|1|fewer.archive named.archive differ: member [1][1]: only in the second (1 member and 2)
named.archive|scene.archive|1|named.archive scene.archive differ: member [0]: AGGREGATE and TRIANGLE
scene.archive|point.archive|1|scene.archive point.archive differ: the root: AGGREGATE and POINT
pointx.archive|aggregatex.archive|1|pointx.archive aggregatex.archive differ: the root: unknown kind "POINT\\x00X" and unknown kind "AGGREGATE\\x00X"
scene.archive|missing.archive|2|
fields.archive|scene.archive|2|
TABLE
  (cd "$tmp" && "$inspect" --compare - copy.archive <scene.archive) || fail "--compare of standard input"
  ;;
badfiles)
  size=$(wc -c <"$tmp/scene.archive")
  : >"$tmp/empty"
  printf 'XXXX' >"$tmp/magic"
  tail -c +5 "$tmp/scene.archive" >>"$tmp/magic"
  head -c 4 "$tmp/scene.archive" >"$tmp/version"
  printf '\011\000\000\000' >>"$tmp/version"
  tail -c +9 "$tmp/scene.archive" >>"$tmp/version"
  head -c $((size - 1)) "$tmp/scene.archive" >"$tmp/cut"
  head -c 100 "$tmp/scene.archive" >"$tmp/cut100"
  cp "$tmp/scene.archive" "$tmp/trailing"
  printf 'junk' >>"$tmp/trailing"
  cp "$tmp/scene.archive" "$tmp/trailing1"
  printf 'j' >>"$tmp/trailing1"
  mkdir "$tmp/folder"
  # file | pattern of the one line | status
  while IFS='|' read -r file pattern code; do
    run "$file" "$tmp/$file"
    oneline "$file" "$pattern" "$code"
  done <<TABLE
empty|^skorrel-inspect: .*/empty: the file is empty\$|1
magic|^skorrel-inspect: .*/magic: not a flattened message: .* at byte 0\$|1
version|^skorrel-inspect: .*/version: .*version 9.* at byte 4\$|1
cut|^skorrel-inspect: .*/cut: .* at byte [0-9]+\$|1
cut100|^skorrel-inspect: .*/cut100: .* at byte [0-9]+\$|1
trailing|^skorrel-inspect: .*/trailing: 4 bytes follow the compact message at byte $size\$|1
trailing1|^skorrel-inspect: .*/trailing1: 1 byte follows the compact message at byte $size\$|1
folder|^skorrel-inspect: .*/folder: cannot read: Is a directory\$|1
missing|^skorrel-inspect: .*/missing: cannot open: No such file or directory\$|1
TABLE
  # Input that cannot be a message is refused before it is read: an endless
  # stream after its first bytes, a file too large by its size.
  run zero /dev/zero
  oneline zero '^skorrel-inspect: /dev/zero: not a flattened message: .* at byte 0$' 1
  # The bound is the one of the version in the header: 2^31 - 1 bytes for
  # versions 1 and 2, 2^32 - 1 for version 3.
  # version | size | pattern of the one line
  while IFS='|' read -r version bytes pattern; do
    printf "SKMF\\00$version\\000\\000\\000" >"$tmp/huge"
    truncate -s "$bytes" "$tmp/huge"
    run "huge$version" "$tmp/huge"
    oneline "huge$version" "^skorrel-inspect: .*/huge: $pattern\$" 1
  done <<TABLE
1|2147483648|the file is larger than the 2147483647 bytes a version-1 flattened message may take
2|2147483648|the file is larger than the 2147483647 bytes a version-2 flattened message may take
3|4294967296|the file is larger than the 4294967295 bytes a version-3 flattened message may take
TABLE
  # A version-3 file past version 2's bound is read, not refused by its
  # size: here memory runs out first. Past the bytes whose fault the reader
  # looks for, a malformed one is refused as one that holds too much.
  if ! ldd "$inspect" 2>/dev/null | grep -q 'lib[at]san'; then
    printf 'SKMF\003\000\000\000' >"$tmp/wide"
    truncate -s 2147483648 "$tmp/wide"
    (ulimit -v 400000 && "$inspect" "$tmp/wide" >"$tmp/wide.out" 2>"$tmp/wide.err")
    status=$?
    oneline wide '^skorrel-inspect: .*/wide: not enough memory to read it$' 1
  fi
  printf 'SKMF\003\000\000\000' >"$tmp/wide"
  truncate -s 300000000 "$tmp/wide"
  run widebad "$tmp/wide"
  oneline widebad '^skorrel-inspect: .*/wide: the compact data expands past what a message may hold, or is malformed in a way not looked for at this size at byte 300000000$' 1
  # A stream that looks like a message reads until memory runs short: an
  # error line, not a crash. (A sanitizer's runtime needs more address space
  # than the limit leaves.)
  if ! ldd "$inspect" 2>/dev/null | grep -q 'lib[at]san'; then
    { head -c 8 "$tmp/scene.archive"; cat /dev/zero; } 2>/dev/null |
      (ulimit -v 400000 && "$inspect" - >"$tmp/stream.out" 2>"$tmp/stream.err")
    status=$?
    oneline stream '^skorrel-inspect: standard input: not enough memory to read it$' 1
  fi
  ;;
usage)
  run help --help
  [ "$status" -eq 0 ] && grep -q '^Usage: skorrel-inspect ' "$tmp/help.out" || fail "--help"
  grep -q -- '--summary' "$tmp/help.out" && grep -q -- '--json' "$tmp/help.out" &&
    grep -q -- '--obj FILE' "$tmp/help.out" ||
    fail "--help does not list the options"
  # The manual page describes every option --help lists.
  manpage=$expected/../../../docs/man/skorrel-inspect.1.in
  for option in $(grep -o -- '--[a-z]*' "$tmp/help.out" | sort -u); do
    grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" "$manpage" || fail "the manual page lacks $option"
  done
  run version --version
  [ "$status" -eq 0 ] && grep -Eq '^skorrel-inspect \(libSkorrel\+\+\) [0-9]+\.[0-9]+\.[0-9]+$' "$tmp/version.out" ||
    fail "--version: $(cat "$tmp/version.out")"
  cp "$tmp/scene.archive" "$tmp/keep.archive"
  while IFS='|' read -r name args pattern; do
    # shellcheck disable=SC2086 # the arguments are split on purpose
    (cd "$tmp" && "$inspect" $args >"$name.out" 2>"$name.err")
    status=$?
    [ "$status" -eq 2 ] || fail "$name: exit status $status, expected 2"
    [ ! -s "$tmp/$name.out" ] || fail "$name: printed on standard output"
    grep -Eq "$pattern" "$tmp/$name.err" || fail "$name: '$(head -n 1 "$tmp/$name.err")' does not match '$pattern'"
    grep -q "Try 'skorrel-inspect --help'" "$tmp/$name.err" || fail "$name: no pointer to --help"
  done <<TABLE
noargs||^skorrel-inspect: no archive file given\$
unknown|--frobnicate scene.archive|^skorrel-inspect: unknown option '--frobnicate'\$
twofiles|scene.archive point.archive|^skorrel-inspect: one archive file at a time, not 2\$
objname|scene.archive --obj|^skorrel-inspect: option '--obj' needs a file name\$
objempty|--obj= scene.archive|^skorrel-inspect: the OBJ file name is empty\$
twostdout|--summary --obj - scene.archive|^skorrel-inspect: --summary and --obj - would both write to standard output\$
jsonstdout|--json --obj=- scene.archive|^skorrel-inspect: --json and --obj - would both write to standard output\$
jsonsummary|-j -s scene.archive|^skorrel-inspect: --json and --summary both print a view; give one of them\$
infosummary|--summary -i scene.archive|^skorrel-inspect: --summary and --info both print a view; give one of them\$
compareone|--compare scene.archive|^skorrel-inspect: --compare takes two archive files, not 1\$
compareview|--compare -s scene.archive point.archive|^skorrel-inspect: --compare gives no other view or file\$
overwrite|--obj keep.archive keep.archive|^skorrel-inspect: the OBJ file would overwrite the archive keep.archive\$
TABLE
  cmp -s "$tmp/scene.archive" "$tmp/keep.archive" || fail "--obj overwrote the archive"
  ;;
json)
  for a in scene fields deep; do
    run "$a.json" --json "$tmp/$a.archive"
    [ "$status" -eq 0 ] || fail "--json of $a.archive exits with $status"
    [ ! -s "$tmp/$a.json.err" ] || fail "--json of $a.archive writes to standard error"
    python3 "$extra" "$a" "$tmp/$a.json.out" || fail "the JSON of $a.archive"
  done
  "$inspect" --json - <"$tmp/scene.archive" >"$tmp/stdin.json" || fail "--json - fails"
  cmp -s "$tmp/stdin.json" "$tmp/scene.json.out" || fail "--json of standard input differs"
  run json-obj --json --obj "$tmp/json.obj" "$tmp/scene.archive"
  cmp -s "$tmp/json-obj.out" "$tmp/scene.json.out" || fail "--json --obj prints another document"
  sed "s|$tmp/||" "$tmp/json.obj" | cmp -s - "$expected/scene.obj" || fail "--json --obj writes another OBJ"
  ;;
example)
  "$extra" "$tmp/example.archive" "$tmp/example.svg" >/dev/null || fail "the example program fails"
  run example.tree "$tmp/example.archive"
  [ "$status" -eq 0 ] && grep -q '"GType" .*"AGGREGATE"' "$tmp/example.tree.out" ||
    fail "the example's archive does not print as a scene"
  run example.summary --summary --obj "$tmp/example.obj" "$tmp/example.archive"
  [ "$status" -eq 0 ] || fail "the example's summary exits with $status"
  grep -q '^totals: .*, 0 of unknown kind;' "$tmp/example.summary.out" ||
    fail "the example's summary: $(tail -n 1 "$tmp/example.summary.out")"
  grep -q '^f ' "$tmp/example.obj" || fail "the example's OBJ file has no faces"
  # Two panels of the house: 9 faces and the lamp each.
  python3 "$6" "$tmp/example.svg" 18 2 "before: as built" \
    "after: mapped through the frame, then moved" || fail "the example's picture"
  ;;
svg)
  # A named scene: its faces and point, titled by the file and the root's name.
  (cd "$tmp" && "$inspect" --svg named.svg named.archive) || fail "--svg of named.archive"
  python3 "$extra" "$tmp/named.svg" 3 1 "named.archive: house" || fail "the picture of named.archive"
  (cd "$tmp" && "$inspect" --svg - named.archive >stdout.svg) || fail "--svg -"
  cmp -s "$tmp/named.svg" "$tmp/stdout.svg" || fail "--svg - draws another picture"
  # The point with a vertex that is not finite is left out of the picture.
  run scene.svg --svg "$tmp/scene.svg" "$tmp/scene.archive"
  python3 "$extra" "$tmp/scene.svg" 2 1 "$tmp/scene.archive" || fail "the picture of scene.archive"
  run fields.svg --svg "$tmp/fields.svg" "$tmp/fields.archive"
  oneline fields.svg '^skorrel-inspect: .*fields\.archive: not the archive of a primitive' 1
  [ ! -e "$tmp/fields.svg" ] || fail "--svg left a file for an archive it could not draw"
  ;;
wide)
  mkdir "$tmp/v3"
  "$makearchives" --version 3 "$tmp/v3" || fail "cannot write the archives as version 3"
  for a in scene point fields bare named deep; do
    [ "$(od -An -tu4 -j4 -N4 "$tmp/$a.archive" | tr -d ' ')" = 2 ] &&
      [ "$(od -An -tu4 -j4 -N4 "$tmp/v3/$a.archive" | tr -d ' ')" = 3 ] ||
      fail "$a.archive: not written as versions 2 and 3"
    # Each view, in each folder, of the file by the same name.
    for view in tree --summary --info --json --obj --svg; do
      for dir in "$tmp" "$tmp/v3"; do
        case $view in
          tree) (cd "$dir" && "$inspect" "$a.archive" >"$a.out" 2>"$a.err") ;;
          --obj | --svg) (cd "$dir" && "$inspect" "$view" - "$a.archive" >"$a.out" 2>"$a.err") ;;
          *) (cd "$dir" && "$inspect" "$view" "$a.archive" >"$a.out" 2>"$a.err") ;;
        esac
        echo "status $?" >>"$dir/$a.err"
      done
      cmp -s "$tmp/$a.out" "$tmp/v3/$a.out" && cmp -s "$tmp/$a.err" "$tmp/v3/$a.err" ||
        fail "$view of $a.archive differs between versions 2 and 3: $(diff "$tmp/$a.err" "$tmp/v3/$a.err")"
    done
  done
  # A fault is told alike too, in the version-1 form either expands to.
  for dir in "$tmp" "$tmp/v3"; do
    cp "$dir/scene.archive" "$dir/trailing"
    printf 'junk' >>"$dir/trailing"
    (cd "$dir" && "$inspect" trailing >/dev/null 2>trailing.err)
  done
  cmp -s "$tmp/trailing.err" "$tmp/v3/trailing.err" ||
    fail "a fault is told otherwise in version 3: $(cat "$tmp/v3/trailing.err")"
  ;;
corpus)
  n=0
  for file in "$extra"/* "$extra"/*/*; do
    [ -f "$file" ] || continue
    n=$((n + 1))
    run corpus "$file"
    cleanly corpus "$file"
    run corpus --summary "$file"
    cleanly corpus "$file (--summary)"
  done
  [ "$n" -gt 0 ] || fail "no file in $extra"
  ;;
models)
  convert=$extra check=$6 svgcheck=$7
  # Quads, triangles, points, polygons, many meshes; every mesh in place.
  for model in OBJ/box.obj OBJ/testpoints.obj OBJ/spider.obj OBJ/concave_polygon.obj \
               PLY/cube.ply STL/Spider_binary.stl OFF/Cube.off; do
    archive=$tmp/model.archive
    "$convert" "$models/$model" "$archive" 2>"$tmp/err" || { fail "$model: $(cat "$tmp/err")"; continue; }
    "$check" "$models/$model" >"$tmp/expected" || { fail "$model: the check"; continue; }
    "$inspect" --info "$archive" >"$tmp/info" || { fail "$model: --info exits with $?"; continue; }
    # The aggregates are the converter's; the primitives, the box and the
    # root's name the model's.
    sed -n 's/, [0-9]* aggregates\{0,1\}$//; /^kinds: /p; /^box: /p
            s/^  root "\(.*\)": .*/root: \1/p' "$tmp/info" >"$tmp/got"
    same "$(basename "$model")" "$tmp/got" "$tmp/expected"
    root=$(sed -n 's/^root: //p' "$tmp/expected")
    # The picture holds every face and point the importer gives.
    "$inspect" --svg "$tmp/model.svg" "$archive" || { fail "$model: --svg exits with $?"; continue; }
    count() { sed -n "s/.* \([0-9][0-9]*\) $1s\{0,1\}\(,.*\)\{0,1\}\$/\1/p" "$tmp/expected"; }
    triangles=$(count triangle) quads=$(count quad) points=$(count point)
    python3 "$svgcheck" "$tmp/model.svg" $((${triangles:-0} + ${quads:-0})) "${points:-0}" "$archive${root:+: $root}" ||
      fail "$model: the picture"
  done
  # The model's names reach the OBJ export: each group of spider.obj, named
  # by its node and mesh, is one group of the export, in the model's order.
  "$convert" "$models/OBJ/spider.obj" "$tmp/spider.archive" && "$inspect" --obj "$tmp/spider.obj" "$tmp/spider.archive" ||
    fail "spider.obj through the archive to OBJ"
  grep '^g ' "$models/OBJ/spider.obj" | tr -d '\r' >"$tmp/spider.groups"
  [ -s "$tmp/spider.groups" ] || fail "spider.obj has no groups to compare"
  grep '^g ' "$tmp/spider.obj" >"$tmp/spider.exported"
  same spider-groups "$tmp/spider.exported" "$tmp/spider.groups"
  ;;
progress)
  "$6" write "$tmp/large.archive" 200000 2 || fail "cannot write a large archive"
  python3 "$extra" "$inspect" "$tmp/large.archive" || fail "the progress line"
  # Off a terminal, even when asked to show at once, nothing but errors.
  SKORREL_PROGRESS_AFTER=0 "$inspect" --info --obj "$tmp/large.obj" "$tmp/large.archive" \
    >/dev/null 2>"$tmp/quiet.err" || fail "--info --obj of the large archive"
  [ ! -s "$tmp/quiet.err" ] || fail "off a terminal: $(head -c 200 "$tmp/quiet.err")"
  # A device is written in place, never replaced by a file.
  "$inspect" --obj /dev/null "$tmp/large.archive" && "$inspect" --svg /dev/null "$tmp/named.archive" ||
    fail "writing to /dev/null"
  [ -c /dev/null ] || fail "/dev/null is no longer a device"
  # A pipe is refused, by the rule skorrel-convert's outputs follow too.
  mkfifo "$tmp/pipe"
  "$inspect" --obj "$tmp/pipe" "$tmp/named.archive" 2>"$tmp/pipe.err"
  status=$?
  [ "$status" -eq 1 ] && grep -q "^skorrel-inspect: $tmp/pipe: not a regular file; not replaced\$" "$tmp/pipe.err" ||
    fail "an OBJ into a pipe: status $status, $(cat "$tmp/pipe.err")"
  [ -p "$tmp/pipe" ] || fail "the pipe was replaced"
  ;;
*)
  echo "unknown case $case" >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ]
