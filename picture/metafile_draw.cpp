#include "picture/metafile_draw.h"

#include <unistd.h>

#include <QPainter>
#include <QSvgRenderer>

#include <cstdlib>
#include <iterator>
#include <string>

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

#include "picture/metafile_format.h"

namespace siatkomir::picture::metafile {
namespace {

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

// Whether a picture of width x height (both positive) stays within the cap.
// Bounds of a damaged file reach 2^32 a side, whose product overflows.
bool WithinCap(std::int64_t width, std::int64_t height, std::int64_t maxPixels)
{
    return width <= maxPixels / height;
}

}  // namespace

std::optional<Drawing> ConvertToSvg(MetafileKind kind, std::vector<unsigned char>& data,
                                    std::int64_t maxPixels)
{
    const std::size_t fileSize = data.size();
    data.resize(fileSize + kReadPadding, 0);

    std::optional<QByteArray> svg;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (kind == MetafileKind::Emf) {
        const std::optional<EmfLayout> layout = CheckEmf(data.data(), fileSize);
        if (!layout || !WithinCap(layout->Width, layout->Height, maxPixels))
            return std::nullopt;
        width = layout->Width;
        height = layout->Height;
        svg = EmfToSvg(data, layout->Length);
    } else {
        const std::optional<WmfLayout> layout = CheckWmf(data.data(), fileSize);
        if (!layout || !WithinCap(layout->Width, layout->Height, maxPixels))
            return std::nullopt;
        width = layout->Width;
        height = layout->Height;
        svg = WmfToSvg(data, *layout);
    }
    if (!svg)
        return std::nullopt;
    return Drawing{std::move(*svg), width, height};
}

std::optional<QImage> RenderDrawing(const Drawing& drawing)
{
    QSvgRenderer renderer(drawing.Svg);
    if (!renderer.isValid())
        return std::nullopt;
    QImage image(static_cast<int>(drawing.Width), static_cast<int>(drawing.Height), QImage::Format_RGB32);
    if (image.isNull() || image.bytesPerLine() != drawing.Width * 4)
        return std::nullopt;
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
