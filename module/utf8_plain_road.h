// utf8_plain_road.h - the lean road's readers of UTF-8: a call's leading
// ASCII, and its legal sequences of one to four bytes, decoded straight to
// big-endian units without a kernel's set-up. Shared by the decoding
// module's short calls and the bridge's calls on a started stream; each
// stops at the first byte it does not take, which its caller's loop decides.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "escape_syntax.h"
#include "kernels/decode_bulk.h"
#include "utf8_sequence.h"

namespace icv {

// The bytes under kStopAtI and kStopAtN: where a look-alike may begin.
inline bool is_stop_byte(unsigned char c) {
    return c == kIllegalEscapeLead || c == kNiEscapeLead;
}

// Eight bytes of ASCII at a time, then four, each group told by one test
// of a word.
constexpr size_t kAsciiGroup = 8, kAsciiHalfGroup = 4;
constexpr uint64_t kGroupNotAscii = 0x8080808080808080u;

// The units of `kBytes` (4 or 8) bytes of ASCII: where the target has
// SSE2, each byte unpacked twice behind zeros, in a store of a vector a
// group of four.
template <size_t kBytes>
__attribute__((always_inline)) inline void widen_ascii(const unsigned char *in, unsigned char *out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i bytes;
    if constexpr (kBytes == kAsciiGroup) {
        bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in));
    } else {
        int32_t four;
        memcpy(&four, in, sizeof four);
        bytes = _mm_cvtsi32_si128(four);
    }
    const __m128i halves = _mm_unpacklo_epi8(zero, bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(zero, halves));
    if constexpr (kBytes == kAsciiGroup)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(zero, halves));
#else
    for (size_t k = 0; k < kBytes; ++k) store_unit_be(in[k], out + k * kUnit);
#endif
}

// The whole groups of ASCII among the first `most` bytes at `in`, eight
// bytes at a time while a group is ASCII, then four; the room holds a unit
// for each byte. Returns the bytes, and so the units, written.
__attribute__((always_inline)) inline size_t ascii_groups(const unsigned char *in, size_t most,
                                                          unsigned char *out) {
    size_t i = 0;
    // Not unrolled: the registers an unrolled loop takes would be saved
    // and restored by every call, even of one character.
#pragma GCC unroll 1
    for (; most - i >= kAsciiGroup; i += kAsciiGroup) {
        uint64_t group;
        memcpy(&group, in + i, sizeof group);
        if (group & kGroupNotAscii) return i;
        widen_ascii<kAsciiGroup>(in + i, out + i * kUnit);
    }
    if (most - i >= kAsciiHalfGroup) {
        uint32_t group;
        memcpy(&group, in + i, sizeof group);
        if (!(group & uint32_t(kGroupNotAscii))) {
            widen_ascii<kAsciiHalfGroup>(in + i, out + i * kUnit);
            i += kAsciiHalfGroup;
        }
    }
    return i;
}

// The ASCII from the start of a call without stops (they are ASCII), in
// groups and then one by one, while it fits the room: the first test of a
// short call, which mostly holds nothing else. Returns the bytes, and so
// the units, written.
__attribute__((always_inline)) inline size_t leading_ascii(const unsigned char *in, size_t length,
                                                           unsigned char *out, size_t room) {
    const size_t most = std::min(length, room / kUnit);
    size_t i = ascii_groups(in, most, out);
#pragma GCC unroll 1
    for (; i < most && in[i] <= kLargestOfLength[1]; ++i) store_unit_be(in[i], out + i * kUnit);
    return i;
}

// Whether `b` is the lead byte of a form of `n` bytes (C0 and C1 among
// those of two): one test of its range.
inline bool leads_length(unsigned char b, size_t n) {
    return unsigned(b - kUtf8Lead[n]) < unsigned(kUtf8Lead[n + 1] - kUtf8Lead[n]);
}

// The lean road's cursors over a call's input and room.
struct lean_cursor {
    const unsigned char *p;
    unsigned char *o;

    void put(uint32_t v, size_t read) {
        store_unit_be(v, o);
        o += kUnit;
        p += read;
    }
};

