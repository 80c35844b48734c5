// siatkomir-batch: calibrates scans named in the sheet nomenclature without the
// window. For each scan: the top-left corner from its name, the sheet size from
// the name's form (from the settings file's sizes when the form names none),
// the frame corners found as the window proposes them, the shape check, and
// then the .map written beside it by the writer and template of "Zapisz"; but
// only when all four corners were found and the check passes, and never over
// an existing .map. Anything else is reported as needing a look, with the
// reason, and the run goes on. A thin loop over cli/batch_scan.h, one call per
// scan: the command line read, the scans listed, each decoded on a worker
// thread, one per core (at most four), each scan on one thread (with one
// worker, on the loader's usual two); the .map files written into each scan's
// folder by the calling thread in the order of the scans, which never changes
// the current folder.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace siatkomir::cli {

inline constexpr int kBatchAllWritten = 0;
inline constexpr int kBatchSomeNeedALook = 1;
inline constexpr int kBatchUsage = 2;

// `arguments` without the program's name: [--dry-run] [--settings FILE]
// [--jobs N] FOLDER|FILE...; reports to `out`, messages and the progress bar
// (only when `err` is a terminal) to `err`. Returns the exit status.
int RunBatch(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace siatkomir::cli
