// encode_direction.h - what the bridge from UCS-4-ICV to the framework's
// UTF-8 needs of the UCS-4 to UTF-8 module: the sizes of one character on
// either side, its conversion call with the stream's byte order kept by
// the caller, and where a round that dropped characters stands after the
// last one it converted.
#pragma once

#include <cerrno>
#include <cstddef>

#include "ucs_to_utf8.h"

namespace icv_bridge {

constexpr int kMinFrom = 4, kMaxFrom = 4;  // every character is four bytes wide
constexpr int kMinTo = 1, kMaxTo = 6;
constexpr int kStateMax = icv::kOrderLittleEndian;  // the state is the stream order

inline size_t convert(int flags, int &state, char **in, size_t *in_left, char **out,
                      size_t *out_left) {
    auto order = static_cast<icv::stream_order>(state);
    const size_t r = icv::convert_with_order(flags, order, in, in_left, out, out_left);
    state = order;
    return r;
}

// Whether the module refuses the character at `unit` in a stream at
// `state`. Each character is judged alone, so one call on it alone tells.
inline bool is_illegal(int state, char *unit) {
    char scratch[8];
    char *ip = unit, *op = scratch;
    size_t in_left = kMinFrom, out_left = sizeof scratch;
    return convert(0, state, &ip, &in_left, &op, &out_left) == size_t(-1) && errno == EILSEQ;
}

// Where the input stands just after the last character converted, in a
// round that dropped illegal characters from `first_skip` on and stopped
// at `stop`: before `stop`, back over the illegal characters dropped after
// that last one.
inline char *after_last_converted(int state, char *first_skip, char *stop) {
    while (size_t(stop - first_skip) >= size_t(kMinFrom) && is_illegal(state, stop - kMinFrom))
        stop -= kMinFrom;
    return stop;
}

}  // namespace icv_bridge
