// utf8_short_step.h - the x86 decoding kernels' entry for short input:
// valid text of one to four bytes a character, checked 64 bytes at a time
// in registers and decoded up to four characters a step by where they end,
// with no copy of the input and no byte read past its end.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/decode_bulk.h"
#include "utf8_end_tables.h"
#include "utf8_rule_tables.h"

namespace icv {
namespace {

#define ICV_SHORT_INLINE inline __attribute__((always_inline))

// Set bits of a mask in plain arithmetic, since the SSE4.1 kernel's
// instruction set does not imply POPCNT (with AVX2 the compiler makes
// this one POPCNT instruction).
ICV_SHORT_INLINE size_t count_bits(uint64_t m) {
    m = m - (m >> 1 & 0x5555555555555555u);
    m = (m & 0x3333333333333333u) + (m >> 2 & 0x3333333333333333u);
    m = (m + (m >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return size_t((m * 0x0101010101010101u) >> 56);
}

constexpr uint64_t low_bits(size_t n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

// ---- Reading the input. Byte j of a slide row at offset d is d + j while
// that is below 16, then none (0x80): a shuffle by it moves a register's
// bytes down by d behind zeros, so that a load which ends at the input's
// end stands for one that starts later.
constexpr size_t kSlideRow = 16, kSegment = 64, kSegmentBlocks = kSegment / 16;

struct slide_table {
    alignas(16) unsigned char at[kSegment + kSlideRow];
};
constexpr slide_table make_slide() {
    slide_table t{};
    for (size_t i = 0; i < sizeof t.at; ++i) t.at[i] = static_cast<unsigned char>(i < 16 ? i : 0x80);
    return t;
}
inline constexpr slide_table kSlide = make_slide();

// Input of 4 to 15 bytes in one register behind zeros, from four loads of
// four bytes that stay inside it: word k from in + from(k), and a
// shuffle of the words' bytes into place, by the input's length.
constexpr size_t kTinyLeast = 4;
constexpr size_t tiny_word_at(size_t length, size_t k) {
    return k == 3 ? length - 4 : (4 * k < length - 4 ? 4 * k : length - 4);
}
struct tiny_table {
    alignas(16) unsigned char order[16][16];
};
constexpr tiny_table make_tiny() {
    tiny_table t{};
    for (size_t length = 0; length < 16; ++length)
        for (size_t j = 0; j < 16; ++j) {
            t.order[length][j] = 0x80;
            if (length < kTinyLeast || j >= length) continue;
            for (size_t k = 0; k < 4; ++k) {
                const size_t from = tiny_word_at(length, k);
                if (j >= from && j < from + 4) {
                    t.order[length][j] = static_cast<unsigned char>(4 * k + j - from);
                    break;
                }
            }
        }
    return t;
}
inline constexpr tiny_table kTiny = make_tiny();

#ifdef __AVX2__
// With AVX2: the input's whole words by one load of the lanes that hold
// them, which reads no other byte, and the bytes after them from its last
// four, moved into place (by the input's length).
struct tiny_lanes_table {
    alignas(16) int32_t whole[16][4];
    alignas(16) unsigned char last[16][16];
};
constexpr tiny_lanes_table make_tiny_lanes() {
    tiny_lanes_table t{};
    for (size_t length = 0; length < 16; ++length) {
        for (size_t k = 0; k < 4; ++k) t.whole[length][k] = 4 * (k + 1) <= length ? -1 : 0;
        for (size_t j = 0; j < 16; ++j) {
            const bool after_words = length >= kTinyLeast && j >= length / 4 * 4 && j < length;
            t.last[length][j] = static_cast<unsigned char>(after_words ? j + 4 - length : 0x80);
        }
    }
    return t;
}
inline constexpr tiny_lanes_table kTinyLanes = make_tiny_lanes();

ICV_SHORT_INLINE __m128i tiny_input(const unsigned char *in, size_t length) {
    const __m128i words = _mm_maskload_epi32(reinterpret_cast<const int *>(in),
                                             _mm_load_si128(reinterpret_cast<const __m128i *>(kTinyLanes.whole[length])));
    const __m128i last = _mm_shuffle_epi8(four_bytes_in_lane(in + length - 4),
                                          _mm_load_si128(reinterpret_cast<const __m128i *>(kTinyLanes.last[length])));
    return _mm_or_si128(words, last);
}
#else
ICV_SHORT_INLINE __m128i tiny_input(const unsigned char *in, size_t length) {
    const __m128i words = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(four_bytes_in_lane(in), four_bytes_in_lane(in + tiny_word_at(length, 1))),
        _mm_unpacklo_epi32(four_bytes_in_lane(in + tiny_word_at(length, 2)), four_bytes_in_lane(in + length - 4)));
    return _mm_shuffle_epi8(words, _mm_load_si128(reinterpret_cast<const __m128i *>(kTiny.order[length])));
}
#endif

// Where the input holds 16 bytes or more: the 16 bytes from `at` on, zeros
// past the input's end, by a load that ends by it.
struct wide_input {
    const unsigned char *in;
    size_t last_load;  // length - 16
    ICV_SHORT_INLINE __m128i from(size_t at) const {
        const size_t base = at < last_load ? at : last_load;
        return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + base)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(kSlide.at + (at - base))));
    }
};

// Input of fewer than 16 bytes, held in one register.
struct tiny_held {
    __m128i bytes;
    ICV_SHORT_INLINE __m128i from(size_t at) const {
        return _mm_shuffle_epi8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i *>(kSlide.at + at)));
    }
};

