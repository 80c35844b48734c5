// The main window's handlers without a screen (QT_QPA_PLATFORM=offscreen): the
// corner views under real mouse events, the load sequence, the picture dialog,
// the settings panel, the Enter key and the start-up and shut-down files.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "format_files.h"
#include "picture/picture_loader.h"
#include "temp_dir.h"
#include "whole_picture.h"
#include "ui/about.h"
#include "ui/corner_view.h"
#include "ui/error_handler.h"
#include "ui/file_drop.h"
#include "ui/layout.h"
#include "main_window_fixture.h"
#include "ui/magnifier.h"
#include "ui/main_window.h"
#include "ui/slow_work.h"

namespace siatkomir {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

using testing::CoordinatePicture;
using testing::Q;

class MainWindowTest : public testing::MainWindowFixture {
protected:
    std::string SettingsPath() const { return dir / "config/tyczkownia.ini"; }

    MainWindow& Open(const std::string& templatePath = "pusty.map") { return OpenWindow(SettingsPath(), templatePath); }

    void Load(const QString& path) {
        answers.push_back(path);
        window->Button1Click();
    }

    // A JPEG's rows arrive after the load sequence, from worker threads.
    void WaitForWholePicture() { testing::WaitForWholePicture(window->Session()); }

    QScrollBar* Bar(int corner, Qt::Orientation orientation) const {
        CornerView* view = window->View(corner);
        return orientation == Qt::Horizontal ? view->horizontalScrollBar() : view->verticalScrollBar();
    }

    void ScrollTo(int corner, int x, int y) {
        Bar(corner, Qt::Horizontal)->setValue(x);
        Bar(corner, Qt::Vertical)->setValue(y);
    }

    QPoint ScrollOf(int corner) const {
        return {Bar(corner, Qt::Horizontal)->value(), Bar(corner, Qt::Vertical)->value()};
    }

    // What a view shows at its top-left, as the picture pixel it should be.
    QRgb ShownAtTopLeft(int corner) const {
        return window->View(corner)->viewport()->grab(QRect(0, 0, 1, 1)).toImage().pixel(0, 0);
    }

    std::string Text(Field field) const { return window->Text(field); }

    // Sheet L-35-001's corner and size, typed into the fields.
    void TypeSheetL35001() {
        for (const auto& [field, text] : {std::pair{Field::MaskEdit1, "24"},
                                          {Field::MaskEdit2, "0"},
                                          {Field::MaskEdit3, "48"},
                                          {Field::MaskEdit4, "0"},
                                          {Field::Edit5, "30"},
                                          {Field::Edit6, "20"}})
            window->SetText(field, text);
    }
};

// ---- Start-up, shut-down and the controls ----

TEST_F(MainWindowTest, StartsWithoutSettingsOrTemplateAndWritesInitialSettingsOnDestruction) {
    window = std::make_unique<MainWindow>('.', SettingsPath(), dir / "pusty.map");
    // The settings file is the first thing read; its absence ends FormCreate.
    ASSERT_EQ(errors, std::vector<std::string>{"Cannot open file " + SettingsPath() + "."});
    EXPECT_EQ(window->windowTitle(), "Siatkomir (Ozi)");
    for (int i = 0; i < kFieldCount; ++i)
        EXPECT_EQ(window->Text(static_cast<Field>(i)), InitialText(static_cast<Field>(i))) << i;
    for (int i = 0; i < kFlagCount; ++i)
        EXPECT_FALSE(window->Checked(static_cast<Flag>(i))) << i;
    EXPECT_TRUE(window->Edit1Enabled());
    EXPECT_EQ(window->RadioGroup1(), DecimalChoice::Kropka);
    EXPECT_EQ(window->DecimalSign(), ".");
    EXPECT_FALSE(window->MemoMAP().TemplateLoaded());
    EXPECT_EQ(window->Picture().Width, 249);
    EXPECT_EQ(window->Picture().Height, 209);
    EXPECT_TRUE(window->Timer1().isActive());
    EXPECT_TRUE(window->Timer1().isSingleShot());
    EXPECT_EQ(window->Timer1().interval(), 100);

    window.reset();
    EXPECT_EQ(ReadBytes(SettingsPath()),
              "wyso= \r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=.\r\n");
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(MainWindowTest, SettingsReachTheControlsThroughTheirClickActions) {
    std::filesystem::create_directories(dir.path() / "config");
    WriteBytes(SettingsPath(), "szer=15\r\nCheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\nznak_dziesietny=,\r\n");
    WriteBytes(dir.path() / "pusty.map", "a\r\nb");
    window = std::make_unique<MainWindow>('.', SettingsPath(), dir / "pusty.map");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(window->Text(Field::Edit5), "15");
    EXPECT_FALSE(window->Edit1Enabled());
    EXPECT_EQ(window->RadioGroup1(), DecimalChoice::Przecinek);
    EXPECT_TRUE(Child<QRadioButton>("RadioGroup1Item1")->isChecked());
    EXPECT_EQ(window->DecimalSign(), ",");
    EXPECT_EQ(window->MemoMAP().Text(), "a\r\nb");

    // By program and by the user alike, CheckBox2 keeps Edit1 in line.
    window->SetChecked(Flag::CheckBox2, true);
    EXPECT_TRUE(Child<QLineEdit>("Edit1")->isEnabled());
    Child<QCheckBox>("CheckBox2")->click();
    EXPECT_FALSE(Child<QLineEdit>("Edit1")->isEnabled());

    Child<QRadioButton>("RadioGroup1Item0")->click();
    EXPECT_EQ(window->DecimalSign(), ".");
    // Choosing the item already chosen is no change and runs nothing.
    window->SetDecimalSign(";");
    window->SetRadioGroup1(DecimalChoice::Kropka);
    EXPECT_EQ(window->DecimalSign(), ";");
}

TEST_F(MainWindowTest, ControlsFollowTheLayoutTable) {
    Open();
    EXPECT_EQ(window->objectName(), "Form1");
    for (const layout::Control& control : layout::kControls) {
        const QString name = QString::fromUtf8(control.Name.data(), control.Name.size());
        QWidget* widget = window->findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << control.Name;
        const QString caption = QString::fromUtf8(control.Caption.data(), control.Caption.size());
        if (control.Type == layout::Kind::RadioGroup) {
            EXPECT_EQ(static_cast<QGroupBox*>(widget)->title(), caption);
            continue;  // hidden in the compact panel, checked with the panel
        }
        EXPECT_EQ(widget->geometry(),
                  QRect(control.Bounds.Left, control.Bounds.Top, control.Bounds.Width, control.Bounds.Height))
            << control.Name;
        EXPECT_FALSE(widget->isHidden()) << control.Name;
        QString shown;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
        if (auto* group = qobject_cast<QGroupBox*>(widget)) shown = group->title();
        if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) shown = edit->text();
        EXPECT_EQ(shown, caption) << control.Name;
    }
    // Fixed size, no maximise button; without a window manager the frame is nil.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->frameGeometry().size(), QSize(788, 610));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    // The settings panel lies above every other control of the window.
    EXPECT_EQ(window->childAt(QPoint(100, 100)), window->View(1)->Picture());
    Child<QPushButton>("Button10")->click();
    QWidget* top = window->childAt(QPoint(100, 100));
    EXPECT_TRUE(top == Child<QWidget>("GroupBox2") || Child<QWidget>("GroupBox2")->isAncestorOf(top));
}

TEST_F(MainWindowTest, TabVisitsTheControlsInTheirOrder) {
    Open();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const std::vector<std::string> compact = {
        "Edit1x",   "Edit2x",     "Edit3x",     "Edit4x",     "Button1",    "Button2",   "Button4",
        "Button3",  "Button5",    "MaskEdit3",  "MaskEdit4",  "MaskEdit1",  "MaskEdit2", "CheckBox1",
        "Button6",  "Edit1y",     "Edit2y",     "Edit3y",     "Edit4y",     "Button8",   "Edit5",
        "Edit6",    "Button7",    "Edit_MM1B",  "CheckBox2",  "Edit1",      "Button9",   "CheckBox3",
        "Button10", "CheckBoxP1", "CheckBoxP4", "CheckBoxP3", "CheckBoxP2", "Edit1x"};
    const auto visit = [&](const std::vector<std::string>& expected) {
        Child<QWidget>(expected.front().c_str())->setFocus(Qt::TabFocusReason);
        for (std::size_t i = 1; i < expected.size(); ++i) {
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            ASSERT_EQ(window->focusWidget()->objectName().toStdString(), expected[i]) << "after " << expected[i - 1];
        }
    };
    visit(compact);

    // Enlarged, the decimal sign's chosen item is a stop after Button10.
    Child<QPushButton>("Button10")->click();
    visit({"CheckBox3", "Button10", "RadioGroup1Item0", "CheckBoxP1"});
    // A disabled field is skipped.
    window->SetEdit1Enabled(false);
    visit({"CheckBox2", "Button9"});
}

// ---- The corner views ----

TEST_F(MainWindowTest, FreeCornersFollowTheMouseInEveryView) {
    Open();
    // Before any picture the views are empty areas that still report positions.
    const std::array<QSize, 4> empty = {QSize(249, 209), QSize(249, 209), QSize(249, 273), QSize(249, 273)};
    for (int corner = 1; corner <= 4; ++corner) {
        SCOPED_TRACE(corner);
        EXPECT_EQ(window->View(corner)->Picture()->size(), empty[corner - 1]);
        // Each view has its own fields: the previous view's are left alone.
        if (corner > 1) {
            EXPECT_EQ(Text(CornerXField(corner - 1)), "12");
        }
        QTest::mouseMove(window->windowHandle(), At(corner, 200, 205));
        EXPECT_EQ(Text(CornerXField(corner)), "200");
        EXPECT_EQ(Text(CornerYField(corner)), "205");
        // A fixed corner keeps its texts.
        window->SetChecked(CornerFlag(corner), true);
        QTest::mouseMove(window->windowHandle(), At(corner, 10, 11));
        EXPECT_EQ(Text(CornerXField(corner)), "200");
        window->SetChecked(CornerFlag(corner), false);
        QTest::mouseMove(window->windowHandle(), At(corner, 12, 13));
        EXPECT_EQ(Text(CornerXField(corner)), "12");
        EXPECT_EQ(Text(CornerYField(corner)), "13");
    }
}

TEST_F(MainWindowTest, AnyButtonReleasedFixesTheCornerAtTheReleasePoint) {
    Open();
    Load(SavePicture("sheet.bmp", 600, 500));
    window->Timer1().stop();
    struct Case {
        int Corner;
        Qt::MouseButton Button;
        QPoint Release;  // picture pixel
    };
    const Case cases[] = {
        {1, Qt::LeftButton, {30, 40}},
        {2, Qt::RightButton, {400, 7}},
        {3, Qt::MiddleButton, {150, 100}},
        {4, Qt::LeftButton, {0, 499}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Corner);
        window->View(c.Corner)->ensureVisible(c.Release.x(), c.Release.y());
        QTest::mouseClick(window->windowHandle(), c.Button, {}, At(c.Corner, c.Release.x(), c.Release.y()));
        EXPECT_TRUE(window->Checked(CornerFlag(c.Corner)));
        EXPECT_EQ(Text(CornerXField(c.Corner)), std::to_string(c.Release.x()));
        EXPECT_EQ(Text(CornerYField(c.Corner)), std::to_string(c.Release.y()));
        // A further click on a fixed corner moves it.
        QTest::mouseClick(window->windowHandle(), c.Button, {}, At(c.Corner, c.Release.x() + 1, c.Release.y()));
        EXPECT_TRUE(window->Checked(CornerFlag(c.Corner)));
        EXPECT_EQ(Text(CornerXField(c.Corner)), std::to_string(c.Release.x() + 1));
    }
}

TEST_F(MainWindowTest, ReleaseOutsideTheViewReportsToTheViewItWasPressedIn) {
    Open();
    Load(SavePicture("sheet.bmp", 600, 500));
    window->Timer1().stop();
    QWindow* handle = window->windowHandle();
    // Pressed in view 1, let go above-left of it (in the window's margin).
    QTest::mousePress(handle, Qt::LeftButton, {}, At(1, 5, 5));
    QTest::mouseMove(handle, QPoint(2, 3));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(2, 3));
    const QPoint origin = At(1, 0, 0);
    EXPECT_TRUE(window->Checked(Flag::CheckBoxP1));
    EXPECT_EQ(Text(Field::Edit1x), std::to_string(2 - origin.x()));
    EXPECT_EQ(Text(Field::Edit1y), std::to_string(3 - origin.y()));
    EXPECT_LT(std::stoi(Text(Field::Edit1x)), 0);

