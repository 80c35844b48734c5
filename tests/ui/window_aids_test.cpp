// The main window's aids, without a screen: the magnifier over the corner views,
// the shape check of four fixed corners, the question before a save replaces
// another sheet's .map, the confirmation of a save, the next sheet's scan
// picked in the picture dialog after save-and-next (in any format), the
// dialog's marks and count, the scan opened last kept for the next run, the
// window's menu and its next scan without a .map, a scan handed over by a
// second copy, the first start with installed settings, and a save naming
// the field that does not convert.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFileSystemModel>
#include <QIcon>
#include <QAbstractProxyModel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <cmath>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/corner.h"
#include "mapfile/existing.h"
#include "main_window_fixture.h"
#include "shape/shape_check.h"
#include "temp_dir.h"
#include "ui/corner_view.h"
#include "ui/error_handler.h"
#include "ui/magnifier.h"
#include "ui/hand_over.h"
#include "ui/main_window.h"
#include "ui/picture_dialog.h"
#include "ui/series_work.h"
#include "ui/window_menu.h"

namespace siatkomir {
namespace {

using testing::CoordinatePicture;
using testing::Q;
using testing::ReadBytes;
using testing::WriteBytes;

class WindowAidsTest : public testing::MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        testing::WriteNumberedTemplate(dir.path() / "pusty.map");
        std::filesystem::create_directories(dir.path() / "config");
        WriteBytes(dir / "config/tyczkownia.ini", "CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\n");
        OpenWindow(dir / "config/tyczkownia.ini", dir / "pusty.map");
        window->SetReplaceQuestion([this](const QString& file, ExistingCalibration existing) {
            questions.push_back({file, existing});
            return replace;
        });
    }

    void Load(const QString& path) {
        answers.push_back(path);
        window->Button1Click();
        window->Timer1().stop();
        requests.clear();
    }

    // Sheet M-34-037-A: 18 00 E, 51 00 N, 15 by 10 minutes.
    void SetSheet(const char* lonMinutes = "0") {
        window->SetText(Field::MaskEdit1, "18");
        window->SetText(Field::MaskEdit2, lonMinutes);
        window->SetText(Field::MaskEdit3, "51");
        window->SetText(Field::MaskEdit4, "0");
        window->SetText(Field::Edit5, "15");
        window->SetText(Field::Edit6, "10");
    }

    // The four corners where the sheet's true shape puts them on a scan of about
    // 8000 pixels across (turned by a degree), one of them moved by (dx, dy).
    void FixTrueCorners(int moved = 0, int dx = 0, int dy = 0) {
        const CornerPoints plane = ProjectSheetCorners(BuildSheetCorners(*window, '.'));
        const double scale = 0.45, turn = 1.0 * 3.14159265358979 / 180;
        for (int corner = 1; corner <= 4; ++corner) {
            const double e = (plane[corner - 1].X - plane[0].X) * scale;
            const double n = (plane[0].Y - plane[corner - 1].Y) * scale;
            int x = static_cast<int>(std::lround(150 + e * std::cos(turn) - n * std::sin(turn)));
            int y = static_cast<int>(std::lround(120 + e * std::sin(turn) + n * std::cos(turn)));
            if (corner == moved) x += dx, y += dy;
            window->ImageMouseUp(corner, Qt::LeftButton, {}, x, y);
        }
    }

    bool Shown(const char* name) const { return Child<QWidget>(name)->isVisibleTo(window.get()); }

    struct Question {
        QString File;
        ExistingCalibration Existing;
    };

    std::vector<Question> questions;
    bool replace = false;
};

// ---- The shape check ----

