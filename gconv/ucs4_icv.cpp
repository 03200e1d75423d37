// ucs4_icv.cpp - the bridge that lets the C library's own iconv(3) and
// iconv(1) use a module of the family: one conversion step between
// UCS-4-ICV and the framework's UTF-8, whose converting work is done by the
// module's conversion call; a call on a settled stream goes first by the
// plain road, the module's own character rules inline, and most short
// calls end there. Built once per direction, each linking its own
// module (encode_direction.h, decode_direction.h say what differs). The
// step keeps nothing per stream in its shared step record; a stream's own
// state (the UCS-4 byte order, or whether a UTF-8 stream has written its
// first character), and whether a character it skipped under //IGNORE is
// still unreported, live in the descriptor's __mbstate_t.

#include <gconv.h>

#include <cerrno>
#include <cstring>

#include "icv/icv_flags.h"
#include ICV_BRIDGE_DIRECTION

namespace {

namespace direction = icv_bridge;

// The stream state as stored in __mbstate_t.__count: the direction's own
// stream state in the low bits, and a bit for a skip that no call has
// reported yet. Zero is the state the framework gives a new descriptor and
// a reset, and the direction's state of a new stream.
enum stream_state : int {
    kDirectionBits = 3,
    kSkipUnreported = 4,
};
static_assert(direction::kStateMax <= kDirectionBits, "the direction's state fits the low bits");

int state_of(const __mbstate_t *st) { return st->__count & kDirectionBits; }

void keep_state(__mbstate_t *st, int state) {
    st->__count = (st->__count & ~kDirectionBits) | state;
}

// Framework status for each errno the conversion call can fail with; the
// framework aborts on any status it does not expect, so nothing else may
// be returned from a conversion round.
struct errno_status {
    int error;
    int status;
};
constexpr errno_status kStatusOfErrno[] = {
    {E2BIG, __GCONV_FULL_OUTPUT},
    {EINVAL, __GCONV_INCOMPLETE_INPUT},
    {EILSEQ, __GCONV_ILLEGAL_INPUT},
};

int status_of_errno(int error) {
    for (const errno_status &e : kStatusOfErrno)
        if (e.error == error) return e.status;
    return __GCONV_ILLEGAL_INPUT;
}

// What one round of conversion did.
struct round_result {
    int status;
    size_t substitutions;
    bool skipped;  // an illegal character was stepped over under //IGNORE
};

// Converts [*in, in_end) into [*out, out_end) in a stream standing at
// `state`, moving *in and *out over what was done. Under //IGNORE the first
// illegal character switches to the drop treatment for the rest of the
// round, so that the round can tell whether input was lost; when the round
// then stops for want of room, the input cursor goes back to just after the
// last character converted, so that characters dropped after it are left,
// with their report, to the call that converts what follows them (as the
// framework's own decoders stop before them).
round_result convert(int &state, bool ignore_errors, const unsigned char **in,
                     const unsigned char *in_end, unsigned char **out,
                     const unsigned char *out_end) {
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(*in));
    char *op = reinterpret_cast<char *>(*out);
    size_t in_left = size_t(in_end - *in);
    size_t out_left = size_t(out_end - *out);
    size_t n = direction::convert(0, state, &ip, &in_left, &op, &out_left);
    bool skipped = n == size_t(-1) && errno == EILSEQ && ignore_errors;
    if (skipped) {
        char *const first_skip = ip;
        n = direction::convert(ICV_ILLEGAL_DROP, state, &ip, &in_left, &op, &out_left);
        if (n == size_t(-1) && errno == E2BIG) {
            ip = direction::after_last_converted(state, first_skip, ip);
            skipped = ip != first_skip;
            errno = E2BIG;
        }
    }
    *in = reinterpret_cast<const unsigned char *>(ip);
    *out = reinterpret_cast<unsigned char *>(op);
    if (n == size_t(-1)) return {status_of_errno(errno), 0, skipped};
    return {__GCONV_EMPTY_INPUT, n, skipped};
}