// One character at the cursor: an ASCII byte that is no stop (with
// kStops), or a plain sequence whose first four bytes (past the end,
// zeros) `word()` gives. Returns whether it was taken.
template <bool kStops, class Word>
__attribute__((always_inline)) inline bool take_one(lean_cursor &c, Word word) {
    if (*c.p <= kLargestOfLength[1]) {
        if (kStops && is_stop_byte(*c.p)) return false;
        c.put(*c.p, 1);
        return true;
    }
    uint32_t v;
    const size_t n = read_lean_sequence(c.p, word(), v);
    if (n == 0) return false;
    c.put(v, n);
    return true;
}

// ---- Runs of three-byte forms (CJK text), two sequences to a test.

// What a three-byte lead asks of its form's first three bytes, as
// kLeanLeads asks it (the second byte in the lead's range, the third a
// continuation); any other byte asks the impossible.
constexpr lean_table make_three_leads() {
    lean_table t{};
    for (unsigned b = 0; b < 256; ++b)
        t.lead[b] = kLeads.rule[b].length == 3 ? kLeanLeads.lead[b] : lean_lead{0, 1};
    return t;
}

constexpr lean_table kThreeLeads = make_three_leads();

// Whether the word `w` (as first_four_bytes reads it) opens a three-byte
// form its lead allows: zero when it does.
inline uint32_t misfits_three(uint32_t w) {
    const lean_lead l = kThreeLeads.lead[w & 0xFF];
    return (w & l.mask) ^ l.expect;
}

constexpr size_t kPair = 6;  // the bytes of two three-byte forms

// Two legal three-byte sequences at the cursor, whose six bytes must be
// readable and whose two units fit: taken when both are, else nothing.
// The second's bytes come from the word at its second byte's place, so
// that nothing past the six is read. Past the leads' ranges the values
// left to refuse are U+FFFE and U+FFFF, the two that reach 0x10000 when
// two is added.
__attribute__((always_inline)) inline bool take_three_pair(lean_cursor &c) {
    const uint32_t first = first_four_bytes(c.p), second = first_four_bytes(c.p + 2) >> 8;
    const uint32_t v0 = value_of_sequence<3>(c.p), v1 = value_of_sequence<3>(c.p + 3);
    if (misfits_three(first) | misfits_three(second) | ((v0 + 2) | (v1 + 2)) >> 16) return false;
    store_unit_be(v0, c.o);
    store_unit_be(v1, c.o + kUnit);
    c.p += kPair;
    c.o += 2 * kUnit;
    return true;
}
static_assert(kNoncharacterPair - 1 + 2 == 0x10000, "U+FFFE is the first to reach 0x10000");

// ---- Runs of two-byte forms (Cyrillic, Greek), two sequences to a test.

constexpr uint32_t kTwoFormMask = 0xE0u | 0xC0u << 8, kTwoForm = kUtf8Lead[2] | uint32_t(kContinuationMarker) << 8;

// Two legal two-byte sequences at the cursor, whose four bytes must be
// readable and whose two units fit: taken when both are (no overlong form
// from C0 or C1), else nothing.
__attribute__((always_inline)) inline bool take_two_pair(lean_cursor &c) {
    const uint32_t w = first_four_bytes(c.p);
    if ((w & (kTwoFormMask | kTwoFormMask << 16)) != (kTwoForm | kTwoForm << 16)) return false;
    const uint32_t v0 = value_of_sequence<2>(c.p), v1 = value_of_sequence<2>(c.p + 2);
    if (unsigned(v0 < shortest_of_length(2)) | unsigned(v1 < shortest_of_length(2))) return false;
    store_unit_be(v0, c.o);
    store_unit_be(v1, c.o + kUnit);
    c.p += 4;
    c.o += 2 * kUnit;
    return true;
}

// The first four bytes at `p`, `avail` (1 to 3) bytes before the end of
// the input `in` .. `in + length`, as first_four_bytes reads them with
// zeros past the end: from the input's last four bytes where it has four.
inline uint32_t bytes_before_end(const unsigned char *in, size_t length, const unsigned char *p,
                                 size_t avail) {
    if (length < sizeof(uint32_t)) return last_bytes(p, avail);
    return first_four_bytes(in + length - sizeof(uint32_t)) >> 8 * (sizeof(uint32_t) - avail);
}

