// utf8_blocks.h - the decoding kernels' blocks on x86: sixteen bytes of
// UTF-8 of one to three bytes a character checked and decoded in 128-bit
// registers, and a run of ASCII widened to big-endian units; written once
// with SSE4.1 intrinsics and compiled into each x86 decoding kernel with
// that kernel's instruction set.
//
// A block is taken whole or not at all: every lead among its sixteen bytes
// must start a legal sequence of at most three bytes that ends within two
// bytes past the block, and no byte may be a stop; otherwise nothing is
// written and the kernel's scalar step takes the next sequence. Stores are
// of whole units only (overlapping ones where a vector is not full), so no
// byte past the returned output is ever written.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/decode_bulk.h"
#include "utf8_sequence.h"

#define ICV_DECODE_INLINE inline __attribute__((always_inline))

namespace icv {
namespace {

// Bytes a block reads: its sixteen, and two more for the tails of the
// sequences that begin in its last two.
constexpr size_t kBlockBytes = 16;
constexpr size_t kBlockReach = kBlockBytes + 2;

// For each set of kept 16-bit lanes (bit j: lane j), byte shuffles that
// lay the kept lanes out in order as big-endian 32-bit units: the first
// four units; the last four (when there are four or more); the last two in
// the low half (when there are two or more). With them a block's k units go
// out as two stores that overlap and end exactly at unit k.
struct keep_entry {
    alignas(16) unsigned char first[16];
    alignas(16) unsigned char last4[16];
    alignas(16) unsigned char last2[16];
    unsigned char count;
};

struct keep_table {
    keep_entry entry[256];
};

constexpr keep_table make_keep_table() {
    keep_table t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        keep_entry &e = t.entry[mask];
        unsigned lanes[8] = {}, k = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if ((mask >> lane) & 1) lanes[k++] = lane;
        const auto put = [&](unsigned char *shuffle, unsigned slot, unsigned unit) {
            shuffle[4 * slot + 2] = static_cast<unsigned char>(2 * lanes[unit] + 1);  // high byte first
            shuffle[4 * slot + 3] = static_cast<unsigned char>(2 * lanes[unit]);
        };
        for (unsigned i = 0; i < 16; ++i) e.first[i] = e.last4[i] = e.last2[i] = 0x80;
        for (unsigned u = 0; u < k && u < 4; ++u) put(e.first, u, u);
        for (unsigned u = 0; k >= 4 && u < 4; ++u) put(e.last4, u, k - 4 + u);
        for (unsigned u = 0; k >= 2 && u < 2; ++u) put(e.last2, u, k - 2 + u);
        e.count = static_cast<unsigned char>(k);
    }
    return t;
}

inline constexpr keep_table kKeep = make_keep_table();

ICV_DECODE_INLINE __m128i splat8(int byte) { return _mm_set1_epi8(static_cast<char>(byte)); }

ICV_DECODE_INLINE __m128i bytes_in(__m128i v, int mask, int value) {
    return _mm_cmpeq_epi8(_mm_and_si128(v, splat8(mask)), splat8(value));
}

ICV_DECODE_INLINE unsigned mask_of(__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(v)); }

ICV_DECODE_INLINE __m128i shuffled(__m128i v, const unsigned char *control) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(control)));
}

// The kept lanes of eight decoded 16-bit values `v` as units at `out`, by
// stores of whole units that end exactly at the last; returns how many.
ICV_DECODE_INLINE size_t store_kept(__m128i v, unsigned keep, unsigned char *out) {
    const keep_entry &e = kKeep.entry[keep];
    const size_t bytes = size_t(e.count) * kUnit;
    if (e.count >= 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), shuffled(v, e.first));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + bytes - 16), shuffled(v, e.last4));
    } else if (e.count >= 2) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out), shuffled(v, e.first));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + bytes - 8), shuffled(v, e.last2));
    } else if (e.count == 1) {
        const uint32_t unit = static_cast<uint32_t>(_mm_cvtsi128_si32(shuffled(v, e.first)));
        memcpy(out, &unit, kUnit);
    }
    return e.count;
}

// The value of a sequence at each of eight positions, as though each began
// one: the byte itself, or two or three bytes' worth by its lead.
ICV_DECODE_INLINE __m128i values_at(__m128i b, __m128i b1, __m128i b2, __m128i lead2, __m128i lead3) {
    const __m128i w0 = _mm_cvtepu8_epi16(b), w1 = _mm_cvtepu8_epi16(b1), w2 = _mm_cvtepu8_epi16(b2);
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i tail1 = _mm_and_si128(w1, low6), tail2 = _mm_and_si128(w2, low6);
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(w0, _mm_set1_epi16(0x1F)), 6), tail1);
    const __m128i three = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(w0, _mm_set1_epi16(0x0F)), 12), _mm_slli_epi16(tail1, 6)),
        tail2);
    const __m128i v = _mm_blendv_epi8(w0, two, _mm_cvtepi8_epi16(lead2));
    return _mm_blendv_epi8(v, three, _mm_cvtepi8_epi16(lead3));
}

struct block_result {
    size_t read;     // 0: the block is not taken
    size_t written;
};

// Whether any of the sixteen bytes is a stop.
ICV_DECODE_INLINE bool holds_stop(__m128i b, unsigned stops) {
    __m128i hit = _mm_setzero_si128();
    if (stops & kStopAtI) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, splat8('I')));
    if (stops & kStopAtN) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(b, splat8('N')));
    return mask_of(hit) != 0;
}