TEST_F(WindowAidsTest, ShapeCheckMarksACornerOffBy10PixelsAndNotACorrectSheet) {
    Load(SavePicture("scans/M-34-037-A.bmp"));
    SetSheet();
    struct Case {
        int Corner, Dx, Dy;
        bool Marked;
    };
    const Case cases[] = {
        {0, 0, 0, false}, {3, 10, 0, true}, {1, 0, -10, true}, {2, -7, 7, true}, {4, 2, 2, false}, {2, 0, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Corner) + ": " + std::to_string(c.Dx) + "," + std::to_string(c.Dy));
        FixTrueCorners(c.Corner, c.Dx, c.Dy);
        EXPECT_EQ(Shown("ShapeNotice"), c.Marked);
        if (c.Marked) {
            const double off = std::hypot(c.Dx, c.Dy);
            const QString text = Child<QLabel>("ShapeNotice")->text();
            EXPECT_TRUE(text.contains(QStringLiteral("%1 px").arg(std::lround(off))) ||
                        text.contains(QStringLiteral("%1 px").arg(std::lround(off) + 1)) ||
                        text.contains(QStringLiteral("%1 px").arg(std::lround(off) - 1)))
                << text.toStdString();
            EXPECT_TRUE(Shown(("ShapeMark" + std::to_string(c.Corner)).c_str()));
        } else {
            for (const char* mark : {"ShapeMark1", "ShapeMark2", "ShapeMark3", "ShapeMark4"})
                EXPECT_FALSE(Shown(mark)) << mark;
        }
    }

    // Only with all four fixed; and it re-checks when a coordinate changes.
    FixTrueCorners(3, 10, 0);
    ASSERT_TRUE(Shown("ShapeNotice"));
    window->SetChecked(Flag::CheckBoxP2, false);
    EXPECT_FALSE(Shown("ShapeNotice"));
    EXPECT_FALSE(Shown("ShapeMark3"));
    FixTrueCorners();
    EXPECT_FALSE(Shown("ShapeNotice"));
    // A pixel typed into a corner's field.
    const std::string x3 = window->Text(Field::Edit3x);
    window->SetText(Field::Edit3x, std::to_string(std::stoi(x3) + 12));
    EXPECT_TRUE(Shown("ShapeNotice"));
    window->SetText(Field::Edit3x, x3);
    EXPECT_FALSE(Shown("ShapeNotice"));
    // A sheet of other coordinates is another shape: the band further north
    // narrows toward the pole more than these pixels do.
    window->SetText(Field::MaskEdit3, "71");
    EXPECT_TRUE(Shown("ShapeNotice"));
    window->SetText(Field::MaskEdit3, "51");
    EXPECT_FALSE(Shown("ShapeNotice"));

    // It never stops the save.
    FixTrueCorners(3, 10, 0);
    window->Button6Click();
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(ReadBytes(dir.path() / "scans/M-34-037-A.map").empty());
}

