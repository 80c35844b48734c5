// siatkomir-metafile <emf|wmf> <file>: draws an enhanced or old-style Windows
// metafile and writes the pixels to standard output (see metafile_protocol.h).
// libemf2svg and libwmf crash on damaged input, so the program runs this in a
// separate, resource-limited process and treats any failure as "not valid".
// Once the file is read, the helper shuts itself in (sandbox.h) before the
// converters see a byte of it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "picture/metafile_draw.h"
#include "picture/metafile_protocol.h"
#include "picture/sandbox.h"

namespace {

using namespace siatkomir::picture;
using namespace siatkomir::picture::metafile;

constexpr int kNotValid = 2;
// Metafiles are drawings; one this big is not something we can show anyway.
constexpr std::size_t kMaxFileSize = std::size_t{512} << 20;

std::optional<std::vector<unsigned char>> ReadWholeFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<unsigned char> data;
    data.reserve(static_cast<std::size_t>(info.st_size) + kReadPadding);
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || data.size() + static_cast<std::size_t>(got) > kMaxFileSize) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        data.insert(data.end(), chunk, chunk + got);
    }
    ::close(fd);
    return data;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* source = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, source, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        source += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Behind the filter. Returns the exit status.
int DrawAndSend(PictureKind kind, std::vector<unsigned char>& data, int output) {
    const std::optional<Drawing> drawing = ConvertToSvg(kind, data);
    std::vector<unsigned char>().swap(data);
    if (!drawing) return kNotValid;
    const std::optional<QImage> image = RenderDrawing(*drawing);
    if (!image) return kNotValid;
    const Header header{kMagic, static_cast<std::uint32_t>(drawing->Width), static_cast<std::uint32_t>(drawing->Height),
                        0};
    if (!WriteAll(output, &header, sizeof header) ||
        !WriteAll(output, image->constBits(), static_cast<std::size_t>(image->sizeInBytes())))
        return kNotValid;
    return 0;
}

// Everything after the input is read.
[[noreturn]] void ConvertInSandbox(char* programName, PictureKind kind, std::vector<unsigned char>& data, int output) {
    // Text in the drawing needs Qt's font database, hence a GUI application;
    // offscreen, since no window is ever shown. Qt gets no command line of
    // ours: a file name must never be read as a Qt option.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    PrepareForSandbox();
    if (!sandbox::RestrictSystemCalls()) ::_exit(kNotValid);
    // Past the filter even exiting is kept to the calls it allows: no
    // destructors, whose clean-up might want something else.
    ::_exit(DrawAndSend(kind, data, output));
}

}  // namespace

int main(int argc, char** argv) {
    const pid_t parent = ::getppid();
    if (argc != 3) return kNotValid;
    const std::string kind = argv[1];
    if (kind != kEmfArgument && kind != kWmfArgument) return kNotValid;

    // The converters print diagnostics on stdout; only our header and pixels
    // may reach the pipe.
    const int output = ::dup(STDOUT_FILENO);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (output < 0 || devNull < 0 || ::dup2(devNull, STDOUT_FILENO) < 0) return kNotValid;

    // Read with the user's rights, before any namespace takes some away.
    std::optional<std::vector<unsigned char>> data = ReadWholeFile(argv[2]);
    if (!data) return kNotValid;
    // No threads yet: the kernel gives a new user namespace only to a process
    // without them.
    sandbox::LeaveHostNamespaces();
    if (!sandbox::DieWithParent(parent)) return kNotValid;

    ConvertInSandbox(argv[0], kind == kEmfArgument ? PictureKind::Emf : PictureKind::Wmf, *data, output);
}
