// File operations that never lose a file: a whole-file read that never blocks
// and never takes more than a small file's memory, a whole-file write that
// replaces the target only once the new text is complete and synced (and only
// when the user could have written the old one), one that never replaces
// anything, and a move that never replaces an existing file (also across file
// systems). Messages are the user's.
//
// Temporary files are unnamed (O_TMPFILE) until they are complete, so a crash
// while writing leaves nothing behind. Where the file system has no unnamed
// files, and for the instant between naming and renaming, they carry a short
// hidden name, ".siatkomir-" and six letters or digits, so that any name the
// file system allows can be written; such names left by a crash are removed
// by the next write or move into that folder once they are ten minutes old.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace siatkomir {

// The largest settings file or template that is read: thousands of times a
// real one (a few hundred bytes, a few kilobytes), and small enough that even
// a file of nothing but line breaks costs little memory as lines.
inline constexpr std::size_t kSmallFileLimit = std::size_t{4} << 20;  // 4 MiB

// Reads a whole file; raises "Cannot open file <path>" when it cannot be opened
// or read, when it is not a regular file (a folder, a FIFO or a device: it is
// opened without blocking and refused by its type before anything is read), or
// when it holds more than `limit` bytes.
std::string ReadWholeFile(const std::string& path, std::size_t limit = kSmallFileLimit);

// Up to `count` bytes of the open file `fd` from `offset`, through pread, so
// that threads sharing the descriptor keep their own positions: fewer only at
// the end of the file, -1 on a read error.
std::int64_t ReadFileAt(int fd, void* destination, std::size_t count, std::uint64_t offset);

// Writes `bytes` to `path` through a temporary file in the same folder, synced and
// renamed over the target. Raises "Cannot create file <shownName>" when the file
// cannot be created there or when `path` is an existing file that the user may not
// write (read-only, or another user's), and "Stream write error" when writing
// fails; in every case the previous file is left whole. The new file takes the old
// one's mode, and its owner and group as far as the user may give them. A symbolic
// link at `path` is itself replaced (see FollowLinks for writing through one).
void WriteFileAtomically(const std::string& path, std::string_view bytes, const std::string& shownName);

// Writes `bytes` to `path` as WriteFileAtomically does, but only where nothing
// is at `path`: returns false, having written nothing, when something is. The
// complete file is put in place by one step that fails when the name is
// taken (a link of the unnamed file, or a rename that does not replace, or a
// link of the named temporary), so that a file made there meanwhile, by
// another program or another copy of this one, is never replaced. Raises
// "Cannot create file <shownName>" when the file cannot be created there, or
// on a file system that can neither rename without replacing nor make hard
// links, and "Stream write error" when writing fails; nothing is left behind.
bool WriteNewFile(const std::string& path, std::string_view bytes, const std::string& shownName);

// Moves `from` to `to`, failing (returning false) when `to` exists. Across file
// systems the file is copied beside the target with its mode and times, synced,
// linked into place without replacing anything, and only then is the source
// removed. On a file system that can neither rename without replacing nor make
// hard links, no move is safe: raises "Cannot create file <to>" and moves nothing.
bool MoveFileNoReplace(const std::string& from, const std::string& to);

// Creates the last folder of `path` only (its parent must exist). Returns success.
bool CreateOneDirectory(const std::string& path);

// The file that `path` finally names through symbolic links (itself when it is
// not a link); the last one may name a file that does not exist yet. A loop of
// links gives `path` back.
std::string FollowLinks(const std::string& path);

}  // namespace siatkomir
