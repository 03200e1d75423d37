// decode_catalog.cpp - the decoding kernels this target carries by name,
// narrowest first, with the processor features each needs (the same probe
// as the loader's choice).

#include "decode_catalog.h"

#include "utf8_to_ucs4.h"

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

template <decode_bulk_fn kKernel>
size_t decode_on(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft) {
    return decode_with_kernel(kKernel, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace

const decode_kernel_info kDecodeKernelCatalog[] = {
    {"portable", decode_portable, always, decode_on<decode_portable>},
#if ICV_KERNELS_X86
    {"sse41", decode_sse41, has_sse41, decode_on<decode_sse41>},
    {"avx2", decode_avx2, has_avx2, decode_on<decode_avx2>},
    {"avx512", decode_avx512, has_avx512, decode_on<decode_avx512>},
#endif
};
const size_t kDecodeKernelCount = sizeof kDecodeKernelCatalog / sizeof kDecodeKernelCatalog[0];

}  // namespace icv
