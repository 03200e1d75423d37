// count_main.cpp - the program bench/count runs under qemu-user to count
// executed instructions exactly: `write DIR` puts the first 64 Ki
// characters of each benchmark corpus in DIR/<corpus>.ucs4 (UCS-4
// big-endian); `convert KERNEL FILE` converts one such file in one call of
// the conversion call on that kernel, between two marker functions whose
// addresses tell the counter where to start and stop.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corpora.h"
#include "icv/icv_module.h"
#include "kernels/catalog.h"

namespace {

constexpr size_t kCountedCharacters = size_t(1) << 16;

extern "C" __attribute__((noinline)) void icv_count_begin() { __asm__ volatile(""); }
extern "C" __attribute__((noinline)) void icv_count_end() { __asm__ volatile(""); }

int write_corpora(const std::string &dir) {
    for (const icv_bench::corpus &c : icv_bench::make_corpora()) {
        const std::string path = dir + "/" + c.name + ".ucs4";
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(c.ucs4be.data(), 4, kCountedCharacters, f) != kCountedCharacters ||
            fclose(f) != 0) {
            perror(path.c_str());
            return 1;
        }
        printf("%s\n", c.name.c_str());
    }
    return 0;
}

const icv::kernel_info *kernel_named(const char *name) {
    for (size_t k = 0; k < icv::kKernelCount; ++k)
        if (strcmp(icv::kKernelCatalog[k].name, name) == 0 && icv::kKernelCatalog[k].runs_here())
            return &icv::kKernelCatalog[k];
    return nullptr;
}

int convert(const char *kernel_name, const char *path) {
    const icv::kernel_info *kernel = kernel_named(kernel_name);
    if (!kernel) {
        fprintf(stderr, "no kernel %s here\n", kernel_name);
        return 2;
    }
    std::vector<char> in(4 * kCountedCharacters), out(6 * kCountedCharacters);
    FILE *f = fopen(path, "rb");
    if (!f || fread(in.data(), 1, in.size(), f) != in.size()) {
        perror(path);
        return 1;
    }
    fclose(f);
    void *h = _icv_open();
    char *ip = in.data(), *op = out.data();
    size_t in_left = in.size(), room = out.size();
    icv_count_begin();
    const size_t r = kernel->iconv(h, &ip, &in_left, &op, &room);
    icv_count_end();
    _icv_close(h);
    if (r == size_t(-1) || in_left != 0) {
        fprintf(stderr, "%s: the conversion stopped with %zu bytes left\n", path, in_left);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "write") == 0) return write_corpora(argv[2]);
    if (argc == 4 && strcmp(argv[1], "convert") == 0) return convert(argv[2], argv[3]);
    fprintf(stderr, "usage: %s write DIR | convert KERNEL FILE\n", argv[0]);
    return 2;
}
