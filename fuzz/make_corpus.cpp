// SPDX-License-Identifier: MIT
// Writes the seed corpus: flattened archives of every kind of primitive and
// of the reader's awkward cases into DIR/messages, and scene recipes for the
// scene-building target into DIR/scenes. The output is the same on every run.
//
//   make_corpus DIR
#include <Checks.h>
#include <Kinds.h>
#include <Tree.h>

#include <Aggregate++.h>
#include <Message.h>
#include <Primitive++.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using kinds::kSubelementWhat;

// Binary mode keeps the bytes as given on every platform, and an existing file is replaced. A file
// that can't be opened leaves the stream failed, so the write does nothing and the result is
// false, the same as for a failed write.
bool Write(const fs::path &file, const std::string &bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// Turns messages, primitives and scene recipes into files named after their case. A failure is
// remembered in ok_ rather than ending the run, so the remaining files still get written and main
// reports the failure at the end.
class Corpus {
  public:
    explicit Corpus(const fs::path &dir) : messages_(dir / "messages"), scenes_(dir / "scenes") {
        // Also creates DIR itself when it is missing and accepts directories that already exist,
        // so a rerun overwrites files in place. A directory that can't be created throws.
        fs::create_directories(messages_);
        fs::create_directories(scenes_);
    }

    // version 0: the one Flatten picks.
    void Message(const char *name, const BMessage &message, uint32 version = 0) {
        std::string bytes;
        if ((version == 0 ? message.Flatten(&bytes) : message.Flatten(version, &bytes)) != B_OK) {
            std::fprintf(stderr, "make_corpus: %s does not flatten\n", name);
            ok_ = false;
            return;
        }
        // Write stands before ok_ on purpose: with the operands swapped, one earlier failure would
        // short-circuit and skip every later file.
        ok_ = Write(messages_ / name, bytes) && ok_;
    }

    void Archive(const char *name, const primitivef &primitive, uint32 version = 0) {
        BMessage archive;
        primitive.Archive(&archive, true);
        Message(name, archive, version);
    }

    // The recipe goes out byte for byte with no header, so an empty recipe gives a file of zero
    // length.
    void Scene(const char *name, const std::vector<uint8_t> &recipe) {
        ok_ = Write(scenes_ / name, std::string(recipe.begin(), recipe.end())) && ok_;
    }

    bool ok() const { return ok_; }

  private:
    fs::path messages_, scenes_;
    bool     ok_ = true;
};

// Copies bit patterns instead of converting numbers: Bits(0x3F800000, 0, 0) gives x = 1, where a
// plain conversion would give 1065353216. This needs vectorf to be exactly three 32-bit floats,
// since sizeof v bytes are read from a 12-byte array.
vectorf Bits(uint32_t x, uint32_t y, uint32_t z) {
    const uint32_t bits[3] = {x, y, z};
    vectorf        v;
    std::memcpy(&v, bits, sizeof v);
    return v;
}

// Every kind the library builds, with coordinates that must survive bit for bit.
static_assert(kinds::count == 4, "a new kind of kinds::rows wants its archives here");
void WriteKinds(Corpus &corpus) {
    const vectorf awkward = Bits(0x80000000, 0x7FC00001, 0xFF800000);  // -0, NaN payload, -inf
    corpus.Archive("point", pointf(vectorf(1, 2, 3)));
    corpus.Archive("point-awkward", pointf(awkward));
    corpus.Archive("triangle", trianglef());
    corpus.Archive("quad", quadf());
    corpus.Archive("quad-awkward",
                   quadf(awkward, Bits(0x00000001, 0x7F7FFFFF, 0x807FFFFF), vectorf(), awkward));
    corpus.Archive("aggregate-empty", aggregatef());
}

void WriteScenes(Corpus &corpus) {
    pointf     point(vectorf(1, 0, 0));
    trianglef  triangle;
    quadf      quad;
    aggregatef inner;
    inner << &point;
    aggregatef mixed;
    mixed << &point;
    mixed << &triangle;
    mixed << &quad;
    mixed << &inner;
    corpus.Archive("aggregate-mixed", mixed);

    // The same object is listed twice, not two equal points, so the archive comes from a member
    // that is shared.
    aggregatef twice;
    twice << &point;
    twice << &point;
    corpus.Archive("aggregate-shared", twice);

    // A chain of aggregates, and one as deep as a message may nest.
    std::vector<aggregatef> chain(BMessage::kMaxNestingDepth - 1);
    // The innermost aggregate holds the point, which adds the last level: kMaxNestingDepth - 1
    // aggregates and one point make kMaxNestingDepth nested messages.
    chain.back() << &point;
    // Links from the inside out, leaving front() outermost. With three elements, chain[1] takes
    // chain[2], then chain[0] takes chain[1]. The vector gets its full size up front because
    // growing it could move the elements whose addresses are handed out here.
    for (size_t i = chain.size() - 1; i > 0; --i) chain[i - 1] << &chain[i];
    corpus.Archive("chain-deepest", chain.front());
    // Counting ten back from the end leaves the elements size - 10 to size - 1, that is ten
    // aggregates around the point. The chain must have at least ten elements.
    corpus.Archive("chain-10", chain[chain.size() - 10]);

    // The compact form under version 3, which holds what version 2 cannot.
    corpus.Archive("wide-aggregate-mixed", mixed, 3);
    corpus.Archive("wide-aggregate-shared", twice, 3);
    corpus.Archive("wide-chain-10", chain[chain.size() - 10], 3);
}

// Mixes a marker with the point, both inside a nested aggregate and beside it, so the same objects
// turn up at two levels. The second message is put together by hand, because its kind names are
// free text.
void WriteCallerKinds(Corpus &corpus) {
    pointf     point(vectorf(4, 5, 6));
    markerf    marker(vectorf(7, 8, 9));
    aggregatef inner;
    inner << &point;
    inner << &marker;
    inner << &point;
    aggregatef outer;
    outer << &marker;
    outer << &inner;
    outer << &point;
    corpus.Archive("caller-kinds", outer);

    BMessage unknown;
    unknown.AddString("GType", "AGGREGATE");
    // Several names differ from POINT only in case or by one letter at the end, which catches a
    // comparison that ignores case or matches just a prefix.
    for (const char *kind : {"PIN", "point", "POINTS", "POIN", "BLOB", "MARKER", "QUAD"}) {
        BMessage sub(kSubelementWhat);
        sub.AddString("GType", kind);
        sub.AddData("Coords", B_RAW_TYPE, &point.coords, sizeof point.coords);
        unknown.AddMessage("Subelements", &sub);
    }
    // Equals the number of names in the list above, so only the kinds are unusual and not the
    // count. Change both together.
    unknown.AddInt32("Number", 7);
    corpus.Message("caller-kinds-unknown", unknown);
}

// Archives the reader must survive: counts that lie, entries missing or of
// another type, short and long vertex blocks.
void WriteReaderCases(Corpus &corpus) {
    // Four vertices of three floats take 12, so the thirteenth makes this block 52 bytes where a
    // quad fills 48.
    const float coords[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    BMessage    leaf(kSubelementWhat);
    leaf.AddString("GType", "QUAD");
    leaf.AddData("Coords", B_RAW_TYPE, coords, sizeof coords, false);

    // hasNumber tells an archive with no Number field from one that states 0.
    struct Case {
        const char *name;
        int32       number;
        bool        hasNumber;
        int         subelements;
    };
    // Each row sets Number against the real count of subelements: absent, negative or far too
    // large with two present, and 1 with three present.
    const Case cases[] = {
        {"reader-number-missing", 0, false, 2},
        {"reader-number-negative", -1, true, 2},
        {"reader-number-huge", std::numeric_limits<int32>::max(), true, 2},
        {"reader-number-short", 1, true, 3},
    };
    for (const Case &c : cases) {
        BMessage archive;
        for (int i = 0; i < c.subelements; ++i) archive.AddMessage("Subelements", &leaf);
        if (c.hasNumber) archive.AddInt32("Number", c.number);
        corpus.Message(c.name, archive);
    }

    // Number is present but is a string, so a lookup by name alone finds it while a lookup for an
    // int32 doesn't.
    BMessage oddTypes;
    oddTypes.AddString("Number", "2");
    BMessage noKind(kSubelementWhat);
    // Eight bytes are two floats, less than the 12 of a single vertex, and this entry has no GType
    // either.
    noKind.AddData("Coords", B_RAW_TYPE, coords, 8);
    oddTypes.AddMessage("Subelements", &noKind);
    BMessage intCoords(kSubelementWhat);
    intCoords.AddString("GType", "TRIANGLE");
    intCoords.AddInt32("Coords", 1);
    oddTypes.AddMessage("Subelements", &intCoords);
    corpus.Message("reader-odd-types", oddTypes);

    // Number agrees with the single subelement here, leaving the integer GType as the only thing
    // wrong.
    BMessage kindNotString;
    BMessage sub(kSubelementWhat);
    sub.AddInt32("GType", 1);
    kindNotString.AddMessage("Subelements", &sub);
    kindNotString.AddInt32("Number", 1);
    corpus.Message("reader-kind-not-string", kindNotString);
}

// Messages that are not archives: every item type, many fields, many items.
void WriteMessages(Corpus &corpus) {
    corpus.Message("empty", BMessage());
    BMessage types(0x54595053);  // 'TYPS'
    types.AddBool("bool", true);
    types.AddInt8("int8", -8);
    types.AddUInt8("uint8", 8);
    types.AddInt16("int16", -16);
    types.AddUInt16("uint16", 16);
    types.AddInt32("int32", -32);
    types.AddUInt32("uint32", 32);
    types.AddInt64("int64", -64);
    types.AddUInt64("uint64", 64);
    types.AddFloat("float", -0.0f);
    types.AddDouble("double", std::numeric_limits<double>::quiet_NaN());
    // Adding twice under one name makes one field with two items, the first of them an empty
    // string.
    types.AddString("string", "");
    types.AddString("string", "two");
    // The last argument marks the items as not of fixed size, which lets lengths 2 and 0 share a
    // field. The items of "fixed" below leave it at its default and are both 4 bytes long.
    types.AddData("raw", B_RAW_TYPE, "ab", 2, false);
    types.AddData("raw", B_RAW_TYPE, "", 0, false);
    types.AddData("fixed", 0x46495844, "abcd", 4);  // 'FIXD', a type of the caller's
    types.AddData("fixed", 0x46495844, "efgh", 4);
    BMessage inner(kSubelementWhat);
    inner.AddString("GType", "POINT");
    types.AddMessage("message", &inner);
    // Puts the message into its own "message" field as the second item, after the fields above
    // have been filled in.
    types.AddMessage("message", &types);
    corpus.Message("item-types", types);

    BMessage many;
    for (int i = 0; i < 40; ++i) many.AddInt32(("field" + std::to_string(i)).c_str(), i);
    for (int i = 0; i < 100; ++i) many.AddInt32("items", i);
    // A name of 300 characters has a length that doesn't fit in one byte.
    many.AddString(std::string(300, 'n').c_str(), "a long name");
    corpus.Message("many-fields", many);
}

// Recipes for the scene builder: one byte picks what comes next (0 to 4 a
// leaf, 5 to 7 an aggregate), then the leaf's coordinates or the aggregate's
// member count and picks.
void WriteRecipes(Corpus &corpus) {
    corpus.Scene("empty", {});
    corpus.Scene("one-of-each", {0,  1,  2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9,
                                 10, 11, 0, 1, 3, 3, 3, 3, 3, 3, 3,  3,  3, 3, 3, 3, 4, 5, 6, 7});
    // Reads as a point at index 0, an aggregate listing index 0 three times, a second listing
    // index 1 twice, and a third with the four picks 0, 1, 2, 1. Sharing therefore occurs at each
    // level.
    corpus.Scene("shared", {0, 1, 1, 1, 5, 3, 0, 0, 0, 5, 2, 1, 1, 7, 4, 0, 1, 2, 1});
    std::vector<uint8_t> deep{0, 10, 10, 10};  // a point at (1, 1, 1), then each aggregate
    // The point has index 0 and the aggregate of round i gets index i + 1, so pick i is the one
    // just before it: round 0 picks the point, round 1 the first aggregate.
    for (int i = 0; i < 60; ++i) deep.insert(deep.end(), {5, 1, uint8_t(i)});  // lists the last
    corpus.Scene("deep", deep);
    std::vector<uint8_t> noise;
    // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same bytes on every
    // run and platform. The top byte is used because the low bits of such a generator repeat after
    // short periods. The first state is 3554416254, which yields 211.
    uint32_t             state = 12345;
    for (int i = 0; i < 600; ++i) {
        state = state * 1103515245u + 12345u;
        noise.push_back(uint8_t(state >> 24));
    }
    corpus.Scene("noise", noise);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    Corpus corpus(argv[1]);
    WriteKinds(corpus);
    WriteScenes(corpus);
    WriteCallerKinds(corpus);
    WriteReaderCases(corpus);
    WriteMessages(corpus);
    WriteRecipes(corpus);
    // Exit status 1 means at least one message didn't flatten or one file wasn't written; 2 is
    // kept for wrong usage.
    return corpus.ok() ? 0 : 1;
}
