// What a load hands the windows: the one decoded picture as a QImage, and
// damage found in it to report once it is on screen.
#pragma once

#include <QImage>

#include <string>
#include <vector>

#include "picture/row_buffer.h"

namespace siatkomir {

struct LoadedPicture {
    // Format_RGB32, or Format_ARGB32_Premultiplied for icons.
    QImage Image;
    // Set when the picture loaded but its data was damaged ("JPEG error #%d").
    // The window shows it once, after the picture is on screen.
    std::string DeferredError;
    // Rows of a damaged JPEG that its data never reached, top to bottom: never
    // written (their memory is untouched, their pixels zero), to be drawn as
    // lost data.
    std::vector<picture::RowRange> BlankRows;
};

}  // namespace siatkomir