    // Pressed in view 2, let go at the window's bottom-right corner: view 2 gets
    // values beyond the picture, view 3 under the pointer gets nothing.
    ScrollTo(2, 0, 0);
    QTest::mousePress(handle, Qt::RightButton, {}, At(2, 10, 10));
    const QPoint outside(window->width() - 2, window->height() - 2);
    QTest::mouseMove(handle, outside);
    QTest::mouseRelease(handle, Qt::RightButton, {}, outside);
    const QPoint reported = window->View(2)->Picture()->mapFrom(window.get(), outside);
    EXPECT_TRUE(window->Checked(Flag::CheckBoxP2));
    EXPECT_EQ(Text(Field::Edit2x), std::to_string(reported.x()));
    EXPECT_EQ(Text(Field::Edit2y), std::to_string(reported.y()));
    EXPECT_GT(reported.y(), 500);
    EXPECT_FALSE(window->Checked(Flag::CheckBoxP3));
    EXPECT_EQ(Text(Field::Edit3x), "");
}

TEST_F(MainWindowTest, Timer1FreesAllCornersAndStops) {
    Open();
    for (int corner = 1; corner <= 4; ++corner)
        window->SetChecked(CornerFlag(corner), true);
    window->Timer1().start();
    window->Timer1Timer();
    for (int corner = 1; corner <= 4; ++corner)
        EXPECT_FALSE(window->Checked(CornerFlag(corner)));
    EXPECT_FALSE(window->Timer1().isActive());
}

TEST_F(MainWindowTest, OnlyScrollBox1HorizontalBarTracksTheThumb) {
    Open();
    for (int corner = 1; corner <= 4; ++corner) {
        EXPECT_EQ(Bar(corner, Qt::Horizontal)->hasTracking(), corner == 1) << corner;
        EXPECT_FALSE(Bar(corner, Qt::Vertical)->hasTracking()) << corner;
        EXPECT_EQ(window->View(corner)->focusPolicy(), Qt::NoFocus);
    }
}

// ---- Loading a picture ----

TEST_F(MainWindowTest, LoadKeepsEachViewsOffsetFromItsOwnCorner) {
    Open();
    Load(SavePicture("first.bmp", 600, 500));
    for (int corner = 1; corner <= 4; ++corner)
        ScrollTo(corner, 50 + corner, 40 + corner);

    // 100 pixels wider: views 2 and 3 (right edge) show 100 pixels further right.
    Load(SavePicture("wider.bmp", 700, 500));
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(ScrollOf(1), QPoint(51, 41));
    EXPECT_EQ(ScrollOf(2), QPoint(152, 42));
    EXPECT_EQ(ScrollOf(3), QPoint(153, 43));
    EXPECT_EQ(ScrollOf(4), QPoint(54, 44));

    // The same size again: nothing moves.
    Load(SavePicture("same.bmp", 700, 500));
    EXPECT_EQ(ScrollOf(1), QPoint(51, 41));
    EXPECT_EQ(ScrollOf(2), QPoint(152, 42));
    EXPECT_EQ(ScrollOf(3), QPoint(153, 43));
    EXPECT_EQ(ScrollOf(4), QPoint(54, 44));

    // Every view draws the one shared picture at 1:1 from its scroll position.
    EXPECT_EQ(window->Picture().Width, 700);
    EXPECT_EQ(window->Picture().Height, 500);
    for (int corner = 1; corner <= 4; ++corner) {
        EXPECT_EQ(window->View(corner)->Picture()->size(), QSize(700, 500));
        const QPoint at = ScrollOf(corner);
        EXPECT_EQ(ShownAtTopLeft(corner), window->Session().Picture().pixel(at)) << corner;
    }
}

TEST_F(MainWindowTest, LoadFreesCorner1AtOnceAndTheOthersWithTheTimer) {
    Open();
    for (int corner = 1; corner <= 4; ++corner)
        window->SetChecked(CornerFlag(corner), true);
    window->SetText(Field::Edit2x, "17");
    const QString path = SavePicture("maps/L-35-001.bmp", 300, 250);
    Load(path);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(window->windowTitle(), "Siatkomir (Ozi)   " + path);
    EXPECT_EQ(window->ImagePath(), path.toStdString());
    EXPECT_EQ(QDir::currentPath(), Q((dir.path() / "maps").string()));
    EXPECT_FALSE(window->Checked(Flag::CheckBoxP1));
    EXPECT_TRUE(window->Checked(Flag::CheckBoxP2));
    EXPECT_TRUE(window->Checked(Flag::CheckBoxP4));
    EXPECT_EQ(Text(Field::Edit2x), "17");
    // Without the file-name flag the coordinates stay as they are.
    EXPECT_EQ(Text(Field::MaskEdit1), "");
    ASSERT_TRUE(window->Timer1().isActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Checked(Flag::CheckBoxP4); }, 5000));
    for (int corner = 1; corner <= 4; ++corner)
        EXPECT_FALSE(window->Checked(CornerFlag(corner)));
    EXPECT_FALSE(window->Timer1().isActive());
}

TEST_F(MainWindowTest, LoadDecodesTheFileNameWhenCheckBox3IsChecked) {
    Open();
    window->SetChecked(Flag::CheckBox3, true);
    Load(SavePicture("L-35-001-D.bmp", 40, 30));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(Text(Field::MaskEdit1), "24");
    EXPECT_EQ(Text(Field::MaskEdit2), "15.0000");
    EXPECT_EQ(Text(Field::MaskEdit3), "47");
    EXPECT_EQ(Text(Field::MaskEdit4), "50.0000");
}

