/* icv_module.h - the binary interface of a conversion module of this
 * family: the entry points a host resolves by name in the module's shared
 * object, and (from icv_flags.h) the flag bits and control requests. */
#ifndef ICV_ICV_MODULE_H
#define ICV_ICV_MODULE_H

#include <stddef.h>

#include "icv/icv_flags.h"

#if defined(__GNUC__)
#define ICV_EXPORT __attribute__((visibility("default")))
#else
#define ICV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A handle is the module's own, opaque to the host. Besides these six, a
 * module exports the four services of the family's shared part
 * (_icv_flag_action, _icv_restore_hex, _icv_ucs_restore_hex and
 * _icv_ciconvstr), which the modules use and no host calls. */

/* A new handle with the flag word `flags` (0 for _icv_open); (void *)-1
 * with errno ENOMEM on failure. `reserved` is not read. */
ICV_EXPORT void *_icv_open(void);
ICV_EXPORT void *_icv_open_attr(int flags, void *reserved);

/* Frees a handle; errno EBADF for a null one. */
ICV_EXPORT void _icv_close(void *handle);

/* The POSIX iconv contract: cursors and counts advance over the work done;
 * (size_t)-1 with errno E2BIG, EILSEQ, EINVAL or EBADF on failure; else the
 * number of U+FFFD substitutions made in this call. A null inbuf or *inbuf
 * resets the stream. */
ICV_EXPORT size_t _icv_iconv(void *handle, char **inbuf, size_t *inbytesleft,
                             char **outbuf, size_t *outbytesleft);

/* Carries out control request `request` (ICV_CTL_*) on the flag word of an
 * open handle; 0, or -1 with errno EBADF, EINVAL (no such request) or
 * ENOTSUP. */
ICV_EXPORT int _icv_iconvctl(void *handle, int request, void *arg);

/* Converts a whole string as a stream of its own with a private handle;
 * *in_len is lowered by the bytes consumed and *out_len by the bytes
 * written. The input ends at its first null character unless `flags` has
 * ICV_PASS_NUL; only ICV_PASS_NUL and ICV_SUBST_INVALID have effect. */
ICV_EXPORT size_t _icv_iconvstr(char *in_str, size_t *in_len, char *out_str,
                                size_t *out_len, int flags);

#ifdef __cplusplus
}
#endif

#endif /* ICV_ICV_MODULE_H */
