// SPDX-License-Identifier: MIT
// Times the reader on inputs of about 1 MB built to make it work hard: many
// fields, many items, the deepest nesting, many members, duplicate names.
// Each input is unflattened, flattened again and read as a scene (where it
// is an archive), whole and cut short by one byte.
//
//   hostile            prints the times
//   hostile --check    and fails when any step takes a second or more
//   hostile --write DIR  writes each input to DIR instead, for timing the
//                        inspector on them (fuzz/ci does)
//
// The steps: unflatten; flatten again; copy; print; walk every field by
// index and every item; read the scene it holds and free it; remove every
// field by name, first to last.
//
// Apart from those, a scene of 16 MB is re-archived as a whole (unflatten,
// rebuild, transform, archive, flatten), nested as deep as a file allows and
// as one flat aggregate: archiving must not cost the depth times the size.
// A table of 100,000 nested entries has each replaced in turn. And two
// costs are timed at a size and at four times it, where a cost
// that grows faster than the input shows long before it breaks a bound:
// reading with a fallback many small fields before many members of a
// caller's kind, and archiving aggregates shared down every level.
#include <Kinds.h>
#include <Tree.h>

#include <Aggregate++.h>
#include <Message.h>
#include <Primitive++.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const size_t kTarget = 1 << 20;
const double kBoundSeconds = 1.0;
using kinds::kSubelementWhat;

struct Hostile {
    std::string name;
    std::string bytes;
};

// In version 1, whose bytes some inputs below edit in place; each is timed
// in the compact form too.
std::string Flattened(const BMessage &message, uint32 version = 1) {
    std::string bytes;
    if (message.Flatten(version, &bytes) != B_OK)
        std::fprintf(stderr, "hostile: does not flatten\n");
    return bytes;
}

// Compact messages like the one before them, each repeating a layout of
// many empty strings with a bit apiece: the reader expands them up to its
// bound, then refuses the rest.
std::string Expanding() {
    BMessage layout;
    char     name[8];
    for (int i = 0; i < 4096; ++i) {
        std::snprintf(name, sizeof name, "s%05d", i);
        layout.AddString(name, "");
    }
    const std::string first = Flattened(layout).substr(8);
    std::string       items = '\0' + first;
    while (items.size() < kTarget) items += '\x01' + std::string(4096 / 8, '\xFF');
    const uint32 count = static_cast<uint32>((items.size() - first.size() - 1) / 513 + 1);
    std::string  bytes("SKMF\x02\0\0\0", 8);
    const char   header[] = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 'G', 'G', 'S', 'M'};
    bytes.append(header, sizeof header);
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(count >> 8 * i);
    bytes += std::string("\0\0\0\0\x02\0m\0", 8);
    return bytes + items;
}

// Names of one width, so that the duplicates below can be made in place.
std::string ManyFields() {
    BMessage message;
    char     name[16];
    for (int i = 0; message.FlattenedSize(1) < ssize_t(kTarget); ++i) {
        std::snprintf(name, sizeof name, "%07d", i);
        message.AddInt32(name, i);
    }
    return Flattened(message);
}

// The fields of ManyFields, every name made the same as the first (all
// duplicates) or only the last one (a single duplicate, found last). Walks
// the flattened form: an 8-byte header, a 10-byte body header, then per
// field 14 bytes, the name, and one 4-byte item.
std::string Duplicates(bool all) {
    std::string  bytes = ManyFields();
    const size_t nameSize = 8, fieldSize = 14 + nameSize + 4;
    const size_t first = 8 + 10 + 14;
    for (size_t at = first + fieldSize; at + fieldSize - 14 <= bytes.size(); at += fieldSize)
        if (all || at + fieldSize - 14 == bytes.size())
            bytes.replace(at, nameSize, bytes, first, nameSize);
    return bytes;
}

