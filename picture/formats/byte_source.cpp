/*
 * Gives one reading interface to a file descriptor, closed by the destructor, and to a block of
 * memory that is only pointed to. The size is taken once, when the source is made, and ReadAt
 * clips every read to it.
 */
#include "picture/formats/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "core/error.h"
#include "core/files.h"

namespace siatkomir::picture {

std::shared_ptr<const ByteSource> ByteSource::FromFd(int fd, const std::string& nameForErrors) {
    std::shared_ptr<ByteSource> source(new ByteSource);
    // Stored before the checks, so that the destructor closes the descriptor when the line below
    // throws.
    source->fd_ = fd;
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) throw AppError(siatkomir::messages::CannotOpenFile(nameForErrors));
    source->size_ = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
    return source;
}

std::shared_ptr<const ByteSource> ByteSource::FromPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw AppError(siatkomir::messages::CannotOpenFile(path));
    return FromFd(fd, path);
}

std::shared_ptr<const ByteSource> ByteSource::FromMemory(const void* data, std::size_t size) {
    std::shared_ptr<ByteSource> source(new ByteSource);
    source->memory_ = static_cast<const std::uint8_t*>(data);
    source->size_ = data != nullptr ? size : 0;
    return source;
}

ByteSource::~ByteSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::int64_t ByteSource::ReadAt(void* destination, std::size_t count, std::uint64_t offset) const {
    if (offset >= size_ || count == 0) return 0;
    // Compared by subtraction, since offset + count could wrap; size 10, offset 8 and count 5
    // leave 2 bytes.
    if (count > size_ - offset) count = static_cast<std::size_t>(size_ - offset);
    if (memory_ != nullptr) {
        std::memcpy(destination, memory_ + offset, count);
        return static_cast<std::int64_t>(count);
    }
    return ReadFileAt(fd_, destination, count, offset);
}

}  // namespace siatkomir::picture
