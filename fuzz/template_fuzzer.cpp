// The template on any bytes, through the program's own reader and writer: the
// file is loaded as pusty.map is, filled with the sixteen calibration lines and
// written as a .map is, then read back. Every byte of the template outside its
// line breaks survives untouched, the line breaks become CR LF, only the
// sixteen lines change, and the written file reads back to the same lines.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "mapfile/writer.h"
#include "settings/settings.h"

using namespace siatkomir;

namespace {

// A folder of our own in memory (fsync there costs nothing), removed at exit.
class Scratch {
public:
    Scratch() {
        const std::filesystem::path base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string pattern = (base / "siatkomir-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string operator/(const char* name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

// The lines as the template's rules cut them, written independently of the buffer.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.emplace_back();
        } else {
            lines.back() += text[i];
        }
    }
    return lines;
}

bool IsFilledLine(std::size_t n) {
    using namespace template_line;
    return n == kMapName || n == kImagePath || (n >= kFirstPoint && n < kFirstPoint + 4) || n == kProjectionSetup ||
           (n >= kFirstMMPXY && n < kFirstMMPLL + 4) || n == kImageSize;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Scratch scratch;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> original = SplitLines(text);

    const std::string templatePath = scratch / "pusty.map";
    WriteFileAtomically(templatePath, text, "pusty.map");
    CalibrationTemplate calibration;
    LoadTemplate(calibration, templatePath);
    Check(calibration.TemplateLoaded());
    Check(calibration.Lines() == original);

    // The image path is what a file dialog hands over: any bytes but a line break.
    const std::string imagePath = original.front();
    SheetCorners corners;
    for (auto& corner : corners)
        corner = MapCorner(19, 30.0f, 50, 20.0f);
    const CornerPixels pixels{PixelPos(1, 2), PixelPos(3, 4), PixelPos(5, 6), PixelPos(7, 8)};
    FillCalibrationTemplate(calibration, corners, pixels, imagePath, PictureSize{10, 20});
    Check(calibration.LineCount() == original.size());
    for (std::size_t n = 0; n < original.size(); ++n) {
        if (IsFilledLine(n)) {
            Check(calibration.Line(n).find_first_of("\r\n") == std::string::npos);
        } else {
            Check(calibration.Line(n) == original[n]);
        }
    }

    const std::string mapPath = scratch / "sheet.map";
    WriteFileAtomically(mapPath, calibration.Text(), "sheet.map");
    const std::string written = ReadWholeFile(mapPath);
    std::string joined;
    for (std::size_t n = 0; n < calibration.LineCount(); ++n)
        joined += (n > 0 ? "\r\n" : "") + calibration.Line(n);
    Check(written == joined);
    CalibrationTemplate reread;
    LoadTemplate(reread, mapPath);
    Check(reread.Lines() == calibration.Lines());
    return 0;
}
