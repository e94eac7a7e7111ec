#!/bin/sh
# SPDX-License-Identifier: MIT
# Tests of skorrel-convert on models of the assimp-testmodels package, one
# group per CASE:
#   test-convert.sh CASE CONVERT CHECK INSPECT MAKE-ARCHIVES [MODELS-DIR]
# models    each model converted, checked bit for bit against the importer,
#           exported with skorrel-inspect --obj and read back by the importer;
#           files the importer cannot read and archives that cannot be
#           written: one error line, nothing left behind; usage
# replace   what ARCHIVE may name: a new file, a file whose mode is kept, a
#           link written through, and the rest refused untouched
# owner     a replaced archive keeps its owner and group (needs root)
# sync      the folder is synced after the rename (needs strace)
# signal    a signal that ends a run mid-write leaves no temporary file (strace)
# limits    models too deep or too large for an archive, or under a projective
#           matrix, are refused, saying why
# progress  the progress line on a terminal (needs script)
# export    archives written back as models: glTF, binary PLY and STL read back
#           bit for bit, OBJ within the importer's rounding; names kept in
#           glTF; errors in one line, no file left
# A case that cannot run exits 77 (skipped), or fails when CI is set.
set -u
case=$1 convert=$2 check=$3 inspect=$4 makearchives=$5 models=${6:-/usr/share/assimp/models}
skip() {
  if [ -n "${CI:-}" ]; then
    echo "FAIL: $*" >&2
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
[ -d "$models" ] || skip "no test models in $models (install Debian's assimp-testmodels)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
box=$models/OBJ/box.obj

# refused NAME PATTERN: the last run gave status 1 and one line matching PATTERN.
refused() {
  [ "$status" -eq 1 ] || fail "$1: exit status $status, expected 1"
  [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$1: not one line on standard error: $(cat "$tmp/err")"
  grep -Eq "$2" "$tmp/err" || fail "$1: '$(cat "$tmp/err")' does not match '$2'"
}

# leftovers FOLDER: no temporary file beside the archives.
leftovers() {
  ls -A "$1" | grep -q '\.archive\.' && fail "a temporary file was left in $1: $(ls -A "$1")"
}

case_models() {
  # Quads, triangles, points, point clouds, concave polygons of more sides,
  # several meshes and nodes, node transforms, a mesh used by two nodes; and
  # with --mesh-space, vertices as the meshes give them.
  # The OBJ round trip is left out for the cloud of 70,000 points: among
  # them are values near the ends of float's range (1e-38, 1e35), which the
  # importer's own number parser reads several units in the last place off.
  while read -r option model obj; do
    [ "$option" = - ] && option=
    [ -f "$models/$model" ] || { fail "$model is not in $models"; continue; }
    archive=$tmp/model.archive
    "$convert" $option "$models/$model" "$archive" 2>"$tmp/err" || { fail "$model: $(cat "$tmp/err")"; continue; }
    [ ! -s "$tmp/err" ] || fail "$model: a quiet run wrote to standard error: $(cat "$tmp/err")"
    if [ "$obj" = no-obj ]; then
      "$check" $option "$models/$model" "$archive" || fail "$option $model"
      continue
    fi
    "$inspect" --obj "$tmp/model.obj" "$archive" || { fail "$model: skorrel-inspect --obj"; continue; }
    "$check" $option "$models/$model" "$archive" "$tmp/model.obj" || fail "$option $model"
  done <<MODELS
- OBJ/box.obj
- OBJ/testpoints.obj
- OBJ/concave_polygon.obj
- OBJ/spider.obj
- PLY/cube.ply
- PLY/cube_binary.ply
- PLY/points.ply
- PLY/pond.0.ply no-obj
- STL/Spider_binary.stl
- OFF/Cube.off
- glTF2/BoxTextured-glTF/BoxTextured.gltf
- glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb
- Collada/duck.dae
- Collada/ConcavePolygon.dae
- Collada/teapot_instancenodes.DAE
--mesh-space Collada/teapot_instancenodes.DAE
--mesh-space glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb
MODELS

  # Lines are left out and counted: the count on standard error, the rest kept.
  printf 'v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nl 1 2\nl 2 3\n' >"$tmp/lines.obj"
  "$convert" "$tmp/lines.obj" "$tmp/lines.archive" 2>"$tmp/err" || fail "lines.obj: $(cat "$tmp/err")"
  [ "$(cat "$tmp/err")" = "skorrel-convert: $tmp/lines.obj: 2 lines left out" ] ||
    fail "lines.obj: '$(cat "$tmp/err")' is not the count of lines left out"
  "$check" "$tmp/lines.obj" "$tmp/lines.archive" >/dev/null || fail "lines.obj"

  # Unreadable input: one line, status 1, and an archive already there is kept.
  printf 'keep me' >"$tmp/old.archive"
  printf 'not a model at all\n' >"$tmp/junk.xyz"
  mkdir "$tmp/folder"
  : >"$tmp/empty.obj"
  while IFS='|' read -r input pattern; do
    "$convert" "$input" "$tmp/old.archive" >"$tmp/out" 2>"$tmp/err"
    status=$?
    [ "$status" -eq 1 ] || fail "$input: exit status $status, expected 1"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] || fail "$input: not one line on standard error: $(cat "$tmp/err")"
    grep -Eq "$pattern" "$tmp/err" || fail "$input: '$(cat "$tmp/err")' does not match '$pattern'"
    [ "$(cat "$tmp/old.archive")" = "keep me" ] || fail "$input: the old archive was touched"
    "$convert" "$input" "$tmp/new.archive" 2>/dev/null
    [ ! -e "$tmp/new.archive" ] || fail "$input: an archive was left"
  done <<TABLE
$tmp/missing.obj|^skorrel-convert: .*/missing\.obj: cannot open: No such file or directory\$
$tmp/junk.xyz|^skorrel-convert: .*/junk\.xyz: cannot import: .+
$tmp/folder|^skorrel-convert: .*/folder: is a directory, not a model file\$
$tmp/empty.obj|^skorrel-convert: .*/empty\.obj: the file is empty\$
$models/OBJ/testline.obj|^skorrel-convert: .*/testline\.obj: holds no points, triangles or quads\$
TABLE

  # An archive that cannot be written: one line, nothing left beside it.
  "$convert" "$models/OBJ/box.obj" "$tmp/no/such/folder/x.archive" 2>"$tmp/err"
  [ $? -eq 1 ] && grep -q '^skorrel-convert: .*/x\.archive: cannot create a file beside it: ' "$tmp/err" ||
    fail "an unwritable archive: $(cat "$tmp/err")"
  leftovers "$tmp"

  "$convert" --help | grep -q '^Usage: skorrel-convert \[--mesh-space\] MODEL ARCHIVE' || fail "--help"
  # The man page names every option --help names.
  manpage=$(dirname "$0")/../skorrel-convert.1
  for option in $("$convert" --help | sed -n 's/^ *\(-[a-zA-Z], \)\{0,1\}\(--[a-z-]*\).*/\2/p'); do
    sed 's/\\-/-/g' "$manpage" | grep -q -- "$option" || fail "the man page does not name $option"
  done
  "$convert" --version | grep -Eq '^skorrel-convert \(libSkorrel\+\+\) [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version"
  "$convert" only-one 2>"$tmp/err"
  [ $? -eq 2 ] && grep -q "Try 'skorrel-convert --help'" "$tmp/err" &&
    grep -q '^skorrel-convert: a model and an archive file are needed; 1 name was given$' "$tmp/err" ||
    fail "a usage error: $(cat "$tmp/err")"
  "$convert" a b c 2>"$tmp/err"
  [ $? -eq 2 ] && grep -q '^skorrel-convert: a model and an archive file are needed; 3 names were given$' "$tmp/err" ||
    fail "a usage error: $(cat "$tmp/err")"
  cp "$models/OBJ/box.obj" "$tmp/box.obj"
  "$convert" "$tmp/box.obj" "$tmp/box.obj" 2>"$tmp/err"
  [ $? -eq 2 ] && cmp -s "$tmp/box.obj" "$models/OBJ/box.obj" || fail "the archive overwrote the model"
}

# A regular file is replaced with its mode; a link to one is written
# through, the target replaced in its own folder; the rest is refused.
case_replace() {
  "$convert" "$box" "$tmp/expected.archive" || fail "box.obj does not convert"
  mkdir "$tmp/links" "$tmp/files"
  printf old >"$tmp/files/kept.archive"
  chmod 640 "$tmp/files/kept.archive"
  "$convert" "$box" "$tmp/files/kept.archive" || fail "an existing archive is not replaced"
  cmp -s "$tmp/files/kept.archive" "$tmp/expected.archive" || fail "the replaced archive is not the new one"
  [ "$(stat -c %a "$tmp/files/kept.archive")" = 640 ] ||
    fail "the replaced archive has mode $(stat -c %a "$tmp/files/kept.archive"), not 640"

  printf old >"$tmp/files/target.archive"
  chmod 604 "$tmp/files/target.archive"
  ln -s ../files/target.archive "$tmp/links/link.archive"
  "$convert" "$box" "$tmp/links/link.archive" || fail "a link to an archive is not written through"
  [ -L "$tmp/links/link.archive" ] || fail "the link was replaced"
  cmp -s "$tmp/files/target.archive" "$tmp/expected.archive" || fail "the link's target is not the new archive"
  [ "$(stat -c %a "$tmp/files/target.archive")" = 604 ] || fail "the link's target lost its mode"
  leftovers "$tmp/links"
  leftovers "$tmp/files"

  mkfifo "$tmp/pipe"
  ln -s missing.archive "$tmp/dangling"
  ln -s pipe "$tmp/pipelink"
  mkdir "$tmp/folder.archive"
  set -- pipe 'not a regular file' dangling 'a symbolic link that cannot be followed' \
         pipelink 'a symbolic link to something other than a regular file' \
         folder.archive 'not a regular file'
  while [ $# -gt 0 ]; do
    before=$(ls -l "$tmp/$1")
    "$convert" "$box" "$tmp/$1" 2>"$tmp/err"
    status=$?
    refused "$1" "^skorrel-convert: $tmp/$1: $2"
    [ "$(ls -l "$tmp/$1")" = "$before" ] || fail "$1 was changed: $(ls -l "$tmp/$1")"
    shift 2
  done
  [ ! -e "$tmp/missing.archive" ] || fail "the dangling link's target was made"
  # A character device holds no file to keep: it is written in place, as
  # skorrel-inspect writes one, and stays a device.
  "$convert" "$box" /dev/null || fail "an archive is not written to /dev/null"
  [ -c /dev/null ] || fail "/dev/null is no longer a device"
  if [ "$(id -u)" -eq 0 ] && mknod "$tmp/device" c 1 3 2>/dev/null; then
    ln -s device "$tmp/devicelink"
    "$convert" "$box" "$tmp/devicelink" 2>"$tmp/err" || fail "a link to a device: $(cat "$tmp/err")"
    [ -c "$tmp/device" ] && [ -L "$tmp/devicelink" ] || fail "the device or its link was replaced"
  fi
  leftovers "$tmp"
}

case_owner() {
  [ "$(id -u)" -eq 0 ] || skip "giving a file to another owner needs root"
  printf old >"$tmp/theirs.archive"
  chown 65534:65534 "$tmp/theirs.archive"
  chmod 4750 "$tmp/theirs.archive"
  "$convert" "$box" "$tmp/theirs.archive" || fail "their archive is not replaced"
  [ "$(stat -c %u:%g:%a "$tmp/theirs.archive")" = 65534:65534:4750 ] ||
    fail "the replaced archive is $(stat -c %u:%g:%a "$tmp/theirs.archive"), not 65534:65534:4750"
}

# The rename, then the folder opened and synced, in that order.
case_sync() {
  command -v strace >/dev/null || skip "strace is not installed"
  mkdir "$tmp/out"
  # The leak checker of a sanitizer build cannot run under a tracer.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o "$tmp/trace" -e trace=openat,fsync,rename,renameat,renameat2 \
    "$convert" "$box" "$tmp/out/a.archive" || fail "box.obj does not convert under strace"
  awk -v folder="$tmp/out" '
    /rename/ && /a\.archive"/ { renamed = 1 }
    renamed && /openat/ && /O_DIRECTORY/ && index($0, "\"" folder "\"") {
      fd = $NF
    }
    fd != "" && $0 ~ ("fsync\\(" fd "\\) += 0") { synced = 1 }
    END { exit !synced }' "$tmp/trace" || fail "the folder is not synced after the rename: $(grep -E "rename|fsync|O_DIRECTORY" "$tmp/trace")"
}

# On a terminal (script's), with no wait: the stages in order, each line
# redrawn in place, the percentage never going back or past 99, and the
# line erased at the end; with the usual wait a quick run shows nothing.
case_progress() {
  command -v script >/dev/null || skip "script (util-linux) is not installed"
  teapot=$models/Collada/teapot_instancenodes.DAE
  shows "'$teapot' '$tmp/a.archive'" " importing archiving writing"
  shows "'$tmp/a.archive' '$tmp/a.glb'" " reading exporting writing"
  script -qec "'$convert' '$teapot' '$tmp/b.archive'" /dev/null >"$tmp/tty"
  [ ! -s "$tmp/tty" ] || fail "a quick run on a terminal shows progress: $(cat -v "$tmp/tty")"
}

# shows ARGUMENTS STAGES: a run on a terminal with no wait shows STAGES in
# order and nothing else.
shows() {
  SKORREL_PROGRESS_AFTER=0 script -qec "'$convert' $1" /dev/null >"$tmp/tty" ||
    fail "$1 does not convert on a terminal"
  tr '\r' '\n' <"$tmp/tty" | awk -v want="$2" '
    NR == 1 && $0 == "" { next }
    /^\033\[K$/ { erased = NR; next }
    match($0, /^\033\[Kskorrel-convert: [0-9]+% [a-z]+$/) {
      split($0, word, /[ %]+/)
      if (word[2] + 0 < last || word[2] + 0 > 99) { print "percentage " word[2] " after " last; bad = 1 }
      last = word[2] + 0
      if (stages !~ word[3]) stages = stages " " word[3]
      next
    }
    { print "not a progress line: " $0; bad = 1 }
    END {
      if (stages != want) { print "stages:" stages; bad = 1 }
      if (erased != NR) { print "not erased at the end"; bad = 1 }
      exit bad
    }' >"$tmp/why" || fail "progress on a terminal: $(cat "$tmp/why"): $(cat -v "$tmp/tty")"
}

# A termination at the first write of the archive's bytes (strace delivers
# it): the run ends as the signal ends it, the temporary file is gone and
# the old archive is as it was.
case_signal() {
  command -v strace >/dev/null || skip "strace is not installed"
  printf old >"$tmp/old.archive"
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o /dev/null \
    -e trace=write -e inject=write:signal=SIGTERM:when=1 "$convert" "$box" "$tmp/old.archive" 2>/dev/null
  status=$?
  [ "$status" -eq 143 ] || fail "exit status $status, not that of a termination (143)"
  [ "$(cat "$tmp/old.archive")" = old ] || fail "the old archive was changed"
  leftovers "$tmp"
}

case_export() {
  # model, then for each format the checks its read-back passes.
  while read -r model; do
    [ -f "$models/$model" ] || { fail "$model is not in $models"; continue; }
    "$convert" "$models/$model" "$tmp/a.archive" || { fail "$model does not convert"; continue; }
    while read -r extension checks; do
      [ "$checks" = - ] && checks=
      out=$tmp/out/model.$extension
      mkdir -p "$tmp/out"
      "$convert" "$tmp/a.archive" "$out" 2>"$tmp/err" || { fail "$model to .$extension: $(cat "$tmp/err")"; continue; }
      [ ! -s "$tmp/err" ] || fail "$model to .$extension wrote to standard error: $(cat "$tmp/err")"
      "$check" --export $checks "$tmp/a.archive" "$out" >/dev/null || fail "$model to .$extension"
      leftovers "$tmp/out"
      rm -rf "$tmp/out"
    done <<FORMATS
gltf --split-quads --names
glb --split-quads --names
ply -
stl --split-quads
obj --ulp
FORMATS
  done <<MODELS
OBJ/box.obj
OBJ/spider.obj
Collada/teapot_instancenodes.DAE
glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb
MODELS

  # Points: kept where the format holds them, left out and counted in STL.
  "$convert" "$models/OBJ/testpoints.obj" "$tmp/points.archive" || fail "testpoints.obj does not convert"
  "$convert" "$tmp/points.archive" "$tmp/points.glb" && "$check" --export "$tmp/points.archive" "$tmp/points.glb" >/dev/null ||
    fail "points to glTF"
  "$makearchives" "$tmp" || fail "make-archives"
  # An archive of version 3 gives the model its version-2 file gives.
  mkdir "$tmp/v3"
  "$makearchives" --version 3 "$tmp/v3" || fail "make-archives --version 3"
  "$convert" "$tmp/named.archive" "$tmp/named.obj" && "$convert" "$tmp/v3/named.archive" "$tmp/v3/named.obj" &&
    cmp -s "$tmp/named.obj" "$tmp/v3/named.obj" || fail "version 3 exports otherwise than version 2"
  "$convert" "$tmp/point.archive" "$tmp/point.stl" 2>"$tmp/err"
  status=$?
  refused point.stl "^skorrel-convert: $tmp/point\.stl: the format holds no points, and the archive nothing else\$"
  [ ! -e "$tmp/point.stl" ] || fail "a refused STL was written"

  # Errors: one line, status 1 (2 for usage), no file made or changed. A
  # "GType" that reads as a kind only up to a zero byte is no kind, as the
  # library's readers and skorrel-inspect take it.
  head -c 100 "$tmp/a.archive" >"$tmp/cut.archive"
  head -c 100 "$tmp/a.archive" >"$tmp/huge.archive"
  truncate -s 3G "$tmp/huge.archive"  # sparse: it takes no room
  printf 'SKMF\003\000\000\000' >"$tmp/huge3.archive"
  truncate -s 5G "$tmp/huge3.archive"
  printf 'keep me' >"$tmp/old.glb"
  mkdir "$tmp/folder"
  while IFS='|' read -r input output pattern; do
    "$convert" $input "$output" 2>"$tmp/err"
    status=$?
    refused "$input $output" "$pattern"
    [ "$(cat "$tmp/old.glb")" = "keep me" ] || fail "$input: the old model was touched"
  done <<TABLE
$tmp/cut.archive|$tmp/old.glb|^skorrel-convert: .*/cut\.archive: not a valid archive: it breaks rule [0-9]+ of the message format at byte [0-9]+ \(skorrel-inspect tells more\)\$
$tmp/huge.archive|$tmp/old.glb|^skorrel-convert: .*/huge\.archive: not a valid archive: larger than the 2147483647 bytes an archive of version 1 or 2 holds\$
$tmp/huge3.archive|$tmp/old.glb|^skorrel-convert: .*/huge3\.archive: not a valid archive: larger than the 4294967295 bytes a version-3 archive holds\$
$tmp/a.archive|$tmp/old.xyz|^skorrel-convert: .*/old\.xyz: no export format for the extension \.xyz; there are .*\.gltf, \.glb.*
--format=nope $tmp/a.archive|$tmp/old.glb|^skorrel-convert: .*/old\.glb: no export format 'nope'; there are .*gltf2.*
$tmp/a.archive|$tmp/no/such/folder/m.glb|^skorrel-convert: .*/m\.glb: cannot create a file beside it: .+
$tmp/a.archive|$tmp/folder|^skorrel-convert: .*/folder: no extension to tell the format by; .+
$tmp/pointx.archive|$tmp/old.glb|^skorrel-convert: .*/pointx\.archive: not the archive of a scene: its "GType" is not one the library knows\$
$tmp/aggregatex.archive|$tmp/old.glb|^skorrel-convert: .*/aggregatex\.archive: not the archive of a scene: its "GType" is not one the library knows\$
TABLE
  "$convert" --mesh-space "$tmp/a.archive" "$tmp/m.glb" 2>/dev/null
  [ $? -eq 2 ] || fail "--mesh-space with an archive is not a usage error"
  "$convert" --format glb2 "$models/OBJ/box.obj" "$tmp/m.archive" 2>/dev/null
  [ $? -eq 2 ] || fail "--format with a model is not a usage error"
  [ ! -e "$tmp/m.glb" ] && [ ! -e "$tmp/m.archive" ] || fail "a usage error made a file"
  leftovers "$tmp"
  ls -A "$tmp" | grep -q '\.glb\.' && fail "a temporary file was left: $(ls -A "$tmp")"
}

# gltf NODES TRIANGLES chain|flat|group [points]: a glTF model of one mesh
# of TRIANGLES triangles (or three times as many points), held by the last
# of NODES nested nodes (chain), by each of NODES nodes side by side
# (flat), or by each of NODES nodes that one node below the root holds
# (group).
gltf() {
  printf '{"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":['
  if [ "$3" = flat ]; then seq -s, 0 $(($1 - 1)) | tr -d '\n'; else printf 0; fi
  printf ']}],"nodes":['
  if [ "$3" = group ]; then
    printf '{"children":[1]},{"children":['
    seq -s, 2 $(($1 + 1)) | tr -d '\n'
    printf ']},'
  fi
  i=0
  while [ $i -lt "$1" ]; do
    [ $i -gt 0 ] && printf ,
    if [ "$3" != chain ] || [ $i -eq $(($1 - 1)) ]; then printf '{"mesh":0}'; else printf '{"children":[%d]}' $((i + 1)); fi
    i=$((i + 1))
  done
  printf '],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"mode":%d}]}],"buffers":[' \
    "$([ "${4:-}" = points ] && echo 0 || echo 4)"
  printf '{"byteLength":36,"uri":"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA"},'
  printf '{"byteLength":%d,"uri":"data:application/octet-stream;base64,' $((6 * $2))
  yes AAABAAIA | head -n "$2" | tr -d '\n'
  printf '"}],"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":1,"byteLength":%d}],"accessors":[' $((6 * $2))
  printf '{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},'
  printf '{"bufferView":1,"componentType":5123,"count":%d,"type":"SCALAR"}]}\n' $((3 * $2))
}

# The deepest node tree an archive holds converts; one node more is refused,
# and so are models past each size limit, with meshes used by many nodes:
# 110 million triangles (past what a message stores), 29 million under one
# node below the root (past a nested message's size), and 18 million points
# (past a plain file, and expanding too much for a compact one). Each before
# anything is built, with the limit and what to do.
case_limits() {
  gltf 254 1 chain >"$tmp/deepest.gltf"
  "$convert" "$tmp/deepest.gltf" "$tmp/deepest.archive" 2>"$tmp/err" || fail "254 nodes deep: $(cat "$tmp/err")"
  "$check" "$tmp/deepest.gltf" "$tmp/deepest.archive" >/dev/null || fail "254 nodes deep"
  gltf 255 1 chain >"$tmp/deeper.gltf"
  gltf 11000 10000 flat >"$tmp/large.gltf"
  gltf 2900 10000 group >"$tmp/nested.gltf"
  gltf 600 10000 flat points >"$tmp/cloud.gltf"
  printf old >"$tmp/old.archive"
  while IFS='|' read -r model pattern; do
    "$convert" "$tmp/$model.gltf" "$tmp/old.archive" 2>"$tmp/err"
    status=$?
    refused "$model" "^skorrel-convert: .*/$model\\.gltf: cannot archive: $pattern"
    [ "$(cat "$tmp/old.archive")" = old ] || fail "$model: the old archive was touched"
  done <<TABLE
deeper|its node tree is 255 levels deep, and an archive nests at most 254 levels of nodes above a mesh: collapse the tree, .+
large|its archive would take 4[0-9]{3}\\.[0-9] MB in memory, and a message holds at most 4294\\.9 MB \\(about 107\\.4 million triangles\\): split the model .+
nested|its node '.*' would take 4[0-9]{3}\\.[0-9] MB as one message inside the archive, and one holds at most 4295\\.0 MB \\(about 28\\.[0-9] million triangles\\): split its meshes, .+
cloud|its archive would take 2[0-9]{3}\\.[0-9] MB, past the 2147\\.5 MB of a plain file, and its compact file would expand more than 8 times, which readers refuse: split the model .+
TABLE

  # A node whose matrix has a last row other than 0 0 0 1: refused, naming
  # it, unless the vertices stay in mesh space.
  gltf 1 1 flat | sed 's/{"mesh":0}/{"name":"lens","mesh":0,"matrix":[1,0,0,0.5,0,1,0,0,0,0,1,0,0,0,0,1]}/' \
    >"$tmp/lens.gltf"
  "$convert" "$tmp/lens.gltf" "$tmp/old.archive" 2>"$tmp/err"
  status=$?
  refused lens "^skorrel-convert: .*/lens\.gltf: cannot archive: node 'lens' has a projective transform, which a frame cannot carry: convert with --mesh-space .+"
  [ "$(cat "$tmp/old.archive")" = old ] || fail "lens: the old archive was touched"
  "$convert" --mesh-space "$tmp/lens.gltf" "$tmp/lens.archive" &&
    "$check" --mesh-space "$tmp/lens.gltf" "$tmp/lens.archive" >/dev/null || fail "lens in mesh space"
  leftovers "$tmp"
}

# Each case's status is that of its last check, so failures are counted
# instead; a case that is not defined is an error of its own.
case "$case" in
  models | replace | owner | sync | signal | limits | progress | export) ;;
  *) echo "test-convert.sh: unknown case '$case'" >&2; exit 2 ;;
esac
command -v "case_$case" >/dev/null || { echo "FAIL: no function case_$case" >&2; exit 1; }
"case_$case"
[ "$failures" -eq 0 ]
