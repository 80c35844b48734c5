// What the program decides before its window is used: the command line, and
// where on the screen the window goes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/command_line.h"
#include "ui/screen_placement.h"

namespace siatkomir {
namespace {

using Action = CommandLine::Action;

// Puts the program's name in front, as the parser gets it from a real start, so a case lists just
// what the user typed: {"a.jpg", "-h"} goes in as three arguments. The vector is taken by value,
// so the insertion leaves the table's row as it was.
CommandLine Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "siatkomir");
    return ParseCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

TEST(CommandLineTest, AtMostOneFileAndTwoInformationOptions) {
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        Action what;
        // Empty in the rows that do not run: a.jpg given before -h must not come back as the file
        // to open.
        std::string file;
        std::string error;
    } cases[] = {
        {"nothing: starts as always", {}, Action::Run, "", ""},
        {"a scan", {"M-34-037-A.jpg"}, Action::Run, "M-34-037-A.jpg", ""},
        {"a path with blanks", {"/mapy/stare skany/L-35-001.JPG"}, Action::Run, "/mapy/stare skany/L-35-001.JPG", ""},
        {"a lone dash is a name", {"-"}, Action::Run, "-", ""},
        {"after -- a dash begins a name", {"--", "-L-35.jpg"}, Action::Run, "-L-35.jpg", ""},
        {"help", {"--help"}, Action::Help, "", ""},
        {"short help after a file", {"a.jpg", "-h"}, Action::Help, "", ""},
        {"version", {"--version"}, Action::Version, "", ""},
        {"short version", {"-V"}, Action::Version, "", ""},
        {"after -- help is a name", {"--", "--help"}, Action::Run, "--help", ""},
        {"unknown option", {"--frobnicate"}, Action::Wrong, "", "nieznana opcja --frobnicate"},
        {"two files", {"a.jpg", "b.jpg"}, Action::Wrong, "", "można otworzyć tylko jeden plik naraz"},
    };
    // What, File and Error are compared in each row, so a result that sets one rightly and leaves
    // something in another still fails. The row's name tells which one it was.
    for (const auto& c : cases) {
        const CommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.What, c.what) << c.name;
        EXPECT_EQ(line.File, c.file) << c.name;
        EXPECT_EQ(line.Error, c.error) << c.name;
    }
}

TEST(CommandLineTest, ReviewTakesAFolderInsteadOfAFile) {
    const struct {
        const char* name;
        std::vector<const char*> arguments;
        Action what;
        // Stays empty after "--", where the word --review has become a file's name and the line
        // still runs.
        std::string review;
        std::string error;
    } cases[] = {
        {"a folder", {"--review", "/mapy/seria"}, Action::Run, "/mapy/seria", ""},
        {"joined by =", {"--review=skany"}, Action::Run, "skany", ""},
        {"a folder that looks like an option", {"--review", "-dziwny"}, Action::Run, "-dziwny", ""},
        {"the last review given counts", {"--review", "a", "--review", "b"}, Action::Run, "b", ""},
        {"no folder", {"--review"}, Action::Wrong, "", "--review: brak katalogu"},
        {"an empty folder", {"--review="}, Action::Wrong, "", "--review: brak katalogu"},
        {"and a file", {"--review", "seria", "a.jpg"}, Action::Wrong, "", "--review otwiera skany z listy: bez pliku"},
        {"after -- it is a name", {"--", "--review"}, Action::Run, "", ""},
    };
    for (const auto& c : cases) {
        const CommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.What, c.what) << c.name;
        // A refused line must hand back no folder, even where one was given, as with "seria"
        // followed by a.jpg.
        EXPECT_EQ(line.Review, c.what == Action::Run ? c.review : "") << c.name;
        EXPECT_EQ(line.Error, c.error) << c.name;
    }
    EXPECT_NE(HelpText("0.1.0").find("--review KATALOG"), std::string::npos);
}

