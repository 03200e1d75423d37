// utf8_char.h - the character rules, in one place: which UCS-4 values are
// legal, how many UTF-8 bytes each takes and what they are, and a value from
// a 4-byte unit in either byte order. The conversion loop and every bulk
// kernel (portable and vector) include it and write no rule of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Internal linkage on purpose: the kernels are compiled for different
// instruction sets, and each must keep its own copy of these helpers.
namespace icv {
namespace {

constexpr size_t kUnit = 4;  // bytes of one UCS-4 character

inline uint32_t load_unit(const unsigned char *p, bool little_endian) {
    if (little_endian)
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
               uint32_t(p[3]) << 24;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
           uint32_t(p[3]);
}

// ---- The legal range: 0..0xD7FF, 0xE000..0xFFFD and 0x10000..0x7FFFFFFF.

constexpr uint32_t kMaxLegal = 0x7FFFFFFF;
// The surrogates U+D800..U+DFFF fill one aligned block of 0x800 values:
// a value is one when its bits above the block's size are kSurrogateFirst's.
constexpr uint32_t kSurrogateFirst = 0xD800;
constexpr uint32_t kSurrogateBlockMask = ~uint32_t(0x7FF);
// U+FFFE and U+FFFF differ in bit 0 alone: v | 1 is this for both.
constexpr uint32_t kNoncharacterPair = 0xFFFF;
// Every value below the surrogates is legal: the vector kernels' quick test.
constexpr uint32_t kAllLegalBelow = kSurrogateFirst;

// Whether a value is illegal; written once for one value and for a vector
// of 32-bit lanes (the compilers' vector types, whose comparisons give an
// all-ones lane where they hold), so the kernels test by the same formula.
template <class T>
inline auto illegal_lanes(T v) {
    return (v > kMaxLegal) | ((v & kSurrogateBlockMask) == kSurrogateFirst) |
           ((v | 1u) == kNoncharacterPair);
}

inline bool is_legal_value(uint32_t v) { return !illegal_lanes(v); }

// ---- Lengths. A form of n bytes carries 7 payload bits when n is 1 and
// 5n + 1 otherwise: a lead with 7 - n bits, then n - 1 bytes of 6.

constexpr size_t kMaxUtf8Length = 6;
constexpr unsigned kContinuationBits = 6;
constexpr uint32_t kContinuationPayload = 0x3F;
constexpr unsigned char kContinuationMarker = 0x80;

constexpr unsigned payload_bits(size_t n) { return n == 1 ? 7 : unsigned(5 * n + 1); }

struct length_tables {
    uint32_t largest[kMaxUtf8Length + 1];  // [n]: the largest value of n bytes
    unsigned char by_bits[32];             // [significant bits of a legal value]: n
    unsigned char lead[kMaxUtf8Length + 1];  // [n]: the lead byte's marker bits
};

constexpr length_tables make_length_tables() {
    length_tables t{};
    for (size_t n = 1; n <= kMaxUtf8Length; ++n) {
        t.largest[n] = uint32_t((uint64_t(1) << payload_bits(n)) - 1);
        t.lead[n] = static_cast<unsigned char>(n == 1 ? 0 : 0xFF00u >> n);
    }
    for (unsigned bits = 0, n = 1; bits < 32; ++bits) {
        while (payload_bits(n) < bits) ++n;
        t.by_bits[bits] = static_cast<unsigned char>(n);
    }
    return t;
}

inline constexpr length_tables kLengths = make_length_tables();
// kLargestOfLength[n]: 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF.
// Each is a power of two less one, so the OR of values of at most n bytes
// is itself of at most n bytes.
constexpr const uint32_t (&kLargestOfLength)[kMaxUtf8Length + 1] = kLengths.largest;
// kUtf8Lead[n]: 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC.
constexpr const unsigned char (&kUtf8Lead)[kMaxUtf8Length + 1] = kLengths.lead;

// (v | 1 has the bits of v, or one bit for 0, which is of one byte too.)
inline size_t utf8_length(uint32_t v) { return kLengths.by_bits[32 - __builtin_clz(v | 1)]; }

// ---- The bytes. Byte j of the n-byte form of v (j = 0 the lead) holds the
// 6-bit group of v at bit 6 * (n - 1 - j), after its marker bits.

constexpr unsigned byte_shift(size_t n, size_t j) { return unsigned(kContinuationBits * (n - 1 - j)); }
constexpr uint32_t byte_payload(size_t n, size_t j) {
    return j > 0 ? kContinuationPayload : kLargestOfLength[n] >> byte_shift(n, 0);
}
constexpr unsigned char byte_marker(size_t n, size_t j) { return j > 0 ? kContinuationMarker : kUtf8Lead[n]; }

// Writes the `length` bytes of the UTF-8 form of a legal value.
inline void write_utf8(uint32_t v, size_t length, unsigned char *out) {
    for (size_t j = length - 1; j > 0; --j) {
        out[j] = static_cast<unsigned char>(kContinuationMarker | (v & kContinuationPayload));
        v >>= kContinuationBits;
    }
    out[0] = static_cast<unsigned char>(kUtf8Lead[length] | v);
}

// ---- Lane forms. A value of at most four bytes in one 32-bit lane, byte j
// of its form in bits 8j..8j+7, so that the lane stored little-endian
// writes the form in order. Byte j's group moves from bit 6(n-1-j) of the
// value to bit 8j. Written for one value and for vectors of 32-bit lanes.

constexpr int lane_shift(size_t n, size_t j) { return int(8 * j) - int(byte_shift(n, j)); }
constexpr uint32_t lane_group(size_t j) { return kContinuationPayload << 8 * j; }
constexpr uint32_t lane_markers(size_t n) {
    uint32_t m = 0;
    for (size_t j = 0; j < n; ++j) m |= uint32_t(byte_marker(n, j)) << 8 * j;
    return m;  // 0x00, 0x80C0, 0x8080E0, 0x808080F0
}
// The bytes of a lane that are the form's: 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF.
constexpr uint32_t lane_bytes(size_t n) { return uint32_t((uint64_t(1) << 8 * n) - 1); }

template <int kShift, class T>
inline T shift_by(T v) {
    if constexpr (kShift >= 0) return v << kShift;
    else return v >> -kShift;
}

// The groups of a value of at most n bytes in their lane places, without
// the markers. The lead's group needs no mask: the value has no bits above.
template <size_t n, class T>
inline T lane_payload(T v) {
    T r = shift_by<lane_shift(n, 0)>(v);
    if constexpr (n > 1) r |= shift_by<lane_shift(n, 1)>(v) & lane_group(1);
    if constexpr (n > 2) r |= shift_by<lane_shift(n, 2)>(v) & lane_group(2);
    if constexpr (n > 3) r |= shift_by<lane_shift(n, 3)>(v) & lane_group(3);
    return r;
}

template <size_t n, class T>
inline T lane_form(T v) { return lane_payload<n>(v) | lane_markers(n); }

// The first sizeof(W) bytes of a lane (W of 16 or 32 bits), in the lane's
// order, by one store.
template <class W>
inline void store_lane_bytes(W lane, unsigned char *out) {
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) {
        if constexpr (sizeof(W) == 2) lane = __builtin_bswap16(lane);
        else lane = __builtin_bswap32(lane);
    }
    memcpy(out, &lane, sizeof lane);
}

// Writes the n bytes of the form of a legal value of n bytes, n from 2 to
// 4, from its lane: one store of two or four bytes, two stores for three,
// and no byte past the form. Of three, the last byte holds the value's
// lowest group alone, so it is built from that group, apart from the two
// before it rather than cut from the lane they share.
template <size_t n>
inline void write_lane_form(uint32_t v, unsigned char *out) {
    static_assert(n >= 2 && n <= 4, "a lane of two to four bytes");
    if constexpr (n == 3) {
        out[2] = static_cast<unsigned char>(lane_form<3>(v & kContinuationPayload) >> 16);
        store_lane_bytes(static_cast<uint16_t>(lane_form<3>(v)), out);
    } else if constexpr (n == 2) {
        store_lane_bytes(static_cast<uint16_t>(lane_form<2>(v)), out);
    } else {
        store_lane_bytes(lane_form<4>(v), out);
    }
}

// For a value of n bytes, n from 2 to 4, the four-byte payload holds zero
// groups in its first 4 - n bytes, so shifted down by them it is the n-byte
// payload: one payload serves a lane of two to four bytes. (A one-byte value
// is its own form; the four-byte payload keeps only six of its bits.)
template <size_t n, class T>
inline T lane_form_from_four(T four_byte_payload) {
    static_assert(n >= 2 && n <= 4, "a lane of two to four bytes");
    return (four_byte_payload >> 8 * (4 - n)) | lane_markers(n);
}

// ---- Word forms, for the five- and six-byte characters (and any shorter):
// the form of length n in a 64-bit word, byte j in bits 8j..8j+7, by
// per-length tables of each byte's shift, payload mask, marker and
// presence (0xFF for the n bytes of the form). Each row is the bytes of
// one 64-bit word, so a vector kernel can load a table as eight words.

struct word_form_tables {
    alignas(64) unsigned char shift[8][8], payload[8][8], marker[8][8], present[8][8];  // [n][j]
};

constexpr word_form_tables make_word_form_tables() {
    word_form_tables t{};
    for (size_t n = 1; n <= kMaxUtf8Length; ++n)
        for (size_t j = 0; j < n; ++j) {
            t.shift[n][j] = static_cast<unsigned char>(byte_shift(n, j));
            t.payload[n][j] = static_cast<unsigned char>(byte_payload(n, j));
            t.marker[n][j] = byte_marker(n, j);
            t.present[n][j] = 0xFF;
        }
    return t;
}

inline constexpr word_form_tables kWordForms = make_word_form_tables();

// The form of a legal value of `length` bytes as a word, built without a
// branch on the length; its bytes past the form are zero.
inline uint64_t word_form(uint32_t v, size_t length) {
    uint64_t word = 0;
    for (size_t j = 0; j < kMaxUtf8Length; ++j)
        word |= uint64_t(((v >> kWordForms.shift[length][j]) & kWordForms.payload[length][j]) |
                         kWordForms.marker[length][j])
                << 8 * j;
    return word;
}

}  // namespace
}  // namespace icv
