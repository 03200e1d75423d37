// avx512.cpp - the bulk kernel for AVX-512 (F, BW, VL, CD, VBMI, VBMI2):
// blocks of sixteen characters in 512-bit registers. A block of one length
// class takes a fixed or table-driven byte gather; a mixed block of one to
// four bytes is encoded lane by lane and its output bytes are gathered by a
// byte compress; a block with five- or six-byte characters is encoded in
// 64-bit lanes. Stores are exact (byte-masked) wherever nothing later covers
// their scratch. Compiled with those -mavx512 options; runs only when the
// loader chose it or a test asked for it on a capable processor.

#include <immintrin.h>

#include <initializer_list>

#include "generic/compact_table.h"
#include "generic/plain_chars.h"

#define ICV_INLINE inline __attribute__((always_inline))

namespace icv {
namespace {

constexpr size_t kLanes = 16;
constexpr size_t kAsciiStep = 4 * kLanes;

// Byte k of the 48 that sixteen three-byte characters give comes from
// byte k % 3 of lane k / 3.
constexpr unsigned char three_byte_source(unsigned k) {
    return static_cast<unsigned char>(k < 48 ? 4 * (k / 3) + k % 3 : 0);
}

#define ICV_T4(k) three_byte_source(k), three_byte_source(k + 1), three_byte_source(k + 2), three_byte_source(k + 3)
alignas(64) constexpr unsigned char kThreeByteSources[64] = {
    ICV_T4(0),  ICV_T4(4),  ICV_T4(8),  ICV_T4(12), ICV_T4(16), ICV_T4(20), ICV_T4(24), ICV_T4(28),
    ICV_T4(32), ICV_T4(36), ICV_T4(40), ICV_T4(44), ICV_T4(48), ICV_T4(52), ICV_T4(56), ICV_T4(60)};
#undef ICV_T4

// Per byte order, the shuffle that turns each 4-byte unit into a native
// value: a byte swap for big-endian input, the identity for little-endian.
constexpr unsigned char byte_order_source(unsigned k, bool little) {
    return static_cast<unsigned char>(little ? k % 16 : (k % 16) / 4 * 4 + 3 - k % 4);
}
struct byte_order_table {
    alignas(64) unsigned char shuffle[2][64];
};
constexpr byte_order_table make_byte_order_table() {
    byte_order_table t{};
    for (unsigned k = 0; k < 64; ++k) {
        t.shuffle[0][k] = byte_order_source(k, false);
        t.shuffle[1][k] = byte_order_source(k, true);
    }
    return t;
}
constexpr byte_order_table kByteOrderTable = make_byte_order_table();
constexpr const unsigned char (&kByteOrder)[2][64] = kByteOrderTable.shuffle;

__m512i splat(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }

struct lane_constants {
    __m512i order, stop_i, stop_n, three_bytes;
    __m512i above_ascii = splat(0x7F), above_2 = splat(0x7FF), above_3 = splat(0xFFFF),
            not_ascii = splat(0xFFFFFF80), beyond_4 = splat(0xFFE00000),
            surrogate_mask = splat(0xFFFFF800), surrogate = splat(0xD800), one = splat(1),
            nonchar = splat(0xFFFF), below_surrogates = splat(0xD800 / 0x800 - 1),
            low6 = splat(0x3F), low6_at1 = splat(0x3F00), low6_at2 = splat(0x3F0000),
            low6_at3 = splat(0x3F000000), marks2 = splat(0x80C0), marks3 = splat(0x8080E0),
            marks4 = splat(0x808080F0), keep1 = splat(0xFF), keep2 = splat(0xFFFF),
            keep3 = splat(0xFFFFFF), keep4 = splat(0xFFFFFFFF);

