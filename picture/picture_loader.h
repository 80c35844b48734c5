// Loads a scanned map sheet, in any format of picture/formats/picture_format.h,
// into one QImage that every view shares. The picture may be several hundred
// megapixels, so the decoders write straight into the final buffer and never
// keep a second copy.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "picture/formats/picture_format.h"
#include "picture/loaded_picture.h"
#include "picture/picture_caps.h"

namespace siatkomir {

namespace picture {
class PictureLoad;
}  // namespace picture

// path: file-system bytes. The decoder follows the file name's extension, not
// the content. Failures raise AppError with the text the user sees.
LoadedPicture LoadPicture(const std::string& path);

namespace picture {
// The bitmap or icon decoder of LoadPicture on bytes in memory, with the same
// checks and messages and a cap of maxPixels: Format_RGB32 for a bitmap,
// Format_ARGB32_Premultiplied for an icon (any kind but Bitmap reads as one).
QImage DecodeWithQt(const unsigned char* data, std::size_t size, PictureKind kind,
                    std::int64_t maxPixels = kMaxPicturePixels);
}  // namespace picture

// The start of a load for a window that draws rows as they arrive: a format
// decoded in rows (JPEG, TIFF, PNG) has had its header read and is decoded by
// Load (not started yet); every other kind is already whole in Picture. Fails
// as LoadPicture does, before any decoding starts.
struct PictureStart {
    LoadedPicture Picture;
    std::shared_ptr<picture::PictureLoad> Load;
};
PictureStart StartLoadingPicture(const std::string& path);
// The same with the JPEG decoded on one thread whatever its size: for a caller
// that keeps the other cores busy with other pictures.
enum class JpegThreads { AsTheMachineAllows, One };
PictureStart StartLoadingPicture(const std::string& path, JpegThreads threads);

// Work that takes seconds (drawing a metafile in the helper) and how it is
// waited for. `work` ends soon after `cancel` is set, raising LoadCancelled.
// By default it runs on the calling thread; a window installs a runner that
// keeps itself responsive meanwhile and sets `cancel` when it has to close.
// Whatever `work` raises must reach the runner's caller.
using SlowWork = std::function<void(const std::atomic<bool>& cancel)>;
using SlowWorkRunner = std::function<void(const SlowWork& work)>;
void SetSlowWorkRunner(SlowWorkRunner runner);

// Where the metafile converter lives; by default siatkomir-metafile beside the
// running executable.
void SetMetafileHelperPath(const std::string& path);

}  // namespace siatkomir
