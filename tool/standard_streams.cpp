// standard_streams.cpp - checks on the descriptors icvconv inherits.
// A target that is already open as standard output or error is written
// through that descriptor, so its offset and append mode are the caller's.

#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace icvconv {

int writable_descriptor(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? fd : -1;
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
