/* icv_flags.h - the flag word bits and control request codes shared by the
 * host library and the conversion modules; their values are fixed by the
 * host interface. */
#ifndef ICV_ICV_FLAGS_H
#define ICV_ICV_FLAGS_H

/* Flag word bits; values are fixed by the host interface. Bits not listed
 * are kept in the flag word and ignored. */
#define ICV_PASS_NUL 0x0001      /* one-shot: null characters do not end the input */
#define ICV_SUBST_INVALID 0x0002 /* illegal or incomplete input becomes U+FFFD */
#define ICV_ILLEGAL_DROP 0x0100  /* illegal characters are skipped */
#define ICV_ILLEGAL_HEX 0x0200   /* illegal characters become "IL--XX" escapes */
#define ICV_ILLEGAL_UNHEX 0x0400 /* "IL--XX" escapes in the input become raw bytes */
#define ICV_NI_DROP 0x0800       /* travels with ICV_ILLEGAL_DROP in control requests */
#define ICV_NI_UNHEX 0x2000      /* "NI--XX" escapes in the input become raw bytes */
#define ICV_OPT_MODE 0x4000      /* the optional mode bit a module may refuse */

/* Control request codes of _icv_iconvctl / _icv_flag_action. */
#define ICV_CTL_GET_FLAGS 1
#define ICV_CTL_GET_DROP 2
#define ICV_CTL_GET_OPT_MODE 3
#define ICV_CTL_SET_FLAGS 4
#define ICV_CTL_SET_DROP 5
#define ICV_CTL_SET_OPT_MODE 6
#define ICV_CTL_TRAIT0_CLEAR 7

#endif /* ICV_ICV_FLAGS_H */
