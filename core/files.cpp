#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/error.h"

namespace siatkomir {

namespace {

constexpr const char* kTemporaryPrefix = ".siatkomir-";
constexpr std::size_t kTemporaryLetters = 6;
// A temporary left this long untouched belongs to no write still under way.
constexpr std::time_t kLeftTemporaryAge = 10 * 60;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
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

// The folder part of `path` as a prefix for names in it: "dir/" or "".
std::string FolderPrefix(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string OpenableFolder(const std::string& prefix) {
    return prefix.empty() ? std::string(".") : prefix;
}

void SyncFolder(const std::string& prefix) {
    Fd dir(::open(OpenableFolder(prefix).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

bool IsTemporaryName(std::string_view name) {
    const std::string_view prefix = kTemporaryPrefix;
    if (name.size() != prefix.size() + kTemporaryLetters || !name.starts_with(prefix)) return false;
    for (const char c : name.substr(prefix.size()))
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::string RandomTemporaryName() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kTemporaryLetters] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        const unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                                   static_cast<unsigned long>(std::time(nullptr)) ^ ++counter * 40503u;
        for (std::size_t i = 0; i < kTemporaryLetters; ++i)
            random[i] = static_cast<unsigned char>(seed >> (5 * i));
    }
    std::string name = kTemporaryPrefix;
    for (const unsigned char r : random)
        name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

// Removes the temporaries that a crash left in the folder: our own hidden
// names only, regular files of this user, untouched for a while.
void RemoveLeftTemporaries(const std::string& prefix) {
    DIR* dir = ::opendir(OpenableFolder(prefix).c_str());
    if (dir == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || now - info.st_mtime < kLeftTemporaryAge) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// Unnamed files are linked into place through /proc (linkat's AT_EMPTY_PATH
// would need a capability); without /proc every temporary is named.
bool UnnamedFilesUsable() {
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// A new file in a folder, unnamed while it is written where the file system
// allows it, otherwise under a hidden temporary name. Closing it unnamed, or
// dropping it, leaves nothing behind.
class Temporary {
public:
    ~Temporary() { Discard(); }

    // False with errno set when no file can be created there.
    bool Create(const std::string& prefix) {
        prefix_ = prefix;
        if (UnnamedFilesUsable()) {
            const int fd = ::open(OpenableFolder(prefix).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd >= 0) {
                fd_.reset(fd);
                return true;
            }
            // Kernels and file systems without unnamed files say so in these ways.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        }
        std::string pattern = prefix + kTemporaryPrefix + std::string(kTemporaryLetters, 'X');
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return false;
        fd_.reset(fd);
        name_ = pattern;
        // mkostemp alone gives mode 0600.
        ::fchmod(fd, NewFileMode());
        return true;
    }

    int fd() const { return fd_.get(); }
    bool Unnamed() const { return name_.empty(); }
    const std::string& Path() const { return name_; }

    // Links an unnamed file to `to`, which must not exist; errno on failure.
    bool LinkAs(const std::string& to) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    // Gives an unnamed file a hidden temporary name (a named one keeps its own).
    bool GiveHiddenName() {
        for (int attempt = 0; Unnamed() && attempt < 100; ++attempt) {
            const std::string name = prefix_ + RandomTemporaryName();
            if (LinkAs(name)) {
                name_ = name;
            } else if (errno != EEXIST) {
                return false;
            }
        }
        return !Unnamed();
    }

    bool Close() { return ::close(fd_.release()) == 0; }

    // The file has its final name now; nothing is to be removed.
    void Keep() { name_.clear(); }

    void Discard() {
        fd_.reset(-1);
        if (!name_.empty()) ::unlink(name_.c_str());
        name_.clear();
    }

private:
    Fd fd_;
    std::string prefix_;
    std::string name_;
};

// Whether the file at `path` is one the user could write, as a plain write
// would need. Replacing it needs only the folder's permission, so a read-only
// file, or another user's, would otherwise be replaced. Nothing there, or a
// symbolic link (the link itself is what gets replaced), is no obstacle.
bool MayReplace(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode)) return true;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Gives the new file the owner and group of the regular file at `path`, as far
// as the user may: both for root, the group alone in a shared folder whose
// group the user is in, neither otherwise. (Set before the mode: a change of
// owner clears set-id bits.)
void KeepOwner(int fd, const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (info.st_uid == ::geteuid() && info.st_gid == ::getegid()) return;
    if (::fchown(fd, info.st_uid, info.st_gid) == 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
        // The new file is the user's own; its mode still follows the old one's.
    }
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The errors of a file system that has no hard links.
bool LinksUnsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

bool CopyAndSync(int from, int to, const struct stat& source) {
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
    // Owner where allowed (it clears set-id bits, hence before the mode), mode,
    // and the scan's times, as a rename within one file system keeps them.
    if (::fchown(to, source.st_uid, source.st_gid) != 0) {}
    ::fchmod(to, source.st_mode & 07777);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(to, times);
    return ::fsync(to) == 0;
}

enum class Placed { Yes, NameTaken, NoSafeWay, Unwritten, Failed };

// Puts a complete, synced temporary in place as `to` in one step that fails
// when the name is taken: the unnamed file linked, else the named one renamed
// without replacing, else (a file system without such renames) linked and
// its temporary name removed. The temporary is closed and gone afterwards.
Placed PlaceWithoutReplacing(Temporary& temp, const std::string& to) {
    Placed placed = Placed::Failed;
    if (temp.Unnamed()) {
        if (temp.LinkAs(to))
            placed = Placed::Yes;
        else if (errno == EEXIST)
            placed = Placed::NameTaken;
    } else if (!temp.Close()) {
        placed = Placed::Unwritten;
    } else {
        if (::renameat2(AT_FDCWD, temp.Path().c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            temp.Keep();
            placed = Placed::Yes;
        } else if (errno == EEXIST) {
            placed = Placed::NameTaken;
        } else if (errno == EINVAL || errno == ENOSYS) {
            if (::link(temp.Path().c_str(), to.c_str()) == 0)
                placed = Placed::Yes;
            else if (errno == EEXIST)
                placed = Placed::NameTaken;
            else if (LinksUnsupported(errno))
                placed = Exists(to) ? Placed::NameTaken : Placed::NoSafeWay;
        }
    }
    temp.Discard();
    return placed;
}

// Across file systems: copy beside the target, link it into place without
// replacing anything, and only then remove the source.
bool CopyMove(const std::string& from, const std::string& to) {
    Fd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (source.get() < 0) return false;
    struct stat info {};
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int flags = ::fcntl(source.get(), F_GETFL);
    if (flags < 0 || ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
    if (Exists(to)) return false;

    const std::string prefix = FolderPrefix(to);
    RemoveLeftTemporaries(prefix);
    Temporary copy;
    if (!copy.Create(prefix) || !CopyAndSync(source.get(), copy.fd(), info)) return false;

    const Placed placed = PlaceWithoutReplacing(copy, to);
    if (placed == Placed::NoSafeWay) throw AppError(messages::CannotCreateFile(to));
    if (placed != Placed::Yes) return false;
    SyncFolder(prefix);
    ::unlink(from.c_str());
    return true;
}

}  // namespace

std::string ReadWholeFile(const std::string& path, std::size_t limit) {
    const auto cannotOpen = [&] { return AppError(messages::CannotOpenFile(path)); };
    // Without O_NONBLOCK a FIFO would wait here for a writer, for ever.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > limit)
        throw cannotOpen();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw cannotOpen();

    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw cannotOpen();
        }
        if (n == 0) break;
        // A file that grows while it is read, or whose size said less, stops here too.
        if (static_cast<std::size_t>(n) > limit - text.size()) throw cannotOpen();
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, const std::string& shownName) {
    const auto cannotCreate = [&] { return AppError(messages::CannotCreateFile(shownName)); };
    if (!MayReplace(path)) throw cannotCreate();

    const std::string prefix = FolderPrefix(path);
    RemoveLeftTemporaries(prefix);
    Temporary temp;
    if (!temp.Create(prefix)) throw cannotCreate();
    // Keep the owner, group and mode of the file being replaced.
    KeepOwner(temp.fd(), path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) ::fchmod(temp.fd(), info.st_mode & 07777);

    if (!WriteAll(temp.fd(), bytes) || ::fsync(temp.fd()) != 0) throw AppError(messages::kStreamWrite);
    if (!temp.GiveHiddenName()) throw cannotCreate();
    if (!temp.Close()) throw AppError(messages::kStreamWrite);
    if (::rename(temp.Path().c_str(), path.c_str()) != 0) throw cannotCreate();
    temp.Keep();
    SyncFolder(prefix);
}

bool WriteNewFile(const std::string& path, std::string_view bytes, const std::string& shownName) {
    const auto cannotCreate = [&] { return AppError(messages::CannotCreateFile(shownName)); };
    // No look beforehand: what is at the path is only known when the file is
    // put in place.
    const std::string prefix = FolderPrefix(path);
    RemoveLeftTemporaries(prefix);
    Temporary temp;
    if (!temp.Create(prefix)) throw cannotCreate();
    if (!WriteAll(temp.fd(), bytes) || ::fsync(temp.fd()) != 0) throw AppError(messages::kStreamWrite);
    switch (PlaceWithoutReplacing(temp, path)) {
    case Placed::Yes:
        SyncFolder(prefix);
        return true;
    case Placed::NameTaken:
        return false;
    case Placed::Unwritten:
        throw AppError(messages::kStreamWrite);
    case Placed::NoSafeWay:
    case Placed::Failed:
        break;
    }
    throw cannotCreate();
}

bool MoveFileNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EXDEV) return CopyMove(from, to);
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without no-replace renames: link, then unlink.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        if (errno == EXDEV) return CopyMove(from, to);
        // Neither way can keep an existing file safe: the user must hear of it.
        if (LinksUnsupported(errno) && Exists(from) && !Exists(to)) throw AppError(messages::CannotCreateFile(to));
    }
    return false;
}

bool CreateOneDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0;
}

std::string FollowLinks(const std::string& path) {
    std::string current = path;
    // As many links as the kernel itself follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::string target(256, '\0');
        for (;;) {
            const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
            if (n < 0) return current;
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (target.empty()) return current;
        current = target.front() == '/' ? target : FolderPrefix(current) + target;
    }
    return path;
}

std::int64_t ReadFileAt(int fd, void* destination, std::size_t count, std::uint64_t offset) {
    auto* out = static_cast<std::uint8_t*>(destination);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(got);
}

}  // namespace siatkomir
