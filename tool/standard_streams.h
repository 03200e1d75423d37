// standard_streams.h - the descriptors icvconv was started with. Those of
// 0-2 that were closed are held open on /dev/null, so that no file the tool
// opens takes their number, and are still reported as closed when used.
#pragma once

#include <sys/stat.h>

namespace icvconv {

// Opens /dev/null on each of descriptors 0-2 that is closed and remembers
// which they were; false when one cannot be held.
bool hold_standard_descriptors();

// `fd`, or -1 with errno EBADF when it is one of 0-2 that was closed at
// start-up.
int inherited_descriptor(int fd);

// `fd` when it was inherited and is open for writing, else -1 with errno EBADF.
int writable_descriptor(int fd);

// Standard output or error (1 or 2) when it is open for writing on the file
// `st` describes, else -1.
int standard_descriptor_on(const struct stat &st);

}  // namespace icvconv
