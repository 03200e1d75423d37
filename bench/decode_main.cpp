// decode_main.cpp - the benchmark of the way back, UTF-8 to UCS-4: the
// decoding module this program links (UTF-8+UCS-4-BIG-ENDIAN, every kernel
// this processor runs) against glibc's iconv(3) UTF-8 -> UCS-4BE, the
// bridge, ICU's UTF-8 -> UTF-32BE, a naive decoding loop and memcpy, on the
// corpora as UTF-8, and the goals it is held to; the driver (driver.cpp)
// does the rest. Takes the driver's options.

#include "driver.h"
#include "kernels/decode_catalog.h"

namespace {

using namespace icv_bench;

// Output room enough for the UCS-4 of so many bytes of UTF-8 input: four
// bytes a byte at the most, and a mark.
size_t ucs4_room(size_t input_bytes) { return input_bytes * 4 + 64; }

// At least 8x glibc iconv on every corpus as a whole, 4x on 4 KiB slices,
// and a call of 1 to 64 characters in at most 0.3x glibc's time.
goals decoding_goals() {
    goals g;
    for (const char *corpus : {"ascii", "latin", "cyrillic-greek", "cjk", "emoji", "mixed", "beyond-10ffff"})
        g.buffers.push_back({corpus, 8, 4});
    g.ascii_vs_memcpy = 0;
    g.per_call = {
        {"_icv_iconv", "glibc iconv", comparison::ratio, 0.3},
        {"_icv_iconvstr", "glibc iconv", comparison::ratio, 0.3},
    };
    g.per_call_corpora = {"ascii", "cjk", "mixed"};
    g.per_call_characters = {1, 4, 16, 64};
    return g;
}

}  // namespace

int main(int argc, char **argv) {
    const direction decoding = {
        "UTF-8 to UCS-4",
        "whole corpora of 1M characters",
        kUtf8Form,
        ucs4_room,
        {
            kernels_here(icv::kDecodeKernelCatalog, icv::kDecodeKernelCount),
            ICV_MODULE_FILE,
            "UCS-4", "UTF-8",      // libicv
            "UCS-4BE", "UTF-8",    // glibc iconv
            "UCS-4-ICV", "UTF-8",  // through the bridge
            "UTF-8", "UTF-32BE",   // ICU
            naive_utf8_to_ucs4,
        },
        name_of_kernel(icv::kDecodeKernelCatalog, icv::kDecodeKernelCount, icv::decode_bulk_fn(icv::decode_best)),
        false,
        decoding_goals(),
    };
    return run_benchmarks(decoding, argc, argv);
}
