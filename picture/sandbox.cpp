#include "picture/sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <seccomp.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace siatkomir::picture::sandbox {
namespace {

bool WriteSmallFile(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::size_t length = std::strlen(text);
    const bool written = ::write(fd, text, length) == static_cast<ssize_t>(length);
    ::close(fd);
    return written;
}

// Inside the new user namespace we keep our own ids: files we create (none,
// once filtered) and ids we report stay what they were.
void MapOwnIds(uid_t uid, gid_t gid) {
    char line[64];
    WriteSmallFile("/proc/self/setgroups", "deny");  // a must before gid_map, for an unprivileged caller
    std::snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(uid), static_cast<unsigned>(uid));
    WriteSmallFile("/proc/self/uid_map", line);
    std::snprintf(line, sizeof line, "%u %u 1\n", static_cast<unsigned>(gid), static_cast<unsigned>(gid));
    WriteSmallFile("/proc/self/gid_map", line);
}

class Filter {
public:
    Filter() : Context_(seccomp_init(SCMP_ACT_KILL_PROCESS)) {}
    ~Filter() {
        if (Context_ != nullptr) seccomp_release(Context_);
    }
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    bool Valid() const { return Context_ != nullptr && Ok_; }

    void Allow(std::initializer_list<int> calls) {
        for (const int call : calls)
            Add(SCMP_ACT_ALLOW, call, {});
    }
    void Refuse(int error, std::initializer_list<int> calls) {
        for (const int call : calls)
            Add(SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), call, {});
    }
    void Rule(std::uint32_t action, int call, scmp_arg_cmp condition) { Add(action, call, {condition}); }
    // Allowed when the argument equals a value, or when one bit of it is as
    // given; otherwise `error`.
    void AllowIf(int call, scmp_arg_cmp condition, int error) {
        Add(SCMP_ACT_ALLOW, call, {condition});
        scmp_arg_cmp opposite = condition;
        if (condition.op == SCMP_CMP_MASKED_EQ)
            opposite.datum_b = condition.datum_b ^ condition.datum_a;
        else
            opposite.op = SCMP_CMP_NE;
        Add(SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), call, {opposite});
    }

    bool Load() {
        return Valid() && seccomp_attr_set(Context_, SCMP_FLTATR_CTL_NNP, 1) == 0 &&
               seccomp_attr_set(Context_, SCMP_FLTATR_CTL_TSYNC, 1) == 0 && seccomp_load(Context_) == 0;
    }

private:
    void Add(std::uint32_t action, int call, std::initializer_list<scmp_arg_cmp> conditions) {
        if (Context_ == nullptr) return;
        const int result = seccomp_rule_add_array(Context_, action, call, static_cast<unsigned>(conditions.size()),
                                                  conditions.size() > 0 ? conditions.begin() : nullptr);
        // A call this architecture does not have is no gap in the wall.
        if (result != 0 && result != -EDOM && result != -EFAULT) Ok_ = false;
    }

    scmp_filter_ctx Context_;
    bool Ok_ = true;
};

}  // namespace

Namespaces LeaveHostNamespaces() {
    Namespaces made;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER) == 0) {
        made.User = true;
        MapOwnIds(uid, gid);
    }
    // Root may have these without a user namespace; an unprivileged caller
    // only inside one.
    if (::unshare(CLONE_NEWNS) == 0) {
        // Private first, so that nothing done here reaches the host's mounts.
        mount_attr readOnly{};
        readOnly.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
        made.Mount = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     ::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &readOnly, sizeof readOnly) == 0;
    }
    made.Network = ::unshare(CLONE_NEWNET) == 0;
    return made;
}

bool DieWithParent(pid_t expectedParent) {
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == expectedParent;
}

