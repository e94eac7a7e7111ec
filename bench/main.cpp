// SPDX-License-Identifier: MIT
// The benchmark binary. Without options of its own it builds every scene,
// runs every benchmark (Google Benchmark's options apply) and prints one
// table of medians and ratios against the targets. Its own options:
//   --smoke        a tiny scene, each benchmark run once; times nothing
//   --fresh V N    child mode: one round trip of variant V at N triangles
//                  on the allocator's defaults; prints the peak resident
//                  bytes above the source scene and the ns per triangle
#include "bench.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::items_of;

struct Result {
    double                        ns_per_item = 0;
    std::map<std::string, double> counters;
};

// Keeps the medians (or the single run, without repetitions) of every
// benchmark for the table, and passes everything on to the console.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    TableReporter() : ConsoleReporter(OO_Tabular) {}

    std::map<std::string, Result> results;
    std::vector<std::string>      errors;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) keep(run);
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    void keep(const Run &run) {
        const std::string name = run.run_name.function_name;
        if (run.error_occurred) {
            errors.push_back(name + ": " + run.error_message);
            return;
        }
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (!median && !single) return;
        Result       r;
        const double seconds =
            run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        r.ns_per_item = seconds * 1e9 / double(items_of(name));
        for (const auto &c : run.counters) r.counters[c.first] = c.second.value;
        results[name] = r;
    }
};

struct Options {
    bool                     smoke = false;
    std::string              fresh_variant;
    std::size_t              fresh_n = 0;
    std::vector<std::string> rest;  // for Google Benchmark
};

Options parse(int argc, char **argv) {
    Options o;
    o.rest.push_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smoke") {
            o.smoke = true;
        } else if (a == "--fresh" && i + 2 < argc) {
            o.fresh_variant = argv[i + 1];
            o.fresh_n = std::strtoull(argv[i + 2], nullptr, 10);
            i += 2;
        } else {
            o.rest.push_back(a);
        }
    }
    if (o.smoke) {
        o.rest.push_back("--benchmark_min_time=0.000001");
        o.rest.push_back("--benchmark_repetitions=1");
    }
    return o;
}

std::string self_path() {
    char          buf[4096];
    const ssize_t len = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len <= 0) return "";
    return std::string(buf, std::size_t(len));
}

// Runs one variant's round trip in a fresh process, so that it is measured
// on a heap that only its own source scene has used, as a program that
// loads or saves one scene and ends. A failed child gives peak -1.
bench::FreshTrip fresh_child(const std::string &variant, std::size_t n) {
    const std::string cmd = "'" + self_path() + "' --fresh " + variant + " " + std::to_string(n);
    bench::FreshTrip  r{-1, 0};
    std::FILE        *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    if (std::fscanf(p, "%lld %lf", &r.peak, &r.ns_per_tri) != 2) r.peak = -1;
    if (pclose(p) != 0) r.peak = -1;
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t k = v.size() / 2;
    return v.size() % 2 ? v[k] : (v[k - 1] + v[k]) / 2;
}

struct Row {
    std::string workload, ours, peer;
    double      ours_value, peer_value, target;  // target 0: for orientation
    std::string unit;
};

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

class Table {
  public:
    Table(const std::map<std::string, Result> &r, bool timed) : results_(r), timed_(timed) {}

    bool   has(const std::string &name) const { return results_.count(name) != 0; }
    double ns(const std::string &name) const { return results_.at(name).ns_per_item; }
    double counter(const std::string &name, const std::string &c) const {
        auto it = results_.at(name).counters.find(c);
        return it == results_.at(name).counters.end() ? 0 : it->second;
    }

    // A row comparing two benchmarks' medians; skipped when either is missing.
    void ratio(const std::string &workload, const std::string &ours, const std::string &peer,
               double target, const std::string &unit) {
        if (!has(ours) || !has(peer)) return;
        rows_.push_back({workload, label(ours), label(peer), ns(ours), ns(peer), target, unit});
    }
    void values(const std::string &workload, const std::string &ours, double ov,
                const std::string &peer, double pv, double target, const std::string &unit) {
        rows_.push_back({workload, ours, peer, ov, pv, target, unit});
    }

