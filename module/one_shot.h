// one_shot.h - the one-shot conversion of a string, shared by _icv_ciconvstr
// (common.cpp) and each module's _icv_iconvstr: where the string ends (its
// first null character), the flag word of its stream, and the counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "icv/icv_flags.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Internal linkage on purpose, as in escape_syntax.h: each module builds
// the search for its own width into its _icv_iconvstr.
namespace icv {
namespace {

// A null character is `kWidth` zero bytes starting on a character boundary.
template <size_t kWidth>
inline bool is_nul_char(const char *p) {
    static_assert(kWidth >= 1 && kWidth <= 4, "a null character is 1 to 4 bytes");
    uint32_t bytes = 0;
    memcpy(&bytes, p, kWidth);
    return bytes == 0;
}

template <size_t kWidth>
struct lane_of {};
template <>
struct lane_of<1> { using type = uint8_t; };
template <>
struct lane_of<2> { using type = uint16_t; };
template <>
struct lane_of<4> { using type = uint32_t; };

// Whether the `kBytes` at `p` hold a zero lane of `kWidth` bytes, in one
// test with no exit inside, so that the compiler uses whatever vectors the
// target has.
template <size_t kWidth, size_t kBytes>
inline bool has_zero_lane(const char *p) {
    constexpr size_t kVector = kBytes < 16 ? kBytes : 16;
    typedef typename lane_of<kWidth>::type lanes __attribute__((vector_size(kVector)));
    lanes v;
    memcpy(&v, p, sizeof v);
    auto zero = v == 0;
    for (size_t k = kVector; k < kBytes; k += kVector) {
        memcpy(&v, p + k, sizeof v);
        zero |= v == 0;
    }
#if defined(__SSE2__)
    if constexpr (kVector == 16) {  // one byte mask, not two words, tells it
        __m128i mask;
        memcpy(&mask, &zero, sizeof mask);
        return _mm_movemask_epi8(mask) != 0;
    }
#endif
    uint64_t words[kVector / 8];
    memcpy(words, &zero, sizeof words);
    uint64_t any = 0;
    for (uint64_t w : words) any |= w;
    return any != 0;
}

// Whether any of the `n` (4 to 15) bytes at `p` is zero: two words that
// overlap cover them, eight or four bytes each; where the target has SSE2,
// both in one vector, told by one comparison (no register to save).
inline bool has_zero_byte_among(const char *p, size_t n) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    if (n >= 8) {
        const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + n - 8)));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(both, zero)) != 0;
    }
    uint32_t head, tail;
    memcpy(&head, p, sizeof head);
    memcpy(&tail, p + n - sizeof tail, sizeof tail);
    const __m128i both = _mm_cvtsi64_si128(int64_t(head | uint64_t(tail) << 32));
    return (_mm_movemask_epi8(_mm_cmpeq_epi8(both, zero)) & 0xFF) != 0;
#else
    const auto has_zero = [](uint64_t x, uint64_t ones) { return ((x - ones) & ~x & ones << 7) != 0; };
    if (n >= 8) {
        uint64_t head, tail;
        memcpy(&head, p, sizeof head);
        memcpy(&tail, p + n - sizeof tail, sizeof tail);
        return has_zero(head, 0x0101010101010101u) | has_zero(tail, 0x0101010101010101u);
    }
    uint32_t head, tail;
    memcpy(&head, p, sizeof head);
    memcpy(&tail, p + n - sizeof tail, sizeof tail);
    return has_zero(head, 0x01010101u) | has_zero(tail, 0x01010101u);
#endif
}

// Whether any of the `n` (1 to 3) bytes at `p` is zero: the first, the
// middle and the last of them cover them, with no branch on `n`.
inline bool has_zero_byte_among_few(const char *p, size_t n) {
    return (p[0] == 0) | (p[n >> 1] == 0) | (p[n - 1] == 0);
}

// Strings of byte-wide characters from this many bytes long go out of
// line, where their null byte is searched by memchr, whose entry costs more
// than a shorter string's whole search here.
constexpr size_t kLongStringFrom = 256;

