// SPDX-License-Identifier: MIT
// A scene end to end: build a small house of quads and triangles in nested
// aggregates, map it through a frame and move it, archive it, flatten the
// archive to a file, read the file back, rebuild the scene, and show that
// both scenes match bit for bit. Also draws the scene before and after its
// transform as an SVG wireframe.
//
//   scene [archive-file [svg-file]]     defaults: scene.archive, scene.svg beside it
//
// Exits 0 when the rebuilt scene matches, 1 when it does not, 2 on a file error.
#include "SceneTree.h"  // shapeof, memberat, freetree: shared with the tests and tools

#include <Aggregate++.h>
#include <Message.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The kind as the listing names it: its class without the last letter.
std::string nameof(const shape &s) {
    if (s.description == nullptr) return "unknown";
    const char *classname = s.description->classname;
    return std::string(classname, std::strlen(classname) - 1);
}

void print(const primitivef *p, int depth) {
    const shape s = shapeof(p);
    std::printf("%*s%-9s", 2 * depth, "", nameof(s).c_str());
    for (int i = 0; i < s.count; ++i)
        std::printf(" (%g, %g, %g)", s.coords[i].x, s.coords[i].y, s.coords[i].z);
    if (const aggregatef *aggregate = s.aggregate) {
        std::printf(" of %d\n", int(aggregate->CountItems()));
        for (int32 i = 0; i < aggregate->CountItems(); ++i)
            print(memberat(aggregate, i), depth + 1);
    } else {
        std::printf("\n");
    }
}

// Same kinds in the same order, and the same bits in every vertex.
bool same(const primitivef *a, const primitivef *b) {
    const shape sa = shapeof(a), sb = shapeof(b);
    if (sa.kind != sb.kind) return false;
    const aggregatef *ga = sa.aggregate, *gb = sb.aggregate;
    if (ga == nullptr)
        return sa.count == 0 || std::memcmp(sa.coords, sb.coords, sizeof(vectorf) * sa.count) == 0;
    if (ga->CountItems() != gb->CountItems()) return false;
    for (int32 i = 0; i < ga->CountItems(); ++i)
        if (!same(memberat(ga, i), memberat(gb, i))) return false;
    return true;
}

// SVG: two panels of an orthographic view from above the x = y diagonal.

struct Polyline {
    std::string          colour, label;  // the label stands at the last point
    std::vector<vectorf> points;
    bool                 closed;
};

const char *colourof(primitivekind kind) {
    if (kind == primitivekind::point) return "#d62728";
    if (kind == primitivekind::triangle) return "#1f77b4";
    return "#2ca02c";
}

void outline(const primitivef *p, std::vector<Polyline> &lines) {
    const shape s = shapeof(p);
    if (const aggregatef *aggregate = s.aggregate) {
        for (int32 i = 0; i < aggregate->CountItems(); ++i) outline(memberat(aggregate, i), lines);
        return;
    }
    lines.push_back(
        {colourof(s.kind), "", std::vector<vectorf>(s.coords, s.coords + s.count), true});
}

void axes(vectorf origin, const vectorf (&axis)[3], const char *colour, const char *names,
          std::vector<Polyline> &lines) {
    for (int i = 0; i < 3; ++i)
        lines.push_back({colour, std::string(1, names[i]), {origin, origin + axis[i]}, false});
}

struct View {
    double scale, centre, top;
    double u(vectorf p) const { return centre + scale * 0.866 * (double(p.x) - p.y); }
    double v(vectorf p) const { return top - scale * (0.5 * (double(p.x) + p.y) + p.z); }
};

// The picture's layout, in SVG units: the titles' baseline, the room kept
// above the highest point for the axis labels, and the space under the
// lowest point before the legend.
constexpr double width = 900, scale = 32, titleline = 30, headroom = 28, legendgap = 40;

// The highest and lowest point of the lines, measured from a view's top.
void verticalextent(const std::vector<Polyline> &lines, double *high, double *low) {
    const View view{scale, 0, 0};
    for (const Polyline &line : lines)
        for (const vectorf &p : line.points) {
            *high = std::min(*high, view.v(p));
            *low = std::max(*low, view.v(p));
        }
}

