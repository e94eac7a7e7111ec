// SPDX-License-Identifier: MIT
// skorrel-inspect: shows what a flattened archive file holds, as a message
// tree, as a summary of the primitives the library rebuilds from it, as one
// JSON document of both, or as a Wavefront OBJ file of its faces.
#include "cli.h"
#include "inspect.h"
#include "output.h"
#include "progress.h"

#include <MessageFormat.h>
#include <Picture.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Prefix of the usage, archive and output messages built here, so that a line on standard error
// names its source in a pipeline.
const char *const program = "skorrel-inspect";

const char *const helptext =
    "Usage: skorrel-inspect [OPTION]... ARCHIVE\n"
    "  or:  skorrel-inspect --compare ARCHIVE OTHER\n"
    "Shows a flattened archive file: a BMessage written with Flatten, such as\n"
    "the archive of a libSkorrel++ scene.\n"
    "\n"
    "With no option it prints the message tree: what codes, field names, types,\n"
    "item counts and values, with \"Coords\" blocks as vertices and nested\n"
    "messages indented.\n"
    "\n"
    "  -i, --info       print what the scene holds instead: counts by kind, the\n"
    "                   bounding box, the depth, and the tree of aggregates with\n"
    "                   their names, counts and boxes, as deep as fits a screen\n"
    "  -s, --summary    print the totals of the primitives the library rebuilds\n"
    "                   instead, the unknown kinds met and where a read stopped\n"
    "                   short of what the archive says\n"
    "  -j, --json       print the message tree and every rebuilt primitive as one\n"
    "                   JSON document instead (see the library's docs for its form)\n"
    "  -o, --obj FILE   write the triangles, quads and points to FILE as a\n"
    "                   Wavefront OBJ file (\"-\" for standard output)\n"
    "      --svg FILE   draw the scene to FILE as an SVG picture (\"-\" for standard\n"
    "                   output): filled faces far to near, points, axes, a scale\n"
    "                   and the bounding box, in an isometric view\n"
    "  -c, --compare    tell whether ARCHIVE and OTHER hold the same scene: the\n"
    "                   same kinds, members and vertices, bit for bit (names and\n"
    "                   other extra fields are not compared); if not, print the\n"
    "                   first member and vertex that differ\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "An ARCHIVE of \"-\" is read from standard input. Input that does not begin\n"
    "as a flattened message is refused after its first 8 bytes, and input larger\n"
    "than a flattened message of its version may be (2147483647 bytes for\n"
    "versions 1 and 2, 4294967295 for version 3) is refused too. A FILE\n"
    "is written beside its name and renamed over it when complete: a failed\n"
    "write leaves nothing behind; a device such as /dev/null is written in place,\n"
    "a pipe or a folder refused.\n"
    "When standard error is a terminal and the run takes over a second, a line\n"
    "there shows its progress; otherwise nothing but errors goes there.\n"
    "\n"
    "Exit status: 0 on success; 1 when the archive cannot be read or is not a\n"
    "flattened message, when --info, --summary, --obj or --svg finds no primitive\n"
    "archived in it (--json says so in the document instead), or a FILE cannot\n"
    "be written; 2 on a usage error. With --compare, as cmp: 0 when the scenes\n"
    "are the same, 1 when they differ, 2 when either cannot be read.\n";

// What goes to standard output, besides the files asked for.
enum class view { none, tree, info, summary, json };

struct options {
    view        shown = view::none;
    std::string shownoption;  // the option that asked for it
    bool        help = false;
    bool        version = false;
    bool        obj = false;
    std::string objpath;
    bool        svg = false;
    std::string svgpath;
    bool        compare = false;
    std::string archive;
    std::string other;  // with --compare
};

// The run's progress line, cleared before any error line.
progress *running = nullptr;

void quiet() {
    if (running != nullptr) running->clear();
}

// Makes a run's progress line the one that errors clear, for as long as
// the run lasts, however it is left.
class showing {
  public:
    explicit showing(progress *p) { running = p; }
    ~showing() { running = nullptr; }
    showing(const showing &) = delete;
    showing &operator=(const showing &) = delete;
};

int usageerror(const std::string &problem) {
    quiet();
    return ::usageerror(program, problem);
}

// One of --info, --summary and --json.
std::string setview(options *o, view v, const std::string &option) {
    if (o->shown != view::none && o->shown != v)
        return o->shownoption + " and " + option + " both print a view; give one of them";
    o->shown = v;
    o->shownoption = option;
    return "";
}

