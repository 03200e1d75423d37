// implementations.h - every conversion call that the tests and fuzzers hold
// against the reference or the loop alone: the module's own entry point,
// then the same call run on each bulk kernel the build carries, with what
// this processor lacks for those it cannot run.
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
    const char *lacking = nullptr;  // what this processor lacks to run it; null: it runs here
    icv::bulk_fn bulk = nullptr;    // a kernel's own entry; null for the module's

    bool runs_here() const { return lacking == nullptr; }
};

inline void PrintTo(const implementation &i, std::ostream *os) { *os << i.name; }

// The entry point and every kernel of the catalogue, those this processor
// cannot run included: a test over them skips those by name.
inline std::vector<implementation> every_implementation() {
    std::vector<implementation> all{{"module", _icv_iconv}};
    for (size_t i = 0; i < icv::kKernelCount; ++i) {
        const icv::kernel_info &k = icv::kKernelCatalog[i];
        all.push_back({std::string("kernel_") + k.name, k.iconv, k.runs_here() ? nullptr : k.needs, k.fn});
    }
    return all;
}

// Those of them that `keep` accepts, in order.
template <class Keep>
std::vector<implementation> implementations_where(Keep keep) {
    std::vector<implementation> kept;
    for (const implementation &i : every_implementation())
        if (keep(i)) kept.push_back(i);
    return kept;
}

// Those that run here, for a run that converts with all at once.
inline std::vector<implementation> module_implementations() {
    return implementations_where([](const implementation &i) { return i.runs_here(); });
}

}  // namespace icv_test
