// One scan of siatkomir-batch, from its name to its .map: what can be told
// before it is decoded (the name's form, a .map already there or claimed by an
// earlier scan of the run, no template), and once it is decoded the four
// corners chosen by the sheet's shape, the shape check, and the save planned
// and written by mapfile/ as "Zapisz" writes it, but into the scan's folder
// without replacing anything. Each step's refusal is the reason the report
// gives; it decodes nothing, reads no settings and prints nothing.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "cli/sheet_corners.h"
#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"
#include "sheets/decode.h"

namespace siatkomir::cli {

// What every scan of a run shares: the settings file's fields, the template
// (or why there is none) and the regional decimal separator.
struct BatchSettings {
    MemorySheetFields Fields;
    CalibrationTemplate Calibration;
    char Separator = '.';
    bool DryRun = false;
};

struct BatchScan {
    std::string Shown;              // as given or found
    std::string Path;               // absolute
    std::string MapName;            // the .map's name, as the report gives it
    std::optional<SheetSize> Size;  // none: the settings file's sizes
    std::string Refusal;            // set: needs a look before any decoding
    bool InFolderGiven = false;     // found in a folder given, not given itself
};

// The reason of a scan whose .map was there before it could be written.
inline constexpr const char* kMapAlreadyExists = ".map already exists";

// Judges `scan` by its absolute Path before it is decoded: a name in no form,
// a .map already at the path or claimed by an earlier scan of the run
// (`claimedMaps` keeps the paths), no template. Sets MapName, Size and Refusal.
void JudgeBeforeDecoding(BatchScan& scan, std::set<std::string>& claimedMaps, const CalibrationTemplate& calibration);

struct DecodedScan {
    std::string Error;   // the loader's message when it did not load
    std::string Damage;  // when it loaded with damaged data
    PictureSize Picture;
    SheetCandidates Candidates;
};

// Empty when the .map was written (in a dry run: would be written); else why
// the scan needs a look. Fills settings.Calibration as the window's save fills
// its buffer.
std::string CalibrateScan(const BatchScan& scan, const DecodedScan& decoded, BatchSettings& settings);

}  // namespace siatkomir::cli
