// vector_blocks.h - the bulk loop shared by the vector kernels, written once
// over a small set of vector operations `V` (V::kLanes characters a block;
// V::vec holds a block, V::constant a value splat across its lanes, the
// second operand wherever an operation takes one).
// A block converts in registers when every character is legal, below
// 0x200000 (one to four UTF-8 bytes) and no stop candidate; a block that is
// not goes character by character, and the first character that cannot be
// converted ends the call. Byte order is a byte shuffle on load.
//
// The vector stores of a block write up to kScratch bytes past its output.
// A block goes straight into the caller's room only when the blocks after
// it are known to be plain and to fit, so that their output is sure to
// cover that scratch; near the end of the input or the room, or next to a
// character that is not plain, blocks go through a small staging buffer
// and only final bytes are copied out. No byte past the returned count is
// ever written.
#pragma once

#include <cstring>
#include <initializer_list>

#include "compact_table.h"
#include "plain_chars.h"

// The per-block helpers must melt into the loop that calls them, with the
// loop's constants in registers.
#define ICV_INLINE inline __attribute__((always_inline))

// Vector lanes are read and written as the processor's own words (the long
// forms are built in a 64-bit word and stored as bytes), so the vector
// kernels exist only for little-endian targets; bulk.h never picks them
// for another.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "vector kernels assume little-endian lanes");

namespace icv {
namespace {

// Bytes of output held back from the caller's room; flushed 32 at a time.
// Room for a flush's worth, the longest block (kLanes six-byte characters)
// and its scratch.
template <size_t kLanes>
struct stage {
    static constexpr size_t kFlush = 32;
    alignas(32) unsigned char buf[kFlush + 6 * kLanes + 16];
    unsigned char *out;
    size_t room;
    size_t done = 0;  // bytes already copied to out
    size_t fill = 0;  // bytes waiting in buf

    size_t room_left() const { return room - done - fill; }
    unsigned char *tail() { return buf + fill; }
    void commit(size_t n) {
        fill += n;
        while (fill >= kFlush) {
            memcpy(out + done, buf, kFlush);
            memmove(buf, buf + kFlush, fill - kFlush);
            done += kFlush;
            fill -= kFlush;
        }
    }
    // Hands every waiting byte to the caller; afterwards writes may go
    // straight to out + done.
    void drain() {
        memcpy(out + done, buf, fill);
        done += fill;
        fill = 0;
    }
};

// Consecutive all-ASCII blocks before the loop tries the wide ASCII run.
constexpr unsigned kAsciiStreakForRun = 4;

// The streak after one more block, computed without a branch: in text with
// an accented letter every few words, whether a block is ASCII is a coin
// toss that a branch would often mispredict.
ICV_INLINE unsigned count_ascii_block(unsigned streak, bool ascii) {
    return (streak + 1) & (0u - unsigned(ascii));
}

template <class V>
struct block_constants {
    using constant = typename V::constant;
    constant order, above_ascii = V::splat(0x7F), above_2 = V::splat(0x7FF),
               above_3 = V::splat(0xFFFF), surrogate_mask = V::splat(0xFFFFF800),
               surrogate = V::splat(0xD800), nonchar = V::splat(0xFFFF),
               not_ascii = V::splat(0xFFFFFF80), stop_i, stop_n;
    constant low6_at3 = V::splat(0x3F000000), low6_at2 = V::splat(0x003F0000),
        low6_at1 = V::splat(0x00003F00), marks4 = V::splat(0x808080F0),
        marks3 = V::splat(0x008080E0), marks2 = V::splat(0x000080C0), one = V::splat(1), low6 = V::splat(0x3F),
        below_surrogates = V::splat(0xD800 / 0x800 - 1),  // v >> 11 above it: v >= 0xD800
        above_4 = V::splat(0x1FFFFF);