// ---- The check: the kernels' three nibble lookups a byte (and U+FFFE,
// U+FFFF), the bytes before a block taken from the block before it; a
// segment starts at a sequence, so zeros stand before its first.
struct short_check {
    __m128i by_prev_high = _mm_load_si128(reinterpret_cast<const __m128i *>(kValid.by_prev_high));
    __m128i by_prev_low = _mm_load_si128(reinterpret_cast<const __m128i *>(kValid.by_prev_low));
    __m128i by_high = _mm_load_si128(reinterpret_cast<const __m128i *>(kValid.by_high));
    __m128i nibble = _mm_set1_epi8(15);

    // Nonzero lanes where block `b`, after `before`, is not valid.
    ICV_SHORT_INLINE __m128i errors(__m128i before, __m128i b) const {
        const __m128i p1 = _mm_alignr_epi8(b, before, 15), p2 = _mm_alignr_epi8(b, before, 14),
                      p3 = _mm_alignr_epi8(b, before, 13);
        const auto high = [this](__m128i x) { return _mm_and_si128(_mm_srli_epi16(x, 4), nibble); };
        const __m128i t = _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(by_prev_high, high(p1)),
                                                      _mm_shuffle_epi8(by_prev_low, _mm_and_si128(p1, nibble))),
                                        _mm_shuffle_epi8(by_high, high(b)));
        const __m128i demand =
            _mm_and_si128(_mm_or_si128(_mm_subs_epu8(p2, _mm_set1_epi8(char(kDemandTwoBack))),
                                       _mm_subs_epu8(p3, _mm_set1_epi8(char(kDemandThreeBack)))),
                          _mm_set1_epi8(char(kTwoContinuations)));
        return _mm_xor_si128(t, demand);
    }

    // U+FFFE and U+FFFF ending in block `b`, after `before`.
    static ICV_SHORT_INLINE __m128i noncharacters(__m128i before, __m128i b) {
        const __m128i p1 = _mm_alignr_epi8(b, before, 15), p2 = _mm_alignr_epi8(b, before, 14);
        return _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(p2, _mm_set1_epi8(char(kNonchar.lead))),
                          _mm_cmpeq_epi8(p1, _mm_set1_epi8(char(kNonchar.second)))),
            _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(1)), _mm_set1_epi8(char(kNonchar.last_or_1))));
    }
};

