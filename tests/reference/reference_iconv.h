/* reference_iconv.h - a second, deliberately plain UCS-4 to UTF-8 converter
 * that serves as the oracle of the property tests and fuzzers. It works on
 * the same icv_state record that _icv_open_attr returns and keeps exactly
 * the contract of _icv_iconv and _icv_ciconvstr. Never shipped. */
#ifndef ICV_TESTS_REFERENCE_ICONV_H
#define ICV_TESTS_REFERENCE_ICONV_H

#include <stddef.h>

#include "icv/icv_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Same arguments, results, errno, cursor and handle-state rules as
 * _icv_iconv; `handle` is an icv_state from _icv_open_attr (or any
 * zero-filled icv_state with its flag word set). */
size_t reference_iconv(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                       size_t *outbytesleft);

/* Same as _icv_ciconvstr: converts a whole string with a private state held
 * on the stack, ending at the first null character of `nul_width` bytes
 * (1 to 4; EINVAL otherwise) unless `flags` has ICV_PASS_NUL. */
size_t reference_iconvstr(char *in_str, size_t *in_len, char *out_str, size_t *out_len,
                          int flags, int nul_width);

#ifdef __cplusplus
}
#endif

#endif /* ICV_TESTS_REFERENCE_ICONV_H */
