// catalog.h - every bulk kernel by name, with whether this processor runs
// it; lets tests, fuzzers and benchmarks call each kernel directly.
#pragma once

#include <cstddef>

#include "bulk.h"

namespace icv {

struct kernel_info {
    const char *name;
    bulk_fn fn;
    bool (*runs_here)();
};

extern const kernel_info kKernelCatalog[];
extern const size_t kKernelCount;

}  // namespace icv
