// module_search.cpp - the search for the module of each pair, done once.
// Walks the module folders, has module_loader load the first file for the
// pair, and owns the process-wide list of found modules, keyed by the
// canonical pair and the folder setting in force, so a repeated open walks
// no folder, and each thread's text of why its last search refused a file.

#include "module_search.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "module_folders.h"
#include "module_names.h"

namespace {

struct cached_module {
    cached_module *next;
    module_entry_points module;
    char *key;  // "FROM+TO\nICV_MODULE_PATH", stored right after the record
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
cached_module *g_modules;  // newest first; never freed

// Each thread's "PATH: REASON", made at its first refusal and freed when
// the thread ends (a key rather than thread_local storage, which would
// make the library need the dynamic loader's own library besides libc).
constexpr size_t kReasonRoom = 512;  // a longer reason is cut short
constexpr size_t kRefusalRoom = PATH_MAX + 2 + kReasonRoom;
pthread_key_t g_refusal_key;
bool g_refusal_key_made;
pthread_once_t g_refusal_key_once = PTHREAD_ONCE_INIT;

void make_refusal_key() { g_refusal_key_made = pthread_key_create(&g_refusal_key, free) == 0; }

// The calling thread's refusal text, made when `make` is set and there is
// none yet; NULL when there is none (or no memory for one).
char *refusal_text(bool make) {
    pthread_once(&g_refusal_key_once, make_refusal_key);
    if (!g_refusal_key_made) return nullptr;
    auto *text = static_cast<char *>(pthread_getspecific(g_refusal_key));
    if (text || !make) return text;
    text = static_cast<char *>(malloc(kRefusalRoom));
    if (text && pthread_setspecific(g_refusal_key, text) != 0) {
        free(text);
        text = nullptr;
    }
    return text;
}

void note_refusal(const char *path, const char *reason) {
    if (char *text = refusal_text(true)) snprintf(text, kRefusalRoom, "%s: %s", path, reason);
}

struct search {
    const char *tocode;
    const char *fromcode;
    module_entry_points module;
    bool loaded;
};

// One folder of the walk: returns nonzero once a file for the pair exists,
// whether or not it turns out to be a usable module.
int try_folder(const char *folder, void *arg) {
    auto *s = static_cast<search *>(arg);
    char path[PATH_MAX];
    if (icv_module_file(s->tocode, s->fromcode, folder, path, sizeof path) != 0) return 0;
    char reason[kReasonRoom];
    switch (icv_load_module(path, &s->module, reason, sizeof reason)) {
    case ICV_LOAD_ABSENT: return 0;
    case ICV_LOAD_REFUSED: note_refusal(path, reason); return 1;
    case ICV_LOAD_DONE: s->loaded = true; return 1;
    }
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

const module_entry_points *find_locked(const char *key) {
    for (cached_module *c = g_modules; c; c = c->next)
        if (strcmp(c->key, key) == 0) return &c->module;
    return nullptr;
}

}  // namespace

extern "C" const module_entry_points *icv_module_for(const char *tocode, const char *fromcode) {
    if (char *text = refusal_text(false)) text[0] = '\0';
    cached_module *entry = new_entry(tocode, fromcode);
    if (!entry) return nullptr;

    pthread_mutex_lock(&g_lock);
    const module_entry_points *result = find_locked(entry->key);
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

extern "C" const char *icv_module_refusal(void) {
    const char *text = refusal_text(false);
    return text ? text : "";
}
