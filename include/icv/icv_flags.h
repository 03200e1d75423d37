/* icv_flags.h - the flag word bits and control request codes shared by the
 * host library and the conversion modules; their values are fixed by the
 * host interface. */
#ifndef ICV_ICV_FLAGS_H
#define ICV_ICV_FLAGS_H

/* Flag word bits. Bits not listed are kept in the flag word and ignored.
 * Of the treatments of an illegal character, drop takes precedence over
 * escapes, escapes over U+FFFD. */
#define ICV_PASS_NUL 0x0001      /* one-shot: a null character does not end the input */
#define ICV_SUBST_INVALID 0x0002 /* illegal or incomplete input becomes U+FFFD */
#define ICV_ILLEGAL_DROP 0x0100  /* an illegal character is left out */
#define ICV_ILLEGAL_HEX 0x0200   /* an illegal character becomes one "IL--XX" per byte */
#define ICV_ILLEGAL_UNHEX 0x0400 /* an "IL--XX" escape in the input becomes its raw byte */
#define ICV_NI_DROP 0x0800       /* paired with ICV_ILLEGAL_DROP by the drop requests; no effect */
#define ICV_NI_UNHEX 0x2000      /* an "NI--XX" escape in the input becomes its raw byte */
#define ICV_OPT_MODE 0x4000      /* a mode some modules refuse to set; no effect here */
/* Each call holds the rest of its stream: a character of several bytes cut
 * short at the end of the input is illegal there, not EINVAL (the one-shot
 * calls set it; UTF-8 input only) */
#define ICV_WHOLE_INPUT 0x40000000

/* Control requests of icv_ctl / _icv_iconvctl; `arg` points to an int. A
 * request that is refused changes nothing. */
#define ICV_CTL_GET_FLAGS 1    /* *arg = the flag word */
#define ICV_CTL_GET_DROP 2     /* *arg = 1 when both drop bits are set, else 0 */
#define ICV_CTL_GET_OPT_MODE 3 /* *arg = 1 when ICV_OPT_MODE is set, else 0 */
#define ICV_CTL_SET_FLAGS 4    /* the flag word = *arg; ENOTSUP if it sets a refused mode */
#define ICV_CTL_SET_DROP 5     /* *arg nonzero sets both drop bits, zero clears both */
#define ICV_CTL_SET_OPT_MODE 6 /* *arg nonzero sets ICV_OPT_MODE, zero clears it; or ENOTSUP */
#define ICV_CTL_TRAIT0_CLEAR 7 /* *arg = 1 when the module lacks trait bit 0, else 0 */

#endif /* ICV_ICV_FLAGS_H */
