// module_cache.cpp - loading modules and keeping them loaded.
// Owns the process-wide list of loaded modules, keyed by the canonical pair
// and the folder setting in force, so a repeated open walks no folder.

#include "module_cache.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "module_folders.h"
#include "module_lookup.h"

namespace {

// Entry point names, in the order of the members of icv_module.
constexpr const char *kEntryPoints[] = {
    "_icv_open", "_icv_open_attr", "_icv_iconv", "_icv_iconvctl", "_icv_close", "_icv_iconvstr",
};
constexpr size_t kEntryCount = sizeof kEntryPoints / sizeof kEntryPoints[0];

struct cached_module {
    cached_module *next;
    icv_module module;
    char *key;  // "FROM+TO\nICV_MODULE_PATH", stored right after the record
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
cached_module *g_modules;  // newest first; never freed

// Resolves every entry point or none: a module lacking one is refused.
bool resolve_entry_points(void *library, icv_module *m) {
    void *found[kEntryCount];
    for (size_t i = 0; i < kEntryCount; ++i) {
        found[i] = dlsym(library, kEntryPoints[i]);
        if (!found[i]) return false;
    }
    m->open = reinterpret_cast<decltype(m->open)>(found[0]);
    m->open_attr = reinterpret_cast<decltype(m->open_attr)>(found[1]);
    m->iconv = reinterpret_cast<decltype(m->iconv)>(found[2]);
    m->ctl = reinterpret_cast<decltype(m->ctl)>(found[3]);
    m->close = reinterpret_cast<decltype(m->close)>(found[4]);
    m->iconvstr = reinterpret_cast<decltype(m->iconvstr)>(found[5]);
    return true;
}

struct search {
    const char *tocode;
    const char *fromcode;
    icv_module module;
    bool loaded;
};

// One folder of the walk: returns nonzero once a file for the pair exists,
// whether or not it turns out to be a usable module.
int try_folder(const char *folder, void *arg) {
    auto *s = static_cast<search *>(arg);
    char path[PATH_MAX];
    if (icv_module_file(s->tocode, s->fromcode, folder, path, sizeof path) != 0) return 0;
    if (access(path, F_OK) != 0) return 0;
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) return 1;
    s->loaded = resolve_entry_points(library, &s->module);
    if (!s->loaded) dlclose(library);
    return 1;
}

// A new, unlinked entry keyed by the canonical pair and the folder
// setting; NULL with errno EINVAL for a refused name or ENOMEM.
cached_module *new_entry(const char *tocode, const char *fromcode) {
    char to[ICV_NAME_MAX + 1];
    char from[ICV_NAME_MAX + 1];
    if (icv_canonical_name(tocode, to) != 0 || icv_canonical_name(fromcode, from) != 0) {
        errno = EINVAL;
        return nullptr;
    }
    const char *setting = icv_module_path_setting();
    const size_t length = strlen(from) + 1 + strlen(to) + 1 + strlen(setting);
    auto *entry = static_cast<cached_module *>(calloc(1, sizeof(cached_module) + length + 1));
    if (!entry) {
        errno = ENOMEM;
        return nullptr;
    }
    entry->key = reinterpret_cast<char *>(entry + 1);
    strcpy(entry->key, from);
    strcat(entry->key, "+");
    strcat(entry->key, to);
    strcat(entry->key, "\n");
    strcat(entry->key, setting);
    return entry;
}

const icv_module *find_locked(const char *key) {
    for (cached_module *c = g_modules; c; c = c->next)
        if (strcmp(c->key, key) == 0) return &c->module;
    return nullptr;
}

}  // namespace

extern "C" const icv_module *icv_module_for(const char *tocode, const char *fromcode) {
    cached_module *entry = new_entry(tocode, fromcode);
    if (!entry) return nullptr;

    pthread_mutex_lock(&g_lock);
    const icv_module *result = find_locked(entry->key);
    if (!result) {
        search s{tocode, fromcode, {}, false};
        icv_each_module_folder(try_folder, &s);
        if (s.loaded) {
            entry->module = s.module;
            entry->next = g_modules;
            g_modules = entry;
            result = &entry->module;
            entry = nullptr;
        }
    }
    pthread_mutex_unlock(&g_lock);

    free(entry);
    if (!result) errno = EINVAL;
    return result;
}
