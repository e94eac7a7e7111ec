// SPDX-License-Identifier: MIT
// A large archive for measuring the inspector, and what the library alone
// takes to read it:
//   large-archive write FILE TRIANGLES [MESHES]
//       writes a scene of about TRIANGLES triangles as skorrel-convert lays a
//       model out (a root, a named node aggregate for each mesh, a named mesh
//       aggregate of faces), each mesh a grid whose triangles share vertices
//   large-archive read FILE
//       reads FILE, unflattens it and rebuilds the scene with Instantiate,
//       then prints the seconds that took and the peak resident memory
#include "SceneTree.h"

#include <Aggregate++.h>
#include <Message.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

// A grid of side by side quads, each cut into two triangles, in the plane
// z = k, so that neighbouring triangles share their corners bit for bit.
void addgrid(aggregatef *mesh, std::vector<std::unique_ptr<trianglef>> *owned, long triangles,
             int k) {
    const long side = std::max(1L, static_cast<long>(std::sqrt(double(triangles) / 2)));
    for (long n = 0; 2 * n < triangles; ++n) {
        const float   x = float(n % side) * 0.5f, y = float(n / side) * 0.5f, z = float(k);
        const vectorf a(x, y, z), b(x + 0.5f, y, z), c(x + 0.5f, y + 0.5f, z), d(x, y + 0.5f, z);
        owned->emplace_back(new trianglef(a, b, c));
        *mesh << owned->back().get();
        if (2 * n + 1 < triangles) {
            owned->emplace_back(new trianglef(a, c, d));
            *mesh << owned->back().get();
        }
    }
}

int write(const char *path, long triangles, int meshes) {
    BMessage root;
    root.AddString("GType", "AGGREGATE");
    root.AddString("Name", "large");
    for (int k = 0; k < meshes; ++k) {
        aggregatef                              mesh;
        std::vector<std::unique_ptr<trianglef>> owned;
        addgrid(&mesh, &owned, triangles / meshes, k);
        BMessage meshmessage(kinds::kSubelementWhat);
        mesh.Archive(&meshmessage, true);
        meshmessage.AddString("Name", "grid " + std::to_string(k));
        BMessage node(kinds::kSubelementWhat);
        node.AddString("GType", "AGGREGATE");
        node.AddString("Name", "node " + std::to_string(k));
        node.AddMessage("Subelements", &meshmessage);
        node.AddInt32("Number", 1);
        root.AddMessage("Subelements", &node);
    }
    root.AddInt32("Number", meshes);
    std::string bytes;
    if (root.Flatten(&bytes) != B_OK) return 1;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.flush() ? 0 : 1;
}

int read(const char *path) {
    const auto    start = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    std::string   bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BMessage      message;
    if (message.Unflatten(bytes) != B_OK) return 1;
    std::string().swap(bytes);
    primitivef  *scene = aggregatef::Instantiate(&message);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("read, Unflatten, Instantiate: %.2f s, peak %ld MB\n", seconds,
                usage.ru_maxrss / 1024);
    freetree(scene);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "write") == 0)
        return write(argv[2], std::atol(argv[3]), argc > 4 ? std::atoi(argv[4]) : 1);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0) return read(argv[2]);
    std::fprintf(stderr, "usage: %s write FILE TRIANGLES [MESHES] | read FILE\n", argv[0]);
    return 2;
}
