// utf8_blocks.h - the x86 decoding kernels' loop, written once over a
// 128-bit (SSE4.1) or 256-bit (AVX2) register set: UTF-8 of one to six
// bytes a character checked a block of 16 or 32 bytes at a time and decoded
// in lanes, one lane a byte (16-bit lanes where a block holds sequences of
// at most three bytes, 32-bit ones otherwise), the lanes that begin a
// sequence packed into big-endian units. The tables are utf8_rule_tables.h's.
//
// A window of blocks at fixed steps goes in two passes. The first checks
// each block and finds how far it may be taken: up to the first sequence
// that is not legal, is a stop, or does not fit the room (a block cut there
// ends the window and the call). The second decodes the checked blocks with
// 16-byte stores that may spill past their own units, but only where the
// window's later units cover the spill; within 16 bytes of the window's end
// every store is exact, so no byte past the returned output is ever
// written. Runs of ASCII go ahead of each window, widened whole, then runs
// of valid text: chunks of two blocks checked by nibble lookups, a few
// steps a byte, and sorted by what they hold; pass two decodes each kind
// its own way, a stretch of chunks of one kind at a time: ASCII widened,
// three-byte forms alone by one fixed shuffle (eight characters a 256-bit
// step), one- and two-byte text by 16-bit lanes packed as words, one- and
// four-byte text alone eight bytes a step at fixed strides (the steps of
// utf8_one_four_tables.h), other text with four-byte forms up to four
// characters a step by where they end, and other mixes of one to three
// bytes by the steps of utf8_end_tables.h or in lanes. Within a run a
// store may spill as far as the run's later output is sure to cover. Text
// with five- and six-byte forms, which the valid runs refuse, goes by the
// long-form run of utf8_long_run.h; the careful window takes only what the
// runs do not. Input too short for a block goes to the narrower set, then
// to the sequence reader of utf8_sequence.h. Short input whose units all
// fit and that has no stops goes by utf8_short_step.h's entry first.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/decode_bulk.h"
#include "utf8_end_tables.h"
#include "utf8_one_four_tables.h"
#include "utf8_rule_tables.h"
#include "utf8_short_step.h"

#define ICV_DECODE_INLINE inline __attribute__((always_inline))

namespace icv {
namespace {

ICV_DECODE_INLINE __m128i table128(const unsigned char *t) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(t));
}

// The 128-bit set: a block of 16 bytes, a group of four lanes.
struct sse_set {
    using reg = __m128i;
    static constexpr size_t kBytes = 16;
    static ICV_DECODE_INLINE reg load(const unsigned char *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static ICV_DECODE_INLINE reg table(const unsigned char *t) { return table128(t); }
    static ICV_DECODE_INLINE reg splat(int b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static ICV_DECODE_INLINE reg add8(reg a, reg b) { return _mm_add_epi8(a, b); }
    static ICV_DECODE_INLINE reg and_(reg a, reg b) { return _mm_and_si128(a, b); }
    static ICV_DECODE_INLINE reg or_(reg a, reg b) { return _mm_or_si128(a, b); }
    static ICV_DECODE_INLINE reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    static ICV_DECODE_INLINE reg subs8(reg a, reg b) { return _mm_subs_epu8(a, b); }
    static ICV_DECODE_INLINE bool none(reg a) { return _mm_testz_si128(a, a); }
    static ICV_DECODE_INLINE reg eq(reg a, reg b) { return _mm_cmpeq_epi8(a, b); }
    static ICV_DECODE_INLINE reg max8(reg a, reg b) { return _mm_max_epu8(a, b); }
    static ICV_DECODE_INLINE reg gt_signed8(reg a, reg b) { return _mm_cmpgt_epi8(a, b); }
    static ICV_DECODE_INLINE void store(unsigned char *p, reg a) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a);
    }
    static ICV_DECODE_INLINE reg high_nibble(reg a) { return _mm_and_si128(_mm_srli_epi16(a, 4), splat(15)); }
    static ICV_DECODE_INLINE reg srl16_4(reg a) { return _mm_srli_epi16(a, 4); }
    static ICV_DECODE_INLINE reg shuffle(reg t, reg idx) { return _mm_shuffle_epi8(t, idx); }
    static ICV_DECODE_INLINE reg maddubs(reg a, reg b) { return _mm_maddubs_epi16(a, b); }
    static ICV_DECODE_INLINE reg madd(reg a, reg b) { return _mm_madd_epi16(a, b); }
    static ICV_DECODE_INLINE reg add32(reg a, reg b) { return _mm_add_epi32(a, b); }
    static ICV_DECODE_INLINE reg sub32(reg a, reg b) { return _mm_sub_epi32(a, b); }
    static ICV_DECODE_INLINE reg shl24(reg a) { return _mm_slli_epi32(a, 24); }
    static ICV_DECODE_INLINE reg srl32(reg a, int n) { return _mm_srli_epi32(a, n); }
    static ICV_DECODE_INLINE reg splat32(uint32_t v) { return _mm_set1_epi32(int(v)); }
    static ICV_DECODE_INLINE uint64_t mask(reg a) { return uint32_t(_mm_movemask_epi8(a)); }
    // Group g: positions 4g..4g+3, each lane's bytes from its own position on.
    static ICV_DECODE_INLINE reg group(const unsigned char *p, size_t g) { return load(p + 4 * g); }
    // Twelve bytes from p, in the low 12 bytes of each half.
    static ICV_DECODE_INLINE reg twelves(const unsigned char *p) { return load(p); }
    static ICV_DECODE_INLINE __m128i half(reg a, int) { return a; }
    static constexpr size_t kHalves = 1;
    // Bytes p[0..kBytes/2) as 16-bit lanes.
    static ICV_DECODE_INLINE reg zext16(const unsigned char *p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    }
    // The same, sign-extended: a lane's both bytes have their top bit set
    // exactly where its byte has.
    static ICV_DECODE_INLINE reg sext16(const unsigned char *p) {
        return _mm_cvtepi8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    }
    static ICV_DECODE_INLINE reg shl6_16(reg a) { return _mm_slli_epi16(a, kContinuationBits); }
    static ICV_DECODE_INLINE reg add16(reg a, reg b) { return _mm_add_epi16(a, b); }
    static ICV_DECODE_INLINE reg sub16(reg a, reg b) { return _mm_sub_epi16(a, b); }
    static ICV_DECODE_INLINE reg eq16(reg a, reg b) { return _mm_cmpeq_epi16(a, b); }
    static ICV_DECODE_INLINE reg gt16(reg a, reg b) { return _mm_cmpgt_epi16(a, b); }
    static ICV_DECODE_INLINE reg splat16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static ICV_DECODE_INLINE reg blend(reg a, reg b, reg m) { return _mm_blendv_epi8(a, b, m); }
    static ICV_DECODE_INLINE void widen(const unsigned char *p, unsigned char *out);
};

#ifdef __AVX2__
// The 256-bit set: a block of 32 bytes, a group of eight lanes, each
// 128-bit half holding four (byte shuffles stay within halves).
struct avx2_set {
    using reg = __m256i;
    static constexpr size_t kBytes = 32;
    static ICV_DECODE_INLINE reg load(const unsigned char *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static ICV_DECODE_INLINE reg table(const unsigned char *t) { return _mm256_broadcastsi128_si256(table128(t)); }
    static ICV_DECODE_INLINE reg splat(int b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static ICV_DECODE_INLINE reg add8(reg a, reg b) { return _mm256_add_epi8(a, b); }
    static ICV_DECODE_INLINE reg and_(reg a, reg b) { return _mm256_and_si256(a, b); }
    static ICV_DECODE_INLINE reg or_(reg a, reg b) { return _mm256_or_si256(a, b); }
    static ICV_DECODE_INLINE reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    static ICV_DECODE_INLINE reg subs8(reg a, reg b) { return _mm256_subs_epu8(a, b); }
    static ICV_DECODE_INLINE bool none(reg a) { return _mm256_testz_si256(a, a); }
    static ICV_DECODE_INLINE reg eq(reg a, reg b) { return _mm256_cmpeq_epi8(a, b); }
    static ICV_DECODE_INLINE reg max8(reg a, reg b) { return _mm256_max_epu8(a, b); }
    static ICV_DECODE_INLINE reg gt_signed8(reg a, reg b) { return _mm256_cmpgt_epi8(a, b); }
    static ICV_DECODE_INLINE void store(unsigned char *p, reg a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), a);
    }
    static ICV_DECODE_INLINE reg high_nibble(reg a) { return _mm256_and_si256(_mm256_srli_epi16(a, 4), splat(15)); }
    static ICV_DECODE_INLINE reg srl16_4(reg a) { return _mm256_srli_epi16(a, 4); }
    static ICV_DECODE_INLINE reg shuffle(reg t, reg idx) { return _mm256_shuffle_epi8(t, idx); }
    static ICV_DECODE_INLINE reg maddubs(reg a, reg b) { return _mm256_maddubs_epi16(a, b); }
    static ICV_DECODE_INLINE reg madd(reg a, reg b) { return _mm256_madd_epi16(a, b); }
    static ICV_DECODE_INLINE reg add32(reg a, reg b) { return _mm256_add_epi32(a, b); }
    static ICV_DECODE_INLINE reg sub32(reg a, reg b) { return _mm256_sub_epi32(a, b); }
    static ICV_DECODE_INLINE reg shl24(reg a) { return _mm256_slli_epi32(a, 24); }
    static ICV_DECODE_INLINE reg srl32(reg a, int n) { return _mm256_srli_epi32(a, n); }
    static ICV_DECODE_INLINE reg splat32(uint32_t v) { return _mm256_set1_epi32(int(v)); }
    static ICV_DECODE_INLINE uint64_t mask(reg a) { return uint32_t(_mm256_movemask_epi8(a)); }
    // Group g: positions 8g..8g+7, four a half.
    static ICV_DECODE_INLINE reg group(const unsigned char *p, size_t g) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 8 * g + 4),
                                   reinterpret_cast<const __m128i *>(p + 8 * g));
    }
    static ICV_DECODE_INLINE reg twelves(const unsigned char *p) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 12), reinterpret_cast<const __m128i *>(p));
    }
    static ICV_DECODE_INLINE __m128i half(reg a, int k) {
        return k == 0 ? _mm256_castsi256_si128(a) : _mm256_extracti128_si256(a, 1);
    }
    static constexpr size_t kHalves = 2;
    static ICV_DECODE_INLINE reg zext16(const unsigned char *p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static ICV_DECODE_INLINE reg sext16(const unsigned char *p) {
        return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static ICV_DECODE_INLINE reg shl6_16(reg a) { return _mm256_slli_epi16(a, kContinuationBits); }
    static ICV_DECODE_INLINE reg add16(reg a, reg b) { return _mm256_add_epi16(a, b); }
    static ICV_DECODE_INLINE reg sub16(reg a, reg b) { return _mm256_sub_epi16(a, b); }
    static ICV_DECODE_INLINE reg eq16(reg a, reg b) { return _mm256_cmpeq_epi16(a, b); }
    static ICV_DECODE_INLINE reg gt16(reg a, reg b) { return _mm256_cmpgt_epi16(a, b); }
    static ICV_DECODE_INLINE reg splat16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static ICV_DECODE_INLINE reg blend(reg a, reg b, reg m) { return _mm256_blendv_epi8(a, b, m); }
    // Thirty-two ASCII bytes as 128 bytes of units.
    static ICV_DECODE_INLINE void widen(const unsigned char *p, unsigned char *out) {
        for (size_t q = 0; q < kBytes; q += 8) {
            const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + q));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + kUnit * q),
                                _mm256_slli_epi32(_mm256_cvtepu8_epi32(eight), 24));
        }
    }
};
#endif