int call_next(struct __gconv_step *step, struct __gconv_step_data *data,
              const unsigned char **in, const unsigned char *in_end,
              size_t *irreversible, int do_flush, int consume_incomplete) {
    struct __gconv_step *next = step + 1;
    return next->__fct(next, data + 1, in, in_end, nullptr, irreversible, do_flush,
                       consume_incomplete);
}

// iconv(cd, NULL, ...): the stream starts afresh; this step has no shift
// sequence to write, the steps after it may have.
int flush(struct __gconv_step *step, struct __gconv_step_data *data,
          size_t *irreversible, int do_flush, int consume_incomplete) {
    memset(data->__statep, 0, sizeof *data->__statep);
    if (data->__flags & __GCONV_IS_LAST) return __GCONV_OK;
    return call_next(step, data, nullptr, nullptr, irreversible, do_flush,
                     consume_incomplete);
}

// Under //IGNORE the call that skipped input reports it as illegal input
// once all of its input is converted, as the framework's own decoders do,
// and also when the skip was made by earlier calls of the stream that
// stopped short (for room, or at a partial character) and so could not
// report it; a call that stops short again carries the report on. Like
// those decoders, a call in which the later steps counted irreversible
// conversions (transliterations) returns their count instead of the
// report.
int report_skips(__mbstate_t *st, bool skipped, int status, bool later_steps_counted) {
    const bool unreported = skipped || (st->__count & kSkipUnreported);
    st->__count &= ~kSkipUnreported;
    if (!unreported) return status;
    if (status == __GCONV_FULL_OUTPUT || status == __GCONV_INCOMPLETE_INPUT) {
        st->__count |= kSkipUnreported;
        return status;
    }
    if (status == __GCONV_EMPTY_INPUT && !later_steps_counted) return __GCONV_ILLEGAL_INPUT;
    return status;
}

// Converts as much input as the output allows. As the last step the output
// is the caller's buffer; otherwise it is this step's buffer, handed to the
// next step after each round. When the next step takes less than the round
// wrote, the round is done again from its starting state with the output
// ending where the next step stopped, so the input cursor matches what was
// really consumed. A partial character at the end is never kept in the
// state: it is reported as incomplete and the caller offers its bytes again
// (consume_incomplete serves only locale charsets, which this one never is).
int convert_stream(struct __gconv_step *step, struct __gconv_step_data *data,
                   const unsigned char **inptrp, const unsigned char *inend,
                   unsigned char **outbufstart, size_t *irreversible,
                   int consume_incomplete) {
    const bool last = data->__flags & __GCONV_IS_LAST;
    const bool ignore_errors = data->__flags & __GCONV_IGNORE_ERRORS;
    unsigned char *const buffer = outbufstart ? *outbufstart : data->__outbuf;
    bool skipped = false;
    bool later_steps_counted = false;
    int status;
    for (;;) {
        const unsigned char *const round_in = *inptrp;
        const __mbstate_t round_state = *data->__statep;
        unsigned char *out = buffer;
        int state = state_of(data->__statep);
        round_result r = convert(state, ignore_errors, inptrp, inend, &out, data->__outbufend);
        keep_state(data->__statep, state);
        status = r.status;

        if (!outbufstart && !last && out != buffer) {
            const unsigned char *taken = buffer;
            const size_t count_before = irreversible ? *irreversible : 0;
            const int next = call_next(step, data, &taken, out, irreversible, 0,
                                       consume_incomplete);
            later_steps_counted |= irreversible && *irreversible != count_before;
            if (next != __GCONV_EMPTY_INPUT) {
                if (taken != out) {
                    *inptrp = round_in;
                    *data->__statep = round_state;
                    state = state_of(data->__statep);
                    unsigned char *redo = buffer;
                    r = convert(state, ignore_errors, inptrp, inend, &redo, taken);
                    keep_state(data->__statep, state);
                }
                status = next;
            } else if (status == __GCONV_FULL_OUTPUT) {
                status = __GCONV_OK;  // the next step took it all: go on
            }
        }
        if (irreversible) *irreversible += r.substitutions;
        skipped |= r.skipped;
        if (outbufstart) *outbufstart = out;
        else if (last) data->__outbuf = out;
        if (status != __GCONV_OK) break;
    }
    ++data->__invocation_counter;
    if (!ignore_errors) return status;
    return report_skips(data->__statep, skipped, status, later_steps_counted);
}