// Legal sequences of one to four bytes from the start of `in` while each
// is whole, is no stop byte (with kStops) and its unit fits the room;
// stops at the first that is not, which the loop then decides, as at a
// kernel's stop.
//
// A unit a byte at most: while fewer bytes are read than units fit, the
// room needs no test; while four bytes are left, neither does the end.
template <bool kStops>
inline decode_progress decode_plain(const unsigned char *in, size_t length,
                                         unsigned char *out, size_t room) {
    lean_cursor c{in, out};
    const size_t units = room / kUnit, sure = std::min(length, units);
    const unsigned char *const end = in + length, *const words_end =
        in + (sure >= sizeof(uint32_t) ? sure - (sizeof(uint32_t) - 1) : 0);
    // Where a pair of three-byte forms is still readable and fits.
    const unsigned char *const pairs_end = in + (sure >= kPair ? sure - (kPair - 1) : 0);
    while (c.p < words_end) {
        const unsigned char *const at = c.p;
        // A run of three-byte forms from its start two at a time, so that
        // an even run ends with no sequence left to the tail.
        if (*c.p > kLargestOfLength[1]) {
            if (leads_length(*c.p, 3) && c.p < pairs_end && take_three_pair(c)) {
                while (c.p < pairs_end && take_three_pair(c)) {
                }
                continue;
            }
        }
        if (!take_one<kStops>(c, [&] { return first_four_bytes(c.p); })) goto done;
        // After a form of two or three bytes, its run two at a time.
        if (c.p - at == 3) {
            while (c.p < pairs_end && take_three_pair(c)) {
            }
        } else if (c.p - at == 2) {
            while (c.p < words_end && take_two_pair(c)) {
            }
        }
    }
    // The last bytes, or the last units of the room.
    for (unsigned char *const out_end = out + units * kUnit; c.p != end && c.o != out_end;) {
        const auto word = [&] {
            const size_t avail = size_t(end - c.p);
            return avail >= sizeof(uint32_t) ? first_four_bytes(c.p)
                                             : bytes_before_end(in, length, c.p, avail);
        };
        if (!take_one<kStops>(c, word)) break;
    }
done:
    return {size_t(c.p - in), size_t(c.o - out)};
}


// ---- Runs of three-byte forms four at a time, where the target has SSE2.

// Four sequences go in one step: twelve bytes of three-byte forms, each
// sequence's bytes moved into a lane of its own and told there.
constexpr size_t kQuad = 12;  // the bytes of four three-byte forms
#if defined(__SSE2__)
constexpr bool kQuadSteps = true;

