// File-system faults made for real: small tmpfs mounts filled to the last
// block or the last inode, mounted read-only, or standing in for a subfolder on
// another file system, and a file-size limit. Each runs the functions the
// program runs (the save of the .map with its filing, the settings save, the
// no-replace move) and checks that no file is lost or left half-written.
// Then the files that must not be touched or must not be waited for: a
// protected .map or settings file, a FIFO, a device, a folder or an oversized
// file where the settings file or the template should be, running out of
// memory, a crash in the middle of a save, and a file system on which no move
// is safe (the last two through a seccomp filter in a child process).
//
// Mounting needs a mount namespace of our own: as root (CI), or as any user
// where unprivileged user namespaces are allowed. Where neither works, the
// tmpfs cases are skipped; the file-size-limit cases run everywhere.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "child_process.h"
#include "core/files.h"
#include "expect_error.h"
#include "file_size_limit.h"
#include "loaded_template.h"
#include "mapfile/writer.h"
#include "settings/settings.h"
#include "syscall_faults.h"
#include "temp_dir.h"
#include "sheet_ready_to_save.h"

namespace siatkomir {
namespace {

namespace fs = std::filesystem;
using testing::ChildResult;
using testing::FileSizeLimit;
using testing::ReadBytes;
using testing::RunInChild;
using testing::TempDir;
using testing::WriteBytes;

// ------------------------------------------------------------- mounting

bool WriteProcFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// Once per process: a private mount namespace, so that every mount made here
// disappears with the process, however it ends.
bool CanMount() {
    static const bool ok = [] {
        if (::unshare(CLONE_NEWNS) != 0) {
            // Not root: become root of a user namespace of our own, if allowed.
            const uid_t uid = ::geteuid();
            const gid_t gid = ::getegid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
            WriteProcFile("/proc/self/setgroups", "deny");
            if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                return false;
        }
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return ok;
}

// A small tmpfs on a folder of its own, unmounted and removed afterwards.
class Tmpfs {
public:
    explicit Tmpfs(const std::string& options)
        : mounted_(CanMount() &&
                   ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {}
    ~Tmpfs() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const fs::path& path() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    bool MakeReadOnly() {
        return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) ==
               0;
    }

    // Takes every free block: one file written until the file system says no.
    void FillBlocks() {
        const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'f');
        while (::write(fd, chunk.data(), chunk.size()) > 0) {}
        const std::string byte = "f";
        while (::write(fd, byte.data(), 1) > 0) {}
        ::close(fd);
    }

    // Takes every free inode: empty files until none can be made.
    void FillInodes() {
        for (int i = 0;; ++i) {
            const int fd =
                ::open((dir_ / ("inode-" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) break;
            ::close(fd);
        }
    }

private:
    TempDir dir_;
    bool mounted_;
};

#define REQUIRE_MOUNT(tmpfs)                                            \
    do {                                                                \
        if (!(tmpfs).Mounted())                                         \
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root or " \
                            "unprivileged user namespaces)";            \
    } while (0)

// The names in a folder with their contents.
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : "<folder>";
    return files;
}

// ---------------------------------------------------------- the program's files

// A template of 60 lines, long enough that its .map never fits a few spare bytes.
CalibrationTemplate LoadedTemplate() {
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "template line " + std::to_string(i) + std::string(60, '.') + "\r\n";
    return testing::LoadedTemplate(text);
}

const std::string kPreviousMap = "the previous calibration, whole\r\n";
const std::string kPreviousSettings =
    "MaskEdit1=23\r\nCheckBox1=1\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n";

// Runs the save into `folder` with the scan and the previous .map there (also
// made the current folder, as the window's is), filing into "gotowe" when asked.
class SaveInFolder {
public:
    explicit SaveInFolder(const fs::path& folder) : folder_(folder) {
        previousCwd_ = fs::current_path();
        fs::current_path(folder);
        WriteBytes(folder / "M-34-037-A.jpg", "scan");
        WriteBytes(folder / "M-34-037-A.map", kPreviousMap);
    }
    ~SaveInFolder() { fs::current_path(previousCwd_); }

    void Save(bool file = false) {
        MemorySheetFields fields = testing::SheetReadyToSave((folder_ / "M-34-037-A.jpg").string());
        fields.SetChecked(Flag::CheckBox2, file);
        fields.SetText(Field::Edit1, "gotowe");
        CalibrationTemplate calibration = LoadedTemplate();
        ASSERT_EQ(SaveCalibration(fields, calibration, '.', folder_.string()), SaveOutcome::Saved);
    }

private:
    fs::path folder_;
    fs::path previousCwd_;
};

// ------------------------------------------------------------ full disk

enum class Fault { NoFreeBlocks, NoFreeInodes, FileSizeLimit };

struct FaultCase {
    const char* Name;
    Fault Kind;
    const char* MapMessage;  // %s: the file's name as the error shows it
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.Name;
}

const FaultCase kFaults[] = {
    {"no free blocks", Fault::NoFreeBlocks, "Stream write error"},
    {"no free inodes", Fault::NoFreeInodes, "Cannot create file %s"},
    {"file size limit", Fault::FileSizeLimit, "Stream write error"},
};

std::string WithName(const std::string& message, const std::string& name) {
    const std::size_t at = message.find("%s");
    return at == std::string::npos ? message : message.substr(0, at) + name + message.substr(at + 2);
}

class FullDisk : public ::testing::TestWithParam<FaultCase> {
protected:
    // The fault takes hold after `prepare` has put the previous files in place.
    template <class Prepare, class Act>
    void WithFault(Prepare prepare, Act act) {
        const FaultCase& fault = GetParam();
        if (fault.Kind == Fault::FileSizeLimit) {
            prepare(plain.path());
            const std::map<std::string, std::string> before = Contents(plain.path());
            {
                FileSizeLimit limit(kPreviousMap.size() + 16);
                act(plain.path(), fault);
            }
            EXPECT_EQ(Contents(plain.path()), before) << "nothing replaced, nothing left behind";
            return;
        }
        Tmpfs disk(fault.Kind == Fault::NoFreeBlocks ? "size=256k,nr_inodes=64" : "size=4m,nr_inodes=16");
        if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        prepare(disk.path());
        if (fault.Kind == Fault::NoFreeBlocks) {
            disk.FillBlocks();
        } else {
            disk.FillInodes();
        }
        const std::map<std::string, std::string> before = Contents(disk.path());
        act(disk.path(), fault);
        EXPECT_EQ(Contents(disk.path()), before) << "nothing replaced, nothing left behind";
    }

    TempDir plain;
};

TEST_P(FullDisk, SavingTheMapKeepsThePreviousOneWholeAndFilesNothing) {
    std::unique_ptr<SaveInFolder> save;
    WithFault([&](const fs::path& folder) { save = std::make_unique<SaveInFolder>(folder); },
              [&](const fs::path& folder, const FaultCase& fault) {
                  EXPECT_APP_ERROR(save->Save(/*file=*/true), WithName(fault.MapMessage, "M-34-037-A.map"));
                  EXPECT_FALSE(fs::exists(folder / "gotowe")) << "a failed save files nothing";
                  save.reset();
              });
}

TEST_P(FullDisk, SavingTheSettingsKeepsThePreviousFileWhole) {
    std::string settingsPath;
    WithFault(
        [&](const fs::path& folder) {
            settingsPath = (folder / "tyczkownia.ini").string();
            WriteBytes(settingsPath, kPreviousSettings);
        },
        [&](const fs::path&, const FaultCase&) {
            MemorySheetFields fields;
            fields.SetText(Field::Edit1, std::string(300, 'x'));
            CalibrationTemplate buffer;
            // Whatever the fault, the settings file "cannot be created".
            EXPECT_APP_ERROR(SaveSettings(fields, buffer, settingsPath), "Cannot create file " + settingsPath);
        });
}

INSTANTIATE_TEST_SUITE_P(Faults, FullDisk, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             std::string name = info.param.Name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

// ------------------------------------------------------------- moving

// Filing into a subfolder that is another file system: the .map and the scan
// are copied there, and each source goes only once its copy is complete.
TEST(FilingAcrossFileSystems, CopiesBothFilesAndThenRemovesTheSources) {
    TempDir folder;
    fs::create_directory(folder.path() / "gotowe");
    Tmpfs other("size=4m");
    REQUIRE_MOUNT(other);
    ASSERT_EQ(::mount(other.path().c_str(), (folder.path() / "gotowe").c_str(), nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
        std::string Path;
        ~Unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
    } unmount{(folder.path() / "gotowe").string()};

    // More than one copy buffer's worth, so the copy loops.
    std::string scan(300 * 1024, '\0');
    for (std::size_t i = 0; i < scan.size(); ++i)
        scan[i] = static_cast<char>(i * 31 + i / 977);
    SaveInFolder save(folder.path());
    WriteBytes(folder / "M-34-037-A.jpg", scan);
    // A scan made long ago, readable by its group: the copy keeps both.
    const timespec scanned[2] = {{978307200, 123456789}, {978307200, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "M-34-037-A.jpg").c_str(), scanned, 0), 0);
    ASSERT_EQ(::chmod((folder / "M-34-037-A.jpg").c_str(), 0640), 0);
    save.Save(/*file=*/true);

    EXPECT_EQ(ReadBytes(folder / "gotowe/M-34-037-A.jpg"), scan);
    EXPECT_EQ(ReadBytes(folder / "gotowe/M-34-037-A.map").substr(0, 16), "template line 0.");
    struct stat filed_scan {};
    ASSERT_EQ(::stat((folder / "gotowe/M-34-037-A.jpg").c_str(), &filed_scan), 0);
    EXPECT_EQ(filed_scan.st_mtim.tv_sec, scanned[1].tv_sec);
    EXPECT_EQ(filed_scan.st_mtim.tv_nsec, scanned[1].tv_nsec);
    EXPECT_EQ(filed_scan.st_mode & 07777, 0640u);
    const std::set<std::string> filed = {"M-34-037-A.jpg", "M-34-037-A.map"};
    std::set<std::string> names;
    for (const auto& [name, bytes] : Contents(folder.path() / "gotowe"))
        names.insert(name);
    EXPECT_EQ(names, filed) << "no temporary copy is left behind";
    EXPECT_FALSE(fs::exists(folder / "M-34-037-A.jpg"));
    EXPECT_FALSE(fs::exists(folder / "M-34-037-A.map"));
}

// A file already in the subfolder stays, and so does the one that would have
// replaced it, on the same file system and across two.
TEST(FilingAcrossFileSystems, AFileAlreadyThereIsNeverReplaced) {
    for (const bool otherFileSystem : {false, true}) {
        SCOPED_TRACE(otherFileSystem ? "subfolder on another file system" : "same file system");
        TempDir folder;
        fs::create_directory(folder.path() / "gotowe");
        Tmpfs other("size=4m");
        std::string mountedAt;
        if (otherFileSystem) {
            if (!other.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
            mountedAt = (folder.path() / "gotowe").string();
            ASSERT_EQ(::mount(other.path().c_str(), mountedAt.c_str(), nullptr, MS_BIND, nullptr), 0);
        }
        WriteBytes(folder / "gotowe/M-34-037-A.jpg", "the scan filed before");
        {
            SaveInFolder save(folder.path());
            save.Save(/*file=*/true);
        }
        EXPECT_EQ(ReadBytes(folder / "M-34-037-A.jpg"), "scan");
        EXPECT_EQ(ReadBytes(folder / "gotowe/M-34-037-A.jpg"), "the scan filed before");
        EXPECT_TRUE(fs::exists(folder / "gotowe/M-34-037-A.map")) << "the other file is still filed";
        EXPECT_FALSE(fs::exists(folder / "M-34-037-A.map"));
        EXPECT_EQ(Contents(folder.path() / "gotowe").size(), 2u) << "no temporary copy is left behind";
        if (!mountedAt.empty()) ::umount2(mountedAt.c_str(), MNT_DETACH);
    }
}

// A copy that cannot be completed (the target file system fills up halfway,
// or the file-size limit stops it) leaves the source where it was and nothing
// of the copy in the target folder.
TEST(MoveAcrossFileSystems, ASourceIsNeverRemovedBeforeItsCopyIsComplete) {
    std::string scan(300 * 1024, '\0');
    for (std::size_t i = 0; i < scan.size(); ++i)
        scan[i] = static_cast<char>(i * 13);

    {
        SCOPED_TRACE("target file system fills up");
        TempDir source;
        Tmpfs target("size=128k");
        REQUIRE_MOUNT(target);
        WriteBytes(source / "sheet.jpg", scan);
        EXPECT_FALSE(MoveFileNoReplace(source / "sheet.jpg", target / "sheet.jpg"));
        EXPECT_EQ(ReadBytes(source / "sheet.jpg"), scan);
        EXPECT_TRUE(Contents(target.path()).empty());
    }
    {
        SCOPED_TRACE("file size limit, to /dev/shm");
        TempDir source;
        TempDir target(fs::path("/dev/shm"));
        WriteBytes(source / "sheet.jpg", scan);
        {
            FileSizeLimit limit(100 * 1024);
            EXPECT_FALSE(MoveFileNoReplace(source / "sheet.jpg", target / "sheet.jpg"));
        }
        EXPECT_EQ(ReadBytes(source / "sheet.jpg"), scan);
        EXPECT_TRUE(Contents(target.path()).empty());
    }
}

// ---------------------------------------------------------- read-only folder

TEST(ReadOnlyFolder, NothingCanBeCreatedAndNothingIsLost) {
    Tmpfs disk("size=1m");
    REQUIRE_MOUNT(disk);
    const std::string settingsPath = disk / "tyczkownia.ini";
    WriteBytes(settingsPath, kPreviousSettings);
    SaveInFolder save(disk.path());
    ASSERT_TRUE(disk.MakeReadOnly());
    const std::map<std::string, std::string> before = Contents(disk.path());

    EXPECT_APP_ERROR(save.Save(/*file=*/true), "Cannot create file M-34-037-A.map");
    MemorySheetFields fields;
    CalibrationTemplate buffer;
    EXPECT_APP_ERROR(SaveSettings(fields, buffer, settingsPath), "Cannot create file " + settingsPath);
    EXPECT_EQ(Contents(disk.path()), before);
}

// Filing into a read-only subfolder moves nothing: the scan and its .map stay.
TEST(ReadOnlyFolder, FilingIntoItMovesNothing) {
    TempDir folder;
    fs::create_directory(folder.path() / "gotowe");
    Tmpfs disk("size=1m");
    REQUIRE_MOUNT(disk);
    ASSERT_TRUE(disk.MakeReadOnly());
    const std::string mountedAt = (folder.path() / "gotowe").string();
    ASSERT_EQ(::mount(disk.path().c_str(), mountedAt.c_str(), nullptr, MS_BIND, nullptr), 0);
    {
        SaveInFolder save(folder.path());
        save.Save(/*file=*/true);
    }
    EXPECT_EQ(ReadBytes(folder / "M-34-037-A.jpg"), "scan");
    EXPECT_TRUE(fs::exists(folder / "M-34-037-A.map"));
    EXPECT_TRUE(Contents(folder.path() / "gotowe").empty());
    ::umount2(mountedAt.c_str(), MNT_DETACH);
}

// ---------------------------------------------------------- protected files

// What a piece of work raised: the user's text, or nothing when it succeeded.
std::string ErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const AppError& error) {
        return error.what();
    } catch (const std::exception& error) {
        return std::string("not the user's text: ") + error.what();
    }
    return {};
}

struct FileState {
    std::string Bytes;
    uid_t Owner = 0;
    mode_t Mode = 0;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return {ReadBytes(path), info.st_uid, static_cast<mode_t>(info.st_mode & 07777)};
}

void PrintTo(const FileState& state, std::ostream* out) {
    *out << "owner " << state.Owner << ", mode " << std::oct << state.Mode << std::dec << ", \"" << state.Bytes << "\"";
}

// A file that a plain write would be refused is never replaced, although the
// folder would allow the rename: the save says "Cannot create file", the file
// keeps its bytes, owner and mode, and nothing is filed. The work runs as an
// ordinary user (without capabilities), for whom file modes count.
TEST(ProtectedFiles, ARefusedWriteReplacesNothing) {
    const struct {
        const char* Name;
        mode_t Mode;
        bool AnotherUsers;
    } cases[] = {
        {"read-only file", 0444, false},
        {"another user's file", 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir folder;
        const std::string mapPath = folder / "M-34-037-A.map";
        const std::string settingsPath = folder / "tyczkownia.ini";
        SaveInFolder save(folder.path());
        WriteBytes(settingsPath, kPreviousSettings);
        for (const std::string& path : {mapPath, settingsPath}) {
            ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
            if (c.AnotherUsers && ::chown(path.c_str(), 65534, 65534) != 0)
                GTEST_SKIP() << "cannot give a file to another user here (needs root)";
        }
        const FileState map = StateOf(mapPath);
        const FileState settings = StateOf(settingsPath);
        const std::map<std::string, std::string> before = Contents(folder.path());

        const ChildResult child = RunInChild([&] {
            if (!testing::DropCapabilities()) return std::string("cannot drop capabilities");
            MemorySheetFields fields;
            CalibrationTemplate buffer;
            return ErrorOf([&] { save.Save(/*file=*/true); }) + "|" +
                   ErrorOf([&] { SaveSettings(fields, buffer, settingsPath); });
        });
        EXPECT_EQ(child.Report, "Cannot create file M-34-037-A.map|Cannot create file " + settingsPath);
        EXPECT_EQ(StateOf(mapPath), map);
        EXPECT_EQ(StateOf(settingsPath), settings);
        EXPECT_EQ(Contents(folder.path()), before) << "nothing filed, nothing left behind";
    }
}

// ------------------------------------------------------------- nothing blocks

// Whatever stands where the settings file or the template should be, the
// start-up reads it at once or refuses it with its "Cannot open file": a FIFO
// with no writer (which would block for ever), an endless device, a folder, a
// file over the size bound. Each load runs in a child with an alarm set, so a
// load that blocks fails the case instead of hanging the test.
TEST(NothingBlocks, TheSettingsFileAndTheTemplateAreRegularFilesOfBoundedSize) {
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Make;
        bool Refused;
    } cases[] = {
        {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, true},
        {"endless device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, true},
        {"folder", [](const std::string& path) { fs::create_directory(path); }, true},
        {"one byte over the bound",
         [](const std::string& path) {
             WriteBytes(path, "");
             fs::resize_file(path, kSmallFileLimit + 1);
         },
         true},
        {"exactly the bound",
         [](const std::string& path) {
             WriteBytes(path, "");
             fs::resize_file(path, kSmallFileLimit);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir folder;
        const std::string settingsPath = folder / "tyczkownia.ini";
        const std::string templatePath = folder / "pusty.map";
        c.Make(settingsPath);
        c.Make(templatePath);
        WriteBytes(folder / "good.ini", kPreviousSettings);

        const ChildResult child = RunInChild([&] {
            ::alarm(20);
            MemorySheetFields fields;
            CalibrationTemplate buffer;
            std::string report = ErrorOf([&] { LoadSettings(fields, buffer, settingsPath); });
            report += "|" + ErrorOf([&] { LoadAtStartUp(fields, buffer, folder / "good.ini", templatePath); });
            return report + "|" + std::to_string(buffer.TemplateLoaded());
        });
        ASSERT_TRUE(child.Exited) << "the load blocked or crashed (signal " << child.Signal << ")";
        if (c.Refused) {
            EXPECT_EQ(child.Report, "Cannot open file " + settingsPath + "|Cannot open file " + templatePath + "|0");
        } else {
            // Read, and so judged by its keys: a file of zero bytes has none.
            EXPECT_EQ(child.Report, "'' is not a valid integer value||1");
        }
    }
}

// ------------------------------------------------------------- out of memory

// Running out of memory ends in the user's text, saying what was being done,
// never in a C++ type name. The child's address space is bounded a little
// above what it uses; the settings file and the template are within the size
// bound but all line breaks, whose lines need far more memory than that.
TEST(OutOfMemory, SaysWhatWasBeingDone) {
    TempDir folder;
    const std::string breaks = folder / "breaks";
    WriteBytes(breaks, std::string(kSmallFileLimit, '\n'));
    const auto withLittleMemory = [](const std::function<std::string()>& work) {
        return RunInChild([&] {
            const rlim_t used = static_cast<rlim_t>(testing::ProcStatusKb("VmSize")) * 1024;
            const rlimit limit{used + (24u << 20), used + (24u << 20)};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("cannot limit memory");
            return work();
        });
    };

    ChildResult child = withLittleMemory([&] {
        MemorySheetFields fields;
        CalibrationTemplate buffer;
        return ErrorOf([&] { LoadSettings(fields, buffer, breaks); });
    });
    EXPECT_EQ(child.Report, "Out of memory while reading the settings file " + breaks);

    child = withLittleMemory([&] {
        CalibrationTemplate buffer;
        const std::string error = ErrorOf([&] { LoadTemplate(buffer, breaks); });
        return error + "|" + buffer.TemplateMissingMessage();
    });
    EXPECT_EQ(child.Report, "Out of memory while reading the template " + breaks +
                                "|Out of memory while reading the template " + breaks)
        << "the save then says the same";

    child = RunInChild([&] {
        folder.MakeCurrent();
        CalibrationTemplate calibration;
        for (int i = 0; i < 2000000; ++i)
            calibration.Append("0123456789");
        calibration.SetTemplateLoaded();
        const rlim_t used = static_cast<rlim_t>(testing::ProcStatusKb("VmSize")) * 1024;
        const rlimit limit{used + (16u << 20), used + (16u << 20)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return std::string("cannot limit memory");
        return ErrorOf([&] {
            SaveCalibration(testing::SheetReadyToSave(folder / "M-34-037-A.jpg"), calibration, '.',
                            folder.path().string());
        });
    });
    EXPECT_EQ(child.Report, "Out of memory while saving the calibration file");
    EXPECT_FALSE(fs::exists(folder / "M-34-037-A.map"));
}

// ------------------------------------------------------- crashes and names

std::set<std::string> HiddenTemporaries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : Contents(folder))
        if (name.rfind(".siatkomir-", 0) == 0) names.insert(name);
    return names;
}

// A crash while the .map is written leaves nothing: the file is unnamed until
// it is complete. A crash in the instant between naming it and renaming it
// leaves one hidden temporary, which a later save into the folder removes once
// it is old enough to belong to no save still under way.
TEST(CrashWhileSaving, LeavesNoTemporaryForGood) {
    TempDir folder;
    SaveInFolder save(folder.path());
    const std::map<std::string, std::string> before = Contents(folder.path());
    const auto crashing = [&](std::vector<testing::SyscallRule> rules) {
        return RunInChild([&] {
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (!testing::FailSyscalls(rules)) return std::string("no seccomp filter here");
            save.Save();
            return std::string("not crashed");
        });
    };

    ChildResult child = crashing({{SYS_fsync, testing::kKill}});
    if (child.Report == "no seccomp filter here") GTEST_SKIP() << child.Report;
    EXPECT_EQ(child.Signal, SIGSYS) << child.Report;
    EXPECT_EQ(Contents(folder.path()), before) << "a crash while writing leaves nothing";

    child = crashing(testing::CrashAtRenameRules());
    EXPECT_EQ(child.Signal, SIGSYS) << child.Report;
    const std::set<std::string> left = HiddenTemporaries(folder.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(ReadBytes(folder.path() / *left.begin()).substr(0, 16), "template line 0.");
    EXPECT_EQ(ReadBytes(folder / "M-34-037-A.map"), kPreviousMap);

    // Fresh, it may still be a save under way in another window: it stays.
    save.Save();
    EXPECT_EQ(HiddenTemporaries(folder.path()), left);
    // Ten minutes on, it is litter; a file of the user's with a similar name stays.
    const fs::path old = folder.path() / *left.begin();
    fs::last_write_time(old, fs::last_write_time(old) - std::chrono::minutes(11));
    WriteBytes(folder / ".siatkomir-notes", "the user's own");
    fs::last_write_time(folder / ".siatkomir-notes", fs::last_write_time(old));
    save.Save();
    EXPECT_EQ(HiddenTemporaries(folder.path()), std::set<std::string>{".siatkomir-notes"});
}

// On a file system that can neither rename without replacing nor make hard
// links, no move can be sure not to replace a file already in the subfolder:
// the save says so for the scan's target, the .map is still written (beside
// the scan), and both files stay where they are. The same across file systems,
// where the copy would have to be linked into place.
TEST(FilingWithoutSafeMoves, SaysSoAndMovesNothing) {
    for (const bool otherFileSystem : {false, true}) {
        SCOPED_TRACE(otherFileSystem ? "subfolder on another file system" : "same file system");
        TempDir folder;
        fs::create_directory(folder.path() / "gotowe");
        Tmpfs other("size=4m");
        std::string mountedAt;
        if (otherFileSystem) {
            if (!other.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
            mountedAt = (folder.path() / "gotowe").string();
            ASSERT_EQ(::mount(other.path().c_str(), mountedAt.c_str(), nullptr, MS_BIND, nullptr), 0);
        }
        SaveInFolder save(folder.path());
        const ChildResult child = RunInChild([&] {
            if (!testing::FailSyscalls(testing::NoSafeMovesRules())) return std::string("no seccomp filter here");
            return ErrorOf([&] { save.Save(/*file=*/true); });
        });
        if (child.Report == "no seccomp filter here") GTEST_SKIP() << child.Report;
        EXPECT_EQ(child.Report, "Cannot create file " + (folder / "gotowe/M-34-037-A.jpg"));
        EXPECT_EQ(ReadBytes(folder / "M-34-037-A.jpg"), "scan");
        EXPECT_EQ(ReadBytes(folder / "M-34-037-A.map").substr(0, 16), "template line 0.");
        EXPECT_TRUE(Contents(folder.path() / "gotowe").empty()) << "nothing filed, no copy left";
        EXPECT_TRUE(HiddenTemporaries(folder.path()).empty());
        if (!mountedAt.empty()) ::umount2(mountedAt.c_str(), MNT_DETACH);
    }
}

// A file written only where nothing is goes into place in one step that fails
// when the name is taken, whichever step the file system offers: the unnamed
// file linked, a named one renamed without replacing, or linked. With none of
// them nothing can be sure, and nothing is written.
TEST(WriteNewFile, EachWayOfPuttingItInPlaceKeepsWhatIsThere) {
    const std::uint32_t unnamed = O_TMPFILE & ~O_DIRECTORY;
    std::vector<testing::SyscallRule> noUnnamed = {{SYS_openat, testing::FailWith(EOPNOTSUPP), 2, unnamed}};
#ifdef SYS_open
    noUnnamed.push_back({SYS_open, testing::FailWith(EOPNOTSUPP), 1, unnamed});
#endif
    std::vector<testing::SyscallRule> noRenames = noUnnamed;
    noRenames.push_back({SYS_renameat2, testing::FailWith(EINVAL)});
    const struct {
        const char* Name;
        std::vector<testing::SyscallRule> Rules;
        std::string Report;
    } cases[] = {
        {"unnamed file linked", {}, "written|kept"},
        {"named file renamed without replacing", noUnnamed, "written|kept"},
        {"named file linked", noRenames, "written|kept"},
        {"no safe step", testing::NoSafeMovesRules(), "Cannot create file a.map|kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir folder;
        WriteBytes(folder / "b.map", "theirs");
        const ChildResult child = RunInChild([&] {
            if (!c.Rules.empty() && !testing::FailSyscalls(c.Rules)) return std::string("no seccomp filter here");
            std::string report;
            for (const std::string name : {"a.map", "b.map"}) {
                if (!report.empty()) report += "|";
                const std::string error =
                    ErrorOf([&] { report += WriteNewFile(folder / name, "ours", name) ? "written" : "kept"; });
                report += error;
            }
            return report;
        });
        if (child.Report == "no seccomp filter here") GTEST_SKIP() << child.Report;
        EXPECT_EQ(child.Report, c.Report);
        if (c.Report.starts_with("written")) {
            EXPECT_EQ(ReadBytes(folder / "a.map"), "ours");
        } else {
            EXPECT_FALSE(fs::exists(folder / "a.map"));
        }
        EXPECT_EQ(ReadBytes(folder / "b.map"), "theirs");
        EXPECT_TRUE(HiddenTemporaries(folder.path()).empty());
    }
}

}  // namespace
}  // namespace siatkomir
