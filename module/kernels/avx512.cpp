// avx512.cpp - the bulk kernel for AVX-512 with VBMI2: blocks of sixteen
// characters in 512-bit registers. Each lane is encoded as its 1 to 4 UTF-8
// bytes, the bytes that belong to the output are gathered by a byte
// compress, and a byte-masked store writes exactly them: no scratch byte
// is ever stored. Compiled with -mavx512bw -mavx512vbmi2; runs only when the
// loader chose it or a test asked for it on a capable processor.

#include <immintrin.h>

#include "generic/plain_chars.h"

namespace icv {
namespace {

constexpr size_t kLanes = 16;
constexpr size_t kAsciiStep = 4 * kLanes;

// Byte k of the 48 that sixteen three-byte characters give comes from
// byte k % 3 of lane k / 3.
constexpr unsigned char three_byte_source(unsigned k) {
    return static_cast<unsigned char>(k < 48 ? 4 * (k / 3) + k % 3 : 0);
}

struct lane_constants {
    __m512i order, stop_i, stop_n, three_bytes;
    lane_constants(bool little, unsigned stops)
        : order(_mm512_broadcast_i32x4(
              little ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                     : _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12))),
          stop_i(_mm512_set1_epi32(stops & kStopAtI ? 'I' : -1)),
          stop_n(_mm512_set1_epi32(stops & kStopAtN ? 'N' : -1)),
          three_bytes(_mm512_loadu_si512(kThreeByteSources)) {}
    static const unsigned char kThreeByteSources[64];
};

#define ICV_T4(k) three_byte_source(k), three_byte_source(k + 1), three_byte_source(k + 2), three_byte_source(k + 3)
alignas(64) constexpr unsigned char lane_constants::kThreeByteSources[64] = {
    ICV_T4(0),  ICV_T4(4),  ICV_T4(8),  ICV_T4(12), ICV_T4(16), ICV_T4(20), ICV_T4(24), ICV_T4(28),
    ICV_T4(32), ICV_T4(36), ICV_T4(40), ICV_T4(44), ICV_T4(48), ICV_T4(52), ICV_T4(56), ICV_T4(60)};
#undef ICV_T4

__m512i load_native(const unsigned char *p, const lane_constants &c) {
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), c.order);
}

// Lanes that are illegal, need 5 or 6 bytes, or are stop candidates.
template <bool kStops>
__mmask16 lane_faults(__m512i v, const lane_constants &c) {
    __mmask16 bad = _mm512_test_epi32_mask(v, _mm512_set1_epi32(int(0xFFE00000u))) |
                    _mm512_cmpeq_epi32_mask(_mm512_and_si512(v, _mm512_set1_epi32(int(0xFFFFF800u))),
                                            _mm512_set1_epi32(0xD800)) |
                    _mm512_cmpeq_epi32_mask(_mm512_or_si512(v, _mm512_set1_epi32(1)),
                                            _mm512_set1_epi32(0xFFFF));
    if (kStops) bad = __mmask16(bad | _mm512_cmpeq_epi32_mask(v, c.stop_i) | _mm512_cmpeq_epi32_mask(v, c.stop_n));
    return bad;
}

__mmask64 low_bytes(size_t n) { return n >= 64 ? ~__mmask64(0) : (__mmask64(1) << n) - 1; }

// Lanes as UTF-8 in memory order from each lane's start; the four-byte
// layout shifted down by one or two bytes is the three- or two-byte one.
__m512i encode_lanes(__m512i v, __mmask16 m2, __mmask16 m3, __mmask16 m4) {
    const __m512i base = _mm512_or_si512(
        _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi32(v, 24), _mm512_set1_epi32(0x3F000000)),
                        _mm512_and_si512(_mm512_slli_epi32(v, 10), _mm512_set1_epi32(0x003F0000))),
        _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(v, 4), _mm512_set1_epi32(0x00003F00)),
                        _mm512_srli_epi32(v, 18)));
    __m512i t = _mm512_mask_or_epi32(v, m2, _mm512_srli_epi32(base, 16), _mm512_set1_epi32(0x000080C0));
    t = _mm512_mask_or_epi32(t, m3, _mm512_srli_epi32(base, 8), _mm512_set1_epi32(0x008080E0));
    return _mm512_mask_or_epi32(t, m4, base, _mm512_set1_epi32(int(0x808080F0u)));
}

