// SPDX-License-Identifier: MIT
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// SKORREL_PROGRESS_AFTER, in seconds, moves the moment the line first shows
// (the tests set 0, which would otherwise need a run of a second); a value
// that is not a number of seconds leaves the usual second.
double progressafter() {
    const char *text = std::getenv("SKORREL_PROGRESS_AFTER");
    if (text == nullptr || *text == '\0') return 1;
    char  *end = nullptr;
    double seconds = std::strtod(text, &end);
    return *end == '\0' && seconds >= 0 ? seconds : 1;
}

}  // namespace

progress::progress(const char *program)
    : program(program),
      terminal(isatty(STDERR_FILENO) == 1),
      start(clock::now()),
      last(start),
      after(progressafter()) {}

progress::~progress() { clear(); }

void progress::step(const char *name, double begin, double end) {
    what = name;
    from = begin;
    to = end;
    done(0);
}

void progress::done(double fraction) {
    if (!terminal) return;
    if (!(fraction >= 0)) fraction = 0;  // NaN too
    fraction = std::min(fraction, 1.0);
    const int now =
        std::max(percent, std::min(99, static_cast<int>(100 * (from + (to - from) * fraction))));
    const clock::time_point moment = clock::now();
    if (moment - start < after) return;
    // A new step shows at once, so that no step goes unseen; within one,
    // the line is drawn again only when it changes, ten times a second.
    const bool newstep = what != drawnwhat;
    if (drawn && !newstep && (now == percent || moment - last < std::chrono::milliseconds(100)))
        return;
    last = moment;
    draw(now);
}

void progress::draw(int shownpercent) {
    percent = shownpercent;
    std::fprintf(stderr, "\r\033[K%s: %d%% %s", program.c_str(), shownpercent, what.c_str());
    std::fflush(stderr);
    drawn = true;
    drawnwhat = what;
}

void progress::clear() {
    if (!drawn) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn = false;
}
