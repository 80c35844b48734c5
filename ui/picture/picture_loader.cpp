/*
 * Turns a picture path into pixels. The extension picks the decoder before the file is opened, so
 * an unknown one raises AppError without touching the disk. The open descriptor then passes to one
 * branch, which must close it on success and failure alike: JPEG goes through a stdio stream, BMP
 * and ICO through Qt, and metafiles by path to a helper program. The helper's path is kept between
 * calls under a mutex.
 */
#include "ui/picture/picture_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "core/error.h"
#include "ui/picture/jpeg_decoder.h"
#include "ui/picture/metafile_client.h"

namespace siatkomir {
namespace {

enum class PictureKind { Jpeg, Bitmap, Icon, Emf, Wmf };

std::mutex helperPathMutex;
// Empty means undecided: the next HelperPath() call fills in the default, so setting an empty path
// brings the default back.
std::string helperPathOverride;

std::string DefaultHelperPath()
{
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink neither adds a terminator nor reports truncation, so a result that fills the buffer
    // may be cut short; the bare name is used then.
    if (length <= 0 || static_cast<std::size_t>(length) >= self.size())
        return "siatkomir-metafile";
    self.resize(static_cast<std::size_t>(length));
    // Keeps the slash: /opt/app/viewer gives /opt/app/siatkomir-metafile.
    return self.substr(0, self.rfind('/') + 1) + "siatkomir-metafile";
}

std::string HelperPath()
{
    std::lock_guard lock(helperPathMutex);
    if (helperPathOverride.empty())
        helperPathOverride = DefaultHelperPath();
    return helperPathOverride;
}

bool SameLetters(std::string_view a, std::string_view b)
{
    // The four-iterator form also compares lengths, so "jp" does not match "jpg". Only ASCII
    // letters are folded, whatever the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

PictureKind KindFromExtension(const std::string& path)
{
    const std::size_t nameStart = path.rfind('/') + 1;  // npos + 1 == 0
    const std::size_t dot = path.rfind('.');
    // A dot in a folder name does not count: in "/maps.old/sheet" the dot is at 5 and the name
    // starts at 10, so the extension is empty.
    const std::string extension =
        dot != std::string::npos && dot >= nameStart ? path.substr(dot + 1) : std::string();
    if (SameLetters(extension, "jpg") || SameLetters(extension, "jpeg"))
        return PictureKind::Jpeg;
    if (SameLetters(extension, "bmp"))
        return PictureKind::Bitmap;
    if (SameLetters(extension, "ico"))
        return PictureKind::Icon;
    if (SameLetters(extension, "emf"))
        return PictureKind::Emf;
    if (SameLetters(extension, "wmf"))
        return PictureKind::Wmf;
    throw AppError("Unknown picture file extension (." + extension + ")");
}

// Opens a regular file for reading; anything else is "Cannot open file".
int OpenPictureFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw AppError(messages::CannotOpenFile(path));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw AppError(messages::CannotOpenFile(path));
    }
    return fd;
}

LoadedPicture LoadJpeg(int fd, const std::string& path)
{
    // On success the stream owns the descriptor and fclose closes both; on failure it is still
    // ours to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw AppError(messages::CannotOpenFile(path));
    }
    // Closes the stream after the decode, also when DecodeJpeg throws.
    struct Closer {
        std::FILE* File;
        ~Closer() { std::fclose(File); }
    } closer{file};
    return picture::DecodeJpeg(file);
}

// Qt refuses images over 128 MB by default, far below a scanned sheet. Our own
// cap, checked against the declared size first, takes its place.
void AllowPicturesUpToCap()
{
    // In megabytes, rounded up past the cap: 2^28 pixels * 4 bytes is 1024 MB, plus 1 gives 1025.
    const int needed = static_cast<int>((kMaxPicturePixels * 4) >> 20) + 1;
    // The limit is process-wide and 0 means none, so it is only ever raised here.
    if (QImageReader::allocationLimit() != 0 && QImageReader::allocationLimit() < needed)
        QImageReader::setAllocationLimit(needed);
}

QImage LoadWithQt(int fd, const std::string& path, const char* format, const char* notValid)
{
    QFile file;
    // With AutoCloseHandle the QFile closes the descriptor on every later exit, throws included.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AppError(messages::CannotOpenFile(path));
    }
    // The extension decides the decoder: a PNG named .bmp is a broken bitmap.
    QImageReader reader(&file, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);

    const QSize declared = reader.size();
    // Multiplied in 64 bits, since 65536 x 65536 would overflow int and could slip under the cap.
    if (!declared.isValid() || std::int64_t{declared.width()} * declared.height() > kMaxPicturePixels)
        throw AppError(notValid);
    AllowPicturesUpToCap();
    QImage image = reader.read();
    if (image.isNull())
        throw AppError(notValid);
    return image;
}

}  // namespace

void SetMetafileHelperPath(const std::string& path)
{
    std::lock_guard lock(helperPathMutex);
    helperPathOverride = path;
}

LoadedPicture LoadPicture(const std::string& path)
{
    const PictureKind kind = KindFromExtension(path);
    const int fd = OpenPictureFile(path);

    LoadedPicture result;
    switch (kind) {
    case PictureKind::Jpeg:
        return LoadJpeg(fd, path);
    case PictureKind::Bitmap:
        result.Image = LoadWithQt(fd, path, "bmp", "Bitmap image is not valid");
        // Qt may decode to a palette or 24-bit format; callers are promised RGB32.
        result.Image.convertTo(QImage::Format_RGB32);
        break;
    case PictureKind::Icon:
        result.Image = LoadWithQt(fd, path, "ico", "Icon image is not valid");
        result.Image.convertTo(QImage::Format_ARGB32_Premultiplied);
        break;
    case PictureKind::Emf:
    case PictureKind::Wmf:
        // The helper opens the file itself; we only made sure it can be opened.
        ::close(fd);
        result.Image = picture::RenderMetafile(
            HelperPath(), kind == PictureKind::Emf ? picture::MetafileKind::Emf : picture::MetafileKind::Wmf,
            path);
        break;
    }
    return result;
}

}  // namespace siatkomir