// Which bytes of the encoded lanes are output: byte 0 always, byte k when
// the character needs more than k bytes.
__mmask64 output_bytes(__mmask16 m2, __mmask16 m3, __mmask16 m4) {
    __m512i keep = _mm512_set1_epi32(0x000000FF);
    keep = _mm512_mask_mov_epi32(keep, m2, _mm512_set1_epi32(0x0000FFFF));
    keep = _mm512_mask_mov_epi32(keep, m3, _mm512_set1_epi32(0x00FFFFFF));
    keep = _mm512_mask_mov_epi32(keep, m4, _mm512_set1_epi32(-1));
    return _mm512_movepi8_mask(keep);
}

// Plain ASCII sixty-four characters at a time, after an all-ASCII block.
// Returns the characters (and so bytes) written.
template <bool kStops>
size_t ascii_run(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                 const lane_constants &c) {
    size_t i = 0;
    while (units - i >= kAsciiStep && room - i >= kAsciiStep) {
        const unsigned char *p = in + i * kUnit;
        const __m512i a = load_native(p, c), b = load_native(p + 64, c),
                      d = load_native(p + 128, c), e = load_native(p + 192, c);
        const __m512i any = _mm512_or_si512(_mm512_or_si512(a, b), _mm512_or_si512(d, e));
        if (_mm512_test_epi32_mask(any, _mm512_set1_epi32(int(0xFFFFFF80u)))) break;
        if (kStops && (lane_faults<true>(a, c) | lane_faults<true>(b, c) |
                       lane_faults<true>(d, c) | lane_faults<true>(e, c)))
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

template <bool kStops>
bulk_progress convert_blocks(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                             bool little, unsigned stops) {
    const lane_constants c(little, stops);
    const __m512i above_ascii = _mm512_set1_epi32(0x7F), above_2 = _mm512_set1_epi32(0x7FF),
                  above_3 = _mm512_set1_epi32(0xFFFF);
    size_t i = 0, written = 0;
    while (units - i >= kLanes) {
        const __m512i v = load_native(in + i * kUnit, c);
        if (lane_faults<kStops>(v, c)) {
            const bulk_progress p = convert_plain_chars(in + i * kUnit, kLanes, out + written,
                                                        room - written, little, stops);
            i += p.units;
            written += p.bytes;
            if (p.units < kLanes) return {i, written};
            continue;
        }
        const __mmask16 m2 = _mm512_cmpgt_epi32_mask(v, above_ascii);
        if (m2 == 0) {
            if (room - written < kLanes) break;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written), _mm512_cvtepi32_epi8(v));
            i += kLanes;
            written += kLanes;
            const size_t run = ascii_run<kStops>(in + i * kUnit, units - i, out + written, room - written, c);
            i += run;
            written += run;
            continue;
        }
        const __mmask16 m3 = _mm512_cmpgt_epi32_mask(v, above_2);
        const __mmask16 m4 = _mm512_cmpgt_epi32_mask(v, above_3);
        if (m3 == 0xFFFF && m4 == 0) {  // all three bytes: a fixed gather
            if (room - written < 3 * kLanes) break;
            const __m512i packed = _mm512_permutexvar_epi8(c.three_bytes, encode_lanes(v, m2, m3, m4));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + written), _mm512_castsi512_si256(packed));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written + 32), _mm512_extracti32x4_epi32(packed, 2));
            i += kLanes;
            written += 3 * kLanes;
            continue;
        }
        if (m3 == 0) {  // one or two bytes: compress sixteen-bit lanes
            const __m256i pairs = _mm512_cvtepi32_epi16(encode_lanes(v, m2, m3, m4));
            const __mmask32 keep = _mm256_movepi8_mask(_mm512_cvtepi32_epi16(
                _mm512_mask_mov_epi32(_mm512_set1_epi32(0xFF), m2, _mm512_set1_epi32(0xFFFF))));
            const size_t length = size_t(__builtin_popcount(keep));
            if (length > room - written) break;
            _mm256_mask_storeu_epi8(out + written, __mmask32(low_bytes(length)),
                                    _mm256_maskz_compress_epi8(keep, pairs));
            i += kLanes;
            written += length;
            continue;
        }
        const __mmask64 keep = output_bytes(m2, m3, m4);
        const size_t length = size_t(__builtin_popcountll(keep));
        if (length > room - written) break;
        const __m512i packed = _mm512_maskz_compress_epi8(keep, encode_lanes(v, m2, m3, m4));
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
