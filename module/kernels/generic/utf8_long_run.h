// utf8_long_run.h - the x86 decoding kernels' run over text that holds
// five- and six-byte forms: chunks of two blocks marked by where sequences
// start, then decoded two characters a step by where they end (a 64-bit
// lane each), in two streams at once, each pair checked by its lanes'
// bounds before it is stored. Included by utf8_blocks.h, whose register
// sets and helpers it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace icv {
namespace {

// ---- Pair steps. Twelve bits of the end mask hold the ends of the next
// two characters, whatever their lengths (six bytes at most); their
// lengths name the step's key, a length of kNoLength where no end comes
// within six bytes. The key's gather lays each character into a 64-bit
// lane: its last four bytes (or all, if fewer) ending at lane byte 3, the
// one or two before them ending at lane byte 7. The lane multiply-adds of
// utf8_rule_tables.h then sum the first dword as the last bytes' 6-bit
// groups and the second as the first bytes'; the second's low byte moved
// up 24 bits and added, less the key's markers, is the value, and the
// second less its own markers is the value's top (bits 24 on).
//
// The lanes check what the starts alone do not: every byte between two
// starts is a continuation, so a lead that does not give the length its
// starts do, and an overlong form, put the value (or its top) out of the
// range of that length; the key's bounds refuse them. FE, FF, a
// continuation where a character would start and a sequence longer than
// six bytes fall out the same way. The surrogates and U+FFFE, U+FFFF lie
// inside the range of three bytes: U+FFFE, U+FFFF end it, and the second
// dword, which three bytes leave free, holds the lead and second byte again
// (the value's bits from 6 on, moved up 12), whose range goes round
// everything but the surrogates.

constexpr size_t kPairWindow = 2 * kMaxUtf8Length;  // end-mask bits a pair step looks at
constexpr size_t kNoLength = kMaxUtf8Length + 1;    // no end within a form's bytes: refused
constexpr size_t kPairKeys = kNoLength * kNoLength;
constexpr size_t kLaneTail = 4;  // bytes summed in the first dword
static_assert(kPairWindow <= 16, "a pair's bytes come from one 16-byte load");

constexpr unsigned pair_key(size_t first, size_t second) {
    return unsigned((first - 1) * kNoLength + (second - 1));
}

// A key's step, one cache line: the gather, the markers of each dword, and
// the bounds of each (the value, then its top) as one range: the dword less
// `base` (its least, its sign bit flipped), which a signed compare with
// `span` (the width of the range, its sign bit flipped) finds out of it
// when greater. For kNoLength, whose gather takes no byte, the value's
// range holds 1 alone: nothing passes.
struct alignas(64) pair_key_tables {
    unsigned char gather[16];
    unsigned char markers[16];
    unsigned char base[16];
    unsigned char span[16];
};

// step[window]: the key's offset into the keys and the two characters'
// bytes, each a field of its own, so that a step reads each with no masks
// or shifts.
struct pair_step_entry {
    uint16_t offset;
    uint8_t bytes;
};
struct pair_end_tables {
    pair_step_entry step[1u << kPairWindow];  // by the end-mask window
    pair_key_tables key[kPairKeys];           // after it, so that one register addresses both
};
constexpr unsigned pair_step_key(const pair_step_entry &e) { return e.offset / sizeof(pair_key_tables); }

// The length of the character from bit `from` of an end-mask window;
// kNoLength where the window holds no end for it.
constexpr size_t window_length(unsigned window, size_t from) {
    for (size_t n = 1; n <= kMaxUtf8Length && from + n <= kPairWindow; ++n)
        if (window >> (from + n - 1) & 1) return n;
    return kNoLength;
}

// The least and the largest value of n bytes; for kNoLength, none.
constexpr int32_t length_low(size_t n) { return n == kNoLength ? 1 : int32_t(shortest_of_length(n)); }
constexpr int32_t length_high(size_t n) { return n == kNoLength ? 0 : int32_t(kLargestOfLength[n]); }
constexpr unsigned kTopShift = 24;  // the second dword's share of the value starts here

// Three-byte forms: their lead and second byte again in the second dword,
// at lane bytes kHoleBytesAt on, summed as value >> 6 << 12 (kHoleShift).
constexpr size_t kHoleLength = 3, kHoleBytesAt = 4;
constexpr unsigned kHoleShift = 2 * kContinuationBits;
constexpr uint32_t hole_top(uint32_t v) { return v >> kContinuationBits << kHoleShift; }
constexpr uint32_t kSurrogateLast = kSurrogateFirst | ~kSurrogateBlockMask;
constexpr uint32_t kLargestOfHoleLength = (kNoncharacterPair & ~1u) - 1;  // below U+FFFE
static_assert(kNoncharacterPair == kLargestOfLength[kHoleLength] && hole_top(kNoncharacterPair) <= 0xFFFFFF,
              "U+FFFE, U+FFFF end the three-byte range");

constexpr uint32_t kSignBit = 0x80000000u;

// The range of the dword at byte `at` of a lane: from low up to high, going
// round past 0xFFFFFFFF where high is below low.
constexpr void put_range(pair_key_tables &k, size_t at, uint32_t low, uint32_t high) {
    put_dword(k.base + at, low ^ kSignBit);
    put_dword(k.span + at, (high - low) ^ kSignBit);
}

constexpr pair_end_tables make_pair_end_tables() {
    pair_end_tables t{};
    for (size_t first = 1; first <= kNoLength; ++first)
        for (size_t second = 1; second <= kNoLength; ++second) {
            pair_key_tables &k = t.key[pair_key(first, second)];
            for (size_t i = 0; i < 16; ++i) k.gather[i] = 0x80;
            const size_t lengths[2] = {first, second};
            for (size_t lane = 0, from = 0; lane < 2; from += lengths[lane++]) {
                const size_t n = lengths[lane];
                unsigned char *q = k.gather + 8 * lane;
                if (n <= kMaxUtf8Length) {
                    const size_t tail = n < kLaneTail ? n : kLaneTail, head = n - tail;
                    for (size_t b = 0; b < tail; ++b) q[kLaneTail - tail + b] = static_cast<unsigned char>(from + head + b);
                    for (size_t b = 0; b < head; ++b) q[8 - head + b] = static_cast<unsigned char>(from + b);
                    put_dword(k.markers + 8 * lane, marker_sum(n, 0, n, 0));
                    put_dword(k.markers + 8 * lane + 4, marker_sum(n, 0, head, 0));
                }
                if (n == kHoleLength) {
                    q[kHoleBytesAt] = static_cast<unsigned char>(from);
                    q[kHoleBytesAt + 1] = static_cast<unsigned char>(from + 1);
                    put_dword(k.markers + 8 * lane + 4, marker_sum(n, 0, 2, kHoleShift));
                    put_range(k, 8 * lane, uint32_t(length_low(n)), kLargestOfHoleLength);
                    put_range(k, 8 * lane + 4, hole_top(kSurrogateLast) + (1u << kHoleShift),
                              hole_top(kSurrogateFirst) - 1);
                } else if (n == kNoLength) {
                    put_range(k, 8 * lane, 1, 1);  // a lane that takes no byte holds 0
                    put_range(k, 8 * lane + 4, 0, 0);
                } else {
                    put_range(k, 8 * lane, uint32_t(length_low(n)), uint32_t(length_high(n)));
                    put_range(k, 8 * lane + 4, uint32_t(length_low(n) >> kTopShift),
                              uint32_t(length_high(n) >> kTopShift));
                }
            }
        }
    for (unsigned w = 0; w < (1u << kPairWindow); ++w) {
        const size_t first = window_length(w, 0);
        const size_t second = first <= kMaxUtf8Length ? window_length(w, first) : kNoLength;
        t.step[w] = {static_cast<uint16_t>(pair_key(first, second) * sizeof(pair_key_tables)),
                     static_cast<uint8_t>(first + second)};
    }
    return t;
}

inline constexpr pair_end_tables kPairEnds = make_pair_end_tables();

// The second dword's low byte to the first's top, in each lane.
alignas(16) constexpr unsigned char kPairHead[16] = {0x80, 0x80, 0x80, 4,    0x80, 0x80, 0x80, 0x80,
                                                     0x80, 0x80, 0x80, 12,   0x80, 0x80, 0x80, 0x80};
// Each lane's first dword as a big-endian unit, the two units first.
alignas(16) constexpr unsigned char kPairOrder[16] = {3, 2, 1, 0, 11, 10, 9, 8, 0x80, 0x80, 0x80, 0x80,
                                                      0x80, 0x80, 0x80, 0x80};

constexpr int32_t table_dword(const unsigned char *t) {
    uint32_t v = 0;
    for (size_t b = 0; b < 4; ++b) v |= uint32_t(t[b]) << (8 * b);
    return int32_t(v);
}

// A pair step's lane the kernels' way, for the character in `lane` of
// `text` under `key`: whether its bounds take it, and its value.
constexpr bool pair_lane_takes(const unsigned char *text, unsigned key, size_t lane, uint32_t &value) {
    const pair_key_tables &k = kPairEnds.key[key];
    uint32_t d[2] = {};
    for (size_t half = 0; half < 2; ++half)
        for (size_t b = 0; b < kLaneTail; ++b) {
            const unsigned char idx = k.gather[8 * lane + 4 * half + b];
            const uint32_t byte = idx & 0x80 ? 0 : text[idx];
            d[half] += byte << (kContinuationBits * (kLaneTail - 1 - b));
        }
    value = d[0] + ((d[1] & 0xFF) << kTopShift) - uint32_t(table_dword(k.markers + 8 * lane));
    const uint32_t top = d[1] - uint32_t(table_dword(k.markers + 8 * lane + 4));
    const auto within = [&k, lane](uint32_t x, size_t at) {
        return int32_t(x - uint32_t(table_dword(k.base + 8 * lane + at))) <= table_dword(k.span + 8 * lane + at);
    };
    return within(value, 0) && within(top, 4);
}

// A lead at every length, before second bytes at either side of each end
// of its range and at the ends of all, and last bytes at both ends and
// beside U+FFFE, U+FFFF (the lanes' sums are linear in the bytes, so these
// stand for the rest): a lane takes exactly the legal forms of its length
// and gives their value; first beside a character of one byte, second
// after one of six. With no length it takes nothing.
constexpr bool lead_lanes_agree(unsigned lead) {
    const lead_rule r = kLeads.rule[lead];
    for (size_t n = 1; n <= kMaxUtf8Length; ++n)
        for (unsigned s : {0x80u, 0xBFu, r.second_low - 1u, unsigned(r.second_low), unsigned(r.second_high),
                           r.second_high + 1u})
            for (unsigned last : {0x80u, 0xBDu, 0xBEu, 0xBFu}) {
                if (n > 1 && !is_continuation(static_cast<unsigned char>(s))) continue;
                unsigned char seq[kMaxUtf8Length] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(s)};
                for (size_t j = 2; j < kMaxUtf8Length; ++j) seq[j] = static_cast<unsigned char>(last);
                uint32_t want = seq[0] & lead_payload_mask(n);
                for (size_t j = 1; j < n; ++j) want = want << kContinuationBits | (seq[j] & 0x3F);
                const bool legal = r.length == n && (n == 1 || (s >= r.second_low && s <= r.second_high)) &&
                                   (want & kSurrogateBlockMask) != kSurrogateFirst && (want | 1) != kNoncharacterPair;
                for (size_t lane = 0; lane < 2; ++lane) {
                    const size_t other = lane == 0 ? 1 : kMaxUtf8Length, at = lane == 0 ? 0 : other;
                    unsigned char text[16] = {};
                    for (size_t j = 0; j < n; ++j) text[at + j] = seq[j];
                    uint32_t value = 0;
                    const bool takes = pair_lane_takes(text, lane == 0 ? pair_key(n, other) : pair_key(other, n), lane, value);
                    if (takes != legal) return false;
                    if (takes && value != want) return false;
                }
            }
    const unsigned char text[16] = {static_cast<unsigned char>(lead)};
    uint32_t value = 0;
    return !pair_lane_takes(text, pair_key(kNoLength, 1), 0, value) &&
           !pair_lane_takes(text, pair_key(1, kNoLength), 1, value);
}