// An arrowhead for the open lines (the axes) of each colour, pointing along them.
void arrowheads(std::FILE *svg, const char *const (&colours)[2]) {
    std::fprintf(svg, "<defs>\n");
    for (const char *colour : colours)
        std::fprintf(svg,
                     "<marker id='arrow%s' viewBox='0 0 10 10' refX='7' refY='5' "
                     "markerWidth='4' markerHeight='4' orient='auto'>"
                     "<path d='M0,0 L10,5 L0,10 z' fill='%s'/></marker>\n",
                     colour + 1, colour);
    std::fprintf(svg, "</defs>\n");
}

void drawpanel(std::FILE *svg, const std::vector<Polyline> &lines, const View &view,
               const char *title) {
    std::fprintf(svg, "<text x='%.0f' y='%.0f' font-size='16' text-anchor='middle'>%s</text>\n",
                 view.centre, titleline, title);
    for (const Polyline &line : lines) {
        const vectorf last = line.points.back();
        if (line.points.size() == 1) {
            std::fprintf(svg, "<circle cx='%.2f' cy='%.2f' r='4' fill='%s'/>\n", view.u(last),
                         view.v(last), line.colour.c_str());
            continue;
        }
        if (line.closed)
            std::fprintf(svg, "<polygon fill='none' stroke='%s' stroke-width='1.5' points='",
                         line.colour.c_str());
        else
            std::fprintf(svg,
                         "<polyline fill='none' stroke='%s' stroke-width='2.5' "
                         "marker-end='url(#arrow%s)' points='",
                         line.colour.c_str(), line.colour.c_str() + 1);
        for (const vectorf &p : line.points) std::fprintf(svg, "%.2f,%.2f ", view.u(p), view.v(p));
        std::fprintf(svg, "'/>\n");
        if (!line.label.empty())
            std::fprintf(svg, "<text x='%.2f' y='%.2f' font-size='14' fill='%s'>%s</text>\n",
                         view.u(last) + 6, view.v(last) - 6, line.colour.c_str(),
                         line.label.c_str());
    }
}

// Each panel starts just under its title; the legend follows the lower one.
bool writesvg(const char *path, const std::vector<Polyline> &before,
              const std::vector<Polyline> &after) {
    double high0 = 0, low0 = 0, high1 = 0, low1 = 0;
    verticalextent(before, &high0, &low0);
    verticalextent(after, &high1, &low1);
    const double top0 = titleline + headroom - high0, top1 = titleline + headroom - high1;
    const double legend = std::max(top0 + low0, top1 + low1) + legendgap;
    const double height = legend + 24;
    std::FILE   *svg = std::fopen(path, "w");
    if (svg == nullptr) return false;
    std::fprintf(svg,
                 "<svg xmlns='http://www.w3.org/2000/svg' width='%.0f' height='%.0f' "
                 "viewBox='0 0 %.0f %.0f' font-family='sans-serif'>\n"
                 "<rect width='%.0f' height='%.0f' fill='white'/>\n",
                 width, height, width, height, width, height);
    const char *const axiscolours[2] = {"#999999", "#ff7f0e"};
    arrowheads(svg, axiscolours);
    drawpanel(svg, before, {scale, width / 4, top0}, "before: as built");
    drawpanel(svg, after, {scale, 3 * width / 4, top1},
              "after: mapped through the frame, then moved");
    const char *legendentries[][2] = {{"#2ca02c", "quad"},
                                      {"#1f77b4", "triangle"},
                                      {"#d62728", "point"},
                                      {axiscolours[0], "world axes x y z"},
                                      {axiscolours[1], "frame axes e f g"}};
    for (int i = 0; i < 5; ++i) {
        const int x = 60 + 160 * i;
        std::fprintf(svg, "<rect x='%d' y='%.0f' width='14' height='14' fill='%s'/>", x,
                     legend - 12, legendentries[i][0]);
        std::fprintf(svg, "<text x='%d' y='%.0f' font-size='13'>%s</text>\n", x + 20, legend,
                     legendentries[i][1]);
    }
    std::fprintf(svg, "</svg>\n");
    return std::fclose(svg) == 0;
}

