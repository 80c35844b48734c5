// The scale window, driven headless: handlers called directly where only the
// arithmetic matters, real mouse events and menu clicks where the wiring does.
#include "ui/metry.h"

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.h"
#include "ui/error_handler.h"

namespace siatkomir {

// GoogleTest finds this overload by argument-dependent lookup, so it must stand in the enclosing
// namespace; inside the unnamed one below it would be missed and failed comparisons would print
// raw bytes.
void PrintTo(const PixelPos& point, std::ostream* os) {
    *os << "(" << point.X << ", " << point.Y << ")";
}

namespace {

// Searches the whole object tree below `parent` for a child matching both the type and the object
// name. A missing child throws, which GoogleTest reports as a failure of the running test, so
// callers can use the pointer without a null check.
template <typename T>
T* Child(QObject& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child) throw std::runtime_error(std::string("no child ") + name);
    return child;
}

std::string Text(QWidget& window, const char* field) {
    return Child<QLineEdit>(window, field)->text().toStdString();
}

// The index relies on findChildren returning the direct children in the order they were added to
// the group, so item 0 is "500 m" and item 7 "50 km". An index past the end throws; a negative one
// is not checked, so callers must pass 0 or more.
QRadioButton* DistanceItem(QWidget& window, int item) {
    const auto items = Child<QGroupBox>(window, "RadioGroup1")->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    if (item >= items.size()) throw std::runtime_error("no such distance item");
    return items[item];
}

// On the radio's mark: Qt takes a click only on the mark and its caption.
void ChooseDistance(QWidget& window, int item) {
    QRadioButton* radio = DistanceItem(window, item);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(radio->height() / 2, radio->height() / 2));
}

// The fill is needed because a new QImage holds uninitialised pixels. One uniform colour lets a
// test recognise a picture by any single pixel.
QImage FilledPicture(int width, int height, QColor colour) {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    return picture;
}

// A release of the right button on `point`, as the user does before using the menu.
void Mark(MetryWindow& window, PixelPos point) {
    window.Image1MouseUp(Qt::RightButton, Qt::NoModifier, point.X, point.Y);
}

// Each menu handler takes whatever point was released last, so every Mark must come directly
// before its own handler. The start goes first because choosing the end point is what computes the
// result.
void Measure(MetryWindow& window, PixelPos start, PixelPos end) {
    Mark(window, start);
    window.Punktpocztkowy1Click();
    Mark(window, end);
    window.PunktKocowy1Click();
}

// Holds one window together with everything its callbacks touch: the path it reads, the text that
// OK delivers and the errors it reports. Tests change these members to play the main window's part
// and inspect them afterwards.
class MetryWindowTest : public ::testing::Test {
protected:
    MetryWindowTest() {
        SetErrorSink([this](const std::string& text) { shown_.push_back(text); });
    }
    // The sink captures `this`, so it has to be replaced before the fixture goes away. This body
    // runs before the members are destroyed, so nothing reported while the window is torn down can
    // reach a dead `shown_`.
    ~MetryWindowTest() override { SetErrorSink({}); }

    // Each call builds a new window and destroys the former one, so references from an earlier
    // call dangle. The other fixture members, among them `imagePath_`, `pathReads_` and `shown_`,
    // carry over.
    MetryWindow& Window(char decimalSeparator = '.') {
        window_ = std::make_unique<MetryWindow>(
            [this] {
                // Counting the reads shows how often the window loaded its picture, since it asks
                // for the path when it is about to load.
                ++pathReads_;
                return imagePath_;
            },
            [this](const std::string& text) { editMM1B_ = text; }, decimalSeparator);
        return *window_;
    }

