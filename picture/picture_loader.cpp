#include "picture/picture_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "core/error.h"
#include "picture/format_load.h"
#include "picture/formats/picture_format.h"
#include "picture/jpeg_load.h"
#include "picture/metafile_client.h"
#include "picture/pixel_image.h"

namespace siatkomir {
namespace {

std::mutex helperPathMutex;
std::string helperPathOverride;
// Set once by the user interface, before any load.
SlowWorkRunner slowWorkRunner;

void RunSlowWork(const SlowWork& work) {
    if (slowWorkRunner) {
        slowWorkRunner(work);
        return;
    }
    const std::atomic<bool> never{false};
    work(never);
}

// Installed, <prefix>/libexec/siatkomir/siatkomir-metafile for <prefix>/bin/siatkomir;
// in the build tree, beside the program. Never looked for in the current folder
// or on PATH: when the program's own folder is unknown no helper runs, and a
// metafile is "not valid".
std::string DefaultHelperPath() {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size()) return "/nonexistent/siatkomir-metafile";
    self.resize(static_cast<std::size_t>(length));
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    const std::string installed = folder + "../libexec/siatkomir/siatkomir-metafile";
    if (::access(installed.c_str(), X_OK) == 0) return installed;
    return folder + "siatkomir-metafile";
}

std::string HelperPath() {
    std::lock_guard lock(helperPathMutex);
    if (helperPathOverride.empty()) helperPathOverride = DefaultHelperPath();
    return helperPathOverride;
}

const picture::PictureFormat& FormatOfPath(const std::string& path) {
    const std::string_view extension = picture::ExtensionOf(path);
    const picture::PictureFormat* format = picture::FormatOfExtension(extension);
    if (format == nullptr) throw AppError("Unknown picture file extension (." + std::string(extension) + ")");
    return *format;
}

// Opens a regular file for reading; anything else is "Cannot open file".
// Opened without blocking, so that a FIFO without a writer (or a device that
// waits) is judged by its type instead of holding the window; reads then
// block as usual.
int OpenPictureFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw AppError(messages::CannotOpenFile(path));
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        throw AppError(messages::CannotOpenFile(path));
    }
    return fd;
}

std::uint32_t LittleEndian(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

// Pixels the run-length records of an RLE4 or RLE8 bitmap draw: runs and
// literal groups. Line ends, jumps and an early end of the picture leave the
// rest in the background colour, so a few bytes can declare a picture of any
// size.
std::int64_t PixelsRleDraws(const unsigned char* data, std::size_t size, bool fourBit) {
    std::int64_t drawn = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const unsigned count = data[at];
        const unsigned code = data[at + 1];
        at += 2;
        if (count > 0) {
            drawn += count;
        } else if (code == 1) {
            break;  // end of the picture
        } else if (code == 2) {
            at += 2;  // a jump
        } else if (code >= 3) {
            drawn += code;
            const std::size_t bytes = fourBit ? (code + 1) / 2 : code;
            at += (bytes + 1) & ~std::size_t{1};
        }
    }
    return drawn;
}

// Blank memory beyond what an RLE bitmap's records draw that we take on: a
// real encoder leaves little of a picture to the background, a crafted file
// of a kilobyte would otherwise cost a gigabyte.
constexpr std::int64_t kBlankRlePixels = std::int64_t{1} << 20;

// Whether the bitmap on `device` (at its start) is a run-length one whose
// records draw far less than the picture it declares. Both the file and the
// bytes in memory are judged here, so the two entry points refuse the same
// files. Leaves the device at its start.
bool RleBitmapMostlyBlank(QIODevice& device) {
    unsigned char header[54];
    if (device.peek(reinterpret_cast<char*>(header), sizeof header) != static_cast<qint64>(sizeof header))
        return false;  // the decoder says what is wrong
    const std::uint32_t infoSize = LittleEndian(header + 14, 4);
    const std::uint32_t compression = LittleEndian(header + 30, 4);
    if (header[0] != 'B' || header[1] != 'M' || infoSize < 40 || (compression != 1 && compression != 2)) return false;
    const auto width = static_cast<std::int32_t>(LittleEndian(header + 18, 4));
    const auto height = static_cast<std::int32_t>(LittleEndian(header + 22, 4));
    const std::int64_t declared = std::abs(std::int64_t{width}) * std::abs(std::int64_t{height});
    if (declared <= kBlankRlePixels) return false;
    const std::uint32_t offset = LittleEndian(header + 10, 4);
    const qint64 size = device.size();
    if (size <= static_cast<qint64>(offset)) return false;
    // Records draw at most 255 pixels in 2 bytes: no need to read more than
    // could reach the declared size.
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size - offset, declared / 100 + 4096));
    std::vector<unsigned char> records(wanted);
    qint64 got = -1;
    if (device.seek(offset)) got = device.read(reinterpret_cast<char*>(records.data()), static_cast<qint64>(wanted));
    if (!device.seek(0) || got <= 0) return true;
    const std::int64_t drawn = PixelsRleDraws(records.data(), static_cast<std::size_t>(got), compression == 2);
    return declared > drawn + drawn / 4 + kBlankRlePixels;
}

