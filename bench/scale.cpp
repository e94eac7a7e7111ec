// SPDX-License-Identifier: MIT
// The scale round trip, as a user with a large model does it: a scene of N
// triangles with arbitrary vertex bits (NaNs with payloads, infinities,
// subnormals, -0 among them), flat or nested, through Archive,
// FlattenedSize and Flatten, Unflatten and Instantiate, once (or R times),
// in this process, then every vertex of the rebuilt scene compared bit for
// bit with the source scene. Prints each step's time, page faults and peak
// memory above the scene, per triangle. One size and shape per process, so
// that each starts on a heap that only its own scene has used, with the
// allocator's defaults.
//
//   skorrel_scale [--shape flat|nested] [--triangles N] [--rounds R]
//
// R rounds (default 1) run the round trip R times on the same scene, each
// rebuilt scene compared and freed before the next, and report the steps
// per triangle of all the rounds: for counting instructions, whose first
// round includes the process's one-time set-up. Each step is a function
// of its own (RoundTrip::archive, ::flatten, ::unflatten, ::instantiate),
// so that a profiler can tell them apart.
//
// Exit status: 0 when the round trip completed and every vertex is the
// same; 1 when the rebuilt scene is missing or differs from the source;
// 2 when a step refused the size (its status is printed) or the scene
// could not be built; 64 for arguments it does not understand.
#include "SceneTree.h"
#include "bench.h"
#include "scenes.h"

#include <Aggregate++.h>
#include <Message.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using bench::mix_bits;

// Float j of the scene's 9·N floats: 32 bits of a 64-bit mix, any pattern.
std::uint32_t float_bits(std::uint64_t j) {
    return std::uint32_t(mix_bits(j >> 1) >> (32 * (j & 1)));
}

// The bits go in with memcpy, so that no float operation can touch them.
trianglef *make_triangle(std::size_t i) {
    std::uint32_t bits[9];
    for (int k = 0; k < 9; ++k) bits[k] = float_bits(9 * std::uint64_t(i) + std::uint64_t(k));
    auto *t = new trianglef;
    static_assert(sizeof t->coords == sizeof bits, "a triangle is 9 floats");
    std::memcpy(t->coords, bits, sizeof bits);
    return t;
}

struct Tree {
    primitivef *root = nullptr;
    Tree() = default;
    explicit Tree(primitivef *r) : root(r) {}
    Tree(const Tree &) = delete;
    Tree &operator=(const Tree &) = delete;
    ~Tree() { reset(); }
    void reset() {
        if (root) freetree(root);
        root = nullptr;
    }
};

// The rebuilt tree has the source's shape: the same kinds, the same member
// counts, and every triangle's 9 floats the same bits. Walks both side by
// side (the nesting is 4 deep at most).
bool same_tree(const primitivef *got, const primitivef *want) {
    const shape g = shapeof(got), w = shapeof(want);
    if (g.kind != w.kind) return false;
    if (w.kind == primitivekind::aggregate) {
        const int32 n = w.aggregate->CountItems();
        if (g.aggregate->CountItems() != n) return false;
        for (int32 i = 0; i < n; ++i) {
            if (!same_tree(memberat(g.aggregate, i), memberat(w.aggregate, i))) return false;
        }
        return true;
    }
    return w.kind == primitivekind::triangle &&
           std::memcmp(g.coords, w.coords, sizeof(vectorf) * 3) == 0;
}

// What the process has used so far: wall clock, processor time in user
// and kernel mode, minor page faults.
struct Usage {
    double seconds, user, kernel;
    long   faults;
};

double seconds_of(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

Usage usage_now() {
    rusage r;
    getrusage(RUSAGE_SELF, &r);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return {std::chrono::duration<double>(now).count(), seconds_of(r.ru_utime),
            seconds_of(r.ru_stime), r.ru_minflt};
}

// One step's cost over the rounds run: the differences of the usage around
// it added up, and the highest resident size during it above the resident
// size once the scene was built (the kernel's high-water mark, reset at
// the step's start).
struct Step {
    const char   *name;
    Usage         used{};
    std::uint64_t peak = 0;  // bytes above the scene
    bool          done = false;
    status_t      status = B_OK;
};

class Meter {
  public:
    explicit Meter(std::uint64_t scene_rss) : scene_rss_(scene_rss) {}

    void start() {
        bench::reset_peak_rss();
        at_ = usage_now();
    }
    void stop(Step &s, status_t status) const {
        const Usage now = usage_now();
        s.used.seconds += now.seconds - at_.seconds;
        s.used.user += now.user - at_.user;
        s.used.kernel += now.kernel - at_.kernel;
        s.used.faults += now.faults - at_.faults;
        const std::uint64_t hwm = bench::peak_rss_bytes();
        s.peak = std::max(s.peak, hwm > scene_rss_ ? hwm - scene_rss_ : 0);
        s.done = true;
        s.status = status;
    }

  private:
    std::uint64_t scene_rss_;
    Usage         at_{};
};

const char *status_name(status_t s) {
    switch (s) {
        case B_OK:
            return "B_OK";
        case B_ERROR:
            return "B_ERROR";
        case B_NO_MEMORY:
            return "B_NO_MEMORY";
        case B_BAD_VALUE:
            return "B_BAD_VALUE";
        case B_BAD_INDEX:
            return "B_BAD_INDEX";
        case B_BAD_TYPE:
            return "B_BAD_TYPE";
        case B_NAME_NOT_FOUND:
            return "B_NAME_NOT_FOUND";
        case B_BAD_DATA:
            return "B_BAD_DATA";
        case B_SIZE_LIMIT:
            return "B_SIZE_LIMIT";
    }
    return "a status of no name";
}

struct Options {
    bool        nested = false;
    std::size_t n = 1000000;
    int         rounds = 1;
};

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--shape" && i + 1 < argc) {
            const std::string s = argv[++i];
            if (s != "flat" && s != "nested") return false;
            o.nested = s == "nested";
        } else if (a == "--triangles" && i + 1 < argc) {
            char *end = nullptr;
            o.n = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0' || o.n == 0) return false;
        } else if (a == "--rounds" && i + 1 < argc) {
            char      *end = nullptr;
            const long r = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || r < 1 || r > 1000) return false;
            o.rounds = int(r);
        } else {
            return false;
        }
    }
    return true;
}

