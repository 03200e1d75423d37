// utf8_sequence.h - one UTF-8 sequence read back into a character: which
// bytes lead a sequence and of what length, the range each lead allows for
// the byte after it (shortest form only, no surrogates), the continuation
// test, the maximal bad subpart where a sequence is not legal, and a lean
// reader of the legal two- to four-byte sequences for short calls. Shared
// by the decoding loop and its bulk kernels; the legal range and the
// lengths themselves are utf8_char.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8_char.h"

// Internal linkage on purpose, as in utf8_char.h.
namespace icv {
namespace {

// The smallest value written in `length` bytes: the shortest form of any
// value has no more bytes than this; one with more is overlong.
constexpr uint32_t shortest_of_length(size_t length) {
    return length <= 1 ? 0 : kLargestOfLength[length - 1] + 1;
}

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The value bits a lead byte of `length` bytes carries.
constexpr unsigned char lead_payload_mask(size_t length) {
    return static_cast<unsigned char>(length == 1 ? 0x7F : 0x7F >> length);
}

// What a byte may lead: the sequence's length (0: none) and the bytes that
// may follow it. Only the second byte narrows the range: an overlong form,
// a surrogate or a value past 0x7FFFFFFF shows there, and the bytes after
// it are any continuation.
struct lead_rule {
    unsigned char length;
    unsigned char second_low, second_high;
};

struct lead_range {
    unsigned char first, last;
    lead_rule rule;
};

constexpr lead_range kLeadRanges[] = {
    {0x00, 0x7F, {1, 0, 0}},
    {0x80, 0xC1, {0, 0, 0}},        // continuations; C0 and C1 could only be overlong
    {0xC2, 0xDF, {2, 0x80, 0xBF}},
    {0xE0, 0xE0, {3, 0xA0, 0xBF}},  // from U+0800
    {0xE1, 0xEC, {3, 0x80, 0xBF}},
    {0xED, 0xED, {3, 0x80, 0x9F}},  // below the surrogates
    {0xEE, 0xEF, {3, 0x80, 0xBF}},
    {0xF0, 0xF0, {4, 0x90, 0xBF}},  // from U+10000
    {0xF1, 0xF7, {4, 0x80, 0xBF}},
    {0xF8, 0xF8, {5, 0x88, 0xBF}},  // from 0x200000
    {0xF9, 0xFB, {5, 0x80, 0xBF}},
    {0xFC, 0xFC, {6, 0x84, 0xBF}},  // from 0x4000000
    {0xFD, 0xFD, {6, 0x80, 0xBF}},  // up to 0x7FFFFFFF
    {0xFE, 0xFF, {0, 0, 0}},
};

// The second byte of the smallest value of a length, after a lead that
// carries no value bits: what the ranges above must start at.
constexpr unsigned char smallest_second_byte(size_t length) {
    return static_cast<unsigned char>(0x80 | (shortest_of_length(length) >> (6 * (length - 2)) & 0x3F));
}
static_assert(kLeadRanges[3].rule.second_low == smallest_second_byte(3) &&
                  kLeadRanges[7].rule.second_low == smallest_second_byte(4) &&
                  kLeadRanges[9].rule.second_low == smallest_second_byte(5) &&
                  kLeadRanges[11].rule.second_low == smallest_second_byte(6),
              "the second-byte ranges disagree with the shortest forms");
static_assert(kLeadRanges[2].first == (kUtf8Lead[2] | shortest_of_length(2) >> 6),
              "the first two-byte lead disagrees with the shortest form");
static_assert(((0xED & lead_payload_mask(3)) << 12 | (kLeadRanges[5].rule.second_high & 0x3F) << 6 |
               0x3F) == 0xD7FF,
              "the ED range must end below the surrogates");

struct lead_table {
    lead_rule rule[256];
};

constexpr lead_table make_lead_table() {
    lead_table t{};
    for (const lead_range &r : kLeadRanges)
        for (unsigned b = r.first; b <= r.last; ++b) t.rule[b] = r.rule;
    return t;
}

constexpr lead_table kLeads = make_lead_table();

enum class sequence_kind { legal, incomplete, bad };

// What stands at the cursor: a legal character of `length` bytes, the
// start of one the input ends inside (`length` unused), or a maximal bad
// subpart of `length` bytes: the longest start of the bytes that could
// still begin a legal sequence, or the first byte alone.
struct utf8_sequence {
    sequence_kind kind;
    size_t length;
    uint32_t value;
};

// Reads the sequence at `p`, `avail` (at least 1) bytes before the end of
// the input. Every byte looked at is one of the sequence's.
inline utf8_sequence read_utf8_sequence(const unsigned char *p, size_t avail) {
    const lead_rule r = kLeads.rule[p[0]];
    if (r.length == 1) return {sequence_kind::legal, 1, p[0]};
    if (r.length == 0) return {sequence_kind::bad, 1, 0};
    if (avail < 2) return {sequence_kind::incomplete, 0, 0};
    if (p[1] < r.second_low || p[1] > r.second_high) return {sequence_kind::bad, 1, 0};
    uint32_t v = uint32_t(p[0] & lead_payload_mask(r.length)) << 6 | (p[1] & 0x3F);
    for (size_t k = 2; k < r.length; ++k) {
        if (k == avail) return {sequence_kind::incomplete, 0, 0};
        if (!is_continuation(p[k])) return {sequence_kind::bad, k, 0};
        v = v << 6 | (p[k] & 0x3F);
    }
    // The second byte leaves only U+FFFE and U+FFFF to refuse here; their
    // first two bytes could still begin U+FFFD, so only the last is bad
    // company for them.
    if (!is_legal_value(v)) return {sequence_kind::bad, r.length - 1u, 0};
    return {sequence_kind::legal, r.length, v};
}

// ---- The lean reader of a short call's legal two- to four-byte
// sequences: each told by one test of its first four bytes as a word,
// against what its lead byte asks of them.

// The first four bytes at `p` as a word, p[0] in its low byte, whatever
// the machine's byte order: four bytes must be readable.
inline uint32_t first_four_bytes(const unsigned char *p) {
    uint32_t w;
    memcpy(&w, p, sizeof w);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

#if defined(__SSE2__)
// The four bytes at `p` in a vector's first lane, in memory order, the
// other lanes zero: four bytes must be readable.
__attribute__((always_inline)) inline __m128i four_bytes_in_lane(const unsigned char *p) {
    int32_t w;
    memcpy(&w, p, sizeof w);
    return _mm_cvtsi32_si128(w);
}
#endif

// The same at the input's last `avail` (1 to 3) bytes: the bytes past
// its end read as zero, which continues no sequence, so that a sequence
// the end cuts matches no lead's word.
inline uint32_t last_bytes(const unsigned char *p, size_t avail) {
    uint32_t w = p[0];
    if (avail > 1) w |= uint32_t(p[1]) << 8;
    if (avail > 2) w |= uint32_t(p[2]) << 16;
    return w;
}

// What a lead byte asks of its sequence's first four bytes (as above):
// the bits of `mask` must be `expect`'s. Byte 1 falls in the lead's range
// for the second byte, or in the block of high bits around it where that
// range is no such block (F0's: its overlong forms are then refused by
// value), bytes 2 and 3 are continuations as far as the sequence goes.
// A byte that leads no sequence of two to four bytes asks the impossible.
struct lean_lead {
    uint32_t mask, expect;
};

struct lean_table {
    lean_lead lead[256];
};

// The high bits that bytes `low` to `high` share: the smallest aligned
// block that holds them all.
constexpr unsigned char shared_high_bits(unsigned char low, unsigned char high) {
    unsigned char mask = 0xFF;
    while ((low & mask) != (high & mask)) mask = static_cast<unsigned char>(mask << 1);
    return mask;
}

constexpr lean_table make_lean_table() {
    lean_table t{};
    for (unsigned b = 0; b < 256; ++b) {
        const lead_rule r = kLeads.rule[b];
        if (r.length < 2 || r.length > 4) {
            t.lead[b] = {0, 1};
            continue;
        }
        const unsigned char second = shared_high_bits(r.second_low, r.second_high);
        uint32_t mask = uint32_t(second) << 8, expect = uint32_t(r.second_low & second) << 8;
        for (unsigned k = 2; k < r.length; ++k) {
            mask |= uint32_t(0xC0) << 8 * k;
            expect |= uint32_t(kContinuationMarker) << 8 * k;
        }
        t.lead[b] = {mask, expect};
    }
    return t;
}

constexpr lean_table kLeanLeads = make_lean_table();

// Whether the lean table takes exactly the second bytes of kLeads, but for
// the overlong forms of four bytes, which the reader refuses by value.
constexpr bool lean_table_agrees() {
    for (unsigned b = 0; b < 256; ++b) {
        const lead_rule r = kLeads.rule[b];
        for (unsigned s = 0; s < 256; ++s) {
            const lean_lead l = kLeanLeads.lead[b];
            const bool taken = (((s << 8) | 0x80800000u) & l.mask) == l.expect;
            const bool legal = r.length >= 2 && r.length <= 4 && s >= r.second_low && s <= r.second_high;
            const bool overlong = r.length == 4 && s < r.second_low && is_continuation(static_cast<unsigned char>(s));
            if (taken != (legal || overlong)) return false;
        }
    }
    return true;
}
static_assert(lean_table_agrees(), "the lean table disagrees with the second-byte ranges");

// The value of the `n`-byte sequence at `p` whose bytes hold their
// markers: each byte at its place, less the markers' sum.
template <size_t n>
inline uint32_t value_of_sequence(const unsigned char *p) {
    constexpr uint32_t markers = [] {
        uint32_t m = uint32_t(kUtf8Lead[n]) << byte_shift(n, 0);
        for (size_t k = 1; k < n; ++k) m += uint32_t(kContinuationMarker) << byte_shift(n, k);
        return m;
    }();
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) v += uint32_t(p[k]) << byte_shift(n, k);
    return v - markers;
}

// The legal sequence of two to four bytes at `p`, whose first four bytes
// (as first_four_bytes reads them) are `w` and whose lead is no ASCII: its
// value put in `v`; returns its length, or 0 for anything else (longer,
// bad or cut short), which read_utf8_sequence then tells apart. Past the
// mask the values left to refuse are U+FFFE and U+FFFF (of three bytes)
// and the overlong forms of four.
inline size_t read_lean_sequence(const unsigned char *p, uint32_t w, uint32_t &v) {
    const unsigned lead = p[0];
    const lean_lead l = kLeanLeads.lead[lead];
    // Laid out for legal text, the sequences of four bytes, the rarest,
    // out of the way.
    if (__builtin_expect((w & l.mask) != l.expect, 0)) return 0;
    if (__builtin_expect(unsigned(lead - kUtf8Lead[3]) < unsigned(kUtf8Lead[4] - kUtf8Lead[3]), 1)) {
        v = value_of_sequence<3>(p);
        return v < kNoncharacterPair - 1 ? 3 : 0;
    }
    if (__builtin_expect(lead < kUtf8Lead[3], 1)) {
        v = value_of_sequence<2>(p);
        return 2;
    }
    v = value_of_sequence<4>(p);
    return v >= shortest_of_length(4) ? 4 : 0;
}
static_assert(kNoncharacterPair == kLargestOfLength[3], "U+FFFE and U+FFFF end the values of three bytes");

// ---- The branch-free lean step: a legal sequence of one to four bytes
// told, and its value assembled, from its first four bytes and its lead's
// entry alone, with no branch on its length, for text whose lengths change
// from one character to the next.

// What a lead asks of a sequence's first four bytes (as first_four_bytes
// reads them) and how its value comes out of them: the bits of `mask` must
// be `expect`'s (byte 0 is the entry's own, so is not looked at; the bytes
// after it continue the sequence, and ED's second stays below the
// surrogates); the bytes in reading order, shifted right by `shift`, less
// `markers`, hold the value bits alone; the value lies from `smallest`
// (shortest form only) to `smallest + span` (below U+FFFE for three
// bytes). A byte that leads no sequence of one to four bytes asks the
// impossible.
constexpr size_t kLeanSequenceMost = 4;  // the longest sequence the lean readers take

struct alignas(32) lean_rule {
    uint32_t mask, expect, markers, smallest, span;
    unsigned char length, shift;
};

struct lean_rules {
    lean_rule lead[256];
};

constexpr lean_rules make_lean_rules() {
    lean_rules t{};
    for (unsigned b = 0; b < 256; ++b) {
        const lead_rule r = kLeads.rule[b];
        if (r.length < 1 || r.length > kLeanSequenceMost) {
            t.lead[b] = {0, 1, 0, 0, 0, 0, 0};
            continue;
        }
        const unsigned n = r.length;
        uint32_t mask = 0, expect = 0, markers = n == 1 ? 0 : kUtf8Lead[n];
        for (unsigned k = 1; k < n; ++k) {
            mask |= uint32_t(0xC0) << 8 * k;
            expect |= uint32_t(kContinuationMarker) << 8 * k;
            markers = markers << 8 | kContinuationMarker;
        }
        // A second byte below the lead's range is refused by value, one
        // above it by the mask: only ED's range ends below 0xBF.
        if (n > 1) mask |= uint32_t(shared_high_bits(kContinuationMarker, r.second_high)) << 8;
        const uint32_t largest = n == 3 ? kNoncharacterPair - 2 : kLargestOfLength[n];
        t.lead[b] = {mask, expect, markers, shortest_of_length(n), largest - shortest_of_length(n),
                     static_cast<unsigned char>(n), static_cast<unsigned char>(8 * (4 - n))};
    }
    return t;
}

constexpr lean_rules kLeanRules = make_lean_rules();

// The value bits of a sequence's bytes `x` (the last in the low byte, each
// byte's markers taken off) packed together: six bits a byte below the lead.
inline uint32_t packed_payload(uint32_t x) {
    const uint32_t pairs = (x & 0x00FF00FFu) | (x & 0xFF00FF00u) >> 2;  // 12 bits each half
    return (pairs & 0xFFFFu) | (pairs & 0xFFFF0000u) >> 4;
}

// The legal sequence of one to four bytes whose first four bytes (as
// first_four_bytes reads them; past the input's end, zeros) are `w` and
// whose lead's rule is `r`: its value put in `v`; returns its length, or 0
// for anything else (longer, bad or cut short), which read_utf8_sequence
// then tells apart.
inline size_t lean_step(const lean_rule &r, uint32_t w, uint32_t &v) {
    v = packed_payload((__builtin_bswap32(w) >> r.shift) - r.markers);
    const bool fits = (w & r.mask) == r.expect;
    const bool in_range = v - r.smallest <= r.span;
    return r.length & -size_t(fits & in_range);
}

inline size_t lean_step(uint32_t w, uint32_t &v) { return lean_step(kLeanRules.lead[w & 0xFF], w, v); }

// The bytes of input of two to four bytes at `p`, as first_four_bytes
// reads them with zeros past the end, with no branch on its length: its
// first two bytes and its last two, which overlap where it is shorter.
inline uint32_t bytes_of_short_input(const unsigned char *p, size_t length) {
    uint16_t first, last;
    memcpy(&first, p, sizeof first);
    memcpy(&last, p + length - sizeof last, sizeof last);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    first = __builtin_bswap16(first);
    last = __builtin_bswap16(last);
#endif
    return first | uint32_t(last) << 8 * (length - sizeof last);
}

// Stores a character as a big-endian UCS-4 unit, in one store of a word
// in that order.
inline void store_unit_be(uint32_t v, unsigned char *out) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    memcpy(out, &v, sizeof v);
}

}  // namespace
}  // namespace icv