// The value of an option that takes a file name, from "--obj=FILE" or the
// next argument; false with the problem when there is none.
bool optionvalue(int argc, char **argv, int *i, const std::string &arg, const std::string &option,
                 std::string *value, std::string *problem) {
    if (arg.size() > option.size() && arg.compare(0, option.size() + 1, option + "=") == 0) {
        *value = arg.substr(option.size() + 1);
        return true;
    }
    if (*i + 1 == argc) {
        *problem = "option '" + arg + "' needs a file name";
        return false;
    }
    *value = argv[++*i];
    return true;
}

std::string parseoption(int argc, char **argv, int *i, options *o) {
    const std::string arg = argv[*i];
    std::string       problem;
    if (arg == "-i" || arg == "--info") return setview(o, view::info, "--info");
    if (arg == "-s" || arg == "--summary") return setview(o, view::summary, "--summary");
    if (arg == "-j" || arg == "--json") return setview(o, view::json, "--json");
    if (arg == "-h" || arg == "--help") {
        o->help = true;
    } else if (arg == "-c" || arg == "--compare") {
        o->compare = true;
    } else if (arg == "-V" || arg == "--version") {
        o->version = true;
    } else if (arg == "-o" || arg == "--obj" || arg.compare(0, 6, "--obj=") == 0) {
        if (!optionvalue(argc, argv, i, arg, arg == "-o" ? "-o" : "--obj", &o->objpath, &problem))
            return problem;
        if (o->objpath.empty()) return "the OBJ file name is empty";
        o->obj = true;
    } else if (arg == "--svg" || arg.compare(0, 6, "--svg=") == 0) {
        if (!optionvalue(argc, argv, i, arg, "--svg", &o->svgpath, &problem)) return problem;
        if (o->svgpath.empty()) return "the SVG file name is empty";
        o->svg = true;
    } else {
        return "unknown option '" + arg + "'";
    }
    return "";
}

std::string comparing(const std::vector<std::string> &operands, options *o) {
    if (o->shown != view::none || o->obj || o->svg) return "--compare gives no other view or file";
    if (operands.size() != 2)
        return "--compare takes two archive files, not " + std::to_string(operands.size());
    if (operands[0] == "-" && operands[1] == "-") return "only one archive can be standard input";
    o->archive = operands[0];
    o->other = operands[1];
    return "";
}

// Returns an empty string when the arguments are sound, else the problem.
std::string parseoptions(int argc, char **argv, options *o) {
    bool                     optionsdone = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsdone || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsdone = true;
        } else {
            std::string problem = parseoption(argc, argv, &i, o);
            if (!problem.empty()) return problem;
        }
    }
    if (o->help || o->version) return "";
    if (o->compare) return comparing(operands, o);
    if (operands.empty()) return "no archive file given";
    if (operands.size() > 1)
        return "one archive file at a time, not " + std::to_string(operands.size());
    if (o->obj && o->objpath == "-" && o->shown != view::none)
        return o->shownoption + " and --obj - would both write to standard output";
    if (o->svg && o->svgpath == "-" && (o->shown != view::none || (o->obj && o->objpath == "-")))
        return (o->shown != view::none ? o->shownoption : std::string("--obj -")) +
               " and --svg - would both write to standard output";
    if (o->obj && o->svg && o->objpath == o->svgpath && o->objpath != "-")
        return "--obj and --svg name the same file " + o->objpath;
    if (o->shown == view::none && !o->obj && !o->svg) o->shown = view::tree;
    o->archive = operands[0];
    return "";
}

// Stops at the first fault of the file header, the signature or the
// version, so that input that is not a flattened message is refused after
// its first bytes, however long it is.
bool headerfault(const std::string &bytes, std::string *problem) {
    BMessage              probe;
    BMessage::FormatFault fault;
    if (probe.Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()), &fault) != B_BAD_DATA ||
        (fault.rule != kit::kRuleMagic && fault.rule != kit::kRuleVersion))
        return false;
    *problem = describefault(bytes, fault);
    return true;
}

// Appends up to want bytes; false on a read error, with the reason in *problem.
// expected, when not 0, is the file's size, for the progress line.
bool readsome(std::FILE *in, size_t want, std::string *bytes, std::string *problem,
              size_t expected = 0) {
    char buffer[65536];
    while (want > 0) {
        size_t got = std::fread(buffer, 1, std::min(want, sizeof buffer), in);
        bytes->append(buffer, got);
        want -= got;
        if (got == 0) break;
        if (expected > 0 && running != nullptr)
            running->done(double(bytes->size()) / double(expected));
    }
    if (std::ferror(in) == 0) return true;
    *problem = std::string("cannot read: ") + std::strerror(errno);
    return false;
}

