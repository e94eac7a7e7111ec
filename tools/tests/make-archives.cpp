// SPDX-License-Identifier: MIT
// Writes the archive files the inspector's tests read, into the folder given:
//   scene.archive  a nested scene with every kind, edge values and unknown kinds
//   point.archive  the archive of a lone point
//   fields.archive a message with a field of every type the platform layer has
//   bare.archive   an aggregate's entries without a "GType"
//   pointx.archive, aggregatex.archive  a point's and an aggregate's archive
//                  whose "GType" reads as the kind up to a zero byte inside
//   deep.archive   aggregates nested as deep as a flattened message may nest
//   named.archive  named aggregates whose faces share vertices, as
//                  skorrel-convert writes a model's nodes and meshes
//   renamed.archive, signedzero.archive, fewer.archive  the same but for a
//                  name, the sign of a zero, or the last member
// With --version N first, every file is written in that version of the
// flattened form rather than the one Flatten picks.
#include <Aggregate++.h>
#include "Kinds.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace {

// A kind the library does not know.
class spheref : public primitivef {
  public:
    status_t Archive(BMessage *into, bool deep) const override {
        primitivef::Archive(into, deep);
        into->AddString("GType", "SPHERE");
        into->AddFloat("Radius", 0.5f);
        into->AddString("class", "spheref");
        return B_OK;
    }
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}
};

float frombits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The version asked for on the command line; 0 for Flatten's own choice.
uint32 version = 0;

bool write(const std::string &path, const BMessage &message) {
    std::string bytes;
    if ((version == 0 ? message.Flatten(&bytes) : message.Flatten(version, &bytes)) != B_OK)
        return false;
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

bool writescene(const std::string &dir) {
    trianglef triangle;
    quadf edges(vectorf(0.1f, -0.0f, frombits(1)), vectorf(std::numeric_limits<float>::max(), 1, 2),
                vectorf(3, 4, 5), vectorf(-1.5f, 1e-7f, 16777216));
    pointf     inner(vectorf(10, -250, 1e20f));  // round numbers, fixed and exponent
    spheref    sphere;
    trianglef  after(vectorf(7, 8, 9), vectorf(9, 8, 7), vectorf(8, 8, 8));
    pointf     odd(vectorf(std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), frombits(0x7FC00001)));
    aggregatef nested, empty, scene;
    nested << &inner;
    nested << &sphere;  // a nested read stops here: nested aggregates get no fallback
    nested << &after;
    scene << &triangle;
    scene << &edges;
    scene << &nested;
    scene << &odd;
    scene << &sphere;
    scene << &empty;
    BMessage archive(0x53434E45);  // 'SCNE'
    scene.Archive(&archive, true);
    return write(dir + "/scene.archive", archive);
}

bool writepoint(const std::string &dir) {
    pointf   point(vectorf(0.5f, 0.25f, -2));
    BMessage archive;
    point.Archive(&archive, true);
    return write(dir + "/point.archive", archive);
}

// An aggregate's entries without its "GType": the reader takes it all the same.
bool writebare(const std::string &dir) {
    pointf   point(vectorf(1, 1, 1));
    BMessage member(kinds::kSubelementWhat), archive;
    point.Archive(&member, true);
    archive.AddMessage("Subelements", &member);
    archive.AddInt32("Number", 1);
    return write(dir + "/bare.archive", archive);
}

// The kind's name, a zero byte and more: a string item that is not the kind.
bool writekindwithtail(const std::string &path, BMessage archive, const char *kind) {
    std::string item = std::string(kind) + '\0' + "X";
    archive.RemoveName("GType");
    archive.AddData("GType", B_STRING_TYPE, item.c_str(), static_cast<int32>(item.size() + 1),
                    false);
    return write(path, archive);
}

bool writekindtails(const std::string &dir) {
    pointf     point(vectorf(1, 2, 3));
    aggregatef scene;
    scene << &point;
    BMessage pointarchive, scenearchive;
    point.Archive(&pointarchive, true);
    scene.Archive(&scenearchive, true);
    return writekindwithtail(dir + "/pointx.archive", pointarchive, "POINT") &&
           writekindwithtail(dir + "/aggregatex.archive", scenearchive, "AGGREGATE");
}

// A point at the bottom of aggregates, one in the other, as many message
// levels as a flattened message may have.
bool writedeep(const std::string &dir) {
    pointf   point(vectorf(0.5f, 0.25f, -2));
    BMessage inner(kinds::kSubelementWhat);
    point.Archive(&inner, true);
    for (int32 level = 1; level < BMessage::kMaxNestingDepth; ++level) {
        BMessage outer(level + 1 < BMessage::kMaxNestingDepth ? kinds::kSubelementWhat : 0);
        outer.AddString("GType", "AGGREGATE");
        outer.AddMessage("Subelements", &inner);
        outer.AddInt32("Number", 1);
        inner = outer;
    }
    return write(dir + "/deep.archive", inner);
}

