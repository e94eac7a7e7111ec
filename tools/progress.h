// SPDX-License-Identifier: MIT
// A progress line for the tools' long runs, shared by skorrel-convert and
// skorrel-inspect (written first for skorrel-convert; the other tool may
// take it as it is).
//
// The line goes to standard error, and only when that is a terminal and
// the run has gone on for a while (a second, or SKORREL_PROGRESS_AFTER
// seconds), so that a quick run, and any run off a terminal, shows nothing
// but its errors. A run is a series of stages ("importing", "archiving",
// "writing"), each a share of the whole; the line shows the stage and the
// whole run's percentage, which never goes back and never passes 100. It
// is redrawn in place at each new stage, and within one at most ten times a
// second, and erased at the end.
#ifndef SKORREL_TOOLS_PROGRESS_H
#define SKORREL_TOOLS_PROGRESS_H

#include <chrono>
#include <string>

class progressline {
  public:
    explicit progressline(const char *program);
    ~progressline();  // erases the line
    progressline(const progressline &) = delete;
    progressline &operator=(const progressline &) = delete;

    // The stage that takes the share of the run from `from` to `to` (each
    // between 0 and 1, of the whole run); its progress starts at 0.
    void stage(const char *what, double from, double to);
    // How much of the current stage is done, from 0 to 1; more is taken as 1.
    void update(double done);
    // Erases the line, for an error message or the end of the run.
    void erase();

    bool shown() const { return onterminal; }

  private:
    void draw(int percent);

    std::string                           program, what, drawnwhat;
    bool                                  onterminal;
    bool                                  drawn = false;
    double                                from = 0, to = 1;
    int                                   percent = -1;  // the highest shown
    std::chrono::steady_clock::time_point start, last;
    std::chrono::duration<double>         after;
};

#endif
