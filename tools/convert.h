// SPDX-License-Identifier: MIT
// The archive skorrel-convert makes of an imported model.
#ifndef SKORREL_TOOLS_CONVERT_H
#define SKORREL_TOOLS_CONVERT_H

#include <Aggregate++.h>
#include <MessageFormat.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <functional>
#include <string>
#include <vector>

// An imported model as the converter takes it: checked by the importer; a
// mesh of vertices and no faces (a point cloud) given a point for each
// vertex; polygons of more than four corners cut into triangles by the
// importer's own triangulation, which follows a concave outline. That
// triangulation splits quads too, which an archive keeps, so the faces a
// triangulated mesh had before are kept beside it.
struct importedmodel {
    Assimp::Importer importer;
    const aiScene   *scene = nullptr;
    // For each mesh the triangulation changed (empty for the others): each
    // face's corner count, a quad's four indices after its count.
    std::vector<std::vector<unsigned>> before;
};

// Reads the model at path; false, with the importer's reason in problem,
// when it cannot. done gets the fraction of the reading done, 0 to 1.
bool importmodel(const std::string &path, importedmodel *model, std::string *problem,
                 const std::function<void(double)> &done);

struct convertoptions {
    // Each mesh's vertices as the model gives them, not placed by its nodes.
    bool meshspace = false;
};

// The nodes' transforms applied to a mesh's vertices: the axes of a node's
// matrix (the product of those from the root down, in double, each element
// rounded to float once) as a frame, then its translation, each step the
// library's own arithmetic (operator<< then operator+), one rounding per
// coordinate each. A step that is the identity (axes (1,0,0), (0,1,0),
// (0,0,1); a zero translation) is skipped, so the vertices of a node that
// does not move keep their bits, -0 included. A frame cannot carry a
// projective matrix (a last row other than 0 0 0 1): a mesh under one is
// refused rather than placed otherwise.
struct placement {
    basisf  axes;
    vectorf offset{0, 0, 0};
    bool    maps = false, moves = false;
    bool    projective = false;
};
placement placementof(const aiNode *node);
vectorf   placed(const placement &p, const aiVector3D &v);

// Calls face(corners, indices) for each face of the model's mesh as the
// archive takes it, in order: a point, a line (2, left out), a triangle or
// a quad, a polygon of more corners as the triangles it was cut into.
void eachface(const importedmodel &model, unsigned mesh,
              const std::function<void(unsigned, const unsigned *)> &face);

// An archive is one message, and what a message holds bounds it: the bytes
// it stores (a leaf that repeats a layout in its short form) ...
constexpr uint64 archivestoredlimit = kit::kMaxDataSize;
// ... the version-1 body of each message nested in it, whose header keeps
// its size in 32 bits ...
constexpr uint64 archivenestedlimit = kit::kMaxNestedSize;
// ... the file: version 2 (or 1) up to 2^31 - 1 bytes, past that version 3,
// the same compact bytes up to 2^32 - 1, when reading them back expands
// them within the bound readers keep ...
constexpr uint64 archiveplainlimit = INT32_MAX;
constexpr uint64 archivewidelimit = kit::kMaxWideSize;
// ... and nests at most this many levels: a node's aggregate, its mesh's
// aggregate and the faces take three, each level of nodes above one more.
constexpr int32 archivelevellimit = BMessage::kMaxNestingDepth;

// The size and depth of the archive archivemodel writes, and what it holds,
// found from the importer's tree alone, so that a model too large or too
// deep for an archive is refused before anything is built.
struct archiveextent {
    uint64 bytes = 0;   // flattened as version 1
    uint64 stored = 0;  // the most the message stores
    // The compact file's body, version 2's or 3's: the most and the least
    // it can take (a member aggregate may repeat its sibling's layout).
    uint64      compactmost = 0, compactleast = 0;
    uint64      nested = 0;      // the version-1 body of the largest nested aggregate
    std::string nestedof;        // whose it is: "mesh 'name'", "node 'name'"
    int32       levels = 0;      // of nested messages, faces included
    int32       nodelevels = 0;  // of nodes, the root included
    uint64      leaves = 0;      // points, triangles and quads, once for each time a mesh is used
    uint64      lines = 0;       // left out, counted as the leaves
    // The most triangles of one mesh that each limit lets through.
    uint64 storedtriangles = 0, nestedtriangles = 0, widetriangles = 0;
};
archiveextent measurearchive(const importedmodel &model);

// Writes the archive of the model into the empty message into: one
// aggregate for each node, depth first (first one aggregate for each of
// its meshes, of that mesh's points, triangles and quads, then those of
// its children), each with the node's or mesh's name as a "Name" string
// when it has one. The layout is the library's own aggregate archive with
// that one field more, which its reader ignores. A mesh used by several
// nodes is written once for each, at each node's place. extent is the
// model's, from measurearchive. done gets the number of points, triangles
// and quads written since its last call, every 65,536 and at each mesh's end.
// False with the reason in problem, and into empty, on failure.
bool archivemodel(const importedmodel &model, const convertoptions &options,
                  const archiveextent &extent, BMessage *into, std::string *problem,
                  const std::function<void(uint64)> &done);

#endif
