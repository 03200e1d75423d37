// neon_utf8_to_ucs4.cpp - the decoding kernel for aarch64 with NEON: blocks
// of 32 bytes (16 near the end) of UTF-8 of one to four bytes a character
// checked and decoded in 128-bit registers, runs of ASCII widened 64 bytes
// a step, and the portable kernel for a stretch wherever a block is
// refused. Built only for little-endian aarch64; the rules it checks are
// utf8_sequence.h's.
//
// A block takes the whole sequences that start and end among its bytes and
// leaves the one its end cuts for the next, so it reads nothing past them;
// it is taken whole or not at all (any sequence in it illegal, longer than
// four bytes, a stop, or output past the room: nothing is written). Each
// sequence's value is worked out at its last byte, as three byte lanes
// (bits 0-7, 8-15, 16-23), from that byte and the three before; the last
// bytes are packed by shuffles from constant tables and laid out as
// big-endian units by stores of whole units inside the block's output.

#include <arm_neon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "decode_bulk.h"
#include "utf8_sequence.h"

#define ICV_NEON_INLINE inline __attribute__((always_inline))

namespace icv {
namespace {

constexpr size_t kLanes = 16;             // bytes of one register
constexpr size_t kRun = 64;               // ASCII bytes a run step takes
constexpr size_t kLongestTaken = 4;       // longer sequences go to the portable kernel
constexpr unsigned char kFirstLead = kUtf8Lead[2];  // every lead of two bytes or more is at least this
constexpr size_t kLeadRows = 0x100 - kFirstLead;    // 64: one four-register table lookup
// What the portable kernel takes after a refused block: a register's bytes
// and the tail of a sequence of any length that starts among its last.
// Each time the blocks are refused again at once, the next stretch is twice
// as long, up to kLongestStretch: text the blocks never take (sequences of
// five and six bytes) then pays for the hand-over, and for the sequence a
// stretch's end cuts, once in a long stretch rather than every few characters.
constexpr size_t kPortableStretch = kLanes + kMaxUtf8Length - 1;
constexpr size_t kLongestStretch = 1024;

// ---- The rules as lane tables, from kLeads.

struct rule_tables {
    // [byte >> 4]: the longest sequence a byte of that row leads, at most
    // kLongestTaken (0 for continuations).
    alignas(16) unsigned char length_by_row[16];
    // [lead - kFirstLead]: the second byte's range; an empty one (FF..00)
    // for the leads a block refuses (C0, C1, five and six bytes, FE, FF).
    alignas(16) unsigned char second_low[kLeadRows];
    alignas(16) unsigned char second_high[kLeadRows];
    alignas(16) unsigned char bytes_left[kLanes];  // [lane]: the block's bytes from it on
    alignas(16) unsigned char lane_weight[kLanes];  // [lane]: its bit in a byte of a mask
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
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        t.bytes_left[lane] = static_cast<unsigned char>(kLanes - lane);
        t.lane_weight[lane] = static_cast<unsigned char>(1u << (lane % 8));
    }
    return t;
}

inline constexpr rule_tables kRules = make_rule_tables();

// The first lead a block takes that narrows its second byte's top (ED, below
// the surrogates): a block whose bytes are all below it needs no check of
// the top, as a block of two-byte leads needs none of U+FFFE and U+FFFF.
constexpr unsigned char first_lead_with_second_below_top() {
    for (unsigned b = kFirstLead; b < 0x100; ++b)
        if (kLeads.rule[b].length >= 2 && kLeads.rule[b].length <= kLongestTaken && kLeads.rule[b].second_high != 0xBF)
            return static_cast<unsigned char>(b);
    return 0xFF;
}
constexpr unsigned char kFirstLeadWithSecondBelowTop = first_lead_with_second_below_top();
static_assert(kFirstLeadWithSecondBelowTop >= kUtf8Lead[3], "a two-byte lead narrows its second byte's top");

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
    unsigned char count[256];  // [mask]: its bits set
    // [half][mask]: the lanes of that half of the block whose bit is set in
    // `mask`, in order (lanes 8-15 for the second half).
    alignas(16) unsigned char lanes[2][256][8];
    // [mask of the first half]: its lanes of the two halves' lists, then
    // the second half's.
    alignas(16) unsigned char join[256][16];
    // [first]: lanes first..15.
    alignas(16) unsigned char from[kLanes - 3][16];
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
        for (unsigned k = 0; k < 16; ++k)
            t.join[mask][k] = static_cast<unsigned char>(k < n ? k : k < n + 8 ? k - n + 8 : 0xFF);
        for (; n < 8; ++n) t.lanes[0][mask][n] = t.lanes[1][mask][n] = 0xFF;
    }
    for (unsigned first = 0; first + 4 <= kLanes; ++first)
        for (unsigned k = 0; k < 16; ++k) t.from[first][k] = static_cast<unsigned char>(first + k < 16 ? first + k : 0xFF);
    return t;
}

