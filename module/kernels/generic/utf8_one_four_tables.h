// utf8_one_four_tables.h - the table the x86 decoding kernels step through
// valid text of one- and four-byte sequences alone with, eight bytes a step
// at fixed strides, built at compile time and checked here against the
// sequence rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utf8_rule_tables.h"

namespace icv {
namespace {

// A step's key: bit j (j < 8) is set where byte j of its eight leads a
// character, bit 8 where the byte after them does. In such text a lead
// followed by a lead is ASCII, any other one leads four bytes, so the key
// names the lengths of the (up to eight) characters that begin in the step.
// Its entry gathers each into a 32-bit lane, in order and ending at the
// lane's last byte, the first four lanes in the first 16 bytes and the
// rest in the second, all from the 16 bytes at the step's start; `chars[b]`
// is how many characters begin where the lead bits are the byte b.
constexpr size_t kOneFourStride = 8;
constexpr size_t kOneFourKeys = 1u << (kOneFourStride + 1);
constexpr size_t kOneFourLongest = 4;

struct one_four_entry {
    alignas(32) unsigned char shuffle[32];
};
struct one_four_tables {
    one_four_entry entry[kOneFourKeys];
    unsigned char chars[1u << kOneFourStride];
};

constexpr size_t one_four_length(unsigned key, size_t j) { return key >> (j + 1) & 1 ? 1 : kOneFourLongest; }

constexpr one_four_tables make_one_four_tables() {
    one_four_tables t{};
    for (unsigned key = 0; key < kOneFourKeys; ++key) {
        unsigned char *s = t.entry[key].shuffle;
        for (size_t i = 0; i < 32; ++i) s[i] = 0x80;
        size_t lane = 0;
        for (size_t j = 0; j < kOneFourStride; ++j) {
            if (!(key >> j & 1)) continue;
            const size_t len = one_four_length(key, j);
            unsigned char *q = s + kLaneBytes * lane++;
            for (size_t b = 0; b < len; ++b) q[kLaneBytes - len + b] = static_cast<unsigned char>(j + b);
        }
    }
    for (unsigned b = 0; b < (1u << kOneFourStride); ++b)
        for (unsigned m = b; m; m >>= 1) t.chars[b] = static_cast<unsigned char>(t.chars[b] + (m & 1));
    return t;
}

inline constexpr one_four_tables kOneFour = make_one_four_tables();

// The value bits of a lane's bytes: a four-byte lead's, a continuation's
// twice, and at the last byte ASCII's, which keeps a continuation's six
// bits too (its bit 6 is clear). An ASCII lane's bytes above are empty.
alignas(16) constexpr unsigned char kOneFourPayload[16] = {
    lead_payload_mask(4), 0x3F, 0x3F, lead_payload_mask(1), lead_payload_mask(4), 0x3F, 0x3F, lead_payload_mask(1),
    lead_payload_mask(4), 0x3F, 0x3F, lead_payload_mask(1), lead_payload_mask(4), 0x3F, 0x3F, lead_payload_mask(1)};

// A lane the kernels' way: the gathered bytes masked to their value bits,
// weighted 64 and 1 in pairs and the pairs 4096 and 1.
constexpr uint32_t one_four_lane_value(const unsigned char *text, unsigned key, size_t lane) {
    uint32_t sum = 0;
    for (size_t b = 0; b < kLaneBytes; ++b) {
        const unsigned char idx = kOneFour.entry[key].shuffle[kLaneBytes * lane + b];
        const uint32_t byte = idx & 0x80 ? 0 : text[idx] & kOneFourPayload[b];
        sum += byte << (kContinuationBits * (kLaneBytes - 1 - b));
    }
    return sum;
}

// Whether the lead bits of `key` can be those of one- and four-byte text:
// at most three continuations before the first lead, and after each
// four-byte lead three continuations and a lead, as far as the key shows.
constexpr bool one_four_key_possible(unsigned key) {
    size_t first = 0;
    while (first <= kOneFourStride && !(key >> first & 1)) ++first;
    if (first >= kOneFourLongest) return false;
    for (size_t j = first; j < kOneFourStride; ++j) {
        if (!(key >> j & 1) || one_four_length(key, j) == 1) continue;
        for (size_t k = 1; k <= kOneFourLongest && j + k <= kOneFourStride; ++k)
            if ((key >> (j + k) & 1) != (k == kOneFourLongest)) return false;
    }
    return true;
}

// Every possible key, its leads ASCII or legal four-byte forms (the edges
// of each lead's second-byte range, four-byte leads in turn), gives each
// character's rules' value in its lane, and its characters are those of
// its eight lead bits.
constexpr bool one_four_agrees() {
    if (kLanes.weights[0] != 1u << kContinuationBits || kLanes.weights[1] != 1 || kLanes.pairs[0] != 0 ||
        kLanes.pairs[1] != 1u << (2 * kContinuationBits - 8) || kLanes.pairs[2] != 1)
        return false;  // the multiply-adds weigh as one_four_lane_value does
    for (unsigned lead = kUtf8Lead[4]; lead < kUtf8Lead[5]; ++lead)
        if (kLeads.rule[lead].length != kOneFourLongest) return false;
    for (unsigned key = 0; key < kOneFourKeys; ++key) {
        if (!one_four_key_possible(key)) continue;
        for (unsigned variant = 0; variant < 4; ++variant) {
            unsigned char text[16] = {};
            for (size_t j = 0; j < 16; ++j) text[j] = static_cast<unsigned char>(0x80 + (j * 7 + variant) % 64);
            size_t lane = 0;
            for (size_t j = 0; j < kOneFourStride; ++j) {
                if (!(key >> j & 1)) continue;
                const size_t len = one_four_length(key, j);
                uint32_t want = 0;
                if (len == 1) {
                    text[j] = static_cast<unsigned char>((j * 37 + variant * 61) % 128);
                    want = text[j];
                } else {
                    const unsigned l = kUtf8Lead[4] + unsigned(j + variant) % (kUtf8Lead[5] - kUtf8Lead[4]);
                    const lead_rule r = kLeads.rule[l];
                    text[j] = static_cast<unsigned char>(l);
                    text[j + 1] = variant % 2 ? r.second_low : r.second_high;
                    want = (l & lead_payload_mask(4)) << 18 | uint32_t(text[j + 1] & 0x3F) << 12 |
                           uint32_t(text[j + 2] & 0x3F) << 6 | (text[j + 3] & 0x3F);
                }
                if (one_four_lane_value(text, key, lane++) != want) return false;
            }
            if (lane != kOneFour.chars[key & 0xFF]) return false;
        }
    }
    return true;
}
static_assert(one_four_agrees(), "the one- and four-byte steps disagree with the sequence rules");

}  // namespace
}  // namespace icv
