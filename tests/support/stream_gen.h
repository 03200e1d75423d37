// stream_gen.h - generated UCS-4 streams for property tests: characters of
// every UTF-8 length, illegal values, byte-order marks, escapes and near
// misses, and trailing partial characters, from a seeded generator so that
// every failure can be replayed from its seed.
#pragma once

#include <cstdint>
#include <random>

#include "bytes.h"
#include "icv/icv_module.h"

namespace icv_test {

struct generated_stream {
    bytes data;
    bool little;  // byte order the stream is read in after its opening
    int flags;
};

// Flag bits that change what a conversion call does, plus two it ignores.
constexpr int kInterestingFlags[] = {ICV_SUBST_INVALID, ICV_ILLEGAL_DROP, ICV_ILLEGAL_HEX,
                                     ICV_ILLEGAL_UNHEX, ICV_NI_UNHEX,     ICV_PASS_NUL,
                                     ICV_NI_DROP};

inline int random_flags(std::mt19937 &rng) {
    int flags = 0;
    for (int bit : kInterestingFlags)
        if (rng() % 3 == 0) flags |= bit;
    return flags;
}

// A legal value whose UTF-8 form has `length` bytes (1 to 6).
inline uint32_t legal_value_of_length(std::mt19937 &rng, int length) {
    static constexpr uint32_t low[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    static constexpr uint32_t high[7] = {0, 0x7F, 0x7FF, 0xFFFD, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
    for (;;) {
        const uint32_t v = low[length] + rng() % (high[length] - low[length] + 1);
        if ((v < 0xD800 || v > 0xDFFF) && v != 0xFFFE && v != 0xFFFF) return v;
    }
}

inline uint32_t illegal_value(std::mt19937 &rng) {
    switch (rng() % 4) {
    case 0: return 0xD800 + rng() % 0x800;
    case 1: return 0xFFFE + rng() % 2;
    case 2: return 0x80000000u | rng();
    default: return 0xFFFE0000;  // a little-endian mark read big-endian
    }
}

inline uint32_t hex_digit_char(std::mt19937 &rng) {
    static const char digits[] = "0123456789ABCDEFabcdef";
    return uint32_t(digits[rng() % 22]);
}

// Six characters that are, or nearly are, an "IL--XX" or "NI--XX" escape.
inline void append_escape(bytes &b, std::mt19937 &rng, bool little) {
    const bool ni = rng() % 3 == 0;
    uint32_t chars[6] = {ni ? 0x4Eu : 0x49u, ni ? 0x49u : 0x4Cu, '-', '-', hex_digit_char(rng),
                         hex_digit_char(rng)};
    switch (rng() % 8) {
    case 0: chars[4 + rng() % 2] = 'g'; break;                // not a digit
    case 1: chars[4 + rng() % 2] = 0x100 | chars[4]; break;   // low byte a digit
    case 2: chars[4 + rng() % 2] = 0xD800; break;             // illegal digit
    case 3: chars[1 + rng() % 3] = 'x'; break;                // prefix differs
    default: break;                                           // a real escape
    }
    const unsigned keep = rng() % 10 == 0 ? 1 + rng() % 5 : 6;  // sometimes cut short
    for (unsigned i = 0; i < keep; ++i) append_unit(b, chars[i], little);
}

// A stream of about `items` pieces in one byte order, for one flag word.
inline generated_stream generate_stream(std::mt19937 &rng, size_t items) {
    generated_stream s{{}, rng() % 3 == 0, random_flags(rng)};
    // A little-endian stream needs its mark; a big-endian one may have one.
    if (s.little || rng() % 2) append_unit(s.data, 0xFEFF, s.little);
    for (size_t i = 0; i < items; ++i) {
        const unsigned kind = rng() % 16;
        if (kind < 6)
            append_unit(s.data, 0x20 + rng() % 0x5F, s.little);  // printable ASCII
        else if (kind < 10)
            append_unit(s.data, legal_value_of_length(rng, 1 + int(rng() % 6)), s.little);
        else if (kind < 12)
            append_unit(s.data, illegal_value(rng), s.little);
        else if (kind < 14)
            append_escape(s.data, rng, s.little);
        else if (kind == 14)
            append_unit(s.data, rng() % 2 ? 0xFEFF : 0, s.little);  // mid-stream mark, null
        else
            append_unit(s.data, rng(), s.little);  // any 32-bit value
    }
    if (rng() % 4 == 0)
        for (unsigned n = 1 + rng() % 3; n > 0; --n) s.data.push_back(uint8_t(rng()));
    return s;
}

}  // namespace icv_test
