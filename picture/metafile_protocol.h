// What siatkomir-metafile is given (the kind of metafile, as argv[1]) and what
// it writes on its standard output: one Header, then width * height RGB32
// pixels, rows top to bottom, packed. Exit status 0 means the output is
// complete; anything else means the metafile is not valid.
#pragma once

#include <cstdint>

#include "picture/formats/picture_format.h"

namespace siatkomir::picture {

// Emf or Wmf; the helper's client still spells the kind this way.
using MetafileKind = PictureKind;

}  // namespace siatkomir::picture

namespace siatkomir::picture::metafile {

inline constexpr std::uint32_t kMagic = 0x31464D53;  // "SMF1" in file order

struct Header {
    std::uint32_t Magic;
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t Reserved;
};
static_assert(sizeof(Header) == 16);

// argv[1] of the helper.
inline constexpr const char* kEmfArgument = "emf";
inline constexpr const char* kWmfArgument = "wmf";

}  // namespace siatkomir::picture::metafile
