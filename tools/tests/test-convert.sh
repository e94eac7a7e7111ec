#!/bin/sh
# SPDX-License-Identifier: MIT
# Tests of skorrel-convert on models of the assimp-testmodels package:
#   test-convert.sh CONVERT CHECK INSPECT [MODELS-DIR]
# Each model is converted, checked bit for bit against the importer, exported
# with skorrel-inspect --obj and read back by the importer; then a file the
# importer cannot read must give one error line and leave no archive.
set -u
convert=$1 check=$2 inspect=$3 models=${4:-/usr/share/assimp/models}
if [ ! -d "$models" ]; then
  if [ -n "${CI:-}" ]; then
    echo "FAIL: no test models in $models (install assimp-testmodels)" >&2
    exit 1
  fi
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

# Quads, triangles, points, polygons of more sides, several meshes and nodes.
for model in OBJ/box.obj OBJ/testpoints.obj OBJ/concave_polygon.obj OBJ/spider.obj \
             PLY/cube.ply PLY/cube_binary.ply STL/Spider_binary.stl OFF/Cube.off \
             glTF2/BoxTextured-glTF/BoxTextured.gltf Collada/duck.dae; do
  [ -f "$models/$model" ] || { fail "$model is not in $models"; continue; }
  archive=$tmp/model.archive
  "$convert" "$models/$model" "$archive" 2>"$tmp/err" || { fail "$model: $(cat "$tmp/err")"; continue; }
  "$inspect" --obj "$tmp/model.obj" "$archive" || { fail "$model: skorrel-inspect --obj"; continue; }
  "$check" "$models/$model" "$archive" "$tmp/model.obj" || fail "$model"
done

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
ls "$tmp" | grep -q '\.archive\.' && fail "a temporary file was left: $(ls "$tmp")"

"$convert" --help | grep -q '^Usage: skorrel-convert MODEL ARCHIVE' || fail "--help"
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
[ "$failures" -eq 0 ]
