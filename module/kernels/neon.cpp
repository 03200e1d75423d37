// neon.cpp - the bulk kernel for aarch64 with NEON (Advanced SIMD, part of
// every ARMv8-A processor): blocks of four characters in 128-bit registers
// over the generic block loop. Built only for little-endian aarch64.

#include <arm_neon.h>

#include "generic/vector_blocks.h"

namespace icv {
namespace {

struct neon_ops {
    using vec = uint32x4_t;
    static constexpr size_t kLanes = 4;

    static uint8x16_t bytes(vec a) { return vreinterpretq_u8_u32(a); }

    static vec load(const unsigned char *p) { return vreinterpretq_u32_u8(vld1q_u8(p)); }
    static vec splat(uint32_t x) { return vdupq_n_u32(x); }
    // Identity for little-endian input, a byte swap of each lane otherwise.
    static vec order_mask(bool little) {
        alignas(16) static constexpr unsigned char kOrder[2][16] = {
            {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
            {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
        return load(kOrder[little]);
    }
    // Table lookup: an index of 16 or more gives a zero byte, as 0x80 does
    // in the x86 shuffles the tables were laid out for.
    static vec shuffle(vec a, vec m) { return vreinterpretq_u32_u8(vqtbl1q_u8(bytes(a), bytes(m))); }
    static vec and_(vec a, vec b) { return vandq_u32(a, b); }
    static vec or_(vec a, vec b) { return vorrq_u32(a, b); }
    static vec eq(vec a, vec b) { return vceqq_u32(a, b); }
    static vec gt(vec a, vec b) { return vcgtq_s32(vreinterpretq_s32_u32(a), vreinterpretq_s32_u32(b)); }
    static vec blend(vec a, vec b, vec m) { return vbslq_u32(m, b, a); }
    template <int n> static vec srl(vec a) { return vshrq_n_u32(a, n); }
    template <int n> static vec sll(vec a) { return vshlq_n_u32(a, n); }
    static void store_lanes(vec v, uint32_t *dst) { vst1q_u32(dst, v); }
    static bool none(vec a) { return vmaxvq_u32(a) == 0; }
    static bool none_of(vec a, vec mask) { return none(vandq_u32(a, mask)); }
    static unsigned bits(vec m) {
        alignas(16) static constexpr uint32_t kLaneBits[4] = {1, 2, 4, 8};
        return vaddvq_u32(vandq_u32(m, vld1q_u32(kLaneBits)));
    }

    // The low byte of each lane of four blocks, in order.
    static void store_ascii(vec a, vec b, vec c, vec d, unsigned char *dst) {
        const uint16x8_t ab = vuzp1q_u16(vreinterpretq_u16_u32(a), vreinterpretq_u16_u32(b));
        const uint16x8_t cd = vuzp1q_u16(vreinterpretq_u16_u32(c), vreinterpretq_u16_u32(d));
        vst1q_u8(dst, vuzp1q_u8(vreinterpretq_u8_u16(ab), vreinterpretq_u8_u16(cd)));
    }
    // Stores 16 bytes of which the returned count are the block's output.
    static size_t compact(vec t, unsigned low, unsigned high, unsigned char *dst) {
        const compact_entry &e = kCompact.entry[low | high << 4];
        vst1q_u8(dst, vqtbl1q_u8(bytes(t), vld1q_u8(e.shuffle)));
        return e.length;
    }
};

}  // namespace

bulk_progress bulk_neon(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                        bool little, unsigned stops) {
    return convert_with<neon_ops>(in, units, out, room, little, stops);
}

}  // namespace icv