// Bytes a block reads: its own, the tails of sequences begun in its last
// bytes, and whole loads past them.
template <class V>
constexpr size_t block_reach() { return V::kBytes + 16; }

// What pass one found of a block, for pass two.
enum : uint32_t { kCut = 1, kAscii = 2, kLongForms = 4, kFourForms = 8 };

struct block_plan {
    uint64_t leads;  // bit j: position j begins a sequence the block takes
    uint32_t read;   // where its last sequence taken ends, from the block's start
    uint32_t units;  // leads taken
    uint32_t kind;   // kCut: the block stops before its end (the call ends there);
                     // kAscii: whole and all ASCII; kLongForms: takes 5- or 6-byte ones;
                     // kFourForms: takes 4-byte ones (else all fit 16 bits)
};

// Where a block must stop, and what it takes: pass one.
template <class V>
ICV_DECODE_INLINE void plan_block(const unsigned char *p, unsigned stops, size_t room_units, uint64_t &carry,
                                  block_plan &plan) {
    // The fields are stored one by one, never as a struct built on the
    // stack and copied: that copy would read back narrower stores.
    const auto put = [&plan](uint64_t leads, size_t read, size_t units, uint32_t kind) {
        plan.leads = leads;
        plan.read = uint32_t(read);
        plan.units = uint32_t(units);
        plan.kind = kind;
    };
    using R = typename V::reg;
    constexpr size_t kB = V::kBytes;
    const R b = V::load(p);
    uint64_t stopped = 0;
    if (stops & kStopAtI) stopped |= V::mask(V::eq(b, V::splat('I')));
    if (stops & kStopAtN) stopped |= V::mask(V::eq(b, V::splat('N')));
    const uint64_t h7 = V::mask(b);
    if (h7 == 0 && stopped == 0 && room_units >= kB) {
        carry = 0;
        put(low_bits(kB), kB, kB, kAscii);
        return;
    }

    // Marker bits, one mask per bit from the top.
    R x = V::add8(b, b);
    const uint64_t h6 = V::mask(x);
    x = V::add8(x, x);
    const uint64_t h5 = V::mask(x);
    x = V::add8(x, x);
    const uint64_t h4 = V::mask(x);
    const uint64_t cont = h7 & ~h6;
    const uint64_t two = h7 & h6 & ~h5, three_up = h7 & h6 & h5;
    const uint64_t three = three_up & ~h4, four_up = three_up & h4;
    uint64_t four = four_up, five = 0, six = 0, none = 0;
    if (four_up) {
        x = V::add8(x, x);
        const uint64_t h3 = V::mask(x);
        x = V::add8(x, x);
        const uint64_t h2 = V::mask(x);
        x = V::add8(x, x);
        const uint64_t h1 = V::mask(x);
        four = four_up & ~h3;
        five = four_up & h3 & ~h2;
        six = four_up & h3 & h2 & ~h1;
        none = four_up & h3 & h2 & h1;  // FE, FF
    }
    const uint64_t from3 = three | four | five | six, from4 = four | five | six, from5 = five | six;
    const uint64_t own = (two | from3) << 1 | from3 << 2 | from4 << 3 | from5 << 4 | six << 5;
    // The tails of the block before, which it checked, are continuations.
    const uint64_t expected = own | carry;
    carry = own >> kB;

    // Continuations past the block, for the tails of its last sequences.
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + kB));
    const uint64_t after_cont =
        uint32_t(_mm_movemask_epi8(after) & ~_mm_movemask_epi8(_mm_add_epi8(after, after))) & 0xFFFF;
    const uint64_t found = cont | after_cont << kB;
    const size_t end = own >> kB ? size_t(64 - __builtin_clzll(own)) : kB;
    const uint64_t misplaced = (found ^ expected) & low_bits(end);
    const uint64_t starts = ~cont & low_bits(kB);

    // Leads the rules refuse for their second byte, and U+FFFE, U+FFFF.
    uint64_t refused = none | stopped;
    if (three_up == 0) {
        // Two-byte leads at most: only those below the first legal one.
        refused |= two & ~V::mask(V::eq(V::max8(b, V::splat(kFirstTwoByteLead)), b));
    } else {
        const R b1 = V::load(p + 1);
        const R lo = V::and_(b, V::splat(15));
        const R t = V::and_(V::and_(V::shuffle(V::table(kPairs.by_lead_high), V::high_nibble(b)),
                                    V::shuffle(V::table(kPairs.by_lead_low), lo)),
                            V::shuffle(V::table(kPairs.by_second_high), V::high_nibble(b1)));
        refused |= ~V::mask(V::eq(V::and_(t, V::splat((1 << kWholeBits) - 1)), V::splat(0))) & low_bits(kB);
        if (const uint64_t partial = V::mask(t)) {
            const R bound = V::shuffle(V::table(kPairs.partial_low), lo);
            refused |= partial & ~V::mask(V::eq(V::max8(b1, bound), b1));
        }
        const uint64_t nonchar_leads = three ? V::mask(V::eq(b, V::splat(kNonchar.lead))) : 0;
        if (nonchar_leads) {
            const R b2 = V::load(p + 2);
            const R hit = V::and_(V::and_(V::eq(b, V::splat(kNonchar.lead)), V::eq(b1, V::splat(kNonchar.second))),
                                  V::eq(V::or_(b2, V::splat(1)), V::splat(kNonchar.last_or_1)));
            refused |= V::mask(hit);
        }
    }

    size_t cut = kB + 1;  // none
    if (misplaced) {
        const unsigned e = unsigned(__builtin_ctzll(misplaced));
        // A continuation where none belongs is refused itself; one missing
        // refuses the sequence that wanted it.
        const uint64_t before = starts & low_bits(e);
        cut = !(expected >> e & 1) ? e : before ? size_t(63 - __builtin_clzll(before)) : 0;
    }
    if (refused) cut = cut < size_t(__builtin_ctzll(refused)) ? cut : size_t(__builtin_ctzll(refused));
    uint64_t leads = cut <= kB ? starts & low_bits(cut) : starts;
    size_t units = count_bits(leads);
    if (units > room_units) {
        uint64_t m = leads;
        for (size_t k = 0; k < room_units; ++k) m &= m - 1;
        cut = size_t(__builtin_ctzll(m));
        leads &= low_bits(cut);
        units = room_units;
    }
    const bool cut_short = cut <= kB;
    const uint32_t kind = (cut_short ? uint32_t(kCut) : 0u) | ((from5 & leads) != 0 ? uint32_t(kLongForms) : 0u) |
                          ((four & leads) != 0 ? uint32_t(kFourForms) : 0u);
    put(leads, cut_short ? cut : end, units, kind);
}

// A packed half: `count` units in `v`, stored at `out`; whole when the
// window's later units cover its spill, else exactly.
ICV_DECODE_INLINE void put_units(__m128i v, unsigned count, unsigned char *out, bool whole) {
    if (whole || count == 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        return;
    }
    if (count & 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), v);
        out += 8;
        v = _mm_srli_si128(v, 8);
    }
    if (count & 1) {
        const uint32_t u = uint32_t(_mm_cvtsi128_si32(v));
        memcpy(out, &u, 4);
    }
}

// Sixteen ASCII bytes as 64 bytes of units.
ICV_DECODE_INLINE void widen_ascii16(__m128i b, unsigned char *out) {
    const __m128i s0 = _mm_setr_epi8(-128, -128, -128, 0, -128, -128, -128, 1, -128, -128, -128, 2, -128, -128, -128, 3);
    const __m128i step = _mm_set1_epi32(0x04000000);
    __m128i s = s0;
    for (int q = 0; q < 4; ++q) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * q), _mm_shuffle_epi8(b, s));
        s = _mm_add_epi32(s, step);
    }
}

ICV_DECODE_INLINE void sse_set::widen(const unsigned char *p, unsigned char *out) {
    widen_ascii16(load(p), out);
}

// Whole blocks of ASCII, none a stop, while they fit: the run in front of
// each window.
template <class V>
ICV_DECODE_INLINE void ascii_run(const unsigned char *in, size_t length, unsigned char *out, size_t room,
                                 unsigned stops, size_t &i, size_t &o) {
    while (length - i >= V::kBytes && room - o >= kUnit * V::kBytes) {
        const typename V::reg b = V::load(in + i);
        if (V::mask(b) != 0) return;
        if ((stops & kStopAtI) && V::mask(V::eq(b, V::splat('I')))) return;
        if ((stops & kStopAtN) && V::mask(V::eq(b, V::splat('N')))) return;
        V::widen(in + i, out + o);
        i += V::kBytes;
        o += kUnit * V::kBytes;
    }
}

// The values of one group's lanes, each as if a sequence began there; with
// kLong, sequences of five and six bytes too.
template <class V, bool kLong>
ICV_DECODE_INLINE typename V::reg group_values(typename V::reg raw) {
    using R = typename V::reg;
    const R spread = V::table(kLanes.spread);
    const R lane_byte = V::table(kLanes.lane_byte);
    const R weights = V::table(kLanes.weights);
    const R code = V::shuffle(V::table(kLanes.length_code), V::high_nibble(raw));
    const R idx = V::add8(V::shuffle(code, spread), lane_byte);
    R gather = V::add8(V::shuffle(V::table(kLanes.gather), idx), spread);
    R idx2 = idx;
    if constexpr (kLong) {
        const R at5 = V::eq(V::max8(raw, V::splat(kUtf8Lead[5])), raw);
        const R at6 = V::eq(V::max8(raw, V::splat(kUtf8Lead[6])), raw);
        const R code2 = V::add8(V::and_(at5, V::splat(4)), V::and_(at6, V::splat(4)));
        idx2 = V::add8(V::shuffle(code2, spread), lane_byte);
        gather = V::add8(gather, V::shuffle(V::table(kLanes.shift), idx2));
    }
    const R data = V::shuffle(raw, gather);
    R v = V::sub32(V::madd(V::maddubs(data, weights), V::table(kLanes.pairs)),
                   V::shuffle(V::table(kLanes.markers), idx));
    if constexpr (kLong) {
        const R head = V::shuffle(raw, V::add8(V::shuffle(V::table(kLanes.head), idx2), spread));
        v = V::add32(v, V::shl24(V::maddubs(head, weights)));
        v = V::add32(v, V::shuffle(V::table(kLanes.head_fix), idx2));
    }
    return v;
}

