#include "picture/metafile_draw.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFont>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/font.h>
#include <libwmf/svg.h>

#include "picture/metafile_format.h"

namespace siatkomir::picture::metafile {
namespace {

std::optional<QByteArray> EmfToSvg(std::vector<unsigned char>& data, std::size_t length) {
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
    if (ok == 1 && svg != nullptr) result = QByteArray(svg, static_cast<qsizetype>(svgLength));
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
    ~WmfSession() {
        // Frees everything libwmf handed out, the SVG text included.
        if (Api != nullptr) wmf_api_destroy(Api);
    }
    wmfAPI* Api = nullptr;
};

// A font file mapped into memory for good. libwmf opens a font only when a
// file's text needs it, which in the helper is after the sandbox has shut the
// file system; mapped beforehand, the faces are made from memory instead.
struct MappedFont {
    std::string Path;
    const unsigned char* Bytes = nullptr;
    std::size_t Size = 0;
};

std::optional<MappedFont> MapFont(std::string path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    void* bytes = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (bytes == MAP_FAILED) return std::nullopt;
    return MappedFont{std::move(path), static_cast<const unsigned char*>(bytes),
                      static_cast<std::size_t>(info.st_size)};
}

// The DejaVu files for kFontChoices, in its order; empty unless all are there.
const std::vector<MappedFont>& DejaVuFonts() {
    static const std::vector<MappedFont> fonts = [] {
        std::vector<MappedFont> mapped;
        for (const FontChoice& choice : kFontChoices) {
            std::optional<MappedFont> font = MapFont(std::string(kDejaVuFolder) + choice.DejaVuFile);
            if (!font) return std::vector<MappedFont>();
            mapped.push_back(std::move(*font));
        }
        return mapped;
    }();
    return fonts;
}

// Puts a face made from memory into libwmf's cache for each standard name, as
// libwmf itself would after opening the file (charmap chosen the same way),
// so that it never goes to the file system for these.
void SeedFontCache(wmfAPI* api, const std::vector<MappedFont>& fonts) {
    auto* fontmap = static_cast<wmfFontmapData*>(static_cast<wmfFontData*>(api->font_data)->user_data);
    if (fontmap == nullptr || fontmap->Library == nullptr || fontmap->cache == nullptr) return;
    std::size_t used = 0;
    while (fontmap->cache[used].name != nullptr)
        ++used;
    // libwmf grows the list by 16 whenever its index reaches 15 modulo 16,
    // so it counts on room up to the next multiple of 16.
    const std::size_t room = ((used + fonts.size()) | 0x0f) + 1;
    auto* cache = static_cast<wmfFT_CacheEntry*>(wmf_realloc(api, fontmap->cache, room * sizeof(wmfFT_CacheEntry)));
    if (cache == nullptr) return;
    fontmap->cache = cache;
    constexpr FT_Encoding kEncodings[] = {FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_MS_SYMBOL,
                                          FT_ENCODING_UNICODE};
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(fontmap->Library, fonts[i].Bytes, static_cast<FT_Long>(fonts[i].Size), 0, &face) != 0)
            continue;
        const bool charmap = std::any_of(std::begin(kEncodings), std::end(kEncodings),
                                         [&](FT_Encoding encoding) { return FT_Select_Charmap(face, encoding) == 0; });
        if (!charmap) {
            FT_Done_Face(face);
            continue;
        }
        cache[used].name = wmf_strdup(api, kFontChoices[i].PostScriptName);
        cache[used].path = wmf_strdup(api, fonts[i].Path.c_str());
        cache[used].face = face;
        ++used;
        cache[used].name = nullptr;
    }
}

std::optional<QByteArray> WmfToSvg(std::vector<unsigned char>& data, const WmfLayout& layout) {
    const std::vector<MappedFont>& fonts = DejaVuFonts();
    const bool haveDejaVu = !fonts.empty();
    std::vector<wmfMapping> fontMap;
    if (haveDejaVu) {
        for (std::size_t i = 0; i < fonts.size(); ++i)
            fontMap.push_back({const_cast<char*>(kFontChoices[i].PostScriptName),
                               const_cast<char*>(fonts[i].Path.c_str()), FT_ENCODING_NONE});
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
    if (wmf_api_create(&session.Api, flags, &options) != wmf_E_None) return std::nullopt;
    wmfAPI* api = session.Api;
    if (haveDejaVu) SeedFontCache(api, fonts);
    if (wmf_mem_open(api, data.data(), static_cast<long>(layout.Length)) != wmf_E_None) return std::nullopt;
    wmfD_Rect drawn{};
    if (wmf_scan(api, 0, &drawn) != wmf_E_None) return std::nullopt;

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
    if (device->out == nullptr) return std::nullopt;
    if (wmf_play(api, 0, &drawn) != wmf_E_None) return std::nullopt;

    char* svg = nullptr;
    unsigned long svgLength = 0;
    wmf_stream_destroy(api, device->out, &svg, &svgLength);
    device->out = nullptr;
    if (svg == nullptr) return std::nullopt;
    // The buffer belongs to libwmf's memory manager: copy, never free.
    return QByteArray(svg, static_cast<qsizetype>(svgLength));
}

// Whether a picture of width x height (both positive) stays within the cap.
// Bounds of a damaged file reach 2^32 a side, whose product overflows.
bool WithinCap(std::int64_t width, std::int64_t height, std::int64_t maxPixels) {
    return width <= maxPixels / height;
}

// A metafile is drawn whole at its frame's size, so a frame costs its pixels
// twice over (in the helper and in the program) whatever the records draw.
// Any frame up to kFreeFramePixels (16 MB as pixels) is taken; beyond it the
// file must hold a byte for every kFramePixelsPerByte pixels more: a real sheet's
// drawing holds thousands of records, a file of a few hundred bytes that
// declares a frame of a gigabyte holds none that could fill it.
constexpr std::int64_t kFreeFramePixels = std::int64_t{1} << 22;
constexpr std::int64_t kFramePixelsPerByte = 128;

bool FileCouldFill(std::int64_t width, std::int64_t height, std::size_t fileSize) {
    const std::int64_t allowed = kFreeFramePixels + static_cast<std::int64_t>(fileSize) * kFramePixelsPerByte;
    return width <= allowed / height;
}

}  // namespace