    lane_constants(bool little, unsigned stops)
        : order(_mm512_load_si512(kByteOrder[little])),
          stop_i(splat(stops & kStopAtI ? 'I' : 0xFFFFFFFFu)),
          stop_n(splat(stops & kStopAtN ? 'N' : 0xFFFFFFFFu)),
          three_bytes(_mm512_load_si512(kThreeByteSources)) {
        // Hidden from the optimiser, which would otherwise rebuild each
        // from immediates inside the loop on every block.
        for (__m512i *k : {&order, &stop_i, &stop_n, &three_bytes, &above_ascii, &above_2,
                           &above_3, &not_ascii, &beyond_4, &surrogate_mask, &surrogate, &one,
                           &nonchar, &below_surrogates, &low6, &low6_at1, &low6_at2, &low6_at3,
                           &marks2, &marks3, &marks4, &keep1, &keep2, &keep3, &keep4})
            __asm__("" : "+v"(*k));
    }
};

ICV_INLINE __m512i load_native(const unsigned char *p, const lane_constants &c) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), c.order);
}

// Whether every lane is legal, needs at most 4 bytes and is no stop
// candidate. Text below U+D800 needs no closer look.
ICV_INLINE bool stop_candidates(__m512i v, const lane_constants &c) {
    return (_mm512_cmpeq_epi32_mask(v, c.stop_i) | _mm512_cmpeq_epi32_mask(v, c.stop_n)) != 0;
}

template <bool kStops>
ICV_INLINE bool block_plain(__m512i v, const lane_constants &c) {
    if (kStops && stop_candidates(v, c)) return false;
    if (!_mm512_cmpgt_epi32_mask(_mm512_srli_epi32(v, 11), c.below_surrogates)) return true;
    return !(_mm512_test_epi32_mask(v, c.beyond_4) |
             _mm512_cmpeq_epi32_mask(_mm512_and_si512(v, c.surrogate_mask), c.surrogate) |
             _mm512_cmpeq_epi32_mask(_mm512_or_si512(v, c.one), c.nonchar));
}

ICV_INLINE __mmask64 low_bytes(size_t n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }

// Lanes as UTF-8 in memory order from each lane's start; the four-byte
// layout d c b a shifted down by one or two bytes is the three- or
// two-byte one, since the groups above are zero there.
ICV_INLINE __m512i encode_lanes(__m512i v, __mmask16 m2, __mmask16 m3, __mmask16 m4,
                                const lane_constants &c) {
    const __m512i base = _mm512_or_si512(
        _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi32(v, 24), c.low6_at3),
                        _mm512_and_si512(_mm512_slli_epi32(v, 10), c.low6_at2)),
        _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 4), c.low6_at1), _mm512_srli_epi32(v, 18)));
    __m512i t = _mm512_mask_or_epi32(v, m2, _mm512_srli_epi32(base, 16), c.marks2);
    t = _mm512_mask_or_epi32(t, m3, _mm512_srli_epi32(base, 8), c.marks3);
    return _mm512_mask_or_epi32(t, m4, base, c.marks4);
}

// Lanes below 0x800 as UTF-8 in their low 16 bits.
ICV_INLINE __m512i two_byte_lanes(__m512i v, __mmask16 m2, const lane_constants &c) {
    const __m512i pair = _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(v, 6), _mm512_slli_epi32(_mm512_and_si512(v, c.low6), 8)),
        c.marks2);
    return _mm512_mask_mov_epi32(v, m2, pair);
}

// Lanes from 0x800 to 0xFFFF as UTF-8 in their low 24 bits.
ICV_INLINE __m512i three_byte_lanes(__m512i v, const lane_constants &c) {
    return _mm512_or_si512(
        _mm512_or_si512(_mm512_srli_epi32(v, 12), _mm512_and_si512(_mm512_slli_epi32(v, 2), c.low6_at1)),
        _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi32(v, 16), c.low6_at2), c.marks3));
}

// Which bytes of the encoded lanes are output: byte 0 always, byte k when
// the character needs more than k bytes.
ICV_INLINE __mmask64 output_bytes(__mmask16 m2, __mmask16 m3, __mmask16 m4, const lane_constants &c) {
    __m512i keep = _mm512_mask_mov_epi32(c.keep1, m2, c.keep2);
    keep = _mm512_mask_mov_epi32(keep, m3, c.keep3);
    return _mm512_movepi8_mask(_mm512_mask_mov_epi32(keep, m4, c.keep4));
}

