// select.cpp - on x86-64, binds bulk_best to the widest kernel the
// processor runs. The dynamic loader calls the resolver once, when it
// relocates the module; nothing is stored by us and nothing but the
// processor is consulted. Other targets have one kernel (bulk.h).

#include "bulk.h"
#include "cpu_features.h"

// Runs while the module is being relocated, before any constructor and
// before the sanitizers are set up, so it carries no checks and calls
// nothing outside this file. Hidden, and kept local by the version script.
extern "C" {
__attribute__((no_sanitize("address", "undefined"), visibility("hidden"))) icv::bulk_fn
icv_resolve_bulk() {
    const icv::cpu_features f = icv::probe_cpu();
    if (f.avx512) return icv::bulk_avx512;
    if (f.avx2) return icv::bulk_avx2;
    if (f.sse41) return icv::bulk_sse41;
    return icv::bulk_portable;
}
}

namespace icv {

bulk_progress bulk_best(const unsigned char *, size_t, unsigned char *, size_t, bool, unsigned)
    __attribute__((ifunc("icv_resolve_bulk")));

}  // namespace icv
