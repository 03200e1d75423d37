// decode_catalog.cpp - the decoding kernels this target carries by name,
// narrowest first, with the processor features each needs (the same probe
// as the loader's choice).

#include "decode_catalog.h"

#include "utf8_to_ucs4.h"

namespace icv {
namespace {

bool always() { return true; }

template <decode_bulk_fn kKernel>
size_t decode_on(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                 size_t *outbytesleft) {
    return decode_with_kernel(kKernel, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace

const decode_kernel_info kDecodeKernelCatalog[] = {
    {"portable", decode_portable, always, decode_on<decode_portable>},
};
const size_t kDecodeKernelCount = sizeof kDecodeKernelCatalog / sizeof kDecodeKernelCatalog[0];

}  // namespace icv
