// From names to module file names: which names are refused, how aliases
// and case map to canonical names, and how the path is formed.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "module_names.h"

namespace {

struct name_case {
    const char *name;
    const char *canonical;  // nullptr: refused with EINVAL
};

const name_case kNames[] = {
    {"UCS-4", "UCS-4-BIG-ENDIAN"},
    {"ucs-4", "UCS-4-BIG-ENDIAN"},
    {"UCS4", "UCS-4-BIG-ENDIAN"},
    {"Ucs4", "UCS-4-BIG-ENDIAN"},
    {"UCS-4BE", "UCS-4-BIG-ENDIAN"},
    {"ucs-4be", "UCS-4-BIG-ENDIAN"},
    {"ISO-10646-UCS-4", "UCS-4-BIG-ENDIAN"},
    {"iso-10646-ucs-4", "UCS-4-BIG-ENDIAN"},
    {"UCS-4-BIG-ENDIAN", "UCS-4-BIG-ENDIAN"},
    {"ucs-4-big-endian", "UCS-4-BIG-ENDIAN"},
    {"UTF-8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"UTF8", "UTF-8"},
    {"utf8", "UTF-8"},
    // Not aliases: used in upper case, so other modules can be found.
    {"latin_1.x", "LATIN_1.X"},
    {"UCS-4LE", "UCS-4LE"},
    {"UTF-8 ", nullptr},
    {"", nullptr},
    {".", nullptr},
    {"..", nullptr},
    {".hidden", nullptr},
    {"../x", nullptr},
    {"a/b", nullptr},
    {"/etc/passwd", nullptr},
    {"UTF-8\n", nullptr},
    {"UCS+4", nullptr},
    {"UTF:8", nullptr},
    {"\xC3\xA9t\xC3\xA9", nullptr},  // non-ASCII letters
    {"a\\b", nullptr},
    {"x%s", nullptr},
};

TEST(ModuleLookup, NamesMapToCanonicalOrAreRefused) {
    for (const name_case &c : kNames) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        char canonical[ICV_NAME_MAX + 1] = "untouched";
        const int r = icv_canonical_name(c.name, canonical);
        if (c.canonical) {
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(canonical, c.canonical);
            EXPECT_EQ(icv_name_is_safe(c.name), 1);
        } else {
            EXPECT_EQ(r, EINVAL);
            EXPECT_STREQ(canonical, "untouched");
            EXPECT_EQ(icv_name_is_safe(c.name), 0);
        }
    }
}

TEST(ModuleLookup, LengthLimitIs64) {
    const std::string longest(ICV_NAME_MAX, 'A');
    const std::string too_long(ICV_NAME_MAX + 1, 'A');
    char canonical[ICV_NAME_MAX + 1];
    EXPECT_EQ(icv_canonical_name(longest.c_str(), canonical), 0);
    EXPECT_EQ(canonical, longest);
    EXPECT_EQ(icv_canonical_name(too_long.c_str(), canonical), EINVAL);
    EXPECT_EQ(icv_name_is_safe(nullptr), 0);
}

struct path_case {
    const char *tocode;
    const char *fromcode;
    const char *folder;
    int error;
    const char *path;
};

const path_case kPaths[] = {
    {"utf8", "ucs4", "/usr/lib/icv", 0, "/usr/lib/icv/UCS-4-BIG-ENDIAN+UTF-8.so"},
    {"UTF-8", "ISO-10646-UCS-4", "mods", 0, "mods/UCS-4-BIG-ENDIAN+UTF-8.so"},
    {"utf-8", "test-source", "/m", 0, "/m/TEST-SOURCE+UTF-8.so"},
    {"UTF-8", "../UCS-4", "/m", EINVAL, ""},
    {"a/b", "UCS-4", "/m", EINVAL, ""},
    {"", "UCS-4", "/m", EINVAL, ""},
    {"UTF-8", "", "/m", EINVAL, ""},
    {"UTF-8", "UCS-4", "", EINVAL, ""},
    {nullptr, "UCS-4", "/m", EINVAL, ""},
    {"UTF-8", "UCS-4", nullptr, EINVAL, ""},
};

TEST(ModuleLookup, PathsAreFolderFromPlusTo) {
    for (const path_case &c : kPaths) {
        SCOPED_TRACE(std::string(c.tocode ? c.tocode : "(null)") + " <- " +
                     (c.fromcode ? c.fromcode : "(null)"));
        char path[256] = "untouched";
        EXPECT_EQ(icv_module_file(c.tocode, c.fromcode, c.folder, path, sizeof path), c.error);
        EXPECT_STREQ(path, c.path);
    }
}

TEST(ModuleLookup, PathThatDoesNotFitIsRefusedWhole) {
    const char *full = "/m/UCS-4-BIG-ENDIAN+UTF-8.so";
    const size_t fits = strlen(full) + 1;
    char path[64];
    EXPECT_EQ(icv_module_file("UTF-8", "UCS-4", "/m", path, fits), 0);
    EXPECT_STREQ(path, full);
    EXPECT_EQ(icv_module_file("UTF-8", "UCS-4", "/m", path, fits - 1), ENAMETOOLONG);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(icv_module_file("UTF-8", "UCS-4", "/m", nullptr, 0), ENAMETOOLONG);
}

}  // namespace