// Reads the file, the header first; on failure returns false with the
// reason in *problem. A file is taken only up to the largest size a
// flattened message of the version in its header may have: a regular file
// larger than that is refused by its size, a stream once it passes it.
bool readopened(std::FILE *in, std::string *bytes, std::string *problem) {
    const size_t headersize = kit::kHeaderSize;
    if (!readsome(in, headersize, bytes, problem)) return false;
    if (headerfault(*bytes, problem)) return false;
    // What the header check leaves is a whole header of a known version.
    const uint32 version = kit::Load32(bytes->data() + 4);
    const size_t largest = static_cast<size_t>(largestfile(version));
    size_t       expected = 0;
    struct stat  info;
    if (fstat(fileno(in), &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<uint64>(info.st_size) > largest) {
            *problem = describetoolarge(version);
            return false;
        }
        expected = static_cast<size_t>(info.st_size);
        bytes->reserve(expected);
    }
    if (!readsome(in, largest + 1 - bytes->size(), bytes, problem, expected)) return false;
    if (bytes->size() <= largest) return true;
    *problem = describetoolarge(version);
    return false;
}

bool readfile(const std::string &path, std::string *bytes, std::string *problem) {
    std::FILE *in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    bool done = false;
    try {
        done = readopened(in, bytes, problem);
    } catch (const std::bad_alloc &) {
        *problem = "not enough memory to read it";
    }
    if (in != stdin) std::fclose(in);
    return done;
}

int badarchive(const std::string &path, const std::string &problem) {
    quiet();
    std::fprintf(stderr, "%s: %s: %s\n", program, path == "-" ? "standard input" : path.c_str(),
                 problem.c_str());
    return badfile;
}

// Unflattens the bytes; on failure names the first fault and where it is.
bool unflatten(const std::string &bytes, BMessage *message, std::string *problem) {
    BMessage::FormatFault fault;
    status_t status = message->Unflatten(bytes.data(), static_cast<ssize_t>(bytes.size()), &fault);
    if (status == B_OK) return true;
    if ((status == B_BAD_DATA || status == B_SIZE_LIMIT) && fault.rule != 0)
        *problem = describefault(bytes, fault);
    else if (status == B_NO_MEMORY)
        *problem = "not enough memory to read it";
    else
        *problem = std::string("the message reader refuses it: ") + status_text(status);
    return false;
}

int cannotwrite(const std::string &path, const std::string &problem) {
    quiet();
    std::fprintf(stderr, "%s: %s: %s\n", program, path == "-" ? "standard output" : path.c_str(),
                 problem.c_str());
    return badfile;
}

int writeobjfile(const options &o, primitivef *root, const BMessage &archive, ticker *tick) {
    outputfile  file;
    std::string problem;
    std::FILE  *out = file.open(o.objpath, &problem);
    if (out == nullptr) return cannotwrite(o.objpath, problem);
    long skipped = writeobj(out, root, archive, o.archive, tick);
    if (!file.commit(&problem)) return cannotwrite(o.objpath, problem);
    quiet();
    if (skipped > 0)
        std::fprintf(stderr, "%s: %s with a non-finite vertex left out of %s\n", program,
                     plural(static_cast<uint64>(skipped), "primitive", "primitives").c_str(),
                     o.objpath == "-" ? "standard output" : o.objpath.c_str());
    return ok;
}

int writesvgfile(const options &o, primitivef *root, const BMessage &archive) {
    outputfile  file;
    std::string problem;
    std::FILE  *out = file.open(o.svgpath, &problem);
    if (out == nullptr) return cannotwrite(o.svgpath, problem);
    std::string title = o.archive == "-" ? "standard input" : o.archive;
    if (archive.HasData("Name", B_STRING_TYPE)) title += ": " + stringitem(archive, "Name", 0);
    drawpicture(out, {{title, root, {}}});
    return file.commit(&problem) ? ok : cannotwrite(o.svgpath, problem);
}

// Frees the rebuilt tree however the views are left.
struct ownedscene {
    scene s;
    ~ownedscene() { freetree(s.root); }
};

// The scene archived in the file; null with the reason on standard error.
primitivef *readscene(const std::string &path) {
    std::string bytes, problem;
    BMessage    message;
    if (!readfile(path, &bytes, &problem) || !unflatten(bytes, &message, &problem)) {
        badarchive(path, problem);
        return nullptr;
    }
    std::string().swap(bytes);
    scene s = rebuildscene(&message);
    if (s.root == nullptr) badarchive(path, s.problem);
    return s.root;
}