inline constexpr packing_tables kPacking = make_packing_tables();

// ---- One call's registers: the tables that take part in every block, and
// which of the stop characters the call was given.

struct call_registers {
    uint8x16x4_t second_low, second_high;
    uint8x16_t length_by_row, bytes_left, lane_weight;
    uint8x16_t stop_i, stop_n;  // all ones where 'I' ('N') is a stop, else zero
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

// R registers of a block's bytes, in order.
template <size_t R>
struct block_bytes {
    uint8x16_t r[R];

    // Register k, or zero before the first and past the last.
    uint8x16_t at(size_t k) const { return k < R ? r[k] : vdupq_n_u8(0); }
    uint8x16_t before(size_t k) const { return k > 0 ? r[k - 1] : vdupq_n_u8(0); }
};

template <size_t R>
ICV_NEON_INLINE block_bytes<R> load_block(const unsigned char *p) {
    block_bytes<R> b;
    for (size_t k = 0; k < R; ++k) b.r[k] = vld1q_u8(p + 16 * k);
    return b;
}

// Each lane's bytes `shift` lanes later (1..3), across registers.
template <int shift, size_t R>
ICV_NEON_INLINE uint8x16_t later(const block_bytes<R> &v, size_t k) {
    return vextq_u8(v.r[k], v.at(k + 1), shift);
}
// Each lane's bytes `shift` lanes earlier, across registers.
template <int shift, size_t R>
ICV_NEON_INLINE uint8x16_t earlier(const block_bytes<R> &v, size_t k) {
    return vextq_u8(v.before(k), v.r[k], 16 - shift);
}

template <size_t R, class F>
ICV_NEON_INLINE block_bytes<R> each(F f) {
    block_bytes<R> out;
    for (size_t k = 0; k < R; ++k) out.r[k] = f(k);
    return out;
}

// The block of 16 R bytes when its longest sequence is of at most `N`
// bytes and it holds a byte past ASCII, `top` its largest; `room` bytes at
// `out`.
template <size_t N, size_t R>
ICV_NEON_INLINE block_result decode_mixed(const block_bytes<R> &b, unsigned top, unsigned char *out,
                                          size_t room, const call_registers &c) {
    const uint8x16_t zero = vdupq_n_u8(0);
    constexpr size_t kLast = R - 1;
    const auto cont = each<R>([&](size_t k) { return vcltq_s8(vreinterpretq_s8_u8(b.r[k]), vdupq_n_s8(-64)); });
    const auto length = each<R>([&](size_t k) { return vqtbl1q_u8(c.length_by_row, vshrq_n_u8(b.r[k], 4)); });
    const auto at_least = [&](unsigned n) {
        return each<R>([&](size_t k) { return vcgeq_u8(length.r[k], vdupq_n_u8(static_cast<uint8_t>(n))); });
    };

    // The continuations the leads claim must be the block's own ones; a
    // claim past the block is the lead the block's end cuts.
    const auto two = at_least(2), three = at_least(3), four = at_least(4);
    uint8x16_t bad = zero;
    for (size_t k = 0; k < R; ++k) {
        uint8x16_t claimed = earlier<1>(two, k);
        if constexpr (N >= 3) claimed = vorrq_u8(claimed, earlier<2>(three, k));
        if constexpr (N >= 4) claimed = vorrq_u8(claimed, earlier<3>(four, k));
        bad = vorrq_u8(bad, veorq_u8(claimed, cont.r[k]));
    }
    const uint8x16_t cut = vcgtq_u8(length.r[kLast], c.bytes_left);
    // The lanes left to the next block: the cut lead and its continuations.
    uint8x16_t left = cut;
    if constexpr (N >= 3) left = vorrq_u8(left, vextq_u8(zero, cut, 15));
    if constexpr (N >= 4) left = vorrq_u8(left, vextq_u8(zero, cut, 14));

    // The second byte in its lead's range; for three bytes, neither U+FFFE
    // nor U+FFFF.
    for (size_t k = 0; k < R; ++k) {
        const uint8x16_t b1 = later<1>(b, k);
        const uint8x16_t row = vsubq_u8(b.r[k], vdupq_n_u8(kFirstLead));
        uint8x16_t wrong = vcltq_u8(b1, vqtbl4q_u8(c.second_low, row));
        if (N >= 3 && top >= kFirstLeadWithSecondBelowTop)
            wrong = vorrq_u8(wrong, vcgtq_u8(b1, vqtbx4q_u8(vdupq_n_u8(0xFF), c.second_high, row)));
        if (N >= 3 && top >= kNoncharacterLead) {
            const uint8x16_t noncharacter = vandq_u8(
                vandq_u8(vceqq_u8(b.r[k], vdupq_n_u8(kNoncharacterLead)), vceqq_u8(b1, vdupq_n_u8(kNoncharacterSecond))),
                vcgeq_u8(later<2>(b, k), vdupq_n_u8(kNoncharacterLast)));
            wrong = vorrq_u8(wrong, noncharacter);
        }
        bad = vorrq_u8(bad, k == kLast ? vbicq_u8(wrong, cut) : wrong);
    }
    if (any(bad)) return {0, 0};

    // The last byte of each sequence taken: where a continuation does not
    // follow, except in the lanes left. Bytes 2k and 2k + 1 of `masks` are
    // register k's halves, bytes 4 and 5 the lanes left.
    const auto last_w = each<R>([&](size_t k) {
        const uint8x16_t not_last = later<1>(cont, k);
        return vbicq_u8(c.lane_weight, k == kLast ? vorrq_u8(not_last, left) : not_last);
    });
    const uint8x16_t left_w = vandq_u8(c.lane_weight, left);
    const uint8x16_t sums = vpaddq_u8(vpaddq_u8(last_w.r[0], R > 1 ? last_w.at(1) : zero), vpaddq_u8(left_w, left_w));
    const uint64_t masks = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(sums, sums)), 0);
    const auto half = [&](size_t h) { return unsigned(masks >> (8 * h)) & 0xFF; };
    const size_t read = 16 * kLast + size_t(__builtin_ctz(unsigned(masks >> 32) | (1u << kLanes)));
    // At least four in each register: the sequences that end in one cover
    // at least 13 of its bytes, at most 4 each.
    size_t units[R], all = 0;
    for (size_t k = 0; k < R; ++k) all += units[k] = size_t(kPacking.count[half(2 * k)]) + kPacking.count[half(2 * k + 1)];
    if (room < all * kUnit) return {0, 0};

    for (size_t k = 0; k < R; ++k) {
        // Each sequence's value at its last byte, from it and the bytes before.
        const uint8x16_t c1 = earlier<1>(b, k), c2 = earlier<2>(b, k);
        const uint8x16_t low = vbslq_u8(cont.r[k], vsliq_n_u8(b.r[k], c1, 6), b.r[k]);
        uint8x16_t middle, high = zero;
        if constexpr (N == 2) {
            middle = vandq_u8(vshrq_n_u8(vshlq_n_u8(c1, 2), 4), cont.r[k]);
        } else {
            const uint8x16_t of_three = vandq_u8(cont.r[k], earlier<1>(cont, k));  // or four
            middle = vandq_u8(vsriq_n_u8(vandq_u8(vshlq_n_u8(c2, 4), of_three), vshlq_n_u8(c1, 2), 4), cont.r[k]);
            if constexpr (N == 4) {
                const uint8x16_t of_four = vandq_u8(of_three, earlier<2>(cont, k));
                high = vandq_u8(vsliq_n_u8(vshrq_n_u8(c2, 4), earlier<3>(b, k), 2), vandq_u8(of_four, vdupq_n_u8(0x1F)));
            }
        }

        // Packed in order, then laid out as units, four at a time: whole
        // groups from the front, and the last four, ending at the last unit.
        const unsigned first_half = half(2 * k), second_half = half(2 * k + 1);
        const uint8x16_t packed =
            vqtbl1q_u8(vcombine_u8(vld1_u8(kPacking.lanes[0][first_half]), vld1_u8(kPacking.lanes[1][second_half])),
                       vld1q_u8(kPacking.join[first_half]));
        const uint8x16_t low_p = vqtbl1q_u8(low, packed), middle_p = vqtbl1q_u8(middle, packed);
        const uint8x16_t high_p = N == 4 ? vqtbl1q_u8(high, packed) : zero;
        // Units 0-7 and 8-15 as big-endian halves: high byte after a zero,
        // then middle and low bytes.
        const uint16x8_t highs_front = vreinterpretq_u16_u8(vzip1q_u8(zero, high_p));
        const uint16x8_t pairs_front = vreinterpretq_u16_u8(vzip1q_u8(middle_p, low_p));
        const auto four_from = [&](size_t first) {
            const uint8x16_t lanes = vld1q_u8(kPacking.from[first]);
            const uint8x16_t l = vqtbl1q_u8(low_p, lanes), m = vqtbl1q_u8(middle_p, lanes);
            const uint8x16_t h = N == 4 ? vqtbl1q_u8(high_p, lanes) : zero;
            return vreinterpretq_u8_u16(vzip1q_u16(vreinterpretq_u16_u8(vzip1q_u8(zero, h)),
                                                   vreinterpretq_u16_u8(vzip1q_u8(m, l))));
        };
        const size_t n = units[k];
        vst1q_u8(out, vreinterpretq_u8_u16(vzip1q_u16(highs_front, pairs_front)));
        if (n > 8) vst1q_u8(out + 4 * kUnit, vreinterpretq_u8_u16(vzip2q_u16(highs_front, pairs_front)));
        if (n > 12) {
            const uint16x8_t highs_back = vreinterpretq_u16_u8(vzip2q_u8(zero, high_p));
            const uint16x8_t pairs_back = vreinterpretq_u16_u8(vzip2q_u8(middle_p, low_p));
            vst1q_u8(out + 8 * kUnit, vreinterpretq_u8_u16(vzip1q_u16(highs_back, pairs_back)));
        }
        vst1q_u8(out + (n - 4) * kUnit, four_from(n - 4));
        out += n * kUnit;
    }
    return {read, all * kUnit};
}

