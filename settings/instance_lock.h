// One settings file, one writer. The program holds an exclusive lock on a file
// beside its settings file (tyczkownia.ini.lock) from start-up to its end, after
// the settings are written, so a second copy started meanwhile learns that it
// would overwrite at close what the first one is about to save. It does not
// decide what the second copy does about it; the lock goes with the process,
// also when it crashes.
#pragma once

#include <string>

namespace siatkomir {

class SettingsLock {
public:
    enum class State {
        Held,           // this process is the settings file's one writer
        HeldElsewhere,  // another running program holds it
        Unavailable,    // no lock file can be made there (a read-only folder)
    };

    // Takes the lock for the settings file at settingsPath, making its folder
    // when it is missing. Never waits.
    explicit SettingsLock(const std::string& settingsPath);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    State Status() const { return state_; }

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
};

// <settingsPath>.lock
std::string SettingsLockPath(const std::string& settingsPath);

// Where the copy holding the lock listens for files handed to it by a second
// copy: a socket in the user's runtime folder, one per settings file (so a
// copy with other settings, like the demo's, is a program of its own):
// $XDG_RUNTIME_DIR/siatkomir-<16 hex digits of the settings path>. Empty
// when there is no runtime folder, or it is not the user's own and closed to
// others (then no other user could reach the socket, nor put one there).
std::string HandOverSocketPath(const std::string& settingsPath);

}  // namespace siatkomir
