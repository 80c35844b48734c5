// The window's review of a folder's list, without a screen: the listed scans
// opened one after another with the batch's reason shown, a scan finished
// taken off the list and the next opened, the end of the list said, and the
// review left when another file is opened.

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/corner.h"
#include "main_window_fixture.h"
#include "series/review_list.h"
#include "shape/shape_check.h"
#include "temp_dir.h"
#include "ui/main_window.h"
#include "ui/review_flow.h"
#include "ui/window_menu.h"

namespace siatkomir {
namespace {

using testing::Q;
using testing::ReadBytes;
using testing::WriteBytes;

class ReviewFlowTest : public testing::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        testing::WriteNumberedTemplate(dir.path() / "pusty.map");
        std::filesystem::create_directories(dir.path() / "config");
        // Coordinates from the name, as a series is worked.
        WriteBytes(dir / "config/tyczkownia.ini",
                   "szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\n");
        OpenWindow(dir / "config/tyczkownia.ini", dir / "pusty.map");
        folder = dir / "scans";
        for (const char* name : {"M-34-037-A.bmp", "M-34-037-B.bmp", "M-34-038-A.bmp", "M-34-039-A.bmp"})
            paths.push_back(SavePicture(std::string("scans/") + name).toStdString());
        WriteReviewList(folder, {{"M-34-037-B.bmp", "corner 2 (top right) not found"},
                                 {"gone.bmp", "name in no form"},
                                 {"M-34-037-A.bmp", "shape check: one of the corners off by 15.0 px"},
                                 {"M-34-038-A.bmp", "corner 4 (bottom left) not found"}});
    }

    // The four corners where the sheet's true shape puts them, as clicks.
    void FixTrueCorners() {
        window->Timer1().stop();
        const CornerPoints plane = ProjectSheetCorners(BuildSheetCorners(*window, '.'));
        for (int corner = 1; corner <= 4; ++corner) {
            const double e = (plane[corner - 1].X - plane[0].X) * 0.45;
            const double n = (plane[0].Y - plane[corner - 1].Y) * 0.45;
            window->ImageMouseUp(corner, Qt::LeftButton, {}, static_cast<int>(std::lround(150 + e)),
                                 static_cast<int>(std::lround(120 + n)));
        }
    }

    QLabel* Notice() const { return Child<QLabel>("ReviewNotice"); }
    bool NoticeShown() const { return Notice()->isVisibleTo(window.get()); }
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const ReviewEntry& entry : ReadReviewList(folder))
            names.push_back(entry.file);
        return names;
    }

    std::string folder;
    std::vector<std::string> paths;  // A, B, 038-A, 039-A
};

TEST_F(ReviewFlowTest, OpensTheListedScansOneAfterAnotherAndTakesEachFinishedOffTheList) {
    EXPECT_FALSE(NoticeShown()) << "nothing of it shows until a review starts";
    window->ReviewFolder(Q(folder));
    // The first listed scan, as if confirmed in the dialog: no dialog, the
    // coordinates from its name, the batch's reason shown.
    EXPECT_EQ(window->ImagePath(), paths[1]);
    EXPECT_EQ(window->windowTitle(), Q("Siatkomir (Ozi)   " + paths[1]));
    EXPECT_EQ(window->Text(Field::MaskEdit2), "15.0000");
    EXPECT_TRUE(requests.empty());
    ASSERT_TRUE(NoticeShown());
    EXPECT_EQ(Notice()->text(), "Do przejrzenia (1 z 3): corner 2 (top right) not found");
    EXPECT_TRUE(window->Review().Active());

    // Enter with a corner still free: the save's message, and the scan stays.
    window->Button8Click();
    EXPECT_EQ(notices, std::vector<std::string>{"Najpierw oznacz wszystkie punkty."});
    EXPECT_EQ(window->ImagePath(), paths[1]);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(Listed().size(), 4u);

    // Enter with the four fixed: the .map written, the scan off the list, the
    // next listed scan opened (the one that is gone passed over), no step east
    // and no dialog.
    FixTrueCorners();
    window->Button8Click();
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_FALSE(ReadBytes(dir.path() / "scans/M-34-037-B.map").empty());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"gone.bmp", "M-34-037-A.bmp", "M-34-038-A.bmp"}));
    EXPECT_EQ(window->ImagePath(), paths[0]);
    EXPECT_EQ(window->Text(Field::MaskEdit2), "00.0000");
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(Notice()->text(), "Do przejrzenia (2 z 3): shape check: one of the corners off by 15.0 px");
    EXPECT_TRUE(Child<QLabel>("SavedNotice")->isVisibleTo(window.get()));

    // "Zapisz" finishes a scan as Enter does.
    FixTrueCorners();
    window->Button6Click();
    EXPECT_FALSE(ReadBytes(dir.path() / "scans/M-34-037-A.map").empty());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"gone.bmp", "M-34-038-A.bmp"}));
    EXPECT_EQ(window->ImagePath(), paths[2]);
    EXPECT_EQ(Notice()->text(), "Do przejrzenia (3 z 3): corner 4 (bottom left) not found");

    // The last one: the end said; the window stays on it, and what is left
    // (the scan that is gone) stays listed.
    FixTrueCorners();
    window->Button8Click();
    EXPECT_EQ(Listed(), std::vector<std::string>{"gone.bmp"});
    EXPECT_EQ(window->ImagePath(), paths[2]);
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(Notice()->text(), "Koniec listy do przejrzenia; zostało na niej: 1.");
    EXPECT_FALSE(window->Review().Active());
    EXPECT_TRUE(errors.empty());

    // Past the end, Enter is save-and-next as always.
    FixTrueCorners();
    window->Button8Click();
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_EQ(window->Text(Field::MaskEdit2), "45") << "18 30 E stepped east";
}