// Four legal three-byte sequences at the cursor, whose twelve bytes must
// be readable and whose four units fit: taken when all four are, else
// nothing.
__attribute__((always_inline)) inline bool take_three_quad(lean_cursor &c) {
    // Lane k takes the bytes from 3k, each read as a word of its own (the
    // last from the word that ends with the twelfth byte), so that no
    // shift and mask moves them; the lanes' fourth bytes go unread.
    const __m128i f = _mm_unpacklo_epi64(_mm_unpacklo_epi32(four_bytes_in_lane(c.p), four_bytes_in_lane(c.p + 3)),
                                         _mm_unpacklo_epi32(four_bytes_in_lane(c.p + 6),
                                                            _mm_cvtsi32_si128(int32_t(first_four_bytes(c.p + 8) >> 8))));
    // Each lane a lead 1110xxxx and two continuations, and none of what
    // the leads with a narrower range refuse: E0 before 80 to 9F (an
    // overlong form), ED before A0 to BF (a surrogate), EF BF BE and
    // EF BF BF (U+FFFE, U+FFFF).
    const __m128i form = _mm_cmpeq_epi32(_mm_and_si128(f, _mm_set1_epi32(0x00C0C0F0)), _mm_set1_epi32(0x008080E0));
    const __m128i half = _mm_and_si128(f, _mm_set1_epi32(0x20FF));
    const __m128i refused = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi32(half, _mm_set1_epi32(0x00E0)), _mm_cmpeq_epi32(half, _mm_set1_epi32(0x20ED))),
        _mm_cmpeq_epi32(_mm_and_si128(f, _mm_set1_epi32(0xFEFFFF)), _mm_set1_epi32(0xBEBFEF)));
    if (_mm_movemask_epi8(_mm_andnot_si128(refused, form)) != 0xFFFF) return false;
    // The value as the unit's last two bytes in memory order: the lead's
    // four bits and the second byte's top four, then the second byte's low
    // two and the third byte's six. The lead's four and the second byte's
    // low two are the lowest bits of their bytes, so shifts out of the
    // lane and back take them with no mask.
    const __m128i unit = _mm_or_si128(
        _mm_or_si128(_mm_srli_epi32(_mm_slli_epi32(f, 28), 8), _mm_slli_epi32(_mm_and_si128(f, _mm_set1_epi32(0x3C00)), 6)),
        _mm_or_si128(_mm_slli_epi32(_mm_srli_epi32(f, 8), 30),
                     _mm_slli_epi32(_mm_and_si128(f, _mm_set1_epi32(0x3F0000)), 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(c.o), unit);
    c.p += kQuad;
    c.o += 4 * kUnit;
    return true;
}

#else
constexpr bool kQuadSteps = false;
inline bool take_three_quad(lean_cursor &) { return false; }
#endif

// One legal three-byte sequence at the cursor, `end` the end of input of
// at least four bytes, whose unit fits: taken when it is, else nothing.
// Its bytes come from a word that ends by `end`.
__attribute__((always_inline)) inline bool take_three_one(lean_cursor &c, const unsigned char *end) {
    const size_t avail = size_t(end - c.p);
    const uint32_t w = avail >= sizeof(uint32_t) ? first_four_bytes(c.p)
                                                 : first_four_bytes(end - sizeof(uint32_t)) >> 8 * (sizeof(uint32_t) - avail);
    if (avail < 3 || misfits_three(w)) return false;
    const uint32_t v = value_of_sequence<3>(c.p);
    if ((v + 2) >> 16) return false;
    c.put(v, 3);
    return true;
}

// The run of three-byte forms that opens the `length` bytes at `in`, at
// least twelve that open with a three-byte lead: four sequences a step
// while twelve bytes are left and then one at a time, whose units fit; in
// few registers, so that a short call of such text alone needs nothing
// more. Returns the cursors where it stopped (where it began when no step
// took).
__attribute__((always_inline)) inline lean_cursor take_quads_from_lead(const unsigned char *in, size_t length,
                                                                      unsigned char *out) {
    lean_cursor c{in, out};
    const unsigned char *const end = in + length, *const quads_end = end - (kQuad - 1);
    // The first step needs no test of the end: its twelve bytes are there.
    while (take_three_quad(c) && c.p < quads_end) {
    }
    while (c.p != end && take_three_one(c, end)) {
    }
    return c;
}

// The run of three-byte forms that opens the `length` bytes at `in`, as
// take_quads_from_lead takes it, where the target steps four at a time
// and the input has twelve bytes that open with a three-byte lead; else
// nothing.
__attribute__((always_inline)) inline lean_cursor take_leading_quads(const unsigned char *in, size_t length,
                                                                    unsigned char *out) {
    if (kQuadSteps && length >= kQuad && leads_length(*in, 3)) return take_quads_from_lead(in, length, out);
    return {in, out};
}

// From this many bytes on (the fewest it takes), a short call of mixed
// text goes to the best kernel's short entry first, where the kernels have
// one (x86-64): it takes up to four characters of any length a step with
// no branch on their lengths, which the loop below pays for where they
// change, even in a call of four characters.
#if ICV_KERNELS_X86
constexpr size_t kShortKernelFrom = 4;
#else
constexpr size_t kShortKernelFrom = ~size_t(0);
#endif

// Calls of kShortKernelFrom bytes up to this many that open with ASCII
// go to the short entry at once unless they are ASCII through: their
// groups of ASCII would take too little to pay for the hand-over.
constexpr size_t kMixedAsciiBelow = 16;

// The `length` (4 to 15) bytes at `in` when they are all ASCII, by two
// groups that cover them (overlapping): their units at `out`, and true;
// else nothing written, and false. Where the target has SSE2, both groups
// in one vector, told by one mask and widened from it, so that a call's
// entry keeps no more registers for them.
__attribute__((always_inline)) inline bool take_short_ascii(const unsigned char *in, size_t length,
                                                            unsigned char *out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    if (length >= kAsciiGroup) {
        const size_t tail = length - kAsciiGroup;
        const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(in)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + tail)));
        if (_mm_movemask_epi8(both)) return false;
        const __m128i head_halves = _mm_unpacklo_epi8(zero, both), tail_halves = _mm_unpackhi_epi8(zero, both);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(zero, head_halves));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_unpackhi_epi16(zero, head_halves));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + tail * kUnit), _mm_unpacklo_epi16(zero, tail_halves));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + tail * kUnit + 16), _mm_unpackhi_epi16(zero, tail_halves));
        return true;
    }
    const size_t tail = length - kAsciiHalfGroup;
    const __m128i both = _mm_unpacklo_epi32(four_bytes_in_lane(in), four_bytes_in_lane(in + tail));
    if (_mm_movemask_epi8(both)) return false;
    const __m128i halves = _mm_unpacklo_epi8(zero, both);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi16(zero, halves));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + tail * kUnit), _mm_unpackhi_epi16(zero, halves));
    return true;
