// SPDX-License-Identifier: MIT
// skorrel-convert: imports a 3-D model through the Open Asset Import
// Library and writes it as a flattened archive of a libSkorrel++ scene, or
// writes such an archive back as a model through the same library.
#include "cli.h"
#include "convert.h"
#include "exportmodel.h"
#include "progress.h"
#include "output.h"

#include "SceneTree.h"

#include <MessageFormat.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Converts between a 3-D model and a flattened archive, in the direction that the input's first
// bytes decide, whatever its extension. run parses the arguments and hands over to
// importtoarchive, which imports, measures, archives, flattens and writes, or to archivetomodel,
// which reads, unflattens, rebuilds, exports and writes. Each of the two frees one form of the
// scene as soon as the next is built, so the order of those steps bounds the memory a large model
// needs. Errors travel as exit codes returned through failure, which erases the progress line
// shared through the global line; exceptions end in main.
extern const char *const inspectversion;

namespace {

const char *const program = "skorrel-convert";

// The limits told here (254 levels, 107 and 28 million triangles, 4 GiB) are typed out, not taken
// from the constants toolarge compares with, so a changed limit has to be changed in this text
// too.
const char *const helptext =
    "Usage: skorrel-convert [--mesh-space] MODEL ARCHIVE\n"
    "       skorrel-convert [--format ID] ARCHIVE MODEL\n"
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
    "over it when complete and its folder synced, so a failed or interrupted\n"
    "run leaves no partial archive. ARCHIVE may be a new name, a regular file,\n"
    "whose mode (and owner, when run as root) the new archive keeps, or a\n"
    "symbolic link to one, whose target is replaced; a character device such\n"
    "as /dev/null is written in place, and anything else is refused.\n"
    "A model nested deeper or larger than an archive holds (254 levels of\n"
    "nodes; 4 GiB in memory, about 107 million triangles; 4 GiB as version 1\n"
    "for a mesh, or a node below the root, about 28 million triangles; a file\n"
    "of 4 GiB) is refused before it is converted. A run of over a second\n"
    "shows its progress on standard error when that is a terminal; otherwise\n"
    "only errors and the counts of what was left out go there.\n"
    "\n"
    "Given an archive (a file that starts as one does) and a model file, it\n"
    "writes the archive's scene as that model, in the format of its extension\n"
    "(.gltf and .glb: glTF 2; .ply and .stl: their binary forms; .obj, .dae,\n"
    ".fbx, .3ds, .x3d and the other formats the library exports) or of --format.\n"
    "Each aggregate of points, triangles and quads alone is a mesh of the node\n"
    "around it, every other aggregate a node, each named by its \"Name\"; in glTF\n"
    "and STL a quad is two triangles, and STL leaves points out. The model, and\n"
    "any file it refers to (a glTF's .bin, an OBJ's .mtl), is written as an\n"
    "archive is.\n"
    "\n"
    "      --mesh-space keep each mesh's vertices as the model gives them, in the\n"
    "                   mesh's own space, without its nodes' transforms\n"
    "      --format ID  write the model in the exporter's format ID (ply for text\n"
    "                   PLY, stl for text STL, objnomtl, gltf2, ...; a wrong ID\n"
    "                   lists them)\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 on success; 1 when the model cannot be imported, holds no\n"
    "faces or passes an archive's limits, when the archive is not valid or\n"
    "cannot be exported, or when the output cannot be written; 2 on a usage\n"
    "error.\n";

// The leading :: is needed: inside this namespace the plain name finds this one-argument function
// and looks no further, so the call with two arguments would not compile.
int usageerror(const std::string &problem) { return ::usageerror(program, problem); }

// The progress line of the run, erased before an error is told; set only
// while the line lives.
progress *line = nullptr;

// Points line at its own progress for as long as it lives, so failure can erase it from anywhere
// below. Only one may live at a time, since a second would take the pointer over and leave it null
// when it ends.
class runline {
  public:
    runline() { line = &shown; }
    // The body runs before the member shown is destroyed, so line is null before its target goes,
    // on a return and on an exception alike.
    ~runline() { line = nullptr; }
    // A copy would set line to null at its end while the first object still shows its progress.
    runline(const runline &) = delete;
    runline &operator=(const runline &) = delete;

