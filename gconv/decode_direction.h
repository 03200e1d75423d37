// decode_direction.h - what the bridge from the framework's UTF-8 to
// UCS-4-ICV needs of the UTF-8 to UCS-4 module: the sizes of one character
// on either side, its conversion call with the stream's state (whether it
// has written its first character) kept by the caller, the plain road of a
// started stream's sequences, and where a round that dropped bad bytes
// stands after the last character it converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/decode_bulk.h"
#include "utf8_sequence.h"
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
// would decode.
constexpr size_t kKernelFrom = 64;

struct plain_progress {
    size_t read, written;  // bytes
};

// ASCII is told apart from the rest before a lead's rule is looked up,
// eight bytes at a time where a word of them holds no other.
constexpr unsigned char kNotAscii = static_cast<unsigned char>(~icv::kLargestOfLength[1]);
constexpr size_t kAsciiGroup = 8;
constexpr uint64_t kGroupNotAscii = 0x0101010101010101u * kNotAscii;

inline bool is_ascii(unsigned char c) { return (c & kNotAscii) == 0; }

// Whether the eight bytes at `p` are all ASCII.
inline bool is_ascii_group(const unsigned char *p) {
    uint64_t group;
    memcpy(&group, p, sizeof group);
    return (group & kGroupNotAscii) == 0;
}

// The legal sequences of one to four bytes from the start of `length`
// bytes at `in`, while each is whole and its unit fits `room` bytes at
// `out`: stops at the first that is not, which the conversion call then
// decides, as at a kernel's stop.
inline plain_progress decode_short(const unsigned char *in, size_t length, unsigned char *out,
                                   size_t room) {
    const unsigned char *p = in, *const end = in + length;
    unsigned char *o = out, *const out_end = out + (room & ~(icv::kUnit - 1));
    while (p != end && o != out_end) {
        if (is_ascii(*p)) {
            if (size_t(end - p) >= kAsciiGroup &&
                size_t(out_end - o) >= kAsciiGroup * icv::kUnit && is_ascii_group(p)) {
                for (size_t k = 0; k < kAsciiGroup; ++k)
                    icv::store_unit_be(p[k], o + k * icv::kUnit);
                p += kAsciiGroup;
                o += kAsciiGroup * icv::kUnit;
                continue;
            }
            icv::store_unit_be(*p++, o);
            o += icv::kUnit;
            continue;
        }
        uint32_t v;
        const size_t n = icv::read_plain_sequence(p, size_t(end - p), v);
        if (n == 0) break;
        icv::store_unit_be(v, o);
        o += icv::kUnit;
        p += n;
    }
    return {size_t(p - in), size_t(o - out)};
}

// The plain sequences from the start of the input, short input by the lean
// reader, longer by the best kernel. Decides nothing.
inline plain_progress convert_plain(const unsigned char *in, size_t length, unsigned char *out,
                                    size_t room) {
    if (length < kKernelFrom) return decode_short(in, length, out, room);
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
