// Runs a piece of work in a forked child and reports how it ended, so that a
// crash on one damaged file is a failed case instead of a dead test program,
// and so that the child's peak memory can be measured on its own.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace siatkomir::testing {

// A field of /proc/self/status in kB ("VmPeak", "VmSize", "VmHWM"), -1 if absent.
inline long ProcStatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

struct ChildResult {
    bool Exited = false;  // false: killed by a signal
    int Signal = 0;
    std::string Report;  // what the work returned
};

// Runs work() in a child process; its return value travels back as the report.
inline ChildResult RunInChild(const std::function<std::string()>& work) {
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::close(ends[0]);
        std::string report;
        try {
            report = work();
        } catch (...) {
            report = "escaped: an exception left the work";
        }
        const char* p = report.data();
        std::size_t left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(ends[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    ChildResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.Report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.Exited = WIFEXITED(status);
    result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace siatkomir::testing
