// SPDX-License-Identifier: MIT
// Checks an archive skorrel-convert wrote against the importer's own reading:
//   convert-check MODEL ARCHIVE [OBJ]
// The rebuilt scene's points, triangles and quads must hold the importer's
// vertices bit for bit, in the order of the model's node tree; and the
// faces the importer reads from OBJ (skorrel-inspect's export of ARCHIVE)
// must be the same faces.
#include "SceneTree.h"
#include "convert.h"

#include <Message.h>

#include <assimp/Importer.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A face as the bits of its vertices' coordinates, in order.
using face = std::vector<uint32>;

uint32 bitsof(float f) {
    uint32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

void addvertex(face *f, float x, float y, float z) {
    f->push_back(bitsof(x));
    f->push_back(bitsof(y));
    f->push_back(bitsof(z));
}

face vertices(const aiMesh *mesh, std::initializer_list<unsigned> indices) {
    face f;
    for (unsigned i : indices)
        addvertex(&f, mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mVertices[i].z);
    return f;
}

// The importer's faces as the converter must lay them out: a polygon of
// more than four sides as a fan, lines left out.
void modelfaces(const aiScene *scene, const aiNode *node, std::vector<face> *out) {
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        const aiMesh *mesh = scene->mMeshes[node->mMeshes[m]];
        for (unsigned k = 0; k < mesh->mNumFaces; ++k) {
            const aiFace   &f = mesh->mFaces[k];
            const unsigned *i = f.mIndices;
            if (f.mNumIndices == 1) out->push_back(vertices(mesh, {i[0]}));
            if (f.mNumIndices == 3) out->push_back(vertices(mesh, {i[0], i[1], i[2]}));
            if (f.mNumIndices == 4) out->push_back(vertices(mesh, {i[0], i[1], i[2], i[3]}));
            for (unsigned j = 1; f.mNumIndices > 4 && j + 1 < f.mNumIndices; ++j)
                out->push_back(vertices(mesh, {i[0], i[j], i[j + 1]}));
        }
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c) modelfaces(scene, node->mChildren[c], out);
}

// Every face of every mesh, in whatever tree the importer built.
void allfaces(const aiScene *scene, std::vector<face> *out) {
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh *mesh = scene->mMeshes[m];
        for (unsigned k = 0; k < mesh->mNumFaces; ++k) {
            face f;
            for (unsigned j = 0; j < mesh->mFaces[k].mNumIndices; ++j) {
                const aiVector3D &v = mesh->mVertices[mesh->mFaces[k].mIndices[j]];
                addvertex(&f, v.x, v.y, v.z);
            }
            out->push_back(f);
        }
    }
}

void scenefaces(primitivef *p, std::vector<face> *out, long *aggregates) {
    const shape s = shapeof(p);
    if (const aggregatef *a = s.aggregate) {
        *aggregates += 1;
        for (int32 i = 0; i < a->CountItems(); ++i) scenefaces(memberat(a, i), out, aggregates);
        return;
    }
    face f;
    for (int i = 0; i < s.count; ++i) addvertex(&f, s.coords[i].x, s.coords[i].y, s.coords[i].z);
    out->push_back(f);
}

// The levels of messages the archive of p nests, p's own included.
int32 levelsof(primitivef *p) {
    const aggregatef *a = shapeof(p).aggregate;
    int32             deepest = 0;
    for (int32 i = 0; a != nullptr && i < a->CountItems(); ++i)
        deepest = std::max(deepest, levelsof(memberat(a, i)));
    return 1 + deepest;
}

long nodesandmeshes(const aiNode *node) {
    long n = 1 + node->mNumMeshes;
    for (unsigned c = 0; c < node->mNumChildren; ++c) n += nodesandmeshes(node->mChildren[c]);
    return n;
}

int fail(const char *what, const char *path) {
    std::fprintf(stderr, "FAIL: %s: %s\n", path, what);
    return 1;
}

// The "v" lines of the OBJ file, read with a correctly rounded parser.
std::vector<uint32> objvertices(const char *path) {
    std::ifstream       in(path);
    std::string         line;
    std::vector<uint32> bits;
    while (std::getline(in, line)) {
        if (line.compare(0, 2, "v ") != 0) continue;
        const char *p = line.c_str() + 2;
        for (int k = 0; k < 3; ++k) {
            char *end = nullptr;
            bits.push_back(bitsof(std::strtof(p, &end)));
            p = end;
        }
    }
    return bits;
}

// The importer's own number parser is not correctly rounded: it may read a
// shortest round-trip number one unit in the last place away. So the text
// is checked to be exact with strtof, and the importer's faces to be the
// same faces, in order, with every coordinate within that unit.
bool within1ulp(uint32 a, uint32 b) {
    if ((a ^ b) >> 31 != 0) return a == b || ((a | b) & 0x7FFFFFFF) == 0;
    return (a > b ? a - b : b - a) <= 1;
}

bool sameexport(const char *obj, const std::vector<face> &scene) {
    std::vector<uint32> exact;
    for (const face &f : scene) exact.insert(exact.end(), f.begin(), f.end());
    bool same = true;
    if (objvertices(obj) != exact) same = fail("the OBJ text does not read back bit for bit", obj);
    Assimp::Importer importer;
    const aiScene   *read = importer.ReadFile(obj, importflags);
    if (read == nullptr) return fail("the importer cannot read the OBJ export", obj) == 0;
    std::vector<face> back;
    allfaces(read, &back);
    bool faces = back.size() == scene.size();
    for (size_t i = 0; faces && i < back.size(); ++i) {
        faces = back[i].size() == scene[i].size();
        for (size_t k = 0; faces && k < back[i].size(); ++k)
            faces = within1ulp(back[i][k], scene[i][k]);
    }
    if (!faces) same = fail("the importer reads other faces from the export", obj);
    return same;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL ARCHIVE [OBJ]\n", argv[0]);
        return 2;
    }
    Assimp::Importer importer;
    const aiScene   *model = importer.ReadFile(argv[1], importflags);
    if (model == nullptr) return fail("the importer cannot read the model", argv[1]);
    std::vector<face> wanted;
    modelfaces(model, model->mRootNode, &wanted);

    std::ifstream in(argv[2], std::ios::binary);
    std::string   bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BMessage      message;
    if (message.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size())) != B_OK)
        return fail("not a flattened message", argv[2]);
    primitivef       *scene = aggregatef::Instantiate(&message);
    std::vector<face> got;
    long              aggregates = 0;
    scenefaces(scene, &got, &aggregates);
    int32 levels = levelsof(scene);
    freetree(scene);

    int status = 0;
    // The extent the limits are checked on, before converting, must be the
    // archive's own, or a model that fits could be refused.
    archiveextent extent = measurearchive(model);
    if (extent.bytes != static_cast<uint64>(message.FlattenedSize(1)) || extent.levels != levels)
        status = fail("its size or depth is not the one measured before converting", argv[2]);
    if (aggregates != nodesandmeshes(model->mRootNode))
        status = fail("not one aggregate for each node and each of its meshes", argv[2]);
    if (got != wanted) status = fail("the vertices differ from the importer's", argv[2]);
    if (argc == 4 && !sameexport(argv[3], got)) status = 1;
    if (status == 0)
        std::printf("%s: %zu faces, %ld aggregates, the same bits\n", argv[1], wanted.size(),
                    aggregates);
    return status;
}
