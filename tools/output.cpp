// SPDX-License-Identifier: MIT
#include "output.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string reason(const char *what, int error) { return std::string(what) + std::strerror(error); }

}  // namespace

outputfile::~outputfile() { abandon(); }

std::FILE *outputfile::open(const std::string &name, std::string *problem) {
    abandon();
    path = name;
    if (name == "-") return file = stdout;
    // A device or pipe (/dev/null, a fifo) is written in place: renaming a
    // file over it would replace the device.
    struct stat info;
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        file = std::fopen(name.c_str(), "w");
        if (file == nullptr) *problem = reason("cannot write: ", errno);
        return file;
    }
    temporary = name + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *problem = reason("cannot create a file beside it: ", errno);
        temporary.clear();
        return nullptr;
    }
    // mkstemp makes the file private; give it the mode a new file would have.
    mode_t mask = umask(0);
    umask(mask);
    file = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "w") : nullptr;
    if (file == nullptr) {
        *problem = reason("cannot write: ", errno);
        close(fd);
        abandon();
    }
    return file;
}

bool outputfile::commit(std::string *problem) {
    if (file == nullptr) return false;
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    int  error = errno;
    if (file == stdout) {
        file = nullptr;
        if (failed) *problem = reason("cannot write: ", error);
        return !failed;
    }
    // A device is not synced (many refuse it); a file is, before it is renamed.
    if (!failed && !temporary.empty() && fsync(fileno(file)) != 0) failed = true, error = errno;
    if (std::fclose(file) != 0 && !failed) failed = true, error = errno;
    file = nullptr;
    if (!failed && !temporary.empty() && std::rename(temporary.c_str(), path.c_str()) != 0)
        failed = true, error = errno;
    if (failed) {
        *problem = reason("cannot write: ", error);
        abandon();
        return false;
    }
    temporary.clear();
    return true;
}

void outputfile::abandon() {
    if (file != nullptr && file != stdout) std::fclose(file);
    file = nullptr;
    if (!temporary.empty()) unlink(temporary.c_str());
    temporary.clear();
}
