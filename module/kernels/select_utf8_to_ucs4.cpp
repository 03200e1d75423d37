// select_utf8_to_ucs4.cpp - on x86-64, binds decode_best to the widest
// decoding kernel the processor runs, as select.cpp does for the encoder:
// the dynamic loader calls the resolver once, when it relocates the module.

#include "cpu_features.h"
#include "decode_bulk.h"

// Runs while the module is being relocated, before any constructor and
// before the sanitizers are set up, so it carries no checks and calls
// nothing outside this file. Hidden, and kept local by the version script.
extern "C" {
__attribute__((no_sanitize("address", "undefined"), visibility("hidden"))) icv::decode_bulk_fn
icv_resolve_decode() {
    const icv::cpu_features f = icv::probe_cpu();
    if (f.avx512) return icv::decode_avx512;
    if (f.avx2) return icv::decode_avx2;
    if (f.sse41) return icv::decode_sse41;
    return icv::decode_portable;
}
}

namespace icv {

decode_progress decode_best(const unsigned char *, size_t, unsigned char *, size_t, unsigned)
    __attribute__((ifunc("icv_resolve_decode")));

}  // namespace icv
