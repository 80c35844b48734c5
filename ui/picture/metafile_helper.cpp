// siatkomir-metafile <emf|wmf> <file>: draws an enhanced or old-style Windows
// metafile and writes the pixels to standard output (see metafile_protocol.h).
// libemf2svg and libwmf crash on damaged input, so the program runs this in a
// separate, resource-limited process and treats any failure as "not valid".

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

#include "ui/picture/metafile_format.h"
#include "ui/picture/metafile_protocol.h"
#include "ui/picture/picture_loader.h"

namespace {

using namespace siatkomir;
using namespace siatkomir::picture::metafile;

constexpr int kNotValid = 2;
// Zero bytes after the data: a record whose fields claim more than its size
// then reads zeros instead of whatever lies past the allocation.
constexpr std::size_t kReadPadding = 64 * 1024;
// Metafiles are drawings; one this big is not something we can show anyway.
constexpr std::size_t kMaxFileSize = std::size_t{512} << 20;

std::optional<std::vector<unsigned char>> ReadWholeFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<unsigned char> data;
    data.reserve(static_cast<std::size_t>(info.st_size) + kReadPadding);
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || data.size() + static_cast<std::size_t>(got) > kMaxFileSize) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        data.insert(data.end(), chunk, chunk + got);
    }
    ::close(fd);
    return data;
}

std::optional<QByteArray> EmfToSvg(std::vector<unsigned char>& data, std::size_t length)
{
    generatorOptions options{};
    char nameSpace[] = "svg";
    options.nameSpace = nameSpace;
    options.svgDelimiter = true;
    options.verbose = false;
    // Files with EMF+ records carry plain EMF records as well; those are the
    // ones libemf2svg draws reliably.
    options.emfplus = false;
    char* svg = nullptr;
    std::size_t svgLength = 0;
    const int ok = emf2svg(reinterpret_cast<char*>(data.data()), length, &svg, &svgLength, &options);
    std::optional<QByteArray> result;
    if (ok == 1 && svg != nullptr)
        result = QByteArray(svg, static_cast<qsizetype>(svgLength));
    std::free(svg);
    return result;
}

// libwmf measures text with FreeType even when drawing to SVG, and without
// fonts it refuses the whole file. Its default font set (URW Type 1) is only
// recommended by the package, so point the standard names at DejaVu when
// it is there.
struct FontChoice {
    const char* PostScriptName;
    const char* DejaVuFile;
};
constexpr FontChoice kFontChoices[] = {
    {"Times-Roman", "DejaVuSerif.ttf"},
    {"Times-Italic", "DejaVuSerif-Italic.ttf"},
    {"Times-Bold", "DejaVuSerif-Bold.ttf"},
    {"Times-BoldItalic", "DejaVuSerif-BoldItalic.ttf"},
    {"Helvetica", "DejaVuSans.ttf"},
    {"Helvetica-Oblique", "DejaVuSans-Oblique.ttf"},
    {"Helvetica-Bold", "DejaVuSans-Bold.ttf"},
    {"Helvetica-BoldOblique", "DejaVuSans-BoldOblique.ttf"},
    {"Courier", "DejaVuSansMono.ttf"},
    {"Courier-Oblique", "DejaVuSansMono-Oblique.ttf"},
    {"Courier-Bold", "DejaVuSansMono-Bold.ttf"},
    {"Courier-BoldOblique", "DejaVuSansMono-BoldOblique.ttf"},
    {"Symbol", "DejaVuSans.ttf"},
};
constexpr const char* kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";

class WmfSession {
public:
    ~WmfSession()
    {
        // Frees everything libwmf handed out, the SVG text included.
        if (Api != nullptr)
            wmf_api_destroy(Api);
    }
    wmfAPI* Api = nullptr;
};

