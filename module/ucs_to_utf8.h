// ucs_to_utf8.h - the UCS-4 to UTF-8 module's own record of a stream, its
// conversion call for a caller that keeps a stream's state itself (the
// gconv bridge, in the C library's conversion state), and the same call
// with a bulk kernel of the caller's choice (the tests and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/bulk.h"

// The handle _icv_open_attr returns. `flags` must stay first: the shared
// control routine is handed the handle as a pointer to the flag word.
typedef struct icv_state {
    int32_t flags;
    int32_t bom_examined;  /* 1 once the stream's first 4 bytes were examined */
    int32_t little_endian; /* 0 big-endian, 1 little-endian */
} icv_state;

namespace icv {

// How far a stream has settled its byte order. A stream starts unsettled;
// its first four bytes settle it, little-endian only after the mark
// FF FE 00 00.
enum stream_order : int { kOrderUnsettled = 0, kOrderBigEndian = 1, kOrderLittleEndian = 2 };

// What _icv_iconv does for a handle with flag word `flags` whose stream
// stands at `order`, which is updated as the handle's would be. `*inbuf`
// must not be null: a reset is the caller's, setting `order` unsettled.
size_t convert_with_order(int flags, stream_order &order, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft);

// The conversion call of _icv_iconv with `bulk` in front of the conversion
// loop, which offers it input of every length: how the kernel catalogue
// (kernels/catalog.h) runs each kernel for the tests and benchmarks.
size_t iconv_with_kernel(bulk_fn bulk, void *handle, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft);

}  // namespace icv
