// A scan decoded whole by the program's own loader, for the command-line
// tools: the same decoders, caps and messages as the window, and the memory of
// the previous picture of the same size taken over, as the window does when
// stepping through a folder.
#pragma once

#include <QImage>

#include <string>

#include "corners/corners.h"
#include "picture/picture_loader.h"
#include "picture/pixel_image.h"

namespace siatkomir::cli {

struct ScanPicture {
    QImage Image;        // null when the file did not load
    std::string Error;   // the loader's message when it did not
    std::string Damage;  // the format's message ("JPEG error #<code>", "TIFF image is not
                         // valid", ...) when it loaded with damaged data
};

// `reuse`: a picture no longer needed (may be null); its memory serves the
// next JPEG, TIFF or PNG of the same size.
ScanPicture LoadScan(const std::string& path, JpegThreads threads, QImage reuse = QImage());

// The scan's rows as the corner finder reads them.
using picture::RowsOf;

// A message as the window shows it: with a full stop after a final letter or digit.
std::string ShownMessage(std::string message);

}  // namespace siatkomir::cli
