// plain_chars.h - what every kernel shares besides the character rules: the
// characters it stops at, and the character-at-a-time road, which converts
// legal characters that are no stop candidate and fit the room, one by one,
// up to the first that is not. It ends every kernel's work and carries the
// calls too short for a vector block, which begin with its ASCII test.
#pragma once

#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The null character, which ends a one-shot string: kStopAtNul.
constexpr stop_values kNulStop = {0, kNoStop};

inline stop_values stop_values_of(unsigned stops) {
    return stops & kStopAtNul ? kNulStop : kStopValuesByBits[stops & 3];
}
static_assert(kStopAtICharacter <= kLargestOfLength[1] && kStopAtNCharacter <= kLargestOfLength[1],
              "the character road tests for stops among the characters of one byte");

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
        if (v <= kLargestOfLength[1]) {  // one byte, and legal; every stop character is one
            if ((kStops && is_stop_candidate(v, s)) || !fits(1)) break;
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

// The bits that make a unit no ASCII character, as the processor reads the
// unit: a unit in the other byte order than the processor's holds its value
// with the bytes swapped, and so do these bits.
template <bool kLittle>
constexpr bool kUnitSwapped = kLittle != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
template <bool kLittle>
constexpr uint32_t kUnitNotAscii =
    kUnitSwapped<kLittle> ? __builtin_bswap32(~kLargestOfLength[1]) : ~kLargestOfLength[1];

// The words a group of ASCII characters is tested in, several units each:
// the OR of a group's words is ASCII when the group is, so one test of it
// tells a whole group.
#if defined(__SSE2__)
// The ASCII bytes of the kGroup characters at `p`, known to be ASCII, at
// `o`, from 128-bit registers of four units: each unit's byte moved to the
// bottom of its lane and packed down to one byte by two saturating packs,
// which leave a value below 0x80 as it is.
template <bool kLittle, size_t kGroup>
ICV_INLINE void store_ascii_bytes(const unsigned char *p, unsigned char *o) {
    const auto low = [&](size_t k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        return kUnitSwapped<kLittle> ? _mm_srli_epi32(v, 24) : v;
    };
    if constexpr (kGroup == 4) {
        const __m128i w0 = low(0);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(w0, w0), w0);
        const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        memcpy(o, &four, sizeof four);
    } else if constexpr (kGroup == 8) {
        const __m128i halves = _mm_packs_epi32(low(0), low(1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(halves, halves));
    } else {
        static_assert(kGroup == 16, "groups of four, eight and sixteen");
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(low(0), low(1)), _mm_packs_epi32(low(2), low(3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), bytes);
    }
}

// 128-bit registers of four units, which test for the null character in
// fewer steps than general registers do.
template <bool kLittle>
struct vector_ascii_words {
    using word = __m128i;
    static constexpr size_t kUnits = 4;

    static word load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static word either(word a, word b) { return _mm_or_si128(a, b); }
    // All ones in the lanes of null characters.
    static word nul_lanes(word v) { return _mm_cmpeq_epi32(v, _mm_setzero_si128()); }
    static word ascii_bytes(word any) {
        const __m128i not_ascii = _mm_and_si128(any, _mm_set1_epi32(static_cast<int>(kUnitNotAscii<kLittle>)));
        return _mm_cmpeq_epi8(not_ascii, _mm_setzero_si128());
    }
    static bool ascii(word any) { return _mm_movemask_epi8(ascii_bytes(any)) == 0xFFFF; }
    // ascii(any), and no lane of `nul` set: one byte mask tells both.
    static bool ascii_without(word any, word nul) {
        return _mm_movemask_epi8(_mm_andnot_si128(nul, ascii_bytes(any))) == 0xFFFF;
    }
    // The ASCII bytes of the kGroup characters at `p`, at `o`.
    template <size_t kGroup>
    static void store(const unsigned char *p, unsigned char *o) { store_ascii_bytes<kLittle, kGroup>(p, o); }
};
#endif

// 64-bit words of two units, as the processor reads them: a group's test
// in general registers, whose branch is decided a few cycles sooner than
// from a vector register, which text that changes script, where the branch
// goes either way, pays at every misprediction.
template <bool kLittle>
struct ascii_words {
    using word = uint64_t;
    static constexpr size_t kUnits = 2;

    static word load(const unsigned char *p) {
        word w;
        memcpy(&w, p, sizeof w);
        return w;
    }
    static word either(word a, word b) { return a | b; }
    // The top bit of each unit's half of the word set where a unit is a
    // null character (or, when the lower one is, maybe in the upper one too:
    // the borrow of its subtraction), else nothing.
    static word nul_lanes(word v) {
        constexpr uint64_t kOnes = 0x0000000100000001, kTops = 0x8000000080000000;
        return (v - kOnes) & ~v & kTops;
    }
    static bool ascii(word any) {
        return (any & (uint64_t(kUnitNotAscii<kLittle>) << 32 | kUnitNotAscii<kLittle>)) == 0;
    }
    static bool ascii_without(word any, word nul) { return ascii(any) && nul == 0; }
    // The ASCII bytes of the kGroup characters at `p`, at `o`: packed in
    // vector registers where the target has SSE2, else each unit's nonzero
    // byte.
    template <size_t kGroup>
    static void store(const unsigned char *p, unsigned char *o) {
#if defined(__SSE2__)
        if constexpr (kGroup == 16) {
            store_ascii_bytes<kLittle, kGroup>(p, o);
            return;
        }
#endif
        constexpr size_t kAsciiByte = kLittle ? 0 : kUnit - 1;
        for (size_t k = 0; k < kGroup; ++k) o[k] = p[k * kUnit + kAsciiByte];
    }
};

// The characters of a three-byte group (below).
constexpr size_t kThreeByteGroup = 4;

#if defined(__SSE2__)
// Each unit's bytes in the other order, in SSE2 alone: the two 16-bit
// halves of each unit swapped, then the two bytes of each half.
ICV_INLINE __m128i swap_unit_bytes(__m128i x) {
    const __m128i halves = _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
    return _mm_or_si128(_mm_slli_epi16(halves, 8), _mm_srli_epi16(halves, 8));
}

// Whether the four characters at `p` are all of three bytes and legal
// (U+0800 to U+FFFD, no surrogate), the characters of the scripts of most
// of East Asia, which come in long runs of them; if so, writes their twelve
// bytes at `o`, exactly, and moves both cursors past them. Their lane forms
// (utf8_char.h) are built in one 128-bit register and packed by shifts,
// SSE2 having no byte shuffle.
template <bool kLittle>
ICV_INLINE bool take_three_byte_group(const unsigned char *&p, unsigned char *&o) {
    using lanes = uint32_t __attribute__((vector_size(16)));
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i v = kUnitSwapped<kLittle> ? swap_unit_bytes(x) : x;
    // Signed compares: a value above 0x7FFFFFFF is negative, so below too.
    constexpr uint32_t kAboveThreeBytes = kNoncharacterPair - 1;  // U+FFFE: of the pair, and above
    const __m128i three = _mm_and_si128(_mm_cmpgt_epi32(v, _mm_set1_epi32(int(kLargestOfLength[2]))),
                                        _mm_cmplt_epi32(v, _mm_set1_epi32(int(kAboveThreeBytes))));
    const __m128i surrogate = _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(int(kSurrogateBlockMask))),
                                              _mm_set1_epi32(int(kSurrogateFirst)));
    if (_mm_movemask_epi8(_mm_andnot_si128(surrogate, three)) != 0xFFFF) return false;
    const __m128i forms = reinterpret_cast<__m128i>(lane_form<3>(reinterpret_cast<lanes>(v)));
    // Each 64-bit half's two forms side by side, six bytes from its start:
    // the upper one moved down by the byte of its lane the lower one leaves
    // free; then the upper half's six bytes right after the lower half's.
    const __m128i lower_lanes = _mm_set_epi32(0, int(lane_bytes(3)), 0, int(lane_bytes(3)));
    const __m128i pairs = _mm_or_si128(_mm_and_si128(forms, lower_lanes),
                                       _mm_srli_epi64(_mm_andnot_si128(lower_lanes, forms), 8));
    const __m128i bytes = _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o), bytes);
    const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
    memcpy(o + 8, &last, sizeof last);
    p += kThreeByteGroup * kUnit;
    o += kThreeByteGroup * 3;
    return true;
}
#endif