// The first and last lead of each range.
constexpr bool pair_lanes_agree() {
    if (kLanes.weights[0] != 1u << kContinuationBits || kLanes.weights[1] != 1 || kLanes.pairs[0] != 0 ||
        kLanes.pairs[1] != 1u << (2 * kContinuationBits - 8) || kLanes.pairs[2] != 1)
        return false;  // the multiply-adds weigh as pair_lane_takes does
    for (const lead_range &range : kLeadRanges)
        for (unsigned lead : {unsigned(range.first), unsigned(range.last)})
            if (!is_continuation(static_cast<unsigned char>(lead)) && !lead_lanes_agree(lead)) return false;
    return true;
}
static_assert(pair_lanes_agree(), "the pair steps' lanes disagree with the sequence rules");

constexpr bool pair_steps_agree() {
    for (unsigned w = 0; w < (1u << kPairWindow); ++w) {
        const pair_step_entry e = kPairEnds.step[w];
        const unsigned key = pair_step_key(e);
        const size_t first = key / kNoLength + 1, second = key % kNoLength + 1;
        if (e.offset != key * sizeof(pair_key_tables) || key >= kPairKeys || e.bytes != first + second) return false;
        const auto ends_at = [w](size_t from, size_t n) {  // the next end after `from` is n bytes on
            for (size_t j = from; j < from + kMaxUtf8Length && j < kPairWindow; ++j)
                if (w >> j & 1) return j - from + 1 == n;
            return n == kNoLength;
        };
        if (!ends_at(0, first)) return false;
        if (first <= kMaxUtf8Length && !ends_at(first, second)) return false;
    }
    return true;
}
static_assert(pair_steps_agree(), "the pair steps take other bytes than the window's characters");