bool writefile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), bytes.size());
    return bool(out.flush());
}

bool readfile(const std::string &path, std::string &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char **argv) {
    const std::string archivepath = argc > 1 ? argv[1] : "scene.archive";
    const size_t      slash = archivepath.rfind('/');
    const std::string svgpath =
        argc > 2
            ? argv[2]
            : (slash == std::string::npos ? "" : archivepath.substr(0, slash + 1)) + "scene.svg";

    // A house: a floor, four walls, a roof of two slopes and two gables, a lamp.
    const vectorf a(1, 1, 0), b(5, 1, 0), c(5, 4, 0), d(1, 4, 0);
    const vectorf up(0, 0, 2), ridge0(1, 2.5f, 3.2f), ridge1(5, 2.5f, 3.2f);
    quadf         floor(a, b, c, d);
    quadf         south(a, b, b + up, a + up), east(b, c, c + up, b + up);
    quadf         north(c, d, d + up, c + up), west(d, a, a + up, d + up);
    quadf         slope0(a + up, b + up, ridge1, ridge0), slope1(c + up, d + up, ridge0, ridge1);
    trianglef     gable0(d + up, a + up, ridge0), gable1(b + up, c + up, ridge1);
    pointf        lamp(vectorf(3, 2.5f, 4));

    aggregatef walls, roof, house, scene;
    walls << &south;
    walls << &east;
    walls << &north;
    walls << &west;
    roof << &slope0;
    roof << &slope1;
    roof << &gable0;
    roof << &gable1;
    house << &walls;
    house << &roof;
    scene << &floor;
    scene << &house;
    scene << &lamp;

    const vectorf         world[3] = {vectorf(3, 0, 0), vectorf(0, 3, 0), vectorf(0, 0, 3)};
    std::vector<Polyline> before, after;
    axes(vectorf(), world, "#999999", "xyz", before);  // first, so drawn under the geometry
    outline(&scene, before);

    // Turned by about 24 degrees about z and shrunk a little, the height stretched by half.
    const basisf  frame(vectorf(0.9f, 0.4f, 0), vectorf(-0.4f, 0.9f, 0), vectorf(0, 0, 1.5f));
    const vectorf offset(1, -1.5f, 0);
    scene.transform(frame);
    scene.translate(offset);
    axes(vectorf(), world, "#999999", "xyz", after);
    axes(offset, {3 * frame.e, 3 * frame.f, 3 * frame.g}, "#ff7f0e", "efg", after);
    outline(&scene, after);

    BMessage    archive;
    std::string bytes;
    if (scene.Archive(&archive, true) != B_OK || archive.Flatten(&bytes) != B_OK ||
        !writefile(archivepath, bytes)) {
        std::fprintf(stderr, "scene: cannot write %s\n", archivepath.c_str());
        return 2;
    }
    std::string readback;
    BMessage    restored;
    if (!readfile(archivepath, readback) || restored.Unflatten(readback) != B_OK) {
        std::fprintf(stderr, "scene: cannot read an archive back from %s\n", archivepath.c_str());
        return 2;
    }
    primitivef *rebuilt = aggregatef::Instantiate(&restored);

    std::printf("scene, mapped and moved:\n");
    print(&scene, 1);
    std::printf("\nrebuilt from %s (%zu bytes):\n", archivepath.c_str(), readback.size());
    print(rebuilt, 1);
    const bool match = same(&scene, rebuilt);
    std::printf("\n%s\n", match
                              ? "match: the same kinds in the same order, every vertex bit for bit"
                              : "MISMATCH: the rebuilt scene differs");
    freetree(rebuilt);

    if (!writesvg(svgpath.c_str(), before, after)) {
        std::fprintf(stderr, "scene: cannot write %s\n", svgpath.c_str());
        return 2;
    }
    std::printf("wireframe before and after: %s\n", svgpath.c_str());
    return match ? 0 : 1;
}
