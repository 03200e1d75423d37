// avx512.cpp - the bulk kernel for AVX-512 (F, BW, VL, CD, VBMI, VBMI2):
// blocks of sixteen characters in 512-bit registers. A block of one length
// class takes a fixed or table-driven byte gather; a mixed block of one to
// four bytes is encoded lane by lane and its output bytes are gathered by a
// byte compress; a block with five- or six-byte characters is encoded in
// 64-bit lanes, all by the rules and forms of utf8_char.h. Stores are
// exact (byte-masked) wherever nothing later covers their scratch, and
// nothing is set up per call but the byte-order shuffle and the stops.
// Compiled with those -mavx512 options; runs only when the loader chose it
// or a test asked for it on a capable processor.

#include <immintrin.h>

#include "generic/compact_table.h"
#include "generic/plain_chars.h"

namespace icv {
namespace {

constexpr size_t kLanes = 16;
constexpr __mmask16 kAllLanes = 0xFFFF;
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

using lanes = uint32_t __attribute__((vector_size(64)));  // a block as 32-bit lanes

ICV_INLINE __m512i splat(uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }

// A formula of utf8_char.h on every lane.
template <class F>
ICV_INLINE __m512i map(__m512i v, F f) { return (__m512i)f((lanes)v); }

ICV_INLINE __mmask16 above(__m512i v, uint32_t limit) { return _mm512_cmpgt_epu32_mask(v, splat(limit)); }

// What a call's blocks are read by: the byte-order shuffle and the stop
// characters, loaded and splat once per call. Every other constant is the
// literal of its rule, which the compiler keeps in read-only data or in a
// register.
struct call_setup {
    __m512i order, stop_i, stop_n;

    call_setup(bool little, unsigned stops)
        : order(_mm512_load_si512(kByteOrder[little])),
          stop_i(splat(stop_values_of(stops).i)),
          stop_n(splat(stop_values_of(stops).n)) {}
};
ICV_INLINE __m512i load_native(const unsigned char *p, const call_setup &c) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), c.order);
}

ICV_INLINE bool stop_candidates(__m512i v, const call_setup &c) {
    return (_mm512_cmpeq_epi32_mask(v, c.stop_i) | _mm512_cmpeq_epi32_mask(v, c.stop_n)) != 0;
}

ICV_INLINE __mmask16 illegal(__m512i v) {
    const __m512i lanes_illegal = map(v, [](auto x) { return illegal_lanes(x); });
    return _mm512_test_epi32_mask(lanes_illegal, lanes_illegal);
}

// Whether every lane is legal and no stop candidate, whatever its length.
template <bool kStops>
ICV_INLINE bool block_legal(__m512i v, const call_setup &c) {
    if (kStops && stop_candidates(v, c)) return false;
    return !illegal(v);
}

// Whether every lane is legal, needs at most 4 bytes and is no stop
// candidate. Text below the surrogates needs no closer look.
template <bool kStops>
ICV_INLINE bool block_plain(__m512i v, const call_setup &c) {
    if (kStops && stop_candidates(v, c)) return false;
    if (!_mm512_cmpge_epu32_mask(v, splat(kAllLegalBelow))) return true;
    return !(above(v, kLargestOfLength[4]) | illegal(v));
}

ICV_INLINE __mmask64 low_bytes(size_t n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }

template <size_t n>
ICV_INLINE __m512i lanes_of_length(__m512i v) {
    return map(v, [](auto x) { return lane_form<n>(x); });
}

// Lanes of one to four bytes, mixed: each lane's form from the one
// four-byte payload (utf8_char.h), ASCII lanes as they are.
ICV_INLINE __m512i mixed_lanes(__m512i v, __mmask16 m2, __mmask16 m3, __mmask16 m4) {
    const __m512i four = map(v, [](auto x) { return lane_payload<4>(x); });
    __m512i t = _mm512_mask_mov_epi32(v, m2, map(four, [](auto x) { return lane_form_from_four<2>(x); }));
    t = _mm512_mask_mov_epi32(t, m3, map(four, [](auto x) { return lane_form_from_four<3>(x); }));
    return _mm512_mask_mov_epi32(t, m4, map(four, [](auto x) { return lane_form_from_four<4>(x); }));
}