    progress shown{"skorrel-convert"};
};

// Hands back badfile so that a caller can tell the error and leave in one return statement. line
// is null for errors found before a runline exists, such as an unreadable input or an unknown
// format ID.
int failure(const std::string &path, const std::string &problem) {
    if (line != nullptr) line->clear();
    std::fprintf(stderr, "%s: %s: %s\n", program, path.c_str(), problem.c_str());
    return badfile;
}

// The importer's message on one line.
std::string oneline(std::string text) {
    // Each break becomes a space first, so the trimming below removes trailing breaks as well:
    // "bad face\r\n" turns into "bad face" and two spaces, then "bad face". A text of nothing but
    // breaks ends up empty and gets the fallback.
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? "the importer gives no reason" : text;
}

// Why the model cannot be imported at all, before the importer is asked
// (which would say only that no reader suits the format); empty when it may be.
std::string unimportable(const std::string &model) {
    // run calls this before it knows which kind of file the input is, so an archive passes through
    // the same checks.
    struct stat about;
    if (stat(model.c_str(), &about) != 0)
        return std::string("cannot open: ") + std::strerror(errno);
    if (S_ISDIR(about.st_mode)) return "is a directory, not a model file";
    // Size 0 means empty only for a regular file; a pipe or a device reports 0 too and may still
    // have data to give.
    if (S_ISREG(about.st_mode) && about.st_size == 0) return "the file is empty";
    return "";
}

// A count with one decimal: "2147.5 MB", "14.0 million".
std::string tenths(uint64 count, double unit, const char *name) {
    // Room enough: the largest uint64 over 1e6 takes 16 characters, and the longest name used
    // here, with its space, 18 more. A longer name would be cut short, not overrun the buffer.
    char text[48];
    std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(count) / unit, name);
    return text;
}

// Why an archive cannot hold the model, and what to do about it; empty
// when it can.
std::string toolarge(const archiveextent &a) {
    // levels counts all the nesting and nodelevels the nodes alone, so their difference is what
    // the rest needs. With 302 levels, 300 of them nodes, the message offers the limit less 2, the
    // depth the user can really reach.
    if (a.levels > archivelevellimit)
        return "its node tree is " + std::to_string(a.nodelevels) +
               " levels deep, and an archive nests at most " +
               std::to_string(archivelevellimit - (a.levels - a.nodelevels)) +
               " levels of nodes above a mesh: collapse the tree, for instance with "
               "'assimp export MODEL OUT -ptv', and convert that";
    const std::string split = ": split the model and convert each part";
    // One nested message has its own bound, tested before the whole: splitting the meshes cures
    // it, while a model too large as a whole has to be split into parts.
    if (a.nested > archivenestedlimit)
        return "its " + a.nestedof + " would take " + tenths(a.nested, 1e6, "MB") +
               " as one message inside the archive, and one holds at most " +
               tenths(archivenestedlimit, 1e6, "MB") + " (about " +
               tenths(a.nestedtriangles, 1e6, "million triangles") +
               "): split its meshes, for instance with 'assimp export MODEL OUT.glb -slm -ptv', "
               "and convert that";
    if (a.stored > archivestoredlimit)
        return "its archive would take " + tenths(a.stored, 1e6, "MB") +
               " in memory, and a message holds at most " + tenths(archivestoredlimit, 1e6, "MB") +
               " (about " + tenths(a.storedtriangles, 1e6, "million triangles") + ")" + split;
    // At or under the plain limit the file needs no compact form, so the two checks below do not
    // apply.
    if (a.bytes <= archiveplainlimit) return "";
    // Both checks take the worse end of the estimated compact size: the most it may take against
    // the file limit here, the least against the expansion limit below, where a smaller body
    // expands more.
    const uint64 wide = kit::kHeaderSize + a.compactmost;
    if (wide > archivewidelimit)
        return "its archive file would take " + tenths(wide, 1e6, "MB") +
               ", and one holds at most " + tenths(archivewidelimit, 1e6, "MB") + " (about " +
               tenths(a.widetriangles, 1e6, "million triangles") + ")" + split;
    // Past version 2, the compact form alone holds it, which readers take
    // only when it expands at most 8 times (a cloud of points expands more).
    const uint64 body = a.bytes - kit::kHeaderSize;
    // With a factor of 8, a least compact size of 500 MB allows a body of 4000 MB plus the slack;
    // a body of 4800 MB is refused unless the slack covers the other 800.
    if (body > a.compactleast * kit::kExpansionFactor + kit::kExpansionSlack)
        return "its archive would take " + tenths(a.bytes, 1e6, "MB") + ", past the " +
               tenths(archiveplainlimit, 1e6, "MB") +
               " of a plain file, and its compact file would expand more than " +
               std::to_string(kit::kExpansionFactor) + " times, which readers refuse" + split;
    return "";
}