    block_constants(bool little, unsigned stops)
        : order(V::order_mask(little)),
          stop_i(V::splat(stops & kStopAtI ? 'I' : 0xFFFFFFFFu)),
          stop_n(V::splat(stops & kStopAtN ? 'N' : 0xFFFFFFFFu)) {
        // Hidden from the optimiser, which would otherwise rebuild each
        // constant from immediates inside the loop on every block.
        for (constant *k : {&order, &above_ascii, &above_2, &above_3, &surrogate_mask, &surrogate,
                       &nonchar, &not_ascii, &stop_i, &stop_n, &low6_at3, &low6_at2, &low6_at1,
                       &marks4, &marks3, &marks2, &one, &low6, &below_surrogates, &above_4})
            V::hide(*k);
    }
};

// Whether every character of the block is legal and no stop candidate.
// Text below U+D800 needs no closer look.
template <class V, bool kStops>
ICV_INLINE bool block_plain(typename V::vec v, const block_constants<V> &c) {
    if (kStops && !V::none(V::or_(V::eq(v, c.stop_i), V::eq(v, c.stop_n)))) return false;
    if (V::none(V::gt(V::template srl<11>(v), c.below_surrogates))) return true;
    return V::none(V::or_(V::template srl<31>(v),
                          V::or_(V::eq(V::and_(v, c.surrogate_mask), c.surrogate),
                                 V::eq(V::or_(v, c.one), c.nonchar))));
}

// A block with characters of five or six bytes, one lane at a time: each
// character's bytes are built in a 64-bit word from per-length tables (no
// branch on the length) and stored as 8 bytes, the next overwriting the
// scratch of the one before; the last leaves at most 7 bytes of scratch.
struct long_form_tables {
    unsigned char shift[7][6];  // [length][byte]: 6 * (length - 1 - byte)
    unsigned char mask[7][6];   // payload bits kept: 0xFF for the lead, 0x3F after
    unsigned char mark[7][6];   // lead marker, then 0x80
};

constexpr long_form_tables make_long_form_tables() {
    long_form_tables t{};
    for (unsigned len = 1; len <= 6; ++len)
        for (unsigned j = 0; j < len; ++j) {
            t.shift[len][j] = static_cast<unsigned char>(6 * (len - 1 - j));
            t.mask[len][j] = j == 0 ? 0xFF : 0x3F;
            t.mark[len][j] = j == 0 ? kUtf8Lead[len] : 0x80;
        }
    return t;
}

inline constexpr long_form_tables kLongForm = make_long_form_tables();

template <class V>
ICV_INLINE size_t encode_long_lanes(typename V::vec v, unsigned char *dst) {
    alignas(32) uint32_t lanes[V::kLanes];
    V::store_lanes(v, lanes);
    size_t n = 0;
    for (size_t k = 0; k < V::kLanes; ++k) {
        const uint32_t x = lanes[k];
        const size_t length = utf8_length(x);
        uint64_t word = 0;
        for (unsigned j = 0; j < 6; ++j)
            word |= uint64_t(((x >> kLongForm.shift[length][j]) & kLongForm.mask[length][j]) |
                             kLongForm.mark[length][j])
                    << (8 * j);
        memcpy(dst + n, &word, 8);
        n += length;
    }
    return n;
}

// Each lane becomes its UTF-8 bytes in memory order, from the lane's start.
// The four-byte layout d c b a (d = v >> 18, then three 6-bit groups) holds
// the shorter forms too: shifted down by one or two bytes it is the
// three- or two-byte layout, since the groups above are zero there.
template <class V>
ICV_INLINE typename V::vec encode_lanes(typename V::vec v, typename V::vec m2, typename V::vec m3,
                             typename V::vec m4, const block_constants<V> &c) {
    const auto base = V::or_(V::or_(V::and_(V::template sll<24>(v), c.low6_at3),
                                    V::and_(V::template sll<10>(v), c.low6_at2)),
                             V::or_(V::and_(V::template srl<4>(v), c.low6_at1),
                                    V::template srl<18>(v)));
    auto t = V::blend(v, V::or_(V::template srl<16>(base), c.marks2), m2);
    t = V::blend(t, V::or_(V::template srl<8>(base), c.marks3), m3);
    return V::blend(t, V::or_(base, c.marks4), m4);
}

// Four blocks at a time while they are plain ASCII, straight into the
// room; every byte stored is output. Returns the characters converted,
// which is also the bytes written.
template <class V, bool kStops>
ICV_INLINE size_t ascii_run(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                            const block_constants<V> &c) {
    constexpr size_t kStep = 4 * V::kLanes;
    size_t i = 0;
    while (units - i >= kStep && room - i >= kStep) {
        const unsigned char *p = in + i * kUnit;
        const auto a = V::shuffle(V::load(p), c.order);
        const auto b = V::shuffle(V::load(p + V::kLanes * kUnit), c.order);
        const auto d = V::shuffle(V::load(p + 2 * V::kLanes * kUnit), c.order);
        const auto e = V::shuffle(V::load(p + 3 * V::kLanes * kUnit), c.order);
        if (!V::none_of(V::or_(V::or_(a, b), V::or_(d, e)), c.not_ascii)) break;
        if (kStops) {
            auto hit = V::or_(V::or_(V::eq(a, c.stop_i), V::eq(b, c.stop_i)),
                              V::or_(V::eq(d, c.stop_i), V::eq(e, c.stop_i)));
            hit = V::or_(hit, V::or_(V::or_(V::eq(a, c.stop_n), V::eq(b, c.stop_n)),
                                     V::or_(V::eq(d, c.stop_n), V::eq(e, c.stop_n))));
            if (!V::none(hit)) break;
        }
        V::store_ascii(a, b, d, e, out + i);
        i += kStep;
    }
    return i;
}

// How far past a block's output its stores may reach (a 16-byte store of
// a lane that holds at least four bytes of output; 8-byte stores of long
// characters reach at most 7).
constexpr size_t kScratch = 12;

template <class V>
ICV_INLINE typename V::vec two_byte_lanes(typename V::vec v, const block_constants<V> &c) {
    return V::or_(V::or_(V::template srl<6>(v), V::template sll<8>(V::and_(v, c.low6))), c.marks2);
}

template <class V>
ICV_INLINE typename V::vec three_byte_lanes(typename V::vec v, const block_constants<V> &c) {
    return V::or_(V::or_(V::template srl<12>(v), V::and_(V::template sll<2>(v), c.low6_at1)),
                  V::or_(V::and_(V::template sll<16>(v), c.low6_at2), c.marks3));
}

// Encodes one plain block at dst and returns its length; the stores may
// reach kScratch bytes further. Blocks of one length class (ASCII, one or
// two bytes, all three bytes) take shorter roads than the general mix.
template <class V>
ICV_INLINE size_t encode_block(typename V::vec v, const block_constants<V> &c, unsigned char *dst) {
    constexpr unsigned kAll = (1u << V::kLanes) - 1;
    const auto m2 = V::gt(v, c.above_ascii);
    const auto m3 = V::gt(v, c.above_2);
    const unsigned b2 = V::bits(m2), b3 = V::bits(m3);
    // One or two bytes, ASCII included: no branch between the two, which
    // text with accented letters here and there would mispredict.
    if (b3 == 0) return V::compact(V::blend(v, two_byte_lanes<V>(v, c), m2), b2, 0, dst);
    if (b3 == kAll && V::none(V::gt(v, c.above_3)))
        return V::compact(three_byte_lanes<V>(v, c), 0, kAll, dst);
    if (!V::none(V::gt(v, c.above_4))) return encode_long_lanes<V>(v, dst);
    const auto m4 = V::gt(v, c.above_3);
    const unsigned b4 = V::bits(m4);
    return V::compact(encode_lanes<V>(v, m2, m3, m4, c), b2 ^ b3 ^ b4, b3, dst);
}

template <class V, bool kStops>
ICV_INLINE bool block_is_plain(const unsigned char *in, const block_constants<V> &c) {
    return block_plain<V, kStops>(V::shuffle(V::load(in), c.order), c);
}

// Converts up to `blocks` blocks at i through the stage, the one that is
// not plain character by character. Advances i and written; returns true
// when the kernel must stop there (a character it may not take, or room).
template <class V, bool kStops>
bool through_stage(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                   bool little, unsigned stops, const block_constants<V> &c, size_t blocks,
                   size_t &i, size_t &written) {
    stage<V::kLanes> s;
    s.out = out;
    s.room = room;
    s.done = written;
    bool stopped = false;
    for (; units - i >= V::kLanes && blocks > 0; --blocks) {
        const auto v = V::shuffle(V::load(in + i * kUnit), c.order);
        if (!block_plain<V, kStops>(v, c)) {
            s.drain();
            const bulk_progress p = convert_plain_chars(in + i * kUnit, V::kLanes, out + s.done,
                                                        room - s.done, little, stops);
            i += p.units;
            s.done += p.bytes;
            if (p.units < V::kLanes) {
                stopped = true;
                break;
            }
            continue;
        }
        const size_t length = encode_block<V>(v, c, s.tail());
        if (length > s.room_left()) {
            stopped = true;
            break;
        }
        s.commit(length);
        i += V::kLanes;
    }
    s.drain();
    written = s.done;
    return stopped;
}

// Converts whole blocks from i while they are plain and fit, advancing i
// and written. A block goes straight into the room once the blocks up to
// kLookahead after it are known plain and the room keeps kRoomGuard bytes
// beyond it; otherwise it goes through the stage.
template <class V, bool kStops>
void convert_whole_blocks(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                          bool little, unsigned stops, const block_constants<V> &c, size_t &i,
                          size_t &written) {
    constexpr size_t kLookahead = (kScratch + V::kLanes - 1) / V::kLanes;  // blocks
    constexpr size_t kRoomGuard = (1 + kLookahead) * 6 * V::kLanes + 16;
    const size_t last_block = units - V::kLanes;  // the last start of a whole block
    const size_t room_limit = room >= kRoomGuard ? room - kRoomGuard : 0;
    size_t checked = i;  // characters [i, checked) are known plain
    unsigned ascii_streak = 0;
    auto next_is_plain = [&] {
        if (checked > last_block || !block_is_plain<V, kStops>(in + checked * kUnit, c)) return false;
        checked += V::kLanes;
        return true;
    };
    for (;;) {
        bool straight = room >= kRoomGuard;
        while (straight && checked < i + (1 + kLookahead) * V::kLanes) straight = next_is_plain();
        while (straight && written <= room_limit) {
            const size_t length = encode_block<V>(V::shuffle(V::load(in + i * kUnit), c.order), c, out + written);
            written += length;
            i += V::kLanes;
            ascii_streak = count_ascii_block(ascii_streak, length == V::kLanes);
            if (ascii_streak >= kAsciiStreakForRun) {
                const size_t run = ascii_run<V, kStops>(in + i * kUnit, units - i, out + written,
                                                        room - written, c);
                i += run;
                written += run;
                ascii_streak = 0;
                if (run) {  // the lookahead starts again from i
                    if (checked < i) checked = i;
                    break;
                }
            }
            straight = next_is_plain();
        }
        if (straight && written <= room_limit) continue;
        // The known plain blocks and one more through the stage.
        if (through_stage<V, kStops>(in, units, out, room, little, stops, c, kLookahead + 1, i, written))
            return;
        checked = i;
        ascii_streak = 0;
        if (units - i < V::kLanes) return;
    }
}

template <class V, bool kStops>
bulk_progress convert_vector_blocks(const unsigned char *in, size_t units, unsigned char *out,
                                    size_t room, bool little, unsigned stops) {
    const block_constants<V> c(little, stops);
    size_t i = 0, written = 0;
    if (units >= V::kLanes)
        convert_whole_blocks<V, kStops>(in, units, out, room, little, stops, c, i, written);
    const bulk_progress rest = convert_plain_chars(in + i * kUnit, units - i, out + written,
                                                   room - written, little, stops);
    return {i + rest.units, written + rest.bytes};
}

// The entry point of a vector kernel: the stop test is compiled in only
// when there is something to stop at.
template <class V>
bulk_progress convert_with(const unsigned char *in, size_t units, unsigned char *out,
                           size_t room, bool little, unsigned stops) {
    return stops ? convert_vector_blocks<V, true>(in, units, out, room, little, stops)
                 : convert_vector_blocks<V, false>(in, units, out, room, little, stops);
}

}  // namespace
}  // namespace icv
