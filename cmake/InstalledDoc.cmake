# SPDX-License-Identifier: MIT
# Writes a document as it is installed: flat in the doc folder, with the
# consumer example in examples/ beside it. So a link from a top-level file
# into docs/, or from a file of docs/ up to the top, loses that step:
#   cmake -DIN=docs/guide.md -DOUT=build/doc/guide.md -P cmake/InstalledDoc.cmake
file(READ "${IN}" text)
string(REPLACE "](docs/" "](" text "${text}")
string(REPLACE "](../" "](" text "${text}")
file(WRITE "${OUT}" "${text}")
