// neon.cpp - the bulk kernel for aarch64 with NEON (Advanced SIMD, part of
// every ARMv8-A processor): blocks of sixteen characters in four 128-bit
// registers over the generic block loop, so that the loop's work per block
// is shared by sixteen characters; a constant is one register. Built only
// for little-endian aarch64.

#include <arm_neon.h>

#include "generic/vector_blocks.h"

namespace icv {
namespace {

// Lane k of the sixteen as bit k of a mask: the weight of each byte once
// the four registers' masks are narrowed to one byte per lane.
alignas(16) constexpr unsigned char kLaneWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                        1, 2, 4, 8, 16, 32, 64, 128};

// The twelve bytes of four three-byte lanes, then four zero bytes.
alignas(16) constexpr unsigned char kThreeBytes[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14,
                                                       0x80, 0x80, 0x80, 0x80};

struct neon_ops {
    using reg = uint32x4_t;
    struct vec {
        reg r[4];
    };
    // A splat value: one register serves all four of a block.
    using constant = reg;
    static constexpr size_t kLanes = 16;

    static reg part(const vec &a, int k) { return a.r[k]; }
    static reg part(reg a, int) { return a; }
    template <class B, class F>
    static ICV_INLINE vec each(const vec &a, const B &b, F f) {
        return {{f(a.r[0], part(b, 0)), f(a.r[1], part(b, 1)), f(a.r[2], part(b, 2)),
                 f(a.r[3], part(b, 3))}};
    }
    template <class F>
    static ICV_INLINE vec each(const vec &a, F f) {
        return {{f(a.r[0]), f(a.r[1]), f(a.r[2]), f(a.r[3])}};
    }
    static uint8x16_t bytes(reg a) { return vreinterpretq_u8_u32(a); }
    static uint16x8_t halves(reg a) { return vreinterpretq_u16_u32(a); }
    static reg words(uint8x16_t a) { return vreinterpretq_u32_u8(a); }
    // The low half of each lane of two registers, in order.
    static uint8x16_t low_halves(reg a, reg b) {
        return vreinterpretq_u8_u16(vuzp1q_u16(halves(a), halves(b)));
    }
    // The low byte of each of the sixteen lanes, in order.
    static uint8x16_t low_bytes(const vec &a) {
        return vuzp1q_u8(low_halves(a.r[0], a.r[1]), low_halves(a.r[2], a.r[3]));
    }

