// What the command-line tools need to know about the files they are given.
#ifndef SKORREL_TOOLS_FILES_H
#define SKORREL_TOOLS_FILES_H

#include <string>
#include <sys/stat.h>

// True when both names lead to one existing file, so that writing one would
// destroy the other.
inline bool samefile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

#endif
