// SPDX-License-Identifier: MIT
// Builds a triangle, maps it through a frame, archives it into a message
// and rebuilds it: the smallest complete use of libSkorrel++.
#include <Skorrel++/Basis++.h>
#include <Skorrel++/Message.h>
#include <Skorrel++/Primitive++.h>
#include <Skorrel++/Skorrel++.h>

#include <cstdio>
#include <cstring>

int main() {
    // A frame turned a quarter turn about z: x goes to y, y to -x.
    basisf turn(vectorf(0, 1, 0), vectorf(-1, 0, 0), vectorf(0, 0, 1));

    trianglef triangle(vectorf(0, 0, 0), vectorf(1, 0, 0), vectorf(1, 1, 0));
    triangle.transform(turn);

    BMessage archive;
    triangle.Archive(&archive, true);
    primitivef      *copy = trianglef::Instantiate(&archive);
    const trianglef *rebuilt = static_cast<trianglef *>(copy);

    // The archive keeps every bit of every vertex, so compare bits, not values.
    bool same = std::memcmp(rebuilt->coords, triangle.coords, sizeof triangle.coords) == 0;
    for (const vectorf &v : rebuilt->coords) std::printf("(%g, %g, %g)\n", v.x, v.y, v.z);
    std::printf("frame right-handed: %s, archive round trip: %s\n",
                turn.righthanded() ? "yes" : "no", same ? "exact" : "DIFFERENT");
    delete copy;
    return same ? 0 : 1;
}
