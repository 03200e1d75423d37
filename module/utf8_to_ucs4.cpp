// utf8_to_ucs4.cpp - the UTF-8 to UCS-4 big-endian conversion module.
// Owns the conversion handle, the conversion loop (characters, maximal bad
// subparts and their treatments, look-alikes of escapes, the mark before a
// stream's first U+FEFF) and the module's ends of the shared services. A
// bulk kernel (kernels/) decodes the plain stretches in front of the loop;
// a short call's plain sequences go by a lean road without the loop's
// set-up or a kernel entry. The contract is utf8_to_ucs4.h's.

#include "utf8_to_ucs4.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common.h"
#include "escape_syntax.h"
#include "one_shot.h"
#include "utf8_plain_road.h"
#include "utf8_sequence.h"

namespace {

using icv::kUnit;
using icv::sequence_kind;

constexpr uint32_t kMark = 0xFEFF;
constexpr uint32_t kReplacement = 0xFFFD;
constexpr size_t kEscapeBytes = icv::kEscapeChars * kUnit;  // the UCS-4 escape of one byte

// Why the loop stopped; each maps to one errno at the single exit.
enum fault { kDone, kIncomplete, kIllegal, kNoRoom };
constexpr int kErrnoOf[] = {0, EINVAL, EILSEQ, E2BIG};

// The UTF-8 form of U+FEFF: a stream that opens with it needs its mark
// first, which only the loop writes.
constexpr unsigned char kMarkForm[] = {0xEF, 0xBB, 0xBF};
static_assert(kMarkForm[0] == (icv::kUtf8Lead[3] | kMark >> 12) &&
                  kMarkForm[1] == (icv::kContinuationMarker | (kMark >> 6 & 0x3F)) &&
                  kMarkForm[2] == (icv::kContinuationMarker | (kMark & 0x3F)),
              "kMarkForm is U+FEFF's form");

bool opens_with_mark(const unsigned char *in, size_t length) {
    return length >= sizeof kMarkForm && memcmp(in, kMarkForm, sizeof kMarkForm) == 0;
}

// The working cursors of one call; copied back to the caller at every exit.
struct stream {
    const unsigned char *in;
    const unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    size_t substitutions;
    int32_t &started;  // the handle's: the stream has written something