// A block of sequences of at most three bytes, in 16-bit lanes: the value
// at each byte as though a sequence began there, by its lead's length.
template <class V, bool kWhole>
ICV_DECODE_INLINE void decode_short(const unsigned char *p, const block_plan &plan, unsigned char *out,
                                    size_t &o, size_t whole_until) {
    using R = typename V::reg;
    constexpr size_t kLanes16 = V::kBytes / 2;
    for (size_t r = 0; r < 2; ++r) {
        const unsigned char *q = p + r * kLanes16;
        const R w0 = V::zext16(q), w1 = V::zext16(q + 1), w2 = V::zext16(q + 2);
        const R t1 = V::add16(V::shl6_16(w0), w1), t2 = V::add16(V::shl6_16(t1), w2);
        const R is2 = V::eq16(V::and_(w0, V::splat16(kShort.lead2_mask)), V::splat16(kShort.lead2));
        const R is3 = V::eq16(V::and_(w0, V::splat16(kShort.lead3_mask)), V::splat16(kShort.lead3));
        R v = V::blend(w0, V::sub16(t1, V::splat16(kShort.markers2)), is2);
        v = V::blend(v, V::sub16(t2, V::splat16(kShort.markers3)), is3);
        for (size_t h = 0; h < V::kHalves; ++h) {
            const unsigned keep = unsigned(plan.leads >> (kLanes16 * r + 8 * h)) & 0xFF;
            const pack16_entry &e = kPack16.entry[keep];
            const __m128i x = V::half(v, int(h));
            const __m128i first = _mm_shuffle_epi8(x, table128(e.first));
            const size_t n1 = kPack16.in_first[keep], n = kPack16.count[keep];
            if (kWhole)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), first);
            else
                put_units(first, unsigned(n1), out + o, o + 16 <= whole_until);
            // Text of two and three bytes keeps at most four of eight; with
            // whole stores, the second one goes anyway (its spill is covered)
            // rather than be a branch on the text.
            if (kWhole) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o + kUnit * n1),
                                 _mm_shuffle_epi8(x, table128(e.second)));
            } else if (n > n1) {
                const __m128i second = _mm_shuffle_epi8(x, table128(e.second));
                put_units(second, unsigned(n - n1), out + o + kUnit * n1, o + kUnit * n1 + 16 <= whole_until);
            }
            o += kUnit * n;
        }
    }
}

// The groups of a planned block; kWhole: every store a whole one.
template <class V, bool kWhole>
ICV_DECODE_INLINE void decode_groups(const unsigned char *p, const block_plan &plan, unsigned char *out,
                                     size_t &o, size_t whole_until) {
    constexpr size_t kGroupLanes = 4 * V::kHalves;
    const bool long_forms = (plan.kind & kLongForms) != 0;
    for (size_t g = 0; g < 4; ++g) {
        const unsigned keep = unsigned(plan.leads >> (kGroupLanes * g)) & ((1u << kGroupLanes) - 1);
        if (!kWhole && keep == 0) continue;
        const typename V::reg raw = V::group(p, g);
        const typename V::reg v = long_forms ? group_values<V, true>(raw) : group_values<V, false>(raw);
        for (size_t h = 0; h < V::kHalves; ++h) {
            const unsigned k4 = keep >> (4 * h) & 15;
            const __m128i packed = _mm_shuffle_epi8(V::half(v, int(h)), table128(kPack.entry[k4].shuffle));
            if (kWhole)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), packed);
            else
                put_units(packed, kPack.count[k4], out + o, o + 16 <= whole_until);
            o += kUnit * kPack.count[k4];
        }
    }
}

// ---- Valid chunks of sequences of at most three bytes, by where their
// characters end (bit j of the end mask: byte j is the last of a
// character, the byte before a lead or the chunk's last byte). Each step
// looks up the twelve end bits at its cursor, gathers up to four
// characters into 32-bit lanes and stores their units; twelve bytes hold
// four such characters, so every step takes four but the last one, which
// takes what is left. With 256-bit registers the chunk goes as two
// streams, one a block (its sequences from its first lead up to the next
// block's), one in each half, while both have four characters left.

ICV_DECODE_INLINE unsigned end_step(uint64_t ends, size_t c) {
    return kEnds.step[(ends >> c) & low_bits(kEndWindow)];
}
ICV_DECODE_INLINE const __m128i *end_gather_of(unsigned step) {
    return reinterpret_cast<const __m128i *>(kEnds.gather[step & 0xFF].shuffle);
}
ICV_DECODE_INLINE size_t end_bytes(unsigned step) { return step >> 8 & 15; }

// Gathered lanes as big-endian units.
template <class V>
ICV_DECODE_INLINE typename V::reg end_units(typename V::reg x) {
    const typename V::reg v =
        V::or_(V::or_(V::and_(x, V::splat32(kEndLow)), V::and_(V::srl32(x, kEndMidShift), V::splat32(kEndMid))),
               V::and_(V::srl32(x, kEndHighShift), V::splat32(kEndHigh)));
    return V::shuffle(v, V::table(kUnitOrder));
}

ICV_DECODE_INLINE __m128i end_step_units(const unsigned char *p, size_t c, unsigned step) {
    return end_units<sse_set>(_mm_shuffle_epi8(sse_set::load(p + c), _mm_load_si128(end_gather_of(step))));
}

// One stream: `units` characters from cursor `c` of the chunk at `p`,
// stored at `to`; the last step's store whole when `whole_tail`.
ICV_DECODE_INLINE void decode_end_stream(const unsigned char *p, uint64_t ends, size_t c, size_t units,
                                         unsigned char *to, bool whole_tail) {
    for (size_t k = 0; k + kEndStepChars <= units; k += kEndStepChars) {
        const unsigned e = end_step(ends, c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), end_step_units(p, c, e));
        c += end_bytes(e);
        to += kUnit * kEndStepChars;
    }
    if (const size_t rest = units % kEndStepChars)
        put_units(end_step_units(p, c, end_step(ends, c)), unsigned(rest), to, whole_tail);
}

// The chunk at `p` of `bytes` bytes whose blocks' plans are `first` and
// `second`: its units at out + o, stores past them only where they end by
// `whole_until`. Loads reach 16 bytes past a step's cursor.
template <class V>
ICV_DECODE_INLINE void decode_by_ends(const unsigned char *p, const block_plan &first, const block_plan &second,
                                      size_t bytes, unsigned char *out, size_t &o, size_t whole_until) {
    const uint64_t later = second.leads << V::kBytes;
    const uint64_t ends = (first.leads | later) >> 1 | uint64_t(1) << (bytes - 1);
    const size_t units = first.units + second.units;
    const bool whole_tail = o + kUnit * units + 16 <= whole_until;
#ifdef __AVX2__
    if constexpr (V::kHalves == 2) {
        // The first stream's steps may see the second's ends past its
        // own; they take only its own characters.
        size_t ca = 0, cb = size_t(__builtin_ctzll(later));  // a block holds a lead
        unsigned char *oa = out + o, *ob = out + o + kUnit * first.units;
        const size_t both = first.units < second.units ? first.units : second.units;
        size_t k = 0;
        for (; k + kEndStepChars <= both; k += kEndStepChars) {
            const unsigned ea = end_step(ends, ca), eb = end_step(ends, cb);
            const __m256i text = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + cb),
                                                     reinterpret_cast<const __m128i *>(p + ca));
            const __m256i x = _mm256_shuffle_epi8(text, _mm256_loadu2_m128i(end_gather_of(eb), end_gather_of(ea)));
            const __m256i u = end_units<V>(x);
            _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(ob), reinterpret_cast<__m128i *>(oa), u);
            ca += end_bytes(ea);
            cb += end_bytes(eb);
            oa += kUnit * kEndStepChars;
            ob += kUnit * kEndStepChars;
        }
        decode_end_stream(p, ends, ca, first.units - k, oa, false);
        decode_end_stream(p, ends, cb, second.units - k, ob, whole_tail);
        o += kUnit * units;
        return;
    }
#endif
    decode_end_stream(p, ends, 0, units, out + o, whole_tail);
    o += kUnit * units;
}

// Pass two for one planned block at `p`: its units at out + o, whole stores
// while they end by `whole_until`. kShortOnly: the caller knows the block
// holds no sequence of four bytes or more, so the lane code for them stays
// out (and its constants out of the registers).
template <class V, bool kShortOnly = false>
ICV_DECODE_INLINE void decode_block(const unsigned char *p, const block_plan &plan, unsigned char *out,
                                    size_t &o, size_t whole_until) {
    constexpr size_t kB = V::kBytes;
    if (plan.kind & kAscii) {
        V::widen(p, out + o);
        o += kUnit * kB;
        return;
    }
    // Whole stores throughout when even the last one's spill is covered.
    const bool whole = o + kUnit * plan.units + 16 <= whole_until;
    if (kShortOnly || !(plan.kind & (kFourForms | kLongForms))) {
        if (whole)
            decode_short<V, true>(p, plan, out, o, whole_until);
        else
            decode_short<V, false>(p, plan, out, o, whole_until);
    } else if (whole) {
        decode_groups<V, true>(p, plan, out, o, whole_until);
    } else {
        decode_groups<V, false>(p, plan, out, o, whole_until);
    }
}

// The passes are loops of their own, not inlined into the kernel, so that
// each keeps its constants in registers.
#define ICV_DECODE_PASS __attribute__((noinline))

// ---- Valid text first. A chunk of two blocks, starting at a sequence, is
// taken whole when the three nibble lookups find nothing wrong in it: all
// its sequences of one to four bytes, shortest form, no surrogate, no
// U+FFFE or U+FFFF, no stop, and room for a unit a byte. It ends at its
// last whole sequence; the next chunk starts there. The bytes before a
// chunk are whole sequences the call took (or none, at the input's start),
// so they demand no continuation of it and serve as its "bytes before".
// Two kinds of chunk need no lookups: one with no byte from a three-byte
// lead on is checked by its pairs of bytes, and one of three-byte forms
// alone by its starts and leads. A chunk that is not taken goes to the
// careful window above, which cuts at the first sequence to refuse.

// A register hidden from the compiler's constant folding once loaded, so
// that it stays in its register across a loop's steps.
template <class R>
ICV_DECODE_INLINE R held(R r) {
    asm("" : "+x"(r));
    return r;
}

// The registers the check of valid chunks uses on every chunk, loaded once
// a run. Each is hidden from the compiler's constant folding once loaded,
// so that it stays in its register across the chunks rather than being
// built again inside the loop.
template <class V>
struct valid_check_registers {
    using R = typename V::reg;
    R by_prev_high, by_prev_low, by_high, nibble, demand_two_back, demand_three_back, two_continuations;
    R nonchar_lead, last_continuation, two_byte_lead_shift, two_byte_lead_above, two_byte_marker_above;

    ICV_DECODE_INLINE valid_check_registers()
        : by_prev_high(held(V::table(kValid.by_prev_high))),
          by_prev_low(held(V::table(kValid.by_prev_low))),
          by_high(held(V::table(kValid.by_high))),
          nibble(held(V::splat(15))),
          demand_two_back(held(V::splat(kDemandTwoBack))),
          demand_three_back(held(V::splat(kDemandThreeBack))),
          two_continuations(held(V::splat(kTwoContinuations))),
          nonchar_lead(held(V::splat(kNonchar.lead))),
          last_continuation(held(V::splat(kLastContinuation))),
          two_byte_lead_shift(held(V::splat(kTwoByteLeadShift))),
          two_byte_lead_above(held(V::splat(kTwoByteLeadAbove))),
          two_byte_marker_above(held(V::splat(kTwoByteMarkerAbove))) {}
};

