// avx2.cpp - the bulk kernel for AVX2: blocks of eight characters in 256-bit
// registers, each 128-bit half packed by its own shuffle. Compiled with
// -mavx2; runs only when the loader chose it or a test asked for it on a
// capable processor.

#include <immintrin.h>

#include "generic/vector_blocks.h"
#include "x86_exact_store.h"

namespace icv {
namespace {

// The shuffle of a block whose lanes all have one length, n from 1 to 4,
// as one 256-bit constant (both halves pack alike): [n - 1].
struct twin_shuffle {
    alignas(32) unsigned char shuffle[32];
};
constexpr twin_shuffle twin_of_length(unsigned n) {
    twin_shuffle t{};
    const unsigned low = n == 2 || n == 4 ? 0xF : 0, high = n >= 3 ? 0xF : 0;
    for (unsigned k = 0; k < 16; ++k)
        t.shuffle[k] = t.shuffle[16 + k] = kCompact.entry[low | high << 4].shuffle[k];
    return t;
}
inline constexpr twin_shuffle kOneLength[4] = {twin_of_length(1), twin_of_length(2), twin_of_length(3),
                                               twin_of_length(4)};

struct avx2_ops {
    using vec = __m256i;
    static constexpr size_t kLanes = 8;

    using constant = vec;
    using lanes = uint32_t __attribute__((vector_size(32)));  // vec as 32-bit lanes
    using lanes16 = uint16_t __attribute__((vector_size(32)));  // vec as 16-bit lanes

    static vec load(const unsigned char *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static vec splat(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
    static vec zero() { return _mm256_setzero_si256(); }
    template <class F> static vec map(vec v, F f) { return (vec)f((lanes)v); }
    // Identity for little-endian input, a byte swap of each lane otherwise.
    static vec order_mask(bool little) {
        const __m128i m = little ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)
                                 : _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        return _mm256_broadcastsi128_si256(m);
    }
    static vec shuffle(vec a, vec m) { return _mm256_shuffle_epi8(a, m); }
    static vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
    static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
    static vec eq(vec a, vec b) { return _mm256_cmpeq_epi32(a, b); }
    static vec gt(vec a, vec b) { return _mm256_cmpgt_epi32(a, b); }
    static vec max(vec a, vec b) { return _mm256_max_epu32(a, b); }
    static vec blend(vec a, vec b, vec m) { return _mm256_blendv_epi8(a, b, m); }
    static void store_lanes(vec v, uint32_t *dst) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), v); }
    static bool none(vec a) { return _mm256_testz_si256(a, a) != 0; }
    static bool none_of(vec a, vec mask) { return _mm256_testz_si256(a, mask) != 0; }
    static unsigned bits(vec m) { return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m))); }

    // Packing works per 128-bit half; the final dword permutation restores
    // the input order of the four blocks.
    static void store_ascii(vec a, vec b, vec c, vec d, unsigned char *dst) {
        const vec bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
        const vec ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), ordered);
    }
    // The low byte of each lane, eight bytes exactly.
    static void store_ascii_block(vec a, unsigned char *dst) {
        const __m128i halves = _mm_packus_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(halves, halves));
    }
    // A block packed per 128-bit half, each half's bytes at its start: the
    // upper half goes right after the lower half's output.
    struct packed {
        vec bytes;
        unsigned low_length, length;
    };
    static packed pack(vec t, unsigned low, unsigned high) {
        const unsigned lo = (low & 0xF) | (high & 0xF) << 4, hi = (low >> 4) | (high & 0xF0);
        // A block of one length, known when compiled: one 256-bit shuffle.
        if (__builtin_constant_p(lo) && __builtin_constant_p(hi) && lo == hi) {
            const unsigned length = kCompact.entry[lo].length;
            const auto *shuffle = kOneLength[length / 4 - 1].shuffle;
            const vec m = _mm256_load_si256(reinterpret_cast<const __m256i *>(shuffle));
            return {_mm256_shuffle_epi8(t, m), length, 2 * length};
        }
        return pack_halves(t, kCompact.entry[lo], kCompact.entry[hi]);
    }
    // Two 16-byte stores; the upper half's reaches up to 12 bytes past the
    // block's output.
    static void store_packed(const packed &p, unsigned char *dst) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm256_castsi256_si128(p.bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + p.low_length),
                         _mm256_extracti128_si256(p.bytes, 1));
    }
    // The lower half whole when the upper half's output covers its scratch.
    static void store_packed_exact(const packed &p, unsigned char *dst) {
        const __m128i low = _mm256_castsi256_si128(p.bytes);
        if (p.length >= 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), low);
        else store_exact_128(low, p.low_length, dst);
        store_exact_128(_mm256_extracti128_si256(p.bytes, 1), p.length - p.low_length, dst + p.low_length);
    }

    // Two blocks of values below 0x10000 as sixteen 16-bit lanes, in order
    // (the pack works per 128-bit half; the permutation mends the order).
    static vec narrow(vec a, vec b) { return _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), 0xD8); }
    template <class F> static vec map16(vec v, F f) { return (vec)f((lanes16)v); }
    // Signed: for lanes below 0x8000.
    static vec gt16(vec a, uint16_t limit) {
        return _mm256_cmpgt_epi16(a, _mm256_set1_epi16(static_cast<short>(limit)));
    }
    // Sixteen 16-bit lanes of one or two bytes, `two` set on the two-byte
    // ones, packed eight lanes a half.
    static packed pack_pairs16(vec t, vec two) {
        const unsigned bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(two, two)));
        return pack_halves(t, kPairs.entry[bits & 0xFF], kPairs.entry[(bits >> 16) & 0xFF]);
    }

private:
    static packed pack_halves(vec t, const compact_entry &lo, const compact_entry &hi) {
        const vec m = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(lo.shuffle))),
            _mm_load_si128(reinterpret_cast<const __m128i *>(hi.shuffle)), 1);
        return {_mm256_shuffle_epi8(t, m), lo.length, unsigned(lo.length) + hi.length};
    }
};

}  // namespace

bulk_progress bulk_avx2(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                        bool little, unsigned stops) {
    return convert_with<avx2_ops>(in, units, out, room, little, stops);
}

}  // namespace icv