TEST_F(MainWindowTest, PictureThatDoesNotLoadChangesNothingButThePathAndFolder) {
    Open();
    const QString good = SavePicture("good.bmp", 600, 500);
    struct Case {
        const char* Name;
        std::optional<std::string> Bytes;  // nothing: the file does not exist
        std::string Shown;                 // empty: checked by prefix below
    };
    const Case cases[] = {
        {"bad/missing.jpg", std::nullopt, "Cannot open file " + dir / "bad/missing.jpg" + "."},
        {"bad/L-35-001.gif", "GIF89a", "Unknown picture file extension (.gif)"},
        {"bad/L-35-001.tif", "II*\0", "TIFF image is not valid."},
        {"bad/L-35-001.png", "\x89PNG\r\n\x1a\n", "PNG image is not valid."},
        {"bad/noextension", "x", "Unknown picture file extension (.)"},
        {"bad/broken.bmp", "BM\x10\0\0\0junk", "Bitmap image is not valid."},
        {"bad/broken.ico", std::string("\0\0\1\0\1\0", 6) + "junk", "Icon image is not valid."},
        {"bad/broken.jpg", "not a jpeg", ""},
    };
    std::filesystem::create_directories(dir.path() / "bad");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Load(good);
        ScrollTo(2, 30, 20);
        window->SetChecked(Flag::CheckBoxP1, true);
        window->Timer1().stop();
        window->setWindowTitle("before");
        const qint64 picture = window->Session().Picture().cacheKey();
        errors.clear();

        if (c.Bytes) WriteBytes(dir.path() / c.Name, *c.Bytes);
        Load(Q(dir / c.Name));

        ASSERT_EQ(errors.size(), 1u);
        if (c.Shown.empty()) {
            EXPECT_EQ(errors[0].rfind("JPEG error #", 0), 0u) << errors[0];
            EXPECT_EQ(errors[0].back(), '.');
        } else {
            EXPECT_EQ(errors[0], c.Shown);
        }
        EXPECT_EQ(window->Session().Picture().cacheKey(), picture);
        EXPECT_EQ(ScrollOf(2), QPoint(30, 20));
        EXPECT_TRUE(window->Checked(Flag::CheckBoxP1));
        EXPECT_EQ(window->windowTitle(), "before");
        EXPECT_FALSE(window->Timer1().isActive());
        // The path and the current folder are those of the file confirmed.
        EXPECT_EQ(window->ImagePath(), dir / c.Name);
        EXPECT_EQ(QDir::currentPath(), Q((dir.path() / "bad").string()));
    }
}

TEST_F(MainWindowTest, DamagedJpegDataIsShownOnceAfterTheLoad) {
    Open();
    const QString path = Q(dir / "damaged.jpg");
    ASSERT_TRUE(CoordinatePicture(320, 240).save(path, "JPG"));
    std::string bytes = ReadBytes(path.toStdString());
    bytes.resize(bytes.size() / 2);
    WriteBytes(path.toStdString(), bytes);
    window->setWindowTitle("before");
    std::string titleWhenShown;
    SetErrorSink([&](const std::string& text) {
        errors.push_back(text);
        titleWhenShown = window->windowTitle().toStdString();
    });

    int ticks = 0;
    QObject::connect(&window->Timer1(), &QTimer::timeout, [&] { ++ticks; });

    Load(path);
    // The load sequence ran to its end: the damage is not its failure.
    EXPECT_TRUE(window->Timer1().isActive());
    // Found by the decoding that goes on after the load sequence.
    WaitForWholePicture();

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("JPEG error #", 0), 0u) << errors[0];
    EXPECT_EQ(titleWhenShown, "Siatkomir (Ozi)   " + path.toStdString());
    EXPECT_EQ(window->Picture().Width, 320);
    // Nor does the report stop the tick: it is still to come (on a busy
    // machine the decoding may outlast its interval, and then it came once).
    EXPECT_TRUE(window->Timer1().isActive() ? ticks == 0 : ticks == 1) << ticks;
    // The scale window is not handed a picture with a damage report pending.
    EXPECT_FALSE(window->Session().PictureFor(path.toStdString()));
    const QString good = SavePicture("good.bmp", 20, 10);
    Load(good);
    EXPECT_TRUE(window->Session().PictureFor(good.toStdString()));
    EXPECT_FALSE(window->Session().PictureFor(path.toStdString()));
}

// ---- A JPEG arriving after the load sequence ----

// Near one of the colours (JPEG keeps solid areas within a few levels).
bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 &&
           std::abs(qBlue(a) - qBlue(b)) <= 6;
}

TEST_F(MainWindowTest, ViewsShowTheNeutralFillUntilTheirRowsArrive) {
    Open();
    const QString path = Q(dir / "sheet.jpg");
    const QRgb green = qRgb(40, 160, 60);
    QImage source(900, 700, QImage::Format_RGB32);
    source.fill(green);
    ASSERT_TRUE(source.save(path, "JPG", 90));

    Load(path);
    // The load sequence is over and the size is known; no row has been taken
    // in yet, as that happens between handlers.
    EXPECT_TRUE(window->Session().BeingDecoded());
    EXPECT_EQ(window->Picture().Width, 900);
    EXPECT_EQ(window->Picture().Height, 700);
    for (int corner = 1; corner <= 4; ++corner) {
        EXPECT_EQ(window->View(corner)->Picture()->size(), QSize(900, 700));
        EXPECT_EQ(ShownAtTopLeft(corner), kPendingFill) << corner;
    }

    WaitForWholePicture();
    EXPECT_TRUE(window->Session().Ready().All());
    for (int corner = 1; corner <= 4; ++corner) {
        const QImage shown = window->View(corner)->viewport()->grab().toImage();
        for (const QPoint at : {QPoint(0, 0), QPoint(shown.width() - 1, shown.height() - 1)})
            EXPECT_TRUE(Near(shown.pixel(at), green)) << corner << ": " << std::hex << shown.pixel(at);
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(MainWindowTest, ANewScanReplacesOneStillArrivingWithoutMixingThem) {
    Open();
    const auto save = [&](const char* name, QRgb colour, bool damaged) {
        QImage source(2400, 1800, QImage::Format_RGB32);
        source.fill(colour);
        const QString path = Q(dir / name);
        EXPECT_TRUE(source.save(path, "JPG", 90));
        if (damaged) {
            // Cut short: the data ends long before the last rows.
            std::string bytes = ReadBytes(path.toStdString());
            bytes.resize(bytes.size() * 2 / 3);
            WriteBytes(path.toStdString(), bytes);
        }
        return path;
    };
    const QRgb red = qRgb(220, 30, 30);
    const QRgb blue = qRgb(30, 30, 220);
    const QString first = save("first.jpg", red, true);
    const QString second = save("second.jpg", blue, false);
    WriteBytes(dir / "broken.jpg", "not a jpeg");

    struct Case {
        const char* Name;
        std::vector<QString> Loads;  // one after another, no event in between
        QRgb Shown;
        std::size_t Errors;  // "JPEG error #..." shown
    };
    const Case cases[] = {
        // The first scan's damage is never found: its decoding stops at once.
        {"replaced", {first, second}, blue, 0},
        // A file that fails at its header changes nothing: the scan shown goes on arriving.
        {"failed replacement", {second, Q(dir / "broken.jpg")}, blue, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        errors.clear();
        for (const QString& path : c.Loads)
            Load(path);
        // Whatever a view shows meanwhile is the scan loaded last or the fill.
        do {
            for (int corner = 1; corner <= 4; ++corner) {
                const QImage shown = window->View(corner)->viewport()->grab().toImage();
                for (int y = 0; y < shown.height(); y += 7)
                    for (int x = 0; x < shown.width(); x += 7) {
                        const QRgb pixel = shown.pixel(x, y);
                        ASSERT_TRUE(pixel == kPendingFill || Near(pixel, c.Shown))
                            << corner << " at " << x << "," << y << ": " << std::hex << pixel;
                    }
            }
            QCoreApplication::processEvents();
        } while (window->Session().BeingDecoded());
        WaitForWholePicture();
        ASSERT_EQ(errors.size(), c.Errors);
        for (const std::string& error : errors)
            EXPECT_EQ(error.rfind("JPEG error #", 0), 0u) << error;
        for (int corner = 1; corner <= 4; ++corner)
            EXPECT_TRUE(Near(ShownAtTopLeft(corner), c.Shown)) << corner;
        EXPECT_TRUE(Near(window->Session().Picture().pixel(2399, 1799), c.Shown));
    }
}

TEST_F(MainWindowTest, ScaleWindowIsHandedTheOneCopyWholeEvenWhileItArrives) {
    Open();
    const QString path = Q(dir / "sheet.jpg");
    ASSERT_TRUE(CoordinatePicture(1600, 1200).save(path, "JPG", 90));
    Load(path);

    // Asked at once: the window waits for the rest rather than hand over rows
    // still to come.
    const std::optional<QImage> shared = window->Session().PictureFor(path.toStdString());
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->constBits(), window->Session().Picture().constBits());
    const LoadedPicture alone = LoadPicture(path.toStdString());
    ASSERT_EQ(shared->size(), alone.Image.size());
    for (int y = 0; y < alone.Image.height(); y += 37)
        ASSERT_EQ(std::memcmp(shared->constScanLine(y), alone.Image.constScanLine(y), 1600 * 4), 0) << y;

    // The views still take the rows in through the event loop.
    WaitForWholePicture();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(window->Session().Picture().constBits(), shared->constBits());
}

// A TIFF in tiles and a PNG arrive as a JPEG does, and the scale window is
// handed the same one copy.
TEST_F(MainWindowTest, TiffAndPngScansAreSharedWithTheScaleWindowLikeAJpeg) {
    Open();
    const QImage picture = CoordinatePicture(1600, 1200);
    const testing::RawPicture raw = testing::MakeRaw(1600, 1200, 3, 8, [&](int x, int y, int s) {
        const QRgb c = picture.pixel(x, y);
        return static_cast<unsigned>(s == 0 ? qRed(c) : s == 1 ? qGreen(c) : qBlue(c));
    });
    WriteBytes(dir / "sheet.tif",
               testing::EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .TileWidth = 128, .TileHeight = 128}));
    WriteBytes(dir / "sheet.PNG", testing::EncodePng(raw));
    for (const char* name : {"sheet.tif", "sheet.PNG"}) {
        SCOPED_TRACE(name);
        const QString path = Q(dir / name);
        Load(path);
        EXPECT_EQ(window->windowTitle(), "Siatkomir (Ozi)   " + path);
        const std::optional<QImage> shared = window->Session().PictureFor(path.toStdString());
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->constBits(), window->Session().Picture().constBits());
        for (int y = 0; y < 1200; y += 37)
            ASSERT_EQ(std::memcmp(shared->constScanLine(y), picture.constScanLine(y), 1600 * 4), 0) << y;
        WaitForWholePicture();
        EXPECT_TRUE(errors.empty());
    }
}

