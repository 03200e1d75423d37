// utf8_end_tables.h - the tables the x86 decoding kernels step through
// valid text of one- to three-byte sequences with, built at compile time
// from utf8_sequence.h: twelve bits of an end mask (bit j: byte j ends a
// character) name the next characters' lengths; a step takes up to four
// of them, gathered by a byte shuffle into 32-bit lanes with the last byte
// lowest, where masks and shifts give the value (an ASCII lane is its
// byte). The steps and the lane arithmetic are checked here against the
// sequence rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utf8_rule_tables.h"

namespace icv {
namespace {

constexpr size_t kEndWindow = 12;    // end-mask bits a step looks at
constexpr size_t kEndStepChars = 4;  // characters a step takes at most: one 16-byte store
constexpr size_t kEndLongest = kShortestLong - 1;
static_assert(kEndStepChars * kEndLongest <= kEndWindow,
              "a window holds a whole step of the longest sequences, so only the text's end takes fewer");
static_assert(kEndWindow <= 16, "a step's bytes come from one 16-byte load");

// A step's lengths as base-4 digits, the first character lowest; a step of
// fewer characters has zeros above them.
constexpr size_t kEndKeys = 1u << (2 * kEndStepChars);

constexpr bool end_key_valid(unsigned key) {
    bool ended = false;
    for (size_t k = 0; k < kEndStepChars; ++k) {
        const unsigned len = key >> (2 * k) & 3;
        if (len == 0) ended = true;
        else if (ended) return false;
    }
    return key != 0;
}

// The lengths a window of the end mask begins with, as a key; 0 when its
// first character is longer than kEndLongest or ends past the window.
constexpr unsigned end_key_of(unsigned window) {
    unsigned key = 0;
    size_t from = 0;
    for (size_t k = 0; k < kEndStepChars; ++k) {
        size_t j = from;
        while (j < kEndWindow && !(window >> j & 1)) ++j;
        if (j == kEndWindow || j - from + 1 > kEndLongest) break;
        key |= unsigned(j - from + 1) << (2 * k);
        from = j + 1;
    }
    return key;
}

struct end_gather {
    alignas(16) unsigned char shuffle[16];
};

constexpr size_t count_end_gathers() {
    size_t n = 0;
    for (unsigned key = 0; key < kEndKeys; ++key) n += end_key_valid(key);
    return n;
}
constexpr size_t kEndGathers = count_end_gathers();
static_assert(kEndGathers <= 256, "a step names its gather in a byte");

// step[window]: the gather's index in bits 0-7, the bytes taken in bits
// 8-11, the characters in bits 12-15.
struct end_tables {
    end_gather gather[kEndGathers];
    uint16_t step[1u << kEndWindow];
};

constexpr end_tables make_end_tables() {
    end_tables t{};
    unsigned char index[kEndKeys] = {};
    size_t n = 0;
    for (unsigned key = 0; key < kEndKeys; ++key) {
        if (!end_key_valid(key)) continue;
        unsigned char *s = t.gather[n].shuffle;
        for (size_t i = 0; i < 16; ++i) s[i] = 0x80;
        size_t from = 0;
        for (size_t k = 0; k < kEndStepChars; ++k) {
            const size_t len = key >> (2 * k) & 3;
            for (size_t b = 0; b < len; ++b)  // lane byte b: the b-th byte from the sequence's end
                s[kLaneBytes * k + b] = static_cast<unsigned char>(from + len - 1 - b);
            from += len;
        }
        index[key] = static_cast<unsigned char>(n++);
    }
    for (unsigned w = 0; w < (1u << kEndWindow); ++w) {
        const unsigned key = end_key_of(w);
        size_t bytes = 0, chars = 0;
        for (size_t k = 0; k < kEndStepChars; ++k) {
            bytes += key >> (2 * k) & 3;
            chars += (key >> (2 * k) & 3) != 0;
        }
        t.step[w] = static_cast<uint16_t>(index[key] | bytes << 8 | chars << 12);
    }
    return t;
}

inline constexpr end_tables kEnds = make_end_tables();

// The lane arithmetic: x holds a sequence's bytes, the last lowest. The
// last byte's bit 6 is clear in a continuation, so one mask serves ASCII
// lanes (whose bytes above are empty) and the last byte of the others.
constexpr uint32_t kEndLow = 0x7F, kEndMid = 0xFC0, kEndHigh = 0xF000;
constexpr unsigned kEndMidShift = 8 - kContinuationBits, kEndHighShift = 2 * kEndMidShift;
constexpr uint32_t end_lane_value(uint32_t x) {
    return (x & kEndLow) | (x >> kEndMidShift & kEndMid) | (x >> kEndHighShift & kEndHigh);
}

// A lane's value, little-endian, as a big-endian unit.
alignas(16) constexpr unsigned char kUnitOrder[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

// Every legal sequence of one to three bytes, laid into a lane the way the
// gathers lay it, gives the rules' value.
constexpr bool end_lanes_agree() {
    for (unsigned lead = 0; lead < 256; ++lead) {
        const lead_rule r = kLeads.rule[lead];
        if (r.length == 0 || r.length > kEndLongest) continue;
        for (unsigned s : {unsigned(r.second_low), unsigned(r.second_high)})
            for (unsigned tail : {0x80u, 0xA5u, 0xBFu}) {
                const unsigned seq[3] = {lead, s, tail};
                uint32_t want = seq[0] & lead_payload_mask(r.length), x = seq[0];
                for (size_t k = 1; k < r.length; ++k) {
                    want = want << kContinuationBits | (seq[k] & 0x3F);
                    x = x << 8 | seq[k];
                }
                if (end_lane_value(x) != want) return false;
            }
    }
    return true;
}
static_assert(end_lanes_agree(), "the end-mask lane arithmetic disagrees with the sequence rules");
static_assert(end_lane_value(0) == 0, "a lane no character fills is zero");

// Each step takes whole characters in order: its gather's lanes hold them.
constexpr bool end_steps_agree() {
    for (unsigned w = 0; w < (1u << kEndWindow); ++w) {
        const uint16_t e = kEnds.step[w];
        const size_t bytes = e >> 8 & 15, chars = e >> 12;
        if (bytes > kEndWindow || chars > kEndStepChars) return false;
        if (bytes && !(w >> (bytes - 1) & 1)) return false;  // it ends at an end
        if (w & 1 && chars == 0) return false;
        const unsigned char *s = kEnds.gather[e & 0xFF].shuffle;
        size_t from = 0;
        for (size_t k = 0; k < chars; ++k) {
            size_t len = 0;
            while (len < kEndLongest && s[kLaneBytes * k + len] != 0x80) ++len;
            if (len == 0 || s[kLaneBytes * k] != from + len - 1 || !(w >> (from + len - 1) & 1)) return false;
            for (size_t j = from; j + 1 < from + len; ++j)
                if (w >> j & 1) return false;
            from += len;
        }
        if (from != bytes) return false;
    }
    return true;
}
static_assert(end_steps_agree(), "the end-mask steps take other bytes than the mask's characters");

}  // namespace
}  // namespace icv
