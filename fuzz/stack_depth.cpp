// SPDX-License-Identifier: MIT
// How deep a chain of nested aggregates the library survives, and how much
// stack the deepest archive that Unflatten accepts needs.
//
//   stack_depth            bisects, for each step in turn, the deepest chain
//                          that survives up to that step on an 8 MiB stack,
//                          and measures the stack the deepest accepted tree uses
//   stack_depth --check    only checks the figures the documentation promises
//
// Each probe runs in a child process, so an overflowing stack only ends it.
#include <DeepChain.h>

#include <Aggregate++.h>
#include <Message.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

const size_t kDefaultStack = 8u << 20;
const size_t kLimitStack = 1u << 20;
// The deepest accepted archive: a chain of this many aggregates and a point
// nests exactly kMaxNestingDepth messages.
const int      kDeepestAccepted = BMessage::kMaxNestingDepth - 1;
const unsigned kProbeSeconds = 600;

const char *const kStepNames[] = {"build",     "transform", "archive", "flatten",
                                  "unflatten", "rebuild",   "free"};

enum class Outcome { survived, crashed, timedOut };

Outcome Probe(int aggregates, ChainStep last, size_t stack) {
    const pid_t child = fork();
    if (child == 0) {
        alarm(kProbeSeconds);
        const size_t used = StackUsed(stack, [&] { RunChain(aggregates, last); });
        _exit(used > 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Outcome::survived;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return Outcome::timedOut;
    return Outcome::crashed;
}

// The deepest chain that survives, to within 1/64, searching up from `known`.
int Deepest(ChainStep last, int known) {
    int lo = 0, hi = known;
    for (;;) {
        const Outcome outcome = Probe(hi, last, kDefaultStack);
        if (outcome == Outcome::timedOut) {
            std::printf("  %d aggregates: over %u s, not pursued\n", hi, kProbeSeconds);
            return -lo;
        }
        if (outcome == Outcome::crashed) break;
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > lo / 64 + 1) {
        const int mid = lo + (hi - lo) / 2;
        (Probe(mid, last, kDefaultStack) == Outcome::survived ? lo : hi) = mid;
    }
    return lo;
}

void Bisect() {
    std::printf("deepest chain of aggregates that survives, on an %zu MiB stack:\n",
                kDefaultStack >> 20);
    int known = 1024;
    for (int step = int(ChainStep::transform); step <= int(ChainStep::free); ++step) {
        const auto start = std::chrono::steady_clock::now();
        const int  deepest = Deepest(ChainStep(step), known);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("  up to %-9s %s%d  (%.0f s to find)\n", kStepNames[step],
                    deepest < 0 ? "at least " : "", deepest < 0 ? -deepest : deepest, seconds);
        std::fflush(stdout);
        known = 1024;
    }
}

// The stack the whole round trip of the deepest accepted archive needs.
size_t DeepestAcceptedStack(ChainResult *result) {
    return StackUsed(kDefaultStack, [&] { *result = RunChain(kDeepestAccepted, ChainStep::free); });
}

int Check() {
    ChainResult  result;
    const size_t used = DeepestAcceptedStack(&result);
    std::printf("deepest accepted archive: %d aggregates and a point, %d levels, %zu bytes\n",
                kDeepestAccepted, BMessage::kMaxNestingDepth, result.bytes);
    std::printf("  flattened %s, unflattened %s, rebuilt %d aggregates deep\n",
                result.flattened ? "yes" : "NO", result.unflattened ? "yes" : "NO",
                result.rebuiltDepth);
    std::printf("  stack used by the whole round trip: %zu KiB (bound %zu KiB)\n", used >> 10,
                kLimitStack >> 10);
    const ChainResult deeper = RunChain(kDeepestAccepted + 1, ChainStep::unflatten);
    std::printf("  one aggregate deeper: flattened %s\n", deeper.flattened ? "YES" : "no");

    const int     far = 4 * BMessage::kMaxNestingDepth;
    const Outcome outcome = Probe(far, ChainStep::free, kDefaultStack);
    std::printf("  a chain of %d aggregates on %zu MiB: %s\n", far, kDefaultStack >> 20,
                outcome == Outcome::survived ? "survives" : "FAILS");

    // Archive's own limit: the deepest chain it writes fits the default
    // stack with room to spare, and a cycle ends in an error.
    const int    limit = aggregatef::maxarchivedepth;
    int          atLimit = B_ERROR;
    const size_t archiveUsed = StackUsed(kDefaultStack, [&] { atLimit = ArchiveChain(limit); });
    const int    beyond = ArchiveChain(limit + 1);
    int          cycle = B_OK;
    const size_t cycleUsed = StackUsed(kDefaultStack, [&] { cycle = ArchiveCycle(); });
    std::printf(
        "  archiving a chain of %d aggregates: status %d, %zu KiB of stack (%zu bytes a "
        "level); one more: status %d\n",
        limit, atLimit, archiveUsed >> 10, archiveUsed / size_t(limit), beyond);
    std::printf("  archiving a cycle: status %d, %zu KiB of stack\n", cycle, cycleUsed >> 10);
    const bool archiveOk = atLimit == B_OK && beyond != B_OK && cycle != B_OK && archiveUsed > 0 &&
                           archiveUsed < kDefaultStack / 2 && cycleUsed > 0 &&
                           cycleUsed < kDefaultStack / 2;

    const bool ok = result.flattened && result.unflattened &&
                    result.rebuiltDepth == kDeepestAccepted && used > 0 && used < kLimitStack &&
                    !deeper.flattened && outcome == Outcome::survived && archiveOk;
    std::printf("%s\n", ok ? "depth limits hold" : "DEPTH LIMITS DO NOT HOLD");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    const int status = Check();
    if (argc > 1 && std::strcmp(argv[1], "--check") == 0) return status;
    Bisect();
    return status;
}