// Ctrl+Enter on four corners off the sheet's shape: nothing saved, nothing
// stepped, only the blamed corner's view framed and the corner named with its
// figure, every corner's figure in the note's tooltip. A second Ctrl+Enter on
// the same corners saves and goes on; a change between warns again.
TEST_F(WindowAidsTest, CtrlEnterWarnsOfACornerOffTheShapeAndSavesOnTheSecond) {
    Load(SavePicture("scans/M-34-037-A.bmp"));
    SetSheet();
    window->SetChecked(Flag::CheckBox1, false);
    const std::filesystem::path map = dir.path() / "scans/M-34-037-A.map";
    QWidget* field = Child<QWidget>("MaskEdit2");
    field->setFocus();
    const auto ctrlEnter = [&] { QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier); };
    const auto stopped = [&] {
        return !std::filesystem::exists(map) && window->Text(Field::MaskEdit2) == "0" && requests.empty();
    };
    const char* const names[4] = {"lewy górny", "prawy górny", "prawy dolny", "lewy dolny"};
    struct Case {
        int Corner, Dx, Dy;
    };
    for (const Case& c : {Case{1, 15, 0}, Case{2, 0, -15}, Case{3, -9, 12}, Case{4, 12, 9}}) {
        const QString name = QString::fromUtf8(names[c.Corner - 1]);
        SCOPED_TRACE(name.toStdString());
        FixTrueCorners(c.Corner, c.Dx, c.Dy);
        ctrlEnter();
        EXPECT_TRUE(stopped());
        for (int corner = 1; corner <= 4; ++corner)
            EXPECT_EQ(Shown(("ShapeMark" + std::to_string(corner)).c_str()), corner == c.Corner) << corner;
        ASSERT_TRUE(Shown("ShapeNotice"));
        const QString text = Child<QLabel>("ShapeNotice")->text();
        const QString tip = Child<QLabel>("ShapeNotice")->toolTip();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Nie zapisano: róg ") + name)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("ok. 14 px")) || text.endsWith(QStringLiteral("ok. 15 px")) ||
                    text.endsWith(QStringLiteral("ok. 16 px")))
            << text.toStdString();
        // Every corner's figure, the blamed one's marked.
        for (int corner = 1; corner <= 4; ++corner) {
            const QString line = QStringLiteral("\n") + QString::fromUtf8(names[corner - 1]) + QStringLiteral(": ");
            EXPECT_TRUE(tip.contains(line)) << corner;
            EXPECT_EQ(tip.contains(QRegularExpression(line + QStringLiteral("[0-9.]+ px \\(ten\\)"))),
                      corner == c.Corner)
                << corner << tip.toStdString();
        }
        EXPECT_TRUE(Shown("StopNotice"));
    }

    // Warned of the last case: one pixel moved on another corner is another
    // set of corners, warned of again.
    window->ImageMouseUp(1, Qt::LeftButton, {}, std::stoi(window->Text(Field::Edit1x)) + 1,
                         std::stoi(window->Text(Field::Edit1y)));
    EXPECT_FALSE(Shown("StopNotice"));
    ctrlEnter();
    EXPECT_TRUE(stopped());
    ctrlEnter();
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(std::filesystem::exists(map));
    EXPECT_EQ(window->Text(Field::MaskEdit2), "15");
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(Shown("StopNotice"));
}

// ---- The save: the question before replacing, the confirmation ----

TEST_F(WindowAidsTest, SaveAsksBeforeReplacingAnotherSheetsMapAndKeepWritesNothing) {
    const QString copy = SavePicture("scans/M-34-037-A.kopia.bmp");
    const QString scan = SavePicture("scans/M-34-037-A.bmp");
    const std::filesystem::path map = dir.path() / "scans/M-34-037-A.map";
    const auto save = [&](const QString& picture, const char* lonMinutes, bool answer) {
        Load(picture);
        SetSheet(lonMinutes);
        FixTrueCorners();
        questions.clear();
        replace = answer;
        window->Button6Click();
        EXPECT_TRUE(errors.empty()) << errors.front();
    };

    // Nothing there, then the same sheet again with other pixels: no question.
    save(scan, "0", false);
    EXPECT_TRUE(questions.empty());
    const std::string first = ReadBytes(map);
    ASSERT_FALSE(first.empty());
    window->ImageMouseUp(1, Qt::LeftButton, {}, 151, 121);
    window->Button6Click();
    EXPECT_TRUE(questions.empty());
    EXPECT_NE(ReadBytes(map), first) << "replaced, as today";

    // Another picture whose name shares the part before the first dot.
    const std::string same = ReadBytes(map);
    save(copy, "0", false);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].File, "M-34-037-A.map");
    EXPECT_EQ(questions[0].Existing, ExistingCalibration::OtherPicture);
    EXPECT_EQ(ReadBytes(map), same) << "kept";
    save(copy, "0", true);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_NE(ReadBytes(map).find(copy.toStdString()), std::string::npos) << "replaced";

    // The same picture with the fields stepped on to the next sheet.
    save(scan, "0", true);
    const std::string done = ReadBytes(map);
    save(scan, "15", false);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].Existing, ExistingCalibration::OtherPlace);
    EXPECT_EQ(ReadBytes(map), done);

    // Kept in save-and-next: no step, no dialog.
    window->SetChecked(Flag::CheckBox1, false);
    questions.clear();
    window->Button8Click();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(window->Text(Field::MaskEdit2), "15");
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(ReadBytes(map), done);
    // Replaced in save-and-next: the whole command as before.
    replace = true;
    window->Button8Click();
    EXPECT_EQ(window->Text(Field::MaskEdit2), "30");
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_NE(ReadBytes(map), done);
}

