// kernel_harness.h - the conversion call on no bulk kernel at all (the
// conversion loop alone, the oracle of the kernel tests), and the kernels
// of the catalogue: every one, and those this processor runs.
#pragma once

#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "implementations.h"
#include "icv/icv_module.h"
#include "kernels/bulk.h"
#include "kernels/catalog.h"
#include "ucs_to_utf8.h"

namespace icv_test {

// A kernel that converts nothing: every character goes to the loop.
inline icv::bulk_progress no_kernel(const unsigned char *, size_t, unsigned char *, size_t,
                                    bool, unsigned) {
    return {0, 0};
}

// The conversion call with the loop alone: the oracle.
inline size_t loop_only(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                        size_t *outbytesleft) {
    return icv::iconv_with_kernel(no_kernel, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

// Every kernel of the catalogue, narrowest first.
inline std::vector<implementation> every_kernel() {
    return implementations_where([](const implementation &i) { return i.bulk != nullptr; });
}

// Those this processor runs, narrowest first.
inline std::vector<implementation> runnable_kernels() {
    return implementations_where([](const implementation &i) { return i.bulk && i.runs_here(); });
}

inline bytes units(const std::vector<uint32_t> &values, bool little) {
    bytes b;
    for (uint32_t v : values) append_unit(b, v, little);
    return b;
}

}  // namespace icv_test