    static vec load(const unsigned char *p) {
        return {{words(vld1q_u8(p)), words(vld1q_u8(p + 16)), words(vld1q_u8(p + 32)),
                 words(vld1q_u8(p + 48))}};
    }
    static constant splat(uint32_t x) { return vdupq_n_u32(x); }
    static vec zero() { return {{vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)}}; }
    // A formula of utf8_char.h on each register's four lanes.
    template <class F>
    static ICV_INLINE vec map(const vec &a, F f) {
        return each(a, [&f](reg x) { return (reg)f(x); });
    }
    // Identity for little-endian input, a byte swap of each lane otherwise.
    static constant order_mask(bool little) {
        alignas(16) static constexpr unsigned char kOrder[2][16] = {
            {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
        return words(vld1q_u8(kOrder[little]));
    }
    static ICV_INLINE vec shuffle(const vec &a, constant m) {
        return each(a, m, [](reg x, reg y) { return words(vqtbl1q_u8(bytes(x), bytes(y))); });
    }
    template <class B>
    static ICV_INLINE vec and_(const vec &a, const B &b) {
        return each(a, b, [](reg x, reg y) { return vandq_u32(x, y); });
    }
    template <class B>
    static ICV_INLINE vec or_(const vec &a, const B &b) {
        return each(a, b, [](reg x, reg y) { return vorrq_u32(x, y); });
    }
    static ICV_INLINE vec eq(const vec &a, constant b) {
        return each(a, b, [](reg x, reg y) { return vceqq_u32(x, y); });
    }
    static ICV_INLINE vec gt(const vec &a, constant b) {
        return each(a, b, [](reg x, reg y) {
            return vcgtq_s32(vreinterpretq_s32_u32(x), vreinterpretq_s32_u32(y));
        });
    }
    static ICV_INLINE vec max(const vec &a, const vec &b) {
        return each(a, b, [](reg x, reg y) { return vmaxq_u32(x, y); });
    }
    static ICV_INLINE vec blend(const vec &a, const vec &b, const vec &m) {
        return {{vbslq_u32(m.r[0], b.r[0], a.r[0]), vbslq_u32(m.r[1], b.r[1], a.r[1]),
                 vbslq_u32(m.r[2], b.r[2], a.r[2]), vbslq_u32(m.r[3], b.r[3], a.r[3])}};
    }
    static void store_lanes(const vec &v, uint32_t *dst) {
        for (int k = 0; k < 4; ++k) vst1q_u32(dst + 4 * k, v.r[k]);
    }
    static ICV_INLINE bool none(const vec &a) {
        return vmaxvq_u32(vorrq_u32(vorrq_u32(a.r[0], a.r[1]), vorrq_u32(a.r[2], a.r[3]))) == 0;
    }
    static ICV_INLINE bool none_of(const vec &a, constant mask) { return none(and_(a, mask)); }
    // Sums of the weights by pairs, three times: the low two bytes are
    // the masks of lanes 0-7 and 8-15.
    static ICV_INLINE unsigned bits(const vec &m) {
        const uint8x16_t weighted = vandq_u8(low_bytes(m), vld1q_u8(kLaneWeights));
        uint8x16_t sums = vpaddq_u8(weighted, weighted);
        sums = vpaddq_u8(sums, sums);
        sums = vpaddq_u8(sums, sums);
        return vgetq_lane_u16(vreinterpretq_u16_u8(sums), 0);
    }

    // The low byte of each lane of four blocks, in order.
    static void store_ascii(const vec &a, const vec &b, const vec &c, const vec &d, unsigned char *dst) {
        vst1q_u8(dst, low_bytes(a));
        vst1q_u8(dst + 16, low_bytes(b));
        vst1q_u8(dst + 32, low_bytes(c));
        vst1q_u8(dst + 48, low_bytes(d));
    }
    // The low byte of each lane of one block, sixteen bytes exactly.
    static void store_ascii_block(const vec &a, unsigned char *dst) { vst1q_u8(dst, low_bytes(a)); }

    // Packs the lanes' bytes (lane k holds 1 + bit k of low + 2 * bit k of
    // high bytes at its start) into one run at dst and returns its length.
    // Stores may reach up to 12 bytes past the run.
    static ICV_INLINE size_t compact(const vec &t, unsigned low, unsigned high, unsigned char *dst) {
        if (high == 0) return compact_pairs(t, low, dst);
        if (low == 0 && high == 0xFFFF) return compact_three_bytes(t, dst);
        size_t n = 0;
        for (int k = 0; k < 4; ++k) {
            const compact_entry &e = kCompact.entry[((low >> 4 * k) & 0xF) | ((high >> 4 * k) & 0xF) << 4];
            vst1q_u8(dst + n, vqtbl1q_u8(bytes(t.r[k]), vld1q_u8(e.shuffle)));
            n += e.length;
        }
        return n;
    }
    // One or two bytes a lane: eight lanes narrowed into each register.
    static ICV_INLINE size_t compact_pairs(const vec &t, unsigned two, unsigned char *dst) {
        const compact_entry &a = kPairs.entry[two & 0xFF], &b = kPairs.entry[two >> 8];
        vst1q_u8(dst, vqtbl1q_u8(low_halves(t.r[0], t.r[1]), vld1q_u8(a.shuffle)));
        vst1q_u8(dst + a.length, vqtbl1q_u8(low_halves(t.r[2], t.r[3]), vld1q_u8(b.shuffle)));
        return size_t(a.length) + b.length;
    }
    // Three bytes every lane: twelve from each register, each store's last
    // four bytes overwritten by the next.
    static ICV_INLINE size_t compact_three_bytes(const vec &t, unsigned char *dst) {
        const uint8x16_t gather = vld1q_u8(kThreeBytes);
        for (int k = 0; k < 4; ++k) vst1q_u8(dst + 12 * k, vqtbl1q_u8(bytes(t.r[k]), gather));
        return 48;
    }
};

}  // namespace

bulk_progress bulk_neon(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                        bool little, unsigned stops) {
    return convert_with<neon_ops>(in, units, out, room, little, stops);
}

}  // namespace icv
