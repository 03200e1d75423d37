// encode_direction.h - what the bridge from UCS-4-ICV to the framework's
// UTF-8 needs of the UCS-4 to UTF-8 module: the sizes of one character on
// either side, its conversion call with the stream's byte order kept by
// the caller, the plain road of a settled stream's characters, and where a
// round that dropped characters stands after the last one it converted.
#pragma once

#include <cerrno>
#include <cstddef>

#include "kernels/bulk.h"
#include "kernels/generic/plain_chars.h"
#include "ucs_to_utf8.h"

namespace icv_bridge {

constexpr int kMinFrom = 4, kMaxFrom = 4;  // every character is four bytes wide
constexpr int kMinTo = 1, kMaxTo = 6;
constexpr int kStateMax = icv::kOrderLittleEndian;  // the state is the stream order

// The state of a stream whose characters may take the plain road: its
// byte order settled big-endian. A stream that is to read its first four
// bytes, or reads little-endian, goes by the conversion call.
constexpr int kPlainRoadState = icv::kOrderBigEndian;

// Input shorter than this many characters takes the character road the
// kernels end with, inline, rather than a kernel entry that costs more
// than the characters it would convert.
constexpr size_t kKernelFrom = 8;

struct plain_progress {
    size_t read, written;  // bytes
};

// The plain characters from the start of `length` bytes at `in` into `room`
// bytes at `out`, up to the first that is illegal or does not fit. Decides
// nothing: the conversion call takes what is left, as it would at a
// kernel's stop.
inline plain_progress convert_plain(const unsigned char *in, size_t length, unsigned char *out,
                                    size_t room) {
    const size_t units = length / icv::kUnit;
    const icv::bulk_progress p =
        units < kKernelFrom ? icv::convert_chars_in_order<false, false>(in, units, out, room)
                            : icv::bulk_best(in, units, out, room, false, 0);
    return {p.units * icv::kUnit, p.bytes};
}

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