// What a run left out, on standard error when there is any: "2 lines left out".
void note(const std::string &path, uint64 count, const char *one, const char *many,
          const char *what) {
    // Does not erase the progress line itself, so callers clear it first. A count of 0 prints
    // nothing.
    if (count > 0)
        std::fprintf(stderr, "%s: %s: %llu %s %s\n", program, path.c_str(),
                     static_cast<unsigned long long>(count), count == 1 ? one : many, what);
}

// The model at the path as an archive: imported, checked against the
// limits, archived, flattened and written.
int importtoarchive(const std::string &model, const std::string &archive,
                    const convertoptions &options) {
    // Declared before the rest so that line is set for each failure below and the progress object
    // outlives the callbacks that refer to it.
    runline   run;
    progress &shown = run.shown;
    shown.step("importing", 0, 0.4);
    importedmodel imported;
    std::string   problem;
    if (!importmodel(model, &imported, &problem, [&](double done) { shown.done(done); }))
        return failure(model, "cannot import: " + oneline(problem));
    // Measured on the imported model, before any conversion, so one that cannot fit is refused
    // without the cost of archiving it.
    archiveextent extent = measurearchive(imported);
    std::string   limit = toolarge(extent);
    if (!limit.empty()) return failure(model, "cannot archive: " + limit);
    // Also keeps the division in advance below from having a zero divisor.
    if (extent.leaves == 0) return failure(model, "holds no points, triangles or quads");

    shown.step("archiving", 0.4, 0.75);
    BMessage message;
    uint64   archived = 0;
    // Gets the leaves archived since the last call, not a running total: of 200 leaves, calls with
    // 50 and then 100 show 0.25 and then 0.75.
    auto     advance = [&](uint64 leaves) {
        archived += leaves;
        shown.done(static_cast<double>(archived) / static_cast<double>(extent.leaves));
    };
    if (!archivemodel(imported, options, extent, &message, &problem, advance))
        return failure(model, "cannot archive: " + problem);
    // The message holds the geometry from here on; keeping the importer's scene through Flatten
    // would add its memory to that of the message and the bytes. The line count reported at the
    // end lives in extent, so it survives this.
    imported.importer.FreeScene();

    shown.step("writing", 0.75, 0.85);
    std::string    bytes;
    // Flatten returns a status, so running out of memory there is told here and not by the handler
    // in main. It reports no progress, hence a step of its own.
    const status_t flattened = message.Flatten(&bytes);
    if (flattened != B_OK)
        return failure(model,
                       std::string("cannot flatten the archive: ") +
                           (flattened == B_NO_MEMORY ? "out of memory" : status_text(flattened)));
    // Only the flat bytes are needed for the write.
    message.MakeEmpty();
    shown.step("writing", 0.85, 1);
    // Failures from here name the archive, as it is the output that failed; those above name the
    // model.
    if (!replacefile(archive, bytes, &problem, [&](double done) { shown.done(done); }))
        return failure(archive, problem);
    shown.clear();
    note(model, extent.lines, "line", "lines", "left out");
    return ok;
}

