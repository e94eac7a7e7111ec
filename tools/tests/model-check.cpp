// SPDX-License-Identifier: MIT
// What skorrel-inspect --info must say of a model's archive, from the
// importer's own reading of the model:
//   model-check MODEL
// prints the counts of points, triangles and quads as the info view's
// "kinds:" line gives them (without the aggregates), its "box:" line, and
// the name of the model's root node, which the converter gives the
// archive's root aggregate, as "root: NAME" (when it has one).
// Every mesh is counted once for each node that uses it; a face of one
// index is a point, of three a triangle, of four a quad, of n > 4 the n - 2
// triangles of a polygon, and lines are left out. The models must place
// their meshes with identity transforms, so that mesh space is the scene's.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>

namespace {

struct expected {
    unsigned long long points = 0, triangles = 0, quads = 0;
    bool               empty = true;
    float              lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool               moved = false;  // a mesh under a transform other than the identity
};

void addvertex(expected *e, const aiVector3D &v) {
    const float c[3] = {v.x, v.y, v.z};
    for (int k = 0; k < 3; ++k) {
        e->lo[k] = e->empty ? c[k] : std::min(e->lo[k], c[k]);
        e->hi[k] = e->empty ? c[k] : std::max(e->hi[k], c[k]);
    }
    e->empty = false;
}

void addmesh(expected *e, const aiMesh *mesh) {
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace  &face = mesh->mFaces[f];
        const unsigned n = face.mNumIndices;
        if (n == 0 || n == 2) continue;
        if (n == 1) e->points += 1;
        if (n == 3) e->triangles += 1;
        if (n == 4) e->quads += 1;
        if (n > 4) e->triangles += n - 2;
        for (unsigned i = 0; i < n; ++i) addvertex(e, mesh->mVertices[face.mIndices[i]]);
    }
}

void addnode(expected *e, const aiScene *scene, const aiNode *node, const aiMatrix4x4 &above) {
    const aiMatrix4x4 here = above * node->mTransformation;
    if (node->mNumMeshes > 0 && !here.IsIdentity()) e->moved = true;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) addmesh(e, scene->mMeshes[node->mMeshes[m]]);
    for (unsigned c = 0; c < node->mNumChildren; ++c) addnode(e, scene, node->mChildren[c], here);
}

std::string shortest(float value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string corner(const float c[3]) {
    return "(" + shortest(c[0]) + ", " + shortest(c[1]) + ", " + shortest(c[2]) + ")";
}

std::string count(unsigned long long n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MODEL\n", argv[0]);
        return 2;
    }
    Assimp::Importer importer;
    const aiScene   *scene = importer.ReadFile(argv[1], aiProcess_ValidateDataStructure);
    if (scene == nullptr) {
        std::fprintf(stderr, "FAIL: %s: the importer cannot read it\n", argv[1]);
        return 1;
    }
    expected e;
    addnode(&e, scene, scene->mRootNode, aiMatrix4x4());
    if (e.moved) {
        std::fprintf(stderr, "FAIL: %s: a node moves its meshes; pick another model\n", argv[1]);
        return 1;
    }
    std::string kinds;
    auto        add = [&](unsigned long long n, const char *one, const char *many) {
        if (n == 0) return;
        kinds += (kinds.empty() ? "" : ", ") + count(n, one, many);
    };
    add(e.points, "point", "points");
    add(e.triangles, "triangle", "triangles");
    add(e.quads, "quad", "quads");
    std::printf(
        "kinds: %s\nbox: %s\n", kinds.c_str(),
        e.empty ? "none (no finite vertex)" : (corner(e.lo) + " .. " + corner(e.hi)).c_str());
    if (scene->mRootNode->mName.length > 0)
        std::printf("root: %s\n", scene->mRootNode->mName.C_Str());
    return 0;
}
