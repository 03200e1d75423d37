// vector_blocks.h - the bulk loop shared by the SSE4.1, AVX2 and NEON
// kernels, written once over a small set of vector operations `V`
// (V::kLanes characters a block; V::vec holds a block, V::constant a value
// splat across its lanes, the second operand wherever an operation takes
// one; V::map applies a formula of utf8_char.h lane by lane). A block is
// plain when every character is legal and no stop candidate: it is encoded
// in registers. One that is not goes character by character, and the first
// character that cannot be converted ends the call. Byte order is a byte
// shuffle on load. Calls shorter than a block take the character road alone.
//
// No byte past the returned count is written, not even as scratch. The
// loop goes a chunk at a time, in two phases:
//  1. scan: up to kChunk + kLookahead blocks from the cursor are checked
//     and counted while plain, with the longest UTF-8 form among them;
//  2. encode: of the plain blocks sure to fit the room at that length, an
//     ASCII chunk is stored exactly; any other is stored by compacting
//     stores that reach up to kScratch bytes past a block's output, so a
//     block goes straight into the room only while kLookahead plain blocks
//     that fit follow it (their output covers that scratch), and the last
//     kLookahead of a run are stored exactly: from the registers where V
//     packs a block before storing it, else through a one-block stage whose
//     own bytes alone are copied out.
#pragma once

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "compact_table.h"
#include "plain_chars.h"

// Vector lanes are read and written as the processor's own words (the long
// forms are built in a 64-bit word and stored as bytes), so the vector
// kernels exist only for little-endian targets; bulk.h never picks them
// for another.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "vector kernels assume little-endian lanes");

namespace icv {
namespace {

// How far past a block's output its stores may reach: a 16-byte compacting
// store of which at least four bytes are output, or an 8-byte store of a
// long form of at least one.
constexpr size_t kScratch = 12;

// Characters a chunk covers, whatever the block size.
constexpr size_t kChunkCharacters = 256;

template <class V>
struct block_shape {
    static constexpr size_t kBlockBytes = V::kLanes * kUnit;
    // Plain blocks whose output covers a block's scratch: each writes at
    // least one byte a character.
    static constexpr size_t kLookahead = (kScratch + V::kLanes - 1) / V::kLanes;
    static constexpr size_t kChunk = kChunkCharacters / V::kLanes;
    static constexpr size_t kWindow = kChunk + kLookahead;
    static constexpr unsigned kAllLanes = (1u << V::kLanes) - 1;
};

// What a call's blocks are read by: the byte-order shuffle and the stop
// characters, splat once per call. Every other constant is the literal of
// its rule, which the compiler keeps in read-only data or in a register.
// The stops a kernel's blocks are compiled for: none, the restore
// candidates (two stop values), or the null character alone.
enum stop_kind { kNoStops, kRestoreStops, kNulStops };

template <class V>
struct call_setup {
    typename V::constant order, stop_i, stop_n;

