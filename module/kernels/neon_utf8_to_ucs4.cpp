// neon_utf8_to_ucs4.cpp - the decoding kernel for aarch64 with NEON: blocks
// of sixteen bytes of UTF-8 of one to four bytes a character checked and
// decoded in 128-bit registers, runs of ASCII widened 64 bytes a step, and
// the portable kernel for a stretch wherever a block is refused. Built only
// for little-endian aarch64; the rules it checks are utf8_sequence.h's.
//
// A block takes the whole sequences that start and end among its sixteen
// bytes and leaves the one its end cuts for the next, so it reads nothing
// past them; it is taken whole or not at all (any sequence in it illegal,
// longer than four bytes, a stop, or output past the room: nothing is
// written). Each sequence's value is worked out at its last byte, as three
// byte lanes (bits 0-7, 8-15, 16-23), from that byte and the three before;
// the last bytes are packed by a shuffle from constant tables and laid out
// as big-endian units by stores of whole units inside the block's output.

#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decode_bulk.h"
#include "utf8_sequence.h"

#define ICV_NEON_INLINE inline __attribute__((always_inline))

namespace icv {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kRun = 64;               // ASCII bytes a run step takes
constexpr size_t kLongestTaken = 4;       // longer sequences go to the portable kernel
constexpr unsigned char kFirstLead = kUtf8Lead[2];  // every lead of two bytes or more is at least this
constexpr size_t kLeadRows = 0x100 - kFirstLead;    // 64: one four-register table lookup
// What the portable kernel takes after a refused block: a block's bytes and
// the tail of a sequence that starts in its last three.
constexpr size_t kPortableStretch = kBlock + kLongestTaken - 1;

// ---- The rules as lane tables, from kLeads.

struct rule_tables {
    // [byte >> 4]: the longest sequence a byte of that row leads, at most
    // kLongestTaken (0 for continuations).
    alignas(16) unsigned char length_by_row[16];
    // [lead - kFirstLead]: the second byte's range; an empty one (FF..00)
    // for the leads a block refuses (C0, C1, five and six bytes, FE, FF).
    alignas(16) unsigned char second_low[kLeadRows];
    alignas(16) unsigned char second_high[kLeadRows];
    alignas(16) unsigned char bytes_left[kBlock];  // [lane]: the block's bytes from it on
    alignas(16) unsigned char lane_weight[kBlock];  // [lane]: its bit in a byte of a mask
};

constexpr rule_tables make_rule_tables() {
    rule_tables t{};
    for (unsigned row = 0; row < 16; ++row) {
        size_t longest = 0;
        for (unsigned b = row << 4; b < (row + 1) << 4; ++b) longest = std::max<size_t>(longest, kLeads.rule[b].length);
        t.length_by_row[row] = static_cast<unsigned char>(std::min(longest, kLongestTaken));
    }
    for (size_t k = 0; k < kLeadRows; ++k) {
        const lead_rule r = kLeads.rule[kFirstLead + k];
        const bool taken = r.length >= 2 && r.length <= kLongestTaken;
        t.second_low[k] = taken ? r.second_low : 0xFF;
        t.second_high[k] = taken ? r.second_high : 0x00;
    }
    for (unsigned lane = 0; lane < kBlock; ++lane) {
        t.bytes_left[lane] = static_cast<unsigned char>(kBlock - lane);
        t.lane_weight[lane] = static_cast<unsigned char>(1u << (lane % 8));
    }
    return t;
}

inline constexpr rule_tables kRules = make_rule_tables();

// A block whose leads are all of two bytes needs no check of the second
// byte's upper end, and none of U+FFFE and U+FFFF.
constexpr bool two_byte_leads_take_any_continuation() {
    for (unsigned b = kFirstLead; b < kUtf8Lead[3]; ++b)
        if (kLeads.rule[b].length == 2 && kLeads.rule[b].second_high != 0xBF) return false;
    return true;
}
static_assert(two_byte_leads_take_any_continuation(), "a two-byte lead narrows its second byte's top");

// Byte j of the n-byte form of v, by utf8_char.h's layout.
constexpr unsigned char form_byte(uint32_t v, size_t n, size_t j) {
    return static_cast<unsigned char>(byte_marker(n, j) | ((v >> byte_shift(n, j)) & byte_payload(n, j)));
}

// U+FFFE and U+FFFF, which differ in bit 0 alone, in three bytes: the lead,
// the second byte, and the smaller of the two last bytes.
constexpr unsigned char kNoncharacterLead = form_byte(kNoncharacterPair, 3, 0);
constexpr unsigned char kNoncharacterSecond = form_byte(kNoncharacterPair, 3, 1);
constexpr unsigned char kNoncharacterLast = form_byte(kNoncharacterPair - 1, 3, 2);
static_assert(form_byte(kNoncharacterPair, 3, 2) == (kNoncharacterLast | 1), "the pair differs in its last bit");

// ---- Packing the last bytes of a block's sequences.

struct packing_tables {
    // [half][mask]: the lanes of that half of the block whose bit is set in
    // `mask`, in order (lanes 8-15 for the second half).
    unsigned char lanes[2][256][8];
    unsigned char count[256];
    // [n]: the n lanes of the first half's list, then the second half's.
    alignas(16) unsigned char join[9][16];
    // [first][byte]: units first..first+3 of the packed low, middle or high
    // bytes (byte 0, 1, 2 of the value) in their big-endian places, the
    // other bytes out of a lookup's range (zero).
    alignas(16) unsigned char units[kBlock - 3][3][16];
};

constexpr packing_tables make_packing_tables() {
    packing_tables t{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if ((mask >> lane) & 1) {
                t.lanes[0][mask][n] = static_cast<unsigned char>(lane);
                t.lanes[1][mask][n] = static_cast<unsigned char>(lane + 8);
                ++n;
            }
        t.count[mask] = static_cast<unsigned char>(n);
        for (; n < 8; ++n) t.lanes[0][mask][n] = t.lanes[1][mask][n] = 0xFF;
    }
    for (unsigned n = 0; n <= 8; ++n)
        for (unsigned k = 0; k < 16; ++k)
            t.join[n][k] = static_cast<unsigned char>(k < n ? k : k < n + 8 ? k - n + 8 : 0xFF);
    for (unsigned first = 0; first + 4 <= kBlock; ++first)
        for (unsigned byte = 0; byte < 3; ++byte)
            for (unsigned k = 0; k < 16; ++k)
                t.units[first][byte][k] = static_cast<unsigned char>(k % 4 == 3 - byte ? first + k / 4 : 0xFF);
    return t;
}

inline constexpr packing_tables kPacking = make_packing_tables();

// ---- One call's registers: the tables that take part in every block, and
// the stop characters.

struct call_registers {
    uint8x16x4_t second_low, second_high;
    uint8x16_t length_by_row, bytes_left, lane_weight;
    uint8x16_t stop_i, stop_n;  // the stop character, or a mask of zero when it is none
    unsigned stops;
};

ICV_NEON_INLINE call_registers load_registers(unsigned stops) {
    return {vld1q_u8_x4(kRules.second_low),
            vld1q_u8_x4(kRules.second_high),
            vld1q_u8(kRules.length_by_row),
            vld1q_u8(kRules.bytes_left),
            vld1q_u8(kRules.lane_weight),
            vdupq_n_u8((stops & kStopAtI) ? 0xFF : 0),
            vdupq_n_u8((stops & kStopAtN) ? 0xFF : 0),
            stops};
}

ICV_NEON_INLINE uint8x16_t stop_lanes(uint8x16_t b, const call_registers &c) {
    return vorrq_u8(vandq_u8(vceqq_u8(b, vdupq_n_u8('I')), c.stop_i),
                    vandq_u8(vceqq_u8(b, vdupq_n_u8('N')), c.stop_n));
}

ICV_NEON_INLINE bool any(uint8x16_t lanes) { return vmaxvq_u8(lanes) != 0; }

// Sixteen ASCII bytes as sixteen big-endian units: each byte after three
// zeros, by one interleaving store.
ICV_NEON_INLINE void widen_ascii(uint8x16_t b, unsigned char *out) {
    const uint8x16_t zero = vdupq_n_u8(0);
    vst4q_u8(out, (uint8x16x4_t{{zero, zero, zero, b}}));
}

// Bytes taken from `in`: whole steps of ASCII, none a stop, that fit.
ICV_NEON_INLINE size_t ascii_run(const unsigned char *in, size_t length, unsigned char *out, size_t room,
                                 const call_registers &c) {
    size_t i = 0;
    while (length - i >= kRun && room - i * kUnit >= kRun * kUnit) {
        const uint8x16x4_t v = vld1q_u8_x4(in + i);
        const uint8x16_t all = vorrq_u8(vorrq_u8(v.val[0], v.val[1]), vorrq_u8(v.val[2], v.val[3]));
        if (vmaxvq_u8(all) >= 0x80) break;
        if (c.stops && any(vorrq_u8(vorrq_u8(stop_lanes(v.val[0], c), stop_lanes(v.val[1], c)),
                                    vorrq_u8(stop_lanes(v.val[2], c), stop_lanes(v.val[3], c)))))
            break;
        for (size_t q = 0; q < 4; ++q) widen_ascii(v.val[q], out + (i + 16 * q) * kUnit);
        i += kRun;
    }
    return i;
}

struct block_result {
    size_t read;  // 0: the block is not taken
    size_t written;
};

// The block at `p` when its longest sequence is of at most `N` bytes and
// it holds a byte past ASCII; `room` bytes at `out`.
template <size_t N>
ICV_NEON_INLINE block_result decode_mixed(uint8x16_t b, unsigned char *out, size_t room,
                                          const call_registers &c) {
    const uint8x16_t zero = vdupq_n_u8(0);
    const uint8x16_t cont = vcltq_s8(vreinterpretq_s8_u8(b), vdupq_n_s8(-64));  // 80..BF
    const uint8x16_t length = vqtbl1q_u8(c.length_by_row, vshrq_n_u8(b, 4));

    // The continuations the leads claim must be the block's own ones; a
    // claim past the block is the lead the block's end cuts.
    uint8x16_t claimed = vextq_u8(zero, vcgeq_u8(length, vdupq_n_u8(2)), 15);
    if constexpr (N >= 3) claimed = vorrq_u8(claimed, vextq_u8(zero, vcgeq_u8(length, vdupq_n_u8(3)), 14));
    if constexpr (N >= 4) claimed = vorrq_u8(claimed, vextq_u8(zero, vcgeq_u8(length, vdupq_n_u8(4)), 13));
    uint8x16_t bad = veorq_u8(claimed, cont);
    const uint8x16_t cut = vcgtq_u8(length, c.bytes_left);
    // The lanes left to the next block: the cut lead and its continuations.
    uint8x16_t left = cut;
    if constexpr (N >= 3) left = vorrq_u8(left, vextq_u8(zero, cut, 15));
    if constexpr (N >= 4) left = vorrq_u8(left, vextq_u8(zero, cut, 14));

    // The second byte in its lead's range; for three bytes, neither U+FFFE
    // nor U+FFFF.
    const uint8x16_t b1 = vextq_u8(b, zero, 1);
    const uint8x16_t row = vsubq_u8(b, vdupq_n_u8(kFirstLead));
    uint8x16_t wrong = vcltq_u8(b1, vqtbl4q_u8(c.second_low, row));
    if constexpr (N >= 3) {
        const uint8x16_t b2 = vextq_u8(b, zero, 2);
        wrong = vorrq_u8(wrong, vcgtq_u8(b1, vqtbx4q_u8(vdupq_n_u8(0xFF), c.second_high, row)));
        const uint8x16_t noncharacter =
            vandq_u8(vandq_u8(vceqq_u8(b, vdupq_n_u8(kNoncharacterLead)), vceqq_u8(b1, vdupq_n_u8(kNoncharacterSecond))),
                     vcgeq_u8(b2, vdupq_n_u8(kNoncharacterLast)));
        wrong = vorrq_u8(wrong, noncharacter);
    }
    bad = vorrq_u8(bad, vbicq_u8(wrong, cut));
    if (any(bad)) return {0, 0};

    // The last byte of each sequence taken: where a continuation does not
    // follow, except in the lanes left.
    const uint8x16_t next_cont = vextq_u8(cont, zero, 1);
    const uint8x16_t last_w = vbicq_u8(c.lane_weight, vorrq_u8(next_cont, left));
    const uint8x16_t left_w = vandq_u8(c.lane_weight, left);
    uint8x16_t sums = vpaddq_u8(last_w, left_w);
    sums = vpaddq_u8(sums, sums);
    sums = vpaddq_u8(sums, sums);
    const uint32_t masks = vgetq_lane_u32(vreinterpretq_u32_u8(sums), 0);
    const unsigned first_half = masks & 0xFF, second_half = (masks >> 8) & 0xFF;
    const size_t read = size_t(__builtin_ctz((masks >> 16) | (1u << kBlock)));
    const size_t in_first = kPacking.count[first_half];
    // At least four: a block takes at least 13 bytes, of at most 4 a sequence.
    const size_t units = in_first + kPacking.count[second_half];
    if (room < units * kUnit) return {0, 0};

    // Each sequence's value at its last byte, from it and the bytes before.
    const uint8x16_t c1 = vextq_u8(zero, b, 15), c2 = vextq_u8(zero, b, 14);
    const uint8x16_t low = vbslq_u8(cont, vsliq_n_u8(b, c1, 6), b);
    uint8x16_t middle, high = zero;
    if constexpr (N == 2) {
        middle = vandq_u8(vshrq_n_u8(vshlq_n_u8(c1, 2), 4), cont);
    } else {
        const uint8x16_t three = vandq_u8(cont, vextq_u8(zero, cont, 15));  // of three bytes or four
        middle = vandq_u8(vsriq_n_u8(vandq_u8(vshlq_n_u8(c2, 4), three), vshlq_n_u8(c1, 2), 4), cont);
        if constexpr (N == 4) {
            const uint8x16_t four = vandq_u8(three, vextq_u8(zero, cont, 14));
            const uint8x16_t c3 = vextq_u8(zero, b, 13);
            high = vandq_u8(vsliq_n_u8(vshrq_n_u8(c2, 4), c3, 2), vandq_u8(four, vdupq_n_u8(0x1F)));
        }
    }

    // Packed in order, then laid out as units: whole groups of four from
    // the front by interleaving, and the last four, ending at the last
    // unit, by lookups.
    const uint8x16_t packed =
        vqtbl1q_u8(vcombine_u8(vld1_u8(kPacking.lanes[0][first_half]), vld1_u8(kPacking.lanes[1][second_half])),
                   vld1q_u8(kPacking.join[in_first]));
    const uint8x16_t low_p = vqtbl1q_u8(low, packed), middle_p = vqtbl1q_u8(middle, packed);
    const uint8x16_t high_p = N == 4 ? vqtbl1q_u8(high, packed) : zero;
    const uint16x8_t pairs_front = vreinterpretq_u16_u8(vzip1q_u8(middle_p, low_p));
    const uint16x8_t highs_front = vreinterpretq_u16_u8(vzip1q_u8(zero, high_p));
    vst1q_u8(out, vreinterpretq_u8_u16(vzip1q_u16(highs_front, pairs_front)));
    if (units > 8) vst1q_u8(out + 4 * kUnit, vreinterpretq_u8_u16(vzip2q_u16(highs_front, pairs_front)));
    if (units > 12) {
        const uint16x8_t pairs_back = vreinterpretq_u16_u8(vzip2q_u8(middle_p, low_p));
        const uint16x8_t highs_back = vreinterpretq_u16_u8(vzip2q_u8(zero, high_p));
        vst1q_u8(out + 8 * kUnit, vreinterpretq_u8_u16(vzip1q_u16(highs_back, pairs_back)));
    }
    const auto &last = kPacking.units[units - 4];
    uint8x16_t last_four = vorrq_u8(vqtbl1q_u8(low_p, vld1q_u8(last[0])), vqtbl1q_u8(middle_p, vld1q_u8(last[1])));
    if constexpr (N == 4) last_four = vorrq_u8(last_four, vqtbl1q_u8(high_p, vld1q_u8(last[2])));
    vst1q_u8(out + (units - 4) * kUnit, last_four);
    return {read, units * kUnit};
}

// Blocks and ASCII runs from the start of `in` while they are taken; apart
// from the kernel's loop so that the call's registers stay loaded across it.
__attribute__((noinline)) decode_progress decode_blocks(const unsigned char *in, size_t length,
                                                        unsigned char *out, size_t room, unsigned stops) {
    const call_registers c = load_registers(stops);
    size_t i = 0, o = 0;
    while (length - i >= kBlock) {
        const uint8x16_t b = vld1q_u8(in + i);
        if (stops && any(stop_lanes(b, c))) break;
        const unsigned top = vmaxvq_u8(b);
        if (top < 0x80) {
            if (room - o < kBlock * kUnit) break;
            widen_ascii(b, out + o);
            i += kBlock;
            o += kBlock * kUnit;
            const size_t run = ascii_run(in + i, length - i, out + o, room - o, c);
            i += run;
            o += run * kUnit;
            continue;
        }
        // A lead of a longer sequence, FE or FF: refused before any work.
        if (top >= kUtf8Lead[kLongestTaken + 1]) break;
        const block_result r = top < kUtf8Lead[3]   ? decode_mixed<2>(b, out + o, room - o, c)
                               : top < kUtf8Lead[4] ? decode_mixed<3>(b, out + o, room - o, c)
                                                    : decode_mixed<4>(b, out + o, room - o, c);
        if (r.read == 0) break;
        i += r.read;
        o += r.written;
    }
    return {i, o};
}

}  // namespace

decode_progress decode_neon(const unsigned char *in, size_t length, unsigned char *out, size_t room,
                            unsigned stops) {
    size_t i = 0, o = 0;
    for (;;) {
        const decode_progress v = decode_blocks(in + i, length - i, out + o, room - o, stops);
        i += v.read;
        o += v.written;
        const decode_progress p =
            decode_portable(in + i, std::min(length - i, kPortableStretch), out + o, room - o, stops);
        if (p.read == 0) return {i, o};
        i += p.read;
        o += p.written;
    }
}

}  // namespace icv
