// catalog.h - every bulk kernel by name, with whether this processor runs
// it; lets tests, fuzzers and benchmarks call each kernel directly, or run
// the whole conversion call on it. Its own library (icv_kernel_catalog),
// which no shipped object links.
#pragma once

#include <cstddef>

#include "bulk.h"

namespace icv {

// The conversion call of _icv_iconv, with a given kernel in front.
using iconv_entry = size_t (*)(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                               size_t *outbytesleft);

struct kernel_info {
    const char *name;
    bulk_fn fn;
    bool (*runs_here)();
    iconv_entry iconv;  // drop-in for _icv_iconv, running this kernel
    const char *needs;  // what the processor must offer, for a test that skips it
};

extern const kernel_info kKernelCatalog[];
extern const size_t kKernelCount;

}  // namespace icv
