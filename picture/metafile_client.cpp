#include "picture/metafile_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/error.h"
#include "picture/metafile_protocol.h"
#include "picture/picture_caps.h"
#include "picture/pixel_image.h"

namespace siatkomir::picture {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for the largest picture plus Qt; a runaway converter hits this long
// before it troubles the machine.
constexpr rlim_t kHelperAddressSpace = rlim_t{4} << 30;
// A drawing of a whole sheet with every name on it (an 8 MB EMF of 100 000
// text records) takes some seconds; the window stays responsive meanwhile.
constexpr rlim_t kHelperCpuSeconds = 60;
// How often a wait looks whether the load was called off.
constexpr int kCancelCheckMs = 50;

[[noreturn]] void NotValid() {
    throw AppError("Metafile is not valid");
}

// Out of time, not damaged: the file may well be good, only more than the
// helper may spend on it.
[[noreturn]] void TooComplex() {
    throw AppError("Metafile is too complex to draw");
}

// An installation fault, not the file's: saying "not valid" would send the
// user looking at a good metafile.
[[noreturn]] void HelperNotFound(const std::string& helperPath) {
    throw AppError("Metafile helper not found (" + helperPath + ")");
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : Fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return Fd_; }
    void Close() {
        if (Fd_ >= 0) ::close(Fd_);
        Fd_ = -1;
    }

private:
    int Fd_;
};

