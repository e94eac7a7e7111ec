// SPDX-License-Identifier: MIT
// The parts of skorrel-inspect: the message tree, the primitive summary, the
// OBJ export, and the sentence that names the fault in a file that the
// message reader refuses.
#ifndef SKORREL_TOOLS_INSPECT_H
#define SKORREL_TOOLS_INSPECT_H

#include "SceneTree.h"
#include "progress.h"

#include <Message.h>
#include <Primitive++.h>

#include <array>
#include <cstdio>
#include <functional>
#include <utility>
#include <string>
#include <vector>

extern const char *const inspectversion;

// Calls visit with the name, type and item count of each field, in order.
void eachfield(const BMessage &m, const std::function<void(const char *, type_code, int32)> &visit);
// What the platform layer calls the type; "data" for a type of the caller's own.
const char *nameoftype(type_code type);
// A "Coords" field: raw data that holds vertices, three floats each.
bool iscoords(const char *name, type_code type);
// How many vertices a "Coords" block of size bytes holds; 0 when it holds
// none or not a whole number of them, or coords is false.
size_t wholevertices(bool coords, size_t size);
// The little-endian float at p: a vertex component of a "Coords" block.
float floatat(const unsigned char *p);
// Item i of a string field, without its terminator.
std::string stringitem(const BMessage &m, const char *name, int32 i);
// The text of an item, from its bytes as the message stores them
// (little-endian), when its type's items fit on one line: a string quoted,
// a number, true or false; false for a message or data.
bool itemtext(type_code type, const unsigned char *data, size_t size, std::string *text);
// 'KQn_' when all four characters are printable, else 0x4B516E5F.
std::string formatcode(uint32 code);
// The shortest decimal form of a finite value that reads back as the same
// bits: "10", "0.1", "-0", "1e-45".
std::string shortest(float value);
std::string shortest(double value);
// As shortest for a finite value; the sign, kind and bit pattern in hex for
// the others: "-inf:0xFF800000", "nan:0x7FC00000".
std::string formatfloat(float value);
std::string formatdouble(double value);
// "1 vertex", "2 vertices": the count and the word that fits it.
std::string plural(uint64 n, const char *one, const char *many);
// A double-quoted C string literal of the bytes, every unprintable escaped.
std::string quote(const char *bytes, size_t size);

// Prints the message and everything nested in it, indented two spaces a level
// up to 16 levels; a deeper line starts with its level in parentheses.
// shown, when not null, hears how far the print is.
void printtree(std::FILE *out, const BMessage &message, progress *shown = nullptr);

// The row of kinds::all that is the aggregate: the kind whose members are
// walked, not drawn.
constexpr size_t aggregaterow = kinds::indexof<aggregatef>();

// A rebuilt primitive tree. The caller frees it with freetree (SceneTree.h).
struct scene {
    primitivef *root = nullptr;
    std::string problem;  // why there is no root, when there is none
};
// Rebuilds the primitive archived in the message as the library's readers
// do: a leaf (a point, triangle or quad) by its "GType"; an aggregate by its "GType",
// or without one when it has "Subelements" or "Number", read with a
// function that keeps members of unknown kinds as placeholders.
scene rebuildscene(BMessage *archive);

// True for a member kept in place of one of an unknown kind, with its
// "GType" in *kind, or null there when it had none.
bool unknownkindof(const primitivef *p, const std::string **kind);

// True when the two trees hold the same kinds, members and vertex bits;
// else the first place where they differ, depth first, in *difference.
bool samescene(const primitivef *a, const primitivef *b, std::string *difference);

