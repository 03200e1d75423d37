// decode_direction.h - what the bridge from the framework's UTF-8 to
// UCS-4-ICV needs of the UTF-8 to UCS-4 module: the sizes of one character
// on either side, its conversion call with the stream's state (whether it
// has written its first character) kept by the caller, and where a round
// that dropped bad bytes stands after the last character it converted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utf8_to_ucs4.h"

namespace icv_bridge {

constexpr int kMinFrom = 1, kMaxFrom = 6;
constexpr int kMinTo = 4, kMaxTo = 8;  // a leading U+FEFF comes with its mark
constexpr int kStateMax = 1;           // 1 once the stream has written a character

inline size_t convert(int flags, int &state, char **in, size_t *in_left, char **out,
                      size_t *out_left) {
    int32_t started = state;
    const size_t r = icv::decode_with_state(flags, started, in, in_left, out, out_left);
    state = started;
    return r;
}

// Bad subparts vary in length and cannot be stepped over backwards: a
// round stays where it stopped, and its skips are reported by a later call.
inline char *after_last_converted(int, char *, char *stop) { return stop; }

}  // namespace icv_bridge
