// utf8_char.h - one UCS-4 character: its value from a 4-byte unit in either
// byte order, the legal range, and its UTF-8 form of one to six bytes.
// Shared by the conversion loop and the bulk kernels so that both read,
// judge and encode a character by the same rule.
#pragma once

#include <cstddef>
#include <cstdint>

// Internal linkage on purpose: the kernels are compiled for different
// instruction sets, and each must keep its own copy of these helpers.
namespace icv {
namespace {

constexpr size_t kUnit = 4;  // bytes of one UCS-4 character

// UTF-8 sequence length by the number of significant bits of a legal value
// (0 to 31), and the lead-byte marker for each length.
constexpr unsigned char kUtf8LengthByBits[32] = {
    1, 1, 1, 1, 1, 1, 1, 1,  // 0x00 .. 0x7F
    2, 2, 2, 2,              // .. 0x7FF
    3, 3, 3, 3, 3,           // .. 0xFFFF
    4, 4, 4, 4, 4,           // .. 0x1FFFFF
    5, 5, 5, 5, 5,           // .. 0x3FFFFFF
    6, 6, 6, 6, 6,           // .. 0x7FFFFFFF
};
constexpr unsigned char kUtf8Lead[7] = {0, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

inline uint32_t load_unit(const unsigned char *p, bool little_endian) {
    if (little_endian)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
               uint32_t(p[3]) << 24;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
           uint32_t(p[3]);
}

// Legal: 0..0xD7FF, 0xE000..0xFFFD and 0x10000..0x7FFFFFFF.
inline bool is_legal_value(uint32_t v) {
    return v <= 0x7FFFFFFF && (v - 0xD800) > 0x7FF && (v | 1) != 0xFFFF;
}

inline size_t utf8_length(uint32_t v) {
    return kUtf8LengthByBits[v ? 32 - __builtin_clz(v) : 0];
}

// Writes the `length` bytes of the UTF-8 form of a legal value.
inline void write_utf8(uint32_t v, size_t length, unsigned char *out) {
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<unsigned char>(kUtf8Lead[length] | v);
}

}  // namespace
}  // namespace icv
