// SPDX-License-Identifier: MIT
// The rule for output files, the temporary file, its rename and the syncs.
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string because(const char *what, int error) {
    return what + std::string(": ") + std::strerror(error);
}

// What an output's path names, by the rule in output.h.
enum class outputkind { replaced, inplace, refused };

struct target {
    std::string path;  // the file to replace: a link's target
    outputkind  kind = outputkind::replaced;
    bool        existing = false;
    struct stat status {};
};

outputkind kindof(const struct stat &s) {
    if (S_ISREG(s.st_mode)) return outputkind::replaced;
    return S_ISCHR(s.st_mode) ? outputkind::inplace : outputkind::refused;
}

bool findtarget(const std::string &path, target *t, std::string *problem) {
    t->path = path;
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) return *problem = because("cannot examine it", errno), false;
        return true;
    }
    if (S_ISLNK(link.st_mode)) {
        char *resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr)
            return *problem = because("a symbolic link that cannot be followed", errno), false;
        t->path = resolved;
        std::free(resolved);
        if (lstat(t->path.c_str(), &link) != 0)
            return *problem = because("cannot examine the target of its link", errno), false;
        if (kindof(link) == outputkind::refused)
            return *problem =
                       "a symbolic link to something other than a regular file; not "
                       "replaced",
                   false;
    } else if (kindof(link) == outputkind::refused) {
        return *problem = "not a regular file; not replaced", false;
    }
    t->kind = kindof(link);
    t->existing = true;
    t->status = link;
    return true;
}

std::string folderof(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool syncfolder(const std::string &folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    int  error = errno;
    close(fd);
    errno = error;
    return synced;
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

// The mode (and owner) the file it replaces had, or that of a new file.
bool takemode(int fd, const target &t) {
    if (!t.existing) {
        // mkstemp makes the file private; give it the mode a new file would have.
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

}  // namespace

// The temporary file's name, removed however the write is left unless it
// was renamed into place.
class temporaryfile {
  public:
    explicit temporaryfile(const std::string &beside) : name(beside + ".XXXXXX") {
        fd = mkstemp(&name[0]);
        if (fd >= 0) signals = std::make_unique<pendingfile>(name);
    }
    ~temporaryfile() {
        if (fd >= 0) unlink(name.c_str());
    }
    temporaryfile(const temporaryfile &) = delete;
    temporaryfile &operator=(const temporaryfile &) = delete;

    int descriptor() const { return fd; }

    // A new file takes the name only while nothing else has: one made there
    // since it was looked at is not replaced.
    // (A file system that cannot tell gets a plain rename.)
    bool renameto(const std::string &path, bool existing) {
        int done = -1;
        if (!existing)
            done = renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (existing || (done != 0 && (errno == EINVAL || errno == ENOSYS)))
            done = std::rename(name.c_str(), path.c_str());
        if (done == 0) fd = -1;  // nothing left to remove
        return done == 0;
    }

  private:
    std::string                  name;
    int                          fd = -1;  // open until the FILE takes it; -1 once renamed
    std::unique_ptr<pendingfile> signals;
};

outputfile::outputfile() = default;

outputfile::~outputfile() { abandon(); }

std::FILE *outputfile::open(const std::string &name, std::string *problem) {
    if (name != "-") return openfile(name, problem);
    abandon();
    path = name;
    return file = stdout;
}

std::FILE *outputfile::openfile(const std::string &name, std::string *problem) {
    abandon();
    target t;
    if (!findtarget(name, &t, problem)) return nullptr;
    path = t.path;
    existing = t.existing;
    if (t.kind == outputkind::inplace) {
        file = std::fopen(path.c_str(), "w");
        if (file == nullptr) *problem = because("cannot write", errno);
        return file;
    }
    temporary = std::make_unique<temporaryfile>(path);
    int fd = temporary->descriptor();
    if (fd < 0) {
        *problem = because("cannot create a file beside it", errno);
        temporary.reset();
        return nullptr;
    }
    if (!takemode(fd, t)) {
        *problem = because("cannot set the mode of the new file", errno);
    } else if ((file = fdopen(fd, "w")) == nullptr) {
        *problem = because("cannot write", errno);
    }
    if (file == nullptr) {
        close(fd);
        abandon();
    }
    return file;
}

bool outputfile::commit(std::string *problem) {
    if (file == nullptr) return *problem = "cannot write: it is not open", false;
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    int  error = errno;
    if (file == stdout) {
        file = nullptr;
        if (failed) *problem = because("cannot write", error);
        return !failed;
    }
    // A device is not synced (many refuse it); a file is, before it is renamed.
    if (!failed && temporary != nullptr && fsync(fileno(file)) != 0) failed = true, error = errno;
    if (std::fclose(file) != 0 && !failed) failed = true, error = errno;
    file = nullptr;
    if (failed) {
        *problem = because("cannot write", error);
        abandon();
        return false;
    }
    if (temporary == nullptr) return true;
    if (!temporary->renameto(path, existing)) {
        *problem = because("cannot put the new file in place", errno);
        abandon();
        return false;
    }
    temporary.reset();
    if (!syncfolder(folderof(path)))
        return *problem = because("written, but its folder cannot be synced", errno), false;
    return true;
}

void outputfile::abandon() {
    if (file != nullptr && file != stdout) std::fclose(file);
    file = nullptr;
    temporary.reset();
}

bool replacefile(const std::string &path, const std::string &bytes, std::string *problem,
                 const std::function<void(double)> &done) {
    outputfile out;
    std::FILE *file = out.openfile(path, problem);
    if (file == nullptr) return false;
    // In pieces of 16 MiB, so that progress can be told as it goes.
    constexpr size_t piece = size_t(1) << 24;
    for (size_t written = 0; written < bytes.size();) {
        if (done) done(static_cast<double>(written) / static_cast<double>(bytes.size()));
        size_t n = std::min(piece, bytes.size() - written);
        if (std::fwrite(bytes.data() + written, 1, n, file) != n)
            return *problem = because("cannot write", errno), false;
        written += n;
    }
    return out.commit(problem);
}