#else
    if (length >= kAsciiGroup) {
        uint64_t head, tail;
        memcpy(&head, in, sizeof head);
        memcpy(&tail, in + length - kAsciiGroup, sizeof tail);
        if ((head | tail) & kGroupNotAscii) return false;
        widen_ascii<kAsciiGroup>(in, out);
        widen_ascii<kAsciiGroup>(in + length - kAsciiGroup, out + (length - kAsciiGroup) * kUnit);
        return true;
    }
    if ((first_four_bytes(in) | first_four_bytes(in + length - kAsciiHalfGroup)) & uint32_t(kGroupNotAscii))
        return false;
    widen_ascii<kAsciiHalfGroup>(in, out);
    widen_ascii<kAsciiHalfGroup>(in + length - kAsciiHalfGroup, out + (length - kAsciiHalfGroup) * kUnit);
    return true;
#endif
}

// ---- A short call whose room holds a unit for every byte of its input
// and that has no stops: legal sequences of one to four bytes, with no
// room test at all and one test of the end a step.

// Where the kernel's short entry goes first, the loop below is out of line,
// so that a call the entry takes whole sets up nothing for it.
#if ICV_KERNELS_X86
#define ICV_LEAN_LOOP __attribute__((noinline)) inline
#else
#define ICV_LEAN_LOOP __attribute__((always_inline)) inline
#endif

// Legal sequences from `from` up to the end of the `length` bytes at `in`
// while each is whole; stops at the first that is not, which the loop then
// decides. Runs of two- and three-byte forms go two at a time; four at a
// time is take_leading_quads' step at a call's start, kept out of this
// loop so that its constants cost a call of other text nothing. Returns
// the cursors where it stopped, in registers.
ICV_LEAN_LOOP lean_cursor decode_roomy_loop(const unsigned char *in, size_t length, lean_cursor from) {
    lean_cursor c = from;
    const unsigned char *const end = in + length;
    const unsigned char *const words_end = length >= sizeof(uint32_t) ? end - (sizeof(uint32_t) - 1) : in;
    const unsigned char *const pairs_end = length >= kPair ? end - (kPair - 1) : in;
    while (c.p < words_end) {
        const uint32_t w = first_four_bytes(c.p);
        if (!(w & 0x80u)) {
            if (!(w & uint32_t(kGroupNotAscii))) {
                widen_ascii<kAsciiHalfGroup>(c.p, c.o);
                c.p += kAsciiHalfGroup;
                c.o += kAsciiHalfGroup * kUnit;
            } else {
                c.put(w & 0xFF, 1);
            }
            continue;
        }
        uint32_t v;
        const size_t n = read_lean_sequence(c.p, w, v);
        if (n == 0) return c;
        c.put(v, n);
        // After a form of two or three bytes, its run two at a time.
        if (n == 3) {
            while (c.p < pairs_end && take_three_pair(c)) {
            }
        } else if (n == 2) {
            while (c.p < words_end && take_two_pair(c)) {
            }
        }
    }
    // The last bytes, read as a word from the input's end.
    while (c.p != end) {
        const auto word = [&] {
            const size_t avail = size_t(end - c.p);
            return length >= sizeof(uint32_t)
                       ? first_four_bytes(end - sizeof(uint32_t)) >> 8 * (sizeof(uint32_t) - avail)
                       : last_bytes(c.p, avail);
        };
        if (!take_one<false>(c, word)) break;
    }
    return c;
}

#undef ICV_LEAN_LOOP

// The same from the start of the input: from kShortKernelFrom bytes on by
// the kernel's short entry first, and from where that stops by the loop.
__attribute__((always_inline)) inline lean_cursor decode_roomy(const unsigned char *in, size_t length, unsigned char *out) {
    lean_cursor c{in, out};
    if (length >= kShortKernelFrom) {
        const decode_progress p = decode_best(in, length, out, length * kUnit, 0);
        c.p += p.read;
        c.o += p.written;
        if (p.read == length) return c;
    }
    return decode_roomy_loop(in, length, c);
}

}  // namespace icv
