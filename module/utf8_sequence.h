// utf8_sequence.h - one UTF-8 sequence read back into a character: which
// bytes lead a sequence and of what length, the range each lead allows for
// the byte after it (shortest form only, no surrogates), the continuation
// test, the maximal bad subpart where a sequence is not legal, and a lean
// reader of the legal one- to four-byte sequences for short calls. Shared
// by the decoding loop and its bulk kernels; the legal range and the
// lengths themselves are utf8_char.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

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

// The value of the legal `n`-byte sequence at `p`.
template <size_t n>
inline uint32_t value_of_sequence(const unsigned char *p) {
    uint32_t v = p[0] & lead_payload_mask(n);
    for (size_t k = 1; k < n; ++k) v = v << 6 | (p[k] & 0x3F);
    return v;
}

// Whether the `n`-byte sequence led by `p[0]` under rule `r` is whole in
// `avail` bytes and legal: its second byte in the rule's range, the rest
// continuations, its value legal. The second byte's range leaves only
// U+FFFE and U+FFFF to refuse by value, and both are of three bytes.
template <size_t n>
inline bool is_plain_sequence(const unsigned char *p, size_t avail, lead_rule r) {
    if (avail < n || p[1] < r.second_low || p[1] > r.second_high) return false;
    for (size_t k = 2; k < n; ++k)
        if (!is_continuation(p[k])) return false;
    return n != 3 || (value_of_sequence<n>(p) | 1u) != kNoncharacterPair;
}
static_assert(kNoncharacterPair > kLargestOfLength[2] && kNoncharacterPair <= kLargestOfLength[3],
              "U+FFFE and U+FFFF are of three bytes");

// The lean reader of a short call: a legal sequence of one to four bytes
// at `p`, `avail` (at least 1) bytes before the end of the input, its
// value put in `v`; returns its length, or 0 for anything else (longer,
// bad or cut short), which read_utf8_sequence then tells apart. The same
// rules, each length written out.
inline size_t read_plain_sequence(const unsigned char *p, size_t avail, uint32_t &v) {
    const lead_rule r = kLeads.rule[p[0]];
    switch (r.length) {
    case 1: v = p[0]; return 1;
    case 2: if (!is_plain_sequence<2>(p, avail, r)) return 0; v = value_of_sequence<2>(p); return 2;
    case 3: if (!is_plain_sequence<3>(p, avail, r)) return 0; v = value_of_sequence<3>(p); return 3;
    case 4: if (!is_plain_sequence<4>(p, avail, r)) return 0; v = value_of_sequence<4>(p); return 4;
    default: return 0;
    }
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