// ---- Pass one: chunks at fixed steps from the run's start, each holding
// a five- or six-byte form (a chunk without one is the valid run's), up to
// the first stop, marking the bytes that start a character. The run ends at the last start before
// there, which pass two may move back to the first pair it refuses.

// Runs of twice as many chunks save about 2% of the instructions, but
// double the second stream's buffer on the stack (to about 16 KB): a
// module called on any thread keeps it at about 8 KB.
constexpr size_t kLongChunks = 64;
constexpr size_t kLongRunBytes = kLongChunks * 64;  // the widest set's chunks

struct long_run {
    size_t end;          // bytes taken, whole sequences
    bool whole;          // every chunk it could hold passed: long text likely goes on
    size_t units;        // characters in them
    size_t split;        // a sequence start near the middle: the second stream's
    size_t split_units;  // characters before it
    uint64_t starts[kLongRunBytes / 64 + 2];  // bit j: byte j is no continuation; zero past the end
};

template <class V>
struct long_plan_registers {
    using R = typename V::reg;
    R last_continuation, below_long_lead;

    ICV_DECODE_INLINE long_plan_registers()
        : last_continuation(held(V::splat(kLastContinuation))), below_long_lead(held(V::splat(kFirstLongLead - 1))) {}
};

// Where the chunk of b0, b1 must end the run, from its start (past the
// chunk: nowhere): at its first stop.
template <class V, bool kStops>
ICV_DECODE_INLINE size_t long_chunk_refusal(typename V::reg b0, typename V::reg b1, unsigned stops) {
    constexpr size_t kB = V::kBytes, kNowhere = 2 * kB + 1;
    if constexpr (kStops) {
        const uint64_t stopped = V::mask(stop_lanes<V>(b0, stops)) | V::mask(stop_lanes<V>(b1, stops)) << kB;
        if (stopped) return size_t(__builtin_ctzll(stopped));
    }
    return kNowhere;
}