// The picture's memory is held past the window, so that a worker still
// decoding would go on writing where the test can see it.
TEST_F(MainWindowTest, ClosingWhileAScanArrivesStopsItsDecoding) {
    Open();
    const QString path = Q(dir / "sheet.jpg");
    ASSERT_TRUE(CoordinatePicture(4800, 3600).save(path, "JPG", 90));
    Load(path);
    ASSERT_TRUE(window->Session().BeingDecoded());
    const QImage held = window->Session().Picture();
    // The workers end with the window; no notice of theirs reaches anything after.
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.empty());

    const std::vector<uchar> atClose(held.constBits(), held.constBits() + held.sizeInBytes());
    QTest::qWait(300);
    EXPECT_EQ(std::memcmp(atClose.data(), held.constBits(), atClose.size()), 0) << "written after the close";
    // Fresh memory is zero and every decoded pixel has its alpha set: rows
    // never written show that the decoding was cut short, not run to its end.
    int untouched = 0;
    for (int y = 0; y < held.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(held.constScanLine(y));
        untouched += std::all_of(row, row + held.width(), [](QRgb pixel) { return pixel == 0; }) ? 1 : 0;
    }
    EXPECT_GT(untouched, 0);
}

TEST_F(MainWindowTest, NextScanOfTheSameSizeTakesOverMemoryNobodyElseHolds) {
    Open();
    const auto save = [&](const char* name, int variant) {
        QImage source = CoordinatePicture(1600, 1200);
        if (variant > 0) source = source.mirrored(variant == 1, variant == 2);
        const QString path = Q(dir / name);
        EXPECT_TRUE(source.save(path, "JPG", 90));
        return path;
    };
    const auto expectWhole = [&](const QImage& shown, const QString& path) {
        const LoadedPicture alone = LoadPicture(path.toStdString());
        ASSERT_EQ(shown.size(), alone.Image.size());
        for (int y = 0; y < alone.Image.height(); y += 29)
            ASSERT_EQ(std::memcmp(shown.constScanLine(y), alone.Image.constScanLine(y), 1600 * 4), 0)
                << path.toStdString() << " row " << y;
    };
    const QString first = save("first.jpg", 0);
    const QString second = save("second.jpg", 1);
    const QString third = save("third.jpg", 2);

    Load(first);
    WaitForWholePicture();
    const uchar* memory = window->Session().Picture().constBits();
    Load(second);
    EXPECT_EQ(window->Session().Picture().constBits(), memory);
    WaitForWholePicture();
    expectWhole(window->Session().Picture(), second);

    // Held elsewhere (the scale window took it): the next scan gets memory of
    // its own and the copy held keeps its pixels.
    const std::optional<QImage> held = window->Session().PictureFor(second.toStdString());
    ASSERT_TRUE(held);
    Load(third);
    EXPECT_NE(window->Session().Picture().constBits(), held->constBits());
    WaitForWholePicture();
    expectWhole(window->Session().Picture(), third);
    expectWhole(*held, second);
    EXPECT_TRUE(errors.empty());
}

// ---- The picture dialog ----

TEST_F(MainWindowTest, CancelledDialogChangesNothing) {
    Open();
    const QString path = SavePicture("sheets/a.bmp", 300, 250);
    Load(path);
    QDir::setCurrent(Q(dir.path().string()));
    window->setWindowTitle("before");

    answers.push_back(std::nullopt);
    window->Button1Click();

    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].FileName, path);
    EXPECT_EQ(window->ImagePath(), path.toStdString());
    EXPECT_EQ(window->windowTitle(), "before");
    EXPECT_EQ(QDir::currentPath(), Q(dir.path().string()));
    EXPECT_TRUE(errors.empty());
}

// The toolkit's own dialog, driven while it runs.
TEST_F(MainWindowTest, PictureDialogOffersTheFileTypesAndLoadsBeforeItCloses) {
    Open();
    window->SetPictureDialogRunner({});
    const QString first = SavePicture("scans/first.bmp", 300, 250);
    // Something for the dialog to list under each file type the test picks.
    SavePicture("scans/other.jpg", 20, 20);
    const auto runDialog = [&](const std::function<void(QFileDialog&)>& act) {
        bool acted = false;
        QElapsedTimer waited;
        waited.start();
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || acted) return;
            // As a person would: once the folder is listed. Its listing arrives
            // from another thread and then selects the preset file, which would
            // overwrite a name typed before.
            const QFileSystemModel* model = dialog->findChild<QFileSystemModel*>();
            if (model->rowCount(model->index(dialog->directory().absolutePath())) == 0 && !waited.hasExpired(5000))
                return;
            acted = true;
            act(*dialog);
        });
        poll.start();
        window->Button1Click();
        EXPECT_TRUE(acted);
    };
    const auto combo = [](QFileDialog& dialog) { return dialog.findChild<QComboBox*>("fileTypeCombo"); };
    const auto nameEdit = [](QFileDialog& dialog) { return dialog.findChild<QLineEdit*>("fileNameEdit"); };
    const auto patterns = [](QFileDialog& dialog) { return dialog.findChild<QFileSystemModel*>()->nameFilters(); };
    const QStringList texts = {"All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.tif;*.tiff;*.png)",
                               "JPEG Image File (*.jpg)",
                               "JPEG Image File (*.jpeg)",
                               "Bitmaps (*.bmp)",
                               "Icons (*.ico)",
                               "Enhanced Metafiles (*.emf)",
                               "Metafiles (*.wmf)",
                               "TIFF Image File (*.tif)",
                               "TIFF Image File (*.tiff)",
                               "PNG Image File (*.png)"};

    std::optional<bool> openDuringLoad;
    runDialog([&](QFileDialog& dialog) {
        ASSERT_NE(combo(dialog), nullptr);
        QStringList shown;
        for (int i = 0; i < combo(dialog)->count(); ++i)
            shown << combo(dialog)->itemText(i);
        EXPECT_EQ(shown, texts);
        EXPECT_EQ(combo(dialog)->currentIndex(), 0);
        // The toolkit itself filters by blank-separated patterns.
        EXPECT_EQ(patterns(dialog),
                  QStringList({"*.jpg", "*.jpeg", "*.bmp", "*.ico", "*.emf", "*.wmf", "*.tif", "*.tiff", "*.png"}));
        EXPECT_EQ(nameEdit(dialog)->text(), "");
        QObject::connect(window.get(), &QWidget::windowTitleChanged, &dialog,
                         [&] { openDuringLoad = dialog.isVisible(); });
        combo(dialog)->setCurrentIndex(3);
        nameEdit(dialog)->setText(first);
        static_cast<QDialog&>(dialog).accept();  // public there, the file dialog's own
    });
    EXPECT_EQ(openDuringLoad, std::optional<bool>(true));
    EXPECT_EQ(window->windowTitle(), "Siatkomir (Ozi)   " + first);
    EXPECT_EQ(QDir::currentPath(), Q((dir.path() / "scans").string()));

    // It starts on the entry and in the file confirmed last; a typed name of a
    // missing file reaches the loader.
    runDialog([&](QFileDialog& dialog) {
        EXPECT_EQ(combo(dialog)->currentIndex(), 3);
        EXPECT_EQ(patterns(dialog), QStringList({"*.bmp"}));
        EXPECT_EQ(dialog.directory().absolutePath(), Q((dir.path() / "scans").string()));
        EXPECT_EQ(nameEdit(dialog)->text(), "first.bmp");
        combo(dialog)->setCurrentIndex(1);
        // Typed as a person types: into the focused name field, which drops the
        // listed file selected before.
        QApplication::setActiveWindow(&dialog);
        nameEdit(dialog)->setFocus();
        nameEdit(dialog)->setText("missing.jpg");
        static_cast<QDialog&>(dialog).accept();  // public there, the file dialog's own
    });
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot open file " + dir / "scans/missing.jpg" + "."});
    EXPECT_EQ(window->ImagePath(), dir / "scans/missing.jpg");

    // Cancel keeps the entry chosen with the last confirmed file.
    runDialog([&](QFileDialog& dialog) {
        combo(dialog)->setCurrentIndex(5);
        dialog.reject();
    });
    runDialog([&](QFileDialog& dialog) {
        EXPECT_EQ(combo(dialog)->currentIndex(), 1);
        dialog.reject();
    });
    EXPECT_EQ(window->ImagePath(), dir / "scans/missing.jpg");
    EXPECT_EQ(errors.size(), 1u);
}

