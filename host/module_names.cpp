// module_names.cpp - encoding names to module file names.
// Owns the alias table and the rule for which names are safe to put in a
// path; touches no file and keeps no state, so a fuzzer may call it freely.

#include "module_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct alias {
    const char *name;
    const char *canonical;
};

// Every spelling the host accepts for an encoding it has a module for.
constexpr alias kAliases[] = {
    {"UCS-4", "UCS-4-BIG-ENDIAN"},
    {"UCS4", "UCS-4-BIG-ENDIAN"},
    {"UCS-4BE", "UCS-4-BIG-ENDIAN"},
    {"ISO-10646-UCS-4", "UCS-4-BIG-ENDIAN"},
    {"UCS-4-BIG-ENDIAN", "UCS-4-BIG-ENDIAN"},
    {"UTF-8", "UTF-8"},
    {"UTF8", "UTF-8"},
};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
}

bool equal_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b)
        if (ascii_upper(*a) != ascii_upper(*b)) return false;
    return *a == *b;
}

void fail_path(char *path, size_t size) {
    if (size > 0) path[0] = '\0';
}

}  // namespace

extern "C" {

int icv_name_is_safe(const char *name) {
    if (!name || name[0] == '\0' || name[0] == '.') return 0;
    size_t length = 0;
    for (const char *p = name; *p; ++p) {
        if (!is_name_char(*p) || ++length > ICV_NAME_MAX) return 0;
    }
    return 1;
}

int icv_canonical_name(const char *name, char *canonical) {
    if (!icv_name_is_safe(name)) return EINVAL;
    for (const alias &a : kAliases) {
        if (equal_ignoring_case(name, a.name)) {
            strcpy(canonical, a.canonical);
            return 0;
        }
    }
    size_t i = 0;
    for (; name[i]; ++i) canonical[i] = ascii_upper(name[i]);
    canonical[i] = '\0';
    return 0;
}

int icv_module_file(const char *tocode, const char *fromcode, const char *folder,
                    char *path, size_t size) {
    char to[ICV_NAME_MAX + 1];
    char from[ICV_NAME_MAX + 1];
    if (icv_canonical_name(tocode, to) != 0 || icv_canonical_name(fromcode, from) != 0 ||
        !folder || folder[0] == '\0') {
        fail_path(path, size);
        return EINVAL;
    }
    const int n = snprintf(path, size, "%s/%s+%s.so", folder, from, to);
    if (n < 0 || size_t(n) >= size) {
        fail_path(path, size);
        return ENAMETOOLONG;
    }
    return 0;
}

}  // extern "C"