// The place of set bit `n` (from 0) of `bits`, which holds more.
ICV_DECODE_INLINE size_t nth_bit(uint64_t bits, size_t n) {
    size_t at = 0;
    for (size_t width = 32; width > 0; width /= 2) {
        const size_t below = count_bits(bits & low_bits(width));
        if (n >= below) {
            n -= below;
            bits >>= width;
            at += width;
        }
    }
    return at;
}

// The last start before byte `f` of the starts stored up to it (0: none).
ICV_DECODE_INLINE size_t last_start_before(const uint64_t *starts, size_t f) {
    size_t w = f / 64;
    uint64_t below = f % 64 ? starts[w] & low_bits(f % 64) : 0;
    while (below == 0 && w > 0) below = starts[--w];
    return below ? 64 * w + size_t(63 - __builtin_clzll(below)) : 0;
}


// Pass one for long forms: chunks from `in` while each holds a long form
// and no stop, there is input for a chunk and its
// decoding's reach, and room for a unit a byte. The run's first byte
// counts as a start: pass two refuses it if it starts nothing.
// kStops: there are stops to look for.
template <class V, bool kStops>
ICV_DECODE_INLINE void plan_long_chunks(const unsigned char *in, size_t avail, unsigned stops, size_t room_units,
                                        long_run &run) {
    using R = typename V::reg;
    constexpr size_t kB = V::kBytes, kChunk = 2 * kB, kReach = kChunk + 16;
    static_assert(kChunk * kLongChunks <= kLongRunBytes, "the starts hold a run");
    const long_plan_registers<V> c;
    run.end = run.units = run.split = run.split_units = 0;
    run.whole = false;
    if (avail < kReach || room_units < kChunk) return;
    size_t most = (avail - 16) / kChunk;
    if (room_units / kChunk < most) most = room_units / kChunk;
    if (kLongChunks < most) most = kLongChunks;
    unsigned char *starts = reinterpret_cast<unsigned char *>(run.starts);
    size_t k = 0, first_refused = most * kChunk, counted = 0;
    uint16_t before[kLongChunks];  // [k]: the starts of the chunks before chunk k
    const unsigned char *v = in;
    for (; k < most; ++k, v += kChunk) {
        const R b0 = V::load(v), b1 = V::load(v + kB);
        const uint64_t chunk_starts =
            sequence_starts<V>(b0, c.last_continuation) | sequence_starts<V>(b1, c.last_continuation) << kB;
        memcpy(starts + k * (kChunk / 8), &chunk_starts, kChunk / 8);
        before[k] = static_cast<uint16_t>(counted);
        counted += count_bits(chunk_starts);
        if (V::none(V::subs8(V::max8(b0, b1), c.below_long_lead))) {
            first_refused = k * kChunk;
            break;
        }
        const size_t f = long_chunk_refusal<V, kStops>(b0, b1, stops);
        if (f <= kChunk) {
            first_refused = k * kChunk + f;
            break;
        }
    }
    run.whole = k == kLongChunks;
    if (!(run.starts[0] & 1)) {
        run.starts[0] |= 1;
        for (size_t later = 1; later < k + (k < most); ++later) ++before[later];
    }
    const size_t end = last_start_before(run.starts, first_refused);
    if (end == 0) return;
    // Nothing past the end: the start there ends the last character.
    run.starts[end / 64] &= low_bits(end % 64 + 1);
    run.starts[end / 64 + 1] = 0;
    const auto chunk_starts = [starts](size_t chunk) {
        uint64_t bits = 0;
        memcpy(&bits, starts + chunk * (kChunk / 8), kChunk / 8);
        return bits;
    };
    run.end = end;
    run.units = before[end / kChunk] + count_bits(chunk_starts(end / kChunk) & low_bits(end % kChunk));
    // The streams split at the middle character: the last chunk that
    // starts at or before it, then its place in that chunk.
    const size_t middle = run.units / 2;
    size_t low = 0, high = end / kChunk;
    while (low < high) {
        const size_t mid = (low + high + 1) / 2;
        if (before[mid] <= middle) low = mid;
        else high = mid - 1;
    }
    run.split = low * kChunk + nth_bit(chunk_starts(low), middle - before[low]);
    run.split_units = middle;
}

