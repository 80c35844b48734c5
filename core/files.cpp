#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error.h"

namespace siatkomir {

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

void SyncFolder(const std::string& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// What open(..., 0666) would give under the process's umask.
mode_t NewFileMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return 0666 & ~mask;
    }();
    return mode;
}

// A fresh, uniquely named file beside `target` (mkostemp alone gives mode 0600).
int CreateTemporaryBeside(const std::string& target, std::string& tempPath) {
    tempPath = target + ".XXXXXX";
    const int fd = ::mkostemp(tempPath.data(), O_CLOEXEC);
    if (fd >= 0) ::fchmod(fd, NewFileMode());
    return fd;
}

bool CopyAndSync(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        if (!WriteAll(to, std::string_view(buffer, static_cast<std::size_t>(n)))) return false;
    }
    return ::fsync(to) == 0;
}

// Across file systems: copy beside the target, link it into place without
// replacing anything, and only then remove the source.
bool CopyMove(const std::string& from, const std::string& to) {
    Fd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) return false;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (::access(to.c_str(), F_OK) == 0) return false;

    std::string temp;
    Fd target(CreateTemporaryBeside(to, temp));
    if (target.get() < 0) return false;
    ::fchmod(target.get(), info.st_mode & 07777);
    const bool copied = CopyAndSync(source.get(), target.get()) && ::close(target.release()) == 0;
    const bool linked = copied && ::link(temp.c_str(), to.c_str()) == 0;
    ::unlink(temp.c_str());
    if (!linked) return false;
    SyncFolder(FolderOf(to));
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode))
        throw AppError(messages::CannotOpenFile(path));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw AppError(messages::CannotOpenFile(path));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const std::string& shownName) {
    std::string temp;
    Fd fd(CreateTemporaryBeside(path, temp));
    if (fd.get() < 0) throw AppError(messages::CannotCreateFile(shownName));
    // Keep the mode of the file being replaced.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) ::fchmod(fd.get(), info.st_mode & 07777);

    const bool written = WriteAll(fd.get(), bytes) && ::fsync(fd.get()) == 0 &&
                         ::close(fd.release()) == 0;
    if (!written) {
        ::unlink(temp.c_str());
        throw AppError(messages::kStreamWrite);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw AppError(messages::CannotCreateFile(shownName));
    }
    SyncFolder(FolderOf(path));
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EXDEV) return CopyMove(from, to);
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without no-replace renames: link, then unlink.
        if (::link(from.c_str(), to.c_str()) != 0) return errno == EXDEV && CopyMove(from, to);
        ::unlink(from.c_str());
        return true;
    }
    return false;
}

bool CreateOneDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

}  // namespace siatkomir
