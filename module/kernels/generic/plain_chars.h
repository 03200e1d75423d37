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

// The road for one byte order, fixed when it is compiled: the characters
// from `p` up to `end`, their forms from `o` up to `out_end`, both cursors
// left at the first character it does not convert. Without stops (kStops
// false) the stop values are never compared: a character that equals
// kNoStop is illegal and ends the road anyway. The forms of two to four
// bytes are built in their lane and stored exactly. With kRoomForLanes the
// caller has made sure the room holds kLaneFormMost bytes for every
// character: no room is tested, and a character of five or six bytes, for
// which that may not be enough, ends the road.
template <bool kLittle, bool kStops = true, bool kRoomForLanes = false>
ICV_INLINE void convert_chars_at(const unsigned char *&p, const unsigned char *end,
                                 unsigned char *&o, unsigned char *out_end,
                                 stop_values s = kStopValuesByBits[0]) {
    const auto fits = [&](size_t length) { return kRoomForLanes || length <= size_t(out_end - o); };
    // The input by its distance to the end, which the step to the next
    // character counts down and tests at once.
    ptrdiff_t at = p - end;
    for (; at != 0; at += ptrdiff_t(kUnit)) {
        const uint32_t v = load_unit(end + at, kLittle);
        if (kStops && is_stop_candidate(v, s)) break;
        if (v <= kLargestOfLength[1]) {  // one byte, and legal
            if (!fits(1)) break;
            *o++ = static_cast<unsigned char>(v);
        } else if (v - (kLargestOfLength[2] + 1) < kAllLegalBelow - (kLargestOfLength[2] + 1) ||
                   (v > kLargestOfLength[2] && v <= kLargestOfLength[3])) {
            // Three bytes: below the surrogates, all legal (most text of
            // three-byte forms), or above them, tested.
            if ((v >= kAllLegalBelow && !is_legal_value(v)) || !fits(3)) break;
            write_lane_form<3>(v, o);
            o += 3;
        } else if (v <= kLargestOfLength[2]) {
            if (!fits(2)) break;
            write_lane_form<2>(v, o);
            o += 2;
        } else if (v <= kLargestOfLength[4]) {
            if (!is_legal_value(v) || !fits(4)) break;
            write_lane_form<4>(v, o);
            o += 4;
        } else {
            if (kRoomForLanes || !is_legal_value(v)) break;
            const size_t length = utf8_length(v);
            if (!fits(length)) break;
            write_utf8(v, length, o);
            o += length;
        }
    }
    p = end + at;
}

// The bytes of UTF-8 the road above with kRoomForLanes may write for one
// character: the longest form a lane holds.
constexpr size_t kLaneFormMost = 4;
static_assert(kLargestOfLength[kLaneFormMost] == 0x1FFFFF, "a lane holds the forms up to four bytes");

// The same road over `units` characters at `in` and `room` bytes at `out`,
// reporting how far it got.
template <bool kLittle, bool kStops = true>
ICV_INLINE bulk_progress convert_chars_in_order(const unsigned char *in, size_t units,
                                                unsigned char *out, size_t room,
                                                stop_values s = kStopValuesByBits[0]) {
    const unsigned char *p = in;
    unsigned char *o = out;
    convert_chars_at<kLittle, kStops>(p, in + units * kUnit, o, out + room, s);
    return {size_t(p - in) / kUnit, size_t(o - out)};
}

// Whether the kGroup characters at `p` are all ASCII, told by one test of
// the 64-bit words that hold them; if so, writes them at `o`. A word holds
// two units as the processor reads them; a unit in the other byte order
// than the processor's holds its value with the bytes swapped, and so do
// the bits that make a character no ASCII.
template <bool kLittle, size_t kGroup>
ICV_INLINE bool ascii_group(const unsigned char *p, unsigned char *o) {
    constexpr size_t kWords = kGroup * kUnit / sizeof(uint64_t);
    constexpr bool kSwapped = kLittle != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    constexpr uint32_t kNotAscii = ~kLargestOfLength[1];
    constexpr uint32_t kUnitNotAscii = kSwapped ? __builtin_bswap32(kNotAscii) : kNotAscii;
    constexpr uint64_t kPairNotAscii = uint64_t(kUnitNotAscii) << 32 | kUnitNotAscii;
    constexpr size_t kAsciiByte = kLittle ? 0 : kUnit - 1;  // an ASCII unit's nonzero byte
    uint64_t any = 0;
    for (size_t k = 0; k < kWords; ++k) {
        uint64_t word;
        memcpy(&word, p + k * sizeof word, sizeof word);
        any |= word;
    }
    if (any & kPairNotAscii) return false;
    for (size_t k = 0; k < kGroup; ++k) o[k] = p[k * kUnit + kAsciiByte];
    return true;
}

// ASCII characters from `p`, eight at a time while a whole group is ASCII,
// then four, both cursors moved past them; the room must hold a byte for
// each character. The first test of a short call, which mostly holds
// nothing else; what follows the last whole group is left to the road
// above. Stop characters are ASCII: for a call without stops.
template <bool kLittle>
ICV_INLINE void leading_ascii_groups(const unsigned char *&p, const unsigned char *end,
                                     unsigned char *&o) {
    constexpr size_t kWide = 8, kNarrow = 4;
    if (size_t(end - p) >= kWide * kUnit) {
        const unsigned char *const groups_end =
            p + (size_t(end - p) & ~(kWide * kUnit - 1));
        // Not unrolled: the registers an unrolled loop takes would be saved
        // and restored by every call, even of one character.
#pragma GCC unroll 1
        for (; p != groups_end; p += kWide * kUnit, o += kWide)
            if (!ascii_group<kLittle, kWide>(p, o)) break;
    }
    if (size_t(end - p) >= kNarrow * kUnit && ascii_group<kLittle, kNarrow>(p, o)) {
        p += kNarrow * kUnit;
        o += kNarrow;
    }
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
