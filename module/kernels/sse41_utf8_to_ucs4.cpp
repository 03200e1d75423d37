// sse41_utf8_to_ucs4.cpp - the decoding kernel for SSE4.1: the blocks of
// generic/utf8_blocks.h sixteen bytes at a time. Compiled with -msse4.1;
// runs only when the loader chose it or a test asked for it on a capable
// processor.

#include "generic/utf8_blocks.h"

namespace icv {

decode_progress decode_sse41(const unsigned char *in, size_t length, unsigned char *out,
                             size_t room, unsigned stops) {
    return decode_with_sets<sse_set>(in, length, out, room, stops);
}

}  // namespace icv
