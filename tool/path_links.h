// path_links.h - where a path leads once its symbolic links are followed
// one at a time, and whether it names one of this process's descriptors
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N) rather than a file by its name.
#pragma once

#include <string>

namespace icvconv {

struct link_end {
    enum kind {
        file,              // `path` is a name in a folder; it need not exist yet
        own_descriptor,    // the path names this process's descriptor `descriptor`
        other_descriptor,  // a link of the process file system that is not ours
    } what = file;
    std::string path;     // file: every link followed; else the last link itself
    int descriptor = -1;  // own_descriptor: its number
    int error = 0;        // ELOOP when the links go round; nothing else is set then
};

// The folder a path's last name is in: "." for a bare name.
std::string folder_of(const std::string &path);

// Follows `path`'s links as the kernel would, stopping at the first link of
// the process file system: its text names no path that opens the same thing.
link_end follow_links(const std::string &path);

}  // namespace icvconv
