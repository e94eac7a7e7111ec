// SPDX-License-Identifier: MIT
// Writing a whole output file so that a reader sees the old file or the
// new one, never a part: skorrel-convert's archives and models go this way.
#ifndef SKORREL_TOOLS_REPLACEFILE_H
#define SKORREL_TOOLS_REPLACEFILE_H

#include <functional>
#include <string>

// Writes bytes to path through a temporary file in the same folder, synced,
// renamed over the file and followed by a sync of the folder. path may
// name nothing yet, a regular file, or a symbolic link to a regular file,
// whose target is replaced in the target's folder; anything else (a
// device, a pipe, a folder, a link to nothing) is refused untouched. A
// replaced file keeps its mode, and its owner and group where the caller
// may give them (root may). On failure problem says why, in a few words,
// and path is as it was, unless only the final sync of the folder failed.
// done, when given, gets the fraction of the bytes written, 0 to 1.
bool replacefile(const std::string &path, const std::string &bytes, std::string *problem,
                 const std::function<void(double)> &done = {});

#endif
