// The picture session without a window: a JPEG's rows are announced once each,
// the whole picture after its last rows, a replaced picture's notices never
// arrive, a file that does not load changes nothing, and the frame corners are
// searched as soon as their windows are in.

#include "ui/picture_session.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>

#include <cmath>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expect_error.h"
#include "format_files.h"
#include "temp_dir.h"
#include "whole_picture.h"

namespace siatkomir {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// What the session announced, in order: a range of rows, or (-1, -1) for
// the whole picture decoded.
struct Announcements {
    std::vector<picture::RowRange> Events;
    std::vector<std::string> Damage;

    explicit Announcements(PictureSession& session) {
        QObject::connect(&session, &PictureSession::RowsArrived, [this](int top, int bottom) {
            Events.push_back({top, bottom});
        });
        QObject::connect(&session, &PictureSession::Decoded, [this](const std::string& damage) {
            Events.push_back({-1, -1});
            Damage.push_back(damage);
        });
    }
};

class PictureSessionTest : public ::testing::Test {
protected:
    // Big enough for two decoding threads.
    std::string SaveJpeg(const char* name, QRgb colour, bool cutShort = false) {
        QImage source(2400, 1800, QImage::Format_RGB32);
        source.fill(colour);
        const std::string path = dir / name;
        EXPECT_TRUE(source.save(QString::fromStdString(path), "JPG", 90));
        if (cutShort) {
            std::string bytes = ReadBytes(path);
            bytes.resize(bytes.size() * 2 / 3);
            WriteBytes(path, bytes);
        }
        return path;
    }

    void WaitForWholePicture() { testing::WaitForWholePicture(session); }

