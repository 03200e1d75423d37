// utf8_end_tables.h - the tables the x86 decoding kernels step through
// valid text of one- to three-byte sequences with, built at compile time
// from utf8_sequence.h: twelve bits of an end mask (bit j: byte j ends a
// character) name the next characters' lengths; a step takes up to four
// of them, gathered by a byte shuffle into 32-bit lanes with the last byte
// lowest, where masks and shifts give the value (an ASCII lane is its
// byte). Wide steps do the same for text with four-byte sequences, by the
// lanes' multiply-adds. The steps and the lane arithmetic are checked here
// against the sequence rules.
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

// ---- Steps over valid text of one to four bytes a character. Twelve bits
// of the end mask name up to four characters that end within them (three
// when all are of four bytes); their lengths, less one, as base-4 digits
// are the step's key. The key's gather lays each character into a 32-bit
// lane, in order and ending at the lane's last byte, so that the lane
// multiply-adds of utf8_rule_tables.h sum its bytes as 6-bit groups; the
// key's markers are what that sum holds beyond the value.

constexpr size_t kWideEndLongest = 4;
constexpr size_t kWideKeys = 1u << (2 * kEndStepChars);

// step[window]: the key's offset in gather and markers, the bytes taken and
// the characters; each a field of its own, so that a step reads each with
// no masks or shifts.
struct wide_step {
    uint16_t offset;
    uint8_t bytes, chars;
};
struct wide_end_tables {
    end_gather gather[kWideKeys];
    alignas(16) unsigned char markers[kWideKeys][16];
    wide_step step[1u << kEndWindow];
};
constexpr size_t wide_step_bytes(const wide_step &step) { return step.bytes; }
constexpr size_t wide_step_offset(const wide_step &step) { return step.offset; }
constexpr unsigned wide_step_key(const wide_step &step) { return step.offset / sizeof(end_gather); }
constexpr size_t wide_step_chars(const wide_step &step) { return step.chars; }
static_assert(sizeof(end_gather) == 16, "a key's offset is sixteen times the key");

constexpr wide_end_tables make_wide_end_tables() {
    wide_end_tables t{};
    for (unsigned key = 0; key < kWideKeys; ++key) {
        size_t from = 0;
        for (size_t k = 0; k < kEndStepChars; ++k) {
            const size_t len = (key >> (2 * k) & 3) + 1;
            for (size_t b = 0; b < kLaneBytes; ++b) {
                const size_t lead_lane_byte = kLaneBytes - len;
                t.gather[key].shuffle[kLaneBytes * k + b] =
                    static_cast<unsigned char>(b < lead_lane_byte ? 0x80 : from + b - lead_lane_byte);
            }
            const uint32_t m = marker_sum(len, 0, len, 0);
            for (size_t b = 0; b < kLaneBytes; ++b)
                t.markers[key][kLaneBytes * k + b] = static_cast<unsigned char>(m >> (8 * b));
            from += len;
        }
    }
    for (unsigned w = 0; w < (1u << kEndWindow); ++w) {
        unsigned key = 0;
        size_t from = 0, chars = 0;
        while (chars < kEndStepChars) {
            size_t j = from;
            while (j < kEndWindow && !(w >> j & 1)) ++j;
            if (j == kEndWindow || j - from + 1 > kWideEndLongest) break;
            key |= unsigned(j - from) << (2 * chars++);
            from = j + 1;
        }
        t.step[w] = {static_cast<uint16_t>(key * sizeof(end_gather)), static_cast<uint8_t>(from),
                     static_cast<uint8_t>(chars)};
    }
    return t;
}

inline constexpr wide_end_tables kWideEnds = make_wide_end_tables();

// A wide step's lane the kernels' way: the gathered bytes weighted 64 and 1
// in pairs, the pairs 4096 and 1, less the markers.
constexpr uint32_t wide_lane_value(const unsigned char *text, unsigned key, size_t k) {
    uint32_t sum = 0, markers = 0;
    for (size_t b = 0; b < kLaneBytes; ++b) {
        const unsigned char idx = kWideEnds.gather[key].shuffle[kLaneBytes * k + b];
        const uint32_t byte = idx & 0x80 ? 0 : text[idx];
        sum += byte << (kContinuationBits * (kLaneBytes - 1 - b));
        markers |= uint32_t(kWideEnds.markers[key][kLaneBytes * k + b]) << (8 * b);
    }
    return sum - markers;
}

// Every legal sequence of two to four bytes (and the ends of ASCII), in
// each lane after a spread of mixes of lengths before it, gives the rules'
// value; each step takes whole
// characters that end at the mask's ends.
constexpr bool wide_ends_agree() {
    for (unsigned lead = 0; lead < 256; ++lead) {
        const lead_rule r = kLeads.rule[lead];
        if (r.length == 0 || r.length > kWideEndLongest) continue;
        if (r.length == 1 && lead != 0 && lead != 0x7F) continue;  // ASCII: its two ends stand for it
        for (unsigned s : {unsigned(r.second_low), unsigned(r.second_high)})
            for (unsigned before = 0; before < kWideKeys; before += 11) {
                const unsigned char seq[4] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(s), 0xA5,
                                              0xBF};
                uint32_t want = seq[0] & lead_payload_mask(r.length);
                for (size_t k = 1; k < r.length; ++k) want = want << kContinuationBits | (seq[k] & 0x3F);
                for (size_t lane = 0; lane < kEndStepChars; ++lane) {
                    // The key's other characters from `before`, this one in `lane`.
                    const unsigned key = (before & ~(3u << (2 * lane))) | unsigned(r.length - 1) << (2 * lane);
                    unsigned char text[16] = {};
                    size_t at = 0;
                    for (size_t k = 0; k < lane; ++k) at += (key >> (2 * k) & 3) + 1;
                    for (size_t k = 0; k < r.length; ++k) text[at + k] = seq[k];
                    if (wide_lane_value(text, key, lane) != want) return false;
                }
            }
    }
    for (unsigned w = 0; w < (1u << kEndWindow); ++w) {
        const wide_step e = kWideEnds.step[w];
        const size_t bytes = wide_step_bytes(e), chars = wide_step_chars(e);
        if (wide_step_offset(e) != 16 * wide_step_key(e) || wide_step_key(e) >= kWideKeys) return false;
        size_t from = 0;
        for (size_t k = 0; k < chars; ++k) {
            const size_t len = (wide_step_key(e) >> (2 * k) & 3) + 1;
            if (!(w >> (from + len - 1) & 1)) return false;
            for (size_t j = from; j + 1 < from + len; ++j)
                if (w >> j & 1) return false;
            from += len;
        }
        if (from != bytes || (chars == 0 && (w & 0xF) != 0)) return false;
    }
    return true;
}
static_assert(wide_ends_agree(), "the wide end steps disagree with the sequence rules");

}  // namespace
}  // namespace icv