// What the lookups say of block `q`: nonzero lanes where it is not valid.
// A lane demands a continuation where a lead of three or four bytes stands
// two or three bytes before it (the bytes before a chunk end their
// sequences, so none there leads one of three bytes or more).
template <class V>
ICV_DECODE_INLINE typename V::reg valid_block_errors(const unsigned char *q, const valid_check_registers<V> &c) {
    using R = typename V::reg;
    const R b = V::load(q), p1 = V::load(q - 1), p2 = V::load(q - 2), p3 = V::load(q - 3);
    const auto high = [&c](R x) { return V::and_(V::srl16_4(x), c.nibble); };
    const R t = V::and_(V::and_(V::shuffle(c.by_prev_high, high(p1)), V::shuffle(c.by_prev_low, V::and_(p1, c.nibble))),
                        V::shuffle(c.by_high, high(b)));
    const R from_three = V::subs8(p2, c.demand_two_back), from_four = V::subs8(p3, c.demand_three_back);
    const R demand = V::and_(V::or_(from_three, from_four), c.two_continuations);
    return V::xor_(t, demand);
}

// Of block `q` in a chunk with no byte from a three-byte lead on, whose
// bytes that are no continuation are the lanes of `starts`: nonzero lanes
// where it is not valid. A byte is no continuation exactly where the one
// before leads no two-byte sequence, and none follows a lead that only
// makes overlong forms (such a lead as the chunk's last byte is cut).
template <class V>
ICV_DECODE_INLINE typename V::reg two_byte_errors(const unsigned char *q, typename V::reg starts,
                                                  const valid_check_registers<V> &c) {
    using R = typename V::reg;
    const R before = V::add8(V::load(q - 1), c.two_byte_lead_shift);
    const R lead_before = V::gt_signed8(before, c.two_byte_lead_above);
    const R marker_before = V::gt_signed8(before, c.two_byte_marker_above);
    return V::or_(V::eq(starts, lead_before), V::xor_(marker_before, lead_before));
}

// The bits of `m` below bit `n` (at most 64): by one BZHI where BMI2 is
// there (no mask to build, no branch).
ICV_DECODE_INLINE uint64_t bits_below(uint64_t m, size_t n) {
#ifdef __BMI2__
    return _bzhi_u64(m, unsigned(n));
#else
    return m & low_bits(n);
#endif
}

// Of a chunk whose end cuts `cut` bytes (0 or 1) off its last sequence:
// the bytes it takes, and as `leads` the bits of its mask `m` below them.
template <size_t kChunk>
ICV_DECODE_INLINE size_t take_but_cut(uint64_t m, bool cut, uint64_t &leads) {
#ifdef __BMI2__
    const size_t took = kChunk - size_t(cut);
    leads = bits_below(m, took);
    return took;
#else
    leads = m & (low_bits(kChunk) >> size_t(cut));
    return kChunk - size_t(cut);
#endif
}

// Nonzero lanes where block `b`, block `k` of a chunk, is not three-byte
// forms alone with a lead every third byte from the chunk's start.
template <class V>
ICV_DECODE_INLINE typename V::reg three_only_errors(typename V::reg b, size_t k) {
    const size_t at = k * V::kBytes;
    const auto limit = reinterpret_cast<const unsigned char *>(kThreeOnlyPlaces.limit) + at;
    return V::gt_signed8(V::add8(b, V::load(kThreeOnlyPlaces.shift + at)), V::load(limit));
}

// U+FFFE and U+FFFF ending in block `q`.
template <class V>
ICV_DECODE_INLINE typename V::reg nonchar_lanes(const unsigned char *q) {
    return V::and_(V::and_(V::eq(V::load(q - 2), V::splat(kNonchar.lead)), V::eq(V::load(q - 1), V::splat(kNonchar.second))),
                   V::eq(V::or_(V::load(q), V::splat(1)), V::splat(kNonchar.last_or_1)));
}

// The bytes of `b` that are stops.
template <class V>
ICV_DECODE_INLINE typename V::reg stop_lanes(typename V::reg b, unsigned stops) {
    typename V::reg hit = V::xor_(b, b);
    if (stops & kStopAtI) hit = V::or_(hit, V::eq(b, V::splat('I')));
    if (stops & kStopAtN) hit = V::or_(hit, V::eq(b, V::splat('N')));
    return hit;
}

// Bit j: byte j of the block `b` is no continuation.
template <class V>
ICV_DECODE_INLINE uint64_t sequence_starts(typename V::reg b, typename V::reg last_continuation) {
    return V::mask(V::gt_signed8(b, last_continuation));
}

// Of a valid chunk whose last four bytes are at `last4`: how many of its
// bytes the sequence its end cuts holds (0 when it cuts none). In valid
// text at most one of the last three bytes leads a sequence longer than
// the bytes left to it.
ICV_DECODE_INLINE size_t cut_tail(const unsigned char *last4) {
    uint32_t w;
    memcpy(&w, last4, 4);
    const unsigned b3 = w >> 24, b2 = w >> 16 & 0xFF, b1 = w >> 8 & 0xFF;
    return size_t(b3 >= kUtf8Lead[2]) + 2 * size_t(b2 >= kUtf8Lead[3]) + 3 * size_t(b1 >= kUtf8Lead[4]);
}

// What a valid chunk holds: pass two decodes each kind its own way.
enum chunk_kind : uint8_t {
    kAsciiChunk,      // ASCII only
    kUpToTwoChunk,    // sequences of one and two bytes
    kThreeOnlyChunk,  // three-byte sequences only, one every third byte
    kUpToThreeChunk,  // one to three bytes
    kUpToFourChunk,   // four-byte sequences among them
    kOneFourChunk,    // one- and four-byte sequences alone
};

// Whether the chunk whose blocks are b0 and b1 (`top` their bytes'
// largest) leads no sequence of two, three, five or six bytes (nor holds
// C0, C1, FE or FF): its bytes are ASCII, continuations and four-byte leads.
template <class V>
ICV_DECODE_INLINE bool one_four_bytes(typename V::reg b0, typename V::reg b1, typename V::reg top) {
    using R = typename V::reg;
    // A lead of two or three bytes moved to the signed bytes' bottom.
    const R shift = V::splat(0x80 - kUtf8Lead[2]), bound = V::splat(0x80 + kUtf8Lead[4] - kUtf8Lead[2]);
    const R short_leads = V::or_(V::gt_signed8(bound, V::add8(b0, shift)), V::gt_signed8(bound, V::add8(b1, shift)));
    return V::none(V::or_(short_leads, V::subs8(top, V::splat(kUtf8Lead[5] - 1))));
}

// Of one- and four-byte text in a chunk of `chunk` bytes whose four-byte
// leads are `four`: where its continuations are.
ICV_DECODE_INLINE uint64_t four_byte_continuations(uint64_t four, size_t chunk) {
    return (four << 1 | four << 2 | four << 3) & low_bits(chunk);
}

// The lanes of block `b` at `q` that follow U+10000's lead and are below
// the range of its second byte.
template <class V>
ICV_DECODE_INLINE typename V::reg below_four_range(const unsigned char *q, typename V::reg b) {
    return V::and_(V::eq(V::load(q - 1), V::splat(kUtf8Lead[4])),
                   V::gt_signed8(V::splat(kLeads.rule[kUtf8Lead[4]].second_low), b));
}

// Of a chunk at `v` that one_four_bytes passed, whose starts are `starts`
// and whose stops are the lanes of `bad`: whether it is valid. It starts a
// sequence, so it is exactly where the continuations are the three bytes
// after each four-byte lead (those of its last bytes cut by its end) and
// no second byte after U+10000's lead is below its range (the other leads
// take any continuation).
template <class V>
ICV_DECODE_INLINE bool one_four_valid(const unsigned char *v, typename V::reg b0, typename V::reg b1,
                                      uint64_t starts, typename V::reg bad) {
    constexpr size_t kB = V::kBytes, kChunk = 2 * kB;
    const uint64_t four = starts & (V::mask(b0) | V::mask(b1) << kB);
    bad = V::or_(bad, V::or_(below_four_range<V>(v, b0), below_four_range<V>(v + kB, b1)));
    return (~starts & low_bits(kChunk)) == four_byte_continuations(four, kChunk) && V::none(bad);
}

// The four-byte leads take any continuation second, but U+10000's, whose
// range starts higher.
constexpr bool only_first_four_lead_narrows() {
    for (unsigned lead = kUtf8Lead[4]; lead < kUtf8Lead[5]; ++lead)
        if (kLeads.rule[lead].second_high != kLastContinuation ||
            (lead != kUtf8Lead[4] && kLeads.rule[lead].second_low != kContinuationMarker))
            return false;
    return true;
}
static_assert(only_first_four_lead_narrows(), "only U+10000's lead narrows the four-byte leads' second byte");

// Chunks a run plans at most: many, so that few runs end (the last chunks
// of each one go by exact stores); a multiple of 64, as stretch ends are
// found 64 chunks at a time.
constexpr size_t kValidChunks = 256;
constexpr size_t kBytesBefore = 3;  // the lookups read so far back

// A run of valid chunks, one after the other from the run's start: chunk k
// starts at at[k] and ends where the next starts, at at[k + 1] (the last at
// at[chunks], which is `end`).
struct valid_run {
    size_t chunks, end;
    uint64_t leads[kValidChunks];
    uint32_t at[kValidChunks + 1];
    chunk_kind kind[kValidChunks + 1];  // one more, read but never planned
};

// Bit k: chunk from + k of the run is the last of a stretch of one kind,
// of the 64 chunks from `from`, by the kinds side by side, sixteen at a
// time.
ICV_DECODE_INLINE uint64_t stretch_ends(const valid_run &run, size_t from) {
    const auto kinds = reinterpret_cast<const unsigned char *>(run.kind) + from;
    uint64_t same = 0;
    for (size_t q = 0; q < 64; q += 16) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kinds + q));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kinds + q + 1));
        same |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(at, next)))) << q;
    }
    const size_t left = run.chunks - from;
    return (~same | (left <= 64 ? uint64_t(1) << (left - 1) : 0)) & low_bits(left);
}

// Whether chunks of kind `k` hold text of a single kind.
constexpr bool single_kind(chunk_kind k) { return k != kUpToThreeChunk && k != kUpToFourChunk; }

// Fewest bytes a chunk takes: more than the lookups read before the next.
constexpr size_t kShortestChunk = kBytesBefore + 1;

// Position of a mask's lowest bit; 64 when none is set.
ICV_DECODE_INLINE size_t first_bit(uint64_t m) {
#ifdef __BMI__
    return size_t(_tzcnt_u64(m));
#else
    return m ? size_t(__builtin_ctzll(m)) : 64;
#endif
}

