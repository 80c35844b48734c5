// The walls siatkomir-metafile puts up around itself before it lets the
// converters see a metafile: its own user, mount and network namespaces where
// the kernel allows them, death with the program that started it, and a system
// call filter under which the process can compute, allocate memory, start
// threads and use the descriptors it already holds, and nothing else: it
// cannot open a file, make or connect a socket, start or replace a process.
// Qt-free, so that a test can put a plain process through the same calls.
#pragma once

#include <sys/types.h>

namespace siatkomir::picture::sandbox {

struct Namespaces {
    bool User = false;
    bool Mount = false;    // and every mount made read-only in it
    bool Network = false;  // no interface but a loopback that is down
};

// Moves the process into new namespaces, as many as the kernel allows; none is
// not an error. Must run before any thread starts: the kernel refuses a new
// user namespace to a process with threads.
Namespaces LeaveHostNamespaces();

// Asks for SIGKILL when the thread that started us ends. False when that has
// already happened (the parent is no longer expectedParent).
bool DieWithParent(pid_t expectedParent);

// No new privileges, then the system call filter, on every thread. False when
// the kernel would not install it; the caller must then not go on.
bool RestrictSystemCalls();

}  // namespace siatkomir::picture::sandbox