    size_t in_left() const { return size_t(in_end - in); }
    size_t room() const { return size_t(out_end - out); }
};

void put_unit(stream &s, uint32_t v) {
    icv::store_unit_be(v, s.out);
    s.out += kUnit;
}

// A legal character of `length` input bytes, behind its mark when it is
// the stream's first and U+FEFF.
fault put_character(stream &s, uint32_t value, size_t length) {
    const bool with_mark = value == kMark && !s.started;
    if (s.room() < (with_mark ? 2 * kUnit : kUnit)) return kNoRoom;
    if (with_mark) put_unit(s, kMark);
    put_unit(s, value);
    s.in += length;
    s.started = 1;
    return kDone;
}

// The "IL--XX" escape of each of the next `n` input bytes.
fault put_escapes(stream &s, size_t n) {
    if (s.room() < n * kEscapeBytes) return kNoRoom;
    for (size_t i = 0; i < n; ++i) {
        unsigned char escape[icv::kEscapeChars];
        icv::write_illegal_escape(s.in[i], escape);
        for (unsigned char c : escape) put_unit(s, c);
    }
    s.in += n;
    s.started = 1;
    return kDone;
}

fault substitute(stream &s, size_t n) {
    if (s.room() < kUnit) return kNoRoom;
    put_unit(s, kReplacement);
    s.in += n;
    ++s.substitutions;
    s.started = 1;
    return kDone;
}

// Drop wins over escapes, escapes over U+FFFD.
fault treat_bad(stream &s, int flags, size_t n) {
    if (flags & ICV_ILLEGAL_DROP) {
        s.in += n;
        return kDone;
    }
    if (flags & ICV_ILLEGAL_HEX) return put_escapes(s, n);
    if (flags & ICV_SUBST_INVALID) return substitute(s, n);
    return kIllegal;
}

// Text at the cursor that reads as an escape of either kind, or that could
// still become one because the input ends first.
bool opens_look_alike(const stream &s) {
    return icv::could_begin_look_alike(s.in, std::min(s.in_left(), icv::kEscapeChars));
}

// One character or one bad subpart at the cursor: the one place that
// decides every error and treatment.
fault convert_one(stream &s, int flags) {
    if (icv::escapes_are_written(flags) && opens_look_alike(s)) return put_escapes(s, 1);
    const icv::utf8_sequence q = icv::read_utf8_sequence(s.in, s.in_left());
    switch (q.kind) {
    case sequence_kind::legal: return put_character(s, q.value, q.length);
    case sequence_kind::bad: return treat_bad(s, flags, q.length);
    case sequence_kind::incomplete: break;
    }
    if (flags & ICV_WHOLE_INPUT) return treat_bad(s, flags, s.in_left());
    return kIncomplete;
}

// Characters the loop takes one by one after the kernel refused the very
// first sequence it was offered: input dense with bad bytes or look-alikes
// then pays one kernel entry per stretch, not per byte.
constexpr size_t kScalarStretch = 16;

// Where a kernel stops: at the 'I' and 'N' that may begin a look-alike,
// while escapes are written.
unsigned kernel_stops(int flags) {
    return icv::escapes_are_written(flags) ? icv::kStopAtI | icv::kStopAtN : 0u;
}

// The kernel decodes the plain stretches and each sequence it refuses goes
// to convert_one. The stream's first output decides its mark, so while
// nothing is written a U+FEFF at the cursor goes to convert_one, not to the
// kernel; any other first sequence the kernel may write, and so a fresh
// stream's call (the one-shot call's) hands the kernel its whole input.
fault convert_characters(stream &s, int flags, icv::decode_bulk_fn bulk) {
    const unsigned stops = kernel_stops(flags);
    while (s.in < s.in_end) {
        size_t stretch = 1;
        if (s.started || !opens_with_mark(s.in, s.in_left())) {
            const icv::decode_progress p = bulk(s.in, s.in_left(), s.out, s.room(), stops);
            s.in += p.read;
            s.out += p.written;
            if (p.written != 0) s.started = 1;
            if (p.read == 0) stretch = kScalarStretch;
        }
        for (size_t i = 0; i < stretch && s.in < s.in_end; ++i) {
            const fault f = convert_one(s, flags);
            if (f != kDone) return f;
        }
    }
    return kDone;
}

// The whole call by the loop. Out of line, so that a call the lean road
// takes to its end pays nothing for it.
// Six arguments, so that a call hands over to it by a jump.
__attribute__((noinline)) size_t decode_stream(icv::decode_bulk_fn bulk, utf8_to_ucs4_state &st,
                                               char **inbuf, size_t *inbytesleft, char **outbuf,
                                               size_t *outbytesleft) {
    const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *out = reinterpret_cast<unsigned char *>(*outbuf);
    stream s{in, in + *inbytesleft, out, out + *outbytesleft, 0, st.stream_started};

    const fault f = convert_characters(s, st.flags, bulk);

    *inbuf = const_cast<char *>(reinterpret_cast<const char *>(s.in));
    *inbytesleft = s.in_left();
    *outbuf = reinterpret_cast<char *>(s.out);
    *outbytesleft = s.room();
    if (f == kDone) return s.substitutions;
    errno = kErrnoOf[f];
    return size_t(-1);
}

// ---- The lean road: a short call's plain sequences, without the frame
// and set-up of the loop above, in front of it.
//
// Each road is written once over where a call's cursors live: a call of
// _icv_iconv keeps them behind its caller's pointers and its stream in the
// handle's record (handle_call); a one-shot string keeps them, and its
// stream, in registers (string_call), and makes a record only when the
// loop takes over. A road hands over to the next out of line by a jump
// with the arguments of its call's own entry, so that neither kind of call
// moves its cursors to other registers or to memory on the way.

// A call of _icv_iconv on the stream of the handle's record.
struct handle_call {
    utf8_to_ucs4_state &st;
    char **inbuf;
    size_t *inbytesleft;
    char **outbuf;
    size_t *outbytesleft;

