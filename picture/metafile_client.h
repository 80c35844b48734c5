// Runs siatkomir-metafile on an EMF or WMF file and takes the picture it draws.
// The converters crash on damaged files, so they never run in our process.
#pragma once

#include <QImage>

#include <atomic>
#include <chrono>
#include <string>

#include "picture/metafile_protocol.h"

namespace siatkomir::picture {

// The CPU limit misses a helper stuck waiting: the longest it may take in all.
inline constexpr std::chrono::milliseconds kMetafileHelperWallClock = std::chrono::seconds(90);

// Raises AppError("Metafile helper not found (%s)") when there is no helper at
// helperPath, AppError("Metafile is too complex to draw") when the helper runs
// out of CPU time or out of `wallClock`, whatever it was doing then,
// LoadCancelled once *cancel is set (the helper is killed at once), and
// AppError("Metafile is not valid") for every other failure of the helper: it
// cannot start, crashes, exits non-zero or writes bad output.
QImage RenderMetafile(const std::string& helperPath, MetafileKind kind, const std::string& path,
                      const std::atomic<bool>* cancel = nullptr,
                      std::chrono::milliseconds wallClock = kMetafileHelperWallClock);

}  // namespace siatkomir::picture