// The save is planned before the question and written after it: the tick
// after a load that unticks the corners while the question is up still stops
// it, with the message of unticked corners and nothing written.
TEST_F(WindowAidsTest, CornersUntickedWhileTheQuestionIsUpStopTheSave) {
    const QString copy = SavePicture("scans/M-34-037-A.kopia.bmp");
    const std::filesystem::path map = dir.path() / "scans/M-34-037-A.map";
    WriteBytes(map, "another picture's calibration");
    Load(copy);
    SetSheet();
    FixTrueCorners();
    window->SetReplaceQuestion([this](const QString&, ExistingCalibration) {
        window->Timer1().start(0);
        QTest::qWait(50);
        return true;
    });
    notices.clear();
    window->Button6Click();
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Najpierw oznacz wszystkie punkty.");
    EXPECT_FALSE(window->Checked(CornerFlag(1)));
    EXPECT_EQ(ReadBytes(map), "another picture's calibration");
    EXPECT_FALSE(Shown("SavedNotice"));
}

TEST_F(WindowAidsTest, SaveIsConfirmedForAWhileAndTheCaptionStaysAsItIs) {
    Load(SavePicture("scans/M-34-037-A.bmp"));
    SetSheet();
    const QString caption = window->windowTitle();

    // A refused save says only what it said before.
    window->Button6Click();
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_FALSE(Shown("SavedNotice"));

    FixTrueCorners();
    window->Button6Click();
    ASSERT_TRUE(Shown("SavedNotice"));
    EXPECT_EQ(Child<QLabel>("SavedNotice")->text(), "Zapisano M-34-037-A.map");
    EXPECT_EQ(window->windowTitle(), caption);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Shown("SavedNotice"); }, 6000)) << "it goes after a few seconds";

    // Save-and-next shows it too, still there once the dialog has closed.
    window->Button8Click();
    EXPECT_TRUE(Shown("SavedNotice"));
    EXPECT_EQ(window->windowTitle(), caption);
}

// ---- Series flow ----

TEST_F(WindowAidsTest, AfterSaveAndNextTheDialogPicksTheNextSheetsScanWhenTheFolderHasIt) {
    const QString scan = SavePicture("scans/M-34-037-A.bmp");
    const QString next = SavePicture("scans/M-34-037-B.bmp");
    for (const bool autoOpen : {false, true}) {
        SCOPED_TRACE(autoOpen);
        Load(scan);
        SetSheet();
        FixTrueCorners();
        window->SetChecked(Flag::CheckBox1, autoOpen);
        window->Button8Click();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].FileName.toStdString(), next.toStdString());
        EXPECT_EQ(window->Text(Field::MaskEdit2), "15");
    }

    // A plain step east opens the dialog on the current scan, as today.
    Load(scan);
    SetSheet();
    window->SetChecked(Flag::CheckBox1, true);
    window->Button3Click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].FileName.toStdString(), scan.toStdString());

    // Without the next scan in the folder, save-and-next does as today too.
    std::filesystem::remove(next.toStdString());
    Load(scan);
    SetSheet();
    window->Button8Click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].FileName.toStdString(), scan.toStdString());
}

TEST_F(WindowAidsTest, TheNextSheetsScanInAnyFormatAndTheFolderWithItsMarksAndCount) {
    const QString scan = SavePicture("scans/M-34-037-A.bmp");
    // Only their names count here: the dialog is not confirmed.
    testing::WriteBytes(dir / "scans/M-34-037-B.tif", "");
    testing::WriteBytes(dir / "scans/M-34-037-D.PNG", "");
    Load(scan);
    SetSheet();
    FixTrueCorners();
    window->Button8Click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].FileName, Q(dir / "scans/M-34-037-B.tif")) << "a TIFF after a bitmap";
    const std::vector<FolderScan> marks = {
        {"M-34-037-A.bmp", true}, {"M-34-037-B.tif", false}, {"M-34-037-D.PNG", false}};
    EXPECT_EQ(requests[0].Scans, marks);
    EXPECT_EQ(requests[0].Progress.toStdString(), "1 z 3 ma plik .map");

    // The end of the row (no M-34-037-B any more): with coordinates from the
    // names, the next scan without a .map, never the one just finished.
    std::filesystem::remove(dir / "scans/M-34-037-B.tif");
    window->SetChecked(Flag::CheckBox3, true);
    Load(scan);
    SetSheet();
    FixTrueCorners();
    window->Button8Click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].FileName, Q(dir / "scans/M-34-037-D.PNG"));
}