// Pass one, its loop built apart for calls with stops and without, so
// that the one without keeps no register for them.
template <class V>
ICV_DECODE_PASS void plan_long_run(const unsigned char *in, size_t avail, unsigned stops, size_t room_units,
                                   long_run &run) {
    if (stops)
        plan_long_chunks<V, true>(in, avail, stops, room_units, run);
    else
        plan_long_chunks<V, false>(in, avail, stops, room_units, run);
}

// ---- Pass two: the run as two streams of characters, the bytes before
// its split and those from it, a pair of each a step, each pair checked by
// its lanes' bounds before it is stored. The first stream's pairs go to the
// output, each store exact; the second's to a buffer of the pass, copied
// after the first stream's last unit once the first has taken all its
// characters, so that nothing past a refused pair reaches the output.

// A stream's cursor: the place of its byte in the run plus one (the bit of
// the starts from which its end mask is read, so that a refill takes it as
// it is), and the end mask from its byte on (bit j: the byte j after it
// ends a character, the next a start), read at least `kRefillBits` far.
struct end_cursor {
    size_t from;
    uint64_t bits;
};
ICV_DECODE_INLINE const unsigned char *cursor_byte(const unsigned char *in, const end_cursor &s) {
    return in + s.from - 1;
}
ICV_DECODE_INLINE size_t cursor_place(const end_cursor &s) { return s.from - 1; }