// Eight small fields and one with the longest name, holding the rest of the
// bytes as one-byte items: a walk that reads the name for each item costs
// the name's length per item. Written directly, since adding the items one
// by one by that name would itself read the name each time.
std::string LongName() {
    auto put = [](std::string &s, uint32 v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
    };
    std::string body;
    put(body, kSubelementWhat, 4);
    put(body, 9, 4);
    put(body, 1, 2);
    for (int i = 0; i < 8; ++i) {
        put(body, B_INT32_TYPE, 4), put(body, 1, 4), put(body, 4, 4), put(body, 2, 2);
        body += static_cast<char>('a' + i);
        body += '\0';
        put(body, uint32(i), 4);
    }
    const uint32 nameSize = 65535;
    const uint32 items = uint32(kTarget - 8 - body.size() - 14 - nameSize);
    put(body, B_UINT8_TYPE, 4), put(body, items, 4), put(body, 1, 4), put(body, nameSize, 2);
    body.append(nameSize - 1, 'L');
    body += '\0';
    body.append(items, '\x01');
    return std::string("SKMF\x01\0\0\0", 8) + body;
}

std::string ManyItems() {
    BMessage message;
    for (int i = 0; i < int(kTarget / 4); ++i) message.AddInt32("n", i);
    return Flattened(message);
}

std::string ManyStrings() {
    BMessage message;
    while (message.FlattenedSize(1) < ssize_t(kTarget)) message.AddString("s", "");
    return Flattened(message);
}

// An aggregate of many points: the reader finds each "Subelements" item by index.
std::string ManyMembers() {
    pointf   point(vectorf(1, 2, 3));
    BMessage leaf(kSubelementWhat);
    point.Archive(&leaf, true);
    BMessage archive;
    archive.AddString("GType", "AGGREGATE");
    int32 members = 0;
    for (; archive.FlattenedSize(1) < ssize_t(kTarget); ++members)
        archive.AddMessage("Subelements", &leaf);
    archive.AddInt32("Number", members);
    return Flattened(archive);
}

// fields small fields, then members of a caller's kind that the reader
// hands to its fallback: a reader that looks "Subelements" up again from
// the first field after each call costs fields times members.
std::string FieldsBeforeCallersKinds(int32 fields, int32 members) {
    BMessage archive;
    char     name[16];
    for (int32 i = 0; i < fields; ++i) {
        std::snprintf(name, sizeof name, "%07d", int(i));
        archive.AddInt32(name, i);
    }
    const markerf marker(vectorf(1, 2, 3));
    BMessage      leaf(kSubelementWhat);
    marker.Archive(&leaf, true);
    for (int32 i = 0; i < members; ++i) archive.AddMessage("Subelements", &leaf);
    archive.AddInt32("Number", members);
    return Flattened(archive);
}

// Nested as deep as allowed, with the bulk of the bytes at the bottom, so a
// reader that copies each level copies nearly the whole input each time.
std::string DeepWithPayload() {
    BMessage bottom(kSubelementWhat);
    bottom.AddString("GType", "AGGREGATE");
    std::vector<char> payload(kTarget, 'p');
    bottom.AddData("payload", B_RAW_TYPE, payload.data(), int32(payload.size()));
    bottom.AddInt32("Number", 0);
    for (int level = 1; level < BMessage::kMaxNestingDepth; ++level) {
        BMessage outer(kSubelementWhat);
        outer.AddString("GType", "AGGREGATE");
        outer.AddMessage("Subelements", &bottom);
        outer.AddInt32("Number", 1);
        bottom = outer;
    }
    return Flattened(bottom);
}

// A tree as deep as allowed and as wide as 1 MB lets it be.
std::string DeepAndWide() {
    BMessage level(kSubelementWhat);
    level.AddString("GType", "AGGREGATE");
    level.AddInt32("Number", 0);
    for (int depth = 1; depth < BMessage::kMaxNestingDepth; ++depth) {
        BMessage outer(kSubelementWhat);
        outer.AddString("GType", "AGGREGATE");
        const int copies = level.FlattenedSize(1) * 2 < ssize_t(kTarget) ? 2 : 1;
        for (int i = 0; i < copies; ++i) outer.AddMessage("Subelements", &level);
        outer.AddInt32("Number", copies);
        level = outer;
    }
    return Flattened(level);
}