    call_setup(bool little, unsigned stops)
        : order(V::order_mask(little)),
          stop_i(V::splat(stop_values_of(stops).i)),
          stop_n(V::splat(stop_values_of(stops).n)) {}
};

template <class V>
ICV_INLINE typename V::vec load_native(const unsigned char *p, const call_setup<V> &c) {
    return V::shuffle(V::load(p), c.order);
}

template <class V>
ICV_INLINE typename V::vec above(typename V::vec v, uint32_t limit) {
    return V::gt(v, V::splat(limit));
}

// Whether no lane's form is longer than n bytes: one test of the bits
// above the largest value of n bytes, a power of two less one.
template <class V>
ICV_INLINE bool none_longer_than(typename V::vec v, size_t n) {
    return V::none_of(v, V::splat(~kLargestOfLength[n]));
}

// ---- Encoding one plain block.

template <class V, size_t n>
ICV_INLINE typename V::vec lanes_of_length(typename V::vec v) {
    return V::map(v, [](auto x) { return lane_form<n>(x); });
}

// Lanes of one to four bytes, mixed: each lane's form from the one
// four-byte payload (utf8_char.h), ASCII lanes as they are.
template <class V>
ICV_INLINE typename V::vec mixed_lanes(typename V::vec v, typename V::vec m2, typename V::vec m3,
                                       typename V::vec m4) {
    const auto four = V::map(v, [](auto x) { return lane_payload<4>(x); });
    auto t = V::blend(v, V::map(four, [](auto x) { return lane_form_from_four<2>(x); }), m2);
    t = V::blend(t, V::map(four, [](auto x) { return lane_form_from_four<3>(x); }), m3);
    return V::blend(t, V::map(four, [](auto x) { return lane_form_from_four<4>(x); }), m4);
}

// A block with characters of five or six bytes, a lane at a time: each
// character's word form stored as 8 bytes, the next overwriting the scratch
// of the one before; the last leaves at most 7 bytes of scratch.
template <class V>
ICV_INLINE size_t encode_long_lanes(typename V::vec v, unsigned char *dst) {
    // Aligned, so that the lane store never straddles a cache line and each
    // lane's load below is served from it.
    alignas(32) uint32_t lanes[V::kLanes];
    V::store_lanes(v, lanes);
    size_t n = 0;
    for (size_t k = 0; k < V::kLanes; ++k) {
        const size_t length = utf8_length(lanes[k]);
        const uint64_t word = word_form(lanes[k], length);
        memcpy(dst + n, &word, 8);
        n += length;
    }
    return n;
}

// Whether V packs a block in its registers before storing it (V::packed,
// V::pack, V::store_packed, V::store_packed_exact) and works in 16-bit
// lanes too (V::narrow, V::gt16, V::map16, V::pack_pairs16). Then the last
// blocks of a run are stored exactly from the registers, and runs of
// characters of one or two bytes go two blocks a step, a character a 16-bit
// lane, packed by one kPairs shuffle per eight characters. Any other V
// compacts and stores in one step (V::compact), and its last blocks go
// through a one-block stage.
template <class V, class = void>
struct packs_in_registers : std::false_type {};
template <class V>
struct packs_in_registers<V, std::void_t<typename V::packed>> : std::true_type {};

// A packed block into the room: by wide stores that may reach kScratch
// bytes past its output, or exactly, and then only if it fits `room`.
// Returns its length either way.
template <class V, bool kExact>
ICV_INLINE size_t put_packed(const typename V::packed &p, unsigned char *dst, size_t room) {
    if (!kExact) V::store_packed(p, dst);
    else if (p.length <= room) V::store_packed_exact(p, dst);
    return p.length;
}

// Copies exactly n bytes by moves of a fixed size that overlap: no call,
// nothing written past dst + n.
ICV_INLINE void copy_exact(unsigned char *dst, const unsigned char *src, size_t n) {
    if (n >= 16) {
        for (size_t k = 0; k + 16 < n; k += 16) memcpy(dst + k, src + k, 16);
        memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        memcpy(dst, src, 8);
        memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        memcpy(dst, src, 4);
        memcpy(dst + n - 4, src + n - 4, 4);
    } else if (n > 0) {
        dst[0] = src[0];
        dst[n / 2] = src[n / 2];
        dst[n - 1] = src[n - 1];
    }
}

// A block encoded through a one-block stage, whose own bytes alone are
// copied out, and only if they fit `room`. Returns its length either way.
template <class V, class Encode>
ICV_INLINE size_t through_stage(unsigned char *dst, size_t room, Encode encode) {
    unsigned char stage[kMaxUtf8Length * V::kLanes + kScratch];
    const size_t length = encode(stage);
    if (length <= room) copy_exact(dst, stage, length);
    return length;
}

// Encodes one plain block at dst and returns its length. Wide (kExact
// false), the stores may reach kScratch bytes further; exact, nothing is
// written past its own output, and nothing at all unless it fits `room`.
// Blocks of one length class (one or two bytes, all three bytes) take
// shorter roads than the general mix.
template <class V, bool kExact = false>
ICV_INLINE size_t encode_block(typename V::vec v, unsigned char *dst, size_t room = 0) {
    constexpr unsigned kAll = block_shape<V>::kAllLanes;
    const auto put = [&](typename V::vec t, unsigned low, unsigned high) -> size_t {
        if constexpr (packs_in_registers<V>::value)
            return put_packed<V, kExact>(V::pack(t, low, high), dst, room);
        else return V::compact(t, low, high, dst);
    };
    const auto m3 = above<V>(v, kLargestOfLength[2]);
    const unsigned b3 = V::bits(m3);
    // One or two bytes, ASCII included: no branch between the two, which
    // text with accented letters here and there would mispredict.
    if (b3 == 0) {
        const auto m2 = above<V>(v, kLargestOfLength[1]);
        return put(V::blend(v, lanes_of_length<V, 2>(v), m2), V::bits(m2), 0);
    }
    if (b3 == kAll && none_longer_than<V>(v, 3)) return put(lanes_of_length<V, 3>(v), 0, kAll);
    const auto m2 = above<V>(v, kLargestOfLength[1]);
    const unsigned b2 = V::bits(m2);
    const auto m4 = above<V>(v, kLargestOfLength[3]);
    if (!none_longer_than<V>(v, 4)) {
        if constexpr (kExact)
            return through_stage<V>(dst, room,
                                    [&](unsigned char *stage) { return encode_long_lanes<V>(v, stage); });
        else return encode_long_lanes<V>(v, dst);
    }
    return put(mixed_lanes<V>(v, m2, m3, m4), b2 ^ b3 ^ V::bits(m4), b3);
}

// One plain block exactly (encode_block), for a V of either kind.
template <class V>
ICV_INLINE size_t encode_block_exactly(typename V::vec v, unsigned char *dst, size_t room) {
    if constexpr (packs_in_registers<V>::value) return encode_block<V, true>(v, dst, room);
    else return through_stage<V>(dst, room, [&](unsigned char *stage) { return encode_block<V>(v, stage); });
}

// Encodes two plain blocks of characters of at most two bytes at dst and
// returns their length; each 16-byte store of V::store_packed writes at
// least eight bytes of output, so the scratch stays within kScratch.
template <class V>
ICV_INLINE size_t encode_pair_block(typename V::vec a, typename V::vec b, unsigned char *dst) {
    const auto t = V::narrow(a, b);
    const auto m2 = V::gt16(t, kLargestOfLength[1]);
    const auto forms = V::blend(t, V::map16(t, [](auto x) { return lane_form<2>(x); }), m2);
    return put_packed<V, false>(V::pack_pairs16(forms, m2), dst, 0);
}

// ---- Phase 1: the scan.

struct chunk_scan {
    size_t plain;    // blocks from the cursor that are plain
    size_t longest;  // bytes of the longest form among them
};

template <class V>
ICV_INLINE bool all_below_surrogates(typename V::vec v) {
    return V::none(V::map(v, [](auto x) { return x >= kAllLegalBelow; }));
}

// The lanes that hold a stop candidate (none without stops): the null
// character alone takes one compare, with no stop value.
template <class V, stop_kind kStops>
ICV_INLINE typename V::vec stops_in(typename V::vec v, const call_setup<V> &c) {
    if constexpr (kStops == kNoStops) return V::zero();
    else if constexpr (kStops == kNulStops) return V::eq(v, V::splat(0));
    else return V::or_(V::eq(v, c.stop_i), V::eq(v, c.stop_n));
}

template <class V, stop_kind kStops>
ICV_INLINE bool any_stop(typename V::vec v, const call_setup<V> &c) {
    return !V::none(stops_in<V, kStops>(v, c));
}

// Whether every character of the block is legal and no stop candidate, by
// the whole test, without a branch on how the block looks.
template <class V, stop_kind kStops>
ICV_INLINE bool block_plain(typename V::vec v, const call_setup<V> &c) {
    if (kStops != kNoStops && any_stop<V, kStops>(v, c)) return false;
    return V::none(V::map(v, [](auto x) { return illegal_lanes(x); }));
}

// The length of the longest form among values whose largest is `top`.
template <class V>
ICV_INLINE size_t longest_form(typename V::vec top) {
    size_t n = 1;
    while (n < kMaxUtf8Length && !none_longer_than<V>(top, n)) ++n;
    return n;
}

// Whether blocks are plain by their largest value, lane by lane, and the
// stop candidates among them: so they are when it is below the surrogates
// and there are none.
template <class V, stop_kind kStops>
ICV_INLINE bool plain_by_largest(typename V::vec largest, typename V::vec stop) {
    return all_below_surrogates<V>(largest) && (kStops == kNoStops || V::none(stop));
}

// Counts the plain blocks of at most `blocks` from `in`. Four at a time,
// and the last one to three together, a group is plain by its largest
// value; from the first group that is not, blocks are checked one by one,
// up to the first that is not plain.
template <class V, stop_kind kStops>
ICV_INLINE chunk_scan scan_blocks(const unsigned char *in, size_t blocks, const call_setup<V> &c) {
    constexpr size_t kBytes = block_shape<V>::kBlockBytes;
    auto top = V::zero();  // the largest value of the plain blocks, lane by lane
    size_t n = 0;
    for (; blocks - n >= 4; n += 4) {
        const unsigned char *p = in + n * kBytes;
        const auto a = load_native<V>(p, c), b = load_native<V>(p + kBytes, c),
                   d = load_native<V>(p + 2 * kBytes, c), e = load_native<V>(p + 3 * kBytes, c);
        const auto largest = V::max(V::max(a, b), V::max(d, e));
        const auto stop = V::or_(V::or_(stops_in<V, kStops>(a, c), stops_in<V, kStops>(b, c)),
                                 V::or_(stops_in<V, kStops>(d, c), stops_in<V, kStops>(e, c)));
        if (!plain_by_largest<V, kStops>(largest, stop)) break;
        top = V::max(top, largest);
    }
    if (blocks - n < 4) {
        auto largest = top, stop = V::zero();
        for (size_t k = n; k < blocks; ++k) {
            const auto v = load_native<V>(in + k * kBytes, c);
            largest = V::max(largest, v);
            stop = V::or_(stop, stops_in<V, kStops>(v, c));
        }
        if (plain_by_largest<V, kStops>(largest, stop)) return {blocks, longest_form<V>(largest)};
    }
    for (; n < blocks; ++n) {
        const auto v = load_native<V>(in + n * kBytes, c);
        if (!block_plain<V, kStops>(v, c)) break;
        top = V::max(top, v);
    }
    return {n, longest_form<V>(top)};
}

// Of `plain` blocks, those sure to fit `room` bytes at the longest form.
template <class V>
ICV_INLINE size_t blocks_sure_to_fit(const chunk_scan &scan, size_t room) {
    const size_t most_per_block = scan.longest * V::kLanes;
    return room >= scan.plain * most_per_block ? scan.plain : room / most_per_block;
}

// ---- Phase 2: the three ways a plain block is written.

// ASCII blocks, known plain and to fit, by exact stores: four at a time,
// then one at a time. Returns the bytes written, one a character.
template <class V>
ICV_INLINE size_t store_ascii_blocks(const unsigned char *in, size_t blocks, unsigned char *out,
                                     const call_setup<V> &c) {
    constexpr size_t kBytes = block_shape<V>::kBlockBytes;
    size_t k = 0;
    for (; blocks - k >= 4; k += 4) {
        const unsigned char *p = in + k * kBytes;
        V::store_ascii(load_native<V>(p, c), load_native<V>(p + kBytes, c),
                       load_native<V>(p + 2 * kBytes, c), load_native<V>(p + 3 * kBytes, c),
                       out + k * V::kLanes);
    }
    for (; k < blocks; ++k) V::store_ascii_block(load_native<V>(in + k * kBytes, c), out + k * V::kLanes);
    return blocks * V::kLanes;
}

// Plain blocks known to fit, each followed by kLookahead more that will be
// written: straight into the room, two blocks a step when none of their
// characters takes more than two bytes (`longest`). Returns the bytes
// written.
template <class V>
ICV_INLINE size_t encode_straight(const unsigned char *in, size_t blocks, size_t longest,
                                  unsigned char *out, const call_setup<V> &c) {
    constexpr size_t kBytes = block_shape<V>::kBlockBytes;
    unsigned char *dst = out;
    size_t k = 0;
    if constexpr (packs_in_registers<V>::value) {
        if (longest == 2)
            for (; blocks - k >= 2; k += 2)
                dst += encode_pair_block<V>(load_native<V>(in + k * kBytes, c),
                                            load_native<V>(in + (k + 1) * kBytes, c), dst);
    }
    for (; k < blocks; ++k) dst += encode_block<V>(load_native<V>(in + k * kBytes, c), dst);
    return size_t(dst - out);
}

// Blocks stored exactly, up to the first that does not fit the room, or
// with kCheck up to the first that is not plain, an ASCII one by its exact
// store (a block known to be plain takes the scan's word for it), and with
// kLongByCharacters up to the first with a form of five or six bytes, which
// the character road then takes without a stage. Returns how far it got.
template <class V, bool kCheck = false, stop_kind kStops = kNoStops, bool kLongByCharacters = false>
ICV_INLINE bulk_progress encode_exactly(const unsigned char *in, size_t blocks, unsigned char *out,
                                        size_t room, const call_setup<V> &c) {
    size_t k = 0, written = 0;
    for (; k < blocks; ++k) {
        const auto v = load_native<V>(in + k * block_shape<V>::kBlockBytes, c);
        if (kCheck && !block_plain<V, kStops>(v, c)) break;
        if (kLongByCharacters && !none_longer_than<V>(v, 4)) break;
        if (kCheck && none_longer_than<V>(v, 1)) {
            if (room - written < V::kLanes) break;
            V::store_ascii_block(v, out + written);
            written += V::kLanes;
            continue;
        }
        const size_t length = encode_block_exactly<V>(v, out + written, room - written);
        if (length > room - written) break;
        written += length;
    }
    return {k * V::kLanes, written};
}

// The lanes of a block whose bits above the ASCII range say whether it is
// plain ASCII: its own, or for the null character alone v | (v - 1), which
// has such bits where v is 0 (all of them) and where v has them, and no
// others: the null test costs no test of its own.
template <class V, stop_kind kStops>
ICV_INLINE typename V::vec ascii_test_lanes(typename V::vec v) {
    if constexpr (kStops == kNulStops) return V::map(v, [](auto x) { return x | (x - 1u); });
    else return v;
}

// ASCII blocks from the start, one at a time, each checked and stored
// exactly while it is ASCII, holds no stop candidate and fits: the road of
// a short call, whose blocks are mostly all of one kind. Returns the
// characters, and so bytes, written.
template <class V, stop_kind kStops>
ICV_INLINE size_t ascii_blocks(const unsigned char *in, size_t units, unsigned char *out,
                               size_t room, const call_setup<V> &c) {
    const size_t most = std::min(units, room);
    size_t i = 0;
    for (; most - i >= V::kLanes; i += V::kLanes) {
        const auto v = load_native<V>(in + i * kUnit, c);
        if (!V::none_of(ascii_test_lanes<V, kStops>(v), V::splat(~kLargestOfLength[1]))) break;
        if (kStops == kRestoreStops && any_stop<V, kStops>(v, c)) break;
        V::store_ascii_block(v, out + i);
    }
    return i;
}

// Plain ASCII four blocks at a time while it lasts, checked and stored in
// one step, which exact stores allow, then block by block: the road of long
// ASCII text once a whole chunk was ASCII. Returns the characters, and so
// bytes, written.
template <class V, stop_kind kStops>
ICV_INLINE size_t ascii_run(const unsigned char *in, size_t units, unsigned char *out, size_t room,
                            const call_setup<V> &c) {
    constexpr size_t kStep = 4 * V::kLanes;
    constexpr size_t kBytes = block_shape<V>::kBlockBytes;
    const size_t most = std::min(units, room);
    size_t i = 0;
    while (most - i >= kStep) {
        const unsigned char *p = in + i * kUnit;
        const auto a = load_native<V>(p, c), b = load_native<V>(p + kBytes, c),
                   d = load_native<V>(p + 2 * kBytes, c), e = load_native<V>(p + 3 * kBytes, c);
        const auto any = V::or_(V::or_(ascii_test_lanes<V, kStops>(a), ascii_test_lanes<V, kStops>(b)),
                                V::or_(ascii_test_lanes<V, kStops>(d), ascii_test_lanes<V, kStops>(e)));
        if (!V::none_of(any, V::splat(~kLargestOfLength[1]))) break;
        if (kStops == kRestoreStops && (any_stop<V, kStops>(a, c) || any_stop<V, kStops>(b, c) ||
                                        any_stop<V, kStops>(d, c) || any_stop<V, kStops>(e, c)))
            break;
        V::store_ascii(a, b, d, e, out + i);
        i += kStep;
    }
    return i + ascii_blocks<V, kStops>(in + i * kUnit, units - i, out + i, room - i, c);
}

// ---- The loop.

// Converts whole blocks from the start while they are plain and fit; a
// block that is not plain goes character by character.
template <class V, stop_kind kStops>
bulk_progress convert_whole_blocks(const unsigned char *in, size_t units, unsigned char *out,
                                   size_t room, bool little, unsigned stops, const call_setup<V> &c) {
    using shape = block_shape<V>;
    size_t i = 0, written = 0;
    while (units - i >= V::kLanes) {
        const unsigned char *at = in + i * kUnit;
        const size_t window = std::min(shape::kWindow, (units - i) / V::kLanes);
        // No more blocks than are stored exactly anyway: each is checked on
        // its own, without a scan.
        if (window <= shape::kLookahead) {
            const bulk_progress p =
                encode_exactly<V, true, kStops>(at, window, out + written, room - written, c);
            return {i + p.units, written + p.bytes};
        }
        const chunk_scan scan = scan_blocks<V, kStops>(at, window, c);
        if (scan.plain == 0) {
            const bulk_progress p = convert_plain_chars(at, V::kLanes, out + written, room - written,
                                                        little, stops);
            i += p.units;
            written += p.bytes;
            if (p.units < V::kLanes) break;
            continue;
        }
        const size_t fit = blocks_sure_to_fit<V>(scan, room - written);
        if (scan.longest == 1) {
            written += store_ascii_blocks<V>(at, fit, out + written, c);
            i += fit * V::kLanes;
            if (fit < scan.plain) break;  // the room ends inside the next block
            if (fit == shape::kWindow) {
                const size_t run = ascii_run<V, kStops>(in + i * kUnit, units - i, out + written,
                                                        room - written, c);
                i += run;
                written += run;
            }
            continue;
        }
        const size_t straight = fit > shape::kLookahead ? fit - shape::kLookahead : 0;
        written += encode_straight<V>(at, straight, scan.longest, out + written, c);
        i += straight * V::kLanes;
        if (straight == shape::kChunk) continue;  // the look-ahead opens the next chunk
        const size_t staged = scan.plain - straight;
        const bulk_progress p =
            encode_exactly<V>(in + i * kUnit, staged, out + written, room - written, c);
        i += p.units;
        written += p.bytes;
        if (p.units < staged * V::kLanes) break;  // a block did not fit
    }
    return {i, written};
}

// Calls of at most this many characters begin with ascii_blocks: there a
// scan of a chunk costs more than the blocks it would cover.
constexpr size_t kShortCallCharacters = 64;

// Out of line, so that a call below one block pays for none of its frame.
template <class V, stop_kind kStops>
__attribute__((noinline)) bulk_progress convert_vector_blocks(const unsigned char *in, size_t units,
                                                              unsigned char *out, size_t room,
                                                              bool little, unsigned stops) {
    const call_setup<V> c(little, stops);
    const size_t ascii = units <= kShortCallCharacters ? ascii_blocks<V, kStops>(in, units, out, room, c) : 0;
    const bulk_progress more = convert_whole_blocks<V, kStops>(in + ascii * kUnit, units - ascii,
                                                               out + ascii, room - ascii, little, stops, c);
    const bulk_progress blocks{ascii + more.units, ascii + more.bytes};
    if (blocks.units == units) return blocks;
    const bulk_progress rest = convert_plain_chars(in + blocks.units * kUnit, units - blocks.units,
                                                   out + blocks.bytes, room - blocks.bytes, little, stops);
    return {blocks.units + rest.units, blocks.bytes + rest.bytes};
}

// A call of no more blocks than the loop stores exactly anyway: each block
// checked and stored exactly, and from the first that is not plain or holds
// a form of five or six bytes, the character road. Out of line, and without
// the loop's chunks: a short call pays for no frame, constant or spill of
// theirs.
template <class V, stop_kind kStops>
__attribute__((noinline)) bulk_progress convert_few_blocks(const unsigned char *in, size_t units,
                                                           unsigned char *out, size_t room,
                                                           bool little, unsigned stops) {
    const call_setup<V> c(little, stops);
    const bulk_progress blocks =
        encode_exactly<V, true, kStops, true>(in, units / V::kLanes, out, room, c);
    if (blocks.units == units) return blocks;
    const bulk_progress rest = convert_plain_chars(in + blocks.units * kUnit, units - blocks.units,
                                                   out + blocks.bytes, room - blocks.bytes, little, stops);
    return {blocks.units + rest.units, blocks.bytes + rest.bytes};
}

// A call of a few blocks by convert_few_blocks, with the stop test of its
// stops.
template <class V>
ICV_INLINE bulk_progress convert_few(const unsigned char *in, size_t units, unsigned char *out,
                                     size_t room, bool little, unsigned stops) {
    if (stops == 0) return convert_few_blocks<V, kNoStops>(in, units, out, room, little, stops);
    return stops == kStopAtNul ? convert_few_blocks<V, kNulStops>(in, units, out, room, little, stops)
                               : convert_few_blocks<V, kRestoreStops>(in, units, out, room, little, stops);
}

// The entry point of a vector kernel: below one block the character road
// alone, with nothing set up, below one block more than the look-ahead the
// few blocks' road, longer calls the chunks; the stop test is compiled in
// only when there is something to stop at, and for the null character
// alone as that. A long call pays one test for the short roads.
template <class V>
bulk_progress convert_with(const unsigned char *in, size_t units, unsigned char *out,
                           size_t room, bool little, unsigned stops) {
    if (units < V::kLanes * (block_shape<V>::kLookahead + 1)) {
        if (units < V::kLanes) return convert_plain_chars(in, units, out, room, little, stops);
        return convert_few<V>(in, units, out, room, little, stops);
    }
    if (stops == 0) return convert_vector_blocks<V, kNoStops>(in, units, out, room, little, stops);
    return stops == kStopAtNul ? convert_vector_blocks<V, kNulStops>(in, units, out, room, little, stops)
                               : convert_vector_blocks<V, kRestoreStops>(in, units, out, room, little, stops);
}

}  // namespace
}  // namespace icv
