// sse41.cpp - the bulk kernel for SSE4.1 (with SSSE3 shuffles): blocks of
// four characters in 128-bit registers. Compiled with -msse4.1; runs only
// when the loader chose it or a test asked for it on a capable processor.

#include <immintrin.h>

#include "generic/vector_blocks.h"
#include "x86_exact_store.h"

namespace icv {
namespace {

struct sse41_ops {
    using vec = __m128i;
    static constexpr size_t kLanes = 4;

    using constant = vec;
    using lanes = uint32_t __attribute__((vector_size(16)));  // vec as 32-bit lanes
    using lanes16 = uint16_t __attribute__((vector_size(16)));  // vec as 16-bit lanes

    static vec load(const unsigned char *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static vec splat(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
    static vec zero() { return _mm_setzero_si128(); }
    template <class F> static vec map(vec v, F f) { return (vec)f((lanes)v); }
    // Identity for little-endian input, a byte swap of each lane otherwise.
    static vec order_mask(bool little) {
        return little ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                      : _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    }
    static vec shuffle(vec a, vec m) { return _mm_shuffle_epi8(a, m); }
    static vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
    static vec eq(vec a, vec b) { return _mm_cmpeq_epi32(a, b); }
    static vec gt(vec a, vec b) { return _mm_cmpgt_epi32(a, b); }
    static vec max(vec a, vec b) { return _mm_max_epu32(a, b); }
    static vec blend(vec a, vec b, vec m) { return _mm_blendv_epi8(a, b, m); }
    static void store_lanes(vec v, uint32_t *dst) { _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v); }
    static bool none(vec a) { return _mm_testz_si128(a, a) != 0; }
    static bool none_of(vec a, vec mask) { return _mm_testz_si128(a, mask) != 0; }
    static unsigned bits(vec m) { return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m))); }

    static void store_ascii(vec a, vec b, vec c, vec d, unsigned char *dst) {
        const vec ab = _mm_packus_epi32(a, b), cd = _mm_packus_epi32(c, d);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(ab, cd));
    }
    // The low byte of each lane, four bytes exactly.
    static void store_ascii_block(vec a, unsigned char *dst) {
        const vec bytes = _mm_packus_epi16(_mm_packus_epi32(a, a), a);
        const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        memcpy(dst, &word, 4);
    }
    // A block packed, its bytes at the register's start.
    struct packed {
        vec bytes;
        unsigned length;
    };
    static packed pack(vec t, unsigned low, unsigned high) {
        return pack_by(t, kCompact.entry[low | high << 4]);
    }
    // One 16-byte store, reaching up to 12 bytes past the block's output.
    static void store_packed(const packed &p, unsigned char *dst) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), p.bytes);
    }
    static void store_packed_exact(const packed &p, unsigned char *dst) {
        store_exact_128(p.bytes, p.length, dst);
    }

    // Two blocks of values below 0x10000 as eight 16-bit lanes, in order.
    static vec narrow(vec a, vec b) { return _mm_packus_epi32(a, b); }
    template <class F> static vec map16(vec v, F f) { return (vec)f((lanes16)v); }
    // Signed: for lanes below 0x8000.
    static vec gt16(vec a, uint16_t limit) {
        return _mm_cmpgt_epi16(a, _mm_set1_epi16(static_cast<short>(limit)));
    }
    // Eight 16-bit lanes of one or two bytes, `two` set on the two-byte ones.
    static packed pack_pairs16(vec t, vec two) {
        return pack_by(t, kPairs.entry[_mm_movemask_epi8(_mm_packs_epi16(two, two)) & 0xFF]);
    }

private:
    static packed pack_by(vec t, const compact_entry &e) {
        return {_mm_shuffle_epi8(t, _mm_load_si128(reinterpret_cast<const __m128i *>(e.shuffle))), e.length};
    }
};

}  // namespace

bulk_progress bulk_sse41(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                         bool little, unsigned stops) {
    return convert_with<sse41_ops>(in, units, out, room, little, stops);
}

}  // namespace icv
