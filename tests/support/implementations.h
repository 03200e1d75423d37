// implementations.h - every conversion call that the tests and fuzzers hold
// against the reference or the loop alone: the module's own entry point,
// then the same call run on each bulk kernel this processor can execute.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "icv/icv_module.h"

#include "kernels/catalog.h"

namespace icv_test {

struct implementation {
    std::string name;
    size_t (*fn)(void *, char **, size_t *, char **, size_t *);
};

inline void PrintTo(const implementation &i, std::ostream *os) { *os << i.name; }

inline std::vector<implementation> module_implementations() {
    std::vector<implementation> all{{"module", _icv_iconv}};
    for (size_t i = 0; i < icv::kKernelCount; ++i) {
        const icv::kernel_info &k = icv::kKernelCatalog[i];
        if (k.runs_here()) all.push_back({std::string("kernel_") + k.name, k.iconv});
    }
    return all;
}

}  // namespace icv_test