// The step's call by the conversion round (or a reset), the caller's errno
// kept whatever the module sets. Out of line, with the step's own
// arguments, so that the step hands over to it by a jump.
__attribute__((noinline)) int convert_or_flush(struct __gconv_step *step,
                                               struct __gconv_step_data *data,
                                               const unsigned char **inptrp,
                                               const unsigned char *inend,
                                               unsigned char **outbufstart, size_t *irreversible,
                                               int do_flush, int consume_incomplete) {
    const int saved_errno = errno;
    const int status =
        do_flush ? flush(step, data, irreversible, do_flush, consume_incomplete)
                 : convert_stream(step, data, inptrp, inend, outbufstart, irreversible,
                                  consume_incomplete);
    errno = saved_errno;
    return status;
}

// Whether a call may begin by the plain road: the stream stands where its
// characters need no more than their rules (no skip left to report), and
// the output is the caller's buffer, so what the road converts is done.
bool takes_plain_road(const struct __gconv_step_data *data,
                      const unsigned char *const *outbufstart) {
    return !outbufstart && (data->__flags & __GCONV_IS_LAST) &&
           data->__statep->__count == direction::kPlainRoadState;
}

// The call's plain characters by the road in front of the conversion call,
// the cursors moved past them. Returns whether they were all of its input;
// what is left goes by convert_stream as a call of its own.
bool convert_plain_first(struct __gconv_step_data *data, const unsigned char **inptrp,
                         const unsigned char *inend) {
    const unsigned char *const in = *inptrp;
    unsigned char *const out = data->__outbuf;
    const direction::plain_progress p =
        direction::convert_plain(in, size_t(inend - in), out, size_t(data->__outbufend - out));
    *inptrp = in + p.read;
    data->__outbuf = out + p.written;
    return *inptrp == inend;
}

}  // namespace

extern "C" {

// Per conversion path, shared by every descriptor and thread: only the
// sizes of one character on either side are recorded.
__attribute__((visibility("default"))) int gconv_init(struct __gconv_step *step) {
    step->__min_needed_from = direction::kMinFrom;
    step->__max_needed_from = direction::kMaxFrom;
    step->__min_needed_to = direction::kMinTo;
    step->__max_needed_to = direction::kMaxTo;
    step->__stateful = 0;
    step->__data = nullptr;
    return __GCONV_OK;
}

__attribute__((visibility("default"))) void gconv_end(struct __gconv_step *) {}

// The step's call: a call the plain road takes to its end returns from
// here, without the frame of the conversion round; every other goes on
// from where that road stopped, as a call of its own.
__attribute__((visibility("default"))) int gconv(struct __gconv_step *step,
                                                 struct __gconv_step_data *data,
                                                 const unsigned char **inptrp,
                                                 const unsigned char *inend,
                                                 unsigned char **outbufstart,
                                                 size_t *irreversible, int do_flush,
                                                 int consume_incomplete) {
    if (!do_flush && takes_plain_road(data, outbufstart) &&
        convert_plain_first(data, inptrp, inend)) {
        ++data->__invocation_counter;
        return __GCONV_EMPTY_INPUT;
    }
    return convert_or_flush(step, data, inptrp, inend, outbufstart, irreversible, do_flush,
                            consume_incomplete);
}

}  // extern "C"
