// SPDX-License-Identifier: MIT
// skorrel-convert's other way: a rebuilt archive as a model file.
#ifndef SKORREL_TOOLS_EXPORTMODEL_H
#define SKORREL_TOOLS_EXPORTMODEL_H

#include <Aggregate++.h>

#include <assimp/scene.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// What a format holds: faces of three corners only (a quad is then the
// triangles (a, b, c) and (a, c, d)); points or not (STL holds none: they
// are left out); one name for all the meshes of a node (glTF's exporter
// joins them into one mesh), when each mesh goes into a node of its own,
// named as the mesh.
struct exportform {
    bool splitquads = false, points = true, meshnodes = false;
};
exportform formof(const std::string &id);

// What the model holds of the archive, and what it could not.
struct exportcounts {
    uint64 leaves = 0;         // points, triangles and quads the model holds
    uint64 pointsleftout = 0;  // by a format that holds none
    uint64 unknown = 0;        // members of kinds the library does not know, left out
};

// The "Name" of each primitive of a rebuilt scene that has one, read from
// the archive it was rebuilt from, so that the archive can be freed before
// the model is made; and the members its reader did not rebuild (those of
// a nested aggregate from one of a kind it does not know on).
struct archivenames {
    std::unordered_map<const primitivef *, std::string> of;
    uint64                                              skipped = 0;
    uint64 leaves = 0;  // every member not an aggregate
};
archivenames namesof(primitivef *root, BMessage *archive);

// The rebuilt scene as the importer library's scene, for its exporters.
// An aggregate that holds only points, triangles and quads is a mesh of
// the node of the aggregate around it, named by its "Name"; every other
// aggregate is a node, named by its "Name", its own points and faces a
// mesh of its own named as the node. A mesh holds either points or faces
// (triangles and quads), so an aggregate of both gives two; its vertices
// are shared by the faces that have the same bits. The scene takes the
// format's form. done gets the fraction of the leaves added.
std::unique_ptr<aiScene> scenefromarchive(primitivef *root, const archivenames &names,
                                          const exportform &form, exportcounts *counts,
                                          const std::function<void(double)> &done);

// The exporter for a model file: formatid when not empty, otherwise the
// first exporter whose extension is the path's (so .gltf is glTF 2), or
// its binary form where it has one (.ply and .stl are binary PLY and STL).
// False with the reason, and the extensions known, in problem.
bool findexporter(const std::string &path, const std::string &formatid, std::string *id,
                  std::string *problem);

// The files of an export, by path, in the order they are to be written:
// those the model refers to first, the model last.
using modelfiles = std::vector<std::pair<std::string, std::string>>;

// Exports the scene to path in the exporter's format, into memory: the
// model, and any file it refers to, as a glTF's buffer or an OBJ's
// materials, named by the exporter beside it. Nothing is written.
bool exportmodel(const aiScene &scene, const std::string &id, const std::string &path,
                 modelfiles *files, std::string *problem);

// Writes each file as replacefile (output.h) writes, in order, so that a failed
// export leaves no model (the files before it stay if its own write
// fails). done gets the fraction of the bytes written.
bool writefiles(const modelfiles &files, std::string *problem,
                const std::function<void(double)> &done);

#endif
