// avx2_utf8_to_ucs4.cpp - the decoding kernel for AVX2: the blocks of
// generic/utf8_blocks.h 32 bytes at a time, then sixteen for what is left.
// Compiled with -mavx2; runs only when the loader chose it or a test asked
// for it on a capable processor.

#include "generic/utf8_blocks.h"

namespace icv {

decode_progress decode_avx2(const unsigned char *in, size_t length, unsigned char *out,
                            size_t room, unsigned stops) {
    return decode_with_sets<avx2_set, sse_set>(in, length, out, room, stops);
}

}  // namespace icv
