// A fresh folder per test, removed afterwards; optionally made the current one.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

namespace siatkomir::testing {

// Makes a new, uniquely named folder when constructed and deletes it with its contents when
// destroyed. MakeCurrent remembers the folder the process was in, and the destructor goes back
// there before it deletes anything. Copying is disabled, since two owners would both delete the
// same folder.
class TempDir {
public:
    explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a modifiable
        // string.
        std::string pattern = (base / "siatkomir-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        if (previous_) std::filesystem::current_path(*previous_);
        std::error_code ignored;
        // A test may have taken permissions away from the folder, which would stop its removal.
        // The error_code overloads keep a failed cleanup from throwing out of the destructor.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    void MakeCurrent() {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }

private:
    std::filesystem::path path_;
    std::optional<std::filesystem::path> previous_;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace siatkomir::testing
