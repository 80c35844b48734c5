// The metafile helper's walls (picture/sandbox.h), tried on a plain child
// process that puts them up and then does what a converter taken over by a
// hostile file would try: open a file, make or connect a socket, start or
// replace a process, signal the program, make executable memory. Beside them,
// what the conversion needs must still work, and the real helper must draw
// text through the walls exactly as it is drawn without them.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "picture_files.h"
#include "temp_dir.h"
#include "picture/metafile_draw.h"
#include "picture/picture_loader.h"
#include "picture/sandbox.h"

namespace siatkomir {
namespace {

using namespace siatkomir::testing;
namespace sandbox = picture::sandbox;
using picture::PictureKind;

// "done", or "refused: E..." after a call that returned -1.
std::string Outcome(long result) {
    if (result >= 0) return "done";
    return std::string("refused: ") + ::strerrorname_np(errno);
}

std::string Describe(const ChildResult& child) {
    if (child.Exited) return child.Report;
    return child.Signal == SIGSYS ? "killed by the filter" : "killed by signal " + std::to_string(child.Signal);
}

// Runs `before` unfiltered, then `attempt` behind the filter, in a child.
std::string Sandboxed(const std::function<void()>& before, const std::function<std::string()>& attempt) {
    return Describe(RunInChild([&] {
        before();
        if (!sandbox::RestrictSystemCalls()) return std::string("no filter");
        return attempt();
    }));
}

// A Unix socket listening in the test's folder; accepts nothing by itself.
class Listener {
public:
    explicit Listener(const std::string& path) : Path(path) {
        Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address(path);
        if (Fd < 0 || ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(Fd, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << path << ": " << std::strerror(errno);
    }
    ~Listener() { ::close(Fd); }
    bool SomeoneConnected() const {
        const int connection = ::accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        ::close(connection);
        return true;
    }
    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    std::string Path;
    int Fd = -1;
};

void Nothing() {}

TEST(Sandbox, RefusesWhatAConverterHasNoBusinessDoing) {
    TempDir dir;
    const std::string secret = dir / "secret.txt";
    std::ofstream(secret) << "the user's file";
    const std::string created = dir / "created.txt";
    Listener listener(dir / "socket");
    int earlySocket = -1;
    const auto makeSocketEarly = [&] { earlySocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); };

    struct Attempt {
        const char* Name;
        std::function<void()> Before;
        std::function<std::string()> Try;
        std::string Expected;
    };
    const Attempt attempts[] = {
        {"read a file", Nothing, [&] { return Outcome(::open(secret.c_str(), O_RDONLY)); }, "refused: EACCES"},
        {"create a file", Nothing, [&] { return Outcome(::open(created.c_str(), O_WRONLY | O_CREAT, 0600)); },
         "refused: EACCES"},
        {"look a file up", Nothing,
         [&] {
             struct stat info {};
             return Outcome(::stat(secret.c_str(), &info));
         },
         "refused: EACCES"},
        {"make a network socket", Nothing, [] { return Outcome(::socket(AF_INET, SOCK_STREAM, 0)); },
         "refused: EACCES"},
        {"make a local socket", Nothing, [] { return Outcome(::socket(AF_UNIX, SOCK_STREAM, 0)); }, "refused: EACCES"},
        {"connect a socket made before the filter", makeSocketEarly,
         [&] {
             const sockaddr_un address = Listener::Address(listener.Path);
             return Outcome(::connect(earlySocket, reinterpret_cast<const sockaddr*>(&address), sizeof address));
         },
         "killed by the filter"},
        {"fork", Nothing,
         [] {
             const pid_t pid = ::fork();
             if (pid == 0) ::_exit(0);
             return Outcome(pid);
         },
         "refused: EPERM"},
        {"spawn a program", Nothing,
         [] {
             pid_t pid = 0;
             char program[] = "/bin/true";
             char* const argv[] = {program, nullptr};
             const int error = ::posix_spawn(&pid, program, nullptr, nullptr, argv, nullptr);
             return error == 0 ? std::string("done") : std::string("refused: ") + ::strerrorname_np(error);
         },
         "refused: EPERM"},
        // clone3 keeps its flags in memory the filter cannot read.
        {"clone3", Nothing, [] { return Outcome(::syscall(SYS_clone3, nullptr, 0)); }, "refused: ENOSYS"},
        {"replace the program", Nothing,
         [] {
             char program[] = "/bin/true";
             char* const argv[] = {program, nullptr};
             return Outcome(::execv(program, argv));
         },
         "killed by the filter"},
        // A helper that could leave its process group would outlive the kill.
        {"leave the session", Nothing, [] { return Outcome(::setsid()); }, "killed by the filter"},
        {"take new namespaces", Nothing, [] { return Outcome(::unshare(CLONE_NEWNET)); }, "killed by the filter"},
        {"signal the program", Nothing, [] { return Outcome(::kill(::getppid(), 0)); }, "killed by the filter"},
        {"make executable memory", Nothing,
         [] {
             void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return Outcome(memory == MAP_FAILED ? -1 : 0);
         },
         "refused: EPERM"},
        // What drawing a big picture needs: Qt's threads, and plenty of memory.
        {"threads and memory", Nothing,
         [] {
             long sum = 0;
             std::thread worker([&] {
                 std::vector<char> pixels(std::size_t{64} << 20, 1);
                 for (std::size_t i = 0; i < pixels.size(); i += 4096)
                     sum += pixels[i];
             });
             worker.join();
             return sum == (long{64} << 20) / 4096 ? std::string("done") : std::string("wrong sum");
         },
         "done"},
    };
    for (const Attempt& attempt : attempts)
        EXPECT_EQ(Sandboxed(attempt.Before, attempt.Try), attempt.Expected) << attempt.Name;

    EXPECT_FALSE(std::filesystem::exists(created));
    EXPECT_FALSE(listener.SomeoneConnected());
}

TEST(Sandbox, FilteredProcessHasNoNewPrivileges) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ends[1]);
        if (!sandbox::RestrictSystemCalls()) ::_exit(1);
        char byte = 0;
        ::read(ends[0], &byte, 1);  // until the test has looked
        ::_exit(0);
    }
    ::close(ends[0]);
    // The filter is up once the status says so; it cannot tell us itself.
    std::string status;
    for (int tries = 0; tries < 500 && status.find("Seccomp:\t2") == std::string::npos; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        status = ReadBytes("/proc/" + std::to_string(pid) + "/status");
    }
    ::close(ends[1]);
    int exitStatus = 0;
    ::waitpid(pid, &exitStatus, 0);
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
}

