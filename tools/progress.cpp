// SPDX-License-Identifier: MIT
// The progress line: when it shows, what it shows, and how it is erased.
#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// The wait before the line appears, from the environment (seconds), else 1.
double delay() {
    const char *text = std::getenv("SKORREL_PROGRESS_AFTER");
    if (text == nullptr || *text == '\0') return 1;
    char  *end = nullptr;
    double seconds = std::strtod(text, &end);
    return *end == '\0' && seconds >= 0 ? seconds : 1;
}

}  // namespace

progressline::progressline(const char *program)
    : program(program),
      onterminal(isatty(STDERR_FILENO) == 1),
      start(std::chrono::steady_clock::now()),
      after(delay()) {}

progressline::~progressline() { erase(); }

void progressline::stage(const char *stagename, double stagefrom, double stageto) {
    what = stagename;
    from = stagefrom;
    to = stageto;
    update(0);
}

void progressline::update(double done) {
    if (!onterminal) return;
    if (!(done >= 0)) done = 0;  // NaN too
    if (done > 1) done = 1;
    double whole = from + (to - from) * done;
    int    now = static_cast<int>(100 * whole);
    if (now > 100) now = 100;
    if (now < percent) now = percent;
    auto clock = std::chrono::steady_clock::now();
    if (clock - start < after) return;
    bool newstage = what != drawnwhat;
    if (drawn && !newstage && (now == percent || clock - last < std::chrono::milliseconds(100)))
        return;
    last = clock;
    percent = now;
    draw(now);
}

void progressline::draw(int shownpercent) {
    std::fprintf(stderr, "\r%s: %s, %3d %%\033[K", program.c_str(), what.c_str(), shownpercent);
    std::fflush(stderr);
    drawn = true;
    drawnwhat = what;
}

void progressline::erase() {
    if (!drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}
