// module_list.cpp - the conversions present in the module folders.
// A module file is "FROM+TO.so" where both names are in the canonical form
// the lookup forms; anything else in a folder is never loaded and ignored.

#include <dirent.h>
#include <string.h>

#include "icv/icv.h"
#include "module_folders.h"
#include "module_names.h"

namespace {

constexpr char kSuffix[] = ".so";
constexpr size_t kSuffixLength = sizeof kSuffix - 1;

struct listing {
    int (*each)(const char *fromcode, const char *tocode, const char *folder, void *arg);
    void *arg;
};

bool is_canonical(const char *name) {
    char canonical[ICV_NAME_MAX + 1];
    return icv_canonical_name(name, canonical) == 0 && strcmp(name, canonical) == 0;
}

// Splits "FROM+TO.so" into its two names; false for any other file name.
bool split_module_name(const char *file, char *from, char *to) {
    const size_t length = strlen(file);
    if (length <= kSuffixLength || strcmp(file + length - kSuffixLength, kSuffix) != 0)
        return false;
    const char *plus = static_cast<const char *>(memchr(file, '+', length));
    if (!plus) return false;
    const size_t from_length = size_t(plus - file);
    const size_t to_length = length - kSuffixLength - from_length - 1;
    if (from_length > ICV_NAME_MAX || to_length > ICV_NAME_MAX) return false;
    memcpy(from, file, from_length);
    from[from_length] = '\0';
    memcpy(to, plus + 1, to_length);
    to[to_length] = '\0';
    return is_canonical(from) && is_canonical(to);
}

int list_folder(const char *folder, void *arg) {
    const auto *l = static_cast<const listing *>(arg);
    DIR *dir = opendir(folder);
    if (!dir) return 0;
    int result = 0;
    char from[ICV_NAME_MAX + 1];
    char to[ICV_NAME_MAX + 1];
    while (const dirent *e = readdir(dir)) {
        if (split_module_name(e->d_name, from, to) && (result = l->each(from, to, folder, l->arg)))
            break;
    }
    closedir(dir);
    return result;
}

}  // namespace

extern "C" int icv_list_conversions(int (*each)(const char *fromcode, const char *tocode,
                                                const char *folder, void *arg),
                                    void *arg) {
    listing l{each, arg};
    return icv_each_module_folder(list_folder, &l);
}
