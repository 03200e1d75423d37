// utf8_plain_road.h - the lean road's readers of UTF-8: a call's leading
// ASCII, and its legal sequences of one to four bytes, decoded straight to
// big-endian units without a kernel's set-up. Shared by the decoding
// module's short calls and the bridge's calls on a started stream; each
// stops at the first byte it does not take, which its caller's loop decides.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "escape_syntax.h"
#include "kernels/decode_bulk.h"
#include "utf8_sequence.h"

namespace icv {

// The bytes under kStopAtI and kStopAtN: where a look-alike may begin.
inline bool is_stop_byte(unsigned char c) {
    return c == kIllegalEscapeLead || c == kNiEscapeLead;
}

// Eight bytes of ASCII at a time, told by one test of a word.
constexpr size_t kAsciiGroup = 8;
constexpr uint64_t kGroupNotAscii = 0x8080808080808080u;

// The ASCII from the start of a call without stops (they are ASCII),
// eight at a time, then one by one, while it fits the room: the first
// test of a short call, which mostly holds nothing else. Returns the
// bytes, and so the units, written.
__attribute__((always_inline)) inline size_t leading_ascii(const unsigned char *in, size_t length,
                                                           unsigned char *out, size_t room) {
    const size_t most = std::min(length, room / kUnit);
    size_t i = 0;
    // Neither loop unrolled: the registers an unrolled one takes would be
    // saved and restored by every call, even of one character.
#pragma GCC unroll 1
    for (; most - i >= kAsciiGroup; i += kAsciiGroup) {
        uint64_t group;
        memcpy(&group, in + i, sizeof group);
        if (group & kGroupNotAscii) break;
        for (size_t k = 0; k < kAsciiGroup; ++k) store_unit_be(in[i + k], out + (i + k) * kUnit);
    }
    for (; i < most && in[i] <= kLargestOfLength[1]; ++i) store_unit_be(in[i], out + i * kUnit);
    return i;
}

// The lean road's cursors over a call's input and room.
struct lean_cursor {
    const unsigned char *p;
    unsigned char *o;

    void put(uint32_t v, size_t read) {
        store_unit_be(v, o);
        o += kUnit;
        p += read;
    }
};

// One character at the cursor: an ASCII byte that is no stop (with
// kStops), or a plain sequence whose first four bytes (past the end,
// zeros) `word()` gives. Returns whether it was taken.
template <bool kStops, class Word>
__attribute__((always_inline)) inline bool take_one(lean_cursor &c, Word word) {
    if (*c.p <= kLargestOfLength[1]) {
        if (kStops && is_stop_byte(*c.p)) return false;
        c.put(*c.p, 1);
        return true;
    }
    uint32_t v;
    const size_t n = read_lean_sequence(c.p, word(), v);
    if (n == 0) return false;
    c.put(v, n);
    return true;
}

// The first four bytes at `p`, `avail` (1 to 3) bytes before the end of
// the input `in` .. `in + length`, as first_four_bytes reads them with
// zeros past the end: from the input's last four bytes where it has four.
inline uint32_t bytes_before_end(const unsigned char *in, size_t length, const unsigned char *p,
                                 size_t avail) {
    if (length < sizeof(uint32_t)) return last_bytes(p, avail);
    return first_four_bytes(in + length - sizeof(uint32_t)) >> 8 * (sizeof(uint32_t) - avail);
}

// Legal sequences of one to four bytes from the start of `in` while each
// is whole, is no stop byte (with kStops) and its unit fits the room;
// stops at the first that is not, which the loop then decides, as at a
// kernel's stop.
//
// A unit a byte at most: while fewer bytes are read than units fit, the
// room needs no test; while four bytes are left, neither does the end.
template <bool kStops>
inline decode_progress decode_plain(const unsigned char *in, size_t length,
                                         unsigned char *out, size_t room) {
    lean_cursor c{in, out};
    const size_t units = room / kUnit, sure = std::min(length, units);
    const unsigned char *const end = in + length, *const words_end =
        in + (sure >= sizeof(uint32_t) ? sure - (sizeof(uint32_t) - 1) : 0);
    while (c.p < words_end)
        if (!take_one<kStops>(c, [&] { return first_four_bytes(c.p); })) goto done;
    // The last bytes, or the last units of the room.
    for (unsigned char *const out_end = out + units * kUnit; c.p != end && c.o != out_end;) {
        const auto word = [&] {
            const size_t avail = size_t(end - c.p);
            return avail >= sizeof(uint32_t) ? first_four_bytes(c.p)
                                             : bytes_before_end(in, length, c.p, avail);
        };
        if (!take_one<kStops>(c, word)) break;
    }
done:
    return {size_t(c.p - in), size_t(c.o - out)};
}

}  // namespace icv