// Of valid chunk k of a run, whose blocks are b0 and b1, whose starts are
// `starts` and which takes `take` bytes: how many of its bytes from its
// start hold text of a single kind (one and two bytes, three-byte forms
// alone, or one and four bytes alone), the longest such part, with that
// kind in kinds[k]; 0 when it is shorter than a chunk may be or the rest is
// not of a single kind either. Out of line: only chunks that no single kind
// takes whole come here, and the loop of the others stays as lean.
template <class V>
__attribute__((noinline)) size_t single_kind_part(typename V::reg b0, typename V::reg b1, uint64_t starts,
                                                  size_t take, chunk_kind *kinds, size_t k) {
    constexpr size_t kB = V::kBytes;
    chunk_kind &kind = kinds[k];
    const auto top_bits = [](typename V::reg x0, typename V::reg x1) { return V::mask(x0) | V::mask(x1) << kB; };
    // The marker bits 7, 5 and 4 of each byte, by doubling it.
    const uint64_t h7 = top_bits(b0, b1);
    typename V::reg x0 = V::add8(b0, b0), x1 = V::add8(b1, b1);
    x0 = V::add8(x0, x0);
    x1 = V::add8(x1, x1);
    const uint64_t h5 = top_bits(x0, x1);
    const uint64_t h4 = top_bits(V::add8(x0, x0), V::add8(x1, x1));
    const uint64_t leads = starts & h7, from_three = leads & h5, four = from_three & h4;
    // Where each kind ends: at a lead it does not take.
    const uint64_t not_two = from_three, not_three = starts & ~(from_three & ~h4), not_one_four = leads & ~four;
    const size_t up_to_two = first_bit(not_two), three_only = first_bit(not_three), one_four = first_bit(not_one_four);
    // The longest, chosen by selects rather than branches on the text.
    const bool four_longer = one_four > up_to_two;
    const size_t two_or_four = four_longer ? one_four : up_to_two;
    const bool three_longest = three_only > two_or_four;
    const size_t longest = three_longest ? three_only : two_or_four;
    kind = three_longest ? kThreeOnlyChunk : four_longer ? kOneFourChunk : kUpToTwoChunk;
    // Only where two kinds meet: the rest is of one kind too (a part that
    // reaches `take` has no rest). Text that mixes kinds throughout goes by
    // whole chunks.
    const uint64_t rest = ~uint64_t(0) << (longest & 63);
    const size_t rest_two = first_bit(not_two & rest), rest_three = first_bit(not_three & rest),
                 rest_one_four = first_bit(not_one_four & rest);
    const size_t rest_two_four = rest_two > rest_one_four ? rest_two : rest_one_four;
    const size_t rest_end = rest_three > rest_two_four ? rest_three : rest_two_four;
    const size_t part = longest < take ? longest : take;
    return (longest >= kShortestChunk) & ((rest_end >= take) | (longest >= take)) ? part : 0;
}

// Of a chunk at `v` after one of three-byte forms alone, whose blocks b0
// and b1 failed that check: how many of its bytes from its start are still
// such forms, up to the first byte the check refused or that is a stop,
// where that one is a sequence's lead but no three-byte one (the kind of
// text changes there); 0 otherwise, or when fewer than a chunk may take.
template <class V>
ICV_DECODE_INLINE size_t three_only_part(const unsigned char *v, typename V::reg b0, typename V::reg b1,
                                         unsigned stops) {
    constexpr size_t kB = V::kBytes;
    const typename V::reg e0 = V::or_(three_only_errors<V>(b0, 0), stop_lanes<V>(b0, stops));
    const typename V::reg e1 = V::or_(three_only_errors<V>(b1, 1), stop_lanes<V>(b1, stops));
    const size_t part = first_bit(V::mask(e0) | V::mask(e1) << kB) / 3 * 3;
    const unsigned at = v[part];
    const bool three_lead = at >= kUtf8Lead[3] && at < kUtf8Lead[4];
    return part >= kShortestChunk && !three_lead ? part : 0;
}

// Of a chunk at `v` after one of one- and two-byte text, whose blocks b0
// and b1 hold a byte from a three-byte lead on: how many of its bytes from
// its start are still such text, up to the first of those bytes, where the
// bytes before are valid and end their sequences and none is a stop (the
// kind of text changes there), with their leads as `leads`; 0 otherwise,
// or when fewer than a chunk may take.
template <class V>
ICV_DECODE_INLINE size_t up_to_two_part(const unsigned char *v, typename V::reg b0, typename V::reg b1,
                                        unsigned stops, const valid_check_registers<V> &c, uint64_t &leads) {
    using R = typename V::reg;
    constexpr size_t kB = V::kBytes;
    const auto both = [](R x0, R x1) { return V::mask(x0) | V::mask(x1) << kB; };
    const size_t wide = first_bit(both(V::subs8(b0, c.demand_two_back), V::subs8(b1, c.demand_two_back)));
    const R s0 = V::gt_signed8(b0, c.last_continuation), s1 = V::gt_signed8(b1, c.last_continuation);
    // The lane of that byte itself says whether the one before ends its
    // sequence, and no stop is among the bytes from a three-byte lead on.
    const uint64_t errors = both(V::or_(two_byte_errors<V>(v, s0, c), stop_lanes<V>(b0, stops)),
                                 V::or_(two_byte_errors<V>(v + kB, s1, c), stop_lanes<V>(b1, stops)));
    leads = bits_below(both(s0, s1), wide);
    return wide >= kShortestChunk && bits_below(errors, wide + 1) == 0 ? wide : 0;
}

// Of a chunk at `v` after one of one- and four-byte text alone, whose
// blocks b0 and b1 lead some other sequence, and whose starts are `starts`:
// how many of its bytes from its start are still such text, up to the
// first other lead, where the bytes before are valid and end their
// sequences and none is a stop (the kind of text changes there), with
// their leads as `leads`; 0 otherwise, or when fewer than a chunk may take.
template <class V>
ICV_DECODE_INLINE size_t one_four_part(const unsigned char *v, typename V::reg b0, typename V::reg b1,
                                       uint64_t starts, unsigned stops, uint64_t &leads) {
    using R = typename V::reg;
    constexpr size_t kB = V::kBytes, kChunk = 2 * kB;
    const auto both = [](R x0, R x1) { return V::mask(x0) | V::mask(x1) << kB; };
    const R four_bits = V::splat(0xFF & ~(kUtf8Lead[5] - kUtf8Lead[4] - 1)), four_lead = V::splat(kUtf8Lead[4]);
    const uint64_t four = both(V::eq(V::and_(b0, four_bits), four_lead), V::eq(V::and_(b1, four_bits), four_lead));
    const size_t other = first_bit(starts & both(b0, b1) & ~four);
    // The lane of that lead itself says whether the bytes before end their
    // sequences.
    const uint64_t errors = ((~starts ^ four_byte_continuations(four, kChunk)) & low_bits(kChunk)) |
                            both(V::or_(below_four_range<V>(v, b0), stop_lanes<V>(b0, stops)),
                                 V::or_(below_four_range<V>(v + kB, b1), stop_lanes<V>(b1, stops)));
    leads = bits_below(starts, other);
    return other >= kShortestChunk && other < kChunk && bits_below(errors, other + 1) == 0 ? other : 0;
}

// Chunk k of a run, whose bytes are at `v`, with three before them (the
// input's own, or a copy of them): how many bytes it takes, 0 when it is
// not valid; its leads, and its kind in kinds[k] (the kinds of the chunks
// before it in those before).
template <class V>
ICV_DECODE_INLINE size_t plan_valid_chunk(const unsigned char *v, unsigned stops,
                                          const valid_check_registers<V> &c, uint64_t &leads, chunk_kind *kinds,
                                          size_t k) {
    chunk_kind &kind = kinds[k];
    using R = typename V::reg;
    constexpr size_t kB = V::kBytes, kChunk = 2 * kB;
    const R b0 = V::load(v), b1 = V::load(v + kB);
    R bad = V::or_(stop_lanes<V>(b0, stops), stop_lanes<V>(b1, stops));
    const R top = V::max8(b0, b1);
    if (V::mask(top) == 0) {
        if (!V::none(bad)) return 0;
        leads = low_bits(kChunk);
        kind = kAsciiChunk;
        return kChunk;
    }
    // The chunk ends at its last whole sequence: short of the last lead
    // when that one is cut by the chunk's end. Read from the last bytes
    // alone, so that the next chunk's start waits for no lookup; each kind
    // reads only the bytes its sequences may leave cut.
    const auto starts = [&] {
        return sequence_starts<V>(b0, c.last_continuation) | sequence_starts<V>(b1, c.last_continuation) << kB;
    };
    // No byte from a three-byte lead on: one- and two-byte sequences, by
    // the pairs alone.
    if (V::mask(V::subs8(top, c.demand_two_back)) == 0) {
        // The lanes that are no continuation serve the check and the leads.
        const R s0 = V::gt_signed8(b0, c.last_continuation), s1 = V::gt_signed8(b1, c.last_continuation);
        bad = V::or_(bad, V::or_(two_byte_errors<V>(v, s0, c), two_byte_errors<V>(v + kB, s1, c)));
        if (!V::none(bad)) return 0;
        kind = kUpToTwoChunk;
        return take_but_cut<kChunk>(V::mask(s0) | V::mask(s1) << kB, v[kChunk - 1] >= kUtf8Lead[2], leads);
    }
    constexpr uint64_t kThreeOnlyStarts = kEveryThirdByte & low_bits(kChunk);
    // Of a lead every third byte, the last one's bytes in the chunk.
    constexpr size_t kThreeOnlyCut = kChunk - 3 * ((kChunk - 1) / 3);
    // A lead every third byte, each one that takes any continuation
    // second, and continuations between: three-byte forms alone.
    if (V::none(V::or_(bad, V::or_(three_only_errors<V>(b0, 0), three_only_errors<V>(b1, 1))))) {
        leads = kThreeOnlyStarts & (low_bits(kChunk) >> kThreeOnlyCut);
        kind = kThreeOnlyChunk;
        return kChunk - kThreeOnlyCut;
    }
    const uint64_t all_starts = starts();
    const size_t cut = cut_tail(v + kChunk - 4);
    // Four-byte leads and no other but ASCII: one- and four-byte
    // sequences alone, by the masks.
    if (!V::none(V::subs8(top, V::splat(kUtf8Lead[4] - 1))) && one_four_bytes<V>(b0, b1, top)) {
        if (!one_four_valid<V>(v, b0, b1, all_starts, bad)) return 0;
        leads = all_starts & (low_bits(kChunk) >> cut);
        kind = kOneFourChunk;
        return kChunk - cut;
    }
    // After three-byte forms alone, where the text turns to another kind:
    // the part before joins their stretch, found by their own check rather
    // than by the whole one and the split by kinds.
    if (k != 0 && kinds[k - 1] == kThreeOnlyChunk) {
        if (const size_t part = three_only_part<V>(v, b0, b1, stops)) {
            leads = kThreeOnlyStarts & low_bits(part);
            kind = kThreeOnlyChunk;
            return part;
        }
    }
    // After one- and two-byte text likewise, up to the first lead of more.
    if (k != 0 && kinds[k - 1] == kUpToTwoChunk) {
        if (const size_t part = up_to_two_part<V>(v, b0, b1, stops, c, leads)) {
            kind = kUpToTwoChunk;
            return part;
        }
    }
    // And after one- and four-byte text alone, up to the first other lead.
    if (k != 0 && kinds[k - 1] == kOneFourChunk) {
        if (const size_t part = one_four_part<V>(v, b0, b1, all_starts, stops, leads)) {
            kind = kOneFourChunk;
            return part;
        }
    }
    bad = V::or_(bad, V::or_(valid_block_errors<V>(v, c), valid_block_errors<V>(v + kB, c)));
    // U+FFFE and U+FFFF only where their lead is.
    if (!V::none(V::or_(V::eq(b0, c.nonchar_lead), V::eq(b1, c.nonchar_lead))))
        bad = V::or_(bad, V::or_(nonchar_lanes<V>(v), nonchar_lanes<V>(v + kB)));
    if (!V::none(bad)) return 0;
    // Where text of one kind meets another, the chunk ends at the meeting
    // when what it holds before is text of a single kind: that part joins
    // the stretch it follows, and the next chunk starts the other. After a
    // chunk of mixed kinds (text that mixes them throughout) none is looked
    // for.
    const size_t part =
        k == 0 || single_kind(kinds[k - 1]) ? single_kind_part<V>(b0, b1, all_starts, kChunk - cut, kinds, k) : 0;
    if (part) {
        leads = all_starts & low_bits(part);
        return part;
    }
    leads = all_starts & (low_bits(kChunk) >> cut);
    // The chunk holds a byte from a three-byte lead on; its kind says by its
    // largest byte whether one from a four-byte lead on is among them (when
    // that one is cut, the chunk goes by the wider decoding all the same).
    const bool from_four = V::mask(V::subs8(top, c.demand_three_back)) != 0;
    kind = from_four ? kUpToFourChunk : kUpToThreeChunk;
    return kChunk - cut;
}

