// bench_main.cpp - the benchmark of UCS-4 to UTF-8: the module this program
// links (UCS-4-BIG-ENDIAN+UTF-8, every kernel this processor runs) against
// its peers, and the goals it is held to; the driver (driver.cpp) does the
// rest. Takes the driver's options.

#include "driver.h"
#include "kernels/catalog.h"

namespace {

using namespace icv_bench;

// Output room enough for any UTF-8 of so many bytes of UCS-4 input.
size_t utf8_room(size_t input_bytes) { return input_bytes / 4 * 6 + 64; }

// The speeds this module aims at, as ratios to glibc iconv measured in the
// same run: on 4 MiB buffers, and at least half of each on 4 KiB slices;
// for short calls, the cost of a call and the throughput by call size.
goals encoding_goals() {
    goals g;
    g.buffers = {{"ascii", 20, 10}, {"latin", 9, 4.5}, {"cyrillic-greek", 12, 6},
                 {"cjk", 10, 5},     {"mixed", 5, 2.5}, {"emoji", 2, 1}};
    g.ascii_vs_memcpy = 0.8;
    g.per_call = {
        {"_icv_iconv", "glibc iconv", comparison::ratio, 0.3},
        {"_icv_iconvstr", "glibc iconv", comparison::ratio, 0.3},
        {"_icv_iconvstr", "_icv_iconv", comparison::difference, 5},
        {"libicv", "_icv_iconv", comparison::difference, 5},
        {"glibc iconv via bridge", "glibc iconv", comparison::ratio, 1.0},
    };
    g.per_call_corpora = {"ascii", "cjk"};
    g.per_call_characters = {1, 16, 64};
    g.by_size = {{"ascii", {3, 7, 10, 12}}, {"cjk", {3, 7, 10, 12}}, {"mixed", {3, 4, 6, 8}}};
    g.instructions = {{"ascii", 1, 60}, {"cjk", 1, 60}, {"mixed", 1, 60}, {"ascii", 16, 90}};
    return g;
}

}  // namespace

int main(int argc, char **argv) {
    const direction encoding = {
        "UCS-4 to UTF-8",
        "4 MiB buffers",
        kUcs4Form,
        utf8_room,
        {
            kernels_here(icv::kKernelCatalog, icv::kKernelCount),
            ICV_MODULE_FILE,
            "UTF-8", "UCS-4BE",    // libicv
            "UTF-8", "UCS-4BE",    // glibc iconv
            "UTF-8", "UCS-4-ICV",  // through the bridge
            "UTF-32BE", "UTF-8",   // ICU
            naive_ucs4_to_utf8,
        },
        name_of_kernel(icv::kKernelCatalog, icv::kKernelCount, icv::bulk_fn(icv::bulk_best)),
        true,
        encoding_goals(),
    };
    return run_benchmarks(encoding, argc, argv);
}
