/*
 * Checks, on real files in a temporary folder, which path the start-up picks for its template and
 * default settings, and how the lock and the hand-over socket path derived from a settings path
 * behave. The template tests build a small installation tree and compare returned paths as text,
 * so the exact spelling counts. The lock tests rely on object lifetime: a lock is held as long as
 * its SettingsLock lives. The socket test changes the process environment and has to put it back
 * before it ends.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/stat.h>

#include <filesystem>

#include "settings/instance_lock.h"
#include "settings/settings.h"
#include "settings/template_search.h"
#include "temp_dir.h"

namespace siatkomir {
namespace {

using testing::TempDir;
using testing::WriteBytes;

TEST(TemplateSearch, FirstFoundOfStartFolderUserFolderAndInstallation) {
    TempDir dir;
    const std::string start = dir / "start";
    const std::string settings = dir / "config/siatkomir/tyczkownia.ini";
    const std::string program = dir / "usr/bin";
    const std::string user = dir / "config/siatkomir/pusty.map";
    // The ".." stays in the expected text because the search returns the path unnormalised. The
    // file system still has to walk through usr/bin to reach share, so that folder must exist too.
    const std::string installed = dir / "usr/bin/../share/siatkomir/pusty.map";
    for (const char* folder : {"start", "config/siatkomir", "usr/bin", "usr/share/siatkomir"})
        std::filesystem::create_directories(dir.path() / folder);
    dir.MakeCurrent();
    // The first candidate is the bare name "pusty.map", which resolves against the current folder.
    // Without this step the start folder's file would not be seen.
    std::filesystem::current_path(start);

    // The first and the last two rows expect the same plain name: it stands both for a file in the
    // start folder and for nothing found, so a caller cannot tell these apart from the result.
    const struct {
        const char* name;
        bool inStart, inUser, installedToo;
        std::string found;
    } cases[] = {
        {"none anywhere: the plain name, for the usual message", false, false, false, "pusty.map"},
        {"only the installed default", false, false, true, installed},
        {"the user's own before the installed one", false, true, true, user},
        {"the start folder before everything", true, true, true, "pusty.map"},
        {"the start folder alone", true, false, false, "pusty.map"},
    };
    for (const auto& c : cases) {
        // Removing a file that is not there is no error, so each case can clear all three places
        // whatever the case before it left.
        std::filesystem::remove(start + "/pusty.map");
        std::filesystem::remove(user);
        std::filesystem::remove(installed);
        if (c.inStart) WriteBytes(start + "/pusty.map", "start");
        if (c.inUser) WriteBytes(user, "user");
        if (c.installedToo) WriteBytes(installed, "installed");
        EXPECT_EQ(FindTemplate(settings, program), c.found) << c.name;
    }

    // Candidates are listed whether or not they exist: after the last case only the start folder's
    // file is there, yet all three paths come back, in search order.
    EXPECT_EQ(TemplateCandidates(settings, program), (std::vector<std::string>{"pusty.map", user, installed}));
    EXPECT_EQ(TemplateCandidates(settings, ""), (std::vector<std::string>{"pusty.map", user}))
        << "an unknown program folder has no installed default";

    // The one found is what the start-up reads.
    std::filesystem::remove(start + "/pusty.map");
    // The last case left no installed file, so it is written again. With the other two places
    // empty the search has to fall through to its third candidate, and the text read proves which
    // file was opened.
    WriteBytes(installed, "installed");
    CalibrationTemplate buffer;
    LoadTemplate(buffer, FindTemplate(settings, program));
    EXPECT_EQ(buffer.Text(), "installed");
}

TEST(TemplateSearch, DefaultSettingsOnlyFromAnInstallation) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "usr/bin");
    // The program folder exists but has no share folder beside it; the answer is an empty string,
    // not a path that fails later.
    EXPECT_EQ(FindDefaultSettings(dir / "usr/bin"), "") << "a build tree has none";
    EXPECT_EQ(FindDefaultSettings(""), "");
    std::filesystem::create_directories(dir.path() / "usr/share/siatkomir");
    WriteBytes(dir / "usr/share/siatkomir/tyczkownia.ini", "szer=15\r\n");
    EXPECT_EQ(FindDefaultSettings(dir / "usr/bin"), dir / "usr/bin/../share/siatkomir/tyczkownia.ini");
}

TEST(TemplateSearch, ProgramFolderIsTheTestsOwn) {
    const std::string folder = ProgramFolder();
    // Stops here on an empty folder, since the next line would otherwise look for /settings_tests
    // in the root. That line also ties this test to the executable's name.
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::exists(folder + "/settings_tests"));
}

TEST(SettingsLock, OneHolderAtATimeAndFreedWithIt) {
    TempDir dir;
    const std::string settings = dir / "new/siatkomir/tyczkownia.ini";
    {
        SettingsLock first(settings);
        EXPECT_EQ(first.Status(), SettingsLock::State::Held) << "its folder is made";
        EXPECT_TRUE(std::filesystem::exists(SettingsLockPath(settings)));
        // The second lock is refused although it is taken in the same process, so the lock belongs
        // to the object. A classic fcntl record lock would not do, as it does not conflict within
        // one process.
        SettingsLock second(settings);
        EXPECT_EQ(second.Status(), SettingsLock::State::HeldElsewhere);
    }
    SettingsLock again(settings);
    EXPECT_EQ(again.Status(), SettingsLock::State::Held) << "released with its holder";

    // A plain file stands where the settings folder would have to be, so no lock file can be made.
    // That gives Unavailable, kept apart from HeldElsewhere, which means another holder exists.
    WriteBytes(dir / "plain-file", "");
    SettingsLock blocked(dir / "plain-file/tyczkownia.ini");
    EXPECT_EQ(blocked.Status(), SettingsLock::State::Unavailable);
}

TEST(SettingsLock, HandOverSocketOnlyInTheUsersOwnClosedRuntimeFolder) {
    TempDir dir;
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The text is copied at once because setenv may invalidate what getenv returned. Afterwards
    // the old pointer is only compared with null, to tell an unset variable from an empty one.
    const std::string previous = saved != nullptr ? saved : "";
    const std::string runtime = dir / "run";
    std::filesystem::create_directory(runtime);
    const auto socketFor = [&](const char* runtimeDir, const std::string& settings) {
        if (runtimeDir != nullptr)
            ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        return HandOverSocketPath(settings);
    };
    ::chmod(runtime.c_str(), 0700);
    const std::string a = socketFor(runtime.c_str(), "/home/a/.config/siatkomir/tyczkownia.ini");
    // 11 is the length of "/siatkomir-"; the 16 characters checked next are the part that depends
    // on the settings path.
    EXPECT_EQ(a.substr(0, runtime.size() + 11), runtime + "/siatkomir-");
    EXPECT_EQ(a.size(), runtime.size() + 11 + 16);
    EXPECT_EQ(socketFor(runtime.c_str(), "/home/a/.config/siatkomir/tyczkownia.ini"), a) << "the same every time";
    EXPECT_NE(socketFor(runtime.c_str(), "/demo/config/siatkomir/tyczkownia.ini"), a) << "other settings: another";
    EXPECT_EQ(socketFor(runtime.c_str(), ""), "");
    EXPECT_EQ(socketFor(nullptr, "/x/tyczkownia.ini"), "") << "no runtime folder";
    EXPECT_EQ(socketFor("run", "/x/tyczkownia.ini"), "") << "a relative one";
    ::chmod(runtime.c_str(), 0755);
    EXPECT_EQ(socketFor(runtime.c_str(), "/x/tyczkownia.ini"), "") << "open to others";
    // The folder exists and is closed to others, so only its length can be the reason for refusal:
    // 1 + 100 + 11 + 16 is 128 characters even before the runtime folder, and a Linux socket
    // address holds 108 bytes.
    const std::string deep = runtime + "/" + std::string(100, 'd');
    std::filesystem::create_directory(deep);
    ::chmod(deep.c_str(), 0700);
    EXPECT_EQ(socketFor(deep.c_str(), "/x/tyczkownia.ini"), "") << "too long for a socket";
    // The checks above are all EXPECT, since a failed ASSERT would return before this and leave
    // later tests with the changed variable.
    if (saved != nullptr)
        ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace siatkomir
