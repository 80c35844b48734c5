// File operations that never lose a file: a whole-file write that replaces the
// target only once the new text is complete and synced, and a move that never
// replaces an existing file (also across file systems). Messages are the user's.
#pragma once

#include <string>
#include <string_view>

namespace siatkomir {

// Reads a whole file; raises "Cannot open file <path>" when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Writes `bytes` to `path` through a temporary file in the same folder, synced and
// renamed over the target. Raises "Cannot create file <shownName>" when the file
// cannot be created there and "Stream write error" when writing fails; in both
// cases the previous file is left whole.
void WriteFileAtomically(const std::string& path, std::string_view bytes,
                         const std::string& shownName);

// Moves `from` to `to`, failing (returning false) when `to` exists. Across file
// systems the file is copied beside the target, synced, linked into place without
// replacing anything, and only then is the source removed.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Creates the last folder of `path` only (its parent must exist). Returns success.
bool CreateOneDirectory(const std::string& path);

}  // namespace siatkomir
