// SPDX-License-Identifier: MIT
// skorrel-convert: imports a 3-D model through the Open Asset Import
// Library and writes it as a flattened archive of a libSkorrel++ scene.
#include "cli.h"
#include "convert.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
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
    "The archive is written to a temporary file beside ARCHIVE and renamed over\n"
    "it when complete, so a failed run leaves no partial archive. Progress is\n"
    "shown on standard error when it is a terminal, or for a model of more than\n"
    "1000000 faces.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 on success; 1 when the model cannot be imported or holds no\n"
    "faces, or the archive cannot be written; 2 on a usage error.\n";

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

// Why the model cannot be imported at all, before the importer is asked
// (which would say only that no reader suits the format); empty when it may be.
std::string unimportable(const std::string &model) {
    struct stat about;
    if (stat(model.c_str(), &about) != 0)
        return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISDIR(about.st_mode)) return "is a directory, not a model file";
    if (S_ISREG(about.st_mode) && about.st_size == 0) return "the file is empty";
    return "";
}

// Writes bytes to a new file beside path, then renames it over path; on any
// failure removes the new file and leaves path as it was.
bool writeatomically(const std::string &path, const std::string &bytes, std::string *problem) {
    std::string temporary = path + ".XXXXXX";
    int         fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *problem = std::string("cannot create a file beside it: ") + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a new file would have.
    mode_t mask = umask(0);
    umask(mask);
    bool   done = fchmod(fd, 0666 & ~mask) == 0;
    size_t written = 0;
    while (done && written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        done = n > 0;
        if (done) written += static_cast<size_t>(n);
    }
    int error = errno;
    done = done && fsync(fd) == 0;
    if (!done) error = errno;
    if (close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && std::rename(temporary.c_str(), path.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        unlink(temporary.c_str());
        *problem = std::string("cannot write: ") + std::strerror(error);
    }
    return done;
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
        return usageerror("a model and an archive file are needed; " +
                          std::to_string(operands.size()) +
                          (operands.size() == 1 ? " name was given" : " names were given"));
    const std::string &model = operands[0], &archive = operands[1];
    if (samefile(model, archive))
        return usageerror("the archive would overwrite the model " + model);
    const std::string unreadable = unimportable(model);
    if (!unreadable.empty()) return failure(model, unreadable);

    Assimp::Importer importer;
    const aiScene   *imported = importer.ReadFile(model, importflags);
    if (imported == nullptr || imported->mRootNode == nullptr)
        return failure(model, "cannot import: " + oneline(importer.GetErrorString()));
    progress  shown(countfaces(imported));
    converted scene = convertscene(imported, [&](uint64 faces) { shown.advance(faces); });
    if (scene.leaves == 0) return failure(model, "holds no points, triangles or quads");
    if (scene.lines > 0)
        std::fprintf(stderr, "%s: %s: %llu line%s left out\n", program, model.c_str(),
                     static_cast<unsigned long long>(scene.lines), scene.lines == 1 ? "" : "s");

    BMessage    message;
    std::string bytes, problem;
    if (scene.root->Archive(&message, true) != B_OK || message.Flatten(&bytes) != B_OK)
        return failure(archive, "cannot archive the scene");
    if (!writeatomically(archive, bytes, &problem)) return failure(archive, problem);
    return ok;
}