// Two triangles sharing an edge, a quad with a corner at -0 where the
// triangles have 0, and a name with a space, in aggregates named as
// skorrel-convert names a model's nodes and meshes.
// The variants differ from it for --compare: only in a name, in the sign of
// one zero, or by the last member.
enum class variant { same, renamed, signedzero, fewer };

bool writenamed(const std::string &path, variant v) {
    trianglef  left(vectorf(0, 0, 0), vectorf(1, 0, 0), vectorf(0, 1, 0));
    trianglef  right(vectorf(1, 0, 0), vectorf(1, 1, 0), vectorf(0, 1, 0));
    quadf      lid(vectorf(v == variant::signedzero ? 0.0f : -0.0f, 0, 0), vectorf(1, 0, 2),
                   vectorf(1, 1, 2), vectorf(0, 1, 2));
    pointf     mark(vectorf(0.5f, 0.5f, -1));
    aggregatef floor, top;
    floor << &left;
    floor << &right;
    top << &lid;
    if (v != variant::fewer) top << &mark;
    BMessage archive;
    archive.AddString("GType", "AGGREGATE");
    archive.AddString("Name", v == variant::renamed ? "home" : "house");
    const std::pair<aggregatef *, const char *> members[] = {{&floor, "floor"},
                                                             {&top, "roof part"}};
    for (const auto &m : members) {
        BMessage member(kinds::kSubelementWhat);
        m.first->Archive(&member, true);
        member.AddString("Name", m.second);
        archive.AddMessage("Subelements", &member);
    }
    archive.AddInt32("Number", 2);
    return write(path, archive);
}

bool writenamedvariants(const std::string &dir) {
    return writenamed(dir + "/named.archive", variant::same) &&
           writenamed(dir + "/renamed.archive", variant::renamed) &&
           writenamed(dir + "/signedzero.archive", variant::signedzero) &&
           writenamed(dir + "/fewer.archive", variant::fewer);
}

bool writefields(const std::string &dir) {
    BMessage m(0x01020304);  // not printable as four characters
    m.AddBool("bool", true);
    m.AddInt8("int8", -8);
    m.AddUInt8("uint8", 200);
    m.AddInt16("int16", -16000);
    m.AddUInt16("uint16", 65000);
    m.AddInt32("int32", -2147483647 - 1);
    m.AddInt32("int32", 7);
    m.AddUInt32("uint32", 4000000000u);
    m.AddInt64("int64", -9000000000000000000ll);
    m.AddUInt64("uint64", 18000000000000000000ull);
    m.AddFloat("float", 0.1f);
    m.AddFloat("float", 10);
    m.AddDouble("double", 0.1);
    m.AddDouble("double", -std::numeric_limits<double>::infinity());
    m.AddString("string", "tab\tquote\" backslash\\ byte\x7f");
    m.AddString("name with \"quotes\"", "");
    // Control bytes, two- and four-byte UTF-8, then bytes that are not UTF-8:
    // a lone continuation byte, 0xFF, a cut sequence and an encoded surrogate.
    m.AddString("text", "ctl\x01\x1f\xc3\xa9\xf0\x9f\x99\x82");
    m.AddString("text", "bad\x80\xff\xe2\x82|\xed\xa0\x80");
    m.AddString("n\xffme", "a name that is not UTF-8");
    const unsigned char raw[20] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                   10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    m.AddData("raw", B_RAW_TYPE, raw, sizeof raw);
    m.AddData("Coords", B_RAW_TYPE, raw, 13);  // not a whole number of vertices
    m.AddData("custom", 0x58595A57, raw, 3, false);
    m.AddData("custom", 0x58595A57, raw, 0, false);
    BMessage inner(0x494E4E52), empty;  // 'INNR'
    inner.AddString("where", "inside");
    m.AddMessage("messages", &inner);
    m.AddMessage("messages", &empty);
    return write(dir + "/fields.archive", m);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--version") == 0) {
        version = static_cast<uint32>(std::strtoul(argv[2], nullptr, 10));
        argv += 2;
        argc -= 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [--version N] FOLDER\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    if (!writescene(dir) || !writepoint(dir) || !writefields(dir) || !writebare(dir) ||
        !writekindtails(dir) || !writedeep(dir) || !writenamedvariants(dir)) {
        std::fprintf(stderr, "%s: cannot write the archives into %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