    const unsigned char *in() const { return reinterpret_cast<const unsigned char *>(*inbuf); }
    unsigned char *out() const { return reinterpret_cast<unsigned char *>(*outbuf); }
    size_t length() const { return *inbytesleft; }
    size_t room() const { return *outbytesleft; }
    bool started() const { return st.stream_started != 0; }
    bool writes_escapes() const { return icv::escapes_are_written(st.flags); }

    // Moves the cursors past what a road decoded, and marks the stream
    // started when it wrote something. Returns whether that was all of
    // the input.
    bool step(icv::decode_progress p) {
        *inbuf += p.read;
        *inbytesleft -= p.read;
        *outbuf += p.written;
        *outbytesleft -= p.written;
        if (p.written != 0) st.stream_started = 1;
        return *inbytesleft == 0;
    }

    // The rest of the call by the loop with `bulk` in front.
    size_t by_loop(icv::decode_bulk_fn bulk) const {
        return decode_stream(bulk, st, inbuf, inbytesleft, outbuf, outbytesleft);
    }

    template <size_t (*kRoad)(handle_call)>
    __attribute__((noinline)) static size_t enter(utf8_to_ucs4_state &st, char **inbuf, size_t *inbytesleft,
                                                  char **outbuf, size_t *outbytesleft) {
        return kRoad({st, inbuf, inbytesleft, outbuf, outbytesleft});
    }
    template <size_t (*kRoad)(handle_call)>
    size_t hand_over() const {
        return enter<kRoad>(st, inbuf, inbytesleft, outbuf, outbytesleft);
    }
};

static_assert(!(icv::one_shot_flags(~0) & ICV_ILLEGAL_HEX), "a one-shot stream writes no escapes, so has no stops");

// A one-shot string's stream from `from` on: `*left` bytes to `to`, with
// `*room_left` bytes of room. Its flag word carries whether the stream
// has started in a bit no one-shot flag uses, so that the whole call
// stands in the five registers of the string's own entry.
constexpr int kStringStarted = 1 << 28;
static_assert(!(icv::one_shot_flags(~0) & kStringStarted), "a one-shot flag word leaves the started bit free");

struct string_call {
    char *from;
    size_t *left;
    char *to;
    size_t *room_left;
    int word;  // the flags, and kStringStarted once the stream has written something

    const unsigned char *in() const { return reinterpret_cast<const unsigned char *>(from); }
    unsigned char *out() const { return reinterpret_cast<unsigned char *>(to); }
    size_t length() const { return *left; }
    size_t room() const { return *room_left; }
    bool started() const { return (word & kStringStarted) != 0; }
    bool writes_escapes() const { return false; }

    bool step(icv::decode_progress p) {
        *left -= p.read;
        *room_left -= p.written;
        from += p.read;
        to += p.written;
        word |= p.written != 0 ? kStringStarted : 0;
        return *left == 0;
    }

    // The loop takes the cursors, and a record made for it, behind
    // pointers: only these copies of them are put in memory, in a frame
    // of their own, so that no road builds one.
    size_t by_loop(icv::decode_bulk_fn bulk) const { return enter_loop(bulk, from, left, to, room_left, word); }
    __attribute__((noinline)) static size_t enter_loop(icv::decode_bulk_fn bulk, char *in, size_t *left,
                                                       char *out, size_t *room_left, int word) {
        utf8_to_ucs4_state st{word & ~kStringStarted, (word & kStringStarted) != 0};
        return decode_stream(bulk, st, &in, left, &out, room_left);
    }

