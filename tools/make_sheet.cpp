// Makes sample data: an OziExplorer 2.2 template (pusty.map) and scans of map
// sheets with map-like content (a frame, grid, contours, rivers, lettering,
// scanner noise). Used for the demo folder, the end-to-end test and benchmarks.
//
//   siatkomir-make-sheet --demo FOLDER            template + two adjacent sheets
//   siatkomir-make-sheet [OPTIONS] FILE WIDTH HEIGHT [Q]
//                                                 one scan (.jpg or .bmp), JPEG quality Q
//     --corner LONDEG LONMIN LATDEG LATMIN        the sheet's top-left corner
//     --size WIDTHMIN HEIGHTMIN                   the sheet's size in minutes
//     --stain N                                   an ink blot over frame corner N (1..4)
//
// The sheet frame's top corners lie kFrameInsetX / kFrameInsetY pixels in from
// the picture's top corners, so each corner shows in its corner view right
// after loading. A sheet known by its file's name (M-34-037-A.jpg) or by
// --corner and --size is drawn in its true shape (a trapezoid narrower to the
// north), so that it passes the shape check and the batch as a real scan does;
// the name gives what the options leave out. A scan that is no sheet (neither
// a sheet's name nor both options) has a rectangular frame. The frame's four
// corner pixels are printed, top-left first, as "x,y x,y x,y x,y".

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// The TIFF and PNG writers the format tests use: libtiff and libspng, no Qt.
#include "format_files.h"
#include "core/corner.h"
#include "core/sheet_fields.h"
#include "shape/shape_check.h"
#include "sheets/decode.h"

namespace {

constexpr int kFrameInsetX = 150;
constexpr int kFrameInsetY = 130;

QString TemplateText() {
    QStringList lines;
    lines << "OziExplorer Map Data File Version 2.2"
          << "MAP NAME"
          << "IMAGE FILE"
          << "1 ,Map Code,"
          << "Pulkovo 1942 (1),WGS 84,   0.0000,   0.0000,WGS 84"
          << "Reserved 1"
          << "Reserved 2"
          << "Magnetic Variation,,,E"
          << "Map Projection,Transverse Mercator,PolyCal,No,AutoCalOnly,No,BSBUseWPX,No";
    for (int point = 1; point <= 30; ++point)
        lines
            << QString(
                   "Point%1,xy,     ,     ,in, deg,    ,        ,N,    ,        ,E, grid,   ,           ,           ,N")
                   .arg(point, 2, 10, QChar('0'));
    lines << "Projection Setup,,,,,,,,,,"
          << "Map Feature = MF ; Map Comment = MC     These follow if they exist"
          << "Track File = TF      These follow if they exist"
          << "Moving Map Parameters = MM?    These follow if they exist"
          << "MM0,Yes"
          << "MMPNUM,4";
    for (int n = 1; n <= 4; ++n)
        lines << QString("MMPXY,%1,0,0").arg(n);
    for (int n = 1; n <= 4; ++n)
        lines << QString("MMPLL,%1,   0.000000,   0.000000").arg(n);
    lines << "MM1B,2.500000"
          << "MOP,Map Open Position,0,0"
          << "IWH,Map Image Width/Height,0,0";
    return lines.join("\r\n") + "\r\n";
}

// Deterministic noise, so the same command makes the same file.
struct XorShift {
    std::uint64_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state);
    }
};

// The frame's corners (top-left, top-right, bottom-right, bottom-left) at
// pixel centres, kFrameInsetX / kFrameInsetY in from the edges.
QPolygonF RectangularFrame(int width, int height) {
    const double left = kFrameInsetX, top = kFrameInsetY;
    const double right = width - 1 - kFrameInsetX, bottom = height - 1 - kFrameInsetY;
    return QPolygonF({QPointF(left, top), QPointF(right, top), QPointF(right, bottom), QPointF(left, bottom)});
}