    TempDir dir;
    PictureSession session;
};

TEST_F(PictureSessionTest, EveryRowIsAnnouncedOnceAndTheWholePictureLast) {
    const std::string path = SaveJpeg("sheet.jpg", qRgb(40, 160, 60));
    Announcements heard(session);

    EXPECT_EQ(session.Replace(path), "");
    // Nothing is announced within the load: rows come in between handlers.
    EXPECT_TRUE(heard.Events.empty());
    EXPECT_TRUE(session.BeingDecoded());
    EXPECT_EQ(session.Picture().size(), QSize(2400, 1800));
    EXPECT_FALSE(session.Ready().All());
    WaitForWholePicture();

    ASSERT_FALSE(heard.Events.empty());
    EXPECT_EQ(heard.Events.back().Begin, -1);
    std::vector<int> announced(1800, 0);
    for (std::size_t i = 0; i + 1 < heard.Events.size(); ++i) {
        const picture::RowRange rows = heard.Events[i];
        ASSERT_GE(rows.Begin, 0) << "the whole picture before its rows";
        for (int y = rows.Begin; y < rows.End; ++y)
            ++announced.at(y);
    }
    for (int y = 0; y < 1800; ++y)
        ASSERT_EQ(announced[y], 1) << "row " << y;
    EXPECT_EQ(heard.Damage, std::vector<std::string>{""});
    EXPECT_TRUE(session.Ready().All());
    EXPECT_EQ(session.Rows().pixels, session.Picture().constBits());
    EXPECT_EQ(session.Rows().height, 1800);
}

TEST_F(PictureSessionTest, AReplacedPictureIsNeverAnnouncedAndAFailedLoadChangesNothing) {
    const std::string damaged = SaveJpeg("damaged.jpg", qRgb(220, 30, 30), true);
    const std::string good = SaveJpeg("good.jpg", qRgb(30, 30, 220));
    Announcements heard(session);

    // Replaced before any notice of its rows was taken: its damage is never found.
    session.Replace(damaged);
    session.Replace(good);
    const qint64 shown = session.Picture().cacheKey();
    EXPECT_APP_ERROR(session.Replace(dir / "missing.jpg"), "Cannot open file " + dir / "missing.jpg");
    EXPECT_EQ(session.Picture().cacheKey(), shown);
    EXPECT_TRUE(session.BeingDecoded());
    WaitForWholePicture();
    EXPECT_EQ(heard.Damage, std::vector<std::string>{""});
    EXPECT_TRUE(session.PictureFor(good));
    EXPECT_FALSE(session.PictureFor(damaged));

    // Its damage reported with the whole picture, which the scale window is not handed.
    heard.Damage.clear();
    session.Replace(damaged);
    WaitForWholePicture();
    ASSERT_EQ(heard.Damage.size(), 1u);
    EXPECT_EQ(heard.Damage[0].rfind("JPEG error #", 0), 0u) << heard.Damage[0];
    EXPECT_FALSE(session.PictureFor(damaged));
    // The rows after the cut are final but were never written: the views
    // draw them in the pending fill, from the first row the data missed to
    // the bottom.
    EXPECT_TRUE(session.Ready().All());
    EXPECT_TRUE(session.Ready().Covers(0, 1800));
    std::vector<std::pair<int, int>> pending;
    session.Ready().Split(
        0, 1800, [](int, int) {}, [&](int top, int bottom) { pending.emplace_back(top, bottom); });
    ASSERT_FALSE(pending.empty());
    EXPECT_GT(pending.front().first, 0);
    EXPECT_EQ(pending.back().second, 1800);
}

// A TIFF in tiles and a PNG: the regions are asked for the new size, every
// row is announced, the pixels are the file's, and damage comes once with the
// whole picture.
TEST_F(PictureSessionTest, TiffAndPngArriveLikeAJpegAndAskTheViewsRegions) {
    const testing::RawPicture raw = testing::MakeRaw(900, 700, 3, 8, [](int x, int y, int s) {
        return static_cast<unsigned>(s == 0 ? x : s == 1 ? y : x + y) & 0xff;
    });
    const std::string tiled = testing::EncodeTiff(
        raw, {.Compression = COMPRESSION_LZW, .TileWidth = 64, .TileHeight = 64, .HeaderFirst = true});
    const std::string png = testing::EncodePng(raw);
    WriteBytes(dir / "sheet.tif", tiled);
    WriteBytes(dir / "sheet.png", png);
    WriteBytes(dir / "cut.tif", tiled.substr(0, tiled.size() * 2 / 3));
    WriteBytes(dir / "cut.png", png.substr(0, png.size() * 2 / 3));
    std::vector<QSize> asked;
    session.SetFirstRegions([&](QSize size) {
        asked.push_back(size);
        return std::vector<QRect>{QRect(800, 600, 100, 100)};
    });

    for (const char* name : {"sheet.tif", "sheet.png"}) {
        SCOPED_TRACE(name);
        Announcements heard(session);
        EXPECT_EQ(session.Replace(dir / name), "");
        EXPECT_TRUE(session.BeingDecoded());
        WaitForWholePicture();
        ASSERT_FALSE(heard.Events.empty());
        EXPECT_EQ(heard.Events.back().Begin, -1);
        std::vector<int> announced(700, 0);
        for (std::size_t i = 0; i + 1 < heard.Events.size(); ++i)
            for (int y = heard.Events[i].Begin; y < heard.Events[i].End; ++y)
                ++announced.at(y);
        for (int y = 0; y < 700; ++y)
            ASSERT_GE(announced[y], 1) << "row " << y;
        EXPECT_EQ(heard.Damage, std::vector<std::string>{""});
        EXPECT_TRUE(session.Ready().All());
        const std::optional<QImage> shared = session.PictureFor(dir / name);
        ASSERT_TRUE(shared);
        EXPECT_EQ(shared->pixel(899, 699), qRgb(899 & 0xff, 699 & 0xff, (899 + 699) & 0xff));
        EXPECT_EQ(shared->pixel(10, 20), qRgb(10, 20, 30));
        QObject::disconnect(&session, nullptr, nullptr, nullptr);
    }
    EXPECT_EQ(asked, std::vector<QSize>(2, QSize(900, 700)));

    for (const auto& [name, message] :
         {std::pair{"cut.tif", "TIFF image is not valid"}, std::pair{"cut.png", "PNG image is not valid"}}) {
        SCOPED_TRACE(name);
        Announcements heard(session);
        EXPECT_EQ(session.Replace(dir / name), "");
        WaitForWholePicture();
        EXPECT_EQ(heard.Damage, std::vector<std::string>{message});
        EXPECT_FALSE(session.PictureFor(dir / name));
        QObject::disconnect(&session, nullptr, nullptr, nullptr);
    }

    // Replaced while being decoded: the first one's notices never arrive.
    Announcements heard(session);
    session.Replace(dir / "cut.tif");
    session.Replace(dir / "sheet.tif");
    WaitForWholePicture();
    EXPECT_EQ(heard.Damage, std::vector<std::string>{""});
}

// A TIFF read in tiles has the corner search windows ready before any whole
// row: each corner is searched as soon as its own window is in.
TEST(CornerDetectionTest, SearchesACornerOnceItsWindowIsReadyAheadOfItsRows) {
    QImage sheet(1600, 1200, QImage::Format_RGB32);
    sheet.fill(QColor(246, 242, 228));
    {
        QPainter painter(&sheet);
        painter.setPen(QPen(Qt::black, 3));
        painter.drawRect(QRectF(120.5, 100.5, 1359, 999));  // corners at (120, 100) and (1479, 1099)
    }
    const QPoint expected[4] = {{120, 100}, {1479, 100}, {1479, 1099}, {120, 1099}};
    std::vector<ReadyRows::Area> windows;
    for (const corners::ImageCorner corner : {corners::ImageCorner::TopLeft, corners::ImageCorner::TopRight,
                                              corners::ImageCorner::BottomRight, corners::ImageCorner::BottomLeft}) {
        const corners::SearchWindow w = corners::CornerWindow(1600, 1200, corner);
        windows.push_back({w.left, w.top, w.right, w.bottom});
    }
    CornerDetection detection;
    ReadyRows ready;
    // The top-left window short of one column, the others whole; no row is whole.
    std::vector<ReadyRows::Area> areas = windows;
    areas[0].Right -= 1;
    ready.SetBands({}, areas);
    detection.RowsReady(sheet, ready);
    detection.Wait();
    EXPECT_TRUE(QTest::qWaitFor([&] { return detection.Running() == 0; }, 10000));
    EXPECT_FALSE(detection.Finished());
    EXPECT_FALSE(detection.ProposalFor(0).found);

    ready.SetBands({}, windows);
    detection.RowsReady(sheet, ready);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detection.Finished(); }, 10000));
    for (int corner = 0; corner < 4; ++corner) {
        const corners::Proposal& proposal = detection.ProposalFor(corner);
        ASSERT_TRUE(proposal.found) << corner << ": " << proposal.reason;
        EXPECT_EQ(QPoint(std::lround(proposal.x), std::lround(proposal.y)), expected[corner]) << corner;
    }

    // A damaged TIFF ends with rows it never wrote whole, which hold old
    // memory: a bottom corner is searched only where its window was read
    // ahead of them.
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "bottom windows read ahead" : "nothing read ahead");
        CornerDetection damaged;
        ReadyRows whole;
        whole.SetAll({{900, 1200}}, readAhead ? std::vector{windows[2], windows[3]} : std::vector<ReadyRows::Area>{});
        damaged.RowsReady(sheet, whole);
        ASSERT_TRUE(QTest::qWaitFor([&] { return damaged.Finished(); }, 10000));
        EXPECT_TRUE(damaged.ProposalFor(0).found);
        EXPECT_TRUE(damaged.ProposalFor(1).found);
        EXPECT_EQ(damaged.ProposalFor(2).found, readAhead);
        EXPECT_EQ(damaged.ProposalFor(3).found, readAhead);
    }
}

}  // namespace
}  // namespace siatkomir
