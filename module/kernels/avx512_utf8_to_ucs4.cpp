// avx512_utf8_to_ucs4.cpp - the decoding kernel for processors with
// AVX-512: the AVX2 kernel's blocks compiled for AVX-512 (F, BW, VL), so
// that the compiler may use the wider encodings and masks. Runs only when
// the loader chose it or a test asked for it on a capable processor.

#include "generic/utf8_blocks.h"

namespace icv {

decode_progress decode_avx512(const unsigned char *in, size_t length, unsigned char *out,
                              size_t room, unsigned stops) {
    return decode_with_sets<avx2_set, sse_set>(in, length, out, room, stops);
}

}  // namespace icv