// The count is passed by hand here and must match the array beside it: 4, 4 and 3.
TEST(CommandLineTest, InformationIsFoundBeforeTheToolkitStarts) {
    // The toolkit's options are still in the line then, and are no error yet.
    const std::vector<const char*> help = {"siatkomir", "-platform", "offscreen", "--help"};
    EXPECT_EQ(InformationRequest(4, help.data()).What, Action::Help);
    const std::vector<const char*> other = {"siatkomir", "-platform", "offscreen", "a.jpg"};
    // Run here means that no information was asked for; -platform and its value are passed over,
    // not refused.
    EXPECT_EQ(InformationRequest(4, other.data()).What, Action::Run);
    const std::vector<const char*> name = {"siatkomir", "--", "--version"};
    EXPECT_EQ(InformationRequest(3, name.data()).What, Action::Run);
    EXPECT_EQ(VersionText("0.1.0"), "siatkomir 0.1.0\n");
    EXPECT_NE(HelpText("0.1.0").find("pusty.map"), std::string::npos);
}

// The usual window ends at 196 + 788 = 984 across and 129 + 610 = 739 down. Each row gives a
// screen area that holds this or cuts it on some side; a window that still fits is moved no
// further than it must be, so with 666 rows it goes up to 666 - 610 = 56.
TEST(ScreenPlacementTest, UsualPlaceMovedInsideOrScrolled) {
    const QRect usual(196, 129, 788, 610);
    // A scroll bar's thickness takes room from the other direction: on 910 by 512 the height needs
    // a bar, the width grows to 788 + 15 = 803, and the left edge moves to 910 - 803 = 107. On 800
    // by 500 the 788 would fit, but 803 does not, so both directions scroll.
    constexpr int kBar = 15;
    const struct {
        const char* name;
        // Need not begin at (0, 0): a panel or a second screen shifts its origin, and the window
        // must respect that edge too.
        QRect available;
        QPoint topLeft;
        QSize outer;
        bool scrolled;
    } cases[] = {
        {"fits at its usual place", QRect(0, 0, 1366, 768), {196, 129}, {788, 610}, false},
        {"exactly fits", QRect(196, 129, 788, 610), {196, 129}, {788, 610}, false},
        {"off the bottom: moved up", QRect(0, 0, 1066, 666), {196, 56}, {788, 610}, false},
        {"off the right: moved left", QRect(0, 0, 900, 800), {112, 129}, {788, 610}, false},
        {"a panel on the left: moved right", QRect(300, 0, 1000, 800), {300, 129}, {788, 610}, false},
        {"a second screen to the right", QRect(1920, 0, 1366, 768), {1920, 129}, {788, 610}, false},
        {"too low: scrolls down, a bar wider", QRect(0, 0, 910, 512), {107, 0}, {788 + kBar, 512}, true},
        {"too small both ways", QRect(0, 0, 683, 384), {0, 0}, {683, 384}, true},
        {"the down bar makes it too wide too", QRect(0, 0, 800, 500), {0, 0}, {800, 500}, true},
        {"too narrow only", QRect(0, 0, 700, 900), {0, 129}, {700, 610 + kBar}, true},
    };
    for (const auto& c : cases) {
        const WindowPlacement placement = PlaceWindow(usual, c.available, kBar);
        EXPECT_EQ(placement.TopLeft, c.topLeft) << c.name;
        EXPECT_EQ(placement.Outer, c.outer) << c.name;
        EXPECT_EQ(placement.Scrolled, c.scrolled) << c.name;
        // Holds whatever numbers a row expects: the whole window, its scroll bar's width included,
        // lies inside the available area. Touching the edges counts as inside, which the exact fit
        // relies on.
        EXPECT_TRUE(c.available.contains(QRect(placement.TopLeft, placement.Outer))) << c.name;
    }
}

}  // namespace
}  // namespace siatkomir
