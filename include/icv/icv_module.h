/* icv_module.h - the C interface of a UCS-4 to UTF-8 conversion module.
 * Flag bits, control request codes, module trait bits, the character reader
 * contract and the entry points every module of this family exports. */
#ifndef ICV_ICV_MODULE_H
#define ICV_ICV_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include "icv/icv_flags.h"

#if defined(__GNUC__)
#define ICV_EXPORT __attribute__((visibility("default")))
#else
#define ICV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Module trait bits handed to _icv_flag_action; never seen by the host. */
#define ICV_TRAIT_BIT0 0x1        /* request 7 reports 0 instead of 1 */
#define ICV_TRAIT_NO_OPT_MODE 0x2 /* the module refuses ICV_OPT_MODE */

/* The per-conversion record. `flags` must stay first: the control call
 * treats the handle pointer as a pointer to the flag word. */
typedef struct icv_state {
    int32_t flags;
    int32_t bom_examined;  /* 1 once the stream's first 4 bytes were examined */
    int32_t little_endian; /* 0 big-endian, 1 little-endian */
} icv_state;

/* Reads one character at *in without moving the cursor. `avail` is the
 * number of bytes from the cursor to the end of the input. Stores the value
 * and `extra` (nonzero when the character takes two units) and returns
 * 0 legal, -1 incomplete (errno EINVAL, value 0) or -2 illegal. */
typedef int (*ucs_getc_fn)(int byte_order, unsigned char **in, ptrdiff_t avail,
                           uint32_t *value, int *extra);

/* Handles: open returns (void *)-1 with errno ENOMEM on failure. */
ICV_EXPORT void *_icv_open(void);
ICV_EXPORT void *_icv_open_attr(int flags, void *reserved);
ICV_EXPORT void _icv_close(void *handle);

/* The POSIX iconv contract: cursors and counts advance over the work done;
 * (size_t)-1 with errno E2BIG, EILSEQ, EINVAL or EBADF on failure; else the
 * number of U+FFFD substitutions made in this call. A null inbuf or *inbuf
 * resets the stream. */
ICV_EXPORT size_t _icv_iconv(void *handle, char **inbuf, size_t *inbytesleft,
                             char **outbuf, size_t *outbytesleft);

/* Reads or changes the flag word of an open handle; 0 or -1 with errno. */
ICV_EXPORT int _icv_iconvctl(void *handle, int request, void *arg);

/* Converts a whole string with a private handle; *in_len is lowered by the
 * bytes consumed and *out_len by the bytes written. */
ICV_EXPORT size_t _icv_iconvstr(char *in_str, size_t *in_len, char *out_str,
                                size_t *out_len, int flags);

/* Shared services, written once for every module of the family. */
ICV_EXPORT int _icv_flag_action(int *flags, int request, int *arg, int traits);
ICV_EXPORT int _icv_restore_hex(unsigned char **in, size_t inleft,
                                unsigned char **out, size_t outleft);
ICV_EXPORT int _icv_ucs_restore_hex(ucs_getc_fn getc, unsigned char **in,
                                    size_t inleft, unsigned char **out,
                                    size_t outleft, int width, int byte_order);
ICV_EXPORT size_t _icv_ciconvstr(char *in_str, size_t *in_len, char *out_str,
                                 size_t *out_len, int flags, int nul_width);

#ifdef __cplusplus
}
#endif

#endif /* ICV_ICV_MODULE_H */