ICV_INLINE __m128i load_entry(const compact_entry &e) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(e.shuffle));
}

// Characters of any length, eight at a time in 64-bit lanes. A lane's
// UTF-8 bytes are gathered from its value by a multishift whose control
// depends on the length: byte j takes the 8 bits at 6 * (length - 1 - j),
// then the trailing bytes are cut to 6 bits and the markers are set.
constexpr unsigned char length_by_leading_zeros(unsigned lz) {
    // lz of a 64-bit lane holding a value below 2^31; lz 64 (value 0) wraps to 0.
    const unsigned bits = lz == 0 ? 0 : 64 - lz;
    return kUtf8LengthByBits[bits > 31 ? 31 : bits];
}

struct long_tables {
    alignas(64) unsigned char length_by_lz[64];
    alignas(64) uint64_t control[8], payload[8], marks[8], keep[8];
};

constexpr long_tables make_long_tables() {
    long_tables t{};
    for (unsigned lz = 0; lz < 64; ++lz) t.length_by_lz[lz] = length_by_leading_zeros(lz);
    for (unsigned len = 1; len <= 6; ++len) {
        for (unsigned j = 0; j < len; ++j) {
            t.control[len] |= uint64_t(6 * (len - 1 - j)) << (8 * j);
            t.payload[len] |= uint64_t(j == 0 ? 0xFF : 0x3F) << (8 * j);
            t.marks[len] |= uint64_t(j == 0 ? kUtf8Lead[len] : 0x80) << (8 * j);
            t.keep[len] |= uint64_t(0xFF) << (8 * j);
        }
    }
    return t;
}

constexpr long_tables kLong = make_long_tables();

// Whether every lane is legal and no stop candidate, whatever its length.
template <bool kStops>
ICV_INLINE bool block_legal(__m512i v, const lane_constants &c) {
    if (kStops && stop_candidates(v, c)) return false;
    return !(_mm512_cmplt_epi32_mask(v, _mm512_setzero_si512()) |  // above 0x7FFFFFFF
             _mm512_cmpeq_epi32_mask(_mm512_and_si512(v, c.surrogate_mask), c.surrogate) |
             _mm512_cmpeq_epi32_mask(_mm512_or_si512(v, c.one), c.nonchar));
}

// Eight characters in 64-bit lanes: their bytes packed at the start of the
// result, and which of the 64 bytes are output.
ICV_INLINE __m512i encode_eight(__m256i half, __mmask64 &keep) {
    const __m512i q = _mm512_cvtepu32_epi64(half);
    const __m512i length = _mm512_and_si512(
        _mm512_permutexvar_epi8(_mm512_lzcnt_epi64(q), _mm512_load_si512(kLong.length_by_lz)),
        _mm512_set1_epi64(0xFF));
    const __m512i control = _mm512_permutexvar_epi64(length, _mm512_load_si512(kLong.control));
    const __m512i payload = _mm512_and_si512(_mm512_multishift_epi64_epi8(control, q),
                                             _mm512_permutexvar_epi64(length, _mm512_load_si512(kLong.payload)));
    const __m512i bytes = _mm512_or_si512(payload, _mm512_permutexvar_epi64(length, _mm512_load_si512(kLong.marks)));
    keep = _mm512_movepi8_mask(_mm512_permutexvar_epi64(length, _mm512_load_si512(kLong.keep)));
    return _mm512_maskz_compress_epi8(keep, bytes);
}

// A legal block with some lanes of five or six bytes. Returns its length,
// or 0 (nothing written) when it does not fit the room.
ICV_INLINE size_t encode_long_block(__m512i v, unsigned char *out, size_t room) {
    __mmask64 keep_lo, keep_hi;
    const __m512i lo = encode_eight(_mm512_castsi512_si256(v), keep_lo);
    const __m512i hi = encode_eight(_mm512_extracti64x4_epi64(v, 1), keep_hi);
    const size_t n_lo = size_t(__builtin_popcountll(keep_lo)), n_hi = size_t(__builtin_popcountll(keep_hi));
    if (n_lo + n_hi > room) return 0;
    _mm512_mask_storeu_epi8(out, low_bytes(n_lo), lo);
    _mm512_mask_storeu_epi8(out + n_lo, low_bytes(n_hi), hi);
    return n_lo + n_hi;
}