// Pass one for valid text: chunks from `in` while each is valid, there is
// input for a chunk and its decoding's reach, and room for a unit a byte.
// `few_before`: fewer than three bytes before `in` are the input's (a
// chunk takes more than three bytes, so only the first one can be short
// of them). kStops: `stops` may be other than none; without them the
// checks of stops stay out of the loop.
template <class V, bool kStops>
ICV_DECODE_PASS void plan_valid_run(const unsigned char *in, size_t avail, bool few_before, unsigned any_stops,
                                    size_t room_units, valid_run &run) {
    const unsigned stops = kStops ? any_stops : 0u;
    constexpr size_t kChunk = 2 * V::kBytes, kBefore = kBytesBefore, kReach = kChunk + 16;
    static_assert(kChunk - kMaxUtf8Length >= kShortestChunk && kShortestChunk > kBefore,
                  "a chunk takes more than the bytes the lookups read before it");
    const valid_check_registers<V> c;
    run.chunks = run.end = 0;
    if (avail < kReach || room_units < kChunk) return;
    // The last start a chunk may have.
    const size_t last_start = avail - kReach < room_units - kChunk ? avail - kReach : room_units - kChunk;
    size_t k = 0, end = 0;
    if (few_before) {
        unsigned char padded[kBefore + kChunk] = {};
        memcpy(padded + kBefore, in, kChunk);
        end = plan_valid_chunk<V>(padded + kBefore, stops, c, run.leads[0], run.kind, 0);
        if (end == 0) return;
        run.at[k++] = 0;
    }
    for (; k < kValidChunks && end <= last_start; ++k) {
        const size_t took = plan_valid_chunk<V>(in + end, stops, c, run.leads[k], run.kind, k);
        if (took == 0) break;
        run.at[k] = uint32_t(end);
        end += took;
    }
    run.at[k] = uint32_t(end);
    run.chunks = k;
    run.end = end;
}

// ---- Pass two for valid text. Within a run, every byte of input left
// after a point stands for at least a byte of output after it (a unit is
// four bytes, a sequence at most four), so a store may spill as far past
// its own units as the run's input goes on past its characters.

// `n` units of the register `u` at `out`; a whole store when `whole`.
template <class V>
ICV_DECODE_INLINE void put_register_units(typename V::reg u, size_t n, unsigned char *out, bool whole) {
    if (whole || n == V::kBytes / kUnit) {
        V::store(out, u);
        return;
    }
    constexpr size_t kHalfUnits = 16 / kUnit;
    if (V::kHalves == 2 && n >= kHalfUnits) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), V::half(u, 0));
        put_units(V::half(u, 1), unsigned(n - kHalfUnits), out + 16, false);
    } else {
        put_units(V::half(u, 0), unsigned(n), out, false);
    }
}

// The units of the three-byte sequences starting at `at`, four a half.
template <class V>
ICV_DECODE_INLINE typename V::reg three_byte_units(const unsigned char *at) {
    const typename V::reg x = V::shuffle(V::twelves(at), V::table(kThreeLanes.gather));
    const typename V::reg sums = V::madd(V::maddubs(x, V::table(kLanes.weights)), V::table(kLanes.pairs));
    return V::shuffle(V::sub32(sums, V::splat32(kThreeLanes.markers)), V::table(kUnitOrder));
}

// Chunks of three-byte sequences only, `chars` of them, at `p`; their units
// at out + o. `after`: the run's input from the first chunk's start to its
// end. Whole registers throughout when the run goes on far enough past the
// characters to cover the last one's spill and its loads (the run's reach
// holds 16 bytes past its end); else whole registers first and the last
// characters four at a time, so that no load reaches further than 16 bytes
// from the last one's lead.
template <class V>
ICV_DECODE_INLINE void decode_three_only(const unsigned char *p, size_t chars, size_t after, unsigned char *out,
                                         size_t &o) {
    constexpr size_t kStep = 4 * V::kHalves;  // characters a step: a register of units
    constexpr size_t kWholeAfter = 16 + kUnit * (kStep - 1);
    size_t c = 0;
    if (after >= 3 * chars + kWholeAfter) {
        for (; c < chars; c += kStep) V::store(out + o + kUnit * c, three_byte_units<V>(p + 3 * c));
        o += kUnit * chars;
        return;
    }
    for (; c + kStep <= chars; c += kStep, o += kUnit * kStep) V::store(out + o, three_byte_units<V>(p + 3 * c));
    for (; c < chars; c += 4) {
        const size_t n = chars - c < 4 ? chars - c : 4;
        // The spill is less than a store; the run's input after these
        // characters covers it where there are 16 bytes of it.
        put_units(three_byte_units<sse_set>(p + 3 * c), unsigned(n), out + o, after - 3 * (c + n) >= 16);
        o += kUnit * n;
    }
}

#ifdef __AVX2__
// Half `h` of `v` in both halves of a 256-bit register.
template <class V>
ICV_DECODE_INLINE __m256i half_in_both(typename V::reg v, size_t h) {
    if constexpr (V::kHalves == 2)
        return h == 0 ? _mm256_permute4x64_epi64(v, 0x44) : _mm256_permute4x64_epi64(v, 0xEE);
    else
        return _mm256_broadcastsi128_si256(V::half(v, int(h)));
}
static_assert(sizeof(pack16_entry) == 32, "a keep's two shuffles make one 256-bit shuffle");
#endif

// A chunk of one- and two-byte sequences at `p` whose leads are `leads`:
// the value at each byte in 16-bit lanes as though a sequence began there
// (a two-byte one from each lead byte), the leads' lanes packed as words,
// eight lanes at a time. `after`: the run's input from the chunk's start to
// its end. kAllWhole: the caller knows every store's spill is covered.
template <class V, bool kAllWhole>
ICV_DECODE_INLINE void decode_up_to_two(const unsigned char *p, const uint64_t &leads, size_t after,
                                        unsigned char *out, size_t &o) {
    // The leads a byte of the mask at a time, read as bytes where it is
    // kept (the x86 kernels are little-endian).
    const unsigned char *keeps = reinterpret_cast<const unsigned char *>(&leads);
    using R = typename V::reg;
    constexpr size_t kChunk = 2 * V::kBytes, kLanes16 = V::kBytes / 2;
    constexpr size_t kLargestSpill = 8 * kUnit;  // eight units stored for as few as none
    constexpr size_t kLastByteAfter = 9;         // the lanes' characters end by byte at + 9
    // Each lane's byte sign-extended: as it is for ASCII, and its own
    // blend mask (a lead's lane takes the two-byte value); a lead's lane
    // moved up six bits lost the extension's share, 2^14, mod 2^16.
    const R markers = V::splat16(kShort.markers2 - (1 << 14));
    // The cursor goes by each group's count with its marker, the marker's
    // share taken off where the cursor is used (a constant a group), so
    // that the count is the byte the pack entry holds as it is.
    constexpr size_t kMarkerShare = kUnit * kPack16CountMarker;
    size_t marked = o;
    for (size_t r = 0; r < kChunk; r += kLanes16) {
        const R s0 = V::sext16(p + r), w1 = V::zext16(p + r + 1);
        const R v = V::blend(s0, V::sub16(V::add16(V::shl6_16(s0), w1), markers), s0);
        for (size_t h = 0; h < V::kHalves; ++h) {
            const size_t at = r + 8 * h;
            const unsigned keep = keeps[at / 8];
            const unsigned counted = kPack16.entry[keep].first[0];
            const unsigned n = counted - kPack16CountMarker;
            unsigned char *to = out + (marked - kMarkerShare * (at / 8));
            const bool whole = kAllWhole || at + kLastByteAfter + kLargestSpill <= after;
#ifdef __AVX2__
            // The half in both halves of a 256-bit register, its leads'
            // lanes packed as units by one shuffle, four a half.
            const __m256i units = _mm256_shuffle_epi8(
                half_in_both<V>(v, h), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&kPack16.entry[keep])));
            put_register_units<avx2_set>(units, n, to, whole);
#else
            const __m128i words = _mm_shuffle_epi8(V::half(v, int(h)), table128(kWordPack.entry[keep]));
            const __m128i zero = _mm_setzero_si128();
            const __m128i first = _mm_unpacklo_epi16(zero, words), second = _mm_unpackhi_epi16(zero, words);
            if (whole) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to), first);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16), second);
            } else if (n >= 4) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(to), first);
                put_units(second, n - 4, to + 16, false);
            } else {
                put_units(first, n, to, false);
            }
#endif
            marked += kUnit * counted;
        }
    }
    o = marked - kMarkerShare * (kChunk / 8);
}

// A chunk of one- to four-byte sequences at `p` of `bytes` bytes whose
// leads are `leads`: up to four characters a step by where they end (the
// wide steps of utf8_end_tables.h). `after`: the run's input from the
// chunk's start to its end; a step's store is whole where the input left
// after its characters covers its spill (less than one store): surely so
// while a window and a store's bytes of input are left at the step.
ICV_DECODE_INLINE const wide_step &step_at(uint64_t ends, size_t c) {
    return kWideEnds.step[(ends >> c) & low_bits(kEndWindow)];
}
ICV_DECODE_INLINE __m128i wide_step_units(const unsigned char *p, size_t c, const wide_step &e) {
    const size_t at = wide_step_offset(e);
    // Both tables are read as the bytes they are made of, at the step's
    // offset into each: an entry is not an index past one row of them.
    const auto gathers = reinterpret_cast<const unsigned char *>(kWideEnds.gather);
    const auto markers = reinterpret_cast<const unsigned char *>(kWideEnds.markers);
    const __m128i x = _mm_shuffle_epi8(sse_set::load(p + c), table128(gathers + at));
    const __m128i v = _mm_sub_epi32(_mm_madd_epi16(_mm_maddubs_epi16(x, table128(kLanes.weights)), table128(kLanes.pairs)),
                                    table128(markers + at));
    return _mm_shuffle_epi8(v, table128(kUnitOrder));
}