constexpr size_t kRefillBits = 64 - 7;  // read eight bytes from the start's byte
constexpr size_t kStepsARefill = (kRefillBits - kPairWindow) / kPairWindow + 1;

ICV_DECODE_INLINE void refill(end_cursor &s, const long_run &run) {
    uint64_t w;
    memcpy(&w, reinterpret_cast<const unsigned char *>(run.starts) + s.from / 8, sizeof w);
    s.bits = w >> (s.from % 8);
}

// The tables, their address hidden from the compiler's constant folding
// at each step, so that every field is read at a fixed distance from the
// one register rather than from a register of its own.
ICV_DECODE_INLINE const pair_end_tables &pair_tables() {
    const pair_end_tables *t = &kPairEnds;
    asm("" : "+r"(t));
    return *t;
}

// The step of the pair at the cursor, its fields widened once, and the
// move past it.
struct pair_step {
    size_t offset, bytes;
};
ICV_DECODE_INLINE pair_step pair_at(const pair_end_tables &t, const end_cursor &s) {
#ifdef __BMI2__
    const pair_step_entry &e = t.step[_bzhi_u64(s.bits, kPairWindow)];  // leaves the bits in their register
#else
    const pair_step_entry &e = t.step[s.bits & low_bits(kPairWindow)];
#endif
    return {e.offset, e.bytes};
}
ICV_DECODE_INLINE void step_past(end_cursor &s, pair_step e) {
    s.from += e.bytes;
    s.bits >>= e.bytes;
}

// A field of the key at `offset` (kGather, kMarkers, kBase or kSpan), read
// as the bytes it is made of.
enum pair_field_at : size_t {
    kGather = offsetof(pair_key_tables, gather),
    kMarkers = offsetof(pair_key_tables, markers),
    kBase = offsetof(pair_key_tables, base),
    kSpan = offsetof(pair_key_tables, span),
};
ICV_DECODE_INLINE const unsigned char *pair_field(const pair_end_tables &t, size_t offset, pair_field_at field) {
    return reinterpret_cast<const unsigned char *>(&t) + offsetof(pair_end_tables, key) + offset + field;
}