std::optional<QByteArray> WmfToSvg(std::vector<unsigned char>& data, const WmfLayout& layout)
{
    std::vector<std::string> fontPaths;
    std::vector<wmfMapping> fontMap;
    for (const FontChoice& choice : kFontChoices) {
        std::string file = std::string(kDejaVuFolder) + choice.DejaVuFile;
        if (::access(file.c_str(), R_OK) == 0)
            fontPaths.push_back(std::move(file));
    }
    const bool haveDejaVu = fontPaths.size() == std::size(kFontChoices);
    if (haveDejaVu) {
        for (std::size_t i = 0; i < fontPaths.size(); ++i)
            fontMap.push_back({const_cast<char*>(kFontChoices[i].PostScriptName),
                               fontPaths[i].data(), FT_ENCODING_NONE});
        fontMap.push_back({nullptr, nullptr, FT_ENCODING_NONE});
    }

    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (haveDejaVu) {
        options.font.ps = fontMap.data();
        flags |= WMF_OPT_FONTMAP;
    }

    WmfSession session;
    if (wmf_api_create(&session.Api, flags, &options) != wmf_E_None)
        return std::nullopt;
    wmfAPI* api = session.Api;
    if (wmf_mem_open(api, data.data(), static_cast<long>(layout.Length)) != wmf_E_None)
        return std::nullopt;
    wmfD_Rect drawn{};
    if (wmf_scan(api, 0, &drawn) != wmf_E_None)
        return std::nullopt;

    wmf_svg_t* device = WMF_SVG_GetData(api);
    // libwmf would fit the picture to the ink it found; the sheet must keep
    // the frame its author gave, margins included. Device units are points,
    // counted from the window origin.
    device->bbox.TL.x = 0;
    device->bbox.TL.y = 0;
    device->bbox.BR.x = static_cast<float>(layout.FrameWidthPoints);
    device->bbox.BR.y = static_cast<float>(layout.FrameHeightPoints);
    device->width = static_cast<unsigned>(layout.Width);
    device->height = static_cast<unsigned>(layout.Height);
    char description[] = "siatkomir";
    device->Description = description;
    device->flags |= WMF_SVG_INLINE_IMAGES;  // embedded bitmaps as data: URLs, no temp files
    device->out = wmf_stream_create(api, nullptr);
    if (device->out == nullptr)
        return std::nullopt;
    if (wmf_play(api, 0, &drawn) != wmf_E_None)
        return std::nullopt;

    char* svg = nullptr;
    unsigned long svgLength = 0;
    wmf_stream_destroy(api, device->out, &svg, &svgLength);
    device->out = nullptr;
    if (svg == nullptr)
        return std::nullopt;
    // The buffer belongs to libwmf's memory manager: copy, never free.
    return QByteArray(svg, static_cast<qsizetype>(svgLength));
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* source = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, source, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        source += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return kNotValid;
    const std::string kind = argv[1];
    if (kind != kEmfArgument && kind != kWmfArgument)
        return kNotValid;

    // The converters print diagnostics on stdout; only our header and pixels
    // may reach the pipe.
    const int output = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (output < 0 || devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0)
        return kNotValid;

    std::optional<std::vector<unsigned char>> data = ReadWholeFile(argv[2]);
    if (!data)
        return kNotValid;
    const std::size_t fileSize = data->size();
    data->resize(fileSize + kReadPadding, 0);

    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<QByteArray> svg;
    if (kind == kEmfArgument) {
        const std::optional<EmfLayout> layout = CheckEmf(data->data(), fileSize);
        if (!layout || layout->Width * layout->Height > kMaxPicturePixels)
            return kNotValid;
        width = layout->Width;
        height = layout->Height;
        svg = EmfToSvg(*data, layout->Length);
    } else {
        const std::optional<WmfLayout> layout = CheckWmf(data->data(), fileSize);
        if (!layout || layout->Width * layout->Height > kMaxPicturePixels)
            return kNotValid;
        width = layout->Width;
        height = layout->Height;
        svg = WmfToSvg(*data, *layout);
    }
    if (!svg)
        return kNotValid;
    std::vector<unsigned char>().swap(*data);

    // Text in the drawing needs Qt's font database, hence a GUI application;
    // offscreen, since no window is ever shown. Qt gets no command line of
    // ours: a file name must never be read as a Qt option.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication application(qtArgc, qtArgv);

    QSvgRenderer renderer(*svg);
    if (!renderer.isValid())
        return kNotValid;
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    if (image.isNull() || image.bytesPerLine() != width * 4)
        return kNotValid;
    image.fill(Qt::white);
    {
        // The SVG uses the picture's pixels as its units (libemf2svg makes it
        // one pixel short of the inclusive bounds): draw it 1:1, uncropped.
        const QRectF area(0, 0, static_cast<qreal>(width), static_cast<qreal>(height));
        renderer.setViewBox(area);
        QPainter painter(&image);
        renderer.render(&painter, area);
    }

    const Header header{kMagic, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0};
    if (!WriteAll(output, &header, sizeof header) ||
        !WriteAll(output, image.constBits(), static_cast<std::size_t>(image.sizeInBytes())))
        return kNotValid;
    ::close(output);
    return 0;
}