    // Prints the table; returns false when a timed target is missed.
    bool print(std::ostream &out) const {
        out << "| workload | variant | median | compared with | median | ratio | target | result "
               "|\n"
            << "|---|---|---:|---|---:|---:|---:|---|\n";
        bool all = true;
        for (const Row &r : rows_) {
            const double q = r.peer_value > 0 ? r.ours_value / r.peer_value : 0;
            std::string  verdict = "(orientation)";
            if (r.target > 0) {
                const bool ok = q <= r.target;
                verdict = !timed_ ? "(not timed)" : ok ? "pass" : "MISSED";
                if (timed_ && !ok) all = false;
            }
            // Allocation counts are close to 1: they need more digits.
            const int d = r.unit == "allocs/tri" ? 3 : 1;
            out << "| " << r.workload << " | " << r.ours << " | " << fixed(r.ours_value, d) << ' '
                << r.unit << " | " << r.peer << " | " << fixed(r.peer_value, d) << ' ' << r.unit
                << " | " << fixed(q, 2) << "× | "
                << (r.target > 0 ? "≤ " + fixed(r.target, 2) + "×" : "—") << " | " << verdict
                << " |\n";
        }
        return all;
    }

  private:
    // "transform/ours/flat/100000" reads "ours/flat".
    static std::string label(const std::string &name) {
        const auto first = name.find('/');
        const auto last = name.rfind('/');
        return first == last ? name : name.substr(first + 1, last - first - 1);
    }

    const std::map<std::string, Result> &results_;
    bool                                 timed_;
    std::vector<Row>                     rows_;
};

// The targets, as ratios of medians from one run.
constexpr double kTransformTarget = 2.0;  // against GLM
constexpr double kTranslateTarget = 1.5;  // against GLM
constexpr double kNestedTarget = 1.1;     // the nested scene against the flat one
constexpr double kRoundTripTarget = 1.0;  // against FlatBuffers with its Verifier
constexpr double kBytesTarget = 1.0;      // against FlatBuffers
constexpr double kPeakTarget = 1.0;       // against FlatBuffers, at the largest N
constexpr double kFreshTarget = 1.0;      // against FlatBuffers, at the largest N

// transform or translate: each shape against GLM, the nested shape against
// the flat one, and the two orientation loops.
void traversal_rows(Table &t, const std::string &op, const std::string &N, const std::string &W,
                    double target) {
    for (const char *shape : {"/flat", "/nested"})
        t.ratio(op + W, op + "/ours" + shape + N, op + "/glm" + N, target, "ns/tri");
    t.ratio(op + " nested/flat" + W, op + "/ours/nested" + N, op + "/ours/flat" + N, kNestedTarget,
            "ns/tri");
    t.ratio(op + W, op + "/heap-loop" + N, op + "/glm" + N, 0, "ns/tri");
    t.ratio(op + W, op + "/contiguous-double" + N, op + "/glm" + N, 0, "ns/tri");
}

void scene_rows(Table &t, std::size_t n) {
    const std::string N = "/" + std::to_string(n);
    const std::string W = " N=" + std::to_string(n);
    traversal_rows(t, "transform", N, W, kTransformTarget);
    traversal_rows(t, "translate", N, W, kTranslateTarget);
    for (const char *shape : {"/flat", "/nested"}) {
        const std::string ours = "roundtrip/ours" + std::string(shape) + N;
        t.ratio("round trip" + W, ours, "roundtrip/flatbuffers" + N, kRoundTripTarget, "ns/tri");
        t.ratio("round trip" + W, ours, "roundtrip/protobuf" + N, 0, "ns/tri");
        t.ratio("round trip" + W, ours, "roundtrip/floor" + N, 0, "ns/tri");
    }
    for (const char *shape : {"flat", "nested"}) {
        const std::string ours = "roundtrip/ours/" + std::string(shape) + N;
        for (const char *peer : {"flatbuffers", "protobuf", "floor"}) {
            const std::string p = "roundtrip/" + std::string(peer) + N;
            if (!t.has(ours) || !t.has(p)) continue;
            const bool fb = std::string(peer) == "flatbuffers";
            t.values("serialised bytes per triangle" + W, "ours/" + std::string(shape),
                     t.counter(ours, "wire_bytes_per_tri"), peer,
                     t.counter(p, "wire_bytes_per_tri"), fb ? kBytesTarget : 0, "B/tri");
            t.values("malloc calls per triangle" + W, "ours/" + std::string(shape),
                     t.counter(ours, "allocs_per_tri"), peer, t.counter(p, "allocs_per_tri"), 0,
                     "allocs/tri");
        }
    }
}

// Where the round trip's time goes: each step's share of the whole.
void step_rows(Table &t, std::size_t n) {
    const std::string N = "/" + std::to_string(n);
    const std::string whole = "roundtrip/ours/flat" + N;
    for (const char *step : {"archive", "flatten", "unflatten", "instantiate"}) {
        t.ratio("round trip step N=" + std::to_string(n), "roundtrip-step/" + std::string(step) + N,
                whole, 0, "ns/tri");
    }
}

