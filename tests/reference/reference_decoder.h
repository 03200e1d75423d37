/* reference_decoder.h - a second, deliberately plain UTF-8 to UCS-4
 * big-endian decoder: the oracle of the tests and the fuzzer of the
 * UTF-8+UCS-4-BIG-ENDIAN module. It keeps exactly the contract of that
 * module's _icv_iconv and _icv_iconvstr and shares no code with it. */
#ifndef ICV_TESTS_REFERENCE_DECODER_H
#define ICV_TESTS_REFERENCE_DECODER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The decoder's handle record, laid out as the module's: the flag word,
 * then 1 once the stream has written its first character (0 after open
 * and after a reset). Any zero-filled record with its flag word set, or a
 * handle from the module's _icv_open_attr, may be passed. */
typedef struct reference_decoder_state {
    int32_t flags;
    int32_t stream_started;
} reference_decoder_state;

/* Same arguments, results, errno, cursor and handle-state rules as the
 * decoding module's _icv_iconv. */
size_t reference_decode(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                        size_t *outbytesleft);

/* Same as the decoding module's _icv_iconvstr: the whole string, ending at
 * its first zero byte unless `flags` has ICV_PASS_NUL, with a private
 * record; an incomplete sequence at the end is illegal here. */
size_t reference_decodestr(char *in_str, size_t *in_len, char *out_str, size_t *out_len,
                           int flags);

#ifdef __cplusplus
}
#endif

#endif /* ICV_TESTS_REFERENCE_DECODER_H */