// The offset of the first null character of `kWidth` bytes in the `length`
// bytes at `s`, or `length` when there is none. Widths 1, 2 and 4 are
// vector lanes: 64, then 16, then (narrower than 4) 8 bytes are tested at a
// time while none holds a null character, and the few bytes left, or the
// block that holds one, character by character; width 3 goes character by
// character. A string shorter than a vector goes straight to the last.
// Byte-wide characters lie on every boundary, so that a string of them
// shorter than a vector, and the last bytes after its vectors, are first
// tested whole (by blocks that overlap, or one to three bytes at once), and
// searched only when they hold a null byte.
template <size_t kWidth>
inline __attribute__((always_inline)) size_t nul_offset(const char *s, size_t length) {
    size_t offset = 0;
    if constexpr (kWidth == 1) {
        if (length >= kLongStringFrom) {
            const void *nul = memchr(s, 0, length);
            return nul ? size_t(static_cast<const char *>(nul) - s) : length;
        }
        if (length >= 4 && length < 16 && !has_zero_byte_among(s, length)) return length;
        if (length - 1 < 3 && !has_zero_byte_among_few(s, length)) return length;
    }
    if constexpr (kWidth != 3) {
        if (length >= 16) {
            while (length - offset >= 64 && !has_zero_lane<kWidth, 64>(s + offset)) offset += 64;
            while (length - offset >= 16 && !has_zero_lane<kWidth, 16>(s + offset)) offset += 16;
            if (kWidth == 1 && length - offset < 16 &&
                (offset == length || !has_zero_lane<1, 16>(s + length - 16)))
                return length;
        }
        if (kWidth < 4 && length - offset >= 8 && !has_zero_lane<kWidth, 8>(s + offset)) offset += 8;
    }
    for (; length - offset >= kWidth; offset += kWidth)
        if (is_nul_char<kWidth>(s + offset)) return offset;
    return length;
}

// The flag word of a one-shot string's stream: ICV_PASS_NUL and
// ICV_SUBST_INVALID of the caller's, and ICV_WHOLE_INPUT, since the string
// is the whole of its stream.
constexpr int one_shot_flags(int flags) {
    return (flags & (ICV_PASS_NUL | ICV_SUBST_INVALID)) | ICV_WHOLE_INPUT;
}

// What runs and ends a one-shot string's whole stream: `left` bytes at
// `in`, with the flag word `flags`, lowering *left by the bytes consumed
// and *room by those written; returns the conversion's result. Its
// arguments stand as the one-shot call's own, so that the call hands over
// to it as it stands.
using string_stream_fn = size_t (*)(char *in, size_t *left, char *out, size_t *room, int flags);

// The string's first `length` bytes, up to its null character, through
// kStream; *in_len lowered by the bytes consumed.
template <string_stream_fn kStream>
__attribute__((noinline)) size_t convert_string_prefix(char *in_str, size_t *in_len, size_t length,
                                                       char *out_str, size_t *out_len, int flags) {
    size_t left = length;
    const size_t result = kStream(in_str, &left, out_str, out_len, one_shot_flags(flags));
    *in_len -= length - left;
    return result;
}

template <size_t kWidth, string_stream_fn kStream>
__attribute__((noinline)) size_t convert_long_string(char *in_str, size_t *in_len, char *out_str,
                                                     size_t *out_len, int flags) {
    const size_t length = nul_offset<kWidth>(in_str, *in_len);
    if (length != *in_len)
        return convert_string_prefix<kStream>(in_str, in_len, length, out_str, out_len, flags);
    return kStream(in_str, in_len, out_str, out_len, one_shot_flags(flags));
}

// A string converted as a stream of its own by kStream: its bytes up to
// the first null character of `kWidth` bytes, all of them under
// ICV_PASS_NUL. When it holds no null character, the caller's *in_len is
// kStream's `left` itself, and the call hands over to kStream with nothing
// left to do. Only a long string of byte-wide characters is searched out
// of line.
template <size_t kWidth, string_stream_fn kStream>
inline __attribute__((always_inline)) size_t convert_string(char *in_str, size_t *in_len,
                                                            char *out_str, size_t *out_len,
                                                            int flags) {
    if (!(flags & ICV_PASS_NUL)) {
        const size_t whole = *in_len;
        if (kWidth == 1 && whole >= kLongStringFrom)
            return convert_long_string<kWidth, kStream>(in_str, in_len, out_str, out_len, flags);
        const size_t length = nul_offset<kWidth>(in_str, whole);
        if (length != whole)
            return convert_string_prefix<kStream>(in_str, in_len, length, out_str, out_len, flags);
    }
    return kStream(in_str, in_len, out_str, out_len, one_shot_flags(flags));
}

}  // namespace
}  // namespace icv