// The sheet `sheet` as a scanner that keeps the top edge level lays it down:
// its top corners where the rectangular frame has them, its left edge as long
// as that frame's, and the rest in the sheet's shape in the .map's projection
// zone.
QPolygonF TrueFrame(int width, int height, const siatkomir::SheetCorners& sheet) {
    const siatkomir::CornerPoints plane = siatkomir::ProjectSheetCorners(sheet);
    const QPolygonF rectangle = RectangularFrame(width, height);
    // Along the top edge and across it (southwards), in metres.
    const double ex = plane[1].X - plane[0].X, ey = plane[1].Y - plane[0].Y;
    const double length = std::hypot(ex, ey);
    const double ux = ex / length, uy = ey / length;
    const auto along = [&](const siatkomir::PlanePoint& p) {
        return (p.X - plane[0].X) * ux + (p.Y - plane[0].Y) * uy;
    };
    const auto across = [&](const siatkomir::PlanePoint& p) {
        return (p.X - plane[0].X) * uy - (p.Y - plane[0].Y) * ux;
    };
    const double scaleX = (rectangle[1].x() - rectangle[0].x()) / length;
    const double scaleY = (rectangle[3].y() - rectangle[0].y()) / across(plane[3]);
    QPolygonF frame;
    for (const siatkomir::PlanePoint& p : plane)
        frame << QPointF(rectangle[0].x() + along(p) * scaleX, rectangle[0].y() + across(p) * scaleY);
    // The bottom edge slid along itself (a skew, as a scanner may add) so that
    // its corners lie well inside their pixels rather than near a pixel's edge:
    // the pixel a corner is in is then beyond doubt.
    const double shift = std::floor(frame[3].x()) + 0.74 - frame[3].x();
    frame[2].rx() += shift;
    frame[3].rx() += shift;
    return frame;
}

// The sheet's corners as the window builds them from its fields: the top-left
// corner from the name (or the options), the size from the name's form (or
// the options). None when neither tells both.
struct SheetChoice {
    std::optional<std::array<QString, 4>> Corner;  // degrees, minutes, degrees, minutes
    std::optional<std::array<QString, 2>> Size;    // minutes
};

std::optional<siatkomir::SheetCorners> SheetOf(const QString& path, const SheetChoice& choice) {
    siatkomir::MemorySheetFields fields;
    const std::string name = QFile::encodeName(path).toStdString();
    siatkomir::MapCorner decoded;
    const bool named = siatkomir::DecodeSheetName(decoded, name);
    if (choice.Corner) {
        for (int i = 0; i < 4; ++i)
            fields.SetText(static_cast<siatkomir::Field>(static_cast<int>(siatkomir::Field::MaskEdit1) + i),
                           (*choice.Corner)[i].toStdString());
    } else if (named) {
        siatkomir::DecodeStep(fields, name);
    } else {
        return std::nullopt;
    }
    if (choice.Size) {
        fields.SetText(siatkomir::Field::Edit5, (*choice.Size)[0].toStdString());
        fields.SetText(siatkomir::Field::Edit6, (*choice.Size)[1].toStdString());
    } else if (const std::optional<siatkomir::SheetSize> size = siatkomir::SheetSizeOfName(name)) {
        fields.SetText(siatkomir::Field::Edit5, std::to_string(size->WidthMinutes));
        fields.SetText(siatkomir::Field::Edit6, std::to_string(size->HeightMinutes));
    } else {
        return std::nullopt;
    }
    try {
        return siatkomir::BuildSheetCorners(fields, '.');
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QImage DrawSheet(int width, int height, const QString& title, std::uint64_t seed, const QPolygonF& outline = {},
                 int stainedCorner = 0) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 242, 228));
    const QPolygonF corners = outline.isEmpty() ? RectangularFrame(width, height) : outline;
    const QRect frame(kFrameInsetX, kFrameInsetY, width - 2 * kFrameInsetX, height - 2 * kFrameInsetY);
    const double scale = std::max(1.0, width / 2400.0);
    XorShift random{seed * 2654435761u + 1};
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath inside;
        inside.addPolygon(corners.translated(0.5, 0.5));
        p.setClipPath(inside);
        // Forest patches.
        for (int i = 0; i < 12; ++i) {
            const int x = frame.left() + static_cast<int>(random.next() % frame.width());
            const int y = frame.top() + static_cast<int>(random.next() % frame.height());
            const int r = static_cast<int>((60 + random.next() % 160) * scale);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(205, 230, 190));
            p.drawEllipse(QPoint(x, y), r, r * 2 / 3);
        }
        // Contours.
        p.setBrush(Qt::NoBrush);
        for (int c = 0; c < 40; ++c) {
            QPainterPath path;
            const double baseY = frame.top() + c * frame.height() / 40.0;
            const double phase = (random.next() % 628) / 100.0;
            for (int x = frame.left(); x <= frame.right(); x += static_cast<int>(8 * scale)) {
                const double y = baseY + 40 * scale * std::sin(x / (180.0 * scale) + phase) +
                                 15 * scale * std::sin(x / (47.0 * scale) + c);
                if (x == frame.left())
                    path.moveTo(x, y);
                else
                    path.lineTo(x, y);
            }
            p.setPen(QPen(QColor(170, 110, 60), c % 5 == 0 ? 2.0 * scale : 1.0 * scale));
            p.drawPath(path);
        }
        // A river.
        QPainterPath river;
        river.moveTo(frame.left(), frame.top() + frame.height() * 0.3);
        river.cubicTo(frame.left() + frame.width() * 0.3, frame.top() + frame.height() * 0.9,
                      frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.1, frame.right(),
                      frame.top() + frame.height() * 0.7);
        p.setPen(QPen(QColor(40, 90, 200), 4 * scale));
        p.drawPath(river);
        // Kilometre grid.
        p.setPen(QPen(QColor(30, 30, 30), 1));
        const int step = static_cast<int>(200 * scale);
        for (int x = frame.left() + step / 2; x < frame.right(); x += step)
            p.drawLine(x, frame.top(), x, frame.bottom());
        for (int y = frame.top() + step / 2; y < frame.bottom(); y += step)
            p.drawLine(frame.left(), y, frame.right(), y);
        // Place names.
        QFont font("DejaVu Sans");
        font.setPixelSize(static_cast<int>(18 * scale));
        p.setFont(font);
        const char* names[] = {"Kozłówka", "Wola Wielka", "Dąbrowa", "Stary Młyn", "Zagórze", "Łąki"};
        for (int i = 0; i < 24; ++i) {
            const int x = frame.left() + static_cast<int>(random.next() % std::max(1, frame.width() - 200));
            const int y = frame.top() + 30 + static_cast<int>(random.next() % std::max(1, frame.height() - 60));
            p.setPen(Qt::black);
            p.drawText(x, y, QString::fromUtf8(names[i % 6]));
            p.fillRect(x - 6, y - 6, 5, 5, Qt::black);
        }
        p.setClipping(false);
        // The frame and the margin lettering.
        // Centred on the corners' pixels (a pixel's centre is half a unit
        // into it), so a corner at whole coordinates is one pixel and not
        // the seam between two.
        p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.drawPolygon(corners.translated(0.5, 0.5));
        font.setPixelSize(static_cast<int>(28 * scale));
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRect(0, 0, width, kFrameInsetY), Qt::AlignCenter, title);
        // Ink spilt over a corner: no frame corner is left to find there.
        if (stainedCorner >= 1 && stainedCorner <= 4) {
            const double radius = 45 * scale;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 30, 60));
            p.drawEllipse(corners[stainedCorner - 1] + QPointF(0.5, 0.5), radius, radius * 0.8);
        }
    }
    // Scanner noise.
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = static_cast<int>(random.next() & 15) - 8;
            const QRgb c = line[x];
            const auto clamp = [](int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); };
            line[x] = qRgb(clamp(qRed(c) + n), clamp(qGreen(c) + n), clamp(qBlue(c) + n));
        }
    }
    return image;
}

