// every_kernel.h - the conversion call once per bulk kernel this processor
// runs, each a drop-in for _icv_iconv, so that a test or fuzzer written
// against _icv_iconv can run every kernel. The exported entry comes first.
#pragma once

#include <vector>

#include "icv/icv_module.h"
#include "kernels/catalog.h"

namespace icv_test {

struct named_iconv {
    const char *name;
    icv::iconv_entry iconv;
};

inline std::vector<named_iconv> every_kernel() {
    std::vector<named_iconv> all = {{"_icv_iconv", _icv_iconv}};
    for (size_t k = 0; k < icv::kKernelCount; ++k)
        if (icv::kKernelCatalog[k].runs_here())
            all.push_back({icv::kKernelCatalog[k].name, icv::kKernelCatalog[k].iconv});
    return all;
}

}  // namespace icv_test