// The characters of three bytes from `p`, a group of four at a time while
// a whole group is (take_three_byte_group), both cursors moved past them;
// whether there was one such group at least. Where the target has no SSE2
// there are none: the character road takes them.
template <bool kLittle>
ICV_INLINE bool leading_three_byte_groups(const unsigned char *&p, const unsigned char *end,
                                          unsigned char *&o) {
#if defined(__SSE2__)
    constexpr size_t kGroupBytes = kThreeByteGroup * kUnit;
    if (size_t(end - p) < kGroupBytes || !take_three_byte_group<kLittle>(p, o)) return false;
    while (size_t(end - p) >= kGroupBytes && take_three_byte_group<kLittle>(p, o)) continue;
    return true;
#else
    (void)p, (void)end, (void)o;
    return false;
#endif
}

// The words of a call's groups: general registers; those of a string that
// ends at its null character, vector registers where the target has SSE2.
#if defined(__SSE2__)
template <bool kLittle, bool kNulEnds>
using ascii_words_for = std::conditional_t<kNulEnds, vector_ascii_words<kLittle>, ascii_words<kLittle>>;
#else
template <bool kLittle, bool kNulEnds>
using ascii_words_for = ascii_words<kLittle>;
#endif

// Whether the kGroup characters at `p` are all ASCII (with kNulEnds, none
// of them the null character), told by one test of the OR of their words;
// if so, writes them at `o` and moves both cursors past them.
template <bool kLittle, size_t kGroup, bool kNulEnds>
ICV_INLINE bool take_ascii_group(const unsigned char *&p, unsigned char *&o) {
    using W = ascii_words_for<kLittle, kNulEnds>;
    constexpr size_t kWords = kGroup / W::kUnits;
    typename W::word any = W::load(p), nul = W::nul_lanes(any);
#pragma GCC unroll 8
    for (size_t k = 1; k < kWords; ++k) {
        const typename W::word w = W::load(p + k * W::kUnits * kUnit);
        any = W::either(any, w);
        if (kNulEnds) nul = W::either(nul, W::nul_lanes(w));
    }
    if (kNulEnds ? !W::ascii_without(any, nul) : !W::ascii(any)) return false;
    W::template store<kGroup>(p, o);
    p += kGroup * kUnit;
    o += kGroup;
    return true;
}

