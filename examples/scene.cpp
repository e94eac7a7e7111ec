// SPDX-License-Identifier: MIT
// A scene end to end: build a small house of quads and triangles in nested
// aggregates, map it through a frame and move it, archive it, flatten the
// archive to a file, read the file back, rebuild the scene, and show that
// both scenes match bit for bit. Also draws the scene before and after its
// transform as an SVG picture.
//
//   scene [archive-file [svg-file]]     defaults: scene.archive, scene.svg beside it
//
// Exits 0 when the rebuilt scene matches, 1 when it does not, 2 on a file error.
#include "Picture.h"    // drawpicture: shared with skorrel-inspect --svg
#include "SceneTree.h"  // shapeof, memberat, freetree: shared with the tests and tools

#include <Aggregate++.h>
#include <Message.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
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

// The scene before and after its transform, side by side, with the world's
// axes and, after, the frame's.
bool writesvg(const char *path, const primitivef *before, const primitivef *after,
              const std::vector<pictureaxes> &afteraxes) {
    std::FILE *svg = std::fopen(path, "w");
    if (svg == nullptr) return false;
    const pictureaxes world = {vectorf(),
                               {vectorf(3, 0, 0), vectorf(0, 3, 0), vectorf(0, 0, 3)},
                               "#999999",
                               "xyz",
                               "world axes x y z"};
    drawpicture(svg, {{"before: as built", before, {world}},
                      {"after: mapped through the frame, then moved", after, afteraxes}});
    const bool written = std::ferror(svg) == 0;
    return std::fclose(svg) == 0 && written;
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

    // The scene as built, kept for the picture.
    BMessage asbuilt;
    scene.Archive(&asbuilt, true);
    const std::unique_ptr<primitivef, void (*)(primitivef *)> before(
        aggregatef::Instantiate(&asbuilt), freetree);

    // Turned by about 24 degrees about z and shrunk a little, the height stretched by half.
    const basisf  frame(vectorf(0.9f, 0.4f, 0), vectorf(-0.4f, 0.9f, 0), vectorf(0, 0, 1.5f));
    const vectorf offset(1, -1.5f, 0);
    scene.transform(frame);
    scene.translate(offset);
    const std::vector<pictureaxes> afteraxes = {
        {vectorf(),
         {vectorf(3, 0, 0), vectorf(0, 3, 0), vectorf(0, 0, 3)},
         "#999999",
         "xyz",
         "world axes x y z"},
        {offset, {3 * frame.e, 3 * frame.f, 3 * frame.g}, "#ff7f0e", "efg", "frame axes e f g"}};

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

    if (!writesvg(svgpath.c_str(), before.get(), &scene, afteraxes)) {
        std::fprintf(stderr, "scene: cannot write %s\n", svgpath.c_str());
        return 2;
    }
    std::printf("picture before and after: %s\n", svgpath.c_str());
    return match ? 0 : 1;
}
