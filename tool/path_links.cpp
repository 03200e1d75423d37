// path_links.cpp - following a path's symbolic links hop by hop.
// A link that lives on the process file system opens the descriptor (or
// folder) it stands for, whatever its text says, so it ends the walk; one
// in this process's own descriptor folder gives its number.

#include "path_links.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace icvconv {
namespace {

constexpr long kProcSuperMagic = 0x9fa0;
constexpr int kMostLinks = 40;  // as many as the kernel follows in one path
constexpr const char *kOwnDescriptorFolders[] = {"/proc/self/fd", "/proc/thread-self/fd"};

std::string last_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_on_proc(const std::string &folder) {
    struct statfs fs;
    return statfs(folder.c_str(), &fs) == 0 && long(fs.f_type) == kProcSuperMagic;
}

bool same_folder(const std::string &a, const char *b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_descriptor_number(const std::string &name) {
    return !name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor an entry of our own descriptor folder stands for, or -1.
int own_descriptor_number(const std::string &link) {
    const std::string folder = folder_of(link);
    bool own = false;
    for (const char *f : kOwnDescriptorFolders) own = own || same_folder(folder, f);
    const std::string name = last_name(link);
    return own && is_descriptor_number(name) ? atoi(name.c_str()) : -1;
}

link_end proc_link(const std::string &link) {
    link_end end;
    end.path = link;
    end.descriptor = own_descriptor_number(link);
    end.what = end.descriptor >= 0 ? link_end::own_descriptor : link_end::other_descriptor;
    return end;
}

// The path a link's text leads to: relative text counts from the link's folder.
std::string link_target(const std::string &link, const std::string &text) {
    if (text.front() == '/') return text;
    return folder_of(link) + "/" + text;
}

}  // namespace

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

link_end follow_links(const std::string &path) {
    std::string at = path;
    for (int hops = 0; hops <= kMostLinks; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {link_end::file, at, -1, 0};
        if (is_on_proc(folder_of(at))) return proc_link(at);
        char text[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), text, sizeof text);
        if (n <= 0 || size_t(n) >= sizeof text) return {link_end::file, at, -1, 0};
        at = link_target(at, std::string(text, size_t(n)));
    }
    link_end loop;
    loop.error = ELOOP;
    return loop;
}

}  // namespace icvconv