    template <size_t (*kRoad)(string_call)>
    __attribute__((noinline)) static size_t enter(char *from, size_t *left, char *to, size_t *room_left,
                                                  int word) {
        return kRoad({from, left, to, room_left, word});
    }
    template <size_t (*kRoad)(string_call)>
    size_t hand_over() const {
        return enter<kRoad>(from, left, to, room_left, word);
    }
};

// Whether a call on a stream that has not started opens with U+FEFF:
// then its mark goes first, which only the loop writes.
template <class C>
__attribute__((always_inline)) inline bool needs_mark(const C &c) {
    return !c.started() && opens_with_mark(c.in(), c.length());
}

// What a road decoded from `in` to `out`, up to where its cursor `e` stands.
__attribute__((always_inline)) inline icv::decode_progress progress_to(icv::lean_cursor e,
                                                                       const unsigned char *in,
                                                                       unsigned char *out) {
    return {size_t(e.p - in), size_t(e.o - out)};
}

// A short call's plain sequences: its leading ASCII eight bytes at a time
// and the rest by decode_plain, or with stops all by decode_plain<true>.
__attribute__((always_inline)) inline icv::decode_progress decode_plain_of(bool stops,
                                                                         const unsigned char *in,
                                                                         size_t length,
                                                                         unsigned char *out,
                                                                         size_t room) {
    if (stops) return icv::decode_plain<true>(in, length, out, room);
    const size_t ascii = in[0] <= icv::kLargestOfLength[1] ? icv::leading_ascii(in, length, out, room) : 0;
    if (ascii == length) return {ascii, ascii * kUnit};
    const icv::decode_progress more =
        icv::decode_plain<false>(in + ascii, length - ascii, out + ascii * kUnit, room - ascii * kUnit);
    return {ascii + more.read, ascii * kUnit + more.written};
}

// A short call, not empty: its plain sequences by decode_plain_of unless
// the stream's first is U+FEFF, and the rest by the loop with the best
// kernel. Entered out of line, so that _icv_iconv builds no frame of its own
// before it.
template <class C>
__attribute__((always_inline)) inline size_t decode_lean(C c) {
    if (!needs_mark(c) && c.step(decode_plain_of(c.writes_escapes(), c.in(), c.length(), c.out(), c.room())))
        return 0;
    return c.by_loop(icv::decode_best);
}

// A short call, not empty, whose room holds a unit for each byte of its
// input, that has no stops and does not open with U+FEFF as the stream's
// first: its plain sequences by decode_roomy, and what that leaves by the
// loop with the best kernel. Entered out of line, so that a call the opening run
// of three-byte forms takes whole (decode_roomy_call) saves no register
// for decode_roomy.
template <class C>
__attribute__((always_inline)) inline size_t decode_roomy_rest(C c) {
    const unsigned char *in = c.in();
    unsigned char *out = c.out();
    if (c.step(progress_to(icv::decode_roomy(in, c.length(), out), in, out))) return 0;
    return c.by_loop(icv::decode_best);
}

// A short call of kShortKernelFrom bytes or more whose room holds a unit
// for each byte of its input, that has no stops and does not open with
// U+FEFF as the stream's first: by the best kernel's short entry, and
// from where that stops by the loop. Holds only the call's cursors across
// the kernel, so that a call it takes whole pays for no more.
template <class C>
__attribute__((always_inline)) inline size_t decode_kernel_first(C c) {
    const size_t length = c.length();
    if (c.step(icv::decode_best(c.in(), length, c.out(), length * kUnit, 0))) return 0;
    return c.by_loop(icv::decode_best);
}

// A short call, not empty, whose room holds a unit for each byte of its
// input and that has no stops, and opens with a three-byte lead when it
// has twelve bytes or more (its shorter callers have at most four):
// unless the stream's first is U+FEFF, its opening run of three-byte forms
// four at a time, and the rest by decode_roomy_rest.
template <class C>
__attribute__((always_inline)) inline size_t decode_roomy_call(C c) {
    if (needs_mark(c)) return c.by_loop(icv::decode_best);
    if (icv::kQuadSteps && c.length() >= icv::kQuad) {
        const icv::lean_cursor e = icv::take_quads_from_lead(c.in(), c.length(), c.out());
        // What the run read it wrote, a unit a sequence. The cursors are
        // read again, not kept in registers across the run, and stepped
        // only when it read something.
        if (e.p != c.in() && c.step(progress_to(e, c.in(), c.out()))) return 0;
    }
    return c.template hand_over<decode_roomy_rest<C>>();
}

// Calls shorter than this many bytes take the lean road before a kernel
// is entered: below it the kernel's entry and tail cost more than the
// sequences it would decode (the lean road takes runs of two- and
// three-byte forms two at a time, and ASCII eight at a time). Measured
// with the kernels as they are.
constexpr size_t kLeanBelow = 256;

// The roads of a call's plain sequences: input shorter than `lean_below`
// bytes the lean road, what it leaves the loop with the best kernel in
// front; longer input the loop with `bulk` in front.
struct roads {
    icv::decode_bulk_fn bulk;
    size_t lean_below;
};

// Puts the one character `v` that a call's input held, and moves the
// cursors past the whole of it.
template <class C>
__attribute__((always_inline)) inline size_t put_only_character(C &c, uint32_t v) {
    const size_t length = c.length();
    icv::store_unit_be(v, c.out());
    c.step({length, kUnit});
    return 0;
}

// Whether the `length` (2 to 4) bytes at `in` are one legal sequence, by
// the branch-free step; its value put in `v`.
__attribute__((always_inline)) inline bool is_one_sequence(const unsigned char *in, size_t length, uint32_t &v) {
    const icv::lean_rule &rule = icv::kLeanRules.lead[in[0]];
    return rule.length == length && icv::lean_step(rule, icv::bytes_of_short_input(in, length), v) != 0;
}

// A short call (decode_call) whose input of up to four bytes does not
// open with ASCII, and so may be one sequence: when it is legal, fits the
// room and is not the stream's first U+FEFF, decoded by the branch-free
// step, in straight code; any other input goes to decode_roomy_call.
template <class C>
__attribute__((always_inline)) inline size_t decode_short_sequence(C c) {
    uint32_t v;
    if (is_one_sequence(c.in(), c.length(), v) && (v != kMark || c.started())) return put_only_character(c, v);
    return c.template hand_over<decode_roomy_call<C>>();
}

// A short call that opens with ASCII and has room for a unit a byte: its
// whole groups of ASCII, and the rest by decode_roomy_rest (after ASCII,
// or at it, no U+FEFF is the stream's first). Entered out of line, so that the
// call of one character saves no register for its loop.
template <class C>
__attribute__((always_inline)) inline size_t decode_ascii_groups(C c) {
    const size_t ascii = icv::ascii_groups(c.in(), c.length(), c.out());
    if (c.step({ascii, ascii * kUnit})) return 0;
    return c.template hand_over<decode_roomy_rest<C>>();
}

// A short call of kShortKernelFrom bytes up to kMixedAsciiBelow that opens
// with ASCII and has room for a unit a byte: when it is ASCII through, by
// two groups that cover it, else by decode_kernel_first (after ASCII no
// U+FEFF is the stream's first). Entered out of line, so that the call of
// one character shares no code with it.
template <class C>
__attribute__((always_inline)) inline size_t decode_few_from_ascii(C c) {
    const size_t length = c.length();
    if (!icv::take_short_ascii(c.in(), length, c.out())) return c.template hand_over<decode_kernel_first<C>>();
    c.step({length, length * kUnit});
    return 0;
}

// A call with input on its stream. A short call without stops that has
// room for a unit a byte, the commonest call, is taken here with no frame
// when it is one ASCII byte or opens with whole groups of ASCII; a few
// bytes that open with ASCII go by decode_few_from_ascii. Other input of up to four bytes may be one
// sequence, and longer input goes by decode_roomy_call when it opens with
// a three-byte form (which U+FEFF is), else by decode_kernel_first where
// the kernels have a short entry, or decode_roomy_rest.
template <class C>
__attribute__((always_inline)) inline size_t decode_call(const roads &r, C c) {
    const size_t length = c.length();
    if (length != 0 && length < r.lean_below && c.room() / kUnit >= length && !c.writes_escapes()) {
        const unsigned char lead = *c.in();
        if (lead <= icv::kLargestOfLength[1]) {
            if (length >= icv::kMixedAsciiBelow) return c.template hand_over<decode_ascii_groups<C>>();
            if (length == 1) return put_only_character(c, lead);
            if (length >= icv::kShortKernelFrom) return c.template hand_over<decode_few_from_ascii<C>>();
            return c.template hand_over<decode_ascii_groups<C>>();
        }
        if (length <= icv::kLeanSequenceMost) return c.template hand_over<decode_short_sequence<C>>();
        if (icv::leads_length(lead, 3)) return c.template hand_over<decode_roomy_call<C>>();
        if (length >= icv::kShortKernelFrom) return c.template hand_over<decode_kernel_first<C>>();
        return c.template hand_over<decode_roomy_rest<C>>();
    }
    if (length >= r.lean_below || length == 0) return c.by_loop(r.bulk);
    return c.template hand_over<decode_lean<C>>();
}

// A call on a null handle. Out of line, so that the call on a handle
// makes no call of its own and needs no frame.
__attribute__((noinline, cold)) size_t fail_without_handle() {
    errno = EBADF;
    return size_t(-1);
}

// A call on a handle: EBADF for a null one, a reset for null input.
__attribute__((always_inline)) inline size_t convert_call(const roads &r, void *handle,
                                                          char **inbuf, size_t *inbytesleft,
                                                          char **outbuf, size_t *outbytesleft) {
    auto *st = static_cast<utf8_to_ucs4_state *>(handle);
    if (!st) return fail_without_handle();
    if (!inbuf || !*inbuf) {
        st->stream_started = 0;
        return 0;
    }
    return decode_call(r, handle_call{*st, inbuf, inbytesleft, outbuf, outbytesleft});
}

constexpr roads kBestRoads{icv::decode_best, kLeanBelow};

// A one-shot string's whole stream, on a fresh stream of its own. No
// reset ends it: a reset would only forget that the stream started, and
// the stream goes with the call.
__attribute__((noinline)) size_t convert_string_stream(char *in, size_t *left, char *out, size_t *room,
                                                       int flags) {
    return decode_call(kBestRoads, string_call{in, left, out, room, flags});
}

}  // namespace

