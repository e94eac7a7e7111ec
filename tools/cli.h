// SPDX-License-Identifier: MIT
// What the command-line tools share: exit statuses, usage errors, and what
// they need to know about the files they are given.
#ifndef SKORREL_TOOLS_CLI_H
#define SKORREL_TOOLS_CLI_H

#include <cstdio>
#include <string>
#include <sys/stat.h>

enum exitstatus { ok = 0, badfile = 1, usage = 2 };

// The problem and a pointer to --help on standard error; returns usage.
inline int usageerror(const char *program, const std::string &problem) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program,
                 problem.c_str(), program);
    return usage;
}

// True when both names lead to one existing file, so that writing one would
// destroy the other.
inline bool samefile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

#endif