// Makes sure no helper outlives a failed load, and none is left a zombie.
// The helper leads its own process group, so whatever it started goes too.
class ChildProcess {
public:
    explicit ChildProcess(pid_t pid) : Pid_(pid) {}
    ~ChildProcess() {
        if (Pid_ > 0) {
            ::kill(-Pid_, SIGKILL);
            ::kill(Pid_, SIGKILL);
            int status = 0;
            while (::waitpid(Pid_, &status, 0) < 0 && errno == EINTR) {}
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // True when the child exited with status 0 before the deadline.
    bool ExitedCleanly(Clock::time_point deadline, const std::atomic<bool>* cancel) {
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(Pid_, &status, WNOHANG);
            if (done == Pid_) {
                Pid_ = -1;
                Status_ = status;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (done < 0 && errno != EINTR) return false;
            if (Clock::now() >= deadline || (cancel != nullptr && cancel->load())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Whether the child ran out of CPU time: it has ended (or is ended now)
    // with the signal of the CPU limit.
    bool OutOfCpuTime() {
        if (Pid_ > 0) {
            // Whatever is left of it after a failed read: its end tells why.
            ExitedCleanly(Clock::now() + std::chrono::milliseconds(200), nullptr);
            if (Pid_ > 0) return false;
        }
        return WIFSIGNALED(Status_) && WTERMSIG(Status_) == SIGXCPU;
    }

private:
    pid_t Pid_;
    int Status_ = 0;
};

// Why the helper's output stopped short: called off, out of time or damaged.
[[noreturn]] void Failed(ChildProcess& child, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    if (cancel != nullptr && cancel->load()) throw LoadCancelled();
    if (Clock::now() >= deadline || child.OutOfCpuTime()) TooComplex();
    NotValid();
}

// Waits for the pipe to have something to say. False on time-out, error or
// when the load is called off.
bool WaitReadable(int fd, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    for (;;) {
        if (cancel != nullptr && cancel->load()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        // Rounded up: a wait that gave up a fraction of a millisecond before
        // the deadline would find the helper neither out of time nor ended,
        // and a file that ran out of time would be called damaged.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, kCancelCheckMs)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

// Reads exactly size bytes. False on end of file, error, time-out or cancel.
bool ReadExactly(int fd, void* buffer, std::size_t size, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    auto* target = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        if (!WaitReadable(fd, deadline, cancel)) return false;
        const ssize_t got = ::read(fd, target, size);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        if (got == 0) return false;
        target += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool AtEndOfFile(int fd, Clock::time_point deadline, const std::atomic<bool>* cancel) {
    unsigned char extra = 0;
    for (;;) {
        if (!WaitReadable(fd, deadline, cancel)) return false;
        const ssize_t got = ::read(fd, &extra, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return got == 0;
    }
}

void Limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    ::setrlimit(resource, &limit);
}

// The errno of a failed execv, sent by the child; 0 when the exec happened
// (the descriptor closed on exec, so the read sees end of file).
int ExecError(int fd) {
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &error, sizeof error);
        if (got < 0 && errno == EINTR) continue;
        return got == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
}

}  // namespace

QImage RenderMetafile(const std::string& helperPath, MetafileKind kind, const std::string& path,
                      const std::atomic<bool>* cancel, std::chrono::milliseconds wallClock) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) NotValid();
    FileDescriptor readEnd(pipeEnds[0]);
    FileDescriptor writeEnd(pipeEnds[1]);
    FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.Get() < 0) NotValid();
    int execEnds[2];
    if (::pipe2(execEnds, O_CLOEXEC) != 0) NotValid();
    FileDescriptor execReport(execEnds[0]);
    FileDescriptor execReportChild(execEnds[1]);
    // A bigger pipe means fewer wake-ups for a large picture; refusal is fine.
    ::fcntl(readEnd.Get(), F_SETPIPE_SZ, 1 << 20);

    // Built before fork: the child may only make async-signal-safe calls.
    std::string program = helperPath;
    std::string kindArgument = kind == MetafileKind::Emf ? metafile::kEmfArgument : metafile::kWmfArgument;
    std::string file = path;
    char* const argv[] = {program.data(), kindArgument.data(), file.data(), nullptr};

    const pid_t parent = ::getpid();
    const auto deadline = Clock::now() + wallClock;
    const pid_t pid = ::fork();
    if (pid < 0) NotValid();
    if (pid == 0) {
        if (::dup2(writeEnd.Get(), STDOUT_FILENO) < 0 || ::dup2(devNull.Get(), STDIN_FILENO) < 0 ||
            ::dup2(devNull.Get(), STDERR_FILENO) < 0)
            ::_exit(127);
        ::setpgid(0, 0);
        // Gone with this thread, even when it dies too suddenly to clean up
        // (the helper asks again once in its namespaces).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // Descriptors other threads opened without O_CLOEXEC close at exec;
        // the exec report stays open until then.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        Limit(RLIMIT_AS, kHelperAddressSpace, kHelperAddressSpace);
        Limit(RLIMIT_CPU, kHelperCpuSeconds, kHelperCpuSeconds + 1);
        Limit(RLIMIT_CORE, 0, 0);  // a crash on a damaged file is expected, not worth a dump
        ::execv(argv[0], argv);
        const int error = errno;
        [[maybe_unused]] const ssize_t sent = ::write(execReportChild.Get(), &error, sizeof error);
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also here: the child may not have got that far yet
    ChildProcess child(pid);
    writeEnd.Close();
    devNull.Close();
    execReportChild.Close();
    const int execError = ExecError(execReport.Get());
    if (execError == ENOENT || execError == ENOTDIR) HelperNotFound(helperPath);

    metafile::Header header{};
    if (!ReadExactly(readEnd.Get(), &header, sizeof header, deadline, cancel)) Failed(child, deadline, cancel);
    // Sizes first: the product of two 32-bit sizes does not fit 64 signed bits.
    if (header.Magic != metafile::kMagic || header.Width == 0 || header.Height == 0 || header.Width > INT_MAX ||
        header.Height > INT_MAX || std::int64_t{header.Width} * header.Height > kMaxPicturePixels)
        NotValid();

    QImage image =
        AllocatePixels(static_cast<int>(header.Width), static_cast<int>(header.Height), QImage::Format_RGB32);
    if (!ReadExactly(readEnd.Get(), image.bits(), static_cast<std::size_t>(image.sizeInBytes()), deadline, cancel) ||
        !AtEndOfFile(readEnd.Get(), deadline, cancel) || !child.ExitedCleanly(deadline, cancel))
        Failed(child, deadline, cancel);
    return image;
}

}  // namespace siatkomir::picture