// Sixteen ASCII bytes, none a stop, widened to 64 bytes of units.
ICV_DECODE_INLINE void widen_ascii(__m128i b, unsigned char *out) {
    const __m128i s0 = _mm_setr_epi8(-128, -128, -128, 0, -128, -128, -128, 1, -128, -128, -128, 2, -128, -128, -128, 3);
    const __m128i step = _mm_set1_epi32(0x04000000);
    __m128i s = s0;
    for (int q = 0; q < 4; ++q) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * q), _mm_shuffle_epi8(b, s));
        s = _mm_add_epi32(s, step);
    }
}

// One block at `p` (kBlockReach bytes readable), `room` bytes at `out`.
ICV_DECODE_INLINE block_result decode_block(const unsigned char *p, unsigned char *out, size_t room,
                                            unsigned stops) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if (stops && holds_stop(b, stops)) return {0, 0};
    if (mask_of(b) == 0) {
        if (room < kBlockBytes * kUnit) return {0, 0};
        widen_ascii(b, out);
        return {kBlockBytes, kBlockBytes * kUnit};
    }
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
    const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2));
    const __m128i cont = bytes_in(b, 0xC0, 0x80);
    const __m128i lead2 = bytes_in(b, 0xE0, 0xC0);
    const __m128i lead3 = bytes_in(b, 0xF0, 0xE0);
    // Leads of four bytes and more, FE, FF, and C0 and C1, which could only
    // be overlong, go to the scalar step; so does any lead whose second byte
    // makes it overlong (E0 80..9F), a surrogate (ED A0..BF), or U+FFFE or
    // U+FFFF (EF BF BE, EF BF BF).
    __m128i refused = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(b, splat8(0xF0)), b), bytes_in(b, 0xFE, 0xC0));
    refused = _mm_or_si128(refused, _mm_and_si128(_mm_cmpeq_epi8(b, splat8(0xE0)), bytes_in(b1, 0xE0, 0x80)));
    refused = _mm_or_si128(refused, _mm_and_si128(_mm_cmpeq_epi8(b, splat8(0xED)), bytes_in(b1, 0xE0, 0xA0)));
    refused = _mm_or_si128(refused, _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b, splat8(0xEF)),
                                                                _mm_cmpeq_epi8(b1, splat8(0xBF))),
                                                  bytes_in(b2, 0xFE, 0xBE)));
    if (mask_of(refused) != 0) return {0, 0};

    // Continuation bytes must stand exactly where the leads say, the last
    // lead's tail reaching at most two bytes past the block.
    const uint32_t m2 = mask_of(lead2), m3 = mask_of(lead3), mc = mask_of(cont);
    const uint32_t found = mc | mask_of(bytes_in(b2, 0xC0, 0x80)) << 2;
    const uint32_t expected = (m2 | m3) << 1 | m3 << 2;
    const size_t read = kBlockBytes + ((expected >> 16) & 1) + ((expected >> 17) & 1);
    if ((found & ((1u << read) - 1)) != expected) return {0, 0};

    const unsigned keep = ~mc & 0xFFFF;
    const size_t units = size_t(kKeep.entry[keep & 0xFF].count) + kKeep.entry[keep >> 8].count;
    if (room < units * kUnit) return {0, 0};
    const __m128i low = values_at(b, b1, b2, lead2, lead3);
    const __m128i high = values_at(_mm_srli_si128(b, 8), _mm_srli_si128(b1, 8), _mm_srli_si128(b2, 8),
                                   _mm_srli_si128(lead2, 8), _mm_srli_si128(lead3, 8));
    const size_t first = store_kept(low, keep & 0xFF, out);
    store_kept(high, keep >> 8, out + first * kUnit);
    return {read, units * kUnit};
}

// No wider run: the blocks take ASCII too.
struct no_wide_run {
    static size_t run(const unsigned char *, size_t, unsigned char *, size_t, unsigned) { return 0; }
};

// After a block is refused, the scalar step goes on for at least a block's
// bytes before the next block is tried, so that text the blocks never take
// (four-byte characters) does not pay for a refused block each time.
//
// The kernel: `Wide::run` over a stretch of ASCII as wide as its registers
// allow (bytes taken, four written for each), then blocks while they are
// taken, else legal sequences of at most four bytes by the loop's own
// reader; stops at the first sequence none of them takes.
template <class Wide>
ICV_DECODE_INLINE decode_progress decode_with_blocks(const unsigned char *in, size_t length,
                                                     unsigned char *out, size_t room, unsigned stops) {
    size_t i = 0, o = 0;
    for (;;) {
        for (;;) {
            const size_t ascii = Wide::run(in + i, length - i, out + o, room - o, stops);
            i += ascii;
            o += ascii * kUnit;
            if (length - i < kBlockReach) break;
            const block_result r = decode_block(in + i, out + o, room - o, stops);
            if (r.read == 0) break;
            i += r.read;
            o += r.written;
        }
        const size_t stretch_end = i + kBlockBytes;
        do {
            if (i == length || room - o < kUnit) return {i, o};
            const unsigned char lead = in[i];
            if (((stops & kStopAtI) && lead == 'I') || ((stops & kStopAtN) && lead == 'N'))
                return {i, o};
            const utf8_sequence q = read_utf8_sequence(in + i, length - i);
            if (q.kind != sequence_kind::legal || q.length > 4) return {i, o};
            store_unit_be(q.value, out + o);
            i += q.length;
            o += kUnit;
        } while (i < stretch_end);
    }
}

}  // namespace
}  // namespace icv
