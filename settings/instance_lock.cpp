#include "settings/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "settings/settings.h"

namespace siatkomir {

std::string SettingsLockPath(const std::string& settingsPath) { return settingsPath + ".lock"; }

SettingsLock::SettingsLock(const std::string& settingsPath) {
    CreateSettingsFolder(settingsPath);
    // Close-on-exec: a lock shared with the metafile helper would outlive us in it.
    fd_ = ::open(SettingsLockPath(settingsPath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int result;
    while ((result = ::flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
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

}  // namespace siatkomir
