// decode_catalog.h - every decoding kernel by name, with whether this
// processor runs it; lets tests, fuzzers and benchmarks call each kernel
// directly, or run the whole decoding call on it. Not part of the shipped
// module.
#pragma once

#include <cstddef>

#include "decode_bulk.h"

namespace icv {

// The instructions a kernel needs beyond the target's own.
enum class decode_needs { nothing, sse41, avx2, avx512 };

struct decode_kernel_info {
    const char *name;
    decode_bulk_fn fn;
    // A drop-in for the decoding module's _icv_iconv, running this kernel.
    size_t (*iconv)(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                    size_t *outbytesleft);
    decode_needs needs;

    // Whether this processor runs it: the loader's own probe.
    bool runs_here() const;
};

extern const decode_kernel_info kDecodeKernelCatalog[];
extern const size_t kDecodeKernelCount;

}  // namespace icv
