// Stand-ins for what a test cannot have for real, for the rest of the life of
// the process that calls them: a child made by RunInChild, never the test
// program itself.
//
// FailSyscalls: chosen system calls fail with a chosen error (a file system
// without no-replace renames, hard links or unnamed files, as some network and
// FUSE file systems are) or kill the process on the spot (a crash between two
// steps of a write), through a seccomp filter.
// DropCapabilities: a test run as root (CI) or as root of a user namespace
// becomes an ordinary user to whom file modes apply.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace siatkomir::testing {

struct SyscallRule {
    long Number;
    std::uint32_t Action;    // SECCOMP_RET_ERRNO | error, or SECCOMP_RET_KILL_PROCESS
    int FlagsArgument = -1;  // when >= 0: only calls whose argument has a bit of FlagsMask
    std::uint32_t FlagsMask = 0;
};

inline std::uint32_t FailWith(int error) {
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}
inline constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;

inline bool FailSyscalls(const std::vector<SyscallRule>& rules) {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    const auto load = [](std::uint32_t offset) { return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); };
    const std::uint32_t nr = offsetof(seccomp_data, nr);
    std::vector<sock_filter> program = {
        load(offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        load(nr),
    };
    for (const SyscallRule& rule : rules) {
        const auto number = static_cast<std::uint32_t>(rule.Number);
        if (rule.FlagsArgument < 0) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, rule.Action));
        } else {
            // The low 32 bits of the argument (little-endian machines only).
            const std::uint32_t argument =
                offsetof(seccomp_data, args) + 8 * static_cast<std::uint32_t>(rule.FlagsArgument);
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 4));
            program.push_back(load(argument));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, rule.FlagsMask, 0, 1));
            program.push_back(BPF_STMT(BPF_RET | BPF_K, rule.Action));
            program.push_back(load(nr));
        }
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// A file system that can neither rename without replacing, nor make hard
// links, nor make unnamed files: each says so as such file systems do.
inline std::vector<SyscallRule> NoSafeMovesRules() {
    const std::uint32_t unnamed = O_TMPFILE & ~O_DIRECTORY;
    std::vector<SyscallRule> rules = {
        {SYS_renameat2, FailWith(EINVAL)},
        {SYS_linkat, FailWith(EPERM)},
        {SYS_openat, FailWith(EOPNOTSUPP), 2, unnamed},
    };
#ifdef SYS_link
    rules.push_back({SYS_link, FailWith(EPERM)});
#endif
#ifdef SYS_open
    rules.push_back({SYS_open, FailWith(EOPNOTSUPP), 1, unnamed});
#endif
    return rules;
}

// Every way of renaming a file kills the process: a crash just before the
// finished file takes its name.
inline std::vector<SyscallRule> CrashAtRenameRules() {
    std::vector<SyscallRule> rules = {{SYS_renameat, kKill}, {SYS_renameat2, kKill}};
#ifdef SYS_rename
    rules.push_back({SYS_rename, kKill});
#endif
    return rules;
}

inline bool DropCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace siatkomir::testing
