// SPDX-License-Identifier: MIT
// skorrel-convert: imports a 3-D model through the Open Asset Import
// Library and writes it as a flattened archive of a libSkorrel++ scene.
#include "cli.h"
#include "convert.h"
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
    "Usage: skorrel-convert MODEL ARCHIVE\n"
    "Imports a 3-D model (OBJ, STL, PLY, glTF, COLLADA, FBX, 3DS, OFF and the\n"
    "other formats the Open Asset Import Library reads) and writes it to ARCHIVE\n"
    "as a flattened libSkorrel++ scene: one aggregate for each node of the\n"
    "model, holding one aggregate for each of its meshes and then the aggregates\n"
    "of its child nodes. A mesh's faces become points, triangles and quads; a\n"
    "polygon of more sides is cut into a fan of triangles from its first vertex;\n"
    "lines are left out, and counted on standard error. Vertices are kept as\n"
    "the importer gives them, in each mesh's own space: node transforms are not\n"
    "applied.\n"
    "\n"
    "The archive is written to a temporary file beside ARCHIVE, synced, renamed\n"
    "over it when complete and its folder synced, so a failed run leaves no\n"
    "partial archive. ARCHIVE may be a new name, a regular file, whose mode (and\n"
    "owner, when run as root) the new archive keeps, or a symbolic link to one,\n"
    "whose target is replaced; anything else is refused. A model nested deeper\n"
    "or larger than an archive holds (254 levels of nodes, 2 GiB) is refused\n"
    "before it is converted. Progress is shown on standard error when it is a\n"
    "terminal, or for a model of more than 1000000 faces.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 on success; 1 when the model cannot be imported, holds no\n"
    "faces or passes an archive's limits, or the archive cannot be written; 2 on\n"
    "a usage error.\n";

int usageerror(const std::string &problem) { return ::usageerror(program, problem); }

int failure(const std::string &path, const std::string &problem) {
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

// Progress on standard error, one line for each tenth of the faces.
class progress {
  public:
    explicit progress(uint64 total) : total(total), shown(isatty(2) || total > progressfaces) {}

    void advance(uint64 faces) {
        done += faces;
        if (!shown || total == 0) return;
        int tenth = static_cast<int>(10 * done / total);
        if (tenth <= last) return;
        last = tenth;
        std::fprintf(stderr, "%s: %d%% of %llu faces\n", program, 10 * tenth,
                     static_cast<unsigned long long>(total));
    }

  private:
    static constexpr uint64 progressfaces = 1000000;
    uint64                  total, done = 0;
    bool                    shown;
    int                     last = 0;
};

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

uint64 countfaces(const aiScene *scene) {
    uint64 n = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) n += scene->mMeshes[m]->mNumFaces;
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> operands;
    bool                     optionsdone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsdone || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsdone = true;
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

    Assimp::Importer importer;
    const aiScene   *imported = importer.ReadFile(model, importflags);
    if (imported == nullptr || imported->mRootNode == nullptr)
        return failure(model, "cannot import: " + oneline(importer.GetErrorString()));
    std::string limit = toolarge(measurearchive(imported));
    if (!limit.empty()) return failure(model, "cannot archive: " + limit);
    progress  shown(countfaces(imported));
    converted scene = convertscene(imported, [&](uint64 faces) { shown.advance(faces); });
    if (scene.leaves == 0) return failure(model, "holds no points, triangles or quads");
    if (scene.lines > 0)
        std::fprintf(stderr, "%s: %s: %llu line%s left out\n", program, model.c_str(),
                     static_cast<unsigned long long>(scene.lines), scene.lines == 1 ? "" : "s");

    BMessage    message;
    std::string bytes, problem;
    // The limits were checked above, so what is left to fail is memory.
    if (scene.root->Archive(&message, true) != B_OK || message.Flatten(&bytes) != B_OK)
        return failure(model, "cannot archive the scene: out of memory");
    if (!replacefile(archive, bytes, &problem)) return failure(archive, problem);
    return ok;
}
