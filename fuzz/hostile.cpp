// Times the reader on inputs of about 1 MB built to make it work hard: many
// fields, many items, the deepest nesting, many members, duplicate names.
// Each input is unflattened, flattened again and read as a scene (where it
// is an archive), whole and cut short by one byte.
//
//   hostile            prints the times
//   hostile --check    and fails when any step takes a second or more
#include <Checks.h>
#include <Tree.h>

#include <Aggregate++.h>
#include <Message.h>
#include <Primitive++.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const size_t kTarget = 1 << 20;
const double kBoundSeconds = 1.0;
const uint32 kSubWhat = 0x4B516E5F;  // 'KQn_'

struct Hostile {
    const char *name;
    std::string bytes;
};

std::string Flattened(const BMessage &message) {
    std::string bytes;
    if (message.Flatten(&bytes) != B_OK) std::fprintf(stderr, "hostile: does not flatten\n");
    return bytes;
}

std::string ManyFields() {
    BMessage message;
    for (int i = 0; message.FlattenedSize() < ssize_t(kTarget); ++i)
        message.AddInt32(std::to_string(i).c_str(), i);
    return Flattened(message);
}

std::string ManyItems() {
    BMessage message;
    for (int i = 0; i < int(kTarget / 4); ++i) message.AddInt32("n", i);
    return Flattened(message);
}

std::string ManyStrings() {
    BMessage message;
    while (message.FlattenedSize() < ssize_t(kTarget)) message.AddString("s", "");
    return Flattened(message);
}

// An aggregate of many points: the reader finds each "Subelements" item by index.
std::string ManyMembers() {
    pointf   point(vectorf(1, 2, 3));
    BMessage leaf(kSubWhat);
    point.Archive(&leaf, true);
    BMessage archive;
    archive.AddString("GType", "AGGREGATE");
    int32 members = 0;
    for (; archive.FlattenedSize() < ssize_t(kTarget); ++members)
        archive.AddMessage("Subelements", &leaf);
    archive.AddInt32("Number", members);
    return Flattened(archive);
}

// Nested as deep as allowed, with the bulk of the bytes at the bottom, so a
// reader that copies each level copies nearly the whole input each time.
std::string DeepWithPayload() {
    BMessage bottom(kSubWhat);
    bottom.AddString("GType", "AGGREGATE");
    std::vector<char> payload(kTarget, 'p');
    bottom.AddData("payload", B_RAW_TYPE, payload.data(), int32(payload.size()));
    bottom.AddInt32("Number", 0);
    for (int level = 1; level < BMessage::kMaxNestingDepth; ++level) {
        BMessage outer(kSubWhat);
        outer.AddString("GType", "AGGREGATE");
        outer.AddMessage("Subelements", &bottom);
        outer.AddInt32("Number", 1);
        bottom = outer;
    }
    return Flattened(bottom);
}

// A tree as deep as allowed and as wide as 1 MB lets it be.
std::string DeepAndWide() {
    BMessage level(kSubWhat);
    level.AddString("GType", "AGGREGATE");
    level.AddInt32("Number", 0);
    for (int depth = 1; depth < BMessage::kMaxNestingDepth; ++depth) {
        BMessage outer(kSubWhat);
        outer.AddString("GType", "AGGREGATE");
        const int copies = level.FlattenedSize() * 2 < ssize_t(kTarget) ? 2 : 1;
        for (int i = 0; i < copies; ++i) outer.AddMessage("Subelements", &level);
        outer.AddInt32("Number", copies);
        level = outer;
    }
    return Flattened(level);
}

double Seconds(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times the steps on one input; returns the slowest.
double Time(const char *name, const std::string &bytes) {
    BMessage     message;
    status_t     status = B_ERROR;
    const double unflatten = Seconds([&] { status = message.Unflatten(bytes); });
    std::string  again;
    const double flatten = Seconds([&] { message.Flatten(&again); });
    const double read = Seconds([&] {
        primitivef *scene = new aggregatef(&message, RebuildCallerKinds);
        FreeTree(scene);
    });
    const double checks = Seconds(
        [&] { CheckUnflatten(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()); });
    std::printf(
        "  %-22s %8zu bytes  %-8s unflatten %7.4f s  flatten %7.4f s  read %7.4f s"
        "  unflatten check %7.4f s\n",
        name, bytes.size(), status == B_OK ? "accepted" : "refused", unflatten, flatten, read,
        checks);
    double slowest = unflatten;
    for (double t : {flatten, read, checks})
        if (t > slowest) slowest = t;
    return slowest;
}

}  // namespace

int main(int argc, char **argv) {
    const bool           check = argc > 1 && std::strcmp(argv[1], "--check") == 0;
    std::vector<Hostile> inputs = {
        {"many fields", ManyFields()},
        {"many items", ManyItems()},
        {"many strings", ManyStrings()},
        {"many members", ManyMembers()},
        {"deep with payload", DeepWithPayload()},
        {"deep and wide", DeepAndWide()},
    };
    double slowest = 0;
    std::printf("hostile inputs of about %zu bytes (bound %.1f s per step):\n", kTarget,
                kBoundSeconds);
    for (const Hostile &input : inputs) {
        const double      whole = Time(input.name, input.bytes);
        const std::string cut = input.bytes.substr(0, input.bytes.size() - 1);
        const double      shorter = Time((std::string(input.name) + ", cut").c_str(), cut);
        slowest = std::max({slowest, whole, shorter});
    }
    std::printf("slowest step: %.4f s\n", slowest);
    return check && slowest >= kBoundSeconds ? 1 : 0;
}
