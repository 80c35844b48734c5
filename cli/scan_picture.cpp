/*
 * Loads a scan through the picture loader and turns failures into text: an AppError or a lack of
 * memory leaves Image null and fills Error, while damage goes beside the loaded picture.
 */
#include "cli/scan_picture.h"

#include <new>
#include <utility>

#include "core/error.h"
#include "picture/picture_load.h"

namespace siatkomir::cli {

ScanPicture LoadScan(const std::string& path, JpegThreads threads, QImage reuse) {
    ScanPicture scan;
    try {
        PictureStart start = StartLoadingPicture(path, threads);
        LoadedPicture loaded;
        if (start.Load) {
            if (!reuse.isNull() && start.Load->CanReuse(reuse)) start.Load->UseBuffer(std::move(reuse));
            // Lets go of a buffer that was not taken before Finish runs.
            reuse = QImage();
            loaded = start.Load->Finish();
        } else {
            loaded = std::move(start.Picture);
        }
        scan.Image = std::move(loaded.Image);
        scan.Damage = std::move(loaded.DeferredError);
    } catch (const AppError& error) {
        scan.Error = error.what();
    } catch (const std::bad_alloc&) {
        scan.Error = messages::OutOfMemory("loading the picture");
    }
    return scan;
}

std::string ShownMessage(std::string message) {
    // Letters, digits and bytes from 0x80 up sort after '.', so they get a full stop; a closing
    // '.', '!' or ')' does not.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

}  // namespace siatkomir::cli
