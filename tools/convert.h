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

// An archive is one message, and a message holds at most this many bytes
// flattened (the 2 GiB limit of its body and header) ...
constexpr uint64 archivebytelimit = 0x7FFFFFFF;
// ... and nests at most this many levels: a node's aggregate, its mesh's
// aggregate and the faces take three, each level of nodes above one more.
constexpr int32 archivelevellimit = BMessage::kMaxNestingDepth;

// The size and depth of the archive convertscene's scene will have, found
// from the importer's tree alone, so that a model too large or too deep for
// an archive is refused before anything is built.
struct archiveextent {
    uint64 bytes = 0;       // flattened, in the plain form (the one the limit is on)
    int32  levels = 0;      // of nested messages, faces included
    int32  nodelevels = 0;  // of nodes, the root included
    uint64 triangles = 0;   // the most of them that fit in archivebytelimit
};
archiveextent measurearchive(const aiScene *scene);

#endif