// Lanes of at most two bytes as UTF-8 in their low 16 bits.
ICV_INLINE __m512i two_byte_lanes(__m512i v, __mmask16 m2) {
    return _mm512_mask_mov_epi32(v, m2, lanes_of_length<2>(v));
}

// Which bytes of the encoded lanes are output: those of each lane's form.
ICV_INLINE __mmask64 output_bytes(__mmask16 m2, __mmask16 m3, __mmask16 m4) {
    __m512i keep = _mm512_mask_mov_epi32(splat(lane_bytes(1)), m2, splat(lane_bytes(2)));
    keep = _mm512_mask_mov_epi32(keep, m3, splat(lane_bytes(3)));
    return _mm512_movepi8_mask(_mm512_mask_mov_epi32(keep, m4, splat(lane_bytes(4))));
}

ICV_INLINE __m128i load_entry(const compact_entry &e) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(e.shuffle));
}

// Characters of any length, eight at a time in 64-bit lanes, by the word
// forms of utf8_char.h: a lane's bytes are gathered from its value by a
// multishift whose control is the length's byte shifts, then cut to their
// payload and marked.
constexpr unsigned char length_by_leading_zeros(unsigned lz) {
    // lz of a 64-bit lane holding a value below 2^31; lz 64 (value 0) wraps to 0.
    const unsigned bits = lz == 0 ? 0 : 64 - lz;
    return kLengths.by_bits[bits > 31 ? 31 : bits];
}

struct length_by_lz_table {
    alignas(64) unsigned char length[64];
};

constexpr length_by_lz_table make_length_by_lz_table() {
    length_by_lz_table t{};
    for (unsigned lz = 0; lz < 64; ++lz) t.length[lz] = length_by_leading_zeros(lz);
    return t;
}

constexpr length_by_lz_table kLengthByLz = make_length_by_lz_table();

// Each lane's word of a table of utf8_char.h, picked by the lane's length.
ICV_INLINE __m512i per_length(__m512i length, const unsigned char (&table)[8][8]) {
    return _mm512_permutexvar_epi64(length, _mm512_load_si512(table));
}