std::shared_ptr<picture::JpegLoad> OpenJpeg(int fd, JpegThreads threads) {
    picture::JpegLoad::Options options;
    // A second thread only pays where a second core runs it.
    if (threads == JpegThreads::One || std::thread::hardware_concurrency() < 2)
        options.SplitAbovePixels = kMaxJpegPixels;
    return std::make_shared<picture::JpegLoad>(fd, options);
}

// Qt refuses images over 128 MB by default, far below a scanned sheet. Our own
// cap, checked against the declared size first, takes its place.
void AllowPicturesUpToCap() {
    const int needed = static_cast<int>((kMaxPicturePixels * 4) >> 20) + 1;
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < needed)
        QImageReader::setAllocationLimit(needed);
}

// The extension decides the decoder: a PNG named .bmp is a broken bitmap.
QImage ReadWithQt(QIODevice& device, picture::PictureKind kind, std::int64_t maxPixels) {
    const bool bitmap = kind == picture::PictureKind::Bitmap;
    const char* notValid = bitmap ? "Bitmap image is not valid" : "Icon image is not valid";
    if (bitmap && RleBitmapMostlyBlank(device)) throw AppError(notValid);
    QImageReader reader(&device, bitmap ? "bmp" : "ico");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);

    const QSize declared = reader.size();
    if (!declared.isValid() || std::int64_t{declared.width()} * declared.height() > maxPixels) throw AppError(notValid);
    AllowPicturesUpToCap();
    // A true-colour bitmap is read into memory of ours (huge pages, cheap to
    // fill); the reader replaces it with its own for any other format.
    QImage image;
    if (bitmap) {
        try {
            image = picture::AllocatePixels(declared.width(), declared.height(), QImage::Format_RGB32);
        } catch (const std::bad_alloc&) {
            // The reader then tries its own allocation and fails as it fails.
        }
    }
    if (!reader.read(&image) || image.isNull()) throw AppError(notValid);
    image.convertTo(bitmap ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    return image;
}

QImage LoadWithQt(int fd, const std::string& path, picture::PictureKind kind) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AppError(messages::CannotOpenFile(path));
    }
    return ReadWithQt(file, kind, kMaxPicturePixels);
}

}  // namespace

void SetSlowWorkRunner(SlowWorkRunner runner) {
    slowWorkRunner = std::move(runner);
}

void SetMetafileHelperPath(const std::string& path) {
    std::lock_guard lock(helperPathMutex);
    helperPathOverride = path;
}

LoadedPicture LoadPicture(const std::string& path) {
    PictureStart start = StartLoadingPicture(path);
    if (start.Load) return start.Load->Finish();
    return std::move(start.Picture);
}

PictureStart StartLoadingPicture(const std::string& path) {
    return StartLoadingPicture(path, JpegThreads::AsTheMachineAllows);
}

PictureStart StartLoadingPicture(const std::string& path, JpegThreads threads) {
    const picture::PictureFormat& format = FormatOfPath(path);
    const int fd = OpenPictureFile(path);

    PictureStart start;
    LoadedPicture& result = start.Picture;
    switch (format.How) {
    case picture::Opening::JpegBands:
        start.Load = OpenJpeg(fd, threads);
        break;
    case picture::Opening::RowDecoder:
        start.Load = std::make_shared<picture::FormatLoad>(fd, format.Kind);
        break;
    case picture::Opening::QtReader:
        result.Image = LoadWithQt(fd, path, format.Kind);
        break;
    case picture::Opening::MetafileHelper:
        // The helper opens the file itself; we only made sure it can be opened.
        ::close(fd);
        RunSlowWork([&](const std::atomic<bool>& cancel) {
            result.Image = picture::RenderMetafile(HelperPath(), format.Kind, path, &cancel);
        });
        break;
    }
    return start;
}

QImage picture::DecodeWithQt(const unsigned char* data, std::size_t size, PictureKind kind, std::int64_t maxPixels) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadWithQt(buffer, kind, maxPixels);
}

}  // namespace siatkomir