// What a walk of a rebuilt tree meets, in order. index is the member's place
// in its aggregate, -1 for the root; depth is 0 for the root.
class summaryvisitor {
  public:
    virtual ~summaryvisitor() = default;
    // A leaf, of any row with vertices: l.count is its row's vertices.
    virtual void onleaf(const shape &l, int32 index, int depth) = 0;
    // name is the aggregate's "Name" string, or null when it has none.
    virtual void onaggregate(int32 members, int32 index, int depth, const std::string *name) = 0;
    // After the members: where the read stopped short of the archive.
    virtual void onaggregateend(const std::vector<std::string> &notes, int depth) = 0;
    // kind is the member's "GType", or null when it has none.
    virtual void onunknown(const std::string *kind, int32 index, int depth) = 0;
};
struct summarytotals {
    std::array<long, kinds::count> bykind{};  // by row of kinds::all, the aggregates' among them
    long                           unknown = 0, vertices = 0;
    int                            depth = 0;  // levels of aggregates
};
// Walks the tree rebuilt from archive, depth first, and counts what it
// holds; tick, when not null, counts each leaf.
summarytotals walksummary(primitivef *root, BMessage *archive, summaryvisitor *visitor,
                          ticker *tick = nullptr);
// How many leaves (points, triangles, quads) the tree holds: the work of a view.
uint64 countleaves(const primitivef *root);

// What a tree holds, counted by kind.
struct kindcounts {
    std::array<uint64, kinds::count> bykind{};  // by row of kinds::all, the aggregates' among them
    uint64                           unknown = 0;
    uint64                           vertices = 0, nonfinite = 0;  // of the leaves
    void                             add(const kindcounts &other);
};
// The smallest box around the finite vertices added; empty until one is.
struct bounds {
    vectorf lo, hi;
    bool    empty = true;
    void    add(const vectorf &v);
    void    add(const bounds &other);
};
// An aggregate of the tree, with what it holds at any depth below it.
struct aggregateentry {
    std::string              name;
    bool                     named = false;
    int32                    index = -1;  // in its parent; -1 for the root
    int                      depth = 0;
    size_t                   parent = 0;  // its place in scenestats::aggregates
    int32                    members = 0;
    kindcounts               within;
    bounds                   box;
    std::vector<std::string> notes;
};
// The whole tree: totals, the box and every aggregate in tree order.
struct scenestats {
    kindcounts                                  total;
    bounds                                      box;
    int                                         depth = 0;  // levels of aggregates
    std::vector<aggregateentry>                 aggregates;
    std::vector<std::pair<std::string, uint64>> unknownkinds;  // by "GType", in order met
    uint64                                      nokind = 0;    // unknown, without a "GType"
};
// Counts and bounds the tree rebuilt from archive in one walk.
scenestats gatherstats(primitivef *root, BMessage *archive, ticker *tick = nullptr);

// The totals first, then the unknown kinds by kind and where the reader
// stopped short of what the archive says: never a line per primitive.
void printsummary(std::FILE *out, const scenestats &stats, BMessage *archive);
// Counts by kind, the box, the depth and the named aggregate tree with
// counts and boxes, down to the depth that keeps it to about a screen.
void printinfo(std::FILE *out, const scenestats &stats, const std::string &source, size_t bytes);
// Writes the faces and points of the tree rebuilt from archive as Wavefront
// OBJ: a group for each aggregate that holds any itself, named by its
// "Name", each distinct vertex of a group written once. Returns how many
// primitives were left out because a vertex is not finite.
long writeobj(std::FILE *out, primitivef *root, const BMessage &archive, const std::string &source,
              ticker *tick = nullptr);

// Writes the message tree and the summary of the scene rebuilt from it (or
// why there is none) as one JSON document.
void writejson(std::FILE *out, BMessage *message, const scene &rebuilt, ticker *tick = nullptr);

// Names the fault for which BMessage::Unflatten refused bytes as malformed,
// and where it lies: "... at byte N".
std::string describefault(const std::string &bytes, const BMessage::FormatFault &fault);
// The most bytes this reader takes of a file of that version: what version 1
// and 2 hold, and for version 3 the 4 GiB it reads.
uint64 largestfile(uint32 version);
// Why a file too large for a flattened message of its version is refused,
// before it is read.
std::string describetoolarge(uint32 version);

#endif