    // Shows the window on a picture of the given size, shared as the main window would.
    MetryWindow& ShownWindowWithPicture(int width, int height) {
        MetryWindow& window = Window();
        // The file has to exist even though the shared copy is what gets displayed. It is
        // deliberately 10 by 10, so the size of Image1 tells whether the shared picture or the
        // file was used.
        imagePath_ = WriteBitmap("sheet.bmp", FilledPicture(10, 10, Qt::white));
        const QImage picture = FilledPicture(width, height, Qt::darkGreen);
        const std::string sharedPath = imagePath_;
        // Answers for this one path only. A test that later points `imagePath_` at another file
        // gets nullopt here, and the window then reads that file itself.
        window.SetSharedPicture([picture, sharedPath](const std::string& path) {
            return path == sharedPath ? std::optional<QImage>(picture) : std::nullopt;
        });
        window.show();
        // Tests that send events through the native window need it to be exposed first; on a
        // timeout the throw stops the test here instead of letting later checks fail confusingly.
        if (!QTest::qWaitForWindowExposed(&window)) throw std::runtime_error("not exposed");
        return window;
    }

    std::string WriteBitmap(const char* name, const QImage& picture) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        if (!picture.save(path, "BMP")) throw std::runtime_error("cannot write the bitmap");
        return path.toStdString();
    }

    // Fires the action without opening the menu, so it also serves windows that were never shown.
    // Window() must have been called before, as `window_` is dereferenced unchecked.
    void Trigger(const char* menuItem) { Child<QAction>(*window_, menuItem)->trigger(); }

    QTemporaryDir dir_;
    std::string imagePath_;
    int pathReads_ = 0;
    // Empty until OK is pressed, so a callback that never came differs from one that delivered an
    // empty string.
    std::optional<std::string> editMM1B_;
    std::vector<std::string> shown_;
    // Declared last so that it is destroyed first: its callbacks refer to the members above, which
    // must outlive it.
    std::unique_ptr<MetryWindow> window_;
};

TEST_F(MetryWindowTest, ControlsAreLaidOutAsDesigned) {
    EXPECT_TRUE(Window().isHidden());
    // The picture is given the size Image1 has without one, 529 by 321, so the geometry expected
    // below holds although Image1 takes the size of whatever is loaded.
    MetryWindow& window = ShownWindowWithPicture(529, 321);
    EXPECT_EQ(window.objectName(), "F_metry");
    EXPECT_EQ(window.windowTitle(), "Parametr MM1B (metry na pixel)");

    struct Placed {
        const char* name;
        QRect geometry;
    };
    for (const Placed& control : {
             Placed{"RadioGroup1", {0, 432, 265, 129}},
             Placed{"Edit1", {568, 432, 121, 21}},
             Placed{"Edit2", {568, 456, 121, 21}},
             Placed{"Edit3", {568, 480, 121, 21}},
             Placed{"Button1", {584, 520, 75, 25}},
             Placed{"Image1", {0, 0, 529, 321}},
         }) {
        SCOPED_TRACE(control.name);
        EXPECT_EQ(Child<QWidget>(window, control.name)->geometry(), control.geometry);
    }
    for (const char* field : {"Edit1", "Edit2", "Edit3"}) {
        SCOPED_TRACE(field);
        EXPECT_FALSE(Child<QLineEdit>(window, field)->isEnabled());
        EXPECT_EQ(Text(window, field), "");
    }
    EXPECT_EQ(Child<QPushButton>(window, "Button1")->text(), "OK");
    EXPECT_EQ(Child<QWidget>(window, "Image1")->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(Child<QGroupBox>(window, "RadioGroup1")->title(), "Wskaż odległość na mapie");

    // Items 0..3 fill the first column, 4..7 the second, side by side.
    const QStringList captions{"500 m", "1 km", "2 km", "4 km", "8 km", "10 km", "20 km", "50 km"};
    for (int item = 0; item < captions.size(); ++item) {
        SCOPED_TRACE(item);
        const QRadioButton* radio = DistanceItem(window, item);
        EXPECT_EQ(radio->text(), captions[item]);
        // Item 3, "4 km", is the initial choice, which is why DistanceMetres() gives 4000 further
        // down and why tests that choose nothing divide 4000 by the pixel length.
        EXPECT_EQ(radio->isChecked(), item == 3);
        if (item < 4) {
            const QRadioButton* beside = DistanceItem(window, item + 4);
            EXPECT_EQ(radio->geometry().top(), beside->geometry().top());
            EXPECT_LT(radio->geometry().right(), beside->geometry().left());
            if (item > 0) {
                EXPECT_GT(radio->geometry().top(), DistanceItem(window, item - 1)->geometry().top());
            }
        }
    }
    EXPECT_EQ(window.DistanceMetres(), 4000);

    const auto menuItems = Child<QMenu>(window, "PopupMenu1")->actions();
    ASSERT_EQ(menuItems.size(), 2);
    EXPECT_EQ(menuItems[0]->objectName(), "Punktpocztkowy1");
    EXPECT_EQ(menuItems[0]->text(), "Punkt początkowy");
    EXPECT_EQ(menuItems[1]->objectName(), "PunktKocowy1");
    EXPECT_EQ(menuItems[1]->text(), "Punkt Końcowy");
}

TEST_F(MetryWindowTest, TabGoesThroughTheDistancesTheFieldsAndOk) {
    MetryWindow& window = Window();
    std::vector<QWidget*> expected;
    for (int item = 0; item < 8; ++item)
        expected.push_back(DistanceItem(window, item));
    for (const char* name : {"Edit1", "Edit2", "Edit3", "Button1"})
        expected.push_back(Child<QWidget>(window, name));
    // Twelve widgets make eleven neighbouring pairs. The focus chain is a ring, so what follows
    // Button1 is left unchecked.
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i]->nextInFocusChain(), expected[i + 1]);
    }
    EXPECT_EQ(Child<QWidget>(window, "ScrollBox1")->focusPolicy(), Qt::NoFocus);
}

