// SPDX-License-Identifier: MIT
// skorrel-convert: imports a 3-D model through the Open Asset Import
// Library and writes it as a flattened archive of a libSkorrel++ scene.
#include "cli.h"
#include "convert.h"
#include "progress.h"
#include "replacefile.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

extern const char *const inspectversion;

namespace {

const char *const program = "skorrel-convert";

const char *const helptext =
    "Usage: skorrel-convert [--mesh-space] MODEL ARCHIVE\n"
    "Imports a 3-D model (OBJ, STL, PLY, glTF, COLLADA, FBX, 3DS, OFF and the\n"
    "other formats the Open Asset Import Library reads) and writes it to ARCHIVE\n"
    "as a flattened libSkorrel++ scene: one aggregate for each node of the\n"
    "model, holding one aggregate for each of its meshes and then the aggregates\n"
    "of its child nodes, each with the node's or mesh's name as a \"Name\" string.\n"
    "A mesh's faces become points, triangles and quads, a polygon of more sides\n"
    "the triangles of the importer's triangulation, and a mesh of vertices\n"
    "without faces (a point cloud) a point for each vertex; lines are left out,\n"
    "and counted on standard error. Each mesh is placed where its node puts it:\n"
    "the transforms from the root down are applied as a frame and a translation,\n"
    "so a mesh used by several nodes appears once at each. A mesh under a\n"
    "projective transform, which a frame cannot carry, is refused.\n"
    "\n"
    "The archive is written to a temporary file beside ARCHIVE, synced, renamed\n"
    "over it when complete and its folder synced, so a failed run leaves no\n"
    "partial archive. ARCHIVE may be a new name, a regular file, whose mode (and\n"
    "owner, when run as root) the new archive keeps, or a symbolic link to one,\n"
    "whose target is replaced; anything else is refused. A model nested deeper\n"
    "or larger than an archive holds (254 levels of nodes, 2 GiB) is refused\n"
    "before it is converted. A run of over a second shows its progress on\n"
    "standard error when that is a terminal; otherwise only errors and the count\n"
    "of lines left out go there.\n"
    "\n"
    "      --mesh-space keep each mesh's vertices as the model gives them, in the\n"
    "                   mesh's own space, without its nodes' transforms\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 on success; 1 when the model cannot be imported, holds no\n"
    "faces or passes an archive's limits, or the archive cannot be written; 2 on\n"
    "a usage error.\n";

int usageerror(const std::string &problem) { return ::usageerror(program, problem); }

// The progress line of the run, erased before an error is told.
progressline *line = nullptr;

int failure(const std::string &path, const std::string &problem) {
    if (line != nullptr) line->erase();
    std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), problem.c_str());
    return badfile;
}

// The importer's message on one line.
std::string oneline(std::string text) {
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? "the importer gives no reason" : text;
}

// A count with one decimal: "2147.5 MB", "14.0 million".
std::string tenths(uint64 count, double unit, const char *name) {
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(count) / unit, name);
    return text;
}

// Why an archive cannot hold the model, and what to do about it; empty
// when it can.
std::string toolarge(const archiveextent &a) {
    if (a.levels > archivelevellimit)
        return "its node tree is " + std::to_string(a.nodelevels) +
               " levels deep, and an archive nests at most " +
               std::to_string(archivelevellimit - (a.levels - a.nodelevels)) +
               " levels of nodes above a mesh: collapse the tree, for instance with "
               "'assimp export MODEL OUT -ptv', and convert that";
    if (a.bytes > archivebytelimit)
        return "its archive would take " + tenths(a.bytes, 1e6, "MB") + ", and one holds at most " +
               tenths(archivebytelimit, 1e6, "MB") + " (about " +
               tenths(a.triangles, 1e6, "million triangles") +
               "): split the model and convert each part";
    return "";
}

// The model at the path as an archive: imported, checked against the
// limits, archived, flattened and written.
int importtoarchive(const std::string &model, const std::string &archive,
                    const convertoptions &options) {
    progressline shown(program);
    line = &shown;
    shown.stage("importing", 0, 0.3);
    importedmodel imported;
    std::string   problem;
    if (!importmodel(model, &imported, &problem, [&](double done) { shown.update(done); }))
        return failure(model, "cannot import: " + oneline(problem));
    archiveextent extent = measurearchive(imported);
    std::string   limit = toolarge(extent);
    if (!limit.empty()) return failure(model, "cannot archive: " + limit);
    if (extent.leaves == 0) return failure(model, "holds no points, triangles or quads");

    shown.stage("archiving", 0.3, 0.7);
    BMessage message;
    uint64   archived = 0;
    auto     advance = [&](uint64 leaves) {
        archived += leaves;
        shown.update(static_cast<double>(archived) / static_cast<double>(extent.leaves));
    };
    if (!archivemodel(imported, options, extent, &message, &problem, advance))
        return failure(model, "cannot archive: " + problem);
    imported.importer.FreeScene();

    shown.stage("writing", 0.7, 0.85);
    std::string bytes;
    if (message.Flatten(&bytes) != B_OK)
        return failure(model, "cannot flatten the archive: out of memory");
    message.MakeEmpty();
    shown.stage("writing", 0.85, 1);
    if (!replacefile(archive, bytes, &problem, [&](double done) { shown.update(done); }))
        return failure(archive, problem);
    shown.erase();
    line = nullptr;
    if (extent.lines > 0)
        std::fprintf(stderr, "%s: %s: %llu line%s left out\n", program, model.c_str(),
                     static_cast<unsigned long long>(extent.lines), extent.lines == 1 ? "" : "s");
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> operands;
    convertoptions           options;
    bool                     optionsdone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsdone || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsdone = true;
        } else if (arg == "--mesh-space") {
            options.meshspace = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(helptext, stdout);
            return std::fflush(stdout) == 0 ? ok : badfile;
        } else if (arg == "-V" || arg == "--version") {
            std::printf("%s (libSkorrel++) %s\n", program, inspectversion);
            return std::fflush(stdout) == 0 ? ok : badfile;
        } else {
            return usageerror("unknown option '" + arg + "'");
        }
    }
    if (operands.size() != 2)
        return usageerror("a model and an archive file are needed, not " +
                          std::to_string(operands.size()) + " names");
    const std::string &model = operands[0], &archive = operands[1];
    if (samefile(model, archive))
        return usageerror("the archive would overwrite the model " + model);
    return importtoarchive(model, archive, options);
}
