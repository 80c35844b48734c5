// Runs siatkomir-metafile on an EMF or WMF file and takes the picture it draws.
// The converters crash on damaged files, so they never run in our process.
#pragma once

#include <QImage>

#include <atomic>
#include <string>

#include "picture/metafile_protocol.h"

namespace siatkomir::picture {

// Raises AppError("Metafile helper not found (%s)") when there is no helper at
// helperPath, AppError("Metafile is too complex to draw") when the helper runs
// out of CPU or wall-clock time, LoadCancelled once *cancel is set (the helper
// is killed at once), and AppError("Metafile is not valid") for every other
// failure of the helper: it cannot start, crashes, exits non-zero or writes
// bad output.
QImage RenderMetafile(const std::string& helperPath, MetafileKind kind, const std::string& path,
                      const std::atomic<bool>* cancel = nullptr);

}  // namespace siatkomir::picture