// Bit j: byte j of `b` is no continuation.
ICV_SHORT_INLINE uint64_t starts_of(__m128i b) {
    return uint32_t(_mm_movemask_epi8(_mm_cmpgt_epi8(b, _mm_set1_epi8(char(kLastContinuation)))));
}

// ---- The steps: up to four characters from `at`, by the wide steps of
// utf8_end_tables.h over the end mask (bit j: byte j ends a character).
template <class Input>
ICV_SHORT_INLINE __m128i short_step_units(const Input &input, size_t at, const wide_step &e) {
    const auto gathers = reinterpret_cast<const unsigned char *>(kWideEnds.gather);
    const auto markers = reinterpret_cast<const unsigned char *>(kWideEnds.markers);
    const size_t key = wide_step_offset(e);
    const __m128i x = _mm_shuffle_epi8(input.from(at), _mm_load_si128(reinterpret_cast<const __m128i *>(gathers + key)));
    const __m128i v = _mm_sub_epi32(
        _mm_madd_epi16(_mm_maddubs_epi16(x, _mm_load_si128(reinterpret_cast<const __m128i *>(kLanes.weights))),
                       _mm_load_si128(reinterpret_cast<const __m128i *>(kLanes.pairs))),
        _mm_load_si128(reinterpret_cast<const __m128i *>(markers + key)));
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(kUnitOrder)));
}

// The first `n` (1 to 4) units of `u` at `out`, exactly, with no branch on
// `n`: with AVX2 by one store of the lanes wanted, which touches no other
// byte; else the stores a smaller `n` does not want go to `scratch`.
ICV_SHORT_INLINE unsigned char *out_when(bool wanted, unsigned char *out, unsigned char *scratch) {
    // By masks, not a choice the compiler would make a branch of.
    const uintptr_t o = reinterpret_cast<uintptr_t>(out), s = reinterpret_cast<uintptr_t>(scratch);
    return reinterpret_cast<unsigned char *>(s ^ ((o ^ s) & (uintptr_t(0) - uintptr_t(wanted))));
}

ICV_SHORT_INLINE void put_units_exactly(__m128i u, size_t n, unsigned char *out, unsigned char *scratch) {
#ifdef __AVX2__
    alignas(16) static constexpr int32_t kFirstLanes[4][4] = {
        {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}, {-1, -1, -1, -1}};
    (void)scratch;
    _mm_maskstore_epi32(reinterpret_cast<int *>(out),
                        _mm_load_si128(reinterpret_cast<const __m128i *>(kFirstLanes[n - 1])), u);
#else
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out_when(n == 4, out, scratch)), u);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out_when(n >= 2, out, scratch)), u);
    alignas(16) static constexpr unsigned char kLastUnit[4][16] = {
        {0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};
    const uint32_t last = uint32_t(
        _mm_cvtsi128_si32(_mm_shuffle_epi8(u, _mm_load_si128(reinterpret_cast<const __m128i *>(kLastUnit[n - 1])))));
    memcpy(out + kUnit * (n - 1), &last, sizeof last);
#endif
}

// The characters of a checked segment whose ends are `ends` (none past its
// `bytes`), from `at` in the input: their units at out + o, the last
// step's stored exactly.
template <class Input>
ICV_SHORT_INLINE void decode_segment(const Input &input, size_t at, uint64_t ends, size_t bytes, unsigned char *out,
                                     size_t &o) {
    unsigned char scratch[16];
    for (size_t c = 0;;) {
        const wide_step &e = kWideEnds.step[(ends >> c) & low_bits(kEndWindow)];
        const __m128i u = short_step_units(input, at + c, e);
        c += wide_step_bytes(e);
        if (c == bytes) {
            put_units_exactly(u, wide_step_chars(e), out + o, scratch);
            o += kUnit * wide_step_chars(e);
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), u);
        o += kUnit * wide_step_chars(e);
    }
}

#ifdef __BMI2__
static_assert(3 * kWideEndLongest <= kEndWindow && 4 * kEndLongest <= kEndWindow,
              "a window holds three characters, or four of up to three bytes");