// Eight characters in 64-bit lanes: their bytes packed at the start of the
// result, and which of the 64 bytes are output.
ICV_INLINE __m512i encode_eight(__m256i half, __mmask64 &keep) {
    const __m512i q = _mm512_cvtepu32_epi64(half);
    const __m512i length = _mm512_and_si512(
        _mm512_permutexvar_epi8(_mm512_lzcnt_epi64(q), _mm512_load_si512(kLengthByLz.length)),
        _mm512_set1_epi64(0xFF));
    const __m512i payload = _mm512_and_si512(
        _mm512_multishift_epi64_epi8(per_length(length, kWordForms.shift), q),
        per_length(length, kWordForms.payload));
    const __m512i bytes = _mm512_or_si512(payload, per_length(length, kWordForms.marker));
    keep = _mm512_movepi8_mask(per_length(length, kWordForms.present));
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
                            const call_setup &c) {
    size_t i = 0;
    while (units - i >= kAsciiStep && room - i >= kAsciiStep) {
        const unsigned char *p = in + i * kUnit;
        const __m512i a = load_native(p, c), b = load_native(p + 64, c),
                      d = load_native(p + 128, c), e = load_native(p + 192, c);
        const __m512i any = _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(d, e));
        if (_mm512_test_epi32_mask(any, splat(~kLargestOfLength[1]))) break;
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

// Two blocks at a time while every lane has at most two bytes and some is not
// ASCII: four table shuffles of eight 16-bit lanes, four stores of which
// each but the last is covered by the next. Returns characters and bytes.
template <bool kStops>
ICV_INLINE bulk_progress pair_run(const unsigned char *in, size_t units, unsigned char *out,
                                  size_t room, const call_setup &c) {
    size_t i = 0, written = 0;
    while (units - i >= 2 * kLanes) {
        const unsigned char *p = in + i * kUnit;
        const __m512i v0 = load_native(p, c), v1 = load_native(p + 64, c);
        if (above(v0, kLargestOfLength[2]) | above(v1, kLargestOfLength[2])) break;
        if (kStops && (stop_candidates(v0, c) || stop_candidates(v1, c))) break;
        const unsigned m0 = above(v0, kLargestOfLength[1]), m1 = above(v1, kLargestOfLength[1]);
        if ((m0 | m1) == 0) break;  // ASCII: the wide ASCII run does better
        const compact_entry &e0 = kPairs.entry[m0 & 0xFF], &e1 = kPairs.entry[m0 >> 8],
                            &e2 = kPairs.entry[m1 & 0xFF], &e3 = kPairs.entry[m1 >> 8];
        const size_t l0 = e0.length, l01 = l0 + e1.length, l012 = l01 + e2.length,
                     length = l012 + e3.length;
        if (length > room - written) break;
        const __m512i words = _mm512_inserti64x4(
            _mm512_castsi256_si512(_mm512_cvtepi32_epi16(two_byte_lanes(v0, __mmask16(m0)))),
            _mm512_cvtepi32_epi16(two_byte_lanes(v1, __mmask16(m1))), 1);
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

// Out of line, so that a call below one block pays for none of its frame.
template <bool kStops>
__attribute__((noinline)) bulk_progress convert_blocks(const unsigned char *in, size_t units,
                                                       unsigned char *out, size_t room, bool little,
                                                       unsigned stops) {
    const call_setup c(little, stops);
    size_t i = 0, written = 0;
    unsigned ascii_streak = 0;
    while (units - i >= kLanes) {
        const __m512i v = load_native(in + i * kUnit, c);
        // Every lane of at most two bytes (unsigned): legal by range, eight
        // 16-bit lanes per table shuffle.
        const __mmask16 m3 = above(v, kLargestOfLength[2]);
        if (m3 == 0 && !(kStops && stop_candidates(v, c))) {
            const __mmask16 m2 = above(v, kLargestOfLength[1]);
            const compact_entry &a = kPairs.entry[m2 & 0xFF], &b = kPairs.entry[m2 >> 8];
            const size_t length = size_t(a.length) + b.length;
            if (length > room - written) break;
            const __m256i packed = _mm256_shuffle_epi8(
                _mm512_cvtepi32_epi16(two_byte_lanes(v, m2)),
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
        const __mmask16 m2 = above(v, kLargestOfLength[1]);
        const __mmask16 m4 = above(v, kLargestOfLength[3]);
        if (m3 == kAllLanes && m4 == 0) {  // all three bytes: a fixed gather, 48 bytes
            if (room - written < 3 * kLanes) break;
            const __m512i packed =
                _mm512_permutexvar_epi8(_mm512_load_si512(kThreeByteSources), lanes_of_length<3>(v));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + written), _mm512_castsi512_si256(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written + 32), _mm512_extracti32x4_epi32(packed, 2));
            i += kLanes;
            written += 3 * kLanes;
            continue;
        }
        const __mmask64 keep = output_bytes(m2, m3, m4);
        const size_t length = size_t(__builtin_popcountll(keep));
        if (length > room - written) break;
        const __m512i packed = _mm512_maskz_compress_epi8(keep, mixed_lanes(v, m2, m3, m4));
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
    // Below one block the character road alone, with nothing set up.
    if (units < kLanes) return convert_plain_chars(in, units, out, room, little, stops);
    return stops ? convert_blocks<true>(in, units, out, room, little, stops)
                 : convert_blocks<false>(in, units, out, room, little, stops);
}

}  // namespace icv