ICV_DECODE_INLINE void decode_up_to_four(const unsigned char *p, uint64_t leads, size_t bytes, size_t after,
                                         unsigned char *out, size_t &o) {
    constexpr size_t kSureReach = kEndWindow + 16;
    const uint64_t ends = leads >> 1 | uint64_t(1) << (bytes - 1);
    const size_t whole_until = after < kSureReach ? 0 : after - kSureReach < bytes ? after - kSureReach : bytes;
    size_t c = 0;
    for (; c < whole_until;) {
        const wide_step &e = step_at(ends, c);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), wide_step_units(p, c, e));
        c += wide_step_bytes(e);
        o += kUnit * wide_step_chars(e);
    }
    for (; c < bytes;) {
        const wide_step &e = step_at(ends, c);
        const __m128i u = wide_step_units(p, c, e);
        c += wide_step_bytes(e);
        put_units(u, unsigned(wide_step_chars(e)), out + o, after - c >= 16);
        o += kUnit * wide_step_chars(e);
    }
}

// A step of one- and four-byte text at `w` by its key: the units of the
// `n` characters that begin in its eight bytes at `out`, in a 32-byte store
// when `whole`, else exactly.
ICV_DECODE_INLINE void one_four_step(const unsigned char *w, unsigned key, size_t n, unsigned char *out, bool whole) {
    const unsigned char *gather = kOneFour.entry[key].shuffle;
#ifdef __AVX2__
    const __m256i x = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(sse_set::load(w)),
                                          _mm256_load_si256(reinterpret_cast<const __m256i *>(gather)));
    const __m256i v = avx2_set::madd(avx2_set::maddubs(avx2_set::and_(x, avx2_set::table(kOneFourPayload)),
                                                       avx2_set::table(kLanes.weights)),
                                     avx2_set::table(kLanes.pairs));
    put_register_units<avx2_set>(avx2_set::shuffle(v, avx2_set::table(kUnitOrder)), n, out, whole);
#else
    const __m128i x = sse_set::load(w);
    const auto units = [x](const unsigned char *half) {
        const __m128i g = _mm_and_si128(_mm_shuffle_epi8(x, table128(half)), table128(kOneFourPayload));
        const __m128i v = _mm_madd_epi16(_mm_maddubs_epi16(g, table128(kLanes.weights)), table128(kLanes.pairs));
        return _mm_shuffle_epi8(v, table128(kUnitOrder));
    };
    const __m128i first = units(gather), second = units(gather + 16);
    if (whole) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), second);
    } else if (n > 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), first);
        put_units(second, unsigned(n - 4), out + 16, false);
    } else {
        put_units(first, unsigned(n), out, false);
    }
#endif
}

// A chunk of one- and four-byte sequences alone at `p`, `bytes` long, whose
// leads are `leads`: eight bytes a step at fixed strides by the steps of
// utf8_one_four_tables.h, so that no step waits for another but for the
// output's cursor. The byte after the chunk leads the next character; the
// last step's key sees it. `after`: the run's input from the chunk's start
// to its end; a step's store is whole where the input left after its
// characters covers its spill. kAllWhole: the caller knows every one is.
template <class V, bool kAllWhole>
ICV_DECODE_INLINE void decode_one_four(const unsigned char *p, uint64_t leads, size_t bytes, size_t after,
                                       unsigned char *out, size_t &o) {
    constexpr size_t kChunk = 2 * V::kBytes, kStride = kOneFourStride;
    constexpr size_t kSpillReach = kStride + kOneFourLongest - 1 + 8 * kUnit;
    // The lead after the chunk, where the mask holds it; a whole chunk's
    // falls on bit 0, which its own first lead sets anyway.
    const uint64_t keys = leads | uint64_t(1) << (bytes & 63);
    const unsigned after_last = bytes == 64;
    for (size_t at = 0; at < kChunk; at += kStride) {
        const unsigned key = at + kStride < 64 ? unsigned(keys >> at) & unsigned(kOneFourKeys - 1)
                                               : unsigned(keys >> at) | after_last << kStride;
        const size_t n = kOneFour.chars[unsigned(leads >> at) & 0xFF];
        one_four_step(p + at, key, n, out + o, kAllWhole || at + kSpillReach <= after);
        o += kUnit * n;
    }
}

// Input from a chunk's start to its run's end past which every store of
// decode_one_four is covered: the chunk, the last step's reach past it, and
// a store.
template <class V>
constexpr size_t kOneFourAllWhole = 2 * V::kBytes + kOneFourLongest - 1 + 8 * kUnit;

// Input from a chunk's start to its run's end past which every store of
// decode_up_to_two is covered: the chunk, a lane's character past it, and
// the largest spill.
template <class V>
constexpr size_t kUpToTwoAllWhole = 2 * V::kBytes + 1 + 8 * kUnit;

// The two blocks of a chunk as pass one of the careful window would plan
// them, for the decoders of blocks.
template <class V>
ICV_DECODE_INLINE void plan_chunk_blocks(const unsigned char *p, uint64_t leads, chunk_kind kind,
                                         block_plan *plans) {
    constexpr size_t kB = V::kBytes;
    for (size_t k = 0; k < 2; ++k) {
        const uint64_t own = leads >> (k * kB) & low_bits(kB);
        const bool ascii = V::mask(V::load(p + k * kB)) == 0;
        plans[k].leads = own;
        plans[k].units = uint32_t(count_bits(own));
        plans[k].kind = ascii ? uint32_t(kAscii) : kind == kUpToFourChunk ? uint32_t(kFourForms) : 0u;
    }
}

// Chunks k to next - 1 of the run at `in`, a stretch of one kind: each
// one's units at out + o by `decode(whole, p, leads, bytes, after, o)`,
// `whole` a std::bool_constant that says whether the run's input after the
// chunk covers every store (kWholeAfter bytes of it from the chunk's start).
// The run's bounds are read once, into the stretch's own cursors; the
// chunks' starts only grow, so the whole ones come first, found from the
// stretch's end (only a run's last few chunks are not).
template <size_t kWholeAfter, class Decode>
ICV_DECODE_INLINE void decode_stretch(const unsigned char *in, const valid_run &run, size_t k, size_t next,
                                      size_t &o, Decode decode) {
    const size_t end = run.end;
    const uint32_t *at = run.at;
    const uint64_t *leads = run.leads;
    size_t whole_next = next;
    while (whole_next > k && at[whole_next - 1] + kWholeAfter > end) --whole_next;
    size_t units_end = o, j = k;
    for (; j < whole_next; ++j)
        decode(std::true_type{}, in + at[j], leads[j], at[j + 1] - at[j], end - at[j], units_end);
    for (; j < next; ++j) decode(std::false_type{}, in + at[j], leads[j], at[j + 1] - at[j], end - at[j], units_end);
    o = units_end;
}

// Pass two for valid text: the run's units at out + o; the output's end.
template <class V>
ICV_DECODE_PASS size_t decode_valid_run(const unsigned char *in, const valid_run &run, unsigned char *out,
                                        size_t o) {
    constexpr size_t kB = V::kBytes;
    // A stretch of chunks of one kind goes by one loop.
    size_t k = 0, next;
    for (size_t window = 0; window < run.chunks; window += 64) {
        for (uint64_t ends = stretch_ends(run, window); ends; ends &= ends - 1, k = next) {
            next = window + size_t(__builtin_ctzll(ends)) + 1;
            const chunk_kind kind = run.kind[k];
            const unsigned char *p = in + run.at[k];
            const size_t bytes = run.at[next] - run.at[k];
            const size_t after = run.end - run.at[k];
            switch (kind) {
            case kAsciiChunk:
                for (size_t b = 0; b < bytes; b += kB, o += kUnit * kB) V::widen(p + b, out + o);
                break;
            case kUpToTwoChunk:
                decode_stretch<kUpToTwoAllWhole<V>>(
                    in, run, k, next, o, [out](auto whole, const unsigned char *q, const uint64_t &leads, size_t,
                                              size_t after, size_t &u) {
                        decode_up_to_two<V, decltype(whole)::value>(q, leads, after, out, u);
                    });
                break;
            case kThreeOnlyChunk:
                decode_three_only<V>(p, bytes / 3, after, out, o);
                break;
            case kUpToFourChunk:
                for (size_t j = k; j < next; ++j) {
                    const size_t from = run.at[j], to = run.at[j + 1];
                    decode_up_to_four(in + from, run.leads[j], to - from, run.end - from, out, o);
                }
                break;
            case kOneFourChunk:
                decode_stretch<kOneFourAllWhole<V>>(
                    in, run, k, next, o, [out](auto whole, const unsigned char *q, uint64_t leads, size_t bytes,
                                              size_t after, size_t &u) {
                        decode_one_four<V, decltype(whole)::value>(q, leads, bytes, after, out, u);
                    });
                break;
            default:
                for (size_t j = k; j < next; ++j) {
                    const unsigned char *q = in + run.at[j];
                    const size_t to = run.at[j + 1], chunk_bytes = to - run.at[j];
                    block_plan plans[2];
                    plan_chunk_blocks<V>(q, run.leads[j], kind, plans);
                    const size_t whole_until = o + kUnit * (plans[0].units + plans[1].units) + (run.end - to);
                    if (kind == kUpToThreeChunk && chunk_bytes > 2 * size_t(plans[0].units + plans[1].units)) {
                        // More than two bytes a character: by their ends.
                        decode_by_ends<V>(q, plans[0], plans[1], chunk_bytes, out, o, whole_until);
                    } else if (kind == kUpToThreeChunk) {
                        decode_block<V, true>(q, plans[0], out, o, whole_until);
                        decode_block<V, true>(q + kB, plans[1], out, o, whole_until);
                    } else {
                        decode_block<V>(q, plans[0], out, o, whole_until);
                        decode_block<V>(q + kB, plans[1], out, o, whole_until);
                    }
                }
            }
        }
    }
    return o;
}

}  // namespace
}  // namespace icv

// The run over valid text with five- and six-byte forms, for the chunks
// the valid run refuses only for those.
#include "utf8_long_run.h"