TEST_F(WindowAidsTest, TheLastScanIsKeptForTheNextRunWhichStartsThereInsteadOfTheHomeFolder) {
    const QString first = SavePicture("scans/M-34-037-A.bmp");
    const QString second = SavePicture("scans/M-34-037-B.bmp");
    const std::string state = dir / "state/siatkomir/ostatni-skan.txt";
    std::filesystem::create_directories(dir / "home");
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    ::setenv("HOME", (dir / "home").c_str(), 1);
    QDir::setCurrent(Q(dir / "home"));  // as a desktop's launcher starts it

    window->Series().SetLastScanFile(state);
    Load(first);
    EXPECT_EQ(ReadBytes(state), "ostatni_skan=" + first.toStdString() + "\n");
    testing::WriteBytes(dir / "scans/M-34-037-A.map", "");

    // The next run: no scan yet, started in the home folder.
    const auto restart = [&] {
        OpenWindow(dir / "config/tyczkownia.ini", dir / "pusty.map");
        window->Series().SetLastScanFile(state);
        requests.clear();
        window->Button1Click();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? PictureDialogRequest() : requests.back();
    };
    QDir::setCurrent(Q(dir / "home"));
    PictureDialogRequest request = restart();
    EXPECT_EQ(request.FileName, second) << "the first scan there without a .map";
    EXPECT_EQ(request.Progress.toStdString(), "1 z 2 ma plik .map");

    // Started from a terminal in another folder: that folder, as always.
    QDir::setCurrent(Q(dir.path().string()));
    request = restart();
    EXPECT_EQ(request.FileName, QString());
    EXPECT_EQ(request.Folder, QString());

    // Without a state file at all: as always too.
    QDir::setCurrent(Q(dir / "home"));
    std::filesystem::remove(state);
    request = restart();
    EXPECT_EQ(request.FileName, QString());
    EXPECT_EQ(request.Folder, QString());
    if (home != nullptr)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST_F(WindowAidsTest, TheMenuOnTheFreeAreaAndItsKeyOpenTheNextScanWithoutAMap) {
    const QString a = SavePicture("scans/M-34-037-A.bmp");
    const QString b = SavePicture("scans/M-34-037-B.bmp");
    const QString c = SavePicture("scans/M-34-037-C.bmp");
    testing::WriteBytes(dir / "scans/M-34-037-B.map", "");
    Load(a);

    WindowMenu& menu = window->ContextMenu();
    // The series' entries: the next scan without a .map, the batch's list.
    ASSERT_EQ(menu.Menu()->actions().size(), 2);
    EXPECT_EQ(menu.Menu()->actions()[0]->text().toStdString(), "Następny skan bez pliku .map");
    EXPECT_EQ(menu.Menu()->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(menu.Menu()->actions()[1]->text().toStdString(), "Przejrzyj skany z listy wsadu");
    // Right clicks on the views and the controls are their own.
    EXPECT_FALSE(menu.IsFreeArea(At(1, 10, 10)));
    EXPECT_FALSE(menu.IsFreeArea(Child<QWidget>("Button6")->mapTo(window.get(), QPoint(2, 2))));
    EXPECT_FALSE(menu.IsFreeArea(Child<QWidget>("MaskEdit1")->mapTo(window.get(), QPoint(2, 2))));
    const QPoint ground = Child<QWidget>("GroupBox1")->mapTo(window.get(), QPoint(4, 4));
    EXPECT_TRUE(menu.IsFreeArea(ground));
    EXPECT_TRUE(menu.OpenAt(ground));
    EXPECT_TRUE(menu.Menu()->isVisible());
    menu.Menu()->hide();

    // The key: past B, which has its .map, to C; then round to A.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(window->ImagePath(), c.toStdString());
    EXPECT_TRUE(window->windowTitle().endsWith(c));
    menu.Menu()->actions()[0]->trigger();
    EXPECT_EQ(window->ImagePath(), a.toStdString());

    testing::WriteBytes(dir / "scans/M-34-037-C.map", "");
    testing::WriteBytes(dir / "scans/M-34-037-A.map", "");
    menu.Menu()->actions()[0]->trigger();
    EXPECT_EQ(window->ImagePath(), a.toStdString()) << "nothing left: nothing opens";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Każdy skan w folderze " + dir / "scans/" + " ma już plik .map.");
    EXPECT_TRUE(errors.empty());
}

// The toolkit's dialog itself: the tick and the count in the folder it opens in.
TEST(SeriesDialogTest, TheDialogMarksScansWithAMapAndCountsThem) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "scans");
    std::filesystem::create_directories(dir.path() / "empty");
    for (const char* name : {"scans/M-34-037-A.jpg", "scans/M-34-037-A.map", "scans/M-34-037-B.tif", "scans/notes.txt"})
        testing::WriteBytes(dir / name, "x");
    PictureDialogRequest request;
    request.Folder = Q(dir / "scans");
    PictureDialog dialog(nullptr, request, {});
    EXPECT_EQ(dialog.directory().absolutePath(), Q(dir / "scans"));
    const auto* progress = dialog.findChild<QLabel*>("mapProgress");
    ASSERT_NE(progress, nullptr);
    EXPECT_FALSE(progress->isHidden());
    EXPECT_EQ(progress->text().toStdString(), "1 z 2 ma plik .map");

    auto* files = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    const auto tooltip = [&](const char* name) {
        const QModelIndex source = files->index(Q(dir / name));
        return dialog.proxyModel()->mapFromSource(source).data(Qt::ToolTipRole).toString().toStdString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return files->index(Q(dir / "scans/M-34-037-B.tif")).isValid(); }, 5000));
    EXPECT_EQ(tooltip("scans/M-34-037-A.jpg"), "Ma plik .map");
    EXPECT_FALSE(dialog.proxyModel()
                     ->mapFromSource(files->index(Q(dir / "scans/M-34-037-A.jpg")))
                     .data(Qt::DecorationRole)
                     .value<QIcon>()
                     .isNull());
    EXPECT_NE(tooltip("scans/M-34-037-B.tif"), "Ma plik .map");

    dialog.setDirectory(Q(dir / "empty"));
    EXPECT_TRUE(progress->isHidden()) << "no scans, no count";
}