// The same with BMI2, from the segment's sequence starts `leads` as well:
// kStep characters a step, each step's start found on its own (the bit of
// its first character, deposited into the starts), so that no step waits
// for the one before it. A window of twelve end bits holds three whole
// characters, four where none is longer than three bytes; a step of three
// leaves its fourth unit to the next step's first.
template <size_t kStep, bool kOneStepFirst, class Input>
ICV_SHORT_INLINE void decode_segment_by_starts(const Input &input, size_t at, uint64_t ends, uint64_t leads,
                                               unsigned char *out, size_t &o) {
    const size_t n = size_t(__builtin_popcountll(leads));
    const auto units_at = [&](size_t c) {
        return short_step_units(input, at + c, kWideEnds.step[(ends >> c) & low_bits(kEndWindow)]);
    };
    const auto units = [&](size_t k) { return units_at(size_t(__builtin_ctzll(_pdep_u64(uint64_t(1) << k, leads)))); };
    unsigned char scratch[16];
    // Where one step is the commonest (input shorter than a block): its
    // first character at the segment's start, with none of the loop's set-up.
    if (kOneStepFirst && n <= kStep) {
        put_units_exactly(units_at(0), n, out + o, scratch);
        o += kUnit * n;
        return;
    }
    size_t k = 0;
    for (; k + kStep < n; k += kStep) _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o + kUnit * k), units(k));
    put_units_exactly(units(k), n - k, out + o + kUnit * k, scratch);
    o += kUnit * n;
}
#endif

// Of a segment's last four bytes at `last4`, in valid text: how many of
// its bytes the sequence its end cuts holds (0 when it cuts none).
ICV_SHORT_INLINE size_t segment_cut(const unsigned char *last4) {
    uint32_t w;
    memcpy(&w, last4, 4);
    const unsigned b3 = w >> 24, b2 = w >> 16 & 0xFF, b1 = w >> 8 & 0xFF;
    return size_t(b3 >= kUtf8Lead[2]) + 2 * size_t(b2 >= kUtf8Lead[3]) + 3 * size_t(b1 >= kUtf8Lead[4]);
}

// One segment of up to 64 bytes from `at`, `avail` of them the input's
// (the blocks hold zeros past its end): checked whole, then decoded up to
// its last whole sequence. Returns the bytes it took, 0 when it is not
// valid (zeros after a sequence the input's end cuts are not).
template <size_t kBlocks, class Input, bool kTiny = false>
ICV_SHORT_INLINE size_t short_segment(const Input &input, const unsigned char *in, size_t at, size_t avail,
                                      const short_check &check, unsigned char *out, size_t &o) {
    __m128i b[kBlocks];
    for (size_t k = 0; k < kBlocks; ++k) b[k] = input.from(at + 16 * k);
    const __m128i zero = _mm_setzero_si128(), nonchar_lead = _mm_set1_epi8(char(kNonchar.lead));
    __m128i bad = check.errors(zero, b[0]), leads_nonchar = _mm_cmpeq_epi8(b[0], nonchar_lead), top = b[0];
    uint64_t starts = starts_of(b[0]);
    for (size_t k = 1; k < kBlocks; ++k) {
        bad = _mm_or_si128(bad, check.errors(b[k - 1], b[k]));
        leads_nonchar = _mm_or_si128(leads_nonchar, _mm_cmpeq_epi8(b[k], nonchar_lead));
        top = _mm_max_epu8(top, b[k]);
        starts |= starts_of(b[k]) << 16 * k;
    }
    // U+FFFE and U+FFFF only where their lead is.
    if (!_mm_testz_si128(leads_nonchar, leads_nonchar)) {
        bad = _mm_or_si128(bad, short_check::noncharacters(zero, b[0]));
        for (size_t k = 1; k < kBlocks; ++k) bad = _mm_or_si128(bad, short_check::noncharacters(b[k - 1], b[k]));
    }
    if (!_mm_testz_si128(bad, bad)) return 0;
    // Input shorter than a block has zeros after it, which no sequence the
    // end cuts passes.
    const size_t bytes = kTiny ? avail : avail - segment_cut(in + at + avail - 4);
#ifdef __BMI2__
    // The segment's bytes' bits in one instruction (none cleared from 64 on).
    const uint64_t taken = _bzhi_u64(~uint64_t(0), unsigned(bytes));
    const uint64_t ends = (starts >> 1 | uint64_t(1) << (16 * kBlocks - 1)) & taken;
    // Four characters a step where no byte leads four bytes or more.
    const bool four_byte_leads = !_mm_testz_si128(_mm_subs_epu8(top, _mm_set1_epi8(char(kUtf8Lead[4] - 1))),
                                                  _mm_set1_epi8(-1));
    if (four_byte_leads)
        decode_segment_by_starts<3, kTiny>(input, at, ends, starts & taken, out, o);
    else
        decode_segment_by_starts<4, kTiny>(input, at, ends, starts & taken, out, o);
#else
    const uint64_t ends = (starts >> 1 | uint64_t(1) << (16 * kBlocks - 1)) & low_bits(bytes);
    decode_segment(input, at, ends, bytes, out, o);
#endif
    return bytes;
}

