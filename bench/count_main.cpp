// count_main.cpp - the programs bench/count runs under qemu-user to count
// executed instructions exactly, one per direction (built as icv_count for
// UCS-4 to UTF-8 and, with ICV_COUNT_DECODER, as icv_count_decode for UTF-8
// to UCS-4): `write DIR` puts the first 64 Ki characters of each benchmark
// corpus in DIR/<corpus>.ucs4 (UCS-4 big-endian) or DIR/<corpus>.utf8;
// `convert KERNEL FILE` converts one such file in one call of the
// conversion call on that kernel, between two marker functions whose
// addresses tell the counter where to start and stop.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corpora.h"
#include "icv/icv_module.h"

#if ICV_COUNT_DECODER
#include "kernels/decode_catalog.h"
#include "utf8_char.h"
#else
#include "kernels/catalog.h"
#endif

namespace {

using bytes = std::vector<unsigned char>;

constexpr size_t kCountedCharacters = size_t(1) << 16;

extern "C" __attribute__((noinline)) void icv_count_begin() { __asm__ volatile(""); }
extern "C" __attribute__((noinline)) void icv_count_end() { __asm__ volatile(""); }

#if ICV_COUNT_DECODER
// The counted characters as the decoder reads them: UTF-8, by the module
// family's own encoding rules.
bytes counted_input(const icv_bench::corpus &c) {
    bytes out;
    for (size_t k = 0; k < kCountedCharacters; ++k) {
        const uint32_t v = c.characters[k];
        const size_t at = out.size(), length = icv::utf8_length(v);
        out.resize(at + length);
        icv::write_utf8(v, length, out.data() + at);
    }
    return out;
}
constexpr const char *kSuffix = ".utf8";
const icv::decode_kernel_info *const kCatalog = icv::kDecodeKernelCatalog;
const size_t &kCatalogSize = icv::kDecodeKernelCount;
#else
bytes counted_input(const icv_bench::corpus &c) {
    return bytes(c.ucs4be.begin(), c.ucs4be.begin() + long(4 * kCountedCharacters));
}
constexpr const char *kSuffix = ".ucs4";
const icv::kernel_info *const kCatalog = icv::kKernelCatalog;
const size_t &kCatalogSize = icv::kKernelCount;
#endif

int write_corpora(const std::string &dir) {
    for (const icv_bench::corpus &c : icv_bench::make_corpora()) {
        const std::string path = dir + "/" + c.name + kSuffix;
        const bytes input = counted_input(c);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f || fwrite(input.data(), 1, input.size(), f) != input.size() || fclose(f) != 0) {
            perror(path.c_str());
            return 1;
        }
        printf("%s\n", c.name.c_str());
    }
    return 0;
}

template <class Kernel>
const Kernel *kernel_named(const Kernel *catalog, size_t count, const char *name) {
    for (size_t k = 0; k < count; ++k)
        if (strcmp(catalog[k].name, name) == 0 && catalog[k].runs_here()) return &catalog[k];
    return nullptr;
}

bool read_file(const char *path, bytes &in) {
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    unsigned char chunk[1 << 14];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;) in.insert(in.end(), chunk, chunk + n);
    return fclose(f) == 0;
}

int convert(const char *kernel_name, const char *path) {
    const auto *kernel = kernel_named(kCatalog, kCatalogSize, kernel_name);
    if (!kernel) {
        fprintf(stderr, "no kernel %s here\n", kernel_name);
        return 2;
    }
    bytes in;
    if (!read_file(path, in)) {
        perror(path);
        return 1;
    }
    // Room for either direction: at most four output bytes an input byte.
    bytes out(4 * in.size());
    void *h = _icv_open();
    char *ip = reinterpret_cast<char *>(in.data()), *op = reinterpret_cast<char *>(out.data());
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
