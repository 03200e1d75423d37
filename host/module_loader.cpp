// module_loader.cpp - opening, checking and loading one module file.
// Owns the process-wide records of the files handed to the dynamic loader,
// each with the descriptor the loader knows it by, kept open for good.

#include "module_loader.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "module_check.h"

namespace {

// Never blocks on a FIFO, never makes a terminal the controlling one.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// A file handed to the loader; never freed, as the module stays loaded.
struct loaded_file {
    loaded_file *next;
    dev_t device;
    ino_t inode;
    int fd;               // the loader knows the module as /proc/PID/fd/<fd>
    const char *missing;          // the first entry point it lacks, or NULL
    module_entry_points module;   // complete when `missing` is NULL
};

loaded_file *g_loaded;  // newest first

void set_reason(char *reason, size_t size, const char *text) {
    if (size > 0) snprintf(reason, size, "%s", text);
}

// Whether a failed open means there is no file here at all. EACCES comes
// from an unreadable file or a folder that cannot be searched; only in the
// first case is a file there.
bool is_absent(const char *path, int error) {
    if (error == ENOENT || error == ENOTDIR) return true;
    return error == EACCES && access(path, F_OK) != 0;
}

// The record of the file `st` describes. Device and inode identify it: the
// record's open descriptor keeps the inode from being reused.
loaded_file *find_loaded(const struct stat &st) {
    for (loaded_file *f = g_loaded; f; f = f->next)
        if (f->device == st.st_dev && f->inode == st.st_ino) return f;
    return nullptr;
}

bool number_is_taken(int fd) {
    if (fd <= STDERR_FILENO) return true;  // a program may close or replace these at will
    for (const loaded_file *f = g_loaded; f; f = f->next)
        if (f->fd == fd) return true;
    return false;
}

// `fd` moved, when need be, to a number no earlier module came through. A
// number comes back only when the program closed such a descriptor, and
// the loader would still answer its name with the earlier module.
int free_number(int fd) {
    while (fd >= 0 && number_is_taken(fd)) {
        const int lowest = fd < STDERR_FILENO ? STDERR_FILENO + 1 : fd + 1;
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, lowest);
        close(fd);
        fd = moved;
    }
    return fd;
}

// "/proc/PID/fd/N", with the process id as /proc counts it, so that the
// name the loader records also leads a debugger or symbolizer, running as
// another process, to the file.
bool descriptor_name(int fd, char *name, size_t size) {
    char pid[32];
    const ssize_t n = readlink("/proc/self", pid, sizeof pid - 1);
    if (n <= 0) return false;
    pid[n] = '\0';
    const int written = snprintf(name, size, "/proc/%s/fd/%d", pid, fd);
    return written > 0 && size_t(written) < size;
}

// The loader's text for its last failure without the leading name it was
// given, which names only a descriptor.
void copy_loader_error(const char *name, char *reason, size_t size) {
    const char *text = dlerror();
    if (!text) text = "cannot be loaded";
    const size_t length = strlen(name);
    if (strncmp(text, name, length) == 0 && strncmp(text + length, ": ", 2) == 0)
        text += length + 2;
    set_reason(reason, size, text);
}

// The entry point `name` of `library` in `member`; notes the first one
// missing in `missing`.
template <class Entry>
void resolve(void *library, const char *name, Entry &member, const char *&missing) {
    void *found = dlsym(library, name);
    if (!found && !missing) missing = name;
    member = reinterpret_cast<Entry>(found);
}

// Fills `m` and returns NULL, or returns the first entry point missing.
const char *resolve_entry_points(void *library, module_entry_points *m) {
    const char *missing = nullptr;
    resolve(library, "_icv_open", m->open, missing);
    resolve(library, "_icv_open_attr", m->open_attr, missing);
    resolve(library, "_icv_iconv", m->iconv, missing);
    resolve(library, "_icv_iconvctl", m->ctl, missing);
    resolve(library, "_icv_close", m->close, missing);
    resolve(library, "_icv_iconvstr", m->iconvstr, missing);
    return missing;
}

// Hands the checked file open on `fd` to the loader and records it; takes
// `fd` either way. NULL with `reason` set when nothing was loaded.
loaded_file *load_new(int fd, const struct stat &st, char *reason, size_t size) {
    auto *f = static_cast<loaded_file *>(calloc(1, sizeof(loaded_file)));
    if (f) fd = free_number(fd);
    char name[64];
    void *library = nullptr;
    if (!f || fd < 0)
        set_reason(reason, size, strerror(errno));
    else if (!descriptor_name(fd, name, sizeof name))
        set_reason(reason, size, "cannot be loaded through its descriptor without /proc");
    else if (!(library = dlopen(name, RTLD_NOW | RTLD_LOCAL)))
        copy_loader_error(name, reason, size);
    if (!library) {
        if (fd >= 0) close(fd);
        free(f);
        return nullptr;
    }
    f->device = st.st_dev;
    f->inode = st.st_ino;
    f->fd = fd;
    f->missing = resolve_entry_points(library, &f->module);
    f->next = g_loaded;
    g_loaded = f;
    return f;
}

}  // namespace

extern "C" icv_load_outcome icv_load_module(const char *path, module_entry_points *module,
                                            char *reason, size_t size) {
    const int fd = open(path, kOpenFlags);
    if (fd < 0) {
        if (is_absent(path, errno)) return ICV_LOAD_ABSENT;
        set_reason(reason, size, strerror(errno));
        return ICV_LOAD_REFUSED;
    }
    struct stat st;
    if (const char *problem = icv_module_file_problem(fd, &st)) {
        close(fd);
        set_reason(reason, size, problem);
        return ICV_LOAD_REFUSED;
    }
    loaded_file *f = find_loaded(st);
    if (f)
        close(fd);  // already loaded through a descriptor of its own
    else if (!(f = load_new(fd, st, reason, size)))
        return ICV_LOAD_REFUSED;
    if (f->missing) {
        if (size > 0) snprintf(reason, size, "lacks %s", f->missing);
        return ICV_LOAD_REFUSED;
    }
    *module = f->module;
    return ICV_LOAD_DONE;
}
