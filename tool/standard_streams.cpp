// standard_streams.cpp - checks on the descriptors icvconv inherits.
// A target that is already open as standard output or error is written
// through that descriptor, so its offset and append mode are the caller's.

#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace icvconv {
namespace {

constexpr int kStandardCount = 3;
bool g_closed_at_start[kStandardCount] = {};

bool is_closed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

bool hold_standard_descriptors() {
    for (int fd = 0; fd < kStandardCount; ++fd) {
        if (!is_closed(fd)) continue;
        g_closed_at_start[fd] = true;
        // the lowest free number: this one, as every lower one is open by now
        if (open("/dev/null", O_RDWR) != fd) return false;
    }
    return true;
}

int inherited_descriptor(int fd) {
    if (fd < 0 || fd >= kStandardCount || !g_closed_at_start[fd]) return fd;
    errno = EBADF;
    return -1;
}

int writable_descriptor(int fd) {
    const int flags = inherited_descriptor(fd) < 0 ? -1 : fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return fd;
    errno = EBADF;
    return -1;
}

int standard_descriptor_on(const struct stat &st) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_on;
        if (writable_descriptor(fd) >= 0 && fstat(fd, &open_on) == 0 && open_on.st_dev == st.st_dev &&
            open_on.st_ino == st.st_ino)
            return fd;
    }
    return -1;
}

}  // namespace icvconv
