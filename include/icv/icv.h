/* icv.h - the host library: opens conversions between named encodings by
 * loading the module that serves the pair, and passes calls through to it.
 * Module folders: those of ICV_MODULE_PATH (colon-separated; entries that
 * are empty or not absolute are skipped; ignored by setuid programs), then
 * the folder icv/ beside the library's own file. */
#ifndef ICV_ICV_H
#define ICV_ICV_H

#include <stddef.h>

#include "icv/icv_flags.h"

#if defined(__GNUC__)
#define ICV_PUBLIC __attribute__((visibility("default")))
#else
#define ICV_PUBLIC
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open conversion; (icv_t)-1 stands for failure. */
typedef struct icv_conversion *icv_t;

/* Opens a conversion from `fromcode` to `tocode` (names compared without
 * regard to case, aliases accepted) with flag word 0 or `flags`.
 * Returns (icv_t)-1 with errno EINVAL for a refused name, an unsupported
 * pair or a module file that cannot serve (see icv_last_error), ENOMEM
 * when out of memory. Safe to call from several threads at once. */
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

/* How many of the `length` bytes at `buf` may be passed to icv_iconv before
 * the end of the input: whole characters of the conversion's source, less
 * a tail that more input could make an escape the flag word restores (an
 * escape is restored only when it is whole within one call) or, from
 * UTF-8 while illegal input is written as escapes, text that reads as an
 * escape (whose first letter is then escaped). `buf` must
 * start at a character of the stream, as a piece that follows what earlier
 * calls consumed does; the bytes it leaves wait for more input, and at the
 * end of the input all of them are passed. (size_t)-1 with errno EBADF when
 * `cd` is not open. */
ICV_PUBLIC size_t icv_ready_length(icv_t cd, const char *buf, size_t length);

/* The most output icv_iconv can write for `length` bytes of input: with
 * that much room a call never stops for want of room (one escape for every
 * input byte, the longest any treatment writes). SIZE_MAX when that does
 * not fit in a size_t; (size_t)-1 with errno EBADF when `cd` is not open. */
ICV_PUBLIC size_t icv_output_bound(icv_t cd, size_t length);

/* Why the calling thread's last icv_open, icv_open_attr or icv_iconvstr
 * failed, when it found the module file for the pair and refused it:
 * "FILE: REASON", where REASON is the dynamic loader's own text, "lacks
 * NAME" for a missing entry point (e.g. "lacks _icv_iconv"), or what a
 * check made before loading found (e.g. "not a regular file", "an ELF
 * file for another machine", "shorter than its program headers say"),
 * since only a regular ELF shared object for this machine, whole as far as
 * its program headers go, is handed to the loader. "" when that
 * call succeeded or failed for another cause (a refused name, no module
 * file for the pair, no memory). Never NULL; valid until the thread's next
 * such call. */
ICV_PUBLIC const char *icv_last_error(void);

/* Calls `each` for every module file found in the module folders, in
 * search order, with the names it converts between and its folder; a
 * module file is "FROM+TO.so" with both names in the canonical form
 * icv_open looks for. A pair found in two folders is reported for each. Stops when
 * `each` returns nonzero and returns that value; else 0. */
ICV_PUBLIC int icv_list_conversions(int (*each)(const char *fromcode, const char *tocode,
                                                const char *folder, void *arg),
                                    void *arg);

#ifdef __cplusplus
}
#endif

#endif /* ICV_ICV_H */