// Plain ASCII sixty-four characters at a time, after an all-ASCII block.
// Returns the characters (and so bytes) written.
template <bool kStops>
ICV_INLINE size_t ascii_run(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                            const lane_constants &c) {
    size_t i = 0;
    while (units - i >= kAsciiStep && room - i >= kAsciiStep) {
        const unsigned char *p = in + i * kUnit;
        const __m512i a = load_native(p, c), b = load_native(p + 64, c),
                      d = load_native(p + 128, c), e = load_native(p + 192, c);
        const __m512i any = _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(d, e));
        if (_mm512_test_epi32_mask(any, c.not_ascii)) break;
        if (kStops && !(block_plain<true>(a, c) && block_plain<true>(b, c) &&
                        block_plain<true>(d, c) && block_plain<true>(e, c)))
            break;
        unsigned char *o = out + i;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm512_cvtepi32_epi8(a));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16), _mm512_cvtepi32_epi8(b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 32), _mm512_cvtepi32_epi8(d));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 48), _mm512_cvtepi32_epi8(e));
        i += kAsciiStep;
    }
    return i;
}

// Two blocks at a time while every lane is below 0x800 and some is not
// ASCII: four table shuffles of eight 16-bit lanes, four stores of which
// each but the last is covered by the next. Returns characters and bytes.
template <bool kStops>
ICV_INLINE bulk_progress pair_run(const unsigned char *in, size_t units, unsigned char *out,
                                  size_t room, const lane_constants &c) {
    size_t i = 0, written = 0;
    while (units - i >= 2 * kLanes) {
        const unsigned char *p = in + i * kUnit;
        const __m512i v0 = load_native(p, c), v1 = load_native(p + 64, c);
        if (_mm512_cmpgt_epu32_mask(v0, c.above_2) | _mm512_cmpgt_epu32_mask(v1, c.above_2)) break;
        if (kStops && (stop_candidates(v0, c) || stop_candidates(v1, c))) break;
        const unsigned m0 = _mm512_cmpgt_epi32_mask(v0, c.above_ascii),
                       m1 = _mm512_cmpgt_epi32_mask(v1, c.above_ascii);
        if ((m0 | m1) == 0) break;  // ASCII: the wide ASCII run does better
        const compact_entry &e0 = kPairs.entry[m0 & 0xFF], &e1 = kPairs.entry[m0 >> 8],
                            &e2 = kPairs.entry[m1 & 0xFF], &e3 = kPairs.entry[m1 >> 8];
        const size_t l0 = e0.length, l01 = l0 + e1.length, l012 = l01 + e2.length,
                     length = l012 + e3.length;
        if (length > room - written) break;
        const __m512i words = _mm512_inserti64x4(
            _mm512_castsi256_si512(_mm512_cvtepi32_epi16(two_byte_lanes(v0, __mmask16(m0), c))),
            _mm512_cvtepi32_epi16(two_byte_lanes(v1, __mmask16(m1), c)), 1);
        __m512i shuffle = _mm512_castsi128_si512(load_entry(e0));
        shuffle = _mm512_inserti32x4(shuffle, load_entry(e1), 1);
        shuffle = _mm512_inserti32x4(shuffle, load_entry(e2), 2);
        shuffle = _mm512_inserti32x4(shuffle, load_entry(e3), 3);
        const __m512i packed = _mm512_shuffle_epi8(words, shuffle);
        unsigned char *o = out + written;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm512_castsi512_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + l0), _mm512_extracti32x4_epi32(packed, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + l01), _mm512_extracti32x4_epi32(packed, 2));
        _mm_mask_storeu_epi8(o + l012, __mmask16((1u << e3.length) - 1), _mm512_extracti32x4_epi32(packed, 3));
        i += 2 * kLanes;
        written += length;
    }
    return {i, written};
}

