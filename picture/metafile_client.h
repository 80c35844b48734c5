// Runs siatkomir-metafile on an EMF or WMF file and takes the picture it draws.
// The converters crash on damaged files, so they never run in our process.
#pragma once

#include <QImage>

#include <string>

#include "picture/metafile_protocol.h"

namespace siatkomir::picture {

// Raises AppError("Metafile helper not found (%s)") when there is no helper at
// helperPath, and AppError("Metafile is not valid") for every other failure of
// the helper: it cannot start, crashes, times out, exits non-zero or writes
// bad output.
QImage RenderMetafile(const std::string& helperPath, MetafileKind kind, const std::string& path);

}  // namespace siatkomir::picture