// R registers of ASCII widened, or not taken.
template <size_t R>
ICV_NEON_INLINE block_result widen_block(const block_bytes<R> &b, unsigned char *out, size_t room) {
    if (room < 16 * R * kUnit) return {0, 0};
    for (size_t k = 0; k < R; ++k) widen_ascii(b.r[k], out + 16 * k * kUnit);
    return {16 * R, 16 * R * kUnit};
}

// One block of 16 R bytes at `p`: ASCII widened, or the sequences decoded
// by the longest the block may hold.
template <size_t R>
ICV_NEON_INLINE block_result decode_block(const unsigned char *p, unsigned char *out, size_t room,
                                          const call_registers &c) {
    const block_bytes<R> b = load_block<R>(p);
    uint8x16_t largest = b.r[0];
    for (size_t k = 1; k < R; ++k) largest = vmaxq_u8(largest, b.r[k]);
    if (c.stops) {
        uint8x16_t hit = stop_lanes(b.r[0], c);
        for (size_t k = 1; k < R; ++k) hit = vorrq_u8(hit, stop_lanes(b.r[k], c));
        if (any(hit)) return {0, 0};
    }
    const unsigned top = vmaxvq_u8(largest);
    if (top < 0x80) return widen_block(b, out, room);
    // A lead of a longer sequence, FE or FF: refused before any work.
    if (top >= kUtf8Lead[kLongestTaken + 1]) return {0, 0};
    return top < kUtf8Lead[3]   ? decode_mixed<2>(b, top, out, room, c)
           : top < kUtf8Lead[4] ? decode_mixed<3>(b, top, out, room, c)
                                : decode_mixed<4>(b, top, out, room, c);
}

