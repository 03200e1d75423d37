// bytes.h - test helpers that spell byte strings: UCS-4 from code points in
// either byte order, and bytes from hexadecimal text such as "E2 82 AC".
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace icv_test {

using bytes = std::vector<unsigned char>;

inline void append_unit(bytes &b, uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i) {
        const int shift = little ? 8 * i : 24 - 8 * i;
        b.push_back(static_cast<unsigned char>(v >> shift));
    }
}

// UCS-4 big-endian of the given values.
inline bytes be(std::initializer_list<uint32_t> values) {
    bytes b;
    for (uint32_t v : values) append_unit(b, v, false);
    return b;
}

// UCS-4 little-endian of the given values.
inline bytes le(std::initializer_list<uint32_t> values) {
    bytes b;
    for (uint32_t v : values) append_unit(b, v, true);
    return b;
}

// Bytes from hexadecimal pairs; spaces are ignored.
inline bytes hex(const std::string &text) {
    bytes b;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == ' ') continue;
        const int d = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value << 4 | unsigned(d);
        if (++digits == 2) {
            b.push_back(static_cast<unsigned char>(value));
            value = 0;
            digits = 0;
        }
    }
    return b;
}

inline bytes ascii(const std::string &text) { return bytes(text.begin(), text.end()); }

inline bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string show(const bytes &b) {
    std::string s;
    char buf[4];
    for (unsigned char c : b) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

}  // namespace icv_test

namespace icv_test {

// UCS-4 of each character of an ASCII text, in either byte order.
inline bytes ucs4(const std::string &text, bool little = false) {
    bytes b;
    for (unsigned char c : text) append_unit(b, c, little);
    return b;
}

}  // namespace icv_test
