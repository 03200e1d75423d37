// standard_streams.h - the descriptors icvconv was started with: which of
// them may be written, so output meant for one reaches that one.
#pragma once

#include <sys/stat.h>

namespace icvconv {

// `fd` when it is open for writing, else -1.
int writable_descriptor(int fd);

// Standard output or error (1 or 2) when it is open for writing on the file
// `st` describes, else -1.
int standard_descriptor_on(const struct stat &st);

}  // namespace icvconv
