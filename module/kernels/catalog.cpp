// catalog.cpp - the kernels by name, narrowest first, with the processor
// feature each needs.

#include "catalog.h"

namespace icv {
namespace {

bool always() { return true; }
bool has_sse41() { return __builtin_cpu_supports("sse4.1"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
bool has_avx512() { return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"); }

}  // namespace

const kernel_info kKernelCatalog[] = {
    {"portable", bulk_portable, always},
    {"sse41", bulk_sse41, has_sse41},
    {"avx2", bulk_avx2, has_avx2},
    {"avx512", bulk_avx512, has_avx512},
};
const size_t kKernelCount = sizeof kKernelCatalog / sizeof kKernelCatalog[0];

}  // namespace icv
