// decode_direction.h - what the bridge from the framework's UTF-8 to
// UCS-4-ICV needs of the UTF-8 to UCS-4 module: the sizes of one character
// on either side, its conversion call with the stream's state (whether it
// has written its first character) kept by the caller, the plain road of a
// started stream's sequences, and where a round that dropped bad bytes
// stands after the last character it converted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/decode_bulk.h"
#include "utf8_plain_road.h"
#include "utf8_to_ucs4.h"

namespace icv_bridge {

constexpr int kMinFrom = 1, kMaxFrom = 6;
constexpr int kMinTo = 4, kMaxTo = 8;  // a leading U+FEFF comes with its mark
constexpr int kStateMax = 1;           // 1 once the stream has written a character

// The state of a stream whose sequences may take the plain road: one that
// has written its first character, so no mark is due before a U+FEFF.
constexpr int kPlainRoadState = 1;

// Input shorter than this many bytes is read by the lean reader inline,
// rather than by a kernel entry that costs more than the sequences it
// would decode: the decoding module's own limit for its short calls.
constexpr size_t kKernelFrom = 256;

struct plain_progress {
    size_t read, written;  // bytes
};

// Short input: its leading ASCII eight bytes at a time, then its legal
// sequences, by the decoding module's own lean road.
inline plain_progress decode_short(const unsigned char *in, size_t length, unsigned char *out,
                                   size_t room) {
    const size_t ascii = icv::leading_ascii(in, length, out, room);
    const icv::decode_progress p = icv::decode_plain<false>(
        in + ascii, length - ascii, out + ascii * icv::kUnit, room - ascii * icv::kUnit);
    return {ascii + p.read, ascii * icv::kUnit + p.written};
}

// The plain sequences from the start of the input, short input by the lean
// reader (where the room holds a unit a byte: its whole groups of ASCII
// first, then a run of three-byte forms, with no room test), longer by the
// best kernel. Decides nothing.
inline plain_progress convert_plain(const unsigned char *in, size_t length, unsigned char *out,
                                    size_t room) {
    if (length < kKernelFrom) {
        if (room / icv::kUnit < length) return decode_short(in, length, out, room);
        const size_t ascii = icv::ascii_groups(in, length, out);
        const icv::lean_cursor q = icv::take_leading_quads(in + ascii, length - ascii, out + ascii * icv::kUnit);
        const icv::lean_cursor c = icv::decode_roomy(q.p, size_t(in + length - q.p), q.o);
        return {size_t(c.p - in), size_t(c.o - out)};
    }
    const icv::decode_progress p = icv::decode_best(in, length, out, room, 0);
    return {p.read, p.written};
}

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
