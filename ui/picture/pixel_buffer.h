// Pixel memory for big pictures: one anonymous mapping per picture, handed to
// QImage so that the decoded copy is the only copy.
#pragma once

#include <QImage>

namespace siatkomir::picture {

// A 32-bit image whose rows are packed (bytesPerLine == width * 4), contents
// zero. Throws std::bad_alloc when the memory cannot be had.
QImage AllocatePixels(int width, int height, QImage::Format format);

}  // namespace siatkomir::picture
