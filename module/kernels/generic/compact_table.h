// compact_table.h - the byte shuffles that pack lanes of encoded characters,
// each holding the bytes of its UTF-8 form at the lane's start, into one
// contiguous run: four 32-bit lanes of one to four bytes (kCompact), or
// eight 16-bit lanes of one or two bytes (kPairs). An entry holds 16
// shuffle indices (0x80 = zero byte) and the run's length.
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

// Entry `index` keeps the first length_of(index, k) bytes of lane k, of
// `lanes` lanes of `lane_bytes` bytes each.
template <class LengthOf>
constexpr compact_table make_packing_table(unsigned lanes, unsigned lane_bytes, LengthOf length_of) {
    compact_table t{};
    for (unsigned index = 0; index < 256; ++index) {
        compact_entry &e = t.entry[index];
        unsigned n = 0;
        for (unsigned lane = 0; lane < lanes; ++lane)
            for (unsigned b = 0; b < length_of(index, lane); ++b)
                e.shuffle[n++] = static_cast<unsigned char>(lane_bytes * lane + b);
        e.length = static_cast<unsigned char>(n);
        for (; n < 16; ++n) e.shuffle[n] = 0x80;
    }
    return t;
}

// Four lanes; bit k of the index is the low bit and bit 4+k the high bit
// of (length - 1) of lane k.
inline constexpr compact_table kCompact = make_packing_table(4, 4, [](unsigned index, unsigned lane) {
    return 1 + ((index >> lane) & 1) + 2 * ((index >> (4 + lane)) & 1);
});

// Eight lanes; bit k of the index is set when lane k holds two bytes.
inline constexpr compact_table kPairs = make_packing_table(8, 2, [](unsigned index, unsigned lane) {
    return 1 + ((index >> lane) & 1);
});

// Read 16 bytes from kBytesFrom + s, a byte shuffle that moves bytes s to
// 15 of a register to its start and zeroes the rest (s from 0 to 16).
alignas(32) inline constexpr unsigned char kBytesFrom[32] = {
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

}  // namespace icv
