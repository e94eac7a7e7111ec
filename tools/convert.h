// SPDX-License-Identifier: MIT
// The scene skorrel-convert makes of an imported model.
#ifndef SKORREL_TOOLS_CONVERT_H
#define SKORREL_TOOLS_CONVERT_H

#include <Aggregate++.h>

#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <functional>
#include <memory>
#include <vector>

// What the importer is asked to do: check what it read, and nothing else,
// so that vertices and faces are the file's own. Triangulation is left to
// convertscene, which keeps quads.
constexpr unsigned importflags = aiProcess_ValidateDataStructure;

// The scene and everything it points to; the primitives live as long as it.
struct converted {
    aggregatef                              *root = nullptr;
    std::vector<std::unique_ptr<primitivef>> owned;
    uint64                                   leaves = 0;  // points, triangles and quads
    uint64                                   lines = 0;   // two-index faces, left out
};

// One aggregate for each node, depth first: first one aggregate for each
// mesh of the node, then the aggregates of its children. Each face of one,
// three or four indices becomes a point, triangle or quad with the mesh's
// vertices as they are; a face of more is cut into the fan (0, k, k + 1)
// from its first index. done is called with the faces of each mesh.
converted convertscene(const aiScene *scene, const std::function<void(uint64)> &done);

#endif
