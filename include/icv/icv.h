/* icv.h - the host library: opens conversions between named encodings by
 * loading the module that serves the pair, and passes calls through to it.
 * Module folders: those of ICV_MODULE_PATH (colon-separated; ignored by
 * setuid programs), then the folder icv/ beside the library's own file. */
#ifndef ICV_ICV_H
#define ICV_ICV_H

#include <stddef.h>

#if defined(__GNUC__)
#define ICV_PUBLIC __attribute__((visibility("default")))
#else
#define ICV_PUBLIC
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of icv_open_attr and icv_iconvstr. */
#ifndef ICV_PASS_NUL
#define ICV_PASS_NUL 0x0001      /* icv_iconvstr: null characters do not end the input */
#define ICV_SUBST_INVALID 0x0002 /* illegal or incomplete input becomes U+FFFD */
#define ICV_ILLEGAL_DROP 0x0100  /* illegal characters are skipped */
#define ICV_ILLEGAL_HEX 0x0200   /* illegal characters become "IL--XX" escapes */
#define ICV_ILLEGAL_UNHEX 0x0400 /* "IL--XX" escapes in the input become raw bytes */
#define ICV_NI_DROP 0x0800       /* travels with ICV_ILLEGAL_DROP in control requests */
#define ICV_NI_UNHEX 0x2000      /* "NI--XX" escapes in the input become raw bytes */
#define ICV_OPT_MODE 0x4000      /* the optional mode bit a module may refuse */
#endif

/* Requests of icv_ctl. */
#ifndef ICV_CTL_GET_FLAGS
#define ICV_CTL_GET_FLAGS 1
#define ICV_CTL_GET_DROP 2
#define ICV_CTL_GET_OPT_MODE 3
#define ICV_CTL_SET_FLAGS 4
#define ICV_CTL_SET_DROP 5
#define ICV_CTL_SET_OPT_MODE 6
#define ICV_CTL_TRAIT0_CLEAR 7
#endif

/* An open conversion; (icv_t)-1 stands for failure. */
typedef struct icv_conversion *icv_t;

/* Opens a conversion from `fromcode` to `tocode` (names compared without
 * regard to case, aliases accepted) with flag word 0 or `flags`.
 * Returns (icv_t)-1 with errno EINVAL for a refused name, an unsupported
 * pair or a module lacking an entry point, ENOMEM when out of memory.
 * Safe to call from several threads at once. */
ICV_PUBLIC icv_t icv_open(const char *tocode, const char *fromcode);
ICV_PUBLIC icv_t icv_open_attr(const char *tocode, const char *fromcode, int flags);

/* The POSIX iconv contract, from the module: cursors and counts advance
 * over the work done; (size_t)-1 with errno E2BIG, EILSEQ, EINVAL or EBADF;
 * else the number of U+FFFD substitutions. A null inbuf or *inbuf starts a
 * new stream. One conversion must not be used by two threads at once. */
ICV_PUBLIC size_t icv_iconv(icv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf,
                            size_t *outbytesleft);

/* Reads or changes the flag word of an open conversion (ICV_CTL_*);
 * 0 or -1 with errno. */
ICV_PUBLIC int icv_ctl(icv_t cd, int request, void *arg);

/* Ends a conversion: 0, or -1 with errno EBADF for (icv_t)-1 or null. */
ICV_PUBLIC int icv_close(icv_t cd);

/* Converts a whole string with a private conversion; *inlen is lowered by
 * the bytes consumed and *outlen by the bytes written. The input ends at
 * its first null character unless `flags` has ICV_PASS_NUL; only
 * ICV_PASS_NUL and ICV_SUBST_INVALID have effect. */
ICV_PUBLIC size_t icv_iconvstr(const char *tocode, const char *fromcode, char *in,
                               size_t *inlen, char *out, size_t *outlen, int flags);

/* Calls `each` for every module file found in the module folders, in
 * search order, with the canonical names it converts between and its
 * folder; a pair found in two folders is reported for each. Stops when
 * `each` returns nonzero and returns that value; else 0. */
ICV_PUBLIC int icv_list_conversions(int (*each)(const char *fromcode, const char *tocode,
                                                const char *folder, void *arg),
                                    void *arg);

#ifdef __cplusplus
}
#endif

#endif /* ICV_ICV_H */
