// SPDX-License-Identifier: MIT
// An output file that appears whole or not at all: written to a temporary
// file beside its name and renamed over it once complete; "-" is standard
// output, and a device or pipe that is already there (/dev/null, a fifo)
// is written in place, as it goes.
#ifndef SKORREL_TOOLS_OUTPUT_H
#define SKORREL_TOOLS_OUTPUT_H

#include <cstdio>
#include <string>

class outputfile {
  public:
    outputfile() = default;
    outputfile(const outputfile &) = delete;
    outputfile &operator=(const outputfile &) = delete;
    // Removes the temporary file unless commit succeeded, however the
    // writer was left (an exception included).
    ~outputfile();

    // Opens the temporary file for path, or standard output for "-"; null
    // with the reason in *problem when it cannot be created.
    std::FILE *open(const std::string &path, std::string *problem);
    // Flushes and closes what was written and renames it over the path;
    // false with the reason in *problem when any write failed.
    bool commit(std::string *problem);

  private:
    void abandon();

    std::FILE  *file = nullptr;
    std::string path, temporary;
};

#endif
