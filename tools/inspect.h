// The parts of skorrel-inspect: the message tree, the primitive summary, the
// OBJ export, and the location of the first fault in a file that the
// message reader refuses.
#ifndef SKORREL_TOOLS_INSPECT_H
#define SKORREL_TOOLS_INSPECT_H

#include <Message.h>
#include <Primitive++.h>

#include <cstdio>
#include <string>

extern const char *const inspectversion;

// The size every item of the type has in a message; 0 when any size will do.
uint32 sizeoftype(type_code type);
// 'KQn_' when all four characters are printable, else 0x4B516E5F.
std::string formatcode(uint32 code);
// The shortest decimal form that reads back as the same float, with the
// bit pattern in hex after a non-finite value: "0.1", "-0", "nan:0x7FC00000".
std::string formatfloat(float value);
// "1 vertex", "2 vertices": the count and the word that fits it.
std::string plural(uint64 n, const char *one, const char *many);
// A double-quoted C string literal of the bytes, every unprintable escaped.
std::string quote(const char *bytes, size_t size);

// Prints the message and everything nested in it, indented two spaces a level
// up to 16 levels; a deeper line starts with its level in parentheses.
void printtree(std::FILE *out, const BMessage &message);

// A rebuilt primitive tree. The caller frees it with freetree.
struct scene {
    primitivef *root = nullptr;
    std::string problem;  // why there is no root, when there is none
};
// Rebuilds the primitive archived in the message as the library's readers
// do: a point, triangle or quad by its "GType"; an aggregate by its "GType",
// or without one when it has "Subelements" or "Number", read with a
// function that keeps members of unknown kinds as placeholders.
scene rebuildscene(BMessage *archive);
void  freetree(primitivef *root);

// Prints the primitive tree with kinds, vertex counts, depth and totals,
// noting where the reader stopped short of what the archive says.
void printsummary(std::FILE *out, primitivef *root, BMessage *archive);
// Writes the faces and points of the tree as Wavefront OBJ. Returns how many
// primitives were left out because a vertex is not finite.
long writeobj(std::FILE *out, primitivef *root, const std::string &source);

// Where and why the bytes are not a flattened message, or an empty problem
// when the structure looks sound to this check.
struct fault {
    std::string problem;
    size_t      offset = 0;
};
fault locatefault(const char *bytes, size_t size);

#endif