bool RestrictSystemCalls() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;

    // Everything not named here kills the process: execve, kill, connect,
    // unlink, ptrace, mount... Calls that libraries make in passing, and whose
    // failure they handle, fail with an error instead.
    Filter filter;
    filter.Allow({
        // Descriptors already open: the pipe to the program, /dev/null, Qt's own.
        SCMP_SYS(read),
        SCMP_SYS(readv),
        SCMP_SYS(pread64),
        SCMP_SYS(write),
        SCMP_SYS(writev),
        SCMP_SYS(lseek),
        SCMP_SYS(close),
        SCMP_SYS(fstat),
        SCMP_SYS(fcntl),
        SCMP_SYS(dup),
        // Memory.
        SCMP_SYS(brk),
        SCMP_SYS(munmap),
        SCMP_SYS(mremap),
        SCMP_SYS(madvise),
        // Threads (Qt's pool scales and converts large pictures) and their locks.
        SCMP_SYS(futex),
        SCMP_SYS(set_robust_list),
        SCMP_SYS(get_robust_list),
        SCMP_SYS(rseq),
        SCMP_SYS(set_tid_address),
        SCMP_SYS(sched_yield),
        SCMP_SYS(sched_getaffinity),
        SCMP_SYS(exit),
        SCMP_SYS(exit_group),
        // Signals to ourselves only through the kernel's own delivery.
        SCMP_SYS(rt_sigreturn),
        SCMP_SYS(rt_sigprocmask),
        SCMP_SYS(rt_sigaction),
        SCMP_SYS(sigaltstack),
        // Time, ids, randomness, facts about the machine.
        SCMP_SYS(clock_gettime),
        SCMP_SYS(clock_getres),
        SCMP_SYS(gettimeofday),
        SCMP_SYS(time),
        SCMP_SYS(nanosleep),
        SCMP_SYS(clock_nanosleep),
        SCMP_SYS(getpid),
        SCMP_SYS(gettid),
        SCMP_SYS(getppid),
        SCMP_SYS(getuid),
        SCMP_SYS(geteuid),
        SCMP_SYS(getgid),
        SCMP_SYS(getegid),
        SCMP_SYS(getrandom),
        SCMP_SYS(uname),
        SCMP_SYS(sysinfo),
    });
    // No executable memory once filtered: nothing is loaded any more, and
    // code smuggled in as data stays data.
    filter.AllowIf(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0), EPERM);
    filter.AllowIf(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0), EPERM);
    // fstat() in glibc is fstatat(fd, "", AT_EMPTY_PATH); a path is a file.
    filter.AllowIf(SCMP_SYS(newfstatat), SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH), EACCES);
    // Threads yes, processes no: fork() and posix_spawn() are clone() without
    // CLONE_THREAD. clone3 passes its flags in memory the filter cannot read;
    // without it glibc falls back to clone.
    // A thread may not take new namespaces either (our user namespace gives
    // us the rights to make them); that clone kills.
    constexpr scmp_datum_t kNewNamespaces =
        CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    filter.Rule(SCMP_ACT_ALLOW, SCMP_SYS(clone),
                SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD | kNewNamespaces, CLONE_THREAD));
    filter.Rule(SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    filter.Refuse(ENOSYS, {SCMP_SYS(clone3)});
    filter.Refuse(EPERM, {SCMP_SYS(fork), SCMP_SYS(vfork)});
    // Thread names only.
    filter.AllowIf(SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME), EPERM);
    // Reading a limit, not setting one.
    filter.AllowIf(SCMP_SYS(prlimit64), SCMP_A2(SCMP_CMP_EQ, 0), EPERM);
    // Fonts, plugins, caches and character sets that a library would look up
    // now: it gets "no access" and carries on with what it has.
    filter.Refuse(EACCES, {SCMP_SYS(open), SCMP_SYS(openat), SCMP_SYS(creat), SCMP_SYS(access), SCMP_SYS(faccessat),
                           SCMP_SYS(faccessat2), SCMP_SYS(stat), SCMP_SYS(lstat), SCMP_SYS(readlink),
                           SCMP_SYS(readlinkat), SCMP_SYS(socket), SCMP_SYS(socketpair)});
    filter.Refuse(ENOSYS, {SCMP_SYS(openat2), SCMP_SYS(statx)});
    filter.Refuse(ENOTTY, {SCMP_SYS(ioctl)});  // isatty()
    return filter.Load();
}

}  // namespace siatkomir::picture::sandbox
