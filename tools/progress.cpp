// SPDX-License-Identifier: MIT
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// SKORREL_PROGRESS_AFTER, in seconds, moves the moment the line first shows
// (for tests, which would otherwise need a run of a second).
std::chrono::milliseconds progressafter() {
    const char *after = std::getenv("SKORREL_PROGRESS_AFTER");
    if (after == nullptr || *after == '\0') return std::chrono::seconds(1);
    return std::chrono::milliseconds(static_cast<long>(1000 * std::strtod(after, nullptr)));
}

}  // namespace

progress::progress(const char *program)
    : program(program),
      terminal(isatty(2) == 1),
      start(clock::now()),
      last(start),
      after(progressafter()) {}

progress::~progress() { clear(); }

void progress::step(const char *name, double begin, double end) {
    what = name;
    from = begin;
    to = end;
    fraction = 0;
    draw();
}

void progress::done(double f) {
    fraction = std::clamp(f, 0.0, 1.0);
    draw();
}

void progress::draw() {
    if (!terminal) return;
    const clock::time_point now = clock::now();
    if (now - start < after || (drawn && now - last < std::chrono::milliseconds(100))) return;
    // Never past 99 %: the run is done only when the tool is.
    const int shown = std::min(99, static_cast<int>(100 * (from + (to - from) * fraction)));
    last = now;
    percent = std::max(percent, shown);
    std::fprintf(stderr, "\r\033[K%s: %d%% %s", program, percent, what.c_str());
    std::fflush(stderr);
    drawn = true;
}

void progress::clear() {
    if (!drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}