// The short entry: input of kShortLeast to kShortMost bytes at `in`,
// starting at a sequence, whose units all fit at `out`, with no stops:
// valid text of one to four bytes a character from its start, segment by
// segment, up to the first segment that holds anything else, which the
// caller then decides. The longest is what the lean roads hand over (they
// take calls below 256 bytes); from there on the blocks, whose runs of
// ASCII and of three-byte forms go wider, cost less. Input shorter than a
// block (below kShortWideFrom) is held in one register, longer input read
// in place, one segment or more: three readers, so that each is entered
// with no set-up of the others'.
constexpr size_t kShortLeast = kTinyLeast, kShortWideFrom = 16, kShortMost = 255;

ICV_SHORT_INLINE decode_progress decode_short_tiny(const unsigned char *in, size_t length, unsigned char *out) {
    const short_check check;
    size_t o = 0;
    const tiny_held input{tiny_input(in, length)};
    const size_t took = short_segment<1, tiny_held, true>(input, in, 0, length, check, out, o);
    return {took, o};
}

// The last segment of wide input, from `at`, in as few blocks as hold it.
ICV_SHORT_INLINE size_t last_segment(const wide_input &input, const unsigned char *in, size_t at, size_t rest,
                                     const short_check &check, unsigned char *out, size_t &o) {
    return rest <= 16   ? short_segment<1>(input, in, at, rest, check, out, o)
           : rest <= 32 ? short_segment<2>(input, in, at, rest, check, out, o)
                        : short_segment<kSegmentBlocks>(input, in, at, rest, check, out, o);
}

// Wide input of one segment (up to kSegment bytes), with no loop: the
// commonest wide call, apart from longer input so that it keeps its
// cursors in registers.
ICV_SHORT_INLINE decode_progress decode_short_segment(const unsigned char *in, size_t length, unsigned char *out) {
    const short_check check;
    size_t o = 0;
    const size_t took = last_segment(wide_input{in, length - 16}, in, 0, length, check, out, o);
    return {took, o};
}

ICV_SHORT_INLINE decode_progress decode_short_wide(const unsigned char *in, size_t length, unsigned char *out) {
    const short_check check;
    size_t o = 0;
    const wide_input input{in, length - 16};
    size_t i = 0;
    // Whole segments while more than one is left, then the last one.
    for (; length - i > kSegment; ) {
        const size_t took = short_segment<kSegmentBlocks>(input, in, i, kSegment, check, out, o);
        if (took == 0) return {i, o};
        i += took;
    }
    i += last_segment(input, in, i, length - i, check, out, o);
    return {i, o};
}

#undef ICV_SHORT_INLINE

}  // namespace
}  // namespace icv
