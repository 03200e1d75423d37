// compact_table.h - the byte shuffles that pack four encoded characters,
// each laid out as the 1 to 4 bytes of its UTF-8 form at the start of a
// 32-bit lane, into one contiguous run.
// Index: bit k is the low bit and bit 4+k the high bit of (length - 1) of
// lane k. Entry: 16 shuffle indices (0x80 = zero byte) and the run length.
#pragma once

#include <cstdint>

namespace icv {

struct compact_entry {
    alignas(16) unsigned char shuffle[16];
    unsigned char length;
};

struct compact_table {
    compact_entry entry[256];
};

constexpr compact_table make_compact_table() {
    compact_table t{};
    for (unsigned index = 0; index < 256; ++index) {
        compact_entry &e = t.entry[index];
        unsigned n = 0;
        for (unsigned lane = 0; lane < 4; ++lane) {
            const unsigned length = 1 + ((index >> lane) & 1) + 2 * ((index >> (4 + lane)) & 1);
            for (unsigned b = 0; b < length; ++b) e.shuffle[n++] = static_cast<unsigned char>(4 * lane + b);
        }
        e.length = static_cast<unsigned char>(n);
        for (; n < 16; ++n) e.shuffle[n] = 0x80;
    }
    return t;
}

inline constexpr compact_table kCompact = make_compact_table();

}  // namespace icv

namespace icv {

// The byte shuffles that pack eight characters of one or two UTF-8 bytes,
// each laid out as the two bytes of a 16-bit lane, into one run. Index:
// bit k set when lane k holds two bytes.
struct pair_table {
    compact_entry entry[256];
};

constexpr pair_table make_pair_table() {
    pair_table t{};
    for (unsigned index = 0; index < 256; ++index) {
        compact_entry &e = t.entry[index];
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            e.shuffle[n++] = static_cast<unsigned char>(2 * lane);
            if ((index >> lane) & 1) e.shuffle[n++] = static_cast<unsigned char>(2 * lane + 1);
        }
        e.length = static_cast<unsigned char>(n);
        for (; n < 16; ++n) e.shuffle[n] = 0x80;
    }
    return t;
}

inline constexpr pair_table kPairs = make_pair_table();

}  // namespace icv
