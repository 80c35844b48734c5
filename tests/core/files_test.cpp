/*
 * Checks file writing, moving, reading and link following against a real file system, using
 * temporary folders. Besides the result of a call, the tests look at what is left around it: the
 * previous contents, the mode, owner and times, and the number of entries in the folder, which
 * would betray a forgotten temporary file. Failures come in two forms that callers must tell
 * apart: an application error with a fixed text, or false when a new file or a move could not take
 * place.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <new>

#include "core/files.h"
#include "expect_error.h"
#include "file_size_limit.h"
#include "temp_dir.h"

namespace siatkomir {
namespace {

namespace fs = std::filesystem;
using testing::FileSizeLimit;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Counts names directly in the folder, without descending. A link that leads nowhere counts too.
std::size_t EntriesIn(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(WriteFileAtomically, ReplacesTheWholeFile) {
    TempDir dir;
    // The old text is longer than the new, so writing over it in place without truncating would
    // leave a visible tail.
    WriteBytes(dir / "a.map", "old text that is longer");
    WriteFileAtomically(dir / "a.map", "new\r\n", "a.map");
    EXPECT_EQ(ReadBytes(dir / "a.map"), "new\r\n");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteFileAtomically, AFailedWriteLeavesThePreviousFileWhole) {
    TempDir dir;
    WriteBytes(dir / "a.map", "previous");
    {
        // 4096 characters against a limit of 64 make the write itself fail, after the file could
        // be created. The block ends the limit's lifetime before the checks that follow.
        FileSizeLimit limit(64);
        EXPECT_APP_ERROR(WriteFileAtomically(dir / "a.map", std::string(4096, 'x'), "a.map"), "Stream write error");
    }
    EXPECT_EQ(ReadBytes(dir / "a.map"), "previous");
    EXPECT_EQ(EntriesIn(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(WriteFileAtomically, AFolderThatIsGoneCannotTakeTheFile) {
    TempDir dir;
    fs::create_directory(dir / "gone");
    const std::string target = dir / "gone/a.map";
    fs::remove(dir / "gone");
    // The message carries the third argument, not the full path.
    EXPECT_APP_ERROR(WriteFileAtomically(target, "x", "a.map"), "Cannot create file a.map");
}

// Whatever is at the name, made before or while the file was written, stays:
// a file, a folder, a link that leads nowhere. Nothing is left behind.
TEST(WriteNewFile, WritesOnlyWhereNothingIs) {
    TempDir dir;
    EXPECT_TRUE(WriteNewFile(dir / "a.map", "new\r\n", "a.map"));
    EXPECT_EQ(ReadBytes(dir / "a.map"), "new\r\n");
    // umask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a.map").c_str(), &info), 0);
    // The mask with 07777 drops the file type bits. With a umask of 022, for example, the new file
    // must have mode 0644.
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);

    EXPECT_FALSE(WriteNewFile(dir / "a.map", "other", "a.map"));
    EXPECT_EQ(ReadBytes(dir / "a.map"), "new\r\n");
    fs::create_directory(dir / "b.map");
    EXPECT_FALSE(WriteNewFile(dir / "b.map", "other", "b.map"));
    EXPECT_TRUE(fs::is_directory(dir / "b.map"));
    fs::create_symlink("nowhere", dir / "c.map");
    // is_symlink looks at the link itself while exists follows it, so the target is checked by its
    // own name to show that nothing was written through the link.
    EXPECT_FALSE(WriteNewFile(dir / "c.map", "other", "c.map"));
    EXPECT_TRUE(fs::is_symlink(dir / "c.map"));
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    EXPECT_EQ(EntriesIn(dir.path()), 3u);

    // A missing folder is an error, not false: false means that the name is already taken.
    EXPECT_APP_ERROR(WriteNewFile(dir / "gone/d.map", "text", "d.map"), "Cannot create file d.map");
    {
        FileSizeLimit limit(64);
        EXPECT_APP_ERROR(WriteNewFile(dir / "e.map", std::string(4096, 'x'), "e.map"), "Stream write error");
    }
    // Still a.map, b.map and c.map: the failed write of e.map must not leave a partial file under
    // its name.
    EXPECT_EQ(EntriesIn(dir.path()), 3u);
}

TEST(MoveFileNoReplace, NeverReplacesAnExistingFile) {
    for (const bool crossDevice : {false, true}) {
        SCOPED_TRACE(crossDevice ? "across file systems" : "same file system");
        TempDir source;
        // On Linux /dev/shm is normally a memory file system apart from the temporary folder. A
        // rename cannot cross between the two, so there the contents have to be copied and the
        // source removed.
        TempDir target(crossDevice ? fs::path("/dev/shm") : fs::temp_directory_path());
        WriteBytes(source / "sheet.jpg", "scan");
        WriteBytes(target / "sheet.jpg", "older scan");

        EXPECT_FALSE(MoveFileNoReplace(source / "sheet.jpg", target / "sheet.jpg"));
        EXPECT_EQ(ReadBytes(source / "sheet.jpg"), "scan");
        EXPECT_EQ(ReadBytes(target / "sheet.jpg"), "older scan");

        // Mode 0640 is unlikely to arise from default creation, so finding it on the target shows
        // that it was carried over.
        fs::permissions(source / "sheet.jpg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_TRUE(MoveFileNoReplace(source / "sheet.jpg", target / "moved.jpg"));
        EXPECT_FALSE(fs::exists(source / "sheet.jpg"));
        EXPECT_EQ(ReadBytes(target / "moved.jpg"), "scan");
        EXPECT_EQ(fs::status(target / "moved.jpg").permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(EntriesIn(target.path()), 2u) << "no temporary file is left behind";
    }
}

// A missing source gives the same false as a name already taken, and no error.
TEST(MoveFileNoReplace, AMissingSourceMovesNothing) {
    TempDir dir;
    EXPECT_FALSE(MoveFileNoReplace(dir / "none.jpg", dir / "other.jpg"));
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(ReadWholeFile, MissingFileOrFolderCannotBeOpened) {
    TempDir dir;
    EXPECT_APP_ERROR(ReadWholeFile(dir / "none.ini"), "Cannot open file " + (dir / "none.ini"));
    // On Linux a folder can be opened for reading, so a successful open is not enough to accept
    // the path.
    EXPECT_APP_ERROR(ReadWholeFile(dir.path().string()), "Cannot open file " + dir.path().string());
    // The length is given because the zero byte would otherwise end the string after "a". The
    // bytes must come back unchanged, line ending included.
    WriteBytes(dir / "bytes", std::string("a\0\xff\r\n", 5));
    EXPECT_EQ(ReadWholeFile(dir / "bytes"), std::string("a\0\xff\r\n", 5));
}

// Any name the file system allows can be written: the temporary file's name
// does not grow from the target's.
TEST(WriteFileAtomically, TheLongestNameTheFileSystemAllows) {
    TempDir dir;
    // 251 + 4 makes 255 bytes, the usual Linux limit for one name, so a temporary name made by
    // adding a suffix to it would be refused. The second write covers replacing a file as well as
    // creating it.
    const std::string name = std::string(251, 'n') + ".map";
    WriteFileAtomically(dir / name, "first", name);
    WriteFileAtomically(dir / name, "second", name);
    EXPECT_EQ(ReadBytes(dir / name), "second");
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// A symbolic link where the file goes is replaced by the file, never written
// through: a link planted in a shared folder cannot make the save overwrite
// the file it points to. (The settings file follows its link on purpose; see
// FollowLinks.)
TEST(WriteFileAtomically, ASymbolicLinkIsReplacedNotFollowed) {
    TempDir dir;
    WriteBytes(dir / "elsewhere", "keep me");
    ::chmod((dir / "elsewhere").c_str(), 0444);
    fs::create_symlink(dir / "elsewhere", dir / "a.map");
    WriteFileAtomically(dir / "a.map", "new", "a.map");
    // Reading a.map would follow a link, so its contents alone could not show that the link was
    // replaced.
    EXPECT_FALSE(fs::is_symlink(dir / "a.map"));
    EXPECT_EQ(ReadBytes(dir / "a.map"), "new");
    EXPECT_EQ(ReadBytes(dir / "elsewhere"), "keep me");
}

// Another user's file that this user may write (a shared folder) keeps its
// owner and group where this user may give them: always for root.
TEST(WriteFileAtomically, AnotherUsersWritableFileKeepsItsOwner) {
    TempDir dir;
    WriteBytes(dir / "a.map", "old");
    ::chmod((dir / "a.map").c_str(), 0664);
    if (::geteuid() != 0 || ::chown((dir / "a.map").c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    WriteFileAtomically(dir / "a.map", "new", "a.map");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "a.map").c_str(), &info), 0);
    EXPECT_EQ(ReadBytes(dir / "a.map"), "new");
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    // Mode 0664 has to be set explicitly: under a umask of 022 a file created with 0666 would end
    // up as 0644.
    EXPECT_EQ(info.st_mode & 07777, 0664u);
}

TEST(MoveFileNoReplace, AcrossFileSystemsTheScanKeepsItsTimes) {
    TempDir source;
    TempDir target(fs::path("/dev/shm"));
    WriteBytes(source / "sheet.jpg", "scan");
    // The first entry is the access time and the second the modification time. The largest
    // nanosecond value shows any rounding to a coarser unit.
    const timespec times[2] = {{1000000000, 111}, {946684800, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source / "sheet.jpg").c_str(), times, 0), 0);
    ASSERT_TRUE(MoveFileNoReplace(source / "sheet.jpg", target / "sheet.jpg"));
    struct stat moved {};
    ASSERT_EQ(::stat((target / "sheet.jpg").c_str(), &moved), 0);
    // Reading the source for the copy can itself advance its access time, so the old value must be
    // taken before that read. Nothing here reads the target before stat for the same reason.
    EXPECT_EQ(moved.st_atim.tv_sec, times[0].tv_sec);
    EXPECT_EQ(moved.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(moved.st_mtim.tv_nsec, times[1].tv_nsec);
}

// The settings file and the template: regular files of a bounded size only.
// (A FIFO, which would block, is among the file-fault tests, in a child.)
TEST(ReadWholeFile, OnlyARegularFileWithinTheLimitIsRead) {
    TempDir dir;
    WriteBytes(dir / "16 bytes", std::string(16, 'x'));
    // The limit is inclusive: 16 bytes pass a limit of 16 and fail one of 15.
    EXPECT_EQ(ReadWholeFile(dir / "16 bytes", 16), std::string(16, 'x'));
    EXPECT_APP_ERROR(ReadWholeFile(dir / "16 bytes", 15), "Cannot open file " + (dir / "16 bytes"));
    EXPECT_APP_ERROR(ReadWholeFile("/dev/null"), "Cannot open file /dev/null");
    // The kind of file is judged at the end of the link. Reading /dev/zero would never reach an
    // end.
    fs::create_symlink("/dev/zero", dir / "zeros");
    EXPECT_APP_ERROR(ReadWholeFile(dir / "zeros"), "Cannot open file " + (dir / "zeros"));
    // A file whose size says nothing of what it holds is still cut off at the limit.
    EXPECT_APP_ERROR(ReadWholeFile("/proc/self/maps", 1), "Cannot open file /proc/self/maps");
    // Files under /proc report size 0, so the reader must go on to the end of the data and not
    // stop at the reported size.
    EXPECT_FALSE(ReadWholeFile("/proc/self/maps").empty());
}

TEST(FollowLinks, WhereTheLinksLead) {
    TempDir dir;
    fs::create_directory(dir / "sync");
    WriteBytes(dir / "sync/real.ini", "x");
    fs::create_symlink(dir / "sync/real.ini", dir / "absolute");
    // A relative link counts from the folder that holds it, not from the current directory. The
    // chain below passes through this one, so two links are followed.
    fs::create_symlink("sync/real.ini", dir / "relative");
    fs::create_symlink("relative", dir / "chain");
    fs::create_symlink("sync/not-yet.ini", dir / "dangling");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    // A dangling link still yields the place it points to, so that a file can be created there. A
    // loop has no end and gives back the path it started from.
    const std::pair<std::string, std::string> cases[] = {
        {dir / "sync/real.ini", dir / "sync/real.ini"},
        {dir / "absolute", dir / "sync/real.ini"},
        {dir / "relative", dir / "sync/real.ini"},
        {dir / "chain", dir / "sync/real.ini"},
        {dir / "dangling", dir / "sync/not-yet.ini"},
        {dir / "loop-a", dir / "loop-a"},
        {dir / "missing", dir / "missing"},
    };
    for (const auto& [path, target] : cases)
        EXPECT_EQ(FollowLinks(path), target) << path;
}

TEST(WhileDoing, OutOfMemoryBecomesTheUsersText) {
    EXPECT_APP_ERROR(WhileDoing("reading the template pusty.map", []() -> int { throw std::bad_alloc(); }),
                     "Out of memory while reading the template pusty.map");
    // An application error passes through with its own text, and the description of the work is
    // not added.
    EXPECT_APP_ERROR(WhileDoing("anything", [] { throw AppError("Stream write error"); }), "Stream write error");
    EXPECT_EQ(WhileDoing("anything", [] { return 7; }), 7);
}

}  // namespace
}  // namespace siatkomir
