#include "settings/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "settings/settings.h"

namespace siatkomir {

std::string SettingsLockPath(const std::string& settingsPath) {
    return settingsPath + ".lock";
}

SettingsLock::SettingsLock(const std::string& settingsPath) {
    CreateSettingsFolder(settingsPath);
    // Close-on-exec: a lock shared with the metafile helper would outlive us in it.
    fd_ = ::open(SettingsLockPath(settingsPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int result;
    while ((result = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
    if (result == 0) {
        state_ = State::Held;
    } else {
        state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
        ::close(fd_);
        fd_ = -1;
    }
}

SettingsLock::~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::string HandOverSocketPath(const std::string& settingsPath) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (settingsPath.empty() || runtime == nullptr || runtime[0] != '/') return {};
    struct stat status {};
    if (::stat(runtime, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & 077) != 0)
        return {};
    // FNV-1a: short and fixed, as a socket's path must be.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : settingsPath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "/siatkomir-%016llx", static_cast<unsigned long long>(hash));
    const std::string path = std::string(runtime) + name;
    // The longest path a local socket takes (sun_path, its final zero included).
    constexpr std::size_t kSocketPathLimit = 107;
    return path.size() <= kSocketPathLimit ? path : std::string();
}

}  // namespace siatkomir