template <bool kStops>
bulk_progress convert_blocks(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                             bool little, unsigned stops) {
    const lane_constants c(little, stops);
    size_t i = 0, written = 0;
    unsigned ascii_streak = 0;
    while (units - i >= kLanes) {
        const __m512i v = load_native(in + i * kUnit, c);
        // Every lane at most 0x7FF (unsigned): legal by range, one or two
        // bytes, eight 16-bit lanes per table shuffle.
        const __mmask16 m3 = _mm512_cmpgt_epu32_mask(v, c.above_2);
        if (m3 == 0 && !(kStops && stop_candidates(v, c))) {
            const __mmask16 m2 = _mm512_cmpgt_epi32_mask(v, c.above_ascii);
            const compact_entry &a = kPairs.entry[m2 & 0xFF], &b = kPairs.entry[m2 >> 8];
            const size_t length = size_t(a.length) + b.length;
            if (length > room - written) break;
            const __m256i packed = _mm256_shuffle_epi8(
                _mm512_cvtepi32_epi16(two_byte_lanes(v, m2, c)),
                _mm256_inserti128_si256(_mm256_castsi128_si256(load_entry(a)), load_entry(b), 1));
            // The first store's scratch lies where the second writes.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written), _mm256_castsi256_si128(packed));
            _mm_mask_storeu_epi8(out + written + a.length, __mmask16((1u << b.length) - 1),
                                 _mm256_extracti128_si256(packed, 1));
            i += kLanes;
            written += length;
            // Two ASCII blocks in a row: try the wide ASCII run. Counted
            // without a branch, which text of mixed lengths would mispredict.
            ascii_streak = (ascii_streak + 1) & (0u - unsigned(m2 == 0));
            if (m2 != 0) {
                const bulk_progress run = pair_run<kStops>(in + i * kUnit, units - i, out + written,
                                                           room - written, c);
                i += run.units;
                written += run.bytes;
            } else if (ascii_streak >= 2) {
                const size_t run = ascii_run<kStops>(in + i * kUnit, units - i, out + written, room - written, c);
                i += run;
                written += run;
                ascii_streak = 0;
            }
            continue;
        }
        ascii_streak = 0;
        if (!block_plain<kStops>(v, c)) {
            if (block_legal<kStops>(v, c)) {  // some lanes need five or six bytes
                const size_t length = encode_long_block(v, out + written, room - written);
                if (length == 0) break;
                i += kLanes;
                written += length;
                continue;
            }
            const bulk_progress p = convert_plain_chars(in + i * kUnit, kLanes, out + written,
                                                        room - written, little, stops);
            i += p.units;
            written += p.bytes;
            if (p.units < kLanes) return {i, written};
            continue;
        }
        const __mmask16 m2 = _mm512_cmpgt_epi32_mask(v, c.above_ascii);
        const __mmask16 m4 = _mm512_cmpgt_epi32_mask(v, c.above_3);
        if (m3 == 0xFFFF && m4 == 0) {  // all three bytes: a fixed gather, 48 bytes
            if (room - written < 3 * kLanes) break;
            const __m512i packed = _mm512_permutexvar_epi8(c.three_bytes, three_byte_lanes(v, c));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + written), _mm512_castsi512_si256(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written + 32), _mm512_extracti32x4_epi32(packed, 2));
            i += kLanes;
            written += 3 * kLanes;
            continue;
        }
        const __mmask64 keep = output_bytes(m2, m3, m4, c);
        const size_t length = size_t(__builtin_popcountll(keep));
        if (length > room - written) break;
        const __m512i packed = _mm512_maskz_compress_epi8(keep, encode_lanes(v, m2, m3, m4, c));
        _mm512_mask_storeu_epi8(out + written, low_bytes(length), packed);
        i += kLanes;
        written += length;
    }
    const bulk_progress tail = convert_plain_chars(in + i * kUnit, units - i, out + written,
                                                   room - written, little, stops);
    return {i + tail.units, written + tail.bytes};
}

}  // namespace

bulk_progress bulk_avx512(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                          bool little, unsigned stops) {
    return stops ? convert_blocks<true>(in, units, out, room, little, stops)
                 : convert_blocks<false>(in, units, out, room, little, stops);
}

}  // namespace icv
