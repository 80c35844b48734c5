// siatkomir-batch --check: a finished folder held against its .map files. For
// each scan with a .map of its own beside it (the .map's second line names
// the scan), the frame corners are found again as the batch finds them,
// chosen by the shape of the sheet the .map records, and compared with the
// pixels the .map records, corner by corner; the recorded pixels also go
// through the shape check. A corner more than kCheckTolerance pixels from
// where it is found again, or a shape that does not pass, makes the .map
// differ; a corner not found again makes it not verifiable. It writes
// nothing; decoding and printing are the caller's.
#pragma once

#include <optional>
#include <string>

#include "cli/batch_scan.h"
#include "mapfile/recorded_corners.h"

namespace siatkomir::cli {

// Pixels, as a distance: one pixel either way along one axis still agrees
// (the finder's pixel and a click one pixel over are both on the frame's line).
inline constexpr double kCheckTolerance = 1.0;

enum class CheckVerdict { Agrees, Differs, NotVerifiable, NoMap };

struct MapToCheck {
    std::string MapName;                          // as the report gives it
    std::optional<RecordedCorners> Recorded;      // set: checked once decoded
    CheckVerdict Verdict = CheckVerdict::Agrees;  // before decoding: NoMap or NotVerifiable
    std::string Detail;                           // why, for those two
};

// The .map beside the scan at its absolute `path`, read and parsed before the
// scan is decoded.
MapToCheck ReadMapToCheck(const std::string& path);

struct CheckedMap {
    CheckVerdict Verdict = CheckVerdict::Agrees;
    std::string Detail;  // per corner, "; " between; empty when it agrees
};

CheckedMap CheckScanAgainstMap(const RecordedCorners& recorded, const DecodedScan& decoded);

}  // namespace siatkomir::cli
