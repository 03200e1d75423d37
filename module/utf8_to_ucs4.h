/* utf8_to_ucs4.h - the private state of the UTF-8 to UCS-4 big-endian
 * module (UTF-8+UCS-4-BIG-ENDIAN.so), the contract of its conversion call
 * and its internal entry points; the exported ones are the family's, in
 * icv/icv_module.h.
 *
 * Input: UTF-8 of one to six bytes, shortest form only, values 0 to
 * 0x7FFFFFFF less the surrogates, U+FFFE and U+FFFF: the values the UCS-4
 * to UTF-8 module accepts. Output: one 4-byte big-endian unit a character.
 * No byte-order mark is written, except before a stream's first character
 * when that is U+FEFF: then 00 00 FE FF goes first, so that the UCS-4 to
 * UTF-8 module, which consumes a leading mark, gives the character back.
 * "First" means the first the stream writes: after bytes that were
 * dropped, U+FEFF is still first.
 *
 * Illegal input comes in maximal bad subparts: the longest start of the
 * bytes at the cursor that could still begin a legal sequence, or the
 * first byte alone (E0 80 is two subparts, ED A0 80 three, EF BF BE two:
 * EF BF could still have become U+FFFD). The flag word treats each one,
 * the first bit set deciding:
 *   ICV_ILLEGAL_DROP   skipped, nothing written;
 *   ICV_ILLEGAL_HEX    one "IL--XX" escape per byte, six UCS-4 characters
 *                      (24 bytes) each, digits in upper case;
 *   ICV_SUBST_INVALID  one U+FFFD, counted in the call's result;
 *   none of them       EILSEQ, the cursor at the subpart's first byte.
 * A subpart is treated whole: its escapes or U+FFFD need all their room.
 *
 * Look-alikes: while escapes are the treatment (ICV_ILLEGAL_HEX without
 * ICV_ILLEGAL_DROP), text that reads as an escape, "IL--" or "NI--" and two
 * hexadecimal digits of either case, has its first letter written as the
 * escape of its own byte ("IL--49" for I, "IL--4E" for N), and the rest as
 * text. A look-alike cut by the end of the call's input is escaped too, as
 * if it went on. So restoring both kinds of escape in the UCS-4 gives back
 * the input exactly, whatever it held and however it was cut into calls.
 *
 * The conversion call keeps the POSIX iconv contract of the family: on
 * failure the cursors stand at the start of what failed and everything
 * before it is written whole. Bytes at the end of a call's input that could
 * still begin a legal sequence fail with EINVAL, none of them consumed,
 * whatever the flags but ICV_WHOLE_INPUT: the caller brings them again
 * with more. E2BIG when a character (4 bytes, 8 with its mark), a U+FFFD
 * (4) or the escapes of a subpart (24 a byte) do not fit. A null inbuf or *inbuf starts a new
 * stream (the next U+FEFF written first gets its mark again); nothing is
 * written then, as there is no shift state.
 *
 * ICV_ILLEGAL_UNHEX and ICV_NI_UNHEX have no effect here: escapes in UTF-8
 * input are text, since a raw byte has no place in UCS-4 output; restoring
 * is the UCS-4 to UTF-8 module's part. ICV_PASS_NUL has its family meaning
 * in the one-shot call, whose null character is one zero byte wide. A call
 * under ICV_WHOLE_INPUT holds the rest of its stream, as the one-shot call
 * does (which sets the bit), so there an incomplete sequence at the end is
 * illegal: one bad subpart, treated as the flag word says. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/decode_bulk.h"

// The handle: zero-filled by _icv_open_attr. The flag word must stay first:
// the control call hands the handle to _icv_flag_action as that word.
struct utf8_to_ucs4_state {
    int32_t flags;
    int32_t stream_started;  // 1 once the stream has written its first character
};

namespace icv {

// The conversion call of _icv_iconv with the given kernel in front of the
// decoding loop; lets tests and benchmarks run every kernel.
size_t decode_with_kernel(decode_bulk_fn bulk, void *handle, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft);

// What _icv_iconv does for a stream with flag word `flags` that has written
// its first character when `started` is 1, which is updated as the handle's
// would be; for a caller that keeps a stream's state itself (the gconv
// bridge). `*inbuf` must not be null: a reset is the caller's.
size_t decode_with_state(int flags, int32_t &started, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft);

}  // namespace icv