// As cmp: 0 for the same scene, 1 for another, 2 when either cannot be read.
int compare(const options &o) {
    const int trouble = 2;
    progress  shown(program);
    showing   guard(&shown);
    shown.step("reading the first archive", 0, 0.45);
    ownedscene a{{readscene(o.archive), ""}};
    if (a.s.root == nullptr) return trouble;
    shown.step("reading the second archive", 0.45, 0.9);
    ownedscene b{{readscene(o.other), ""}};
    if (b.s.root == nullptr) return trouble;
    shown.step("comparing", 0.9, 1);
    std::string difference;
    const bool  same = samescene(a.s.root, b.s.root, &difference);
    quiet();
    if (same) return ok;
    std::printf("%s %s differ: %s\n", o.archive.c_str(), o.other.c_str(), difference.c_str());
    return badfile;
}

// The views of the scene rebuilt from the message, each walking it once.
int showscene(const options &o, BMessage *message, size_t filesize, progress *shown) {
    shown->step("rebuilding the scene", 0.4, 0.55);
    ownedscene   rebuilt{rebuildscene(message)};
    primitivef  *root = rebuilt.s.root;
    const uint64 leaves = shown->shown() && root != nullptr ? countleaves(root) : 0;
    // The share of the run after the rebuild goes to the views in turn.
    const int views = (o.shown != view::none) + o.obj + o.svg;
    int       started = 0;
    auto      next = [&](const char *what) {
        const double from = 0.55 + 0.45 * started / views;
        shown->step(what, from, from + 0.45 / views);
        ++started;
        return ticker(shown, leaves);
    };
    // The JSON document says itself when there is no primitive to summarise.
    if (o.shown == view::json) {
        ticker tick = next("writing JSON");
        writejson(stdout, message, rebuilt.s, &tick);
    }
    if (root == nullptr)
        return o.shown == view::json && !o.obj && !o.svg ? ok
                                                         : badarchive(o.archive, rebuilt.s.problem);
    if (o.shown == view::summary || o.shown == view::info) {
        ticker     tick = next("counting");
        scenestats stats = gatherstats(root, message, &tick);
        if (o.shown == view::summary) printsummary(stdout, stats, message);
        if (o.shown == view::info) printinfo(stdout, stats, o.archive, filesize);
    }
    int status = ok;
    if (o.obj) {
        ticker tick = next("writing OBJ");
        status = writeobjfile(o, root, *message, &tick);
    }
    if (status == ok && o.svg) {
        next("drawing");
        status = writesvgfile(o, root, *message);
    }
    return status;
}

int run(const options &o) {
    if (o.compare) return compare(o);
    if (o.obj && o.objpath != "-" && o.archive != "-" && samefile(o.objpath, o.archive))
        return usageerror("the OBJ file would overwrite the archive " + o.archive);
    if (o.svg && o.svgpath != "-" && o.archive != "-" && samefile(o.svgpath, o.archive))
        return usageerror("the SVG file would overwrite the archive " + o.archive);
    progress    shown(program);
    showing     guard(&shown);
    std::string bytes, problem;
    // The shares of the run the steps take, about as they cost.
    shown.step("reading", 0, 0.25);
    if (!readfile(o.archive, &bytes, &problem)) return badarchive(o.archive, problem);
    shown.step("unflattening", 0.25, 0.4);
    BMessage message;
    if (!unflatten(bytes, &message, &problem)) return badarchive(o.archive, problem);
    // The message holds all of it now: the file's bytes would only double the memory.
    const size_t filesize = bytes.size();
    std::string().swap(bytes);
    if (o.shown == view::tree) {
        shown.step("printing the tree", 0.4, 1);
        printtree(stdout, message, &shown);
        return ok;
    }
    return showscene(o, &message, filesize, &shown);
}

}  // namespace

int main(int argc, char **argv) {
    options     o;
    std::string problem = parseoptions(argc, argv, &o);
    if (!problem.empty()) return usageerror(problem);
    if (o.help) {
        std::fputs(helptext, stdout);
        return ok;
    }
    if (o.version) {
        std::printf("%s (libSkorrel++) %s\n", program, inspectversion);
        return ok;
    }
    // Views of large scenes write gigabytes: in large blocks, not line by line.
    static char outbuffer[1 << 20];
    std::setvbuf(stdout, outbuffer, _IOFBF, sizeof outbuffer);
    int status;
    try {
        status = run(o);
    } catch (const std::bad_alloc &) {
        status = badarchive(o.archive, "not enough memory to show it");
        if (o.compare) status = usage;
    }
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                     std::strerror(errno));
        return badfile;
    }
    return status;
}
