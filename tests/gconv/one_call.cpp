// one_call.cpp - writes the module's UTF-8 for a whole UCS-4 file, converted
// in a single call of _icv_iconv with room for the longest output: the
// reference that the bridge under /usr/bin/iconv must match.
// Usage: icv_one_call FILE  (exit 1 and nothing written on any failure)

#include <cstdio>
#include <vector>

#include "icv/icv_module.h"

namespace {

bool read_file(const char *path, std::vector<char> &data) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<char> input;
    if (argc != 2 || !read_file(argv[1], input)) {
        std::fprintf(stderr, "usage: icv_one_call FILE\n");
        return 1;
    }
    std::vector<char> output(input.size() / 4 * 6 + 1);  // six bytes at most per character
    char *in = input.data(), *out = output.data();
    size_t in_left = input.size(), room = output.size();
    void *h = _icv_open();
    const size_t r = _icv_iconv(h, &in, &in_left, &out, &room);
    _icv_close(h);
    if (r == size_t(-1)) {
        std::perror("icv_one_call");
        return 1;
    }
    std::fwrite(output.data(), 1, output.size() - room, stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
