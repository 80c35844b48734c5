// The template buffer on any bytes: lines survive a write and a re-read, and the
// sixteen calibration lines land whatever the template holds.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mapfile/writer.h"

using namespace siatkomir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CalibrationTemplate calibration;
    calibration.SetText(text);
    CalibrationTemplate reread;
    reread.SetText(calibration.Text());
    if (reread.Lines() != calibration.Lines()) std::abort();

    SheetCorners corners;
    for (auto& corner : corners) corner = MapCorner(19, 30.0f, 50, 20.0f);
    const CornerPixels pixels{PixelPos(1, 2), PixelPos(3, 4), PixelPos(5, 6), PixelPos(7, 8)};
    const std::size_t lines = calibration.LineCount();
    FillCalibrationTemplate(calibration, corners, pixels, text, PictureSize{10, 20});
    if (calibration.LineCount() != lines) std::abort();
    return 0;
}
