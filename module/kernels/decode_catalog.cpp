// decode_catalog.cpp - the decoding kernels this target carries by name,
// narrowest first, with the instructions each needs, judged by the same
// probe as the loader's choice.

#include "decode_catalog.h"

#include "utf8_to_ucs4.h"

#if ICV_KERNELS_X86
#include "cpu_features.h"
#endif

namespace icv {
namespace {

template <decode_bulk_fn kKernel>
size_t decode_on(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft) {
    return decode_with_kernel(kKernel, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace

bool decode_kernel_info::runs_here() const {
#if ICV_KERNELS_X86
    const cpu_features f = probe_cpu();
    const bool has[] = {true, f.sse41, f.avx2, f.avx512};
    return has[static_cast<int>(needs)];
#else
    return needs == decode_needs::nothing;
#endif
}

const decode_kernel_info kDecodeKernelCatalog[] = {
    {"portable", decode_portable, decode_on<decode_portable>, decode_needs::nothing},
#if ICV_KERNELS_X86
    {"sse41", decode_sse41, decode_on<decode_sse41>, decode_needs::sse41},
    {"avx2", decode_avx2, decode_on<decode_avx2>, decode_needs::avx2},
    {"avx512", decode_avx512, decode_on<decode_avx512>, decode_needs::avx512},
#elif ICV_KERNELS_NEON
    {"neon", decode_neon, decode_on<decode_neon>, decode_needs::nothing},
#endif
};
const size_t kDecodeKernelCount = sizeof kDecodeKernelCatalog / sizeof kDecodeKernelCatalog[0];

}  // namespace icv
