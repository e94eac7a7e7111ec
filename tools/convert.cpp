// SPDX-License-Identifier: MIT
// The model's node tree as nested aggregates of points, triangles and quads.
#include "convert.h"

#include <algorithm>

namespace {

vectorf vertexof(const aiMesh *mesh, unsigned index) {
    const aiVector3D &v = mesh->mVertices[index];
    return vectorf(v.x, v.y, v.z);
}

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

converted convertscene(const aiScene *scene, const std::function<void(uint64)> &done) {
    converted c;
    c.root = convertnode(&c, scene, scene->mRootNode, done);
    return c;
}

namespace {

// The primitives a mesh's faces become, as addface makes them.
struct facecounts {
    uint64 points = 0, triangles = 0, quads = 0;
};

facecounts countfaces(const aiMesh *mesh) {
    facecounts n;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        unsigned corners = mesh->mFaces[f].mNumIndices;
        if (corners == 1) n.points += 1;
        if (corners == 3) n.triangles += 1;
        if (corners == 4) n.quads += 1;
        if (corners > 4) n.triangles += corners - 2;
    }
    return n;
}

// The plain form's file header (magic and version) before the outermost body.
constexpr uint64 fileheader = 8;

uint64 bodyof(const primitivef &p) {
    BMessage m;
    p.Archive(&m, true);
    return static_cast<uint64>(m.FlattenedSize(1)) - fileheader;
}

// The bodies of the library's own archives, measured once rather than
// restated here, so that the figures follow its layout. An aggregate's
// body is that of an empty one, plus the list's field header once it has
// a member, plus each member's body and its 4-byte size.
struct bodysizes {
    uint64 point, triangle, quad, aggregate, list;
};

const bodysizes &sizes() {
    static const bodysizes s = [] {
        vectorf    o(0, 0, 0);
        pointf     p(o);
        trianglef  t(o, o, o);
        quadf      q(o, o, o, o);
        aggregatef empty, one;
        one << &t;
        bodysizes b{bodyof(p), bodyof(t), bodyof(q), bodyof(empty), 0};
        b.list = bodyof(one) - b.aggregate - 4 - b.triangle;
        return b;
    }();
    return s;
}

// A mesh's aggregate: its body and the levels it nests, faces included.
struct extent {
    uint64 body;
    int32  levels;
};

extent meshextent(const aiMesh *mesh) {
    const bodysizes &s = sizes();
    facecounts       n = countfaces(mesh);
    uint64           leaves = n.points + n.triangles + n.quads;
    if (leaves == 0) return {s.aggregate, 1};
    return {s.aggregate + s.list + n.points * (4 + s.point) + n.triangles * (4 + s.triangle) +
                n.quads * (4 + s.quad),
            2};
}

// A node's aggregate before its children: its meshes' aggregates.
extent nodeextent(const aiNode *node, const std::vector<extent> &meshes) {
    const bodysizes &s = sizes();
    extent           e{s.aggregate + (node->mNumMeshes + node->mNumChildren > 0 ? s.list : 0), 1};
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        const extent &mesh = meshes[node->mMeshes[m]];
        e.body += 4 + mesh.body;
        e.levels = std::max(e.levels, 1 + mesh.levels);
    }
    return e;
}

}  // namespace

// Walks the nodes with a stack of its own: a model may be nested deeper
// than the call stack would take, and is refused for it afterwards.
archiveextent measurearchive(const aiScene *scene) {
    std::vector<extent> meshes;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
        meshes.push_back(meshextent(scene->mMeshes[m]));
    struct open {
        const aiNode *node;
        unsigned      next;
        extent        e;
    };
    archiveextent     a;
    std::vector<open> stack{{scene->mRootNode, 0, nodeextent(scene->mRootNode, meshes)}};
    while (true) {
        a.nodelevels = std::max(a.nodelevels, static_cast<int32>(stack.size()));
        open &top = stack.back();
        if (top.next < top.node->mNumChildren) {
            const aiNode *child = top.node->mChildren[top.next++];
            stack.push_back({child, 0, nodeextent(child, meshes)});
            continue;
        }
        extent done = top.e;
        stack.pop_back();
        if (stack.empty()) {
            a.bytes = fileheader + done.body;
            a.levels = done.levels;
            break;
        }
        stack.back().e.body += 4 + done.body;
        stack.back().e.levels = std::max(stack.back().e.levels, 1 + done.levels);
    }
    const bodysizes &s = sizes();
    a.triangles = (archivebytelimit - fileheader - s.aggregate - s.list) / (4 + s.triangle);
    return a;
}