// The archive file's bytes; false with the reason in problem. The
// descriptor is closed however the read is left. A file larger than any
// archive is refused before its bytes are read.
bool readarchive(const std::string &path, std::string *bytes, std::string *problem) {
    // Its destructor runs after the return expression is evaluated, so closing the file cannot
    // disturb the errno that a message is made from.
    struct closer {
        int fd;
        ~closer() {
            if (fd >= 0) close(fd);
        }
    } file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status;
    // When open fails, fstat is not called, and errno is still that of open.
    if (file.fd < 0 || fstat(file.fd, &status) != 0)
        return *problem = std::string("cannot open: ") + std::strerror(errno), false;
    // Only for a regular file is st_size the length of what can be read, on which the bound and
    // the buffer below rest.
    if (!S_ISREG(status.st_mode)) return *problem = "not a regular file", false;
    // The bound is that of the version in the header, as the reader's.
    char       header[kit::kHeaderSize];
    // pread leaves the file offset at 0, so the loop below still reads from the first byte. A file
    // shorter than a header counts as not wide and is left for Unflatten to refuse.
    const bool wide = pread(file.fd, header, sizeof header, 0) == sizeof header &&
                      kit::Load32(header + 4) == kit::kWideVersion;
    const uint64 largest = wide ? archivewidelimit : archiveplainlimit;
    if (static_cast<uint64>(status.st_size) > largest)
        return *problem =
                   "not a valid archive: larger than the " + std::to_string(largest) + " bytes " +
                   (wide ? "a version-3 archive" : "an archive of version 1 or 2") + " holds",
               false;
    bytes->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        // read may give fewer bytes than asked for, so done moves on by what came and the rest is
        // asked for again. An interrupted call has read nothing and is simply repeated.
        ssize_t n = read(file.fd, &(*bytes)[done], bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return *problem = std::string("cannot read: ") + std::strerror(errno), false;
        if (n == 0) break;  // shorter than it was: read what is there
        done += static_cast<size_t>(n);
    }
    // Cuts off the zero bytes that resize put in, should the file have shrunk meanwhile. Bytes
    // added after fstat are not read.
    bytes->resize(done);
    return true;
}

// Whether the file starts as an archive does (docs/message-format.md).
bool isarchive(const std::string &path) {
    char magic[4] = {};
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer. A file that cannot be
    // opened counts as no archive, which leaves the importer to tell the reason.
    int  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ssize_t n = read(fd, magic, sizeof magic);
    close(fd);
    // The length is tested first: a file of under four bytes, or a failed read, is no archive.
    return n == sizeof magic && std::memcmp(magic, kit::kMagic, sizeof magic) == 0;
}

// A member of a kind the library does not know, kept in its place so that
// the rest of the outermost aggregate is read, and left out of the model.
class unknownmember : public primitivef {
  public:
    // It has no geometry, so there is nothing to move or draw.
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}
};

primitivef *keepunknown(BMessage *) { return new unknownmember; }

// The library's reader on the archive's message, as skorrel-inspect reads it.
primitivef *rebuild(BMessage *archive) {
    // A message without a "GType" string goes to the aggregate reader too, whatever else it holds.
    // If no members come of it, archivetomodel refuses it later for holding no leaves.
    if (!archive->HasData("GType", B_STRING_TYPE) || isgtype(archive, kinds::of<aggregatef>().tag))
        return new aggregatef(archive, keepunknown);
    // Null when the library does not know the kind; the caller has to test for it.
    return instantiateleaf(archive);
}