// The round trip, step by step. Each step frees what the next no longer
// needs (the archive message once the bytes are out, the bytes once they
// are read), as an application would.
class RoundTrip {
  public:
    RoundTrip(const aggregatef &scene, Meter &meter) : scene_(scene), meter_(meter) {}

    Step steps[4] = {{"Archive"}, {"FlattenedSize + Flatten"}, {"Unflatten"}, {"Instantiate"}};
    Tree rebuilt;
    std::size_t wire = 0;

    // Runs the steps up to the first that refuses; each step that ran,
    // the refused one included, is measured.
    void run() {
        if (measured(steps[0], &RoundTrip::archive) && measured(steps[1], &RoundTrip::flatten) &&
            measured(steps[2], &RoundTrip::unflatten))
            measured(steps[3], &RoundTrip::instantiate);
    }
    // The step that refused, or null.
    const Step *refused() const {
        for (const Step &s : steps)
            if (s.done && s.status != B_OK) return &s;
        return nullptr;
    }

    // How many of the outermost aggregate's members the archive holds
    // whole: after a refused Archive, how far it came.
    int32 archived_members() const {
        int32 count = 0;
        if (archive_) archive_->GetInfo("Subelements", nullptr, &count);
        return count;
    }

  private:
    bool measured(Step &step, status_t (RoundTrip::*fn)()) {
        meter_.start();
        const status_t s = (this->*fn)();
        meter_.stop(step, s);
        return s == B_OK;
    }

    __attribute__((noinline)) status_t archive() {
        archive_.reset(new BMessage);
        return scene_.Archive(archive_.get(), true);
    }
    __attribute__((noinline)) status_t flatten() {
        const ssize_t size = archive_->FlattenedSize();
        if (size < 0) return status_t(size);
        bytes_.reset(new (std::nothrow) char[std::size_t(size)]);
        if (!bytes_) return B_NO_MEMORY;
        const status_t s = archive_->Flatten(bytes_.get(), size);
        if (s != B_OK) return s;
        wire = std::size_t(size);
        archive_.reset();
        return B_OK;
    }
    __attribute__((noinline)) status_t unflatten() {
        in_.reset(new BMessage);
        const status_t s = in_->Unflatten(bytes_.get(), ssize_t(wire));
        if (s != B_OK) return s;
        bytes_.reset();
        return B_OK;
    }
    // Instantiate has no status: a missing result is the comparison's
    // failure, not a refusal.
    __attribute__((noinline)) status_t instantiate() {
        rebuilt.root = aggregatef::Instantiate(in_.get());
        in_.reset();
        return B_OK;
    }

    const aggregatef         &scene_;
    Meter                    &meter_;
    std::unique_ptr<BMessage> archive_, in_;
    std::unique_ptr<char[]>   bytes_;
};

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

double per_tri(double v, std::size_t n) { return v / double(n); }

// Time and faults per triangle of all the rounds (count), the peak per
// triangle of the scene (n).
void print_step(const Step &s, std::size_t n, std::size_t count) {
    const double kernel =
        s.used.user + s.used.kernel > 0 ? 100.0 * s.used.kernel / (s.used.user + s.used.kernel) : 0;
    std::printf("| %s | %.1f | %.0f %% | %.4f | %.1f |\n", s.name,
                per_tri(s.used.seconds * 1e9, count), kernel, per_tri(double(s.used.faults), count),
                per_tri(double(s.peak), n));
}

