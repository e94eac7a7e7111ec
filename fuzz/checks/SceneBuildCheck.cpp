// SPDX-License-Identifier: MIT
#include "ByteReader.h"
#include "Checks.h"
#include "Compare.h"
#include "Tree.h"

#include <Aggregate++.h>
#include <Message.h>
#include <Primitive++.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Keep scenes small enough that one input runs in milliseconds: sharing can
// make the archived tree far larger than the scene in memory.
const size_t kMaxPrimitives = 200;
const size_t kMaxArchivedNodes = 1000;
const int    kMaxDepth = 32;

// A marker whose Archive says more than success: a positive status, which
// is no failure.
class loudmarkerf : public markerf {
  public:
    using markerf::markerf;
    status_t Archive(BMessage *into, bool deep) const override {
        const status_t status = markerf::Archive(into, deep);
        return status == B_OK ? 1 : status;
    }
};

// A caller's kind that stops an archive: with a failure, or by throwing its
// own exception or std::bad_alloc.
class stopperf : public primitivef {
  public:
    explicit stopperf(uint32_t how) : how(how) {}
    status_t Archive(BMessage *into, bool deep) const override {
        primitivef::Archive(into, deep);
        if (how == 2) throw std::bad_alloc();
        if (how == 3) throw std::runtime_error("a caller's own");
        return B_ERROR;
    }
    void transform(basisf) override {}
    void translate(vectorf) override {}
    void draw() override {}

    uint32_t how;  // 1 fails, 2 and 3 throw
};

vectorf ReadVertex(ByteReader &in) {
    const uint32_t bits[3] = {in.FloatBits(), in.FloatBits(), in.FloatBits()};
    vectorf        v;
    std::memcpy(&v, bits, sizeof v);
    return v;
}

// A scene as built: every primitive owned here, aggregates listing earlier
// primitives only (so sharing, never a cycle), and each one's archived shape.
struct Scene {
    std::vector<std::unique_ptr<primitivef>> owned;
    std::vector<Shape>                       shapes;
    std::vector<bool>                        listed;
    bool                                     loud = false;  // markers archive with status 1

    void Add(primitivef *primitive) {
        owned.emplace_back(primitive);
        shapes.push_back(Describe(primitive));
        listed.push_back(false);
    }
};

// The leaf-th of the library's leaves, in the order of kinds::all, with
// its vertices read in order; past the last leaf, a marker.
primitivef *ReadLeaf(ByteReader &in, uint32_t leaf, bool loud) {
    primitivef *built = nullptr;
    uint32_t    seen = 0;
    kinds::anyleaf([&in, leaf, &built, &seen](auto row) {
        if (seen++ != leaf) return false;
        auto *item = new kinds::classat<decltype(row)::value>();
        for (vectorf &vertex : item->coords) vertex = ReadVertex(in);
        built = item;
        return true;
    });
    if (built != nullptr) return built;
    return loud ? new loudmarkerf(ReadVertex(in)) : new markerf(ReadVertex(in));
}

// Lists a primitive in an aggregate being built, unless that would take the
// aggregate past the size or depth bounds.
struct Listing {
    Scene      &scene;
    aggregatef *group;
    size_t      nodes = 1;

    void Add(size_t pick) {
        const size_t more = CountNodes(scene.shapes[pick]);
        if (nodes + more > kMaxArchivedNodes || Depth(scene.shapes[pick]) >= kMaxDepth) return;
        nodes += more;
        *group << scene.owned[pick].get();
        scene.listed[pick] = true;
    }
};

void ReadMembers(ByteReader &in, Scene &scene, aggregatef *group, size_t members) {
    Listing listing{scene, group};
    for (size_t i = 0; i < members && !scene.owned.empty(); ++i)
        listing.Add(in.Below(uint32_t(scene.owned.size())));
}

void ReadScene(ByteReader &in, Scene &scene) {
    while (!in.Empty() && scene.owned.size() < kMaxPrimitives) {
        const uint32_t op = in.Below(8);
        if (op < 5) {
            scene.Add(ReadLeaf(in, op < 2 ? 0 : op - 1, scene.loud));
        } else {
            auto *group = new aggregatef;
            ReadMembers(in, scene, group, in.Below(6));
            scene.Add(group);
        }
    }
}

// What the reader builds from the archive of `written`: a nested aggregate
// is read without a fallback, so a caller-defined kind ends its read; at the
// top the fallback, when given, rebuilds it.
Shape ExpectedRead(const Shape &written, bool fallback) {
    Shape read;
    read.kind = kAggregateKind;
    for (const Shape &member : written.members) {
        if (member.kind == kAggregateKind) {
            read.members.push_back(ExpectedRead(member, false));
        } else if (member.kind != kMarkerKind || fallback) {
            read.members.push_back(member);
        } else {
            break;
        }
    }
    return read;
}

const char *CheckRebuilt(primitivef *rebuilt, const Shape &expected) {
    const bool same = Describe(rebuilt) == expected;
    freetree(rebuilt);
    return same ? nullptr : "a scene read back is not the scene the reader should build";
}