// Whether process `pid` is still there (a zombie waiting for its parent to
// collect it is gone: it runs no more).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

// A metafile confirmed in the picture dialog is drawn by a helper that may take
// many seconds. Meanwhile the window repaints, its timers tick and the user's
// keys are held (Escape would cancel the dialog whose load is running); a close
// request for the window, the dialog still up, calls the drawing off at once,
// kills the helper and what it started, and closes without a message.
TEST_F(MainWindowTest, ClosingWhileAMetafileIsDrawnEndsTheDrawingAndTheWindow) {
    Open();
    window->SetPictureDialogRunner({});
    KeepWindowsAliveDuringLoads();
    struct Restore {
        ~Restore() {
            SetSlowWorkRunner({});
            SetMetafileHelperPath("");
        }
    } restore;
    // A helper that draws nothing for 20 s, through a process of its own.
    const std::string pids = dir / "helper.pids";
    const std::string helper = dir / "slow-helper";
    WriteBytes(helper, "#!/bin/sh\nsleep 20 &\necho $$ $! > '" + pids + ".part'\nmv '" + pids + ".part' '" + pids +
                           "'\nwait\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    SetMetafileHelperPath(helper);
    const QString emf = Q(dir / "sheet.emf");
    WriteBytes(dir / "sheet.emf", "EMF stand-in: the helper above never reads it");

    int paints = 0;
    struct PaintCounter : QObject {
        int& count;
        explicit PaintCounter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++count;
            return false;
        }
    } counter(paints);
    window->installEventFilter(&counter);
    bool closed = false;
    QObject::connect(window.get(), &MainWindow::Closed, [&] { closed = true; });

    pid_t helperPid = 0;
    pid_t childPid = 0;
    int paintsBefore = -1;
    int ticks = 0;
    QPointer<QFileDialog> dialogDuringDrawing;
    QElapsedTimer sinceClose;
    // The dialog is confirmed from one timer; a second one watches the
    // drawing, as the first is still in its slot while the drawing runs.
    QTimer confirm;
    confirm.setInterval(10);
    QObject::connect(&confirm, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        confirm.stop();
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(emf);
        static_cast<QDialog*>(dialog)->accept();
    });
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        if (helperPid == 0) {
            std::ifstream in(pids);
            if (!(in >> helperPid >> childPid)) helperPid = 0;
            return;
        }
        if (paintsBefore < 0) {
            dialogDuringDrawing = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialogDuringDrawing) QTest::keyClick(dialogDuringDrawing, Qt::Key_Escape);
            paintsBefore = paints;
            window->update();
            return;
        }
        if (paints == paintsBefore || sinceClose.isValid()) return;
        // Painted while the helper runs; now the close, through the window
        // system's path as a window manager's close button takes it.
        EXPECT_TRUE(Running(helperPid));
        EXPECT_TRUE(dialogDuringDrawing && dialogDuringDrawing->isVisible());
        sinceClose.start();
        window->windowHandle()->close();
    });
    confirm.start();
    watch.start();
    QElapsedTimer whole;
    whole.start();
    window->Button1Click();
    watch.stop();

    ASSERT_GT(helperPid, 0) << "the helper never started";
    ASSERT_TRUE(sinceClose.isValid()) << "no repaint while the helper ran";
    EXPECT_LT(sinceClose.elapsed(), 5000);
    EXPECT_LT(whole.elapsed(), 15000);
    EXPECT_GT(ticks, 3);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !Running(helperPid) && !Running(childPid); }, 3000))
        << "the helper or its child is still running";
}

// Names that are not valid UTF-8 (old archives named in CP1250) cannot be in
// the toolkit's list; the dialog names them below it, decoded as CP1250, in
// the folder it starts in and in each folder entered.
TEST(PictureDialogTest, SaysWhichNamesItCannotShow) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "stare");
    std::filesystem::create_directory(dir.path() / "nowe");
    WriteBytes(dir.path() / "stare" / "\xb3\xf3\x64\x9f.jpg", "scan");
    WriteBytes(dir.path() / "stare" / "M-34-037-A.jpg", "scan");
    WriteBytes(dir.path() / "nowe" /
                   "\xc5\x82\xc3\xb3"
                   "d\xc5\xba.jpg",
               "scan");  // UTF-8

    PictureDialog dialog(nullptr, {Q(dir / "stare/M-34-037-A.jpg"), 0, {}, {}, {}}, {});
    const auto* notice = dialog.findChild<QLabel*>("unshownNames");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QString::fromUtf8("Pominięte nazwy, które nie są zapisane w UTF-8 (np. ze starych "
                                                "archiwów w CP1250): łódź.jpg. Zmień je, aby otworzyć te pliki."));
    dialog.setDirectory(Q(dir / "nowe"));
    EXPECT_TRUE(notice->isHidden());

    QStringList many;
    for (int i = 0; i < 7; ++i)
        many << QString("%1.jpg").arg(i);
    EXPECT_TRUE(UnshownNamesNotice(many).contains("0.jpg, 1.jpg, 2.jpg, 3.jpg, 4.jpg i 2 innych."));
    EXPECT_EQ(UnshownNamesNotice({}), QString());
}

// ---- Commands ----

TEST_F(MainWindowTest, SettingsPanelSwitchesBetweenItsTwoStates) {
    Open();
    auto* panel = Child<QGroupBox>("GroupBox2");
    auto* button = Child<QPushButton>("Button10");
    auto* radio = Child<QGroupBox>("RadioGroup1");
    struct State {
        QRect Panel;
        QRect Button;
        const char* Caption;
        bool RadioReachable;
    };
    const State compact{{272, 288, 233, 281}, {128, 248, 91, 25}, "Ustawienia >>", false};
    const State enlarged{{8, 8, 769, 561}, {664, 528, 91, 25}, "OK", true};
    for (const State& state : {compact, enlarged, compact, enlarged}) {
        SCOPED_TRACE(state.Caption);
        if (panel->geometry() != state.Panel) button->click();
        EXPECT_EQ(panel->geometry(), state.Panel);
        EXPECT_EQ(button->geometry(), state.Button);
        EXPECT_EQ(button->text(), state.Caption);
        EXPECT_EQ(radio->isVisible(), state.RadioReachable);
        EXPECT_EQ(radio->geometry(), QRect(328, 32, 129, 65));
        // The other controls of the panel keep their places.
        EXPECT_EQ(Child<QWidget>("Button9")->geometry(), QRect(184, 216, 35, 25));
    }
    // The enlarged panel covers the window; the radio group takes clicks there.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      Child<QWidget>("RadioGroup1Item1")->mapTo(window.get(), QPoint(5, 8)));
    EXPECT_EQ(window->RadioGroup1(), DecimalChoice::Przecinek);
    EXPECT_EQ(window->DecimalSign(), ",");
}

TEST_F(MainWindowTest, EnterPressesSaveAndNextUnlessAButtonHasTheFocus) {
    Open();
    const auto prepare = [&] {
        window->SetText(Field::Edit5, "15");
        window->SetText(Field::MaskEdit1, "19");
        window->SetText(Field::MaskEdit2, "30");
        notices.clear();
        requests.clear();
    };
    struct Case {
        const char* Focus;
        Qt::KeyboardModifiers Modifiers;
        bool AutoOpen;  // CheckBox1
        std::size_t Notices;
        const char* Minutes;
        std::size_t Dialogs;
    };
    const Case cases[] = {
        // Save refuses (corners not marked) and says so, then step east, then the dialog once.
        {"MaskEdit2", Qt::NoModifier, false, 1, "45", 1},
        {"MaskEdit2", Qt::NoModifier, true, 1, "45", 1},
        {"CheckBoxP1", Qt::NoModifier, false, 1, "45", 1},
        // A focused push button takes Enter itself.
        {"Button6", Qt::NoModifier, false, 1, "30", 0},
        {"Button3", Qt::NoModifier, false, 0, "45", 0},
        {"MaskEdit2", Qt::ShiftModifier, false, 0, "30", 0},
        {"MaskEdit2", Qt::ControlModifier, false, 0, "30", 0},
        // The default button, focused, is pressed once; not with Shift.
        {"Button8", Qt::NoModifier, false, 1, "45", 1},
        {"Button8", Qt::ShiftModifier, false, 0, "30", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Focus) + " " + std::to_string(c.Modifiers.toInt()));
        prepare();
        window->SetChecked(Flag::CheckBox1, c.AutoOpen);
        QWidget* focus = Child<QWidget>(c.Focus);
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return, c.Modifiers);
        EXPECT_EQ(notices.size(), c.Notices);
        for (const std::string& notice : notices)
            EXPECT_EQ(notice, "Najpierw oznacz wszystkie punkty.");
        EXPECT_EQ(Text(Field::MaskEdit2), c.Minutes);
        EXPECT_EQ(requests.size(), c.Dialogs);
    }
    // Drawn as the button Enter presses; no other is.
    for (const QPushButton* button : window->findChildren<QPushButton*>())
        EXPECT_EQ(button->isDefault(), button->objectName() == "Button8") << button->objectName().toStdString();
    // Escape is nobody's business.
    prepare();
    QTest::keyClick(Child<QWidget>("MaskEdit2"), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(notices.empty());
}