// Ctrl+PgDn passes a scan over: it stays listed, and the next one opens.
TEST_F(ReviewFlowTest, ASkippedScanStaysOnTheList) {
    window->ReviewFolder(Q(folder));
    ASSERT_EQ(window->ImagePath(), paths[1]);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(window->ImagePath(), paths[0]);
    EXPECT_EQ(Notice()->text(), "Do przejrzenia (2 z 3): shape check: one of the corners off by 15.0 px");
    window->Review().Skip();
    EXPECT_EQ(window->ImagePath(), paths[2]);
    FixTrueCorners();
    window->Button8Click();
    EXPECT_EQ(Listed(), (std::vector<std::string>{"M-34-037-B.bmp", "gone.bmp", "M-34-037-A.bmp"}));
    EXPECT_EQ(Notice()->text(), "Koniec listy do przejrzenia; zostało na niej: 3.");
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(errors.empty());

    // Outside a review the key does nothing.
    const std::string before = window->ImagePath();
    QTest::keyClick(window.get(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(window->ImagePath(), before);
}

TEST_F(ReviewFlowTest, AnotherFileOpenedLeavesTheReviewAndTheListKeepsWhatIsLeft) {
    window->ReviewFolder(Q(folder));
    ASSERT_EQ(window->ImagePath(), paths[1]);

    // Another scan through the picture dialog: the review is over at once.
    answers.push_back(Q(paths[3]));
    window->Button1Click();
    EXPECT_EQ(window->ImagePath(), paths[3]);
    EXPECT_FALSE(NoticeShown());
    EXPECT_FALSE(window->Review().Active());
    requests.clear();
    FixTrueCorners();
    window->Button8Click();
    EXPECT_EQ(requests.size(), 1u) << "save-and-next as always";
    EXPECT_EQ(Listed().size(), 4u);

    // The review again, and the last listed scan finished: the list is gone.
    WriteReviewList(folder, {{"M-34-038-A.bmp", "corner 4 (bottom left) not found"}});
    window->ReviewFolder(Q(folder));
    EXPECT_EQ(Notice()->text(), "Do przejrzenia (1 z 1): corner 4 (bottom left) not found");
    FixTrueCorners();
    window->Button8Click();
    EXPECT_FALSE(std::filesystem::exists(ReviewListPath(folder)));
    EXPECT_EQ(Notice()->text(), "Lista do przejrzenia skończona.");
    EXPECT_TRUE(NoticeShown());

    // A folder with no list says so, and opens nothing.
    const std::string before = window->ImagePath();
    window->ReviewFolder(Q(folder));
    EXPECT_EQ(window->ImagePath(), before);
    EXPECT_EQ(Notice()->text(), "Nic do przejrzenia w tym katalogu.");

    // A list that cannot be read is the usual error box.
    std::filesystem::create_directory(ReviewListPath(folder));
    window->ReviewFolder(Q(folder));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot open file " + ReviewListPath(folder) + ".");
}

// The window's menu starts the review of the folder of the scan open.
TEST_F(ReviewFlowTest, TheMenuReviewsTheListOfTheOpenScansFolder) {
    answers.push_back(Q(paths[3]));
    window->Button1Click();
    ASSERT_EQ(window->ImagePath(), paths[3]);
    QAction* entry = nullptr;
    for (QAction* action : window->ContextMenu().Menu()->actions())
        if (action->text() == QStringLiteral("Przejrzyj skany z listy wsadu")) entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(window->ImagePath(), paths[1]);
    EXPECT_EQ(Notice()->text(), "Do przejrzenia (1 z 3): corner 2 (top right) not found");
    EXPECT_TRUE(window->Review().Active());
}

}  // namespace
}  // namespace siatkomir
