// ucs_to_utf8.cpp - the UCS-4 to UTF-8 conversion module.
// Owns the conversion handle, the UCS-4 reader, the once-per-stream
// byte-order check and the conversion loop: UTF-8 of one to six bytes, the
// treatments of illegal and incomplete input, and escape restore. A bulk
// kernel (kernels/) converts the plain stretches in front of the loop; a
// short call's leading ASCII and plain characters go without the loop's
// set-up, and below a few characters without a kernel entry; a short
// one-shot string's null character ends that road, unsearched.

#include "ucs_to_utf8.h"

#include "common.h"
#include "escape_syntax.h"
#include "kernels/bulk.h"
#include "kernels/generic/plain_chars.h"
#include "one_shot.h"
#include "utf8_char.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

using icv::is_legal_value;
using icv::kEscapeChars;
using icv::kUnit;
using icv::load_unit;

constexpr size_t kEscapesOut = kUnit * kEscapeChars;  // one "IL--XX" per input byte
constexpr uint32_t kMarkBigEndian = 0x0000FEFF;
constexpr uint32_t kMarkLittleEndian = 0xFFFE0000;  // the mark read big-endian
constexpr unsigned char kReplacement[] = {0xEF, 0xBF, 0xBD};  // U+FFFD

// Writes the UTF-8 form of a legal value when all of it fits in `room`.
// Returns the sequence length, or 0 (nothing written) when it does not fit.
size_t encode_utf8(uint32_t v, unsigned char *out, size_t room) {
    const size_t length = icv::utf8_length(v);
    if (length > room) return 0;
    icv::write_utf8(v, length, out);
    return length;
}

// Why the loop stopped; each maps to one errno at the single exit.
enum fault { kDone, kIncomplete, kIllegal, kNoRoom, kErrnoSet };
constexpr int kErrnoOf[] = {0, EINVAL, EILSEQ, E2BIG, 0};

// The working cursors of one call; copied back to the caller at every exit.
struct stream {
    unsigned char *in;
    unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    size_t substitutions;

    size_t in_left() const { return size_t(in_end - in); }
    size_t room() const { return size_t(out_end - out); }
};

fault substitute(stream &s, size_t consumed) {
    if (s.room() < sizeof kReplacement) return kNoRoom;
    memcpy(s.out, kReplacement, sizeof kReplacement);
    s.out += sizeof kReplacement;
    s.in += consumed;
    ++s.substitutions;
    return kDone;
}

// One "IL--XX" escape per input byte, in input order.
fault write_escapes(stream &s) {
    if (s.room() < kEscapesOut) return kNoRoom;
    for (size_t i = 0; i < kUnit; ++i) {
        icv::write_illegal_escape(s.in[i], s.out);
        s.out += kEscapeChars;
    }
    s.in += kUnit;
    return kDone;
}

// Drop wins over escapes, escapes over U+FFFD.
fault treat_illegal(stream &s, int flags) {
    if (flags & ICV_ILLEGAL_DROP) {
        s.in += kUnit;
        return kDone;
    }
    if (flags & ICV_ILLEGAL_HEX) return write_escapes(s);
    if (flags & ICV_SUBST_INVALID) return substitute(s, kUnit);
    return kIllegal;
}

// Trailing 1 to 3 bytes are never dropped or escaped, only substituted.
fault treat_incomplete(stream &s, int flags) {
    if (flags & ICV_SUBST_INVALID) return substitute(s, s.in_left());
    return kIncomplete;
}

// Settles the byte order of a stream by its first four bytes at `in`;
// returns the bytes to consume, those of a mark or none.
size_t settle_by_head(icv::stream_order &order, const unsigned char *in) {
    const uint32_t head = load_unit(in, false);
    order = head == kMarkLittleEndian ? icv::kOrderLittleEndian : icv::kOrderBigEndian;
    return head == kMarkBigEndian || head == kMarkLittleEndian ? kUnit : 0;
}

}  // namespace

