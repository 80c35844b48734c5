// The bytes of a picture file, read at any offset by any number of threads at
// once: an open file (through pread, so readers keep their own positions) or a
// block of memory the caller keeps alive. Reads only; never maps the file, so
// the compressed bytes never count as the program's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "picture/formats/decode_control.h"

namespace siatkomir::picture {

class ByteSource {
public:
    // Takes the descriptor over. Throws AppError(CannotOpenFile) when it cannot be sized.
    static std::shared_ptr<const ByteSource> FromFd(int fd, const std::string& nameForErrors = "");
    static std::shared_ptr<const ByteSource> FromPath(const std::string& path);
    // The bytes must outlive every decoder that reads them.
    static std::shared_ptr<const ByteSource> FromMemory(const void* data, std::size_t size);

    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    std::uint64_t Size() const { return size_; }
    // Up to `count` bytes from `offset`: fewer at the end, -1 on a read error.
    std::int64_t ReadAt(void* destination, std::size_t count, std::uint64_t offset) const;
    // The whole contents when the source is memory, else null.
    const std::uint8_t* Memory() const { return memory_; }

private:
    ByteSource() = default;
    int fd_ = -1;
    const std::uint8_t* memory_ = nullptr;
    std::uint64_t size_ = 0;
};

}  // namespace siatkomir::picture