static_assert(sizeof(utf8_to_ucs4_state) <= ICV_HANDLE_RECORD_MAX, "the one-shot call keeps a record on its stack");

extern "C" {

void *_icv_open_attr(int flags, void * /*reserved*/) {
    return icv_new_handle(sizeof(utf8_to_ucs4_state), flags);
}

size_t _icv_iconv(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) {
    return convert_call(kBestRoads, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

int _icv_iconvctl(void *handle, int request, void *arg) {
    return icv_handle_control(handle, request, arg, 0);
}

size_t _icv_iconvstr(char *in_str, size_t *in_len, char *out_str, size_t *out_len, int flags) {
    return icv::convert_string<1, convert_string_stream>(in_str, in_len, out_str, out_len, flags);
}


}  // extern "C"

namespace icv {

// Every call enters the given kernel, however short, so that the tests
// reach it at every length.
size_t decode_with_kernel(decode_bulk_fn bulk, void *handle, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft) {
    const roads every_length{bulk, 0};
    return convert_call(every_length, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

size_t decode_with_state(int flags, int32_t &started, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft) {
    utf8_to_ucs4_state st{flags, started};
    const size_t result = decode_call(kBestRoads, handle_call{st, inbuf, inbytesleft, outbuf, outbytesleft});
    started = st.stream_started;
    return result;
}

}  // namespace icv
