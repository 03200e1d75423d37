// implementations.h - every conversion call that the property tests and
// fuzzers hold against the reference: the module's own entry point and,
// when the module carries its catalogue of bulk kernels, the same call run
// on each kernel this processor can execute.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "icv/icv_module.h"

#if __has_include("kernels/catalog.h")
#include "kernels/catalog.h"
#define ICV_TEST_HAVE_KERNEL_CATALOG 1
#endif

namespace icv_test {

struct implementation {
    std::string name;
    size_t (*fn)(void *, char **, size_t *, char **, size_t *);
};

inline void PrintTo(const implementation &i, std::ostream *os) { *os << i.name; }

inline std::vector<implementation> module_implementations() {
    std::vector<implementation> all{{"module", _icv_iconv}};
#ifdef ICV_TEST_HAVE_KERNEL_CATALOG
    for (size_t i = 0; i < icv::kKernelCount; ++i) {
        const icv::kernel_info &k = icv::kKernelCatalog[i];
        if (k.runs_here()) all.push_back({std::string("kernel_") + k.name, k.iconv});
    }
#endif
    return all;
}

}  // namespace icv_test
