/*
 * Checks that the sheet form's fields survive a round trip through the settings file, and what is
 * left in the fields, the buffer and the files when a step fails. LoadAtStartUp reads the settings
 * and then the calibration template through one CalibrationTemplate buffer, which holds settings
 * lines after a load or save and the template's text after a full start. The error tests check the
 * message together with how far the fields had been filled. The path tests change the process
 * environment and put it back at the end.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "settings/settings.h"
#include "expect_error.h"
#include "file_size_limit.h"
#include "robustness/child_process.h"
#include "temp_dir.h"

namespace siatkomir {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Keys stand in the fixed order in which they are saved; szer and wyso are the keys of Edit5 and
// Edit6. Edit1 is empty in that test, and an empty field gets no line at all.
const std::string kEveryFieldSetFile =
    "MaskEdit1=23\r\nMaskEdit2=30\r\nMaskEdit3=50\r\nMaskEdit4=20\r\n"
    "MM1B=2.66666666666667\r\nszer=15\r\nwyso=10\r\n"
    "CheckBox1=1\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n";

// The fresh fields hold a single blank in Edit6, which is not empty, so wyso is written. 8 + 3 *
// 13 + 19 bytes make the 66 checked below.
const std::string kFirstRunFile = "wyso= \r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.\r\n";

class SettingsTest : public ::testing::Test {
protected:
    // Writes the text as the settings file, loads it into the shared fields and returns what a
    // save then writes. The fields live on between calls, so a test that needs a clean start
    // assigns fresh ones first.
    std::string Load(const std::string& fileText) {
        WriteBytes(settingsPath, fileText);
        LoadSettings(fields, buffer, settingsPath);
        return SavedText();
    }
    // Saving fills the buffer it is given with the settings lines, so a scratch one is used and
    // buffer stays as the load left it.
    std::string SavedText() {
        CalibrationTemplate scratch;
        SaveSettings(fields, scratch, dir / "saved.ini");
        return ReadBytes(dir / "saved.ini");
    }

    // Must stay above the two paths: members are initialized in the order of declaration, and both
    // paths are built from dir.
    TempDir dir;
    std::string settingsPath = dir / "tyczkownia.ini";
    std::string templatePath = dir / "pusty.map";
    MemorySheetFields fields;
    CalibrationTemplate buffer;
};

TEST_F(SettingsTest, EveryKeptFieldWrittenIn155BytesAndReadBack) {
    const std::map<Field, const char*> texts = {
        {Field::MaskEdit1, "23"},
        {Field::MaskEdit2, "30"},
        {Field::MaskEdit3, "50"},
        {Field::MaskEdit4, "20"},
        {Field::Edit_MM1B, "2.66666666666667"},
        {Field::Edit5, "15"},
        {Field::Edit6, "10"},
    };
    for (const auto& [field, text] : texts)
        fields.SetText(field, text);
    fields.SetChecked(Flag::CheckBox1, true);
    fields.SetChecked(Flag::CheckBox3, true);
    SaveSettings(fields, buffer, settingsPath);
    EXPECT_EQ(ReadBytes(settingsPath), kEveryFieldSetFile);
    EXPECT_EQ(kEveryFieldSetFile.size(), 155u);
    EXPECT_EQ(buffer.LineCount(), 11u) << "the buffer holds the settings lines after saving";

    // Starting again restores every field, Edit1 empty and closed.
    MemorySheetFields restored;
    CalibrationTemplate restoredBuffer;
    WriteBytes(templatePath, "template");
    LoadAtStartUp(restored, restoredBuffer, settingsPath, templatePath);
    for (const auto& [field, text] : texts)
        EXPECT_EQ(restored.Text(field), text) << FieldName(field);
    // There is no Edit1 line in the file, so the field is empty, and CheckBox2=0 closes it.
    EXPECT_EQ(restored.Text(Field::Edit1), "");
    EXPECT_FALSE(restored.Edit1Enabled());
    EXPECT_TRUE(restored.Checked(Flag::CheckBox1));
    EXPECT_FALSE(restored.Checked(Flag::CheckBox2));
    EXPECT_TRUE(restored.Checked(Flag::CheckBox3));
    EXPECT_EQ(restored.DecimalSign(), ".");
    EXPECT_TRUE(restoredBuffer.TemplateLoaded());
    EXPECT_EQ(restoredBuffer.Text(), "template");
}

TEST_F(SettingsTest, FirstRunWritesTheInitialFields) {
    EXPECT_APP_ERROR(LoadAtStartUp(fields, buffer, settingsPath, templatePath), "Cannot open file " + settingsPath);
    EXPECT_TRUE(fields.Edit1Enabled());
    EXPECT_EQ(buffer.LineCount(), 0u);
    EXPECT_FALSE(buffer.TemplateLoaded());
    SaveSettings(fields, buffer, settingsPath);
    EXPECT_EQ(ReadBytes(settingsPath), kFirstRunFile);
    EXPECT_EQ(kFirstRunFile.size(), 66u);
}

TEST_F(SettingsTest, FirstRunStillLoadsTheTemplate) {
    // Without a settings file the user is told so, but the template is read all
    // the same, so the first save writes a calibration file.
    WriteBytes(templatePath, "OziExplorer Map Data File Version 2.2\r\nMAP NAME");
    EXPECT_APP_ERROR(LoadAtStartUp(fields, buffer, settingsPath, templatePath), "Cannot open file " + settingsPath);
    EXPECT_TRUE(buffer.TemplateLoaded());
    EXPECT_EQ(buffer.Text(), "OziExplorer Map Data File Version 2.2\r\nMAP NAME");
    EXPECT_TRUE(fields.Edit1Enabled()) << "the rest of the start-up is still skipped";
    EXPECT_EQ(fields.DecimalSign(), ".");
    SaveSettings(fields, buffer, settingsPath);
    EXPECT_EQ(ReadBytes(settingsPath), kFirstRunFile);
}

TEST_F(SettingsTest, InstalledDefaultsStandInOnlyForASettingsFileThatIsNotThere) {
    const std::string kDefaults =
        "szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n";
    const std::string defaultsPath = dir / "share/tyczkownia.ini";
    std::filesystem::create_directories(dir / "share");
    WriteBytes(defaultsPath, kDefaults);
    WriteBytes(templatePath, "template");

    // The first start of an installed program: no word, the defaults in the
    // fields, and at the close the settings file as usual.
    LoadAtStartUp(fields, buffer, settingsPath, templatePath, defaultsPath);
    EXPECT_EQ(fields.Text(Field::Edit5), "15");
    EXPECT_EQ(fields.Text(Field::Edit6), "10");
    EXPECT_TRUE(fields.Checked(Flag::CheckBox3));
    EXPECT_TRUE(buffer.TemplateLoaded());
    SaveSettings(fields, buffer, settingsPath);
    EXPECT_EQ(ReadBytes(settingsPath), kDefaults);

    // Anything at the path that cannot be read is no first run: the message stays.
    const struct {
        const char* name;
        // Puts something at the settings path. The last two rows leave nothing there and make the
        // defaults the part that fails, once by a missing file and once by a folder.
        std::function<void()> make;
        std::string defaults;
    } refused[] = {
        {"a folder in its place", [&] { std::filesystem::create_directory(settingsPath); }, defaultsPath},
        {"a dangling link", [&] { std::filesystem::create_symlink(dir / "nowhere.ini", settingsPath); }, defaultsPath},
        {"no defaults installed", [] {}, dir / "share/none.ini"},
        {"defaults unreadable", [] {}, dir / "share"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Clears the settings file saved above or what the row before made. remove_all takes away
        // a file, a folder or a link alike, and of a link only the link itself.
        std::filesystem::remove_all(settingsPath);
        c.make();
        // Fresh fields, since the first load left 15 in Edit5 and would hide whether the defaults
        // were used.
        MemorySheetFields fresh;
        CalibrationTemplate freshBuffer;
        EXPECT_APP_ERROR(LoadAtStartUp(fresh, freshBuffer, settingsPath, templatePath, c.defaults),
                         "Cannot open file " + settingsPath);
        EXPECT_EQ(fresh.Text(Field::Edit5), "");
    }
}

TEST_F(SettingsTest, ValuesAreReadAsTheyStand) {
    // A row's file is loaded, and saved is what a save then writes, so a dropped line shows by its
    // absence. Names are compared without regard to case but with their blanks: MaskEdit1 with a
    // blank before it is a stranger. A flag is an integer and comes back as 0 or 1: -1 and $10,
    // which is 16, both give 1. A missing sign line is saved as an empty value. An absent key
    // empties its field: fresh Edit6 holds a blank, yet rows without wyso save none.
    const struct {
        const char* name;
        // \x64 is the letter d, written as an escape because a plain d would be taken as a further
        // hex digit of the escape before it. The UTF-8 row comes back unchanged; in the code page
        // 1250 row, which is no valid UTF-8, the byte B3 comes back as C5 82.
        std::string file;
        std::string saved;
    } cases[] = {
        {"LF line ends", "szer=15\nwyso=10\nCheckBox1=0\nCheckBox2=0\nCheckBox3=0\nznak_dziesietny=.\n",
         "szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.\r\n"},
        {"key case ignored", "checkbox1=1\r\nCHECKBOX2=0\r\nCheckBox3=0\r\nZNAK_dziesietny=,",
         "CheckBox1=1\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=,\r\n"},
        {"value keeps later equals signs", "Edit1=a=b\r\nCheckBox1=0\r\nCheckBox2=1\r\nCheckBox3=-1",
         "Edit1=a=b\r\nCheckBox1=0\r\nCheckBox2=1\r\nCheckBox3=1\r\nznak_dziesietny=\r\n"},
        {"first of two lines wins, strangers dropped",
         "foo=bar\r\nszer=15\r\nszer=30\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.",
         "szer=15\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.\r\n"},
        {"blanks are part of names and values",
         " MaskEdit1=5\r\nMaskEdit2 =6\r\nwyso= \r\nEdit1= x "
         "\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.",
         "wyso= \r\nEdit1= x \r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.\r\n"},
        {"only the first character of the sign", "CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=,.",
         "CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=,\r\n"},
        {"any character as sign", "CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=;",
         "CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=;\r\n"},
        {"hexadecimal flag", "CheckBox1=$10\r\nCheckBox2=0x0\r\nCheckBox3=0\r\nznak_dziesietny=.",
         "CheckBox1=1\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.\r\n"},
        {"UTF-8 text stays UTF-8",
         "Edit1=gotowe-\xc5\x82\xc3\xb3\x64\xc5\xba\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny="
         "\xc5\x82",
         "Edit1=gotowe-\xc5\x82\xc3\xb3\x64\xc5\xba\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny="
         "\xc5\x82\r\n"},
        {"code page 1250 from older files",
         "Edit1=gotowe-\xb3\xf3\x64\x9f\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.",
         "Edit1=gotowe-\xc5\x82\xc3\xb3\x64\xc5\xba\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=."
         "\r\n"},
    };
    for (const auto& c : cases) {
        MemorySheetFields fresh;
        fields = fresh;
        EXPECT_EQ(Load(c.file), c.saved) << c.name;
    }
}

TEST_F(SettingsTest, CommaChoosesPrzecinekOnlyForAComma) {
    // The three flags stand in each of these texts because a missing one is an error, unlike a
    // missing sign.
    Load("CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=,");
    EXPECT_EQ(fields.RadioGroup1(), DecimalChoice::Przecinek);
    EXPECT_EQ(fields.DecimalSign(), ",");

    MemorySheetFields other;
    fields = other;
    Load("CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=;");
    EXPECT_EQ(fields.RadioGroup1(), DecimalChoice::Kropka);
    EXPECT_EQ(fields.DecimalSign(), ";");

    fields = other;
    Load("CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0");
    EXPECT_EQ(fields.DecimalSign(), "") << "the character with code 0";
    EXPECT_EQ(fields.RadioGroup1(), DecimalChoice::Kropka);
}

TEST_F(SettingsTest, ABadFlagStopsTheStartUpThere) {
    // szer and CheckBox1 are applied, then the blank after the 1 makes CheckBox2 no integer and
    // the load stops. CheckBox3=1 and the comma are not reached, so both keep their initial
    // values.
    WriteBytes(settingsPath, "szer=15\r\nCheckBox1=1\r\nCheckBox2=1 \r\nCheckBox3=1\r\nznak_dziesietny=,");
    WriteBytes(templatePath, "template");
    EXPECT_APP_ERROR(LoadAtStartUp(fields, buffer, settingsPath, templatePath), "'1 ' is not a valid integer value");
    EXPECT_EQ(fields.Text(Field::Edit5), "15");
    EXPECT_TRUE(fields.Checked(Flag::CheckBox1));
    EXPECT_FALSE(fields.Checked(Flag::CheckBox2));
    EXPECT_FALSE(fields.Checked(Flag::CheckBox3));
    EXPECT_EQ(fields.DecimalSign(), ".");
    EXPECT_EQ(fields.RadioGroup1(), DecimalChoice::Kropka);
    // The template file is there, but a bad flag ends the start before it is read. A settings file
    // that is missing does not.
    EXPECT_FALSE(buffer.TemplateLoaded());
    EXPECT_EQ(buffer.Line(0), "szer=15") << "the buffer still holds the settings lines";
}

TEST_F(SettingsTest, AMissingFlagKeyIsAnEmptyValue) {
    // Here CheckBox2 is the missing one. Its value is taken as empty text, which is no integer, so
    // the load fails instead of taking 0.
    WriteBytes(settingsPath, "CheckBox1=0\r\nCheckBox3=0");
    EXPECT_APP_ERROR(LoadSettings(fields, buffer, settingsPath), "'' is not a valid integer value");
}

TEST_F(SettingsTest, AMissingTemplateLeavesTheSettingsApplied) {
    WriteBytes(settingsPath, "Edit1=gotowe\r\nCheckBox1=0\r\nCheckBox2=1\r\nCheckBox3=0\r\nznak_dziesietny=.");
    // The template comes after the settings, so this error leaves the fields filled. The buffer
    // gives the same message when asked later.
    EXPECT_APP_ERROR(LoadAtStartUp(fields, buffer, settingsPath, templatePath), "Cannot open file " + templatePath);
    EXPECT_EQ(fields.Text(Field::Edit1), "gotowe");
    EXPECT_TRUE(fields.Edit1Enabled()) << "CheckBox2's click action opened it";
    EXPECT_FALSE(buffer.TemplateLoaded());
    EXPECT_EQ(buffer.TemplateMissingMessage(), "Cannot open file " + templatePath);
}

TEST_F(SettingsTest, Edit1FollowsCheckBox2WhenItChanges) {
    Load("CheckBox1=0\r\nCheckBox2=1\r\nCheckBox3=0");
    EXPECT_TRUE(fields.Edit1Enabled());
    Load("CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0");
    EXPECT_FALSE(fields.Edit1Enabled());
}

TEST_F(SettingsTest, AFailedSaveKeepsTheOldFile) {
    WriteBytes(settingsPath, kEveryFieldSetFile);
    // Longer than the 1024 bytes allowed below, so the write breaks off part-way and not at the
    // opening of the file.
    fields.SetText(Field::Edit1, std::string(4096, 'x'));
    {
        const testing::FileSizeLimit limit(1024);
        // Failing part-way through the write reads as failing to create it.
        EXPECT_APP_ERROR(SaveSettings(fields, buffer, settingsPath), "Cannot create file " + settingsPath);
    }
    // The old file is whole although the write of the new text had begun, which rules out writing
    // over it in place.
    EXPECT_EQ(ReadBytes(settingsPath), kEveryFieldSetFile);

    WriteBytes(dir / "plain-file", "");
    // A plain file stands where a folder is needed, so neither the folder nor the file can be
    // made.
    const std::string blocked = dir / "plain-file/tyczkownia.ini";
    EXPECT_APP_ERROR(SaveSettings(fields, buffer, blocked), "Cannot create file " + blocked);
}

TEST_F(SettingsTest, SavingCreatesTheSettingsFolder) {
    const std::string nested = dir / "config/siatkomir/tyczkownia.ini";
    SaveSettings(fields, buffer, nested);
    EXPECT_EQ(ReadBytes(nested), kFirstRunFile);
}

TEST(DefaultSettingsPath, PerUserConfigFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the pointer from getenv may no longer hold after setenv or unsetenv.
    const std::string savedValue = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(DefaultSettingsPath(), "/cfg/siatkomir/tyczkownia.ini");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DefaultSettingsPath(), std::string(std::getenv("HOME")) + "/.config/siatkomir/tyczkownia.ini");
    if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
}

// A settings file kept elsewhere through a symbolic link stays a link: the
// save replaces the file it leads to, also when that file is not there yet.
TEST_F(SettingsTest, ALinkedSettingsFileStaysALink) {
    fs::create_directory(dir / "sync");
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "target exists" : "dangling link");
        const std::string target = dir / "sync/tyczkownia.ini";
        // On a link, fs::remove takes away the link and not its target. Both go, so that the
        // second round starts without a target and the new link dangles.
        fs::remove(target);
        fs::remove(settingsPath);
        if (targetExists) WriteBytes(target, kEveryFieldSetFile);
        fs::create_symlink("sync/tyczkownia.ini", settingsPath);
        SaveSettings(fields, buffer, settingsPath);
        EXPECT_TRUE(fs::is_symlink(settingsPath));
        EXPECT_EQ(ReadBytes(target), kFirstRunFile);
        // One entry in the folder: the save leaves no temporary file beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sync"), fs::directory_iterator()), 1);
    }
}

TEST(DefaultSettingsPath, WithoutHomeTheAccountsHomeFolder) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfigValue = savedConfig ? savedConfig : "";
    const char* savedHome = std::getenv("HOME");
    const std::string savedHomeValue = savedHome ? savedHome : "";
    unsetenv("XDG_CONFIG_HOME");

    const passwd* account = getpwuid(getuid());
    const std::string accountHome = account != nullptr ? account->pw_dir : "";
    const std::string expected =
        accountHome.empty() || accountHome == "/" ? "" : accountHome + "/.config/siatkomir/tyczkownia.ini";
    // The cast makes all three elements const char*; with a bare nullptr the list's type could not
    // be deduced.
    for (const char* home : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(home == nullptr ? "HOME unset" : home);
        if (home == nullptr) {
            unsetenv("HOME");
        } else {
            setenv("HOME", home, 1);
        }
        EXPECT_EQ(DefaultSettingsPath(), expected) << "never /.config, never relative to the scans' folder";
    }

    // A user with no account entry (a container's arbitrary uid) has no home:
    // no path, and neither the load nor the save writes anywhere.
    unsetenv("HOME");
    // Root is needed to take on another user id, and that id must have no account entry for the
    // case to mean anything; otherwise this part is skipped.
    if (geteuid() == 0 && getpwuid(54321) == nullptr) {
        // Runs in a child because a process that gives up all three user ids cannot take root
        // back. The brackets tell an empty path from an empty report.
        const testing::ChildResult child = testing::RunInChild([] {
            if (setresuid(54321, 54321, 54321) != 0) return std::string("cannot change user");
            return "[" + DefaultSettingsPath() + "]";
        });
        EXPECT_EQ(child.Report, "[]");
    }
    MemorySheetFields fields;
    CalibrationTemplate buffer;
    EXPECT_APP_ERROR(LoadSettings(fields, buffer, ""),
                     "No home folder is known (HOME is not set), so the settings cannot be kept");
    EXPECT_EQ(fields.DecimalSign(), ".");
    EXPECT_APP_ERROR(SaveSettings(fields, buffer, ""),
                     "No home folder is known (HOME is not set), so the settings cannot be kept");
    // It is so at every start, so the template is loaded all the same.
    TempDir dir;
    WriteBytes(dir / "pusty.map", "template");
    EXPECT_APP_ERROR(LoadAtStartUp(fields, buffer, "", dir / "pusty.map"),
                     "No home folder is known (HOME is not set), so the settings cannot be kept");
    EXPECT_TRUE(buffer.TemplateLoaded());
    EXPECT_EQ(buffer.Text(), "template");

    // Tests in one process share the environment. A variable that was not set before is already
    // unset here, so it needs no step.
    if (savedHome) setenv("HOME", savedHomeValue.c_str(), 1);
    if (savedConfig) setenv("XDG_CONFIG_HOME", savedConfigValue.c_str(), 1);
}

}  // namespace
}  // namespace siatkomir