TEST(SeriesDialogTest, AScanInAnotherFormatStartsTheDialogOnAllUnlessItsEntryTakesIt) {
    const QStringList entries = PictureFilterTexts();
    const auto entry = [&](const char* text) { return static_cast<int>(entries.indexOf(QString::fromLatin1(text))); };
    const struct {
        const char* name;
        int chosen;
        const char* file;
        int expected;
    } cases[] = {
        {"All stays", 0, "/m/M-34-037-B.tif", 0},
        {"the entry takes it", entry("JPEG Image File (*.jpg)"), "/m/M-34-037-B.jpg", entry("JPEG Image File (*.jpg)")},
        {"in any letter case", entry("TIFF Image File (*.tif)"), "/m/M-34-037-B.TIF", entry("TIFF Image File (*.tif)")},
        {"another format: All", entry("JPEG Image File (*.jpg)"), "/m/M-34-037-B.tif", 0},
        {"jpeg is not jpg", entry("JPEG Image File (*.jpg)"), "/m/M-34-037-B.jpeg", 0},
        {"no extension", entry("Bitmaps (*.bmp)"), "/m/M-34-037-B", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilterShowing(c.chosen, Q(c.file)), c.expected) << c.name;
}

// ---- One window ----

TEST(HandOverTest, AFileHandedOverOpensOnceNoDialogIsOpenAndTheSenderHearsSo) {
    testing::TempDir dir;
    const QString socket = Q(dir / "siatkomir-test.sock");
    QStringList opened;
    HandOverServer server(socket, [&](const QString& path) { opened << path; });
    ASSERT_TRUE(server.Listening());

    // The sender blocks until it is answered: it runs beside the event loop.
    const auto handOver = [&](const QString& file) {
        std::atomic<int> result{-1};
        std::thread sender([&] { result = HandToRunningWindow(socket, file) ? 1 : 0; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result != -1; }, 10000));
        sender.join();
        return result == 1;
    };
    const QString name = QString::fromUtf8("/mapy/łódź M-34-037-A.jpg");
    EXPECT_TRUE(handOver(name));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 5000));
    EXPECT_EQ(opened, QStringList{name});

    // While a dialog has the user's attention, the file waits for its end.
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
    EXPECT_TRUE(handOver(Q("/mapy/M-34-037-B.tif")));
    QTest::qWait(300);
    EXPECT_EQ(opened.size(), 1) << "not while the dialog is open";
    dialog.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() == 2; }, 5000));
    EXPECT_EQ(opened.value(1), Q("/mapy/M-34-037-B.tif"));

    EXPECT_FALSE(HandToRunningWindow(Q(dir / "nobody.sock"), Q("/mapy/a.jpg"))) << "no running copy";
    EXPECT_FALSE(HandToRunningWindow(QString(), Q("/mapy/a.jpg")));
}