namespace icv {
namespace {

constexpr size_t kWindowBlocks = 16;

struct window_plan {
    size_t blocks;  // planned, the last one cut when `cut`
    size_t units;   // in all of them
    size_t end;     // bytes taken from the window's start
    bool cut;
};

// Pass one over a window at `p`, `avail` bytes readable (at least a
// block's reach). Blocks stand at fixed steps, so that none waits for the
// one before it: a block's leads are its own bytes that are no
// continuation; the tails of its last sequences reach into the next block,
// which takes them as its carry.
template <class V>
ICV_DECODE_PASS window_plan plan_window(const unsigned char *p, size_t avail, unsigned stops, size_t room_units,
                                        block_plan *plans) {
    constexpr size_t kReach = block_reach<V>();
    window_plan w{0, 0, 0, false};
    uint64_t carry = 0;
    for (size_t at = 0; w.blocks < kWindowBlocks && avail - at >= kReach; at += V::kBytes) {
        block_plan &plan = plans[w.blocks++];
        plan_block<V>(p + at, stops, room_units - w.units, carry, plan);
        w.units += plan.units;
        w.end = at + plan.read;
        if (plan.kind & kCut) {
            w.cut = true;
            break;
        }
    }
    return w;
}

// Pass two: the planned blocks' units at out + o.
template <class V>
ICV_DECODE_PASS void decode_window(const unsigned char *p, const block_plan *plans, size_t blocks, unsigned char *out,
                                   size_t o, size_t whole_until) {
    for (size_t k = 0; k < blocks; ++k) decode_block<V>(p + k * V::kBytes, plans[k], out, o, whole_until);
}

// ---- The input's last bytes, too few for valid runs on the input itself
// (a run's chunk reads 16 bytes past it), and a call's whole input when it
// is that short: copied behind zeros into a buffer of a run's reach,
// planned as a valid run there and decoded into a buffer of units, of which
// the input's own are copied out exactly. Zeros are ASCII and continue no
// sequence, so that the run refuses a sequence the input's end cuts, and
// past that end each zero is one unit; the bytes before a run's start end
// their sequences, so zeros stand for them too. What the run refuses, the
// windows take.

// `n` bytes from `from` to `to` by loads and stores of V's blocks, the last
// one ending at the end and overlapping those before; fewer than a block's
// bytes by halves of 16, 8 and 4 bytes likewise, or one to three bytes.
template <class V>
ICV_DECODE_INLINE void copy_exactly(unsigned char *to, const unsigned char *from, size_t n) {
    const auto halves = [&](auto load, auto store, size_t w) {
        store(to, load(from));
        store(to + n - w, load(from + n - w));
    };
    if (n >= V::kBytes) {
        for (size_t k = 0; k + V::kBytes < n; k += V::kBytes) V::store(to + k, V::load(from + k));
        V::store(to + n - V::kBytes, V::load(from + n - V::kBytes));
    } else if (V::kBytes > 16 && n >= 16) {
        halves([](const unsigned char *p) { return sse_set::load(p); },
               [](unsigned char *p, __m128i v) { sse_set::store(p, v); }, 16);
    } else if (n >= 8) {
        halves([](const unsigned char *p) { uint64_t v; memcpy(&v, p, 8); return v; },
               [](unsigned char *p, uint64_t v) { memcpy(p, &v, 8); }, 8);
    } else if (n >= 4) {
        halves([](const unsigned char *p) { uint32_t v; memcpy(&v, p, 4); return v; },
               [](unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }, 4);
    } else if (n != 0) {
        const unsigned char a = from[0], b = from[n / 2], c = from[n - 1];
        to[0] = a;
        to[n / 2] = b;
        to[n - 1] = c;
    }
}

// Input of up to this many bytes goes by the padded run: two chunks'; and
// of at least this many, a block's (fewer cost the tail's reader less).
template <class V>
constexpr size_t kPaddedMost = 4 * V::kBytes;
template <class V>
constexpr size_t kPaddedLeast = V::kBytes;

// The `rest` (1 to kPaddedMost) bytes at `in`, at the end of the input,
// whose units all fit at `out`: what the padded run takes of them.
template <class V, bool kStops>
ICV_DECODE_PASS decode_progress decode_padded_tail(const unsigned char *in, size_t rest, unsigned char *out,
                                                   unsigned stops) {
    constexpr size_t kChunk = 2 * V::kBytes, kMost = kPaddedMost<V>, kReach = kChunk + 16;
    // Chunks start before `rest`, each with its reach after it.
    constexpr size_t kAvail = kMost - 1 + kReach;
    alignas(32) unsigned char padded[kBytesBefore + kAvail] = {};
    copy_exactly<V>(padded + kBytesBefore, in, rest);
    valid_run run;
    plan_valid_run<V, kStops>(padded + kBytesBefore, rest - 1 + kReach, false, stops, kAvail, run);
    if (run.chunks == 0) return {0, 0};
    alignas(32) unsigned char units[kUnit * (kMost + kChunk)];
    const size_t o = decode_valid_run<V>(padded + kBytesBefore, run, units, 0);
    if (run.end <= rest) {
        copy_exactly<V>(out, units, o);
        return {run.end, o};
    }
    const size_t written = o - kUnit * (run.end - rest);
    copy_exactly<V>(out, units, written);
    return {rest, written};
}

// Blocks of set V from in + i while the input holds a whole block's reach:
// advances i and o; false when a block was cut (the call ends there). With
// kPaddedTail, the last kPaddedMost bytes or fewer are first offered to the
// padded run, once.
template <class V, bool kPaddedTail>
ICV_DECODE_INLINE bool decode_windows(const unsigned char *in, size_t length, unsigned char *out, size_t room,
                                      unsigned stops, size_t &i, size_t &o) {
    constexpr size_t kReach = block_reach<V>();
    block_plan plans[kWindowBlocks];
    valid_run run;
    long_run long_forms;
    long_forms.whole = false;
    bool tail_offered = !kPaddedTail;
    for (;;) {
        if (!tail_offered && length - i <= kPaddedMost<V> && (room - o) / kUnit >= length - i) {
            tail_offered = true;
            // Blocks of ASCII go straight, not through the buffers; fewer
            // bytes than a block cost the tail's reader less.
            ascii_run<V>(in, length, out, room, stops, i, o);
            if (length - i >= kPaddedLeast<V>) {
                const decode_progress p = stops ? decode_padded_tail<V, true>(in + i, length - i, out + o, stops)
                                                : decode_padded_tail<V, false>(in + i, length - i, out + o, 0);
                i += p.read;
                o += p.written;
            }
        }
        if (length - i < kReach) break;
        // After a whole long-form run, the next begins at once; if it takes
        // nothing, the valid runs have their turn.
        const bool after_long_run = long_forms.whole;
        if (!after_long_run) {
            ascii_run<V>(in, length, out, room, stops, i, o);
            if (stops)
                plan_valid_run<V, true>(in + i, length - i, i < kBytesBefore, stops, (room - o) / kUnit, run);
            else
                plan_valid_run<V, false>(in + i, length - i, i < kBytesBefore, stops, (room - o) / kUnit, run);
            if (run.chunks) {
                o = decode_valid_run<V>(in + i, run, out, o);
                i += run.end;
                continue;
            }
        }
        plan_long_run<V>(in + i, length - i, stops, (room - o) / kUnit, long_forms);
        if (long_forms.end) {
            o = decode_long_run<V>(in + i, long_forms, out, o);
            i += long_forms.end;
            if (long_forms.end) continue;
        }
        if (after_long_run) continue;
        if (length - i < kReach) break;
        const window_plan w = plan_window<V>(in + i, length - i, stops, (room - o) / kUnit, plans);
        decode_window<V>(in + i, plans, w.blocks, out, o, o + w.units * kUnit);
        i += w.end;
        o += w.units * kUnit;
        if (w.cut) return false;
    }
    return true;
}

ICV_DECODE_INLINE bool is_stop(unsigned char b, unsigned stops) {
    return ((stops & kStopAtI) && b == 'I') || ((stops & kStopAtN) && b == 'N');
}

// The last bytes, too few for a block: sequences of up to four bytes by
// the lean reader while four bytes are left, and from the first it does
// not take (one of five or six bytes, or one the loop decides) by the
// rules' own reader.
ICV_DECODE_INLINE void decode_tail(const unsigned char *in, size_t length, unsigned char *out, size_t room,
                                   unsigned stops, size_t &i, size_t &o) {
    while (length - i >= sizeof(uint32_t) && room - o >= kUnit && !is_stop(in[i], stops)) {
        uint32_t v = in[i];
        const size_t n = v <= kLargestOfLength[1] ? 1 : read_lean_sequence(in + i, first_four_bytes(in + i), v);
        if (n == 0) break;
        store_unit_be(v, out + o);
        i += n;
        o += kUnit;
    }
    while (i < length && room - o >= kUnit && !is_stop(in[i], stops)) {
        const utf8_sequence q = read_utf8_sequence(in + i, length - i);
        if (q.kind != sequence_kind::legal) return;
        store_unit_be(q.value, out + o);
        i += q.length;
        o += kUnit;
    }
}

// Blocks of each set in turn, widest first (whose valid runs take the
// input's last bytes too, padded), then the tail.
template <class Widest, class... Narrower>
ICV_DECODE_INLINE decode_progress decode_blocks(const unsigned char *in, size_t length, unsigned char *out, size_t room,
                                              unsigned stops) {
    size_t i = 0, o = 0;
    const bool on = decode_windows<Widest, true>(in, length, out, room, stops, i, o) &&
                    (decode_windows<Narrower, false>(in, length, out, room, stops, i, o) && ...);
    if (on) decode_tail(in, length, out, room, stops, i, o);
    return {i, o};
}

// The blocks out of line, with the frame their buffers and plans take:
// for input the short entry is not offered, and for what it leaves.
template <class... Sets>
ICV_DECODE_PASS decode_progress decode_blocks_apart(const unsigned char *in, size_t length, unsigned char *out,
                                                    size_t room, unsigned stops) {
    return decode_blocks<Sets...>(in, length, out, room, stops);
}

// What the blocks take of the input after the short entry's `p`, added to
// it: whole sequences end where the entry stopped, as before an input's
// start. Six arguments, so that the entry hands over to it by a jump.
template <class... Sets>
ICV_DECODE_PASS decode_progress decode_blocks_after(const unsigned char *in, size_t length, unsigned char *out,
                                                    size_t room, decode_progress p) {
    const decode_progress q =
        decode_blocks_apart<Sets...>(in + p.read, length - p.read, out + p.written, room - p.written, 0);
    return {p.read + q.read, p.written + q.written};
}

// The short entry's readers, by the input's length.
enum class short_reader { tiny, segment, wide };

// Short input without stops whose units all fit, by the short entry's
// reader `kReader` first, and what that leaves by the blocks.
template <short_reader kReader, class... Sets>
ICV_DECODE_PASS decode_progress decode_short_first(const unsigned char *in, size_t length, unsigned char *out,
                                                   size_t room) {
    const decode_progress p = kReader == short_reader::tiny      ? decode_short_tiny(in, length, out)
                              : kReader == short_reader::segment ? decode_short_segment(in, length, out)
                                                                 : decode_short_wide(in, length, out);
    if (p.read == length) return p;
    return decode_blocks_after<Sets...>(in, length, out, room, p);
}

// The kernel: short input by the short entry, the rest by the blocks. Each
// is out of line, so that the entry only chooses and jumps, and a short
// call builds no frame of the blocks'.
template <class... Sets>
ICV_DECODE_INLINE decode_progress decode_with_sets(const unsigned char *in, size_t length, unsigned char *out,
                                                   size_t room, unsigned stops) {
    if (!stops && length - kShortLeast <= kShortMost - kShortLeast && room / kUnit >= length) {
        if (length < kShortWideFrom) return decode_short_first<short_reader::tiny, Sets...>(in, length, out, room);
        if (length <= kSegment) return decode_short_first<short_reader::segment, Sets...>(in, length, out, room);
        return decode_short_first<short_reader::wide, Sets...>(in, length, out, room);
    }
    return decode_blocks_apart<Sets...>(in, length, out, room, stops);
}

}  // namespace
}  // namespace icv