TEST_F(MetryWindowTest, OpensAtItsPlaceAndKeepsTheScrollAreaAlongTheTop) {
    MetryWindow& window = ShownWindowWithPicture(100, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.frameGeometry(), QRect(212, 112, 804, 600));
    auto* scrollBox = Child<QScrollArea>(window, "ScrollBox1");
    EXPECT_EQ(scrollBox->geometry(), QRect(0, 0, window.width(), 425));

    // Only the width of the scroll area follows the window: it grows to 1000 while the height
    // stays 425, and the controls below keep their places.
    window.resize(1000, 700);
    EXPECT_EQ(scrollBox->geometry(), QRect(0, 0, 1000, 425));
    EXPECT_EQ(Child<QWidget>(window, "Button1")->geometry(), QRect(584, 520, 75, 25));
}

TEST_F(MetryWindowTest, ComputesMetresPerPixel) {
    struct Case {
        const char* why;
        PixelPos start, end;
        int distanceItem;
        char separator;
        const char* edit1;
        const char* edit2;
        const char* edit3;
    };
    // The result is metres divided by L, the square root of S = dx² + dy². For "plain", dx = 1200
    // and dy = 900 give L = 1500, and 4000 / 1500 prints with 15 significant digits. For (1000,
    // 1), L is about 1000.0005, but as a 32-bit float it becomes 1000.00048828125, hence
    // 3.99999804687595 and not 3.999998. In the last S case the squares 1.6e9 and 0.9e9 each fit a
    // signed 32-bit integer while their sum, 2.5e9, does not; L is still 50000.
    const Case cases[] = {
        {"plain", {250, 80}, {1450, 980}, 3, '.', "250;80", "1450;980", "2.66666666666667"},
        {"L rounded to 32 bits", {0, 0}, {1000, 1}, 3, '.', "0;0", "1000;1", "3.99999804687595"},
        {"whole result", {100, 100}, {400, 500}, 0, '.', "100;100", "400;500", "1"},
        {"vertical, 50 km", {10, 20}, {10, 520}, 7, '.', "10;20", "10;520", "100"},
        {"end before start", {1450, 980}, {250, 80}, 3, '.', "1450;980", "250;80", "2.66666666666667"},
        {"S beyond 32 bits on one axis", {0, 0}, {50000, 0}, 7, '.', "0;0", "50000;0", "1"},
        {"S beyond 32 bits from a negative start", {-20000, 0}, {20000, 30000}, 7, '.', "-20000;0", "20000;30000", "1"},
        {"regional comma", {250, 80}, {1450, 980}, 3, ',', "250;80", "1450;980", "2,66666666666667"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new window for each case, so that no field or point left by the previous case can
        // satisfy the checks.
        MetryWindow& window = Window(c.separator);
        // The distance must be set before Measure, because it is read when the end point is
        // chosen.
        DistanceItem(window, c.distanceItem)->click();
        Measure(window, c.start, c.end);
        EXPECT_EQ(window.StartPoint(), c.start);
        EXPECT_EQ(window.EndPoint(), c.end);
        EXPECT_EQ(Text(window, "Edit1"), c.edit1);
        EXPECT_EQ(Text(window, "Edit2"), c.edit2);
        EXPECT_EQ(Text(window, "Edit3"), c.edit3);
    }
}

TEST_F(MetryWindowTest, EveryDistanceItemSetsItsMetres) {
    MetryWindow& window = Window();
    const int metres[] = {500, 1000, 2000, 4000, 8000, 10000, 20000, 50000};
    // From the last item down, so that item 3, chosen at start, is really chosen again.
    for (int item = 7; item >= 0; --item) {
        SCOPED_TRACE(item);
        ChooseDistance(window, item);
        EXPECT_EQ(window.DistanceMetres(), metres[item]);
    }
}

TEST_F(MetryWindowTest, TheLastReleaseOfAnyButtonIsWhatTheMenuTakes) {
    MetryWindow& window = ShownWindowWithPicture(800, 600);
    auto* image = Child<QWidget>(window, "Image1");
    auto* menu = Child<QMenu>(window, "PopupMenu1");
    // ASSERT_TRUE leaves just this lambda, not the test around it, so after a failure here the
    // checks that follow still run.
    const auto choose = [&](const char* item) {
        ASSERT_TRUE(menu->isVisible());
        QAction* action = Child<QAction>(window, item);
        // Clicks the entry inside the open popup, which proves the whole path from the
        // right-button release through the menu to the handler.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        EXPECT_FALSE(menu->isVisible());
    };

    // A left click with Shift is recorded like any other release but must not open the menu.
    QTest::mouseClick(image, Qt::LeftButton, Qt::ShiftModifier, QPoint(700, 500));
    EXPECT_EQ(window.LastClick(), PixelPos(700, 500));
    EXPECT_FALSE(menu->isVisible());
    QTest::mouseClick(image, Qt::RightButton, {}, QPoint(100, 100));
    choose("Punktpocztkowy1");
    EXPECT_EQ(Text(window, "Edit1"), "100;100");

    // The middle-button release replaces the recorded point without disturbing the start point
    // already taken; the right-button release that follows then replaces it in turn.
    QTest::mouseClick(image, Qt::MiddleButton, {}, QPoint(5, 5));
    EXPECT_EQ(window.LastClick(), PixelPos(5, 5));
    QTest::mouseClick(image, Qt::RightButton, {}, QPoint(400, 500));
    choose("PunktKocowy1");
    EXPECT_EQ(Text(window, "Edit2"), "400;500");
    // From (100, 100) to (400, 500) the length is 500 pixels, and 4000 / 500 = 8.
    EXPECT_EQ(Text(window, "Edit3"), "8");
    EXPECT_TRUE(shown_.empty());
}

TEST_F(MetryWindowTest, PositionsArePicturePixelsWhateverTheScroll) {
    MetryWindow& window = ShownWindowWithPicture(2000, 1500);
    auto* scrollBox = Child<QScrollArea>(window, "ScrollBox1");
    scrollBox->horizontalScrollBar()->setValue(300);
    scrollBox->verticalScrollBar()->setValue(200);
    // A scroll bar clamps its value to its range. Should the picture fit too well to scroll this
    // far, the test stops here rather than failing on a wrong position.
    ASSERT_EQ(scrollBox->horizontalScrollBar()->value(), 300);
    ASSERT_EQ(scrollBox->verticalScrollBar()->value(), 200);

    // Picture pixel (400, 300) is now 100 pixels right of and below the visible corner.
    const QPoint inWindow = scrollBox->viewport()->mapTo(&window, QPoint(100, 100));
    // Sent to the native window, not to Image1, so Qt itself has to find the widget under the
    // point and convert the coordinates: 300 + 100 and 200 + 100.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow);
    EXPECT_EQ(window.LastClick(), PixelPos(400, 300));
}

TEST_F(MetryWindowTest, AReleaseOutsideThePictureGivesNegativeCoordinates) {
    MetryWindow& window = ShownWindowWithPicture(800, 600);
    auto* image = Child<QWidget>(window, "Image1");
    QWindow* handle = window.windowHandle();
    // The press on the picture makes Image1 grab the mouse, so the release 12 pixels left of its
    // edge is still delivered to it, with x = -12. The handler keeps that value without clamping
    // it to the picture.
    QTest::mousePress(handle, Qt::LeftButton, {}, image->mapTo(&window, QPoint(5, 40)));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, image->mapTo(&window, QPoint(-12, 40)));
    Trigger("Punktpocztkowy1");
    EXPECT_EQ(Text(window, "Edit1"), "-12;40");
}