TEST_F(MainWindowTest, SaveAndNextStopsAtAnErrorOfTheSave) {
    Open();
    for (int corner = 1; corner <= 4; ++corner)
        window->SetChecked(CornerFlag(corner), true);
    window->SetText(Field::Edit5, "");
    window->SetText(Field::MaskEdit2, "30");
    window->Button8Click();
    // The message as it always was, and the field it came from on a line of its own.
    EXPECT_EQ(errors, std::vector<std::string>{
                          "'' is not a valid floating point value.\nPole: szerokość mapy w minutach (Edit5)."});
    EXPECT_EQ(Text(Field::MaskEdit2), "30");
    EXPECT_TRUE(requests.empty());
}

TEST_F(MainWindowTest, SaveWritesTheMapFileIntoTheFolderOfTheConfirmedImage) {
    testing::WriteNumberedTemplate(dir.path() / "pusty.map");
    std::filesystem::create_directories(dir.path() / "config");
    WriteBytes(SettingsPath(), "CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\n");
    Open(dir / "pusty.map");
    ASSERT_TRUE(window->MemoMAP().TemplateLoaded());
    const QString path = SavePicture("scans/L-35-001.bmp", 320, 200);
    Load(path);
    window->Timer1().stop();
    const QPoint corners[] = {{10, 12}, {300, 11}, {301, 190}, {9, 191}};
    for (int corner = 1; corner <= 4; ++corner) {
        const QPoint p = corners[corner - 1];
        window->View(corner)->ensureVisible(p.x(), p.y());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, At(corner, p.x(), p.y()));
    }
    TypeSheetL35001();

    window->Button6Click();

    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(notices.empty());
    const std::string written = ReadBytes(dir.path() / "scans/L-35-001.map");
    ASSERT_FALSE(written.empty());
    EXPECT_NE(written.find("\r\nL-35-001\r\n" + path.toStdString() + "\r\n"), std::string::npos);
    EXPECT_NE(written.find("Point01,xy,   10,   12,in, deg,"), std::string::npos);
    EXPECT_NE(written.find("MMPXY,3, 301, 190\r\n"), std::string::npos);
    EXPECT_NE(written.find("IWH,Map Image Width/Height,320,200"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "L-35-001.map"));
}

TEST_F(MainWindowTest, FirstRunSaysSoButItsFirstSaveWritesTheMapFile) {
    testing::WriteNumberedTemplate(dir.path() / "pusty.map");
    window = std::make_unique<MainWindow>('.', SettingsPath(), dir / "pusty.map");
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot open file " + SettingsPath() + "."});
    ASSERT_TRUE(window->MemoMAP().TemplateLoaded());
    EXPECT_TRUE(window->Edit1Enabled()) << "the rest of the start-up is skipped as before";
    errors.clear();

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->OpenPictureFile(SavePicture("scans/L-35-001.bmp", 320, 200));
    window->Timer1().stop();
    for (int corner = 1; corner <= 4; ++corner)
        window->ImageMouseUp(corner, Qt::LeftButton, {}, 10 * corner, 20);
    TypeSheetL35001();
    window->Button6Click();
    ASSERT_TRUE(errors.empty()) << errors.front();
    const std::string written = ReadBytes(dir.path() / "scans/L-35-001.map");
    EXPECT_EQ(written.substr(0, 8), "line 0\r\n");
    EXPECT_NE(written.find("MMPXY,3,  30,  20\r\n"), std::string::npos);

    window.reset();
    EXPECT_EQ(ReadBytes(SettingsPath()).substr(0, 12), "MaskEdit1=24") << "and the run's settings are kept";
}