// The flattened archive of depth nested aggregates whose bottom one holds
// points, as many as size bytes take; depth 1 is one flat aggregate.
std::string DeepScene(int depth, size_t size) {
    pointf   point(vectorf(1, 2, 3));
    BMessage leaf(kSubelementWhat);
    point.Archive(&leaf, true);
    BMessage level(kSubelementWhat);
    level.AddString("class", "primitivef");
    level.AddString("GType", "AGGREGATE");
    int32 members = 0;
    for (; level.FlattenedSize(1) < ssize_t(size); ++members)
        level.AddMessage("Subelements", &leaf);
    level.AddInt32("Number", members);
    level.AddString("class", "aggregatef");
    for (int d = 1; d < depth; ++d) {
        BMessage outer(kSubelementWhat);
        outer.AddString("class", "primitivef");
        outer.AddString("GType", "AGGREGATE");
        outer.AddMessage("Subelements", &level);
        outer.AddInt32("Number", 1);
        outer.AddString("class", "aggregatef");
        level = std::move(outer);
    }
    return Flattened(level);
}

double Seconds(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Visits every field by index and every item, as a generic reader (a
// printer, an inspector) does; gives the number of items.
int32 Walk(const BMessage &message) {
    const char *name = nullptr;
    type_code   type = 0;
    int32       count = 0, items = 0;
    for (int32 field = 0; message.GetInfo(B_ANY_TYPE, field, &name, &type, &count) == B_OK;
         ++field) {
        for (int32 item = 0; item < count; ++item, ++items) {
            const void *data = nullptr;
            int32       size = 0;
            message.FindData(name, type, item, &data, &size);
        }
    }
    return items;
}

// Times the steps on one input (seconds), and returns the slowest.
double Time(const char *name, const std::string &bytes) {
    BMessage                 message;
    status_t                 status = B_ERROR;
    const double             unflatten = Seconds([&] { status = message.Unflatten(bytes); });
    std::string              again;
    const double             flatten = Seconds([&] { message.Flatten(&again); });
    const double             read = Seconds([&] {
        primitivef *scene = new aggregatef(&message, RebuildCallerKinds);
        freetree(scene);
    });
    const double             copy = Seconds([&] { const BMessage copied(message); });
    const double             print = Seconds([&] {
        std::ostringstream out;
        message.PrintToStream(out);
    });
    int32                    items = 0;
    const double             walk = Seconds([&] { items = Walk(message); });
    std::vector<std::string> names;
    const char              *field = nullptr;
    for (int32 i = 0; message.GetInfo(B_ANY_TYPE, i, &field, nullptr) == B_OK; ++i)
        names.push_back(field);
    BMessage     emptied(message);
    const double remove = Seconds([&] {
        for (const std::string &each : names) emptied.RemoveName(each.c_str());
    });
    std::printf(
        "  %-24s %8zu bytes %6d fields %6d items  %-8s  unflatten %.4f  flatten %.4f"
        "  copy %.4f  print %.4f  walk %.4f  read %.4f  remove %.4f\n",
        name, bytes.size(), int(message.CountNames(B_ANY_TYPE)), int(items),
        status == B_OK ? "accepted" : "refused", unflatten, flatten, copy, print, walk, read,
        remove);
    return std::max({unflatten, flatten, copy, print, read, walk, remove});
}

// Unflatten, rebuild, transform, archive and flatten again: what an
// application does to a stored scene. Gives the seconds taken.
double ReArchive(const char *name, const std::string &bytes) {
    std::string  again;
    bool         same = false;
    const double seconds = Seconds([&] {
        BMessage message;
        message.Unflatten(bytes);
        primitivef *scene = aggregatef::Instantiate(&message);
        scene->transform(basisf());
        BMessage archive;
        archive.what = message.what;
        same = scene->Archive(&archive, true) == B_OK && archive.Flatten(&again) == B_OK;
        freetree(scene);
    });
    same = same && again == bytes;
    std::printf("  %-24s %8zu bytes  re-archive %.4f s%s\n", name, bytes.size(), seconds,
                same ? "" : "  (bytes differ)");
    return same ? seconds : 1e9;
}

// How the cost grows with the input: the median of five timings of work at
// size n and at 4n. Linear work takes about 4 times as long; anything worse
// than 8 times is taken for a cost that grows faster than the input, which a
// noisy machine does not fake the way it can a fixed bound. Gives whether
// the growth stayed within that.
bool GrowsLinearly(const char *name, const std::function<std::function<void()>(int32)> &make,
                   int32 n) {
    auto median = [](const std::function<void()> &work) {
        std::vector<double> times;
        for (int run = 0; run < 5; ++run) times.push_back(Seconds(work));
        std::sort(times.begin(), times.end());
        return times[2];
    };
    const double small = median(make(n)), large = median(make(4 * n));
    const double ratio = large / std::max(small, 1e-9);
    const bool   linear = ratio < 8;
    std::printf("  %-44s n %6d %.6f s  4n %.6f s  ratio %5.1f%s\n", name, int(n), small, large,
                ratio, linear ? "" : "  (grows faster than the input)");
    return linear;
}

// The read of FieldsBeforeCallersKinds(n, n) with a fallback, as a caller's
// program (and the inspector) reads it.
std::function<void()> ReadWithFallback(int32 n) {
    auto archive = std::make_shared<BMessage>();
    archive->Unflatten(FieldsBeforeCallersKinds(n, n));
    return [archive] { freetree(new aggregatef(archive.get(), RebuildCallerKinds)); };
}

// A caller's kind whose Archive fails at once.
class refusing : public primitivef {
  public:
    status_t Archive(BMessage *, bool) const override { return B_ERROR; }
    void     transform(basisf) override {}
    void     translate(vectorf) override {}
    void     draw() override {}
};

// The archive of a scene whose first member fails, ahead of n aggregates
// each listing the next twice (2^n paths to the empty one at the bottom):
// the archive stops at once, and so must the estimate of its room before
// it (which comes to nothing here, so that no room is reserved either).
std::function<void()> ArchiveOfSharedLevels(int32 n) {
    struct scene {
        refusing                first;
        std::vector<aggregatef> levels;
        aggregatef              top;
    };
    auto shared = std::make_shared<scene>();
    shared->levels.resize(size_t(n));
    for (size_t i = 0; i + 1 < shared->levels.size(); ++i) {
        shared->levels[i] << &shared->levels[i + 1];
        shared->levels[i] << &shared->levels[i + 1];
    }
    shared->top << &shared->first;
    shared->top << &shared->levels.front();
    return [shared] {
        for (int i = 0; i < 1000; ++i) {
            BMessage archive;
            shared->top.Archive(&archive, true);
        }
    };
}

// A message used as a table of nested entries, each replaced in turn
// (removed by name and added again), then the one deeper entry among them
// replaced as many times: each removal must cost its own entry, not a walk
// of the whole table. The table must then flatten as one built afresh.
double ReplacedEntries(int32 entries) {
    BMessage shallow(kSubelementWhat), deep(kSubelementWhat);
    shallow.AddInt32("n", 1);
    deep.AddMessage("m", &shallow);
    auto     name = [](int32 i) { return "e" + std::to_string(i); };
    BMessage table, expected;
    for (int32 i = 0; i < entries; ++i) {
        const BMessage *entry = i == entries / 2 ? &deep : &shallow;
        table.AddMessage(name(i).c_str(), entry);
        expected.AddMessage(name(i).c_str(), entry);
    }
    const double seconds = Seconds([&] {
        for (int32 i = 0; i < entries; ++i) {
            table.RemoveName(name(i).c_str());
            table.AddMessage(name(i).c_str(), i == entries / 2 ? &deep : &shallow);
        }
        const std::string middle = name(entries / 2);
        for (int32 i = 0; i < entries; ++i) {
            table.RemoveName(middle.c_str());
            table.AddMessage(middle.c_str(), &deep);
        }
    });
    // The replaced entries went to the end, in the order they were replaced.
    expected.RemoveName(name(entries / 2).c_str());
    expected.AddMessage(name(entries / 2).c_str(), &deep);
    const bool same = Flattened(table) == Flattened(expected);
    std::printf("  %-24s %8d entries  replace each %.4f s%s\n", "a table of entries", int(entries),
                seconds, same ? "" : "  (bytes differ)");
    return same ? seconds : 1e9;
}

// One file an input, named after it, for programs that read files.
int WriteInputs(const std::vector<Hostile> &inputs, const char *dir) {
    for (const Hostile &input : inputs) {
        std::string name = input.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        const std::string path = std::string(dir) + "/" + name + ".skmf";
        std::FILE        *out = std::fopen(path.c_str(), "wb");
        const bool        written =
            out != nullptr &&
            std::fwrite(input.bytes.data(), 1, input.bytes.size(), out) == input.bytes.size();
        if (out == nullptr || std::fclose(out) != 0 || !written) {
            std::fprintf(stderr, "hostile: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const bool           check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    const bool           write = argc > 2 && std::strcmp(argv[1], "--write") == 0;
    std::vector<Hostile> inputs = {
        {"many fields", ManyFields()},
        {"many items", ManyItems()},
        {"one long name", LongName()},
        {"many strings", ManyStrings()},
        {"many members", ManyMembers()},
        {"fields before other kinds", FieldsBeforeCallersKinds(20000, 4000)},
        {"deep with payload", DeepWithPayload()},
        {"deep and wide", DeepAndWide()},
        {"duplicate names", Duplicates(true)},
        {"one duplicate name", Duplicates(false)},
        {"compact, expanding past the bound", Expanding()},
    };
    for (size_t i = 0, n = inputs.size(); i < n; ++i) {
        BMessage message;
        if (inputs[i].bytes[4] != 1 || message.Unflatten(inputs[i].bytes) != B_OK) continue;
        inputs.push_back({inputs[i].name + ", compact", Flattened(message, 2)});
    }
    if (write) return WriteInputs(inputs, argv[2]);
    double slowest = 0;
    std::printf("hostile inputs of about %zu bytes, seconds per step (bound %.1f s):\n", kTarget,
                kBoundSeconds);
    for (const Hostile &input : inputs) {
        const double      whole = Time(input.name.c_str(), input.bytes);
        const std::string cut = input.bytes.substr(0, input.bytes.size() - 1);
        const double      shorter = Time((input.name + ", cut").c_str(), cut);
        slowest = std::max({slowest, whole, shorter});
    }
    const size_t sceneSize = 16 << 20;
    std::printf("a scene of %zu bytes re-archived whole (bound %.1f s):\n", sceneSize,
                kBoundSeconds);
    slowest = std::max(slowest, ReArchive("255 levels deep", DeepScene(255, sceneSize)));
    slowest = std::max(slowest, ReArchive("one flat aggregate", DeepScene(1, sceneSize)));
    std::printf("nested entries replaced in turn (bound %.1f s):\n", kBoundSeconds);
    slowest = std::max(slowest, ReplacedEntries(100000));
    std::printf("slowest step: %.4f s\n", slowest);
    std::printf("cost at n and at 4n (bound: 8 times the time):\n");
    bool linear =
        GrowsLinearly("read with a fallback, n fields and members", ReadWithFallback, 2000);
    linear =
        GrowsLinearly("archive failing first, n levels shared twice", ArchiveOfSharedLevels, 5) &&
        linear;
    return check && (slowest >= kBoundSeconds || !linear) ? 1 : 0;
}