TEST_F(MetryWindowTest, CoincidingPointsReportDivisionByZeroAndKeepTheResult) {
    MetryWindow& window = Window();
    // The very first use: no release yet, both points (0, 0).
    Trigger("PunktKocowy1");
    EXPECT_EQ(shown_, std::vector<std::string>{"Floating point division by zero."});
    // The end point is stored and shown before the division, so Edit2 is filled although Edit3
    // stays empty.
    EXPECT_EQ(Text(window, "Edit2"), "0;0");
    EXPECT_EQ(Text(window, "Edit3"), "");

    Measure(window, {250, 80}, {1450, 980});
    ASSERT_EQ(Text(window, "Edit3"), "2.66666666666667");
    // Start point taken from the last release, end point chosen with no release in between.
    shown_.clear();
    // The last release is still Measure's end point (1450, 980), so both actions take the same
    // point and the length is 0.
    Trigger("Punktpocztkowy1");
    Trigger("PunktKocowy1");
    EXPECT_EQ(shown_, std::vector<std::string>{"Floating point division by zero."});
    EXPECT_EQ(window.EndPoint(), PixelPos(1450, 980));
    EXPECT_EQ(Text(window, "Edit1"), "1450;980");
    EXPECT_EQ(Text(window, "Edit2"), "1450;980");
    // The failed division leaves the earlier result in Edit3, even though the two fields above it
    // now show the same point.
    EXPECT_EQ(Text(window, "Edit3"), "2.66666666666667");
}

