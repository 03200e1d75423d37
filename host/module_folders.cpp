// module_folders.cpp - the module search folders.
// The absolute entries of ICV_MODULE_PATH come first; then icv/ beside this
// library's file, found once through dladdr, so a build tree and any
// install prefix work alike. No folder depends on the current folder.

#include "module_folders.h"

#include <dlfcn.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr char kBesideFolder[] = "/icv";

char g_own_folder[PATH_MAX];  // "" when dladdr could not tell
pthread_once_t g_own_folder_once = PTHREAD_ONCE_INIT;

void find_own_folder() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&icv_each_module_folder), &info) || !info.dli_fname)
        return;
    // The resolved path, so listings show a plain folder rather than
    // "bin/../lib"; the name as loaded when it cannot be resolved.
    char resolved[PATH_MAX];
    const char *file = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    if (file[0] != '/') return;  // relative: it would follow the current folder
    const char *slash = strrchr(file, '/');
    const size_t dir_length = size_t(slash - file);
    if (dir_length + sizeof kBesideFolder > sizeof g_own_folder) return;
    memcpy(g_own_folder, file, dir_length);
    memcpy(g_own_folder + dir_length, kBesideFolder, sizeof kBesideFolder);
}

}  // namespace

extern "C" {

const char *icv_module_path_setting(void) {
    const char *value = secure_getenv("ICV_MODULE_PATH");
    return value ? value : "";
}

int icv_each_module_folder(int (*fn)(const char *folder, void *arg), void *arg) {
    char folder[PATH_MAX];
    for (const char *entry = icv_module_path_setting(); *entry;) {
        const char *end = strchrnul(entry, ':');
        const size_t length = size_t(end - entry);
        if (entry[0] == '/' && length < sizeof folder) {
            memcpy(folder, entry, length);
            folder[length] = '\0';
            if (const int r = fn(folder, arg)) return r;
        }
        entry = *end ? end + 1 : end;
    }
    pthread_once(&g_own_folder_once, find_own_folder);
    if (g_own_folder[0]) return fn(g_own_folder, arg);
    return 0;
}

}  // extern "C"
