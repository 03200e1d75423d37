// reference_call.h - what the two reference converters share: the flag bits
// spelled out (and checked against the host interface's header), and one
// call's working cursors, taken from the caller and given back at its end.
#ifndef ICV_TESTS_REFERENCE_CALL_H
#define ICV_TESTS_REFERENCE_CALL_H

#include <cerrno>
#include <cstddef>

#include "icv/icv_flags.h"

namespace reference {

// Flag bits as the host interface fixes them.
constexpr int kPassNul = 0x0001;
constexpr int kSubstitute = 0x0002;
constexpr int kDrop = 0x0100;
constexpr int kHexEscapes = 0x0200;
constexpr int kRestoreIL = 0x0400;
constexpr int kRestoreNI = 0x2000;
constexpr int kWholeInput = 0x40000000;
static_assert(kPassNul == ICV_PASS_NUL && kSubstitute == ICV_SUBST_INVALID &&
                  kDrop == ICV_ILLEGAL_DROP && kHexEscapes == ICV_ILLEGAL_HEX &&
                  kRestoreIL == ICV_ILLEGAL_UNHEX && kRestoreNI == ICV_NI_UNHEX &&
                  kWholeInput == ICV_WHOLE_INPUT,
              "flag bits differ from the host interface");

constexpr size_t kFailed = static_cast<size_t>(-1);

// Everything one call works on.
struct call {
    const unsigned char *in;
    size_t in_left;
    unsigned char *out;
    size_t room;
    size_t substitutions;
    bool whole_input;  // nothing follows the input: the one-shot, or ICV_WHOLE_INPUT

    call(char *const *inbuf, const size_t *inbytesleft, char *const *outbuf,
         const size_t *outbytesleft, bool whole)
        : in(reinterpret_cast<const unsigned char *>(*inbuf)), in_left(*inbytesleft),
          out(reinterpret_cast<unsigned char *>(*outbuf)), room(*outbytesleft),
          substitutions(0), whole_input(whole) {}

    // Gives the cursors back to the caller; the call's result, with errno
    // set to `error` when there is one.
    size_t finish(int error, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) const {
        *inbuf = const_cast<char *>(reinterpret_cast<const char *>(in));
        *inbytesleft = in_left;
        *outbuf = reinterpret_cast<char *>(out);
        *outbytesleft = room;
        if (error == 0) return substitutions;
        errno = error;
        return kFailed;
    }
};

}  // namespace reference

#endif  // ICV_TESTS_REFERENCE_CALL_H
