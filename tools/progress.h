// SPDX-License-Identifier: MIT
// The progress line both tools show on long runs: one line on standard
// error, rewritten in place, only when standard error is a terminal and
// only once the run has gone on for a second (SKORREL_PROGRESS_AFTER
// seconds), so that a quick run, and any run off a terminal, shows nothing
// but its errors. A run is a series of steps, each a share of the whole;
// the line shows the run's percentage and the step, "tool: 42% writing".
// It is redrawn at once when a new step begins and otherwise at most ten
// times a second, and only when the percentage has moved. The percentage
// never goes back and never passes 99 %, since the run is done only when
// the tool is; the line is cleared at the end and before an error line.
#ifndef SKORREL_TOOLS_PROGRESS_H
#define SKORREL_TOOLS_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

class progress {
  public:
    explicit progress(const char *program);
    ~progress();  // clears the line
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;

    // The run's current step, named, and the share of the whole run that
    // lies before it and that it takes (from and to, 0 to 1).
    void step(const char *what, double from, double to);
    // How much of the step is done, 0 to 1; more is taken as 1, NaN as 0.
    void done(double fraction);
    // Whether anything is ever shown: false off a terminal.
    bool shown() const { return terminal; }
    // Clears the line, so that what follows on standard error starts clean.
    void clear();

  private:
    void draw(int percent);

    using clock = std::chrono::steady_clock;
    std::string                   program, what, drawnwhat;
    bool                          terminal;
    bool                          drawn = false;
    double                        from = 0, to = 0;
    int                           percent = -1;  // the highest drawn
    clock::time_point             start, last;
    std::chrono::duration<double> after;  // from the start until the line first shows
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