// What a recipe asks besides its scene, from its last two bytes (which the
// scene reads too): whether markers archive with status 1, how many small
// fields the archive's message holds before it, what the reader's fallback
// does to the archive it reads, and what stops a second archive.
struct Options {
    bool     loud;
    uint32_t prefill;  // 0 to 7 fields
    uint32_t change;   // 0 nothing, 1 removes a field before, 2 makes "Subelements" again
    uint32_t stopper;  // 0 none, 1 a failure, 2 std::bad_alloc, 3 an exception of its own
    uint32_t nesting;  // 0 to 3 aggregates around the stopper
    uint32_t ladder;   // 1 to 64 levels, each listing the next twice, after the stopper
};

Options ReadOptions(const uint8_t *data, size_t size) {
    const size_t   n = std::min<size_t>(size, 2);
    ByteReader     tail(data + size - n, n);
    const uint32_t a = tail.Byte(), b = tail.Byte();
    return Options{(a & 1) != 0, (a >> 1) & 7, ((a >> 4) & 3) % 3,
                   (a >> 6) & 3, b & 3,        1 + (b >> 2)};
}

void Prefill(BMessage &message, uint32_t fields) {
    for (uint32_t i = 0; i < fields; ++i)
        message.AddInt32(("before" + std::to_string(i)).c_str(), int32(i));
}

// The reader's fallback, changing the archive it reads between members as
// a caller's code may: removing a field before "Subelements" (which moves
// it down), or making "Subelements" again with the same items among the
// newest fields.
BMessage *gReadArchive = nullptr;
uint32_t  gChange = 0;
uint32_t  gCalls = 0;

primitivef *RebuildChangingTheArchive(BMessage *sub) {
    BMessage &archive = *gReadArchive;
    // The first few calls only: making the field again copies every item.
    const uint32_t change = gCalls < 4 ? gChange : 0;
    if (change == 1) archive.RemoveName(("before" + std::to_string(gCalls)).c_str());
    if (change == 2) remakesubelements(archive, ("after" + std::to_string(gCalls)).c_str());
    ++gCalls;
    return RebuildCallerKinds(sub);
}

// A second archive whose first member (nested or not) stops it, ahead of
// aggregates shared down every level (to an empty one, so that no room is
// reserved for what is never written): it stops at once, before anything
// of the shared levels, and leaves the message as it was but for the first
// entries, ready for more.
const char *CheckStoppedArchive(const Options &options) {
    stopperf                stopper(options.stopper);
    std::vector<aggregatef> around(options.nesting), levels(options.ladder);
    primitivef             *first = &stopper;
    for (aggregatef &a : around) {
        a << first;
        first = &a;
    }
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        levels[i] << &levels[i + 1];
        levels[i] << &levels[i + 1];
    }
    aggregatef root;
    root << first;
    root << &levels.front();

    BMessage message;
    Prefill(message, options.prefill);
    status_t status = B_OK;
    bool     thrown = false;
    try {
        status = root.Archive(&message, true);
    } catch (const std::exception &) {
        thrown = true;
    }
    if (thrown != (options.stopper != 1) || (!thrown && status != B_ERROR))
        return "an archive stopped by a member does not say so as the member did";
    if (message.CountNames(B_ANY_TYPE) != int32(options.prefill) + 2 ||
        message.HasData("Subelements", B_ANY_TYPE))
        return "an archive stopped by its first member kept more than its first entries";
    int32 version = 0;
    if (message.AddInt32("Version", 2) != B_OK || message.FindInt32("Version", &version) != B_OK ||
        version != 2)
        return "a message whose archive was stopped does not keep what is added after";
    return nullptr;
}

}  // namespace

const char *CheckSceneBuild(const uint8_t *data, size_t size) {
    const Options options = ReadOptions(data, size);
    ByteReader    in(data, size);
    Scene         scene;
    scene.loud = options.loud;
    ReadScene(in, scene);

    // The root lists whatever no aggregate of the scene lists.
    aggregatef root;
    Listing    listing{scene, &root};
    for (size_t i = 0; i < scene.owned.size(); ++i)
        if (!scene.listed[i]) listing.Add(i);
    const Shape written = Describe(&root);

    BMessage archive;
    Prefill(archive, options.prefill);
    if (root.Archive(&archive, true) != B_OK) return "archiving a scene failed";
    std::string bytes;
    if (archive.Flatten(&bytes) != B_OK) return "the archive of a scene does not flatten";
    BMessage copy;
    if (copy.Unflatten(bytes) != B_OK) return "the flattened archive of a scene is refused";
    if (const char *fault = CompareMessages(archive, copy)) return fault;

    if (const char *fault =
            CheckRebuilt(aggregatef::Instantiate(&copy), ExpectedRead(written, false)))
        return fault;
    gReadArchive = &copy;
    gChange = options.change;
    gCalls = 0;
    if (const char *fault = CheckRebuilt(new aggregatef(&copy, RebuildChangingTheArchive),
                                         ExpectedRead(written, true)))
        return fault;
    return options.stopper == 0 ? nullptr : CheckStoppedArchive(options);
}