TEST_F(MetryWindowTest, ADistanceChosenLaterCountsOnlyAtTheNextEndPoint) {
    MetryWindow& window = Window();
    Measure(window, {250, 80}, {1450, 980});
    ASSERT_EQ(Text(window, "Edit3"), "2.66666666666667");

    ChooseDistance(window, 4);  // "8 km"
    EXPECT_EQ(window.DistanceMetres(), 8000);
    EXPECT_EQ(Text(window, "Edit3"), "2.66666666666667");

    Mark(window, {1450, 980});
    Trigger("PunktKocowy1");
    // The start point is still (250, 80), so the length stays 1500 and 8000 / 1500 gives the new
    // value.
    EXPECT_EQ(Text(window, "Edit3"), "5.33333333333333");
}

TEST_F(MetryWindowTest, OkCarriesEdit3AsItIsAndHides) {
    {
        SCOPED_TRACE("nothing computed yet");
        MetryWindow& window = ShownWindowWithPicture(100, 100);
        // A value set beforehand shows that OK overwrites it with the empty Edit3 instead of
        // skipping the callback when nothing was computed.
        editMM1B_ = "0.5";
        QTest::mouseClick(Child<QPushButton>(window, "Button1"), Qt::LeftButton);
        EXPECT_EQ(editMM1B_, "");
        EXPECT_FALSE(window.isVisible());
    }
    {
        SCOPED_TRACE("a result with the regional comma");
        MetryWindow& window = Window(',');
        window.show();
        Measure(window, {250, 80}, {1450, 980});
        QTest::mouseClick(Child<QPushButton>(window, "Button1"), Qt::LeftButton);
        // The text travels exactly as displayed, decimal comma included; OK does not convert it to
        // a point.
        EXPECT_EQ(editMM1B_, "2,66666666666667");
        EXPECT_FALSE(window.isVisible());
    }
}