// The leading ASCII characters from `p`, both cursors moved past them; the
// room must hold a byte for each character. The first test of a short
// call, which mostly holds nothing else: sixteen characters at once when
// they are all ASCII, else eight at a time while a whole group is ASCII,
// then four. Each test is all or nothing, so that text which changes script
// pays few branches that go either way; what follows the last whole group
// is left to the road above. Stop characters are ASCII: for a call without
// stops, or with kNulEnds for a string that ends at its first null
// character, which the groups do not take.
constexpr size_t kWidestAsciiGroup = 16;

template <bool kLittle, bool kNulEnds = false>
ICV_INLINE void leading_ascii_groups(const unsigned char *&p, const unsigned char *end,
                                     unsigned char *&o) {
    constexpr size_t kWidest = kWidestAsciiGroup, kWide = 8, kNarrow = 4;
    if (size_t(end - p) >= kWidest * kUnit && take_ascii_group<kLittle, kWidest, kNulEnds>(p, o)) return;
    if (size_t(end - p) >= kWide * kUnit) {
        const unsigned char *const groups_end = p + (size_t(end - p) & ~(kWide * kUnit - 1));
        // Not unrolled: the registers an unrolled loop takes would be saved
        // and restored by every call, even of one character.
#pragma GCC unroll 1
        for (; p != groups_end;)
            if (!take_ascii_group<kLittle, kWide, kNulEnds>(p, o)) break;
    }
    if (size_t(end - p) >= kNarrow * kUnit) take_ascii_group<kLittle, kNarrow, kNulEnds>(p, o);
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
