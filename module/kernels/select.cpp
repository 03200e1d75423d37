// select.cpp - binds bulk_best to the widest kernel the processor runs.
// The dynamic loader calls the resolver once, when it relocates the module;
// nothing is stored by us and nothing but the processor is consulted.

#include "bulk.h"

// Runs before the sanitizers are set up, so it carries no checks. Hidden,
// and kept local by the module's version script.
extern "C" {
__attribute__((no_sanitize("address", "undefined"), visibility("hidden"))) icv::bulk_fn
icv_resolve_bulk() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2"))
        return icv::bulk_avx512;
    if (__builtin_cpu_supports("avx2")) return icv::bulk_avx2;
    if (__builtin_cpu_supports("sse4.1")) return icv::bulk_sse41;
    return icv::bulk_portable;
}
}

namespace icv {

bulk_progress bulk_best(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned)
    __attribute__((ifunc("icv_resolve_bulk")));

}  // namespace icv
