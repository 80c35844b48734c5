// A written calibration file of any bytes, read back for its corners' pixels
// and coordinates (siatkomir-batch --check). The reading never fails on it,
// does not depend on which line ends the text uses, and what it reads holds
// together: each corner's pixel is the one recorded with its coordinates.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "mapfile/recorded_corners.h"

using namespace siatkomir;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::string WithCarriageReturns(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<RecordedCorners> read = ReadRecordedCorners(input);
    // A CR before each LF, as the writer ends its lines: the same reading.
    if (input.find('\r') == std::string_view::npos) {
        const std::optional<RecordedCorners> crlf = ReadRecordedCorners(WithCarriageReturns(input));
        Check(read.has_value() == crlf.has_value());
        if (read) {
            Check(read->Pixels == crlf->Pixels);
            Check(read->MovingMapAgrees == crlf->MovingMapAgrees);
        }
    }
    if (read)
        for (int i = 0; i < 4; ++i)
            Check(read->Corners[i].Pixel == read->Pixels[i]);
    return 0;
}
