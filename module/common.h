/* common.h - the services every module of the family links (common.cpp):
 * control requests over a bare flag word, restore of escapes from byte-wide
 * or UCS input, one-shot conversion of a string, and _icv_open / _icv_close.
 * A module linking it must define _icv_open_attr and _icv_iconv, which the
 * one-shot conversion and _icv_open call. */
#ifndef ICV_MODULE_COMMON_H
#define ICV_MODULE_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include "icv/icv_module.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A module's traits, handed to _icv_flag_action with each request. */
#define ICV_TRAIT_BIT0 0x1        /* ICV_CTL_TRAIT0_CLEAR reports 0 instead of 1 */
#define ICV_TRAIT_NO_OPT_MODE 0x2 /* the module refuses to set ICV_OPT_MODE */

/* A module's character reader, handed to _icv_ucs_restore_hex. Reads one
 * character at *in without moving the cursor; `avail` is the number of
 * bytes from the cursor to the end of the input. Stores the value and
 * `extra` (nonzero when the character takes two units) and returns 0 legal,
 * -1 incomplete (errno EINVAL, value 0) or -2 illegal. */
typedef int (*ucs_getc_fn)(int byte_order, unsigned char **in, ptrdiff_t avail,
                           uint32_t *value, int *extra);

/* _icv_open (a handle with flag word 0, from _icv_open_attr) and _icv_close
 * (frees a handle from calloc or malloc; EBADF for a null one) are declared
 * in icv/icv_module.h and defined in common.cpp. */

/* The most bytes a module's handle record takes: the one-shot conversion
 * keeps a record of this size on its stack, zero-filled with the flag word
 * first as icv_new_handle builds one, in place of opening a handle. Each
 * module asserts that its record fits. */
#define ICV_HANDLE_RECORD_MAX 32

/* What a module's _icv_open_attr returns: a zero-filled record of
 * `record_size` bytes whose first member, the flag word, holds `flags`; or
 * (void *)-1 with errno ENOMEM. Internal to a module, never exported. */
void *icv_new_handle(size_t record_size, int flags);

/* What a module's _icv_iconvctl returns: EBADF for a null handle, else the
 * request carried out by _icv_flag_action on the handle's flag word with
 * the module's `traits`. Internal to a module, never exported. */
int icv_handle_control(void *handle, int request, void *arg, int traits);

/* Carries out control request `request` on the flag word *flags with the
 * value *arg for a module with `traits`: a read stores into *arg, a change
 * into *flags. Returns 0, or -1 with errno EINVAL (no such request) or
 * ENOTSUP (refused by a trait), changing nothing. */
ICV_EXPORT int _icv_flag_action(int *flags, int request, int *arg, int traits);

/* The escape at *in in byte-wide input, whose prefix the caller has
 * matched: with all six bytes in `inleft` and both digits hexadecimal,
 * writes the byte to *out, steps both cursors and returns 1. Returns 0
 * (nothing moved) when it is no escape, -1 with errno E2BIG when there is
 * no room. */
ICV_EXPORT int _icv_restore_hex(unsigned char **in, size_t inleft, unsigned char **out,
                                size_t outleft);

/* The same for input of `width`-byte characters read by `getc` in
 * `byte_order`; also -1 (errno EINVAL) when a digit is incomplete. A digit
 * counts only by its whole value. */
ICV_EXPORT int _icv_ucs_restore_hex(ucs_getc_fn getc, unsigned char **in, size_t inleft,
                                    unsigned char **out, size_t outleft, int width,
                                    int byte_order);

/* _icv_iconvstr with null characters `nul_width` bytes wide (1 to 4, else
 * EINVAL and nothing changed): a fresh stream on a record of the module's
 * own as its _icv_open_attr would open it (ICV_PASS_NUL and
 * ICV_SUBST_INVALID of `flags`, and ICV_WHOLE_INPUT), kept on the stack,
 * through _icv_iconv, ended by a reset. Allocates nothing. */
ICV_EXPORT size_t _icv_ciconvstr(char *in_str, size_t *in_len, char *out_str, size_t *out_len,
                                 int flags, int nul_width);

#ifdef __cplusplus
}
#endif

#endif /* ICV_MODULE_COMMON_H */
