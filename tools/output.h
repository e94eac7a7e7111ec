// SPDX-License-Identifier: MIT
// Both tools' output files, by one rule. A new name, a regular file or a
// symbolic link to a regular file is replaced whole: the output goes to a
// temporary file beside the file it replaces (the link's target, in the
// target's folder), which takes that file's mode, and its owner and group
// where the caller may give them (root may), is synced, renamed over it
// once complete, and then the folder is synced, so that a reader sees the
// old file or the new one and the new name survives a crash. On a failure,
// or an interrupt, hang-up or termination signal, the temporary file is
// removed and the old file is left as it was. A character device
// (/dev/null, a terminal) holds no file to keep and is written in place,
// as the output goes. Anything else (a pipe, a folder, a block device, a
// link to nothing or to something other than a regular file) is refused
// and left untouched.
#ifndef SKORREL_TOOLS_OUTPUT_H
#define SKORREL_TOOLS_OUTPUT_H

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class temporaryfile;

class outputfile {
  public:
    outputfile();
    outputfile(const outputfile &) = delete;
    outputfile &operator=(const outputfile &) = delete;
    // Removes the temporary file unless commit succeeded, however the
    // writer was left (an exception included).
    ~outputfile();

    // Opens what the rule above writes for path, with "-" for standard
    // output; null with the reason in *problem when it cannot.
    std::FILE *open(const std::string &path, std::string *problem);
    // The same with "-" as the name of a file.
    std::FILE *openfile(const std::string &path, std::string *problem);
    // Flushes and closes what was written and puts it in place; false with
    // the reason in *problem when any step failed. The path is then as it
    // was, unless only the folder's sync failed, which the reason says.
    bool commit(std::string *problem);

  private:
    void abandon();

    std::FILE                     *file = nullptr;
    std::string                    path;  // the file replaced: a link's target
    bool                           existing = false;
    std::unique_ptr<temporaryfile> temporary;
};

// Writes bytes to path as an outputfile does ("-" is a name), in pieces,
// telling done, when given, the fraction written, 0 to 1.
bool replacefile(const std::string &path, const std::string &bytes, std::string *problem,
                 const std::function<void(double)> &done = {});

#endif