TEST_F(MetryWindowTest, HidingAndShowingKeepsTheMeasurementAndReloadsThePicture) {
    MetryWindow& window = ShownWindowWithPicture(800, 600);
    // One read for the first show. The path is read when the window goes from hidden to visible,
    // which is why the second show() below adds none and the one after OK does.
    EXPECT_EQ(pathReads_, 1);
    EXPECT_EQ(Child<QWidget>(window, "Image1")->size(), QSize(800, 600));

    // Raising a window already shown does not load again.
    window.show();
    window.raise();
    EXPECT_EQ(pathReads_, 1);

    // These points lie partly outside the 800 by 600 picture; the handlers are called directly and
    // accept any coordinates.
    Measure(window, {250, 80}, {1450, 980});
    // Chosen after the measurement, so the state to be kept is deliberately mixed: 8000 metres
    // selected, but a result still computed from 4000. The Mark below likewise moves the last
    // click away from both points.
    ChooseDistance(window, 4);
    Mark(window, {7, 9});
    QTest::mouseClick(Child<QPushButton>(window, "Button1"), Qt::LeftButton);
    ASSERT_FALSE(window.isVisible());

    // Shown again on another image: a new picture, the same measurement.
    imagePath_ = WriteBitmap("other.bmp", FilledPicture(300, 200, Qt::blue));
    window.show();
    EXPECT_EQ(pathReads_, 2);
    // The streamed text is evaluated just when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(shown_.empty()) << shown_.front();
    EXPECT_EQ(Child<QWidget>(window, "Image1")->size(), QSize(300, 200));
    EXPECT_EQ(window.LastClick(), PixelPos(7, 9));
    EXPECT_EQ(window.StartPoint(), PixelPos(250, 80));
    EXPECT_EQ(window.EndPoint(), PixelPos(1450, 980));
    EXPECT_EQ(window.DistanceMetres(), 8000);
    EXPECT_TRUE(DistanceItem(window, 4)->isChecked());
    EXPECT_EQ(Text(window, "Edit1"), "250;80");
    EXPECT_EQ(Text(window, "Edit2"), "1450;980");
    EXPECT_EQ(Text(window, "Edit3"), "2.66666666666667");
}