// The pair's lanes from x, gathered by its key: the value in each lane's
// first dword, its top in the second, markers taken off.
template <class V>
ICV_DECODE_INLINE typename V::reg pair_lanes(typename V::reg x, typename V::reg markers) {
    const typename V::reg u = V::madd(V::maddubs(x, V::table(kLanes.weights)), V::table(kLanes.pairs));
    return V::sub32(V::add32(u, V::shuffle(u, V::table(kPairHead))), markers);
}

// Nonzero dwords where the lanes fall outside the key's bounds.
ICV_DECODE_INLINE __m128i out_of_bounds128(__m128i lanes, __m128i base, __m128i span) {
    return _mm_cmpgt_epi32(_mm_sub_epi32(lanes, base), span);
}

// The units of the pair at p under the key at `offset`, and its refused
// dwords in `refused`.
ICV_DECODE_INLINE __m128i pair_units128(const pair_end_tables &t, const unsigned char *p, size_t offset,
                                        __m128i &refused) {
    const auto field = [&t, offset](pair_field_at f) { return table128(pair_field(t, offset, f)); };
    const __m128i x = _mm_shuffle_epi8(sse_set::load(p), field(kGather));
    const __m128i v = pair_lanes<sse_set>(x, field(kMarkers));
    refused = out_of_bounds128(v, field(kBase), field(kSpan));
    return _mm_shuffle_epi8(v, table128(kPairOrder));
}

// Which streams' pairs a step refuses.
constexpr unsigned kFirstRefused = 1, kSecondRefused = 2;

// A step of both streams: a pair of each, stored at oa (its eight bytes)
// and ob (sixteen, the buffer's). Where either pair is refused, nothing is
// stored, the cursors stay, and the step says which.
template <class V>
ICV_DECODE_INLINE unsigned dual_pair_step(const unsigned char *in, end_cursor &a, end_cursor &b, unsigned char *oa,
                                        unsigned char *ob) {
    const pair_end_tables &t = pair_tables();
    const pair_step ea = pair_at(t, a), eb = pair_at(t, b);
    const size_t ka = ea.offset, kb = eb.offset;
    __m128i ua, ub;
#ifdef __AVX2__
    if constexpr (V::kHalves == 2) {
        const auto two = [](const unsigned char *hi, const unsigned char *lo) {
            return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(hi), reinterpret_cast<const __m128i *>(lo));
        };
        const auto field = [&two, &t, ka, kb](pair_field_at f) {
            return two(pair_field(t, kb, f), pair_field(t, ka, f));
        };
        const __m256i x = _mm256_shuffle_epi8(two(cursor_byte(in, b), cursor_byte(in, a)), field(kGather));
        const __m256i v = pair_lanes<V>(x, field(kMarkers));
        const __m256i refused = _mm256_cmpgt_epi32(_mm256_sub_epi32(v, field(kBase)), field(kSpan));
        if (__builtin_expect(!_mm256_testz_si256(refused, refused), 0)) {
            const unsigned m = unsigned(_mm256_movemask_epi8(refused));
            return (m & 0xFFFF ? kFirstRefused : 0) | (m >> 16 ? kSecondRefused : 0);
        }
        const __m256i u = _mm256_shuffle_epi8(v, V::table(kPairOrder));
        ua = _mm256_castsi256_si128(u);
        ub = _mm256_extracti128_si256(u, 1);
    } else
#endif
    {
        __m128i ra, rb;
        ua = pair_units128(t, cursor_byte(in, a), ka, ra);
        ub = pair_units128(t, cursor_byte(in, b), kb, rb);
        if (__builtin_expect(!_mm_testz_si128(_mm_or_si128(ra, rb), _mm_or_si128(ra, rb)), 0))
            return (_mm_testz_si128(ra, ra) ? 0 : kFirstRefused) | (_mm_testz_si128(rb, rb) ? 0 : kSecondRefused);
    }
    step_past(a, ea);
    step_past(b, eb);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(oa), ua);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(ob), ub);
    return 0;
}

