// catalog.cpp - the kernels this target carries by name, narrowest first,
// with the processor features each needs (on x86-64 the same probe as the
// loader's choice; NEON is part of every aarch64 processor).

#include "catalog.h"

#include "ucs_to_utf8.h"

#if ICV_KERNELS_X86
#include "cpu_features.h"
#endif

namespace icv {
namespace {

bool always() { return true; }
#if ICV_KERNELS_X86
bool has_sse41() { return probe_cpu().sse41; }
bool has_avx2() { return probe_cpu().avx2; }
bool has_avx512() { return probe_cpu().avx512; }
#endif

template <bulk_fn kKernel>
size_t iconv_on(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    return iconv_with_kernel(kKernel, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace

const kernel_info kKernelCatalog[] = {
    {"portable", bulk_portable, always, iconv_on<bulk_portable>, "nothing"},
#if ICV_KERNELS_X86
    {"sse41", bulk_sse41, has_sse41, iconv_on<bulk_sse41>, "SSE4.1"},
    {"avx2", bulk_avx2, has_avx2, iconv_on<bulk_avx2>, "AVX2, BMI1 and BMI2"},
    {"avx512", bulk_avx512, has_avx512, iconv_on<bulk_avx512>, "AVX-512 F, BW, VL, CD, VBMI and VBMI2"},
#elif ICV_KERNELS_NEON
    {"neon", bulk_neon, always, iconv_on<bulk_neon>, "NEON"},
#endif
};
const size_t kKernelCount = sizeof kKernelCatalog / sizeof kKernelCatalog[0];

}  // namespace icv
