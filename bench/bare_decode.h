// The libraries alone, for the benchmark's reference columns: what the same
// file costs decoded bare, on one thread, without pixel conversion, progress
// or checks beyond the libraries' own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace siatkomir::bench {

// libtiff reading every strip or tile of the first image into one buffer it
// reuses (libtiff's own file reading). Gives the decoded bytes, -1 on failure.
std::int64_t BareTiffRead(const std::string& path);

// libspng decoding the whole picture as RGBA8 into `buffer` (grown when too
// small, kept for the next call). Gives the decoded bytes, -1 on failure.
std::int64_t BarePngDecode(const std::string& path, std::vector<std::uint8_t>& buffer);

}  // namespace siatkomir::bench