// The module's character reader; see ucs_getc_fn. Never moves the cursor.
static int _ucs_getc(int byte_order, unsigned char **in, ptrdiff_t avail,
                     uint32_t *value, int *extra) {
    *extra = 0;
    if (avail < ptrdiff_t(kUnit)) {
        errno = EINVAL;
        *value = 0;
        return -1;
    }
    *value = load_unit(*in, byte_order != 0);
    return is_legal_value(*value) ? 0 : -2;
}

namespace {

enum restore_outcome { kNotEscape, kRestored, kRestoreFailed };

// Gives a character that leads an escape restored under `flags` the first
// look: when a whole escape in the stream's byte order stands there, its
// byte is written raw.
restore_outcome restore_escape(stream &s, int flags, int little, uint32_t value) {
    const icv::escape_kind *kind = icv::escape_led_by(value, flags);
    if (!kind || s.in_left() < kEscapeChars * kUnit ||
        !icv::could_begin_escape(*kind, s.in, icv::kEscapePrefixChars, kUnit, little != 0))
        return kNotEscape;
    switch (_icv_ucs_restore_hex(_ucs_getc, &s.in, s.in_left(), &s.out, s.room(),
                                 int(kUnit), little)) {
    case 1: return kRestored;
    case 0: return kNotEscape;
    default: return kRestoreFailed;
    }
}

// One character, or one escape, at the cursor: the one place that decides
// every error and treatment.
fault convert_one(stream &s, int flags, int little) {
    uint32_t value;
    int extra;
    const int kind = _ucs_getc(little, &s.in, s.in_end - s.in, &value, &extra);
    if (kind != 0) return kind == -1 ? treat_incomplete(s, flags) : treat_illegal(s, flags);
    if (flags != 0) {
        const restore_outcome r = restore_escape(s, flags, little, value);
        if (r == kRestored) return kDone;
        if (r == kRestoreFailed) return kErrnoSet;
    }
    const size_t written = encode_utf8(value, s.out, s.room());
    if (written == 0) return kNoRoom;
    s.out += written;
    s.in += kUnit;
    return kDone;
}

unsigned kernel_stops(int flags) {
    return (flags & ICV_ILLEGAL_UNHEX ? icv::kStopAtI : 0u) |
           (flags & ICV_NI_UNHEX ? icv::kStopAtN : 0u);
}

// Characters the loop takes one by one after the kernel refused the very
// first character it was offered: input dense with illegal characters or
// escapes then pays one kernel entry per stretch, not per character.
constexpr size_t kScalarStretch = 16;

// Input shorter than this many characters does not enter the kernel of
// _icv_iconv: below it the kernel's entry costs more than the characters it
// would convert, and the plain-character loop every kernel ends with takes
// its place. Measured with the kernels as they are; a cheaper kernel entry
// lowers it.
constexpr size_t kKernelFrom = 8;

// Up to `count` characters through convert_one, stopping at the first fault.
fault convert_some(stream &s, int flags, int little, size_t count) {
    for (size_t i = 0; i < count && s.in < s.in_end; ++i) {
        const fault f = convert_one(s, flags, little);
        if (f != kDone) return f;
    }
    return kDone;
}

// `bulk` converts the plain stretches; each character it refuses goes to
// convert_one, which then hands the rest back to it. `first` characters go
// to convert_one before that. Kept out of line: the call whose input is
// plain to its end never comes here.
__attribute__((noinline)) fault convert_rest(stream &s, int flags, int little, icv::bulk_fn bulk,
                                             size_t first) {
    const unsigned stops = kernel_stops(flags);
    fault f = convert_some(s, flags, little, first);
    while (f == kDone && s.in < s.in_end) {
        const icv::bulk_progress p =
            bulk(s.in, s.in_left() / kUnit, s.out, s.room(), little != 0, stops);
        s.in += p.units * kUnit;
        s.out += p.bytes;
        f = convert_some(s, flags, little, p.units == 0 ? kScalarStretch : 1);
    }
    return f;
}

// Hands the caller its cursors and the call's result: the substitutions
// made, or -1 with the errno of the fault.
size_t finish_call(const stream &s, fault f, char **inbuf, size_t *inbytesleft, char **outbuf,
                   size_t *outbytesleft) {
    *inbuf = reinterpret_cast<char *>(s.in);
    *inbytesleft = s.in_left();
    *outbuf = reinterpret_cast<char *>(s.out);
    *outbytesleft = s.room();
    if (f == kDone) return s.substitutions;
    if (kErrnoOf[f] != 0) errno = kErrnoOf[f];
    return size_t(-1);
}

// The first call of a stream that holds less than one character: it never
// settles the byte order, and what it holds is incomplete.
__attribute__((noinline)) size_t convert_short_start(stream s, int flags, char **inbuf,
                                                     size_t *inbytesleft, char **outbuf,
                                                     size_t *outbytesleft) {
    const fault f = s.in == s.in_end ? kDone : treat_incomplete(s, flags);
    return finish_call(s, f, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The rest of a call from the first character its first road refused, by
// the conversion loop, and the call's result. Out of line, so that the
// call whose input is plain to its end pays nothing for it.
__attribute__((noinline)) size_t convert_in_loop(stream s, int flags, int little, icv::bulk_fn bulk,
                                                 size_t first, char **inbuf, size_t *inbytesleft,
                                                 char **outbuf, size_t *outbytesleft) {
    const fault f = convert_rest(s, flags, little, bulk, first);
    return finish_call(s, f, inbuf, inbytesleft, outbuf, outbytesleft);
}

// One conversion call on a stream whose flag word and byte order are given;
// `*inbuf` is not null. The plain characters from the cursor go first, in
// one road: input shorter than `kernel_from` characters through the
// plain-character loop alone, without a kernel entry, longer input through
// `bulk`. Most calls hold nothing else and are done when it returns; the
// conversion loop takes over at the first character it refused.
size_t convert_stream(icv::bulk_fn bulk, size_t kernel_from, int flags, icv::stream_order &order,
                      char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    auto *in = reinterpret_cast<unsigned char *>(*inbuf);
    auto *out = reinterpret_cast<unsigned char *>(*outbuf);
    unsigned char *const in_end = in + *inbytesleft;
    unsigned char *const out_end = out + *outbytesleft;

    if (order == icv::kOrderUnsettled) {
        if (*inbytesleft < kUnit)
            return convert_short_start({in, in_end, out, out_end, 0}, flags, inbuf, inbytesleft,
                                       outbuf, outbytesleft);
        in += settle_by_head(order, in);
    }
    const bool little = order == icv::kOrderLittleEndian;
    const size_t units = size_t(in_end - in) / kUnit;
    const size_t room = size_t(out_end - out);
    const unsigned stops = kernel_stops(flags);
    const icv::bulk_progress p = units < kernel_from
                                     ? icv::convert_plain_chars(in, units, out, room, little, stops)
                                     : bulk(in, units, out, room, little, stops);
    in += p.units * kUnit;
    out += p.bytes;
    if (in != in_end)
        return convert_in_loop({in, in_end, out, out_end, 0}, flags, little, bulk,
                               p.units == 0 ? kScalarStretch : 1, inbuf, inbytesleft, outbuf,
                               outbytesleft);
    *inbuf = reinterpret_cast<char *>(in);
    *inbytesleft = 0;
    *outbuf = reinterpret_cast<char *>(out);
    *outbytesleft = room - p.bytes;
    return 0;
}

icv::stream_order order_of(const icv_state &st) {
    if (!st.bom_examined) return icv::kOrderUnsettled;
    return st.little_endian ? icv::kOrderLittleEndian : icv::kOrderBigEndian;
}

void keep_order(icv_state &st, icv::stream_order order) {
    st.bom_examined = order != icv::kOrderUnsettled;
    st.little_endian = order == icv::kOrderLittleEndian;
}

// The roads a call's plain characters take: in the loop's call
// (convert_stream), input shorter than `kernel_from` characters the
// character loop alone, longer input `bulk`; in a lean call (convert_call)
// shorter than `lean_below` characters, the lean road (lean_ascii_of,
// lean_chars_of) before either, longer input `bulk` before them.
struct roads {
    icv::bulk_fn bulk;
    size_t kernel_from;
    size_t lean_below;
};

// Out of line, and kept with the six arguments it is written with (no
// clone that splits `roads` into more), so that the roads in front of it
// hand over to it by a jump.
#if __has_attribute(noclone)
#define ICV_HAND_OVER __attribute__((noinline, noclone))
#else
#define ICV_HAND_OVER __attribute__((noinline))
#endif

// The whole conversion call on a handle that is not null, with input:
// the stream's byte order kept in the handle.
ICV_HAND_OVER size_t convert_call_in_full(const roads &r, void *handle, char **inbuf,
                                                      size_t *inbytesleft, char **outbuf,
                                                      size_t *outbytesleft) {
    auto *st = static_cast<icv_state *>(handle);
    icv::stream_order order = order_of(*st);
    const size_t result = convert_stream(r.bulk, r.kernel_from, st->flags, order, inbuf,
                                         inbytesleft, outbuf, outbytesleft);
    keep_order(*st, order);
    return result;
}

// Moves the caller's cursors past what a road converted. Returns whether
// that was all of the input.
ICV_INLINE bool step_cursors(icv::bulk_progress p, char **inbuf, size_t *inbytesleft,
                             char **outbuf, size_t *outbytesleft) {
    *inbuf += p.units * kUnit;
    *inbytesleft -= p.units * kUnit;
    *outbuf += p.bytes;
    *outbytesleft -= p.bytes;
    return *inbytesleft == 0;
}

// A lean call (below) too long for the lean road: its plain characters
// through the kernel, the rest as a call of its own.
__attribute__((noinline)) size_t convert_lean_by_kernel(const roads &r, void *handle, char **inbuf,
                                                        size_t *inbytesleft, char **outbuf,
                                                        size_t *outbytesleft) {
    const icv::bulk_progress p =
        r.bulk(reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft / kUnit,
               reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft, false, 0);
    if (step_cursors(p, inbuf, inbytesleft, outbuf, outbytesleft)) return 0;
    return convert_call_in_full(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

// Moves the caller's cursors to where a road left `p` and `o`. Returns
// whether that was all of the input.
ICV_INLINE bool move_cursors(const unsigned char *p, unsigned char *o, char **inbuf,
                             size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    *inbytesleft -= size_t(p - reinterpret_cast<const unsigned char *>(*inbuf));
    *inbuf = const_cast<char *>(reinterpret_cast<const char *>(p));
    *outbytesleft -= size_t(o - reinterpret_cast<unsigned char *>(*outbuf));
    *outbuf = reinterpret_cast<char *>(o);
    return *inbytesleft == 0;
}

// Whether a call of `bytes` bytes of big-endian input without stops, with
// `room` bytes of room, takes the lean road (below): whole characters,
// fewer than `lean_below` of them, and room for the longest lane form of
// each, which is as many bytes as a character's unit.
ICV_INLINE bool takes_lean_road(size_t bytes, size_t room, size_t lean_below) {
    static_assert(icv::kLaneFormMost == kUnit, "the room for lanes is the input's size");
    return bytes % kUnit == 0 && bytes < lean_below * kUnit && room >= bytes;
}

// Moves the caller's cursors past the whole of a call's input of `bytes`
// bytes and to where a road left `o`.
ICV_INLINE void finish_cursors(size_t bytes, unsigned char *o, char **inbuf, size_t *inbytesleft,
                               char **outbuf, size_t *outbytesleft) {
    *inbuf += bytes;
    *inbytesleft = 0;
    *outbytesleft -= size_t(o - reinterpret_cast<unsigned char *>(*outbuf));
    *outbuf = reinterpret_cast<char *>(o);
}

// The lean road's characters of one to four bytes, of a call of `bytes`
// bytes that takes it, not testing the room; stops at the first character
// it refuses (an illegal one, or one of five or six bytes). The caller's
// cursors moved past what it converted; returns whether that was all of
// the input.
ICV_INLINE bool lean_chars_of(size_t bytes, char **inbuf, size_t *inbytesleft, char **outbuf,
                              size_t *outbytesleft) {
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const unsigned char *const end = p + bytes;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    icv::convert_chars_at<false, false, true>(p, end, o, o + *outbytesleft);
    if (p != end) return move_cursors(p, o, inbuf, inbytesleft, outbuf, outbytesleft);
    finish_cursors(bytes, o, inbuf, inbytesleft, outbuf, outbytesleft);
    return true;
}

// The lean road's leading ASCII, in groups of four to sixteen, of a call of
// `bytes` bytes that takes it. The caller's cursors moved past it; returns
// whether that was all of the input.
ICV_INLINE bool lean_ascii_of(size_t bytes, char **inbuf, size_t *inbytesleft, char **outbuf,
                              size_t *outbytesleft) {
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    const unsigned char *const end = p + bytes;
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    icv::leading_ascii_groups<false>(p, end, o);
    return move_cursors(p, o, inbuf, inbytesleft, outbuf, outbytesleft);
}

// A lean call of as many characters as the widest ASCII group: one group,
// all of its input when that is all ASCII. Anything else goes to the kernel
// from the start, whose blocks take the ASCII among them as cheaply as the
// narrower groups would, so that text of other scripts pays no more tests.
constexpr size_t kWidestLean = icv::kWidestAsciiGroup * kUnit;
static_assert(kKernelFrom <= icv::kWidestAsciiGroup, "a call of the widest group is long enough for the kernel");

ICV_INLINE bool lean_widest_ascii_of(char **inbuf, size_t *inbytesleft, char **outbuf,
                                     size_t *outbytesleft) {
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    if (!icv::take_ascii_group<false, icv::kWidestAsciiGroup, false>(p, o)) return false;
    finish_cursors(kWidestLean, o, inbuf, inbytesleft, outbuf, outbytesleft);
    return true;
}

// The lean road's characters of three bytes from `p`, in groups of four,
// when the first is one below the surrogates (the bulk of such text): text
// of other lengths pays that one test. Both cursors moved past them;
// returns whether there were any.
ICV_INLINE bool leading_three_byte_chars(const unsigned char *&p, const unsigned char *end,
                                         unsigned char *&o) {
    constexpr uint32_t kFirst = icv::kLargestOfLength[2] + 1;
    if (size_t(end - p) < icv::kThreeByteGroup * kUnit || load_unit(p, false) - kFirst >= icv::kAllLegalBelow - kFirst)
        return false;
    return icv::leading_three_byte_groups<false>(p, end, o);
}

// The same from the caller's cursors, which moved past them when there
// were any; returns whether that was all of the input.
ICV_INLINE bool lean_three_byte_of(char **inbuf, size_t *inbytesleft, char **outbuf,
                                   size_t *outbytesleft) {
    const auto *p = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *o = reinterpret_cast<unsigned char *>(*outbuf);
    if (!leading_three_byte_chars(p, p + *inbytesleft, o)) return false;
    return move_cursors(p, o, inbuf, inbytesleft, outbuf, outbytesleft);
}

// A lean call (below) from the first character the lean road refused: its
// plain characters by the character loop, which tests the room for each
// (and takes those of five and six bytes), the rest as a call of its own.
__attribute__((noinline)) size_t convert_lean_by_characters(const roads &r, void *handle,
                                                            char **inbuf, size_t *inbytesleft,
                                                            char **outbuf, size_t *outbytesleft) {
    const icv::bulk_progress p = icv::convert_chars_in_order<false, false>(
        reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft / kUnit,
        reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft);
    if (step_cursors(p, inbuf, inbytesleft, outbuf, outbytesleft)) return 0;
    return convert_call_in_full(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

// The flags that give the kernels characters to stop at (kernel_stops).
constexpr int kRestoreFlags = ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX;

// Whether a handle's stream is settled big-endian, by one test of the two
// words that say so.
ICV_INLINE bool settled_big_endian(const icv_state &st) {
    static_assert(offsetof(icv_state, little_endian) == offsetof(icv_state, bom_examined) + 4,
                  "the two words of the byte order stand side by side");
    constexpr uint64_t kSettledBigEndian =
        __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : uint64_t(1) << 32;
    uint64_t order;
    memcpy(&order, &st.bom_examined, sizeof order);
    return order == kSettledBigEndian;
}

// A lean call: a big-endian stream, no restore asked for (so no stop
// characters).
ICV_INLINE bool is_lean_call(const icv_state &st) {
    return (st.flags & kRestoreFlags) == 0 && __builtin_expect(settled_big_endian(st), 1);
}

// The first call of a stream with no restore asked for: settles the byte
// order by the stream's head and moves past a mark, when that makes it a
// lean call. Returns whether it did; the stream is left as it was if not.
ICV_INLINE bool settle_lean_call(icv_state &st, char **inbuf, size_t *inbytesleft) {
    if (st.bom_examined || st.little_endian || (st.flags & kRestoreFlags) != 0 ||
        *inbytesleft < kUnit)
        return false;
    icv::stream_order order;
    const size_t mark = settle_by_head(order, reinterpret_cast<unsigned char *>(*inbuf));
    if (order == icv::kOrderLittleEndian) return false;
    st.bom_examined = 1;
    *inbuf += mark;
    *inbytesleft -= mark;
    return true;
}

// A lean call (below) that takes the lean road, from the first character
// that is not in a whole group of ASCII: its characters of one to four
// bytes, and from where they stop the character loop. Out of line, so that
// its registers are not saved by the calls that never come here.
ICV_HAND_OVER size_t convert_lean_chars(const roads &r, void *handle, char **inbuf,
                                        size_t *inbytesleft, char **outbuf,
                                        size_t *outbytesleft) {
    if (lean_chars_of(*inbytesleft, inbuf, inbytesleft, outbuf, outbytesleft)) return 0;
    return convert_lean_by_characters(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

// A call on a null handle. Out of line, so that the call on a handle
// makes no call of its own and needs no frame.
__attribute__((noinline, cold)) size_t fail_without_handle() {
    errno = EBADF;
    return size_t(-1);
}

// A call on a handle: EBADF for a null one, a reset for null input. The
// plain characters of a lean call (the call most callers make) go by one
// road: short input by the lean road, longer input by the kernel; what
// that leaves, and every other call, goes to convert_call_in_full from
// where the road stopped, as a call of its own would (the cursors moved,
// the stream settled). A call of one character, the commonest short call,
// takes the lean road here, in a copy that knows its length, which the
// compiler makes straight code of: no loop, no group, no register saved.
ICV_INLINE size_t convert_call(const roads &r, void *handle, char **inbuf, size_t *inbytesleft,
                               char **outbuf, size_t *outbytesleft) {
    auto *st = static_cast<icv_state *>(handle);
    if (!st) return fail_without_handle();
    if (!inbuf || !*inbuf) {
        keep_order(*st, icv::kOrderUnsettled);
        return 0;
    }
    if (!is_lean_call(*st) && !settle_lean_call(*st, inbuf, inbytesleft))
        return convert_call_in_full(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
    const size_t bytes = *inbytesleft;
    if (bytes == kUnit && takes_lean_road(kUnit, *outbytesleft, r.lean_below)) {
        if (lean_chars_of(kUnit, inbuf, inbytesleft, outbuf, outbytesleft)) return 0;
        return convert_lean_by_characters(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
    }
    if (takes_lean_road(bytes, *outbytesleft, r.lean_below)) {
        if (bytes >= kWidestLean) {
            if (lean_widest_ascii_of(inbuf, inbytesleft, outbuf, outbytesleft)) return 0;
            return convert_lean_by_kernel(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
        }
        if (lean_ascii_of(bytes, inbuf, inbytesleft, outbuf, outbytesleft) ||
            lean_three_byte_of(inbuf, inbytesleft, outbuf, outbytesleft))
            return 0;
        // What the groups leave: characters of mixed lengths in text that
        // changes script, whose branches the kernel does not take, and the
        // short call's last few characters.
        if (*inbytesleft / kUnit >= r.kernel_from)
            return convert_lean_by_kernel(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
        return convert_lean_chars(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
    }
    if (bytes / kUnit >= r.lean_below)
        return convert_lean_by_kernel(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
    return convert_lean_by_characters(r, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

// Calls shorter than this many characters take the lean road before a
// kernel is entered: below it the road costs less than the kernel's entry.
// Measured with the kernels as they are.
constexpr size_t kLeanBelow = 17;

// The roads of _icv_iconv; the sizes are measured with the kernels as they
// are.
constexpr roads kBestRoads{icv::bulk_best, kKernelFrom, kLeanBelow};

// A one-shot string's stream on a record of its own, by the roads of
// _icv_iconv. No reset ends it: a reset would only forget the byte order,
// and the record goes with the call.
__attribute__((noinline)) size_t convert_string_stream(char *in, size_t *left, char *out,
                                                       size_t *room, int flags) {
    icv_state st{flags, 0, 0};
    return convert_call(kBestRoads, &st, &in, left, &out, room);
}

// The same from the middle of a string whose stream is settled big-endian.
__attribute__((noinline)) size_t convert_settled_string_stream(char *in, size_t *left, char *out,
                                                               size_t *room, int flags) {
    icv_state st{flags, 1, 0};
    return convert_call(kBestRoads, &st, &in, left, &out, room);
}

// Whether a one-shot string of `bytes` bytes at `in`, cut at its first null
// character, is a lean string (convert_lean_string): one character at
// least, and not little-endian by its mark.
ICV_INLINE bool is_lean_string(const char *in, size_t bytes, int flags) {
    return !(flags & ICV_PASS_NUL) && bytes >= kUnit &&
           load_unit(reinterpret_cast<const unsigned char *>(in), false) != kMarkLittleEndian;
}

// The rest of a one-shot string from the first character the lean road
// refused, `in` to `in_end`, its output from `out` to `out_end`: a string of
// its own on the stream the road settled, and the caller's counts left as
// the whole string's.
__attribute__((noinline)) size_t convert_lean_string_rest(unsigned char *in, unsigned char *in_end,
                                                          unsigned char *out, unsigned char *out_end,
                                                          size_t *in_len, size_t *out_len, int flags) {
    *in_len = size_t(in_end - in);
    *out_len = size_t(out_end - out);
    return icv::convert_string<kUnit, convert_settled_string_stream>(
        reinterpret_cast<char *>(in), in_len, reinterpret_cast<char *>(out), out_len, flags);
}

// Where the lean road of a string left `in` and `out`: the end of the
// string, at its end or its null character, or the rest of it to convert.
ICV_INLINE size_t finish_lean_string(const unsigned char *in, const unsigned char *in_end,
                                     unsigned char *out, unsigned char *out_end, size_t *in_len,
                                     size_t *out_len, int flags) {
    const size_t left = size_t(in_end - in);
    if (left != 0 && (left < kUnit || !icv::is_nul_char<kUnit>(reinterpret_cast<const char *>(in))))
        return convert_lean_string_rest(const_cast<unsigned char *>(in), const_cast<unsigned char *>(in_end),
                                        out, out_end, in_len, out_len, flags);
    *in_len = size_t(in_end - in);
    *out_len = size_t(out_end - out);
    return 0;
}

// A lean string too long for the lean road, or what its ASCII groups leave
// when that is long enough for the kernel, from `in` and `out` with the
// caller's counts left as what is left from there: by the kernel, which
// stops at the null character too. Out of line, so that the strings that
// never come here save no register; of five arguments, so that the roads in
// front of it hand over to it by a jump.
__attribute__((noinline)) size_t convert_lean_string_by_kernel(const unsigned char *in, size_t *in_len,
                                                               unsigned char *out, size_t *out_len,
                                                               int flags) {
    const unsigned char *const in_end = in + *in_len;
    unsigned char *const out_end = out + *out_len;
    const icv::bulk_progress done = icv::bulk_best(in, *in_len / kUnit, out, *out_len, false, icv::kStopAtNul);
    return finish_lean_string(in + done.units * kUnit, in_end, out + done.bytes, out_end, in_len, out_len,
                              flags);
}

// Hands a lean string from `in` and `out` to convert_lean_string_by_kernel.
ICV_INLINE size_t hand_lean_string_to_kernel(const unsigned char *in, const unsigned char *in_end,
                                             unsigned char *out, unsigned char *out_end, size_t *in_len,
                                             size_t *out_len, int flags) {
    *in_len = size_t(in_end - in);
    *out_len = size_t(out_end - out);
    return convert_lean_string_by_kernel(in, in_len, out, out_len, flags);
}

// A lean string: its stream settled big-endian by its head, a leading mark
// consumed, and its plain characters by one road, as in a lean call, with
// the record of no stream. The string is not searched for its null
// character first: the road stops at it, as at any character it refuses,
// and ends the string there. A string of sixteen characters is one ASCII
// group or goes to the kernel, as in a lean call; what a shorter one's
// ASCII and three-byte groups leave goes to the kernel when it is long
// enough, else to the character road; a longer string, or one the lean
// road does not take, to the kernel. What they refuse goes to
// convert_lean_string_rest.
ICV_INLINE size_t convert_lean_string(char *in_str, size_t *in_len, char *out_str, size_t *out_len,
                                      int flags) {
    const auto *p = reinterpret_cast<const unsigned char *>(in_str);
    const unsigned char *const end = p + *in_len;
    auto *o = reinterpret_cast<unsigned char *>(out_str);
    unsigned char *const out_end = o + *out_len;
    if (load_unit(p, false) == kMarkBigEndian) p += kUnit;
    if (!takes_lean_road(size_t(end - p), size_t(out_end - o), kLeanBelow))
        return hand_lean_string_to_kernel(p, end, o, out_end, in_len, out_len, flags);
    if (size_t(end - p) >= kWidestLean) {
        if (!icv::take_ascii_group<false, icv::kWidestAsciiGroup, true>(p, o))
            return hand_lean_string_to_kernel(p, end, o, out_end, in_len, out_len, flags);
        return finish_lean_string(p, end, o, out_end, in_len, out_len, flags);
    }
    icv::leading_ascii_groups<false, true>(p, end, o);
    leading_three_byte_chars(p, end, o);
    if (size_t(end - p) / kUnit >= kKernelFrom)
        return hand_lean_string_to_kernel(p, end, o, out_end, in_len, out_len, flags);
    icv::convert_chars_at<false, true, true>(p, end, o, out_end, icv::kNulStop);
    return finish_lean_string(p, end, o, out_end, in_len, out_len, flags);
}

}  // namespace

static_assert(sizeof(icv_state) <= ICV_HANDLE_RECORD_MAX, "the one-shot call keeps a record on its stack");

extern "C" {

void *_icv_open_attr(int flags, void * /*reserved*/) {
    return icv_new_handle(sizeof(icv_state), flags);
}

size_t _icv_iconv(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) {
    return convert_call(kBestRoads, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

int _icv_iconvctl(void *handle, int request, void *arg) {
    return icv_handle_control(handle, request, arg, 0);
}

size_t _icv_iconvstr(char *in_str, size_t *in_len, char *out_str, size_t *out_len,
                     int flags) {
    if (is_lean_string(in_str, *in_len, flags))
        return convert_lean_string(in_str, in_len, out_str, out_len, flags);
    return icv::convert_string<kUnit, convert_string_stream>(in_str, in_len, out_str, out_len, flags);
}

}  // extern "C"

namespace icv {

size_t convert_with_order(int flags, stream_order &order, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft) {
    if (order == kOrderBigEndian && (flags & kRestoreFlags) == 0 &&
        takes_lean_road(*inbytesleft, *outbytesleft, kLeanBelow) &&
        (lean_ascii_of(*inbytesleft, inbuf, inbytesleft, outbuf, outbytesleft) ||
         (*inbytesleft / kUnit < kKernelFrom &&
          lean_chars_of(*inbytesleft, inbuf, inbytesleft, outbuf, outbytesleft))))
        return 0;
    return convert_stream(bulk_best, kKernelFrom, flags, order, inbuf, inbytesleft, outbuf, outbytesleft);
}

// Every call enters the given kernel, however short, so that the tests
// reach it at every length.
size_t iconv_with_kernel(bulk_fn bulk, void *handle, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft) {
    const roads every_length{bulk, 0, 0};
    return convert_call(every_length, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