// The sheet as a file stores it: RGB samples, 8 bits each.
siatkomir::testing::RawPicture RawOf(const QImage& image) {
    return siatkomir::testing::MakeRaw(image.width(), image.height(), 3, 8, [&](int x, int y, int s) {
        const QRgb c = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
        return static_cast<unsigned>(s == 0 ? qRed(c) : s == 1 ? qGreen(c) : qBlue(c));
    });
}

// TIFF and PNG through their own libraries, as archives write them: a TIFF in
// LZW tiles (or Deflate strips when asked), a PNG at zlib's default level.
bool SaveTiffOrPng(const QImage& image, const QString& path, const QString& layout) {
    std::string bytes;
    try {
        if (path.endsWith(".png", Qt::CaseInsensitive)) {
            bytes = siatkomir::testing::EncodePng(RawOf(image));
        } else if (layout == "strips-deflate") {
            bytes = siatkomir::testing::EncodeTiff(
                RawOf(image), {.Compression = COMPRESSION_ADOBE_DEFLATE, .Predictor = 2, .RowsPerStrip = 64});
        } else {
            bytes = siatkomir::testing::EncodeTiff(
                RawOf(image), {.Compression = COMPRESSION_LZW, .Predictor = 2, .TileWidth = 256, .TileHeight = 256});
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), error.what());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool IsTiffOrPng(const QString& path) {
    return path.endsWith(".tif", Qt::CaseInsensitive) || path.endsWith(".tiff", Qt::CaseInsensitive) ||
           path.endsWith(".png", Qt::CaseInsensitive);
}

bool Save(const QImage& image, const QString& path, int quality) {
    QImageWriter writer(path);
    if (path.endsWith(".jpg", Qt::CaseInsensitive) || path.endsWith(".jpeg", Qt::CaseInsensitive)) {
        writer.setFormat("jpeg");
        writer.setQuality(quality);
    } else {
        writer.setFormat("bmp");
    }
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

// The pixel each corner is in: a pixel's centre is at whole coordinates.
QString CornersText(const QPolygonF& frame) {
    QStringList points;
    for (const QPointF& corner : frame)
        points << QString("%1,%2").arg(std::lround(corner.x())).arg(std::lround(corner.y()));
    return points.join(' ');
}

constexpr const char* kUsage =
    "usage: siatkomir-make-sheet --demo FOLDER\n"
    "       siatkomir-make-sheet [--corner LONDEG LONMIN LATDEG LATMIN] [--size WIDTHMIN HEIGHTMIN]\n"
    "                            [--stain N] FILE WIDTH HEIGHT [QUALITY]\n"
    "  FILE .jpg/.jpeg/.bmp; .tif/.tiff (last argument tiled-lzw or strips-deflate) or .png\n"
    "  a sheet named in the nomenclature, or given by --corner and --size, is drawn in its\n"
    "  true shape; --stain N spills ink over frame corner N (1 top left .. 4 bottom left)\n";

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--demo") {
        QDir folder(args[2]);
        if (!folder.mkpath(".")) return 1;
        QFile templateFile(folder.filePath("pusty.map"));
        if (!templateFile.exists()) {
            if (!templateFile.open(QIODevice::WriteOnly)) return 1;
            templateFile.write(TemplateText().toLatin1());
        }
        // 51°00' N, 18°00' E and the sheet east of it.
        for (const char* name : {"M-34-037-A", "M-34-037-B"}) {
            const QString path = folder.filePath(QString(name) + ".jpg");
            const QPolygonF frame = TrueFrame(2400, 1700, *SheetOf(path, {}));
            if (!QFile::exists(path) && !Save(DrawSheet(2400, 1700, name, name[9], frame), path, 85)) return 1;
        }
        std::printf("Demo folder ready: %s\n", qPrintable(folder.absolutePath()));
        return 0;
    }
    SheetChoice choice;
    int stain = 0;
    args.removeFirst();
    while (!args.isEmpty() && args.front().startsWith("--")) {
        const QString option = args.takeFirst();
        if (option == "--corner" && args.size() >= 4) {
            choice.Corner = {args[0], args[1], args[2], args[3]};
            args.erase(args.begin(), args.begin() + 4);
        } else if (option == "--size" && args.size() >= 2) {
            choice.Size = {args[0], args[1]};
            args.erase(args.begin(), args.begin() + 2);
        } else if (option == "--stain" && !args.isEmpty()) {
            stain = args.takeFirst().toInt();
            if (stain < 1 || stain > 4) args.clear();
        } else {
            args.clear();
        }
    }
    if (args.size() == 3 || args.size() == 4) {
        const QString& file = args[0];
        const int width = args[1].toInt();
        const int height = args[2].toInt();
        if (width <= 2 * kFrameInsetX || height <= 2 * kFrameInsetY) return 2;
        const QString title = QFileInfo(file).completeBaseName();
        const std::optional<siatkomir::SheetCorners> sheet = SheetOf(file, choice);
        if ((choice.Corner || choice.Size) && !sheet) {
            std::fprintf(
                stderr,
                "siatkomir-make-sheet: no sheet: the name or the options must give both its corner and its size\n");
            return 2;
        }
        const QPolygonF frame = sheet ? TrueFrame(width, height, *sheet) : RectangularFrame(width, height);
        if (frame.boundingRect().bottom() >= height || frame.boundingRect().left() < 0 ||
            frame.boundingRect().right() >= width) {
            std::fprintf(stderr, "siatkomir-make-sheet: the sheet's frame does not fit %d x %d\n", width, height);
            return 2;
        }
        const QImage image = DrawSheet(width, height, title, 7, frame, stain);
        bool saved;
        if (IsTiffOrPng(file)) {
            // A PNG has one layout: the last argument is left to the TIFFs.
            const bool png = file.endsWith(".png", Qt::CaseInsensitive);
            const QString layout = args.size() == 4 && !png ? args[3] : QStringLiteral("tiled-lzw");
            if (layout != "tiled-lzw" && layout != "strips-deflate") return 2;
            saved = SaveTiffOrPng(image, file, layout);
        } else {
            saved = Save(image, file, args.size() == 4 ? args[3].toInt() : 85);
        }
        if (!saved) return 1;
        std::printf("%s\n", qPrintable(CornersText(frame)));
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
