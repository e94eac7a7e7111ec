// SPDX-License-Identifier: MIT
// Uses vectors and a frame alone, none of the platform layer: a program
// like this one starts from an installed prefix without LD_LIBRARY_PATH,
// even when the linker leaves the platform layer out of its needs. It names
// the headers bare, as programs written before the Skorrel++/ prefix do.
#include <Basis++.h>
#include <Skorrel++.h>

#include <cstdio>

int main() {
    // A quarter turn about z: the frame's x axis is the world's y axis.
    basisf  turn(vectorf(0, 1, 0), vectorf(-1, 0, 0), vectorf(0, 0, 1));
    vectorf v = vectorf(2, 0, 0) << turn;
    vectorf n = vectorf(1, 0, 0) & vectorf(0, 1, 0);
    std::printf("(2, 0, 0) in the turned frame is (%g, %g, %g); x cross y is (%g, %g, %g)\n", v.x,
                v.y, v.z, n.x, n.y, n.z);
    return v.x == 0 && v.y == 2 && v.z == 0 && n.z == 1 ? 0 : 1;
}