// The library's shapes against FlatBuffers (with the target, when there is
// one) and protobuf, by the medians of each variant's values.
void compare_medians(Table &t, const std::string &workload,
                     std::map<std::string, std::vector<double>> &values, double target,
                     const std::string &unit) {
    for (const char *ours : {"ours/flat", "ours/nested"}) {
        for (const char *peer : {"flatbuffers", "protobuf"}) {
            if (values[ours].empty() || values[peer].empty()) continue;
            const bool fb = std::string(peer) == "flatbuffers";
            t.values(workload, ours, median(values[ours]), peer, median(values[peer]),
                     fb ? target : 0, unit);
        }
    }
}

// BENCH_FRESH_PROCESSES (default 5) processes per variant and N.
int fresh_processes() {
    const char *v = std::getenv("BENCH_FRESH_PROCESSES");
    const int   k = v ? std::atoi(v) : 0;
    return k > 0 ? k : 5;
}

// Each variant's round trip in processes of its own, the variants taking
// turns so that a slow spell of the machine slows them alike; the medians
// of their peaks and times, with the targets at the largest N.
void fresh_rows(Table &t, std::size_t n, bool target, int processes,
                std::vector<std::string> &errors) {
    const char *const variants[] = {"ours/flat", "ours/nested", "flatbuffers", "protobuf"};
    std::map<std::string, std::vector<double>> peaks, times;
    for (int k = 0; k < processes; ++k) {
        for (const char *v : variants) {
            const bench::FreshTrip r = fresh_child(v, n);
            if (r.peak < 0) continue;
            peaks[v].push_back(double(r.peak) / (1024.0 * 1024.0));
            times[v].push_back(r.ns_per_tri);
        }
    }
    for (const char *v : variants) {
        if (int(peaks[v].size()) != processes)
            errors.push_back("fresh process: a child run of " + std::string(v) +
                             " at N=" + std::to_string(n) + " failed");
    }
    const std::string W = " N=" + std::to_string(n);
    compare_medians(t, "peak memory" + W, peaks, target ? kPeakTarget : 0, "MiB");
    compare_medians(t, "round trip, fresh process" + W, times, target ? kFreshTarget : 0, "ns/tri");
}

void vector_rows(Table &t) {
    for (const char *op : {"sum", "cross", "dot", "unit", "frame"}) {
        const std::string base = "vector/" + std::string(op);
        t.ratio("vector " + std::string(op), base + "/ours/1", base + "/inline/1", 2.0, "ns/call");
    }
}

// A warm heap, as in an application that has run for a while: memory a
// round trip frees stays in the process for the next one, instead of going
// back to the kernel and coming back as fresh zeroed pages (which adds the
// same page-fault cost to every variant and swamps the differences). Large
// blocks come from the heap, not from mmap, and the heap is never trimmed.
// The fresh-process children keep the allocator's defaults.
void warm_heap_policy() {
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

int fresh_mode(const Options &o) {
    const std::size_t n = o.fresh_n;
    bench::FreshTrip  r = bench::fresh_ours(o.fresh_variant, n);
    if (r.peak == -2) r = bench::fresh_peers(o.fresh_variant, n);
    if (r.peak < 0) {
        std::cerr << "fresh: variant " << o.fresh_variant << " failed or is unknown\n";
        return 1;
    }
    std::printf("%lld %.3f\n", r.peak, r.ns_per_tri);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    if (!o.fresh_variant.empty()) return fresh_mode(o);

    warm_heap_policy();
    const std::vector<std::size_t> sizes =
        o.smoke ? std::vector<std::size_t>{1000} : std::vector<std::size_t>{100000, 1000000};
    // Scenes first, each allocated in one go, in order, before any timing.
    bench::prepare_peers(sizes);
    bench::prepare_ours(sizes);
    bench::register_peers(sizes);
    bench::register_ours(sizes);

    std::vector<char *> args;
    for (std::string &a : o.rest) args.push_back(&a[0]);
    int bargc = int(args.size());
    benchmark::Initialize(&bargc, args.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, args.data())) return 2;

    TableReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);

    Table table(reporter.results, !o.smoke);
    for (std::size_t n : sizes) scene_rows(table, n);
    step_rows(table, sizes.back());
    const int processes = o.smoke ? 1 : fresh_processes();
    for (std::size_t n : sizes) fresh_rows(table, n, n == sizes.back(), processes, reporter.errors);
    vector_rows(table);
    const bool met = table.print(std::cout);

    for (const std::string &e : reporter.errors) std::cerr << "error: " << e << '\n';
    if (!reporter.errors.empty()) return 1;
    if (!met) std::cout << "\nSome targets are missed; see docs/performance.md for why.\n";
    return 0;
}