// Blocks and ASCII runs from the start of `in` while they are taken; apart
// from the kernel's loop so that the call's registers stay loaded across it.
__attribute__((noinline)) decode_progress decode_blocks(const unsigned char *in, size_t length,
                                                        unsigned char *out, size_t room, unsigned stops) {
    const call_registers c = load_registers(stops);
    size_t i = 0, o = 0;
    while (length - i >= kLanes) {
        const block_result r = length - i >= 2 * kLanes ? decode_block<2>(in + i, out + o, room - o, c)
                                                        : decode_block<1>(in + i, out + o, room - o, c);
        if (r.read == 0) break;
        i += r.read;
        o += r.written;
        // Only a block of ASCII writes a unit for each byte it reads: a
        // run of it may follow.
        if (r.written == r.read * kUnit) {
            const size_t run = ascii_run(in + i, length - i, out + o, room - o, c);
            i += run;
            o += run * kUnit;
        }
    }
    return {i, o};
}

// Whether a block may be taken at `p`, `left` bytes before the end: none
// is where a lead of a longer sequence, FE or FF stands among the next
// register's bytes, and then the portable kernel goes first, without the
// blocks' set-up (text of five- and six-byte sequences comes to the kernel
// a character at a time).
ICV_NEON_INLINE bool blocks_may_start(const unsigned char *p, size_t left) {
    return left >= kLanes && vmaxvq_u8(vld1q_u8(p)) < kUtf8Lead[kLongestTaken + 1];
}

}  // namespace

decode_progress decode_neon(const unsigned char *in, size_t length, unsigned char *out, size_t room,
                            unsigned stops) {
    size_t i = 0, o = 0, stretch = kPortableStretch;
    for (;;) {
        if (blocks_may_start(in + i, length - i)) {
            const decode_progress v = decode_blocks(in + i, length - i, out + o, room - o, stops);
            if (v.read != 0) stretch = kPortableStretch;
            i += v.read;
            o += v.written;
        }
        const size_t rest = length - i, span = std::min(rest, stretch);
        const decode_progress p = decode_portable(in + i, span, out + o, room - o, stops);
        i += p.read;
        o += p.written;
        // Stopped with the input's end in sight, or short of its span by
        // room for any sequence: at one the loop must take.
        if (span == rest || span - p.read >= kMaxUtf8Length) return {i, o};
        stretch = std::min(2 * stretch, kLongestStretch);
    }
}

}  // namespace icv
