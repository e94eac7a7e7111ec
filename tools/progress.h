// SPDX-License-Identifier: MIT
// Progress of a tool's whole run on standard error, one line rewritten in
// place: only when standard error is a terminal, only once the run has
// taken a second, at most ten times a second, and never past 99 % (the
// line is cleared when the run ends). Off a terminal it writes nothing.
#ifndef SKORREL_TOOLS_PROGRESS_H
#define SKORREL_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

class progress {
  public:
    explicit progress(const char *program);
    ~progress();
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;

    // The run's current step, named, and the share of the whole run that
    // lies before it and that it takes (from and to, 0 to 1).
    void step(const char *what, double from, double to);
    // How much of the step is done, 0 to 1.
    void done(double fraction);
    // Whether anything is ever shown: false off a terminal.
    bool shown() const { return terminal; }
    // Clears the line, so that what follows on standard error starts clean.
    void clear();

  private:
    void draw();

    using clock = std::chrono::steady_clock;
    const char               *program;
    bool                      terminal;
    clock::time_point         start, last;
    std::chrono::milliseconds after;  // from the start until the line first shows
    std::string               what;
    double                    from = 0, to = 0, fraction = 0;
    int                       percent = -1;  // last drawn
    bool                      drawn = false;
};

// Counts units of work for a step and tells the progress every so often,
// so that a step of millions of units costs a counter a unit.
class ticker {
  public:
    ticker(progress *p, uint64_t total)
        : p(p != nullptr && p->shown() ? p : nullptr), total(total) {}
    void tick() {
        if (p != nullptr && ++count % 4096 == 0) p->done(double(count) / double(total));
    }

  private:
    progress *p;
    uint64_t  total, count = 0;
};

#endif