// ---- The first start and a field that does not convert ----

TEST_F(WindowAidsTest, AFirstStartTakesTheInstalledDefaultsSilentlyAndWritesThemAtTheClose) {
    const std::string kDefaults =
        "szer=15\r\nwyso=10\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=1\r\nznak_dziesietny=.\r\n";
    testing::WriteBytes(dir / "tyczkownia-domyslne.ini", kDefaults);
    const std::string settings = dir / "first/siatkomir/tyczkownia.ini";
    window.reset();
    errors.clear();
    window = std::make_unique<MainWindow>('.', settings, dir / "pusty.map", nullptr, dir / "tyczkownia-domyslne.ini");
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(window->Text(Field::Edit5), "15");
    EXPECT_EQ(window->Text(Field::Edit6), "10");
    EXPECT_TRUE(window->Checked(Flag::CheckBox3));
    EXPECT_TRUE(window->MemoMAP().TemplateLoaded());
    window.reset();
    EXPECT_EQ(ReadBytes(settings), kDefaults);

    // A settings file that is there but cannot be read still says so.
    std::filesystem::remove(settings);
    std::filesystem::create_directory(settings);
    window = std::make_unique<MainWindow>('.', settings, dir / "pusty.map", nullptr, dir / "tyczkownia-domyslne.ini");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cannot open file " + settings + ".");
    window.reset();
    errors.clear();
}

TEST_F(WindowAidsTest, ASaveNamesTheFieldWhoseTextDoesNotConvert) {
    Load(SavePicture("M-34-037-A.bmp"));
    SetSheet();
    FixTrueCorners();
    const struct {
        const char* name;
        Field field;
        const char* text;
        std::string shown;
    } cases[] = {
        {"the width", Field::Edit5, "",
         "'' is not a valid floating point value.\nPole: szerokość mapy w minutach (Edit5)."},
        {"latitude degrees", Field::MaskEdit3, "5l",
         "'5l' is not a valid integer value.\nPole: szerokość geograficzna punktu (0,0), stopnie (MaskEdit3)."},
        {"a corner's pixel", Field::Edit3x, "x", "'x' is not a valid integer value.\nPole: x narożnika 3 (Edit3x)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = window->Text(c.field);
        window->SetText(c.field, c.text);
        errors.clear();
        window->Button8Click();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.shown);
        EXPECT_TRUE(requests.empty()) << "no step, no dialog";
        EXPECT_FALSE(std::filesystem::exists(dir / "M-34-037-A.map"));
        window->SetText(c.field, kept);
    }
}