TEST_F(MainWindowTest, AFileFromOutsideLoadsAsIfConfirmedInTheDialog) {
    Open();
    new FileDropTarget(window.get(), [this](const QString& path) { window->OpenPictureFile(path); });
    window->SetChecked(Flag::CheckBox3, true);
    const QString scan = SavePicture("scans/L-35-001.bmp", 320, 200);
    const QString other = SavePicture("other/L-35-002.bmp", 300, 200);
    // What a file manager's drag does: enter, then drop, on the control under the mouse.
    const auto dropOn = [](QWidget* target, const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        data.setText(path);
        const QPoint at(3, 3);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        EXPECT_TRUE(drop.isAccepted());
        QApplication::processEvents();
    };
    struct Way {
        const char* name;
        std::function<void(const QString&)> open;
    };
    const Way ways[] = {
        {"command line", [&](const QString& path) { window->OpenPictureFile(path); }},
        {"dropped on a corner view", [&](const QString& path) { dropOn(window->View(3)->Picture(), path); }},
        {"dropped on a text field, not taken as text",
         [&](const QString& path) { dropOn(Child<QLineEdit>("Edit5"), path); }},
        {"dropped on a button", [&](const QString& path) { dropOn(Child<QPushButton>("Button6"), path); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        window->SetText(Field::Edit5, "15");
        for (const QString& path : {scan, other}) {
            way.open(path);
            EXPECT_EQ(window->ImagePath(), path.toStdString());
            EXPECT_EQ(window->windowTitle(), "Siatkomir (Ozi)   " + path);
            EXPECT_EQ(window->Picture().Width, path == scan ? 320 : 300);
            EXPECT_EQ(QDir::currentPath(), QFileInfo(path).absolutePath()) << "the .map goes beside it";
            EXPECT_EQ(Text(Field::MaskEdit1), "24") << "decoded from the name";
            EXPECT_EQ(Text(Field::Edit5), "15");
            EXPECT_TRUE(window->Timer1().isActive());
            window->Timer1().stop();
        }
    }
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(requests.empty()) << "no dialog was opened";

    // A missing file is the loader's usual message, and the image path is it.
    window->OpenPictureFile(Q(dir / "scans/missing.jpg"));
    EXPECT_EQ(errors, std::vector<std::string>{"Cannot open file " + dir / "scans/missing.jpg" + "."});

    // Dragged text that is no file stays the fields' business.
    QMimeData text;
    text.setText("abc");
    QDragEnterEvent enter(QPoint(3, 3), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window->View(1)->Picture(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(MainWindowTest, FitsTheScreenItIsOn) {
    Open();
    const QSize outer(layout::kWindowOuter.Width, layout::kWindowOuter.Height);
    // Large enough: the usual place, nothing scrolls.
    window->FitOnScreen(QRect(0, 0, 1366, 768));
    EXPECT_EQ(window->pos(), QPoint(196, 129));
    EXPECT_EQ(window->Scroller(), nullptr);
    // The usual place off the bottom edge: moved up, whole.
    window->FitOnScreen(QRect(0, 0, 1066, 666));
    EXPECT_EQ(window->pos(), QPoint(196, 666 - outer.height()));
    EXPECT_EQ(window->Scroller(), nullptr);

    // Smaller than the window (a 1366 x 768 screen at a scale factor of 2):
    // the window fills it and every control can be scrolled into sight.
    const QRect small(0, 0, 683, 384);
    window->FitOnScreen(small);
    ASSERT_NE(window->Scroller(), nullptr);
    EXPECT_EQ(window->pos(), QPoint(0, 0));
    EXPECT_TRUE(small.contains(window->frameGeometry())) << window->frameGeometry().width();
    QApplication::processEvents();
    for (const char* name : {"Button1", "Button6", "Button8", "Button10", "CheckBoxP3", "Edit3y", "Edit4x"}) {
        QWidget* control = Child<QWidget>(name);
        window->Scroller()->ensureWidgetVisible(control, 0, 0);
        const QRect shown(control->mapTo(window.get(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(window->rect().contains(shown)) << name;
    }
    // The controls work as before, and the views keep their sizes.
    EXPECT_EQ(window->View(3)->size(), QSize(260, 281));
    Child<QPushButton>("Button10")->click();
    EXPECT_EQ(Child<QGroupBox>("GroupBox2")->width(), 769);
    // The Tab path is the layout's own, whatever the reparenting did.
    Child<QWidget>("Edit4y")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "Button8");
    window->SetText(Field::Edit5, "15");
    window->SetText(Field::MaskEdit1, "19");
    window->SetText(Field::MaskEdit2, "30");
    Child<QPushButton>("Button10")->click();
    QTest::keyClick(Child<QWidget>("MaskEdit2"), Qt::Key_Return);
    EXPECT_EQ(Text(Field::MaskEdit2), "45") << "Enter still presses the default button";
}

TEST_F(MainWindowTest, InfoAndScaleButtonsShowTheirWindows) {
    Open();
    AboutBox about(window.get());
    int scaleShown = 0;
    window->SetScaleWindow([&] { ++scaleShown; });
    window->SetAboutWindow([&] { about.ShowNonModal(); });
    Child<QPushButton>("Button7")->click();
    EXPECT_EQ(scaleShown, 1);
    Child<QPushButton>("Button9")->click();
    EXPECT_TRUE(about.isVisible());
    EXPECT_FALSE(about.isModal());
    EXPECT_EQ(about.windowTitle(), "O programie");
    QStringList texts;
    for (const QLabel* label : about.findChildren<QLabel*>())
        texts << label->text();
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains("Nazwa produktu: Siatkomir"));
    EXPECT_TRUE(all.contains("Wersja: "));
    EXPECT_TRUE(all.contains("autorzy Siatkomira"));
    auto* close = about.findChild<QPushButton*>();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text(), "Zamknij");
    close->click();
    EXPECT_FALSE(about.isVisible());
}

// ---- The error handler ----

TEST(ErrorHandlerTest, ApplicationTitleIsTheExecutableNameCapitalised) {
    const std::pair<const char*, const char*> cases[] = {
        {"MAPY.EXE", "Mapy"},
        // The first character stays as it is.
        {"/usr/local/bin/siatkomir", "siatkomir"},
        {"/opt/a.b/SIATKOMIR.bin.old", "Siatkomir"},
        {"./ŻUBR", "Żubr"},
        {"", ""},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(ApplicationTitleFor(path), title) << path;
}

TEST(ErrorHandlerTest, FullStopIsAddedAfterCharactersAboveIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bitmap image is not valid", "Bitmap image is not valid."},
        {"Unknown picture file extension (.tif)", "Unknown picture file extension (.tif)"},
        {"Cannot open file /a/b.jpg", "Cannot open file /a/b.jpg."},
        {"Already a sentence.", "Already a sentence."},
        {"ends in a dash -", "ends in a dash -"},
        {"ends in a slash /", "ends in a slash /."},
        {"zażółć", "zażółć."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(DisplayedMessage(message), shown) << message;
}

TEST(ErrorHandlerTest, GuardedShowsTheErrorAndGoesOn) {
    std::vector<std::string> shown;
    SetErrorSink([&](const std::string& text) { shown.push_back(text); });
    bool after = false;
    EXPECT_FALSE(Guarded([&] {
        throw AppError("Icon image is not valid");
        after = true;
    }));
    EXPECT_TRUE(Guarded([] {}));
    SetErrorSink({});
    EXPECT_FALSE(after);
    EXPECT_EQ(shown, std::vector<std::string>{"Icon image is not valid."});
}

// Running out of memory reads as such, with what was being done, never as the
// C++ library's «std::bad_alloc.»; other errors keep their own text.
TEST(ErrorHandlerTest, OutOfMemorySaysWhatWasBeingDone) {
    std::vector<std::string> shown;
    SetErrorSink([&](const std::string& text) { shown.push_back(text); });
    EXPECT_FALSE(Guarded([] { throw std::bad_alloc(); }));
    EXPECT_FALSE(Guarded([] { throw std::bad_alloc(); }, "loading the picture"));
    EXPECT_FALSE(Guarded([] { throw AppError("Out of memory while reading the template pusty.map"); }));
    EXPECT_FALSE(Guarded([] { throw AppError("Stream write error"); }, "saving"));
    SetErrorSink({});
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Out of memory while carrying out the command.",
                         "Out of memory while loading the picture.",
                         "Out of memory while reading the template pusty.map.",
                         "Stream write error.",
                     }));
}

}  // namespace
}  // namespace siatkomir

namespace siatkomir {
namespace {

// ---- Detected frame corners ----

namespace {

constexpr int kSheetWidth = 2400;
constexpr int kSheetHeight = 1700;
// The frame line's centre lines: the corners a calibration records.
const std::array<QPoint, 4> kFrameCorners = {{{150, 130}, {2249, 130}, {2249, 1569}, {150, 1569}}};

// Paper with a 3-pixel frame line through kFrameCorners and a little map
// content inside it; `torn` (1..4) leaves that corner's frame off.
QImage FramedSheet(int torn = 0) {
    QImage image(kSheetWidth, kSheetHeight, QImage::Format_RGB32);
    image.fill(QColor(246, 242, 228));
    QPainter painter(&image);
    const QColor ink(30, 30, 30);
    const QPoint tl = kFrameCorners[0];
    const QPoint br = kFrameCorners[2];
    painter.fillRect(QRect(tl.x() - 1, tl.y() - 1, br.x() - tl.x() + 3, 3), ink);
    painter.fillRect(QRect(tl.x() - 1, br.y() - 1, br.x() - tl.x() + 3, 3), ink);
    painter.fillRect(QRect(tl.x() - 1, tl.y() - 1, 3, br.y() - tl.y() + 3), ink);
    painter.fillRect(QRect(br.x() - 1, tl.y() - 1, 3, br.y() - tl.y() + 3), ink);
    painter.setPen(QPen(QColor(170, 110, 60), 1.5));
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int c = 1; c < 12; ++c) {
        const int y = tl.y() + c * (br.y() - tl.y()) / 12;
        painter.drawLine(QPointF(tl.x() + 40, y), QPointF(br.x() - 40, y + 60));
    }
    if (torn != 0) {
        const QPoint corner = kFrameCorners[torn - 1];
        painter.fillRect(QRect(corner - QPoint(250, 250), QSize(501, 501)), QColor(246, 242, 228));
    }
    return image;
}

}  // namespace

class CornerProposalTest : public MainWindowTest {
protected:
    static const char* Extension(const char* format) {
        return std::strcmp(format, "JPG") == 0    ? "jpg"
               : std::strcmp(format, "PNG") == 0  ? "png"
               : std::strcmp(format, "TIFF") == 0 ? "tif"
                                                  : "bmp";
    }

    // A window with a template and fields a save can use, and the sheet
    // loaded; waits until all four corners were searched.
    void OpenWithSheet(const QImage& sheet, const char* format = "JPG") {
        testing::WriteNumberedTemplate(dir.path() / "pusty.map");
        std::filesystem::create_directories(dir.path() / "config");
        WriteBytes(SettingsPath(), "CheckBox1=0\r\nCheckBox2=0\r\nCheckBox3=0\r\n");
        Open(dir / "pusty.map");
        for (const auto& [field, text] : {std::pair{Field::MaskEdit1, "18"},
                                          {Field::MaskEdit2, "0"},
                                          {Field::MaskEdit3, "51"},
                                          {Field::MaskEdit4, "0"},
                                          {Field::Edit5, "15"},
                                          {Field::Edit6, "10"}})
            window->SetText(field, text);
        std::filesystem::create_directories(dir.path() / "scans");
        scan = Q(dir / (std::string("scans/M-34-037-A.") + Extension(format)));
        if (std::strcmp(format, "TIFF") == 0) {
            // Tiled, so that the corner regions are read first.
            const testing::RawPicture raw =
                testing::MakeRaw(sheet.width(), sheet.height(), 3, 8, [&](int x, int y, int s) {
                    const QRgb c = sheet.pixel(x, y);
                    return static_cast<unsigned>(s == 0 ? qRed(c) : s == 1 ? qGreen(c) : qBlue(c));
                });
            WriteBytes(scan.toStdString(),
                       testing::EncodeTiff(raw, {.Compression = COMPRESSION_LZW, .TileWidth = 256, .TileHeight = 256}));
        } else {
            ASSERT_TRUE(sheet.save(scan, format, 95));
        }
        Load(scan);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Session().Detection().Finished(); }, 20000));
        WaitForWholePicture();
        // The tick after a load frees the corners; proposals stay proposals.
        window->Timer1Timer();
        requests.clear();
    }

    std::string MapFile() const { return ReadBytes(dir.path() / "scans/M-34-037-A.map"); }

    QString scan;
};

TEST_F(CornerProposalTest, ProposalsAppearAfterTheLoadAndAreNotFixedByThemselves) {
    for (const char* format : {"JPG", "BMP", "PNG", "TIFF"}) {
        SCOPED_TRACE(format);
        OpenWithSheet(FramedSheet(), format);
        for (int corner = 1; corner <= 4; ++corner) {
            const std::optional<QPointF> proposal = window->View(corner)->Picture()->Proposal();
            ASSERT_TRUE(proposal.has_value()) << corner;
            EXPECT_EQ(QPoint(std::lround(proposal->x()), std::lround(proposal->y())), kFrameCorners[corner - 1]);
            EXPECT_FALSE(window->Checked(CornerFlag(corner)));
            EXPECT_FALSE(window->View(corner)->Picture()->Fixed().has_value());
        }
        window.reset();
    }
}