TEST_F(MetryWindowTest, ShowingBeforeAnyImageReportsTheEmptyExtension) {
    MetryWindow& window = Window();
    window.show();
    // With `imagePath_` still empty there is no extension to put after the dot in the message. The
    // error does not prevent the window from being shown.
    EXPECT_EQ(shown_, std::vector<std::string>{"Unknown picture file extension (.)"});
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Picture().isNull());
    EXPECT_EQ(Child<QWidget>(window, "Image1")->size(), QSize(529, 321));

    // Measuring on the empty area works as usual.
    Measure(window, {100, 100}, {400, 500});
    // The default 4000 metres over a length of 500 pixels; a missing picture plays no part in the
    // arithmetic.
    EXPECT_EQ(Text(window, "Edit3"), "8");
}

TEST_F(MetryWindowTest, AnImageThatCannotBeOpenedKeepsTheFormerPicture) {
    MetryWindow& window = Window();
    const std::string loadedPath = WriteBitmap("L-35-001.bmp", FilledPicture(640, 480, Qt::red));
    // The main window holds a decoded copy of the same file, which is used as long
    // as the file is still there.
    const QImage mainWindowCopy = FilledPicture(640, 480, Qt::red);
    // Captures by reference, so both the path and the picture must stay alive for every show in
    // this test.
    window.SetSharedPicture([&](const std::string& path) {
        return path == loadedPath ? std::optional<QImage>(mainWindowCopy) : std::nullopt;
    });
    // Hiding first is essential, since a window already visible does not load again. Clearing
    // `shown_` leaves each check with the messages of its own attempt.
    const auto showAgain = [&](const std::string& path) {
        window.hide();
        shown_.clear();
        imagePath_ = path;
        window.show();
        EXPECT_TRUE(window.isVisible());
    };

    showAgain(loadedPath);
    ASSERT_TRUE(shown_.empty()) << shown_.front();
    const qint64 former = window.Picture().cacheKey();
    // QImage copies share their data and their cache key until one is modified, so equal keys
    // prove that the window took the main window's copy and did not decode the file. The same key
    // later proves that the former picture was kept.
    EXPECT_EQ(former, mainWindowCopy.cacheKey());

    {
        SCOPED_TRACE("a name typed in the dialog that does not exist");
        const std::string missing = QDir(dir_.path()).filePath("L-35-002.bmp").toStdString();
        showAgain(missing);
        EXPECT_EQ(shown_, std::vector<std::string>{"Cannot open file " + missing + "."});
        EXPECT_EQ(window.Picture().cacheKey(), former);
    }
    {
        SCOPED_TRACE("the image moved into the subfolder after saving");
        ASSERT_TRUE(QDir(dir_.path()).mkdir("gotowe"));
        ASSERT_TRUE(QFile::rename(QString::fromStdString(loadedPath), dir_.filePath("gotowe/L-35-001.bmp")));
        // The lookup would still return a picture for this path, yet opening fails because the
        // file has gone: a shared copy does not stand in for a missing file.
        showAgain(loadedPath);
        EXPECT_EQ(shown_, std::vector<std::string>{"Cannot open file " + loadedPath + "."});
        EXPECT_EQ(window.Picture().cacheKey(), former);
    }
    EXPECT_EQ(Child<QWidget>(window, "Image1")->size(), QSize(640, 480));
}

TEST_F(MetryWindowTest, LoadsTheImageFileWhenNoDecodedCopyIsShared) {
    MetryWindow& window = Window();
    imagePath_ = WriteBitmap("L-35-003.bmp", FilledPicture(320, 240, Qt::blue));
    // Answers nullopt for every path, which forces the window to decode the file itself.
    window.SetSharedPicture([](const std::string&) { return std::nullopt; });
    window.show();
    EXPECT_TRUE(shown_.empty()) << shown_.front();
    EXPECT_EQ(window.Picture().size(), QSize(320, 240));
    // The pixel check confirms that the content came from the file, since an image of the right
    // size alone could be blank.
    EXPECT_EQ(window.Picture().pixelColor(10, 10), QColor(Qt::blue));
    EXPECT_EQ(Child<QWidget>(window, "Image1")->size(), QSize(320, 240));
}

}  // namespace
}  // namespace siatkomir
