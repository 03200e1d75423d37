// catalog.cpp - the kernels by name, narrowest first, with the processor
// features each needs (the same probe as the loader's choice).

#include "catalog.h"
#include "cpu_features.h"

namespace icv {
namespace {

bool always() { return true; }
bool has_sse41() { return probe_cpu().sse41; }
bool has_avx2() { return probe_cpu().avx2; }
bool has_avx512() { return probe_cpu().avx512; }

}  // namespace

const kernel_info kKernelCatalog[] = {
    {"portable", bulk_portable, always},
    {"sse41", bulk_sse41, has_sse41},
    {"avx2", bulk_avx2, has_avx2},
    {"avx512", bulk_avx512, has_avx512},
};
const size_t kKernelCount = sizeof kKernelCatalog / sizeof kKernelCatalog[0];

}  // namespace icv
