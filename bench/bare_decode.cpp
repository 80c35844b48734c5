/*
 * Reads a TIFF or PNG through its library alone and gives the decoded byte count or -1; neither
 * function times itself, so the caller does.
 */
#include "bench/bare_decode.h"

#include <spng.h>
#include <tiffio.h>

#include <cstdio>
#include <memory>

namespace siatkomir::bench {

std::int64_t BareTiffRead(const std::string& path) {
    // Both handlers are process-wide, so libtiff stays silent after this returns too.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return -1;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size > 0 ? size : 0));
    std::int64_t total = 0;
    for (std::uint32_t i = 0; i < count && total >= 0; ++i) {
        const tmsize_t n = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), size)
                                 : TIFFReadEncodedStrip(tif, i, buffer.data(), size);
        // Edge tiles count whole, padding included, but a last strip may be short: 15000 rows in
        // strips of 64 end with 24. A failure sets -1, which ends the loop yet still reaches
        // TIFFClose.
        total = n < 0 ? -1 : total + n;
    }
    TIFFClose(tif);
    return total;
}

std::int64_t BarePngDecode(const std::string& path, std::vector<std::uint8_t>& buffer) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return -1;
    // Declared after the file, so freed before the file it reads from is closed.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
    if (!context || spng_set_png_file(context.get(), file.get()) != 0) return -1;
    std::size_t size = 0;
    if (spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size) != 0) return -1;
    // Never shrinks, so only the first `size` bytes belong to this picture.
    if (buffer.size() < size) buffer.resize(size);
    if (spng_decode_image(context.get(), buffer.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return -1;
    return static_cast<std::int64_t>(size);
}

}  // namespace siatkomir::bench