// The archive at the path as a model file, in the format formatid, or
// that of the model's extension.
int archivetomodel(const std::string &archive, const std::string &model,
                   const std::string &formatid) {
    std::string id, problem, bytes;
    // Settled before the archive is read, so a wrong format ID costs no waiting. id is then the
    // format used throughout, whether it came from the option or the extension.
    if (!findexporter(model, formatid, &id, &problem)) return failure(model, problem);
    runline   run;
    progress &shown = run.shown;
    shown.step("reading", 0, 0.25);
    if (!readarchive(archive, &bytes, &problem)) return failure(archive, problem);
    BMessage              message;
    // Zeroed so that rule stays 0 unless the reader names a broken rule; 0 is what the message
    // below takes for memory running out.
    BMessage::FormatFault fault{};
    if (message.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()), &fault) != B_OK)
        return failure(archive,
                       fault.rule == 0
                           ? "cannot read the archive: out of memory"
                           : "not a valid archive: it breaks rule " + std::to_string(fault.rule) +
                                 " of the message format at byte " + std::to_string(fault.offset) +
                                 " (skorrel-inspect tells more)");
    // Swapping with an empty string gives the memory back, where clear() may keep the capacity.
    std::string().swap(bytes);
    // freetree is the deleter, so the whole tree goes on each return and on an exception;
    // unique_ptr does not call it for null.
    std::unique_ptr<primitivef, void (*)(primitivef *)> root(rebuild(&message), freetree);
    if (root == nullptr)
        return failure(archive,
                       "not the archive of a scene: its \"GType\" is not one the library knows");

    shown.step("exporting", 0.25, 0.6);
    // The names come from the message, so they have to be gathered before it is emptied. names
    // stays alive to the end for its skipped count.
    archivenames names = namesof(root.get(), &message);
    message.MakeEmpty();
    exportcounts counts;
    auto         scene = scenefromarchive(root.get(), names, formof(id), &counts,
                                          [&](double done) { shown.done(done); });
    // The exporter's scene stands on its own now, and the tree would only add to the memory of the
    // export.
    root.reset();
    // Tells whose fault an empty result is: a cloud of 500 points sent to STL has 0 leaves and 500
    // points left out, so the format is named; with no points left out, it is the archive that
    // holds nothing.
    if (counts.leaves == 0)
        return counts.pointsleftout > 0
                   ? failure(model, "the format holds no points, and the archive nothing else")
                   : failure(archive, "holds no points, triangles or quads");
    shown.step("exporting", 0.6, 0.85);
    modelfiles files;
    if (!exportmodel(*scene, id, model, &files, &problem)) return failure(model, problem);
    // files holds the finished output, so the scene can go before the writing starts.
    scene.reset();
    shown.step("writing", 0.85, 1);
    if (!writefiles(files, &problem, [&](double done) { shown.done(done); }))
        return failure(model, problem);
    shown.clear();
    note(archive, counts.pointsleftout, "point", "points", "left out: the format holds none");
    note(archive, counts.unknown, "member", "members",
         "of a kind the library does not know left out");
    note(archive, names.skipped, "member", "members",
         "the library's reader does not rebuild left out");
    return ok;
}

// Options and operands may come in any order. Arguments are handled as they are met, so --help
// wins over a mistake after it but not over one before it.
int run(int argc, char **argv) {
    std::vector<std::string> operands;
    convertoptions           options;
    std::string              formatid;
    bool                     optionsdone = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument count as file names, as does anything after "--", which
        // is how a name like "-part.obj" can be given.
        if (optionsdone || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsdone = true;
        } else if (arg == "--mesh-space") {
            options.meshspace = true;
        } else if (arg == "--format" || arg.compare(0, 9, "--format=") == 0) {
            if (arg == "--format" && i + 1 == argc) return usageerror("--format needs an ID");
            // Nine characters make up "--format=", so "--format=ply" gives "ply". The separate
            // form takes the next argument whatever it looks like, and a repeated option replaces
            // the earlier ID.
            formatid = arg == "--format" ? argv[++i] : arg.substr(9);
            if (formatid.empty()) return usageerror("--format needs an ID");
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(helptext, stdout);
            // The text may still sit in the buffer; flushing here lets a full disk show in the
            // exit status.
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
    const std::string &input = operands[0], &output = operands[1];
    // Has to come before either conversion, since both replace the output by name.
    if (samefile(input, output)) return usageerror("the output would overwrite the input " + input);
    const std::string unreadable = unimportable(input);
    if (!unreadable.empty()) return failure(input, unreadable);
    // Whether an option fits depends on the kind of input, so the two misuses can be told only
    // from here on.
    if (isarchive(input)) {
        if (options.meshspace) return usageerror("--mesh-space is for a model, not an archive");
        return archivetomodel(input, output, formatid);
    }
    if (!formatid.empty()) return usageerror("--format is for writing a model, not an archive");
    return importtoarchive(input, output, options);
}

}  // namespace

// Memory that runs out in the importer, the exporter or a container ends
// the run with one line too; the temporary file, if any, and the progress
// line have gone with the unwinding.
int main(int argc, char **argv) {
    // Catching here makes sure the stack is unwound; with an uncaught exception the destructors
    // that clean up might not run.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        // This handler comes first because bad_alloc is itself a std::exception and the next one
        // would take it. It prints without building a string, which could need memory again.
        std::fprintf(stderr, "%s: out of memory\n", program);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", program, oneline(e.what()).c_str());
    }
    return badfile;
}
