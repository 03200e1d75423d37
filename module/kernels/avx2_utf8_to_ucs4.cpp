// avx2_utf8_to_ucs4.cpp - the decoding kernel for AVX2: runs of ASCII 32
// bytes at a time in 256-bit registers, the blocks of generic/utf8_blocks.h
// for the rest. Compiled with -mavx2; runs only when the loader chose it or
// a test asked for it on a capable processor.

#include "generic/ascii_runs.h"

namespace icv {

decode_progress decode_avx2(const unsigned char *in, size_t length, unsigned char *out,
                            size_t room, unsigned stops) {
    return decode_with_blocks<ascii_run_32>(in, length, out, room, stops);
}

}  // namespace icv
