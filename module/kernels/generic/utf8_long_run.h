// utf8_long_run.h - the x86 decoding kernels' run over valid text that
// holds five- and six-byte forms: chunks of two blocks checked by the
// long-form lookups of utf8_rule_tables.h, then decoded two characters a
// step by where they end (a 64-bit lane each), in two streams at once.
// Included by utf8_blocks.h, whose register sets and helpers it uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace icv {
namespace {

// ---- Pair steps. Twelve bits of the end mask hold the ends of the next
// two characters, whatever their lengths (six bytes at most); their
// lengths name the step's key. The key's gather lays each character into a
// 64-bit lane: its last four bytes (or all, if fewer) ending at lane byte
// 3, the one or two before them ending at lane byte 7. The lane multiply-
// adds of utf8_rule_tables.h then sum the first dword as the last bytes'
// 6-bit groups and the second as the first bytes'; the second's low byte
// moved up 24 bits and added, less the key's markers, is the value.

constexpr size_t kPairWindow = 2 * kMaxUtf8Length;  // end-mask bits a pair step looks at
constexpr size_t kPairKeys = kMaxUtf8Length * kMaxUtf8Length;
constexpr size_t kLaneTail = 4;  // bytes summed in the first dword
static_assert(kPairWindow <= 16, "a pair's bytes come from one 16-byte load");

constexpr unsigned pair_key(size_t first, size_t second) {
    return unsigned((first - 1) * kMaxUtf8Length + (second - 1));
}

// step[window]: the key's offset into gather and into markers (sixteen
// times the key) and the two characters' bytes, each a field of its own,
// so that a step reads each with no masks or shifts.
struct pair_step_entry {
    uint16_t offset;
    uint8_t bytes;
};
struct pair_end_tables {
    end_gather gather[kPairKeys];
    alignas(16) unsigned char markers[kPairKeys][16];
    pair_step_entry step[1u << kPairWindow];  // by the end-mask window
};
constexpr unsigned pair_step_key(const pair_step_entry &e) { return e.offset / sizeof(end_gather); }

// The length of the character from bit `from` of an end-mask window; the
// longest where the window holds no end for it (past the text, where the
// lane is not stored).
constexpr size_t window_length(unsigned window, size_t from) {
    for (size_t n = 1; n <= kMaxUtf8Length && from + n <= kPairWindow; ++n)
        if (window >> (from + n - 1) & 1) return n;
    return kMaxUtf8Length;
}

constexpr pair_end_tables make_pair_end_tables() {
    pair_end_tables t{};
    for (size_t first = 1; first <= kMaxUtf8Length; ++first)
        for (size_t second = 1; second <= kMaxUtf8Length; ++second) {
            const unsigned key = pair_key(first, second);
            unsigned char *s = t.gather[key].shuffle;
            for (size_t i = 0; i < 16; ++i) s[i] = 0x80;
            const size_t lengths[2] = {first, second};
            for (size_t lane = 0, from = 0; lane < 2; from += lengths[lane++]) {
                const size_t n = lengths[lane], tail = n < kLaneTail ? n : kLaneTail, head = n - tail;
                unsigned char *q = s + 8 * lane;
                for (size_t k = 0; k < tail; ++k) q[kLaneTail - tail + k] = static_cast<unsigned char>(from + head + k);
                for (size_t k = 0; k < head; ++k) q[8 - head + k] = static_cast<unsigned char>(from + k);
                put_dword(t.markers[key] + 8 * lane, marker_sum(n, 0, n, 0));
            }
        }
    for (unsigned w = 0; w < (1u << kPairWindow); ++w) {
        const size_t first = window_length(w, 0), second = window_length(w, first);
        t.step[w] = {static_cast<uint16_t>(pair_key(first, second) * sizeof(end_gather)),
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

// A pair step's lane the kernels' way, for the character in `lane` of
// `text` under `key`.
constexpr uint32_t pair_lane_value(const unsigned char *text, unsigned key, size_t lane) {
    uint32_t d[2] = {};
    for (size_t half = 0; half < 2; ++half)
        for (size_t b = 0; b < kLaneTail; ++b) {
            const unsigned char idx = kPairEnds.gather[key].shuffle[8 * lane + 4 * half + b];
            const uint32_t byte = idx & 0x80 ? 0 : text[idx];
            d[half] += byte << (kContinuationBits * (kLaneTail - 1 - b));
        }
    uint32_t markers = 0;
    for (size_t b = 0; b < 4; ++b) markers |= uint32_t(kPairEnds.markers[key][8 * lane + b]) << (8 * b);
    return d[0] + ((d[1] & 0xFF) << 24) - markers;
}

// Every legal sequence, first or second, beside one of every other length,
// gives the rules' value (the lane sums are linear in the bytes, so the
// first and last lead of each range and the ends of its second bytes stand
// for the rest); every window names the lengths of its first two
// characters, and their bytes.
constexpr bool pair_lanes_agree() {
    if (kLanes.weights[0] != 1u << kContinuationBits || kLanes.weights[1] != 1 || kLanes.pairs[0] != 0 ||
        kLanes.pairs[1] != 1u << (2 * kContinuationBits - 8) || kLanes.pairs[2] != 1)
        return false;  // the multiply-adds weigh as pair_lane_value does
    for (const lead_range &range : kLeadRanges)
        for (unsigned lead : {unsigned(range.first), unsigned(range.last)}) {
            const lead_rule r = kLeads.rule[lead];
            if (r.length == 0) continue;
            for (unsigned s : {unsigned(r.second_low), unsigned(r.second_high)})
                for (unsigned tail : {0x80u, 0xBFu}) {
                    unsigned char seq[kMaxUtf8Length] = {static_cast<unsigned char>(lead),
                                                         static_cast<unsigned char>(s)};
                    for (size_t k = 2; k < kMaxUtf8Length; ++k) seq[k] = static_cast<unsigned char>(tail);
                    uint32_t want = seq[0] & lead_payload_mask(r.length);
                    for (size_t k = 1; k < r.length; ++k) want = want << kContinuationBits | (seq[k] & 0x3F);
                    for (size_t other = 1; other <= kMaxUtf8Length; ++other)
                        for (size_t lane = 0; lane < 2; ++lane) {
                            unsigned char text[16] = {};
                            const size_t at = lane == 0 ? 0 : other;
                            for (size_t k = 0; k < r.length; ++k) text[at + k] = seq[k];
                            const unsigned key = lane == 0 ? pair_key(r.length, other) : pair_key(other, r.length);
                            if (pair_lane_value(text, key, lane) != want) return false;
                        }
                }
        }
    return true;
}
static_assert(pair_lanes_agree(), "the pair steps' lanes disagree with the sequence rules");

constexpr bool pair_steps_agree() {
    for (unsigned w = 0; w < (1u << kPairWindow); ++w) {
        const pair_step_entry e = kPairEnds.step[w];
        const unsigned key = pair_step_key(e);
        const size_t first = key / kMaxUtf8Length + 1, second = key % kMaxUtf8Length + 1;
        if (e.offset != key * sizeof(end_gather) || key >= kPairKeys || e.bytes != first + second) return false;
        const bool ends_first = w >> (first - 1) & 1, ends_second = w >> (first + second - 1) & 1;
        for (size_t j = 0; j + 1 < first + second; ++j)
            if (j != first - 1 && (w >> j & 1)) return false;  // an end inside a character
        if ((w & low_bits(kMaxUtf8Length)) && !ends_first) return false;
        if (ends_first && (w >> first & low_bits(kMaxUtf8Length)) && !ends_second) return false;
    }
    return true;
}
static_assert(pair_steps_agree(), "the pair steps take other bytes than the window's characters");

// ---- The check of a chunk: nonzero lanes where block q is not valid text
// of one to six bytes, the bytes five back included.

template <class V>
struct long_check_registers {
    using R = typename V::reg;
    R by_prev_high, by_prev_low, by_high, bound, nibble, first_partial, demand[kLongValidLongest - 2];
    R two_continuations, last_continuation, nonchar_lead, below_long_lead;

    ICV_DECODE_INLINE long_check_registers()
        : by_prev_high(held(V::table(kLongValid.by_prev_high))),
          by_prev_low(held(V::table(kLongValid.by_prev_low))),
          by_high(held(V::table(kLongValid.by_high))),
          bound(held(V::table(kLongValid.bound))),
          nibble(held(V::splat(15))),
          first_partial(held(V::splat(kFirstPartialLead))),
          demand{held(V::splat(kLongDemand[0])), held(V::splat(kLongDemand[1])), held(V::splat(kLongDemand[2])),
                 held(V::splat(kLongDemand[3]))},
          two_continuations(held(V::splat(kTwoContinuations))),
          last_continuation(held(V::splat(kLastContinuation))),
          nonchar_lead(held(V::splat(kNonchar.lead))),
          below_long_lead(held(V::splat(kFirstLongLead - 1))) {}
};

template <class V>
ICV_DECODE_INLINE typename V::reg long_block_errors(const unsigned char *q, const long_check_registers<V> &c) {
    using R = typename V::reg;
    const R b = V::load(q), p1 = V::load(q - 1);
    const auto high = [&c](R x) { return V::and_(V::srl16_4(x), c.nibble); };
    const R t = V::and_(V::and_(V::shuffle(c.by_prev_high, high(p1)), V::shuffle(c.by_prev_low, V::and_(p1, c.nibble))),
                        V::shuffle(c.by_high, high(b)));
    R demand = V::subs8(V::load(q - 2), c.demand[0]);
    for (size_t k = 1; k < kLongValidLongest - 2; ++k)
        demand = V::or_(demand, V::subs8(V::load(q - 2 - k), c.demand[k]));
    const R short_second = V::subs8(V::shuffle(c.bound, V::subs8(p1, c.first_partial)), b);
    return V::or_(V::xor_(t, V::and_(demand, c.two_continuations)), short_second);
}

// ---- Pass one: chunks at fixed steps from the run's start, each holding
// a five- or six-byte form (a chunk without one is the valid run's), up to
// the first byte the lookups refuse. Every byte is checked against the
// five before it, wherever sequences begin, so no chunk waits for the one
// before; the run ends at the last sequence start before the first refused
// byte, which the sequence before it passed too (its length is whole).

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

// Nonzero lanes where the chunk at `v` (with five bytes before it) is not
// valid text or holds a stop; its starts in `starts`. Returns whether it
// holds a long form.
template <class V, bool kStops>
ICV_DECODE_INLINE bool check_long_chunk(const unsigned char *v, unsigned stops, const long_check_registers<V> &c,
                                        typename V::reg (&bad)[2], uint64_t &starts) {
    using R = typename V::reg;
    constexpr size_t kB = V::kBytes;
    const R b0 = V::load(v), b1 = V::load(v + kB);
    const R top = V::max8(b0, b1);
    const bool long_forms = !V::none(V::subs8(top, c.below_long_lead));
    bad[0] = long_block_errors<V>(v, c);
    bad[1] = long_block_errors<V>(v + kB, c);
    if constexpr (kStops) {
        bad[0] = V::or_(bad[0], stop_lanes<V>(b0, stops));
        bad[1] = V::or_(bad[1], stop_lanes<V>(b1, stops));
    }
    // U+FFFE and U+FFFF end two bytes after their lead, which may be the
    // chunk before's.
    const R lead0 = V::eq(V::load(v - 2), c.nonchar_lead), lead1 = V::eq(V::load(v + kB - 2), c.nonchar_lead);
    if (!V::none(V::or_(lead0, lead1))) {
        bad[0] = V::or_(bad[0], nonchar_lanes<V>(v));
        bad[1] = V::or_(bad[1], nonchar_lanes<V>(v + kB));
    }
    starts = sequence_starts<V>(b0, c.last_continuation) | sequence_starts<V>(b1, c.last_continuation) << kB;
    return long_forms;
}

// Bit j: lane j of `bad` is nonzero.
template <class V>
ICV_DECODE_INLINE uint64_t refused_bytes(const typename V::reg (&bad)[2]) {
    const typename V::reg zero = V::xor_(bad[0], bad[0]);
    return ~(V::mask(V::eq(bad[0], zero)) | V::mask(V::eq(bad[1], zero)) << V::kBytes) & low_bits(2 * V::kBytes);
}

// The last start before byte `f` of the starts stored up to it (0: none).
ICV_DECODE_INLINE size_t last_start_before(const uint64_t *starts, size_t f) {
    size_t w = f / 64;
    uint64_t below = f % 64 ? starts[w] & low_bits(f % 64) : 0;
    while (below == 0 && w > 0) below = starts[--w];
    return below ? 64 * w + size_t(63 - __builtin_clzll(below)) : 0;
}

// Characters that start in words [from, to) of the starts.
ICV_DECODE_INLINE size_t starts_in_words(const uint64_t *starts, size_t from, size_t to) {
    size_t n = 0;
    for (size_t w = from; w < to; ++w) n += count_bits(starts[w]);
    return n;
}

// Pass one for long forms: chunks from `in` while each is valid and holds
// a long form, there is input for a chunk and its decoding's reach, and
// room for a unit a byte. `few_before`: fewer than five bytes before `in`
// are the input's. kStops: there are stops to look for.
template <class V, bool kStops>
ICV_DECODE_INLINE void plan_long_chunks(const unsigned char *in, size_t avail, bool few_before, unsigned stops,
                                        size_t room_units, long_run &run) {
    using R = typename V::reg;
    constexpr size_t kChunk = 2 * V::kBytes, kBefore = kLongBytesBefore, kReach = kChunk + 16;
    static_assert(kChunk * kLongChunks <= kLongRunBytes, "the starts hold a run");
    static_assert(kChunk - kMaxUtf8Length > kBefore, "a chunk takes more than the bytes the lookups read before it");
    const long_check_registers<V> c;
    run.end = run.units = run.split = run.split_units = 0;
    run.whole = false;
    if (avail < kReach || room_units < kChunk) return;
    size_t most = (avail - 16) / kChunk;
    if (room_units / kChunk < most) most = room_units / kChunk;
    if (kLongChunks < most) most = kLongChunks;
    unsigned char *starts = reinterpret_cast<unsigned char *>(run.starts);
    size_t k = 0, first_refused = most * kChunk;
    unsigned char padded[kBefore + kChunk];
    if (few_before) {
        memset(padded, 0, kBefore);
        memcpy(padded + kBefore, in, kChunk);
    }
    for (; k < most; ++k) {
        const unsigned char *v = k == 0 && few_before ? padded + kBefore : in + k * kChunk;
        R bad[2];
        uint64_t chunk_starts;
        const bool long_forms = check_long_chunk<V, kStops>(v, stops, c, bad, chunk_starts);
        memcpy(starts + k * kChunk / 8, &chunk_starts, kChunk / 8);
        if (!long_forms) {
            first_refused = k * kChunk;
            break;
        }
        if (!V::none(V::or_(bad[0], bad[1]))) {
            first_refused = k * kChunk + size_t(__builtin_ctzll(refused_bytes<V>(bad)));
            break;
        }
    }
    run.whole = k == kLongChunks;
    const size_t end = last_start_before(run.starts, first_refused);
    if (end == 0) return;
    // Nothing past the end: the start there ends the last character.
    run.starts[end / 64] &= low_bits(end % 64 + 1);
    run.starts[end / 64 + 1] = 0;
    const size_t half = end / 128;
    run.end = end;
    run.units = starts_in_words(run.starts, 0, end / 64) + count_bits(run.starts[end / 64] & low_bits(end % 64));
    if (half > 0) {
        run.split = 64 * half + size_t(__builtin_ctzll(run.starts[half]));
        run.split_units = starts_in_words(run.starts, 0, half);
    }
}

// Pass one, its loop built apart for calls with stops and without, so
// that the one without keeps no register for them.
template <class V>
ICV_DECODE_PASS void plan_long_run(const unsigned char *in, size_t avail, bool few_before, unsigned stops,
                                   size_t room_units, long_run &run) {
    if (stops)
        plan_long_chunks<V, true>(in, avail, few_before, stops, room_units, run);
    else
        plan_long_chunks<V, false>(in, avail, few_before, stops, room_units, run);
}

// ---- Pass two: the run as two streams of characters, the bytes before
// its split and those from it, a pair of each a step. A step's stores are
// exact, so neither stream writes into the other's units.

// A stream's cursor: its byte, and the end mask from there on (bit j: byte
// at + j ends a character, the byte after it a start), read at least
// `kRefillBits` far.
struct end_cursor {
    size_t at;
    uint64_t bits;
};

constexpr size_t kRefillBits = 64 - 7;  // read eight bytes from the start's byte
constexpr size_t kStepsARefill = (kRefillBits - kPairWindow) / kPairWindow + 1;

ICV_DECODE_INLINE void refill(end_cursor &s, const long_run &run) {
    uint64_t w;
    const size_t from = s.at + 1;
    memcpy(&w, reinterpret_cast<const unsigned char *>(run.starts) + from / 8, sizeof w);
    s.bits = w >> (from % 8);
}

// The key's offset of the pair at the cursor; moves the cursor past it.
ICV_DECODE_INLINE size_t pair_step(end_cursor &s) {
    const pair_step_entry &e = kPairEnds.step[s.bits & low_bits(kPairWindow)];
    s.at += e.bytes;
    s.bits >>= e.bytes;
    return e.offset;
}

// The gather and the markers of the key at `offset`, read as the bytes
// they are made of.
ICV_DECODE_INLINE const unsigned char *pair_gather(size_t offset) {
    return reinterpret_cast<const unsigned char *>(kPairEnds.gather) + offset;
}
ICV_DECODE_INLINE const unsigned char *pair_markers(size_t offset) {
    return reinterpret_cast<const unsigned char *>(kPairEnds.markers) + offset;
}

// The units of the pair gathered by `key` from x's bytes, in the low eight
// bytes of each half.
template <class V>
ICV_DECODE_INLINE typename V::reg pair_units(typename V::reg x) {
    const typename V::reg u = V::madd(V::maddubs(x, V::table(kLanes.weights)), V::table(kLanes.pairs));
    return V::add32(u, V::shuffle(u, V::table(kPairHead)));
}

ICV_DECODE_INLINE __m128i pair_units128(const unsigned char *p, size_t offset) {
    const __m128i x = _mm_shuffle_epi8(sse_set::load(p), table128(pair_gather(offset)));
    const __m128i v = _mm_sub_epi32(pair_units<sse_set>(x), table128(pair_markers(offset)));
    return _mm_shuffle_epi8(v, table128(kPairOrder));
}

// A step of both streams: a pair of each, stored at oa and ob; kSpill:
// each stream has a pair after this one, whose store covers the eight
// bytes a whole 16-byte store writes past this one's.
template <class V, bool kSpill>
ICV_DECODE_INLINE void dual_pair_step(const unsigned char *in, end_cursor &a, end_cursor &b, unsigned char *oa,
                                      unsigned char *ob) {
    const size_t at_a = a.at, at_b = b.at;
    const size_t ka = pair_step(a), kb = pair_step(b);
    const auto put = [](unsigned char *to, __m128i units) {
        if (kSpill) _mm_storeu_si128(reinterpret_cast<__m128i *>(to), units);
        else _mm_storel_epi64(reinterpret_cast<__m128i *>(to), units);
    };
#ifdef __AVX2__
    if constexpr (V::kHalves == 2) {
        const auto two = [](const unsigned char *hi, const unsigned char *lo) {
            return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(hi), reinterpret_cast<const __m128i *>(lo));
        };
        const __m256i x = _mm256_shuffle_epi8(two(in + at_b, in + at_a),
                                              two(pair_gather(kb), pair_gather(ka)));
        const __m256i v = _mm256_sub_epi32(pair_units<V>(x), two(pair_markers(kb), pair_markers(ka)));
        const __m256i u = _mm256_shuffle_epi8(v, V::table(kPairOrder));
        put(oa, _mm256_castsi256_si128(u));
        put(ob, _mm256_extracti128_si256(u, 1));
        return;
    }
#endif
    put(oa, pair_units128(in + at_a, ka));
    put(ob, pair_units128(in + at_b, kb));
}

// One stream alone: `units` characters from its cursor, stored at `to`.
ICV_DECODE_INLINE void decode_pair_stream(const unsigned char *in, end_cursor s, size_t units, unsigned char *to,
                                          const long_run &run) {
    for (; units >= 2; units -= 2, to += 2 * kUnit) {
        refill(s, run);
        const size_t at = s.at;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), pair_units128(in + at, pair_step(s)));
    }
    if (units) {
        refill(s, run);
        const size_t at = s.at;
        const uint32_t u = uint32_t(_mm_cvtsi128_si32(pair_units128(in + at, pair_step(s))));
        memcpy(to, &u, kUnit);
    }
}

// Pass two for long forms: the run's units at out + o; the output's end.
template <class V>
ICV_DECODE_PASS size_t decode_long_run(const unsigned char *in, const long_run &run, unsigned char *out, size_t o) {
    end_cursor a{0, 0}, b{run.split, 0};
    const size_t na = run.split_units, nb = run.units - na;
    const size_t both = (na < nb ? na : nb) / 2;  // steps of a pair from each
    unsigned char *oa = out + o, *ob = out + o + kUnit * na;
    size_t k = 0;
    // Whole stores in every group but the last, which a pair of each
    // stream follows.
    for (; k + kStepsARefill < both; k += kStepsARefill) {
        refill(a, run);
        refill(b, run);
        for (size_t j = 0; j < kStepsARefill; ++j, oa += 2 * kUnit, ob += 2 * kUnit)
            dual_pair_step<V, true>(in, a, b, oa, ob);
    }
    for (; k < both; ++k, oa += 2 * kUnit, ob += 2 * kUnit) {
        refill(a, run);
        refill(b, run);
        dual_pair_step<V, false>(in, a, b, oa, ob);
    }
    decode_pair_stream(in, a, na - 2 * both, oa, run);
    decode_pair_stream(in, b, nb - 2 * both, ob, run);
    return o + kUnit * run.units;
}

}  // namespace
}  // namespace icv
