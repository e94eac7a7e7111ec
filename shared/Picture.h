// SPDX-License-Identifier: MIT
// A picture of trees of primitives as SVG, for the example and the
// inspector: panels side by side, each an isometric view from above the
// x = y diagonal (lengths along x, y and z drawn true), its faces filled and
// shaded by how they face the light, drawn far to near so that a solid
// reads as a solid, its points as dots, axes under the geometry, the
// bounding box of its finite vertices dashed over it, and one scale and
// legend for all panels. Built into those programs only; not installed.
#ifndef SKORREL_SHARED_PICTURE_H
#define SKORREL_SHARED_PICTURE_H

#include <Aggregate++.h>

#include <cstdio>
#include <string>
#include <vector>

// Three arrows from origin, labelled by the characters of names.
struct pictureaxes {
    vectorf     origin;
    vectorf     axis[3];
    std::string colour;  // "#rrggbb"
    std::string names;   // one character an axis
    std::string legend;  // what the legend calls them
};

struct picturepanel {
    std::string              title;
    const primitivef        *scene = nullptr;
    std::vector<pictureaxes> axes;  // none: the world axes, sized to the scene
};

// Writes the panels as one SVG document, all at one scale that fits the
// largest. Sorting the faces far to near costs n log n in their number.
// Primitives with a vertex that is not finite are left out. The caller
// checks the stream for write errors.
void drawpicture(std::FILE *out, const std::vector<picturepanel> &panels);

#endif
