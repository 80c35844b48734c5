#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "core/files.h"
#include "expect_error.h"
#include "temp_dir.h"

namespace siatkomir {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Files larger than `bytes` cannot be written while this lives (as on a full disk).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST(WriteFileAtomically, ReplacesTheWholeFile) {
    TempDir dir;
    WriteBytes(dir / "a.map", "old text that is longer");
    WriteFileAtomically(dir / "a.map", "new\r\n", "a.map");
    EXPECT_EQ(ReadBytes(dir / "a.map"), "new\r\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteFileAtomically, AFailedWriteLeavesThePreviousFileWhole) {
    TempDir dir;
    WriteBytes(dir / "a.map", "previous");
    {
        FileSizeLimit limit(64);
        EXPECT_APP_ERROR(WriteFileAtomically(dir / "a.map", std::string(4096, 'x'), "a.map"),
                         "Stream write error");
    }
    EXPECT_EQ(ReadBytes(dir / "a.map"), "previous");
    EXPECT_EQ(EntriesIn(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(WriteFileAtomically, AFolderThatIsGoneCannotTakeTheFile) {
    TempDir dir;
    fs::create_directory(dir / "gone");
    const std::string target = dir / "gone/a.map";
    fs::remove(dir / "gone");
    EXPECT_APP_ERROR(WriteFileAtomically(target, "x", "a.map"), "Cannot create file a.map");
}

TEST(MoveFileNoReplace, NeverReplacesAnExistingFile) {
    for (const bool crossDevice : {false, true}) {
        SCOPED_TRACE(crossDevice ? "across file systems" : "same file system");
        TempDir source;
        TempDir target(crossDevice ? fs::path("/dev/shm") : fs::temp_directory_path());
        WriteBytes(source / "sheet.jpg", "scan");
        WriteBytes(target / "sheet.jpg", "older scan");

        EXPECT_FALSE(MoveFileNoReplace(source / "sheet.jpg", target / "sheet.jpg"));
        EXPECT_EQ(ReadBytes(source / "sheet.jpg"), "scan");
        EXPECT_EQ(ReadBytes(target / "sheet.jpg"), "older scan");

        fs::permissions(source / "sheet.jpg", fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read);
        EXPECT_TRUE(MoveFileNoReplace(source / "sheet.jpg", target / "moved.jpg"));
        EXPECT_FALSE(fs::exists(source / "sheet.jpg"));
        EXPECT_EQ(ReadBytes(target / "moved.jpg"), "scan");
        EXPECT_EQ(fs::status(target / "moved.jpg").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(EntriesIn(target.path()), 2u) << "no temporary file is left behind";
    }
}

TEST(MoveFileNoReplace, AMissingSourceMovesNothing) {
    TempDir dir;
    EXPECT_FALSE(MoveFileNoReplace(dir / "none.jpg", dir / "other.jpg"));
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(ReadWholeFile, MissingFileOrFolderCannotBeOpened) {
    TempDir dir;
    EXPECT_APP_ERROR(ReadWholeFile(dir / "none.ini"), "Cannot open file " + (dir / "none.ini"));
    EXPECT_APP_ERROR(ReadWholeFile(dir.path().string()), "Cannot open file " + dir.path().string());
    WriteBytes(dir / "bytes", std::string("a\0\xff\r\n", 5));
    EXPECT_EQ(ReadWholeFile(dir / "bytes"), std::string("a\0\xff\r\n", 5));
}

}  // namespace
}  // namespace siatkomir
