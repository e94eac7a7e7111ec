// SPDX-License-Identifier: MIT
// The model's node tree as nested aggregates of points, triangles and quads.
#include "convert.h"

namespace {

// The index is used unchecked and must be below the mesh's mNumVertices; the validation step in
// importflags checks that on import.
vectorf vertexof(const aiMesh *mesh, unsigned index) {
    const aiVector3D &v = mesh->mVertices[index];
    return vectorf(v.x, v.y, v.z);
}

// Ownership goes to c->owned and the raw pointer is only for linking. Each object has its own heap
// block, so the pointer stays good when the vector grows or the converted is moved.
template <typename T, typename... Args>
T *keep(converted *c, Args... args) {
    T *p = new T(args...);
    c->owned.emplace_back(p);
    return p;
}

void addface(converted *c, aggregatef *into, const aiMesh *mesh, const aiFace &face) {
    const unsigned *i = face.mIndices;
    switch (face.mNumIndices) {
        case 0:
            return;
        case 1:
            *into << keep<pointf>(c, vertexof(mesh, i[0]));
            break;
        case 2:
            c->lines += 1;
            return;
        case 3:
            *into << keep<trianglef>(c, vertexof(mesh, i[0]), vertexof(mesh, i[1]),
                                     vertexof(mesh, i[2]));
            break;
        case 4:
            *into << keep<quadf>(c, vertexof(mesh, i[0]), vertexof(mesh, i[1]),
                                 vertexof(mesh, i[2]), vertexof(mesh, i[3]));
            break;
        default:
            // Five indices give (0,1,2), (0,2,3) and (0,3,4): n - 2 triangles, counted here one by
            // one, so the return must skip the single count after the switch.
            for (unsigned k = 1; k + 1 < face.mNumIndices; ++k) {
                *into << keep<trianglef>(c, vertexof(mesh, i[0]), vertexof(mesh, i[k]),
                                         vertexof(mesh, i[k + 1]));
                c->leaves += 1;
            }
            return;
    }
    c->leaves += 1;
}

aggregatef *convertnode(converted *c, const aiScene *scene, const aiNode *node,
                        const std::function<void(uint64)> &done) {
    aggregatef *a = keep<aggregatef>(c);
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        const aiMesh *mesh = scene->mMeshes[node->mMeshes[m]];
        // A mesh without faces still gets its empty aggregate, and a mesh used by two nodes is
        // converted once for each.
        aggregatef   *faces = keep<aggregatef>(c);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) addface(c, faces, mesh, mesh->mFaces[f]);
        *a << faces;
        done(mesh->mNumFaces);
    }
    for (unsigned k = 0; k < node->mNumChildren; ++k)
        *a << convertnode(c, scene, node->mChildren[k], done);
    return a;
}

}  // namespace

// The scene must have a root node, since convertnode reads it at once.
converted convertscene(const aiScene *scene, const std::function<void(uint64)> &done) {
    converted c;
    c.root = convertnode(&c, scene, scene->mRootNode, done);
    return c;
}