TEST_F(CornerProposalTest, CtrlEnterFixesTheFreeCornersAtTheirProposalsAndSavesAndGoesOn) {
    OpenWithSheet(FramedSheet());
    // A corner fixed by hand keeps its place.
    window->View(2)->ensureVisible(2240, 140);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, At(2, 2240, 140));
    ASSERT_TRUE(window->Checked(CornerFlag(2)));
    EXPECT_EQ(window->View(2)->Picture()->Fixed(), QPoint(2240, 140));

    QWidget* field = Child<QWidget>("MaskEdit2");
    field->setFocus();
    // By hand 9 and 10 px off the frame's corner, off the sheet's shape too:
    // the first Ctrl+Enter warns, the second saves.
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "scans/M-34-037-A.map"));
    EXPECT_TRUE(requests.empty());
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);

    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(notices.empty());
    const std::string written = MapFile();
    EXPECT_NE(written.find("MMPXY,1, 150, 130\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("MMPXY,2,2240, 140\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("MMPXY,3,2249,1569\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("MMPXY,4, 150,1569\r\n"), std::string::npos) << written;
    for (int corner = 1; corner <= 4; ++corner) {
        EXPECT_TRUE(window->Checked(CornerFlag(corner)));
        const QPoint fixed = corner == 2 ? QPoint(2240, 140) : kFrameCorners[corner - 1];
        EXPECT_EQ(Text(CornerXField(corner)), std::to_string(fixed.x()));
        EXPECT_EQ(Text(CornerYField(corner)), std::to_string(fixed.y()));
        EXPECT_EQ(window->View(corner)->Picture()->Fixed(), fixed);
    }
    // Then one sheet east and the picture dialog, as Enter does.
    EXPECT_EQ(Text(Field::MaskEdit2), "15");
    EXPECT_EQ(requests.size(), 1u);

    // The keypad's Enter with Ctrl is the same key.
    std::filesystem::remove(dir.path() / "scans/M-34-037-A.map");
    window->Timer1Timer();
    QTest::keyClick(field, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_NE(MapFile().find("MMPXY,2,2249, 130\r\n"), std::string::npos);
}

// A corner declined (its frame torn off): Ctrl+Enter stops there with nothing
// saved and nothing stepped, the view of that corner framed and its magnifier
// on, even where the magnifiers were switched off; a click there finishes the
// corner, and Ctrl+Enter then saves and goes on. Enter alone is as it was.
TEST_F(CornerProposalTest, CtrlEnterStopsAtADeclinedCornerUntilItIsClicked) {
    OpenWithSheet(FramedSheet(3));
    EXPECT_FALSE(window->Session().Detection().ProposalFor(2).found);
    EXPECT_FALSE(window->View(3)->Picture()->Proposal().has_value());
    window->SetMagnifiersEnabled(false);
    QWidget* field = Child<QWidget>("MaskEdit2");
    field->setFocus();
    const auto shown = [&](const std::string& name) { return Child<QWidget>(name.c_str())->isVisibleTo(window.get()); };
    for (int press = 1; press <= 2; ++press) {
        SCOPED_TRACE(press);
        QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
        EXPECT_TRUE(notices.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "scans/M-34-037-A.map"));
        EXPECT_EQ(Text(Field::MaskEdit2), "0");
        EXPECT_TRUE(requests.empty());
        for (int corner = 1; corner <= 4; ++corner) {
            EXPECT_EQ(window->Checked(CornerFlag(corner)), corner != 3) << corner;
            EXPECT_EQ(shown("StopMark" + std::to_string(corner)), corner == 3) << corner;
            EXPECT_EQ(window->MagnifierOf(corner)->isVisible(), corner == 3) << corner;
        }
        ASSERT_TRUE(shown("StopNotice"));
        EXPECT_TRUE(Child<QLabel>("StopNotice")->text().contains(QStringLiteral("prawy dolny")));
    }
    // The mouse over the view leaves the mark; the click fixes the corner.
    window->View(3)->ensureVisible(kFrameCorners[2].x(), kFrameCorners[2].y());
    QTest::mouseMove(window->windowHandle(), At(3, kFrameCorners[2].x() - 20, kFrameCorners[2].y() - 20));
    EXPECT_TRUE(shown("StopMark3"));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, At(3, kFrameCorners[2].x(), kFrameCorners[2].y()));
    EXPECT_TRUE(window->Checked(CornerFlag(3)));
    EXPECT_FALSE(shown("StopMark3"));
    EXPECT_FALSE(shown("StopNotice"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_NE(MapFile().find("MMPXY,3,2249,1569\r\n"), std::string::npos);
    EXPECT_EQ(Text(Field::MaskEdit2), "15");
    EXPECT_EQ(requests.size(), 1u);

    // Enter with a corner free refuses the save and steps on, as it always has.
    std::filesystem::remove(dir.path() / "scans/M-34-037-A.map");
    requests.clear();
    window->Timer1Timer();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(notices, std::vector<std::string>{"Najpierw oznacz wszystkie punkty."});
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "scans/M-34-037-A.map"));
    EXPECT_EQ(Text(Field::MaskEdit2), "30");
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_FALSE(shown("StopNotice"));
}

// The next scan of the same size is decoded into the memory of the one before.
// Rows a cut JPEG never reaches, or a PNG's past the damage, keep the old
// scan's pixels there (the views draw them grey); no proposal may come from
// them.
TEST_F(CornerProposalTest, ACutScanAfterAWholeOneOfItsSizeGetsNoProposalFromTheOldPixels) {
    // Paper with map content but no frame; its file is cut in half.
    QImage unframed(kSheetWidth, kSheetHeight, QImage::Format_RGB32);
    unframed.fill(QColor(246, 242, 228));
    {
        QPainter painter(&unframed);
        painter.setPen(QPen(QColor(170, 110, 60), 1.5));
        for (int y = 100; y < kSheetHeight; y += 90)
            painter.drawLine(QPointF(300, y), QPointF(2100, y + 60));
    }
    for (const char* format : {"JPG", "PNG"}) {
        SCOPED_TRACE(format);
        OpenWithSheet(FramedSheet(), format);
        for (int corner = 0; corner < 4; ++corner)
            ASSERT_TRUE(window->Session().Detection().ProposalFor(corner).found) << corner;
        const uchar* memory = window->Session().Picture().constBits();
        const QString cut = Q(dir / (std::string("scans/M-34-037-B.") + Extension(format)));
        ASSERT_TRUE(unframed.save(cut, format, 95));
        std::string bytes = ReadBytes(cut.toStdString());
        bytes.resize(bytes.size() / 2);
        WriteBytes(cut.toStdString(), bytes);

        Load(cut);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->Session().Detection().Finished(); }, 20000));
        WaitForWholePicture();
        ASSERT_EQ(window->Session().Picture().constBits(), memory) << "the memory was not reused: nothing shown here";
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].rfind("JPEG error #", 0) == 0 || errors[0] == "PNG image is not valid.") << errors[0];
        for (int corner = 1; corner <= 4; ++corner) {
            EXPECT_FALSE(window->Session().Detection().ProposalFor(corner - 1).found) << corner;
            EXPECT_FALSE(window->View(corner)->Picture()->Proposal().has_value()) << corner;
        }
        window.reset();
        errors.clear();
    }
}

TEST_F(CornerProposalTest, ShiftClickFixesTheFrameCornerNearTheClickAndOtherClicksThePixel) {
    OpenWithSheet(FramedSheet(), "BMP");
    const QPoint near = kFrameCorners[0] + QPoint(14, -9);
    window->View(1)->ensureVisible(near.x(), near.y());
    struct Case {
        Qt::KeyboardModifiers Modifiers;
        QPoint Fixed;
    };
    for (const Case& c :
         {Case{Qt::ShiftModifier, kFrameCorners[0]}, Case{Qt::NoModifier, near}, Case{Qt::ControlModifier, near},
          Case{Qt::ShiftModifier | Qt::ControlModifier, near}, Case{Qt::AltModifier, near}}) {
        SCOPED_TRACE(c.Modifiers.toInt());
        window->Timer1Timer();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, c.Modifiers, At(1, near.x(), near.y()));
        EXPECT_TRUE(window->Checked(CornerFlag(1)));
        EXPECT_EQ(Text(Field::Edit1x), std::to_string(c.Fixed.x()));
        EXPECT_EQ(Text(Field::Edit1y), std::to_string(c.Fixed.y()));
        EXPECT_EQ(window->View(1)->Picture()->Fixed(), c.Fixed);
    }
    // A picture without a frame: the clicked pixel.
    Load(SavePicture("plain.bmp", 400, 300));
    window->Timer1Timer();
    window->View(1)->ensureVisible(20, 30);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::ShiftModifier, At(1, 20, 30));
    EXPECT_EQ(Text(Field::Edit1x), "20");
    EXPECT_EQ(Text(Field::Edit1y), "30");
}

TEST_F(CornerProposalTest, MovingTheMouseOverAViewRepaintsNothing) {
    OpenWithSheet(FramedSheet(), "BMP");
    QTest::qWait(50);
    int paints = 0;
    PictureView* picture = window->View(1)->Picture();
    QObject::connect(picture, &PictureView::Painted, picture, [&](bool) { ++paints; });
    for (int step = 0; step < 20; ++step) {
        QTest::mouseMove(window->windowHandle(), At(1, 100 + step, 100 + step));
        QCoreApplication::processEvents();
    }
    QTest::qWait(50);
    EXPECT_EQ(Text(Field::Edit1x), "119");
    EXPECT_EQ(paints, 0);
    // Fixing a corner repaints the mark's small area only.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, At(1, 119, 119));
    EXPECT_EQ(picture->Fixed(), QPoint(119, 119));
}

}  // namespace
}  // namespace siatkomir
