#include <gtest/gtest.h>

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
    const std::string installed = dir / "usr/bin/../share/siatkomir/pusty.map";
    for (const char* folder : {"start", "config/siatkomir", "usr/bin", "usr/share/siatkomir"})
        std::filesystem::create_directories(dir.path() / folder);
    dir.MakeCurrent();
    std::filesystem::current_path(start);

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
        std::filesystem::remove(start + "/pusty.map");
        std::filesystem::remove(user);
        std::filesystem::remove(installed);
        if (c.inStart) WriteBytes(start + "/pusty.map", "start");
        if (c.inUser) WriteBytes(user, "user");
        if (c.installedToo) WriteBytes(installed, "installed");
        EXPECT_EQ(FindTemplate(settings, program), c.found) << c.name;
    }

    EXPECT_EQ(TemplateCandidates(settings, program),
              (std::vector<std::string>{"pusty.map", user, installed}));
    EXPECT_EQ(TemplateCandidates(settings, ""), (std::vector<std::string>{"pusty.map", user}))
        << "an unknown program folder has no installed default";

    // The one found is what the start-up reads.
    std::filesystem::remove(start + "/pusty.map");
    WriteBytes(installed, "installed");
    CalibrationTemplate buffer;
    LoadTemplate(buffer, FindTemplate(settings, program));
    EXPECT_EQ(buffer.Text(), "installed");
}

TEST(TemplateSearch, ProgramFolderIsTheTestsOwn) {
    const std::string folder = ProgramFolder();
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
        SettingsLock second(settings);
        EXPECT_EQ(second.Status(), SettingsLock::State::HeldElsewhere);
    }
    SettingsLock again(settings);
    EXPECT_EQ(again.Status(), SettingsLock::State::Held) << "released with its holder";

    WriteBytes(dir / "plain-file", "");
    SettingsLock blocked(dir / "plain-file/tyczkownia.ini");
    EXPECT_EQ(blocked.Status(), SettingsLock::State::Unavailable);
}

}  // namespace
}  // namespace siatkomir