// One stream alone: up to `units` characters from its cursor, stored at
// `to` exactly; how many it took (fewer where it refuses a pair, before
// which the cursor then stands).
ICV_DECODE_INLINE size_t decode_pair_stream(const unsigned char *in, end_cursor &s, size_t units, unsigned char *to,
                                            const long_run &run) {
    size_t done = 0;
    for (; done + 2 <= units; done += 2) {
        refill(s, run);
        const pair_end_tables &t = pair_tables();
        const pair_step e = pair_at(t, s);
        __m128i refused;
        const __m128i u = pair_units128(t, cursor_byte(in, s), e.offset, refused);
        if (!_mm_testz_si128(refused, refused)) return done;
        step_past(s, e);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + kUnit * done), u);
    }
    if (done < units) {
        refill(s, run);
        const pair_end_tables &t = pair_tables();
        __m128i refused;
        const __m128i u = pair_units128(t, cursor_byte(in, s), pair_at(t, s).offset, refused);
        if (!_mm_testz_si128(refused, _mm_set_epi64x(0, -1))) return done;
        const uint32_t unit = uint32_t(_mm_cvtsi128_si32(u));
        memcpy(to + kUnit * done, &unit, kUnit);
        ++done;
    }
    return done;
}

// The run, cut where pass two refuses a pair: the first `units`
// characters, ending at `at`.
ICV_DECODE_INLINE void cut_long_run(long_run &run, size_t at, size_t units) {
    run.end = at;
    run.units = units;
    run.whole = false;
}

// Pass two for long forms: the run's units at out + o; the output's end.
// The run is cut before the first pair refused, and then no longer whole.
template <class V>
ICV_DECODE_PASS size_t decode_long_run(const unsigned char *in, long_run &run, unsigned char *out, size_t o) {
    alignas(16) unsigned char second[kUnit * (kLongRunBytes / 2 + 64) + 16];  // the second stream's units
    end_cursor a{1, 0}, b{run.split + 1, 0};
    const size_t na = run.split_units, nb = run.units - na;
    const size_t both = (na < nb ? na : nb) / 2;  // steps of a pair from each
    unsigned char *oa = out + o, *ob = second;
    unsigned char *const groups_end = oa + 2 * kUnit * (both - both % kStepsARefill);
    unsigned refused = 0;
    while (oa != groups_end) {
        refill(a, run);
        refill(b, run);
#pragma GCC unroll 4
        for (size_t j = 0; j < kStepsARefill && !refused; ++j)
            if (!(refused = dual_pair_step<V>(in, a, b, oa, ob))) {
                oa += 2 * kUnit;
                ob += 2 * kUnit;
            }
        if (refused) break;
    }
    size_t k = size_t(ob - second) / (2 * kUnit);
    if (k < both && !refused) {  // fewer steps than a refill's
        refill(a, run);
        refill(b, run);
        for (; k < both; ++k, oa += 2 * kUnit, ob += 2 * kUnit)
            if ((refused = dual_pair_step<V>(in, a, b, oa, ob))) break;
    }
    if (refused & kFirstRefused) {
        cut_long_run(run, cursor_place(a), 2 * k);
        return o + kUnit * 2 * k;
    }
    const size_t taken_a = 2 * k + decode_pair_stream(in, a, na - 2 * k, oa, run);
    if (taken_a < na) {
        cut_long_run(run, cursor_place(a), taken_a);
        return o + kUnit * taken_a;
    }
    const size_t taken_b = refused ? 2 * k : 2 * k + decode_pair_stream(in, b, nb - 2 * k, ob, run);
    memcpy(out + o + kUnit * na, second, kUnit * taken_b);
    if (taken_b < nb) cut_long_run(run, cursor_place(b), na + taken_b);
    return o + kUnit * run.units;
}

}  // namespace
}  // namespace icv