// ---- The magnifier ----

TEST_F(WindowAidsTest, MagnifierShowsThePixelsAroundThePointerWithoutCoveringIt) {
    const QImage picture = CoordinatePicture(600, 500);
    Load(SavePicture("scans/sheet.bmp", 600, 500));
    CornerView* view = window->View(1);
    Magnifier* magnifier = window->MagnifierOf(1);
    EXPECT_FALSE(magnifier->isVisible());
    int paints = 0;
    QObject::connect(view->Picture(), &PictureView::Painted, [&](bool) { ++paints; });
    QApplication::processEvents();

    const auto pointerOn = [&](int x, int y) {
        QTest::mouseMove(window->windowHandle(), At(1, x, y));
        QApplication::processEvents();
        return view->Picture()->mapTo(view->viewport(), QPoint(x, y));
    };
    const auto shown = [&](int column, int row) {
        const QImage inset = magnifier->grab().toImage();
        // Off the cross-hair, which runs through the middle of the row and column.
        const int centre = 1 + (magnifier->Span() / 2) * kMagnifierZoom + 2;
        return inset.pixel(centre + column * kMagnifierZoom, centre + row * kMagnifierZoom);
    };
    for (const QPoint pixel : {QPoint(30, 40), QPoint(200, 170), QPoint(20, 180), QPoint(220, 15)}) {
        SCOPED_TRACE(pixel.x() * 1000 + pixel.y());
        const QPoint pointer = pointerOn(pixel.x(), pixel.y());
        ASSERT_TRUE(magnifier->isVisible());
        EXPECT_EQ(magnifier->Pixel(), pixel);
        EXPECT_FALSE(magnifier->geometry().adjusted(-2, -2, 2, 2).contains(pointer));
        EXPECT_TRUE(view->viewport()->rect().contains(magnifier->geometry()));
        EXPECT_GE(magnifier->width(), 4 * 9);
        // Crisp: each picture pixel is one square, the pointer's in the middle.
        EXPECT_EQ(shown(0, 0), picture.pixel(pixel));
        EXPECT_EQ(shown(1, 0), picture.pixel(pixel + QPoint(1, 0)));
        EXPECT_EQ(shown(0, -1), picture.pixel(pixel + QPoint(0, -1)));
        EXPECT_EQ(shown(-2, 2), picture.pixel(pixel + QPoint(-2, 2)));
    }
    // Small moves away from it repaint the inset only, never the view.
    pointerOn(30, 40);
    paints = 0;
    for (int i = 0; i < 20; ++i)
        pointerOn(31 + i, 41 + i);
    EXPECT_EQ(paints, 0);

    // A click where it lies reaches the picture.
    const QRect inset = magnifier->geometry();
    const QPoint under = view->Picture()->mapFrom(view->viewport(), inset.center());
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, At(1, under.x(), under.y()));
    EXPECT_EQ(window->Text(Field::Edit1x), std::to_string(under.x()));
    EXPECT_EQ(window->Text(Field::Edit1y), std::to_string(under.y()));

    // Leaving the view takes it away; Ctrl+L switches it off and on.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::mouseMove(window->windowHandle(), Child<QWidget>("Button8")->mapTo(window.get(), QPoint(5, 5)));
    QApplication::processEvents();
    EXPECT_FALSE(magnifier->isVisible());
    QTest::keyClick(Child<QWidget>("MaskEdit2"), Qt::Key_L, Qt::ControlModifier);
    pointerOn(30, 40);
    EXPECT_FALSE(magnifier->isVisible());
    EXPECT_FALSE(window->MagnifierOf(3)->Enabled());
    QTest::keyClick(Child<QWidget>("MaskEdit2"), Qt::Key_L, Qt::ControlModifier);
    pointerOn(31, 40);
    EXPECT_TRUE(magnifier->isVisible());
}

}  // namespace
}  // namespace siatkomir