TEST(Sandbox, NamespacesCutTheNetworkAndMakeFilesReadOnly) {
    TempDir dir;
    const std::string created = dir / "created.txt";
    // A server on the host's loopback, reachable from here.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const uid_t uid = ::getuid();
    const std::string report = Describe(RunInChild([&] {
        const sandbox::Namespaces made = sandbox::LeaveHostNamespaces();
        std::string result = std::string(made.User ? "U" : "-") + (made.Mount ? "M" : "-") + (made.Network ? "N" : "-");
        if (made.User) result += ::getuid() == uid ? " same uid" : " uid " + std::to_string(::getuid());
        if (made.Mount) result += " create " + Outcome(::open(created.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (made.Network) {
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            result +=
                " connect " + Outcome(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address));
        }
        return result;
    }));
    ::close(server);
    if (report.rfind("---", 0) == 0) GTEST_SKIP() << "this kernel gives no namespaces to this user";
    // Each namespace that was made does its part.
    if (report[0] == 'U') {
        EXPECT_NE(report.find(" same uid"), std::string::npos) << report;
    }
    if (report[1] == 'M') {
        EXPECT_NE(report.find(" create refused: EROFS"), std::string::npos) << report;
    }
    if (report[2] == 'N') {
        EXPECT_NE(report.find(" connect refused: ENETUNREACH"), std::string::npos) << report;
    }
    EXPECT_FALSE(std::filesystem::exists(created));
}

// The helper's parent is the program's loading thread; when it dies, the
// helper goes too, even if nobody is left to kill it.
TEST(Sandbox, DiesWithItsParent) {
    const std::string report = Describe(RunInChild([] {
        // Orphans come to us instead of to init, so that we can see how they end.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int ends[2];
        if (::pipe(ends) != 0) return std::string("no pipe");
        const pid_t parent = ::fork();
        if (parent == 0) {
            const pid_t helper = ::fork();
            if (helper == 0) {
                if (!sandbox::DieWithParent(::getppid())) ::_exit(3);
                const pid_t self = ::getpid();
                ::write(ends[1], &self, sizeof self);
                ::pause();
                ::_exit(0);
            }
            pid_t ready = 0;
            ::read(ends[0], &ready, sizeof ready);
            ::write(ends[1], &ready, sizeof ready);  // pass it on to the test
            ::_exit(0);
        }
        ::waitpid(parent, nullptr, 0);
        pid_t helper = 0;
        if (::read(ends[0], &helper, sizeof helper) != sizeof helper) return std::string("helper never ready");
        for (int tries = 0; tries < 300; ++tries) {
            int status = 0;
            if (::waitpid(helper, &status, WNOHANG) == helper)
                return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                           : "exited " + std::to_string(WEXITSTATUS(status));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(helper, SIGKILL);
        return std::string("survived its parent");
    }));
    EXPECT_EQ(report, "killed by signal " + std::to_string(SIGKILL));
}

// The converters behind the walls: fonts and character sets were loaded
// before the filter, so text comes out the same as in an unfiltered process.
TEST(Sandbox, HelperDrawsTextAsWithoutTheWalls) {
    static int argc = 1;
    static char name[] = "sandbox_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    SetMetafileHelperPath(SIATKOMIR_METAFILE_HELPER);

    struct Drawing {
        const char* Name;
        std::string WithText;
        std::string WithoutText;
        PictureKind Kind;
    };
    const Drawing drawings[] = {
        {"text.emf", Emf(99, 49, EmfLineAndTextRecords()), Emf(), PictureKind::Emf},
        {"text.wmf", Wmf(200, 100, 96, WmfLineAndTextRecords()), Wmf(), PictureKind::Wmf},
    };
    TempDir dir;
    for (const Drawing& drawing : drawings) {
        const auto inProcess = [&](const std::string& bytes) {
            std::vector<unsigned char> data(bytes.begin(), bytes.end());
            const std::optional<picture::metafile::Drawing> svg = picture::metafile::ConvertToSvg(drawing.Kind, data);
            EXPECT_TRUE(svg) << drawing.Name;
            return svg ? picture::metafile::RenderDrawing(*svg).value_or(QImage()) : QImage();
        };
        const QImage expected = inProcess(drawing.WithText);
        ASSERT_FALSE(expected.isNull()) << drawing.Name;
        ASSERT_NE(expected, inProcess(drawing.WithoutText)) << drawing.Name << ": the text draws nothing";

        const std::string path = dir / drawing.Name;
        std::ofstream(path, std::ios::binary) << drawing.WithText;
        const QImage helper = LoadPicture(path).Image;
        EXPECT_EQ(helper.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32))
            << drawing.Name;
    }
}

}  // namespace
}  // namespace siatkomir
