// escape_syntax.h - the escape syntax of the module family: "IL--XX" and
// "NI--XX", six characters that stand for the raw byte XX (two hexadecimal
// digits), restored under ICV_ILLEGAL_UNHEX and ICV_NI_UNHEX respectively.
// Owns the prefixes, the digits read and written, the lengths, whether a run
// of byte-wide or UCS-4 characters could begin an escape, and writing one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icv/icv_flags.h"

// Internal linkage on purpose, as in utf8_char.h: the bulk kernels use the
// lead characters and are compiled for different instruction sets.
namespace icv {
namespace {

// The first character of each escape: the only characters at which a
// restore can begin, and so where a bulk kernel must stop under its flag.
constexpr char kIllegalEscapeLead = 'I';
constexpr char kNiEscapeLead = 'N';

constexpr size_t kEscapePrefixChars = 4;  // "IL--" or "NI--"
constexpr size_t kEscapeDigitChars = 2;   // the byte, high digit first
constexpr size_t kEscapeChars = kEscapePrefixChars + kEscapeDigitChars;

// One kind of escape: its prefix and the flag bit that restores it.
struct escape_kind {
    char prefix[kEscapePrefixChars + 1];
    int restore_flag;
};
constexpr escape_kind kEscapeKinds[] = {
    {{kIllegalEscapeLead, 'L', '-', '-', '\0'}, ICV_ILLEGAL_UNHEX},
    {{kNiEscapeLead, 'I', '-', '-', '\0'}, ICV_NI_UNHEX},
};
constexpr const escape_kind &kIllegalEscape = kEscapeKinds[0];
constexpr int kRestoreFlags = ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX;

// Whether the flag word has illegal input written as escapes: ICV_ILLEGAL_HEX
// without ICV_ILLEGAL_DROP, which wins over it.
inline bool escapes_are_written(int flags) {
    return (flags & (ICV_ILLEGAL_DROP | ICV_ILLEGAL_HEX)) == ICV_ILLEGAL_HEX;
}

// The digits a module writes: upper case.
constexpr char kHexDigitsWritten[] = "0123456789ABCDEF";

// Value of each byte as an ASCII hexadecimal digit of either case, -1 for
// any other byte; built at compile time so that reading a digit does not
// depend on the locale.
struct hex_digit_table {
    signed char value[256];
};

constexpr hex_digit_table make_hex_digit_table() {
    hex_digit_table t{};
    for (int c = 0; c < 256; ++c) {
        t.value[c] = -1;
        if (c >= '0' && c <= '9') t.value[c] = static_cast<signed char>(c - '0');
        if (c >= 'A' && c <= 'F') t.value[c] = static_cast<signed char>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') t.value[c] = static_cast<signed char>(c - 'a' + 10);
    }
    return t;
}

constexpr hex_digit_table kHexDigit = make_hex_digit_table();

inline int hex_value_of_byte(unsigned char c) { return kHexDigit.value[c]; }

// A wider character is a digit by its whole value: U+0141 is not 'A'.
inline int hex_value_of_char(uint32_t value) {
    return value < 0x100 ? hex_value_of_byte(static_cast<unsigned char>(value)) : -1;
}

// The kind of escape a character of value `lead` begins under `flags`, or
// null when none is restored from it.
inline const escape_kind *escape_led_by(uint32_t lead, int flags) {
    for (const escape_kind &kind : kEscapeKinds)
        if ((flags & kind.restore_flag) && lead == static_cast<unsigned char>(kind.prefix[0]))
            return &kind;
    return nullptr;
}

// The value of the `width`-byte character at `p` (1 for byte-wide input, 4
// for UCS-4) when it is below 0x100, else -1.
inline int narrow_char_at(const unsigned char *p, size_t width, bool little_endian) {
    const size_t low = little_endian ? 0 : width - 1;
    for (size_t i = 0; i < width; ++i)
        if (i != low && p[i] != 0) return -1;
    return p[low];
}

// Whether the `count` characters of `width` bytes at `p` (count at most
// kEscapeChars) could be the first `count` characters of a `kind` escape:
// its prefix exactly, then hexadecimal digits.
inline bool could_begin_escape(const escape_kind &kind, const unsigned char *p, size_t count,
                               size_t width, bool little_endian) {
    for (size_t i = 0; i < count; ++i) {
        const int c = narrow_char_at(p + i * width, width, little_endian);
        const bool fits = i < kEscapePrefixChars
                              ? c == static_cast<unsigned char>(kind.prefix[i])
                              : c >= 0 && hex_value_of_byte(static_cast<unsigned char>(c)) >= 0;
        if (!fits) return false;
    }
    return true;
}

// Whether the `count` bytes of text at `p` (count at most kEscapeChars)
// could be the start of text that reads as an escape of either kind,
// whatever the flag word restores.
inline bool could_begin_look_alike(const unsigned char *p, size_t count) {
    for (const escape_kind &kind : kEscapeKinds)
        if (could_begin_escape(kind, p, count, 1, false)) return true;
    return false;
}

// Writes the kEscapeChars bytes of the "IL--XX" escape of `byte` at `out`.
inline void write_illegal_escape(unsigned char byte, unsigned char *out) {
    for (size_t i = 0; i < kEscapePrefixChars; ++i)
        out[i] = static_cast<unsigned char>(kIllegalEscape.prefix[i]);
    out[kEscapePrefixChars] = static_cast<unsigned char>(kHexDigitsWritten[byte >> 4]);
    out[kEscapePrefixChars + 1] = static_cast<unsigned char>(kHexDigitsWritten[byte & 0xF]);
}

}  // namespace
}  // namespace icv
