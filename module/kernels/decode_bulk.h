// decode_bulk.h - the bulk kernels that decode the plain stretches of a
// UTF-8 stream in front of the decoding loop, and how one is chosen.
// A kernel decodes sequences from the start of its input while each is
// whole in the input, legal (of any length, one to six bytes), is no 'I'
// or 'N' it was told to stop at, and its 4-byte unit fits the room; it
// stops at the first that is not and reports how far it got. It never
// decides an error: the decoding loop takes the sequence it stopped at.
#pragma once

#include <cstddef>

#include "bulk.h"

namespace icv {

struct decode_progress {
    size_t read;     // input bytes, whole sequences only
    size_t written;  // output bytes, a big-endian unit a character
};

// `length` bytes of UTF-8 at `in`, starting at a sequence; `room` bytes at
// `out`. Writes no byte past out + written, not even as scratch. `stops`
// takes the kStopAt bits of bulk.h.
using decode_bulk_fn = decode_progress (*)(const unsigned char *in, size_t length,
                                           unsigned char *out, size_t room, unsigned stops);

decode_progress decode_portable(const unsigned char *, size_t, unsigned char *, size_t, unsigned);

#if ICV_KERNELS_X86
decode_progress decode_sse41(const unsigned char *, size_t, unsigned char *, size_t, unsigned);
decode_progress decode_avx2(const unsigned char *, size_t, unsigned char *, size_t, unsigned);
decode_progress decode_avx512(const unsigned char *, size_t, unsigned char *, size_t, unsigned);

// The best kernel this processor runs, bound once by the dynamic loader
// (an indirect function, select_utf8_to_ucs4.cpp).
decode_progress decode_best(const unsigned char *, size_t, unsigned char *, size_t, unsigned);
#elif ICV_KERNELS_NEON
decode_progress decode_neon(const unsigned char *, size_t, unsigned char *, size_t, unsigned);

// Every ARMv8-A processor has NEON: bound to it when the module is linked.
inline constexpr decode_bulk_fn decode_best = decode_neon;
#else
// Other targets decode with the portable kernel, bound when the module is
// linked.
inline constexpr decode_bulk_fn decode_best = decode_portable;
#endif

}  // namespace icv
