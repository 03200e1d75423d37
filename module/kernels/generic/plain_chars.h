// plain_chars.h - what every kernel shares besides the character rules: the
// characters it stops at, and the character-at-a-time road, which converts
// legal characters that are no stop candidate and fit the room, one by one,
// up to the first that is not. It ends every kernel's work and carries the
// calls too short for a vector block, which begin with its ASCII test.
#pragma once

#include <cstring>

#include "../../escape_syntax.h"
#include "../../utf8_char.h"
#include "../bulk.h"

// The per-block helpers of a kernel must melt into the loop that calls them.
#define ICV_INLINE inline __attribute__((always_inline))

namespace icv {
namespace {

// The characters behind kStopAtI and kStopAtN: the first characters of the
// two restore escapes, as the escape syntax names them.
constexpr uint32_t kStopAtICharacter = static_cast<unsigned char>(kIllegalEscapeLead);
constexpr uint32_t kStopAtNCharacter = static_cast<unsigned char>(kNiEscapeLead);

// Above every legal value, so a character never equals it.
constexpr uint32_t kNoStop = 0xFFFFFFFF;
static_assert(kNoStop > kMaxLegal, "a stop that is off must match no plain character");

// The two values a call stops at: a stop character, or kNoStop where its
// bit is clear, so that the test is the same two compares either way.
struct stop_values {
    uint32_t i, n;
};

constexpr stop_values kStopValuesByBits[4] = {
    {kNoStop, kNoStop},
    {kStopAtICharacter, kNoStop},            // kStopAtI
    {kNoStop, kStopAtNCharacter},            // kStopAtN
    {kStopAtICharacter, kStopAtNCharacter},  // both
};
static_assert(kStopAtI == 1 && kStopAtN == 2, "kStopValuesByBits is indexed by the stop bits");

inline stop_values stop_values_of(unsigned stops) { return kStopValuesByBits[stops & 3]; }

inline bool is_stop_candidate(uint32_t v, stop_values s) { return v == s.i || v == s.n; }

// The road for one byte order, fixed when it is compiled, walking the input
// and the output by cursors. Without stops (kStops false) the stop values
// are never compared: a character that equals kNoStop is illegal and ends
// the road anyway.
template <bool kLittle, bool kStops = true>
ICV_INLINE bulk_progress convert_chars_in_order(const unsigned char *in, size_t units,
                                                unsigned char *out, size_t room,
                                                stop_values s = kStopValuesByBits[0]) {
    const unsigned char *p = in, *const end = in + units * kUnit;
    unsigned char *o = out, *const out_end = out + room;
    for (; p != end; p += kUnit) {
        const uint32_t v = load_unit(p, kLittle);
        if (kStops && is_stop_candidate(v, s)) break;
        if (v <= kLargestOfLength[1]) {  // one byte, and legal
            if (o == out_end) break;
            *o++ = static_cast<unsigned char>(v);
            continue;
        }
        if (!is_legal_value(v)) break;
        const size_t length = utf8_length(v);
        if (length > size_t(out_end - o)) break;
        // The forms of the BMP by a length known here, so that they unroll.
        if (length == 3)
            write_utf8(v, 3, o);
        else if (length == 2)
            write_utf8(v, 2, o);
        else
            write_utf8(v, length, o);
        o += length;
    }
    return {size_t(p - in) / kUnit, size_t(o - out)};
}

// ASCII characters from the start, four at a time by two 64-bit words,
// then one by one, while they fit the room: the first test of a short
// call, which mostly holds nothing else. A word holds two units as the
// processor reads them; a unit in the other byte order than the
// processor's holds its value with the bytes swapped, and so do the bits
// that make a character no ASCII. Returns the characters, and so the bytes,
// written. Stop characters are ASCII: for a call without stops.
template <bool kLittle>
ICV_INLINE size_t leading_ascii(const unsigned char *in, size_t units, unsigned char *out,
                                size_t room) {
    constexpr size_t kGroup = 4;
    constexpr bool kSwapped = kLittle != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    constexpr uint32_t kNotAscii = ~kLargestOfLength[1];
    constexpr uint32_t kUnitNotAscii = kSwapped ? __builtin_bswap32(kNotAscii) : kNotAscii;
    constexpr uint64_t kPairNotAscii = uint64_t(kUnitNotAscii) << 32 | kUnitNotAscii;
    constexpr size_t kAsciiByte = kLittle ? 0 : kUnit - 1;  // an ASCII unit's nonzero byte
    const size_t most = units < room ? units : room;
    size_t i = 0;
    // Neither loop unrolled: the registers an unrolled one takes would be
    // saved and restored by every call, even of one character.
#pragma GCC unroll 1
    for (; most - i >= kGroup; i += kGroup) {
        uint64_t pairs[2];
        memcpy(pairs, in + i * kUnit, sizeof pairs);
        if ((pairs[0] | pairs[1]) & kPairNotAscii) break;
        for (size_t k = 0; k < kGroup; ++k) out[i + k] = in[(i + k) * kUnit + kAsciiByte];
    }
#pragma GCC unroll 1
    for (; i < most; ++i) {
        const uint32_t v = load_unit(in + i * kUnit, kLittle);
        if (v > kLargestOfLength[1]) break;
        out[i] = static_cast<unsigned char>(v);
    }
    return i;
}

// Out of line: a vector kernel hands it a call too short for a block, or
// a block that is not plain, without building the frame of its own loop.
inline __attribute__((noinline)) bulk_progress
convert_plain_chars(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                    bool little, unsigned stops) {
    const stop_values s = stop_values_of(stops);
    return little ? convert_chars_in_order<true>(in, units, out, room, s)
                  : convert_chars_in_order<false>(in, units, out, room, s);
}

}  // namespace
}  // namespace icv
