// fuzz_names - the host's name lookup. Input: a size byte, then tocode,
// fromcode, folder and a module path setting separated by zero bytes.
// icv_module_file must refuse every unsafe name and otherwise form exactly
// "<folder>/<FROM>+<TO>.so" within the room it was given (size byte x 2);
// the setting must split into exactly its absolute entries, then the folder
// beside the library; icv_open with the names may only look at files
// directly inside the module folders (every open() and access() the lookup
// makes is watched), and must not crash or leak.

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "icv/icv.h"
#include "module_folders.h"
#include "module_names.h"

namespace {

using icv_fuzz::expect_equal;
using icv_fuzz::mismatch;

std::vector<std::string> g_folders;  // the module folders, in search order
std::string g_setting;               // ICV_MODULE_PATH while icv_open runs
bool g_watching = false;

bool safe_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.';
}

bool safe_name(const std::string &n) {
    if (n.empty() || n.size() > ICV_NAME_MAX || n[0] == '.') return false;
    for (char c : n)
        if (!safe_char(c)) return false;
    return true;
}

// A canonical name is the name in upper case or one of the alias targets.
bool canonical_for(const std::string &name, const std::string &canonical) {
    if (canonical == "UCS-4-BIG-ENDIAN" || canonical == "UTF-8") return true;
    if (canonical.size() != name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (canonical[i] != ((c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c)) return false;
    }
    return true;
}

// A file the lookup may touch: a plain name directly in a module folder.
bool inside_a_module_folder(const char *path) {
    const char *slash = strrchr(path, '/');
    if (!slash) return false;
    const std::string folder(path, size_t(slash - path)), file(slash + 1);
    if (file.empty() || file[0] == '.') return false;
    for (const std::string &f : g_folders)
        if (f == folder) return true;
    return false;
}

int collect_folder(const char *folder, void *list) {
    static_cast<std::vector<std::string> *>(list)->emplace_back(folder);
    return 0;
}

// The folders a setting names: its absolute entries that fit in a path.
std::vector<std::string> entries_of(const std::string &setting) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        const size_t colon = setting.find(':', start);
        const std::string entry = setting.substr(start, colon - start);
        if (entry[0] == '/' && entry.size() < PATH_MAX) entries.push_back(entry);
        if (colon == std::string::npos) return entries;
        start = colon + 1;
    }
}

void check_folders(const std::string &setting) {
    setenv("ICV_MODULE_PATH", setting.c_str(), 1);
    std::vector<std::string> folders;
    icv_each_module_folder(collect_folder, &folders);
    setenv("ICV_MODULE_PATH", g_setting.c_str(), 1);
    std::vector<std::string> expected = entries_of(setting);
    expected.push_back(g_folders.back());  // beside the library, always last
    if (folders != expected)
        mismatch("module folders differ from the setting", (long long)folders.size(),
                 (long long)expected.size());
}

// Forms the path in an exact-size heap block of `size` bytes; returns the
// result and the path (what stands before the terminator).
int form_path(const std::string &to, const std::string &from, const std::string &folder,
              size_t size, std::string &path) {
    char *block = new char[size];
    if (size) memset(block, 'x', size);
    const int r = icv_module_file(to.c_str(), from.c_str(), folder.c_str(), block, size);
    const size_t length = strnlen(block, size);
    if (size && length == size) mismatch("path not terminated in its room", 0, 0);
    path.assign(block, length);
    delete[] block;
    return r;
}

void check_module_file(const std::string &to, const std::string &from, const std::string &folder,
                       size_t size) {
    std::string path, full;
    const int r = form_path(to, from, folder, size, path);
    if (!safe_name(to) || !safe_name(from) || folder.empty()) {
        expect_equal("refused names", r, EINVAL);
        if (size && !path.empty()) mismatch("path left after refusal", 0, 0);
        return;
    }
    const size_t ample = folder.size() + 2 * ICV_NAME_MAX + 16;  // '/', '+', ".so", terminator
    expect_equal("names accepted with ample room", form_path(to, from, folder, ample, full), 0);
    if (full.compare(0, folder.size() + 1, folder + "/") != 0)
        mismatch("path outside the folder", 0, 0);
    const std::string file = full.substr(folder.size() + 1);
    const size_t plus = file.find('+');
    if (file.find('/') != std::string::npos || plus == std::string::npos || file.size() < 4 ||
        file.compare(file.size() - 3, 3, ".so") != 0)
        mismatch("file name is not FROM+TO.so", 0, 0);
    if (!canonical_for(from, file.substr(0, plus)) ||
        !canonical_for(to, file.substr(plus + 1, file.size() - plus - 4)))
        mismatch("file name does not come from the names", 0, 0);
    if (full.size() < size) {
        expect_equal("path that fits", r, 0);
        if (path != full) mismatch("path differs with less room", 0, 0);
    } else {
        expect_equal("path too long", r, ENAMETOOLONG);
        if (size && !path.empty()) mismatch("path left after overflow", 0, 0);
    }
}

void check_open(const std::string &to, const std::string &from) {
    g_watching = true;
    icv_t cd = icv_open(to.c_str(), from.c_str());
    g_watching = false;
    if (cd == reinterpret_cast<icv_t>(-1)) return;
    char in[8] = {0, 0, 0, 'A', 0, 0, 0x20, (char)0xAC};
    char out[8];
    char *ip = in, *op = out;
    size_t il = sizeof in, ol = sizeof out;
    icv_iconv(cd, &ip, &il, &op, &ol);
    icv_close(cd);
}

}  // namespace

void watch(const char *path) {
    if (g_watching && !inside_a_module_folder(path)) {
        fprintf(stderr, "path: %s\n", path);
        mismatch("looked outside the module folders", 0, 0);
    }
}

// Every file the lookup opens or checks passes through here while watched.
extern "C" int open(const char *path, int flags, ...) {
    watch(path);
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = mode_t(va_arg(args, int));
        va_end(args);
    }
    return openat(AT_FDCWD, path, flags, mode);
}

extern "C" int access(const char *path, int mode) {
    watch(path);
    return faccessat(AT_FDCWD, path, mode, 0);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
    // Module folders: an empty entry, a relative one, a missing one and the
    // build tree's module folder beside this program (build/<preset>/fuzz/
    // -> lib/icv), named absolutely as the lookup takes only such folders.
    std::string self = (*argv)[0];
    const size_t slash = self.rfind('/');
    char dir[PATH_MAX];
    if (!realpath(slash == std::string::npos ? "." : self.substr(0, slash).c_str(), dir)) return 1;
    g_setting = "::lib/icv:/nonexistent/icv:" + std::string(dir) + "/../lib/icv";
    setenv("ICV_MODULE_PATH", g_setting.c_str(), 1);
    icv_each_module_folder(collect_folder, &g_folders);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    icv_fuzz::input in(data, size);
    const size_t room = size_t(in.byte()) * 2;
    std::string parts[4];  // tocode, fromcode, folder, setting: runs of nonzero bytes
    for (int i = 0; i < 4 && !in.empty(); ++i)
        for (uint8_t c; !in.empty() && (c = in.byte()) != 0;) parts[i] += char(c);
    check_module_file(parts[0], parts[1], parts[2], room);
    check_folders(parts[3]);
    check_open(parts[0], parts[1]);
    return 0;
}
