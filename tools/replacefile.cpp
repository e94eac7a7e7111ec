// SPDX-License-Identifier: MIT
// The temporary file, its rename over the output and the syncs.
#include "replacefile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <iterator>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string because(const char *what, int error) {
    return what + std::string(": ") + std::strerror(error);
}

// The file that will be replaced: the one path names, or the target of the
// link path is; existing is false when there is none yet.
struct target {
    std::string path;
    bool        existing = false;
    struct stat status {};
};

bool findtarget(const std::string &path, target *t, std::string *problem) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) return *problem = because("cannot examine it", errno), false;
        t->path = path;
        return true;
    }
    t->path = path;
    if (S_ISLNK(link.st_mode)) {
        char *resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            return *problem = because("a symbolic link that cannot be followed", errno), false;
        t->path = resolved;
        std::free(resolved);
        if (lstat(t->path.c_str(), &link) != 0)
            return *problem = because("cannot examine the target of its link", errno), false;
        if (!S_ISREG(link.st_mode))
            return *problem =
                       "a symbolic link to something other than a regular file; not replaced",
                   false;
    } else if (!S_ISREG(link.st_mode)) {
        return *problem = "not a regular file; not replaced", false;
    }
    t->existing = true;
    t->status = link;
    return true;
}

std::string folderof(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The temporary file being written, for a signal that ends the run (an
// interrupt, a hang-up, a termination) while it is there: the handler
// removes it, then lets the signal end the run as it would have.
char                  pendingname[PATH_MAX];
volatile sig_atomic_t pending = 0;
const int             endingsignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removepending(int signal) {
    if (pending) unlink(pendingname);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Holds the handler while a temporary file is there; the handlers before
// come back after.
class pendingfile {
  public:
    explicit pendingfile(const std::string &name) {
        if (name.size() >= sizeof pendingname) return;
        std::memcpy(pendingname, name.c_str(), name.size() + 1);
        struct sigaction action {};
        action.sa_handler = removepending;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(endingsignals); ++i)
            sigaction(endingsignals[i], &action, &before[i]);
        pending = 1;
        held = true;
    }
    ~pendingfile() {
        if (!held) return;
        pending = 0;
        for (size_t i = 0; i < std::size(endingsignals); ++i)
            sigaction(endingsignals[i], &before[i], nullptr);
    }
    pendingfile(const pendingfile &) = delete;
    pendingfile &operator=(const pendingfile &) = delete;

  private:
    struct sigaction before[std::size(endingsignals)]{};
    bool             held = false;
};

// The temporary file, closed and removed however the write is left, unless
// it was renamed into place.
class temporary {
  public:
    explicit temporary(const std::string &beside) : name(beside + ".XXXXXX") {
        fd = mkstemp(&name[0]);
        made = fd >= 0;
        if (made) signals = std::make_unique<pendingfile>(name);
    }
    ~temporary() {
        if (fd >= 0) close(fd);
        if (made && !renamed) unlink(name.c_str());
    }
    temporary(const temporary &) = delete;
    temporary &operator=(const temporary &) = delete;

    bool open() const { return made; }

    // The mode (and owner) the file it replaces had, or that of a new file.
    bool takemode(const target &t) {
        if (!t.existing) {
            mode_t mask = umask(0);
            umask(mask);
            return fchmod(fd, 0666 & ~mask) == 0;
        }
        // Only root may give a file away; anyone may keep a group they are
        // in. Changing the owner clears set-id bits, so the mode comes after.
        bool owned = fchown(fd, t.status.st_uid, t.status.st_gid) == 0 ||
                     fchown(fd, static_cast<uid_t>(-1), t.status.st_gid) == 0;
        (void)owned;  // otherwise the new file is the caller's, as any file it makes
        return fchmod(fd, t.status.st_mode & 07777) == 0;
    }

    // In pieces of 16 MiB, so that progress can be told as it goes.
    bool write(const std::string &bytes, const std::function<void(double)> &done) {
        constexpr size_t piece = size_t(1) << 24;
        size_t           written = 0;
        while (written < bytes.size()) {
            if (done) done(static_cast<double>(written) / static_cast<double>(bytes.size()));
            ssize_t n =
                ::write(fd, bytes.data() + written, std::min(piece, bytes.size() - written));
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) errno = EIO;
            if (n <= 0) return false;
            written += static_cast<size_t>(n);
        }
        return true;
    }

    bool finish() {
        bool synced = fsync(fd) == 0;
        int  error = errno;
        bool closed = close(fd) == 0;
        fd = -1;
        if (!synced) errno = error;
        return synced && closed;
    }

    // A new file takes the name only while nothing else has: one made there
    // since it was looked at is not replaced.
    // (A file system that cannot tell gets a plain rename.)
    bool renameto(const target &t) {
        int done = -1;
        if (!t.existing)
            done = renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, t.path.c_str(), RENAME_NOREPLACE);
        if (t.existing || (done != 0 && (errno == EINVAL || errno == ENOSYS)))
            done = std::rename(name.c_str(), t.path.c_str());
        renamed = done == 0;
        return renamed;
    }

    std::string name;

  private:
    int                          fd = -1;
    bool                         made = false;
    bool                         renamed = false;
    std::unique_ptr<pendingfile> signals;
};

bool syncfolder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    int  error = errno;
    close(fd);
    errno = error;
    return synced;
}

}  // namespace

bool replacefile(const std::string &path, const std::string &bytes, std::string *problem,
                 const std::function<void(double)> &done) {
    target t;
    if (!findtarget(path, &t, problem)) return false;
    temporary file(t.path);
    if (!file.open()) return *problem = because("cannot create a file beside it", errno), false;
    if (!file.takemode(t))
        return *problem = because("cannot set the mode of the new file", errno), false;
    if (!file.write(bytes, done) || !file.finish())
        return *problem = because("cannot write", errno), false;
    if (!file.renameto(t))
        return *problem = because("cannot put the new file in place", errno), false;
    if (!syncfolder(folderof(t.path)))
        return *problem = because("written, but its folder cannot be synced", errno), false;
    return true;
}