std::optional<Drawing> ConvertToSvg(PictureKind kind, std::vector<unsigned char>& data, std::int64_t maxPixels) {
    const std::size_t fileSize = data.size();
    data.resize(fileSize + kReadPadding, 0);

    std::optional<QByteArray> svg;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (kind == PictureKind::Emf) {
        const std::optional<EmfLayout> layout = CheckEmf(data.data(), fileSize);
        if (!layout || !WithinCap(layout->Width, layout->Height, maxPixels) ||
            !FileCouldFill(layout->Width, layout->Height, fileSize))
            return std::nullopt;
        width = layout->Width;
        height = layout->Height;
        svg = EmfToSvg(data, layout->Length);
    } else {
        const std::optional<WmfLayout> layout = CheckWmf(data.data(), fileSize);
        if (!layout || !WithinCap(layout->Width, layout->Height, maxPixels) ||
            !FileCouldFill(layout->Width, layout->Height, fileSize))
            return std::nullopt;
        width = layout->Width;
        height = layout->Height;
        svg = WmfToSvg(data, *layout);
    }
    if (!svg) return std::nullopt;
    return Drawing{std::move(*svg), width, height};
}

void PrepareForSandbox() {
    DejaVuFonts();
    // libemf2svg converts text with iconv, whose converters are modules
    // loaded on first use and unloaded when the last user closes. These
    // stay open, so the modules stay loaded.
    for (const char* from : {"UTF-8", "UTF-16LE", "UTF-32LE", "LATIN1"})
        for (const char* to : {"UTF-8", "UTF-16LE", "UTF-32LE", "LATIN1", "LATIN1//TRANSLIT"})
            ::iconv_open(to, from);
    // Pictures inside a drawing come as data: PNG (built into Qt) or JPEG,
    // a plugin that Qt would load on first use. Loading it means asking for
    // a reader, even of nothing.
    {
        QBuffer nothing;
        QImageReader reader(&nothing, "jpeg");
        reader.canRead();
    }

    // Qt opens a font file when text in it is first drawn, and keeps the face
    // while any size of it is in use. Draw a little in the faces drawings
    // ask for most (unknown names fall back to the default sans), and keep
    // those fonts for the life of the process.
    static std::vector<QFont> kept;
    QImage scratch(16, 16, QImage::Format_RGB32);
    QPainter painter(&scratch);
    for (const char* family : {"sans-serif", "serif", "monospace", "Arial", "Helvetica", "Times New Roman", "Times",
                               "Courier New", "Courier", "Symbol", "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"}) {
        for (const bool bold : {false, true}) {
            for (const bool italic : {false, true}) {
                QFont font{QString::fromLatin1(family)};
                font.setBold(bold);
                font.setItalic(italic);
                font.setPixelSize(12);
                painter.setFont(font);
                painter.drawText(0, 12, QStringLiteral("Ag\u0105"));
                kept.push_back(font);
            }
        }
    }
}

std::optional<QImage> RenderDrawing(const Drawing& drawing) {
    QSvgRenderer renderer(drawing.Svg);
    if (!renderer.isValid()) return std::nullopt;
    QImage image(static_cast<int>(drawing.Width), static_cast<int>(drawing.Height), QImage::Format_RGB32);
    if (image.isNull() || image.bytesPerLine() != drawing.Width * 4) return std::nullopt;
    image.fill(Qt::white);
    {
        // The SVG uses the picture's pixels as its units (libemf2svg makes it
        // one pixel short of the inclusive bounds): draw it 1:1, uncropped.
        const QRectF area(0, 0, static_cast<qreal>(drawing.Width), static_cast<qreal>(drawing.Height));
        renderer.setViewBox(area);
        QPainter painter(&image);
        renderer.render(&painter, area);
    }
    return image;
}

}  // namespace siatkomir::picture::metafile