// The steps that ran, and the whole round trip: its time and faults added
// up, its peak the highest of the steps'.
Step total_of(const Step (&steps)[4]) {
    Step t{"round trip"};
    for (const Step &s : steps) {
        if (!s.done) continue;
        t.used.seconds += s.used.seconds;
        t.used.user += s.used.user;
        t.used.kernel += s.used.kernel;
        t.used.faults += s.used.faults;
        t.peak = std::max(t.peak, s.peak);
    }
    return t;
}

// count is N times the rounds run.
void print_table(const RoundTrip &trip, std::size_t n, std::size_t count) {
    std::printf(
        "| step | ns/tri | kernel share | minor faults/tri | peak above scene, B/tri |\n"
        "|---|---:|---:|---:|---:|\n");
    for (const Step &s : trip.steps)
        if (s.done) print_step(s, n, count);
    print_step(total_of(trip.steps), n, count);
}

// The line bench/run --scale collects into its table.
void print_row(const char *shape, std::size_t n, std::size_t count, const RoundTrip &trip,
               const std::string &result) {
    const Step t = total_of(trip.steps);
    std::printf("row: | %s | %zu | %.1f | %.1f | %.1f | %.4f | %.1f | %s |\n", shape, n,
                per_tri(t.used.seconds * 1e9, count), per_tri(double(t.peak), n),
                double(t.peak) / (1024.0 * 1024.0), per_tri(double(t.used.faults), count),
                per_tri(double(trip.wire), n), result.c_str());
}

int report_refusal(const char *shape, std::size_t n, std::size_t count, const RoundTrip &trip,
                   const aggregatef &source) {
    const Step &r = *trip.refused();
    std::printf(
        "%s refused %zu triangles: %s (%d), \"%s\", after %.1f s and %.1f MiB above "
        "the scene\n",
        r.name, n, status_name(r.status), int(r.status), status_text(r.status), r.used.seconds,
        double(r.peak) / (1024.0 * 1024.0));
    if (&r == &trip.steps[0])
        std::printf("the archive kept %d of the scene's %d outermost members whole\n",
                    int(trip.archived_members()), int(source.CountItems()));
    print_row(shape, n, count, trip,
              std::string("refused by ") + r.name + " after " + seconds_text(r.used.seconds) +
                  ": " + status_name(r.status) + ", \"" + status_text(r.status) + "\"");
    return 2;
}

// Compares the rebuilt scene with the source, off the round trip's clock.
bool check(const RoundTrip &trip, const Tree &source, std::size_t n) {
    const auto at = std::chrono::steady_clock::now();
    const bool same = trip.rebuilt.root && same_tree(trip.rebuilt.root, source.root);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - at;
    if (!same) {
        std::printf("FAILED: %s\n", trip.rebuilt.root ? "the rebuilt scene differs from the source"
                                                      : "Instantiate returned no scene");
        return false;
    }
    std::printf(
        "every vertex the same bit for bit (%zu compared in %.1f s, not in the round "
        "trip)\n",
        3 * n, took.count());
    return true;
}

int run(const Options &o) {
    const char                         *shape = o.nested ? "nested" : "flat";
    const auto                          built_at = std::chrono::steady_clock::now();
    Tree                                source(o.nested ? bench::nested_scene(o.n, make_triangle)
                                                        : bench::flat_scene(o.n, make_triangle));
    const std::chrono::duration<double> build = std::chrono::steady_clock::now() - built_at;
    const std::uint64_t                 scene_rss = bench::current_rss_bytes();
    std::printf(
        "scale round trip: %s scene of %zu triangles, built in %.1f s, the process "
        "%.1f bytes resident per triangle\n",
        shape, o.n, build.count(), double(scene_rss) / double(o.n));

    Meter       meter(scene_rss);
    RoundTrip   trip(*static_cast<aggregatef *>(source.root), meter);
    const auto &root = *static_cast<const aggregatef *>(source.root);
    for (int round = 1; round <= o.rounds; ++round) {
        trip.rebuilt.reset();
        trip.run();
        const std::size_t count = o.n * std::size_t(round);
        if (trip.refused()) {
            print_table(trip, o.n, count);
            return report_refusal(shape, o.n, count, trip, root);
        }
        if (!check(trip, source, o.n)) {
            print_table(trip, o.n, count);
            print_row(shape, o.n, count, trip, "FAILED: the rebuilt scene differs or is missing");
            return 1;
        }
    }
    const std::size_t count = o.n * std::size_t(o.rounds);
    print_table(trip, o.n, count);
    std::printf("%.1f bytes per triangle written\n", per_tri(double(trip.wire), o.n));
    print_row(shape, o.n, count, trip, "every vertex the same");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: %s [--shape flat|nested] [--triangles N] [--rounds R]\n",
                     argv[0]);
        return 64;
    }
    try {
        return run(o);
    } catch (const std::bad_alloc &) {
        // Building the scene, or the rebuilt scene's list, ran out.
        std::printf("out of memory outside the library's steps at %zu triangles\n", o.n);
        std::printf("row: | %s | %zu | — | — | — | — | — | out of memory building a scene |\n",
                    o.nested ? "nested" : "flat", o.n);
        return 2;
    }
}
