// What siatkomir-metafile does with an EMF file (a WMF file with
// SIATKOMIR_FUZZ_WMF) on any bytes, in this process: the structural checks,
// the conversion to SVG and the drawing. A file the checks pass must never
// crash a converter; a drawing has the size the file declares.
#include <unistd.h>

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <vector>

#include "picture/metafile_draw.h"

using namespace siatkomir::picture;

namespace {

#ifdef SIATKOMIR_FUZZ_WMF
constexpr PictureKind kKind = PictureKind::Wmf;
#else
constexpr PictureKind kKind = PictureKind::Emf;
#endif

// A cap far below the program's keeps each run fast; the code path is the same.
constexpr std::int64_t kFuzzMaxPixels = std::int64_t{1} << 18;

}  // namespace

// libemf2svg keeps a few bytes of every conversion, and fontconfig its caches
// from the first text drawn. The helper process is gone a moment later, so
// neither is a concern of ours; anything else leaking is.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libemf2svg.so\nleak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The converters talk on standard output, as they do in the helper.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_metafile";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    const std::optional<metafile::Drawing> drawing = metafile::ConvertToSvg(kKind, bytes, kFuzzMaxPixels);
    if (!drawing) return 0;
    if (drawing->Width <= 0 || drawing->Height <= 0 || drawing->Width * drawing->Height > kFuzzMaxPixels) std::abort();
    const std::optional<QImage> image = metafile::RenderDrawing(*drawing);
    if (image && image->size() != QSize(static_cast<int>(drawing->Width), static_cast<int>(drawing->Height)))
        std::abort();
    return 0;
}
