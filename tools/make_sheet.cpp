// Makes sample data: an OziExplorer 2.2 template (pusty.map) and scans of map
// sheets with map-like content (a frame, grid, contours, rivers, lettering,
// scanner noise). Used for the demo folder, the end-to-end test and benchmarks.
//
//   siatkomir-make-sheet --demo FOLDER            template + two adjacent sheets
//   siatkomir-make-sheet FILE WIDTH HEIGHT [Q]    one scan (.jpg or .bmp), JPEG quality Q
//
// The sheet frame's corners lie kFrameInsetX / kFrameInsetY pixels in from the
// picture's edges, so each corner shows in its corner view right after loading.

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
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <exception>
#include <string>

// The TIFF and PNG writers the format tests use: libtiff and libspng, no Qt.
#include "format_files.h"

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
        lines << QString("Point%1,xy,     ,     ,in, deg,    ,        ,N,    ,        ,E, grid,   ,           ,           ,N")
                     .arg(point, 2, 10, QChar('0'));
    lines << "Projection Setup,,,,,,,,,,"
          << "Map Feature = MF ; Map Comment = MC     These follow if they exist"
          << "Track File = TF      These follow if they exist"
          << "Moving Map Parameters = MM?    These follow if they exist"
          << "MM0,Yes"
          << "MMPNUM,4";
    for (int n = 1; n <= 4; ++n) lines << QString("MMPXY,%1,0,0").arg(n);
    for (int n = 1; n <= 4; ++n) lines << QString("MMPLL,%1,   0.000000,   0.000000").arg(n);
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

QImage DrawSheet(int width, int height, const QString& title, std::uint64_t seed) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(246, 242, 228));
    const QRect frame(kFrameInsetX, kFrameInsetY, width - 2 * kFrameInsetX, height - 2 * kFrameInsetY);
    const double scale = std::max(1.0, width / 2400.0);
    XorShift random{seed * 2654435761u + 1};
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setClipRect(frame);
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
                if (x == frame.left()) path.moveTo(x, y); else path.lineTo(x, y);
            }
            p.setPen(QPen(QColor(170, 110, 60), c % 5 == 0 ? 2.0 * scale : 1.0 * scale));
            p.drawPath(path);
        }
        // A river.
        QPainterPath river;
        river.moveTo(frame.left(), frame.top() + frame.height() * 0.3);
        river.cubicTo(frame.left() + frame.width() * 0.3, frame.top() + frame.height() * 0.9,
                      frame.left() + frame.width() * 0.6, frame.top() + frame.height() * 0.1,
                      frame.right(), frame.top() + frame.height() * 0.7);
        p.setPen(QPen(QColor(40, 90, 200), 4 * scale));
        p.drawPath(river);
        // Kilometre grid.
        p.setPen(QPen(QColor(30, 30, 30), 1));
        const int step = static_cast<int>(200 * scale);
        for (int x = frame.left() + step / 2; x < frame.right(); x += step) p.drawLine(x, frame.top(), x, frame.bottom());
        for (int y = frame.top() + step / 2; y < frame.bottom(); y += step) p.drawLine(frame.left(), y, frame.right(), y);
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
        // Centred on the pixels frame.left() .. frame.right() and frame.top() ..
        // frame.bottom() (a pixel's centre is half a unit into it), so the
        // corner is one pixel and not the seam between two.
        p.setPen(QPen(Qt::black, 3));
        p.drawRect(QRectF(frame.left() + 0.5, frame.top() + 0.5, frame.width() - 1, frame.height() - 1));
        font.setPixelSize(static_cast<int>(28 * scale));
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRect(0, 0, width, kFrameInsetY), Qt::AlignCenter, title);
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
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                                                 static_cast<qint64>(bytes.size())) {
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

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == "--demo") {
        QDir folder(args[2]);
        if (!folder.mkpath(".")) return 1;
        QFile templateFile(folder.filePath("pusty.map"));
        if (!templateFile.exists()) {
            if (!templateFile.open(QIODevice::WriteOnly)) return 1;
            templateFile.write(TemplateText().toLatin1());
        }
        for (const char* name : {"M-34-037-A", "M-34-037-B"}) {
            const QString path = folder.filePath(QString(name) + ".jpg");
            if (!QFile::exists(path) && !Save(DrawSheet(2400, 1700, name, name[9]), path, 85)) return 1;
        }
        std::printf("Demo folder ready: %s\n", qPrintable(folder.absolutePath()));
        return 0;
    }
    if (args.size() == 4 || args.size() == 5) {
        const int width = args[2].toInt();
        const int height = args[3].toInt();
        if (width <= 2 * kFrameInsetX || height <= 2 * kFrameInsetY) return 2;
        const QString title = QFileInfo(args[1]).completeBaseName();
        if (IsTiffOrPng(args[1])) {
            // A PNG has one layout: the last argument is left to the TIFFs.
            const bool png = args[1].endsWith(".png", Qt::CaseInsensitive);
            const QString layout = args.size() == 5 && !png ? args[4] : QStringLiteral("tiled-lzw");
            if (layout != "tiled-lzw" && layout != "strips-deflate") return 2;
            return SaveTiffOrPng(DrawSheet(width, height, title, 7), args[1], layout) ? 0 : 1;
        }
        const int quality = args.size() == 5 ? args[4].toInt() : 85;
        return Save(DrawSheet(width, height, title, 7), args[1], quality) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: siatkomir-make-sheet --demo FOLDER | FILE WIDTH HEIGHT [QUALITY]\n"
                 "  FILE .jpg/.jpeg/.bmp; .tif/.tiff (last argument tiled-lzw or strips-deflate) or .png\n");
    return 2;
}
