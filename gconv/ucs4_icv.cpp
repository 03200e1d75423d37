// ucs4_icv.cpp - the bridge that lets the C library's own iconv(3) and
// iconv(1) use this module: one conversion step from UCS-4-ICV to the
// framework's UTF-8, whose converting work is done by the module's
// conversion call. The step keeps nothing per stream in its shared step
// record; a stream's byte order, and whether a character it skipped under
// //IGNORE is still unreported, live in the descriptor's __mbstate_t.

#include <gconv.h>

#include <cerrno>
#include <cstring>

#include "icv/icv_flags.h"
#include "ucs_to_utf8.h"

namespace {

using icv::stream_order;

// The stream state as stored in __mbstate_t.__count: the module's stream
// order in the low bits, and a bit for a skip that no call has reported
// yet. Zero, an unsettled order, is the state the framework gives a new
// descriptor and a reset.
enum stream_state : int {
    kByteOrderBits = 3,
    kSkipUnreported = 4,
};
static_assert(icv::kOrderUnsettled == 0 && int(icv::kOrderLittleEndian) <= int(kByteOrderBits),
              "every stream order fits the low bits, and zero is unsettled");

// Every character of the input is four bytes wide, an illegal one too.
constexpr size_t kCharWidth = 4;

stream_order order_of(const __mbstate_t *st) {
    return static_cast<stream_order>(st->__count & kByteOrderBits);
}

void keep_order(__mbstate_t *st, stream_order order) {
    st->__count = (st->__count & ~kByteOrderBits) | order;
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

// Whether the module refuses the character at `unit` in a stream settled
// at `order`. Each character is judged alone, so one call on it alone tells.
bool is_illegal(stream_order order, char *unit) {
    char scratch[8];
    char *ip = unit, *op = scratch;
    size_t in_left = kCharWidth, out_left = sizeof scratch;
    return icv::convert_with_order(0, order, &ip, &in_left, &op, &out_left) == size_t(-1) &&
           errno == EILSEQ;
}

// Where the input stands just after the last character converted, in a
// round that dropped illegal characters from `first_skip` on and stopped
// at `stop`: before `stop`, back over the illegal characters dropped after
// that last one.
char *after_last_converted(stream_order order, char *first_skip, char *stop) {
    while (size_t(stop - first_skip) >= kCharWidth && is_illegal(order, stop - kCharWidth))
        stop -= kCharWidth;
    return stop;
}

// The rest of a round under //IGNORE once the module refused a character
// at `ip`: illegal characters are dropped for the rest of the round, so
// that the round can tell whether input was lost; when the round then
// stops for want of room, the input cursor goes back to just after the
// last character converted, so that characters dropped after it are left,
// with their report, to the call that converts what follows them (as the
// framework's own decoders stop before them). Returns the module's result;
// `skipped` tells whether input was dropped. Out of line: most rounds
// never get here.
__attribute__((noinline)) size_t convert_dropping(stream_order &order, char *&ip, size_t &in_left,
                                                  char *&op, size_t &out_left, bool &skipped) {
    char *const first_skip = ip;
    const size_t n = icv::convert_with_order(ICV_ILLEGAL_DROP, order, &ip, &in_left, &op, &out_left);
    skipped = true;
    if (n == size_t(-1) && errno == E2BIG) {
        ip = after_last_converted(order, first_skip, ip);
        skipped = ip != first_skip;
        errno = E2BIG;
    }
    return n;
}

// Converts [*in, in_end) into [*out, out_end) with the descriptor's stream
// state, moving *in and *out over what was done.
inline __attribute__((always_inline)) round_result
convert_round(struct __gconv_step_data *data, bool ignore_errors, const unsigned char **in,
              const unsigned char *in_end, unsigned char **out, const unsigned char *out_end) {
    stream_order order = order_of(data->__statep);
    char *ip = const_cast<char *>(reinterpret_cast<const char *>(*in));
    char *op = reinterpret_cast<char *>(*out);
    size_t in_left = size_t(in_end - *in);
    size_t out_left = size_t(out_end - *out);
    size_t n = icv::convert_with_order(0, order, &ip, &in_left, &op, &out_left);
    bool skipped = false;
    if (n == size_t(-1) && ignore_errors && errno == EILSEQ)
        n = convert_dropping(order, ip, in_left, op, out_left, skipped);
    keep_order(data->__statep, order);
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

// Counts the call and, under //IGNORE, reports its skips.
int end_call(struct __gconv_step_data *data, bool ignore_errors, bool skipped, int status,
             bool later_steps_counted) {
    ++data->__invocation_counter;
    if (!ignore_errors) return status;
    return report_skips(data->__statep, skipped, status, later_steps_counted);
}

// Into the caller's buffer, or as the last step into the framework's: one
// round straight into the output, the whole of an iconv(3) call from this
// charset to UTF-8.
int convert_to_output(struct __gconv_step_data *data, const unsigned char **inptrp,
                      const unsigned char *inend, unsigned char **outbufstart,
                      size_t *irreversible) {
    const bool ignore_errors = data->__flags & __GCONV_IGNORE_ERRORS;
    unsigned char *out = outbufstart ? *outbufstart : data->__outbuf;
    const round_result r = convert_round(data, ignore_errors, inptrp, inend, &out, data->__outbufend);
    if (irreversible) *irreversible += r.substitutions;
    if (outbufstart) *outbufstart = out;
    else data->__outbuf = out;
    return end_call(data, ignore_errors, r.skipped, r.status, false);
}

// With steps after this one: converts as much input as the output allows
// into this step's buffer, handed to the next step after each round. When
// the next step takes less than the round wrote, the round is done again
// from its starting state with the output ending where the next step
// stopped, so the input cursor matches what was really consumed. Out of
// line, so that the call straight into the output does not pay for it.
__attribute__((noinline)) int convert_through_next(struct __gconv_step *step,
                                                   struct __gconv_step_data *data,
                                                   const unsigned char **inptrp,
                                                   const unsigned char *inend,
                                                   size_t *irreversible, int consume_incomplete) {
    const bool ignore_errors = data->__flags & __GCONV_IGNORE_ERRORS;
    unsigned char *const buffer = data->__outbuf;
    bool skipped = false;
    bool later_steps_counted = false;
    int status;
    for (;;) {
        const unsigned char *const round_in = *inptrp;
        const __mbstate_t round_state = *data->__statep;
        unsigned char *out = buffer;
        round_result r = convert_round(data, ignore_errors, inptrp, inend, &out, data->__outbufend);
        status = r.status;

        if (out != buffer) {
            const unsigned char *taken = buffer;
            const size_t count_before = irreversible ? *irreversible : 0;
            const int next = call_next(step, data, &taken, out, irreversible, 0,
                                       consume_incomplete);
            later_steps_counted |= irreversible && *irreversible != count_before;
            if (next != __GCONV_EMPTY_INPUT) {
                if (taken != out) {
                    *inptrp = round_in;
                    *data->__statep = round_state;
                    unsigned char *redo = buffer;
                    r = convert_round(data, ignore_errors, inptrp, inend, &redo, taken);
                }
                status = next;
            } else if (status == __GCONV_FULL_OUTPUT) {
                status = __GCONV_OK;  // the next step took it all: go on
            }
        }
        if (irreversible) *irreversible += r.substitutions;
        skipped |= r.skipped;
        if (status != __GCONV_OK) break;
    }
    return end_call(data, ignore_errors, skipped, status, later_steps_counted);
}

// A partial character at the end is never kept in the state: it is
// reported as incomplete and the caller offers its bytes again
// (consume_incomplete serves only locale charsets, which this one never is).
int convert_stream(struct __gconv_step *step, struct __gconv_step_data *data,
                   const unsigned char **inptrp, const unsigned char *inend,
                   unsigned char **outbufstart, size_t *irreversible,
                   int consume_incomplete) {
    if (outbufstart || (data->__flags & __GCONV_IS_LAST))
        return convert_to_output(data, inptrp, inend, outbufstart, irreversible);
    return convert_through_next(step, data, inptrp, inend, irreversible, consume_incomplete);
}

}  // namespace

extern "C" {

// Per conversion path, shared by every descriptor and thread: only the
// sizes of one character on either side are recorded.
__attribute__((visibility("default"))) int gconv_init(struct __gconv_step *step) {
    step->__min_needed_from = 4;
    step->__max_needed_from = 4;
    step->__min_needed_to = 1;
    step->__max_needed_to = 6;
    step->__stateful = 0;
    step->__data = nullptr;
    return __GCONV_OK;
}

__attribute__((visibility("default"))) void gconv_end(struct __gconv_step *) {}

__attribute__((visibility("default"))) int gconv(struct __gconv_step *step,
                                                 struct __gconv_step_data *data,
                                                 const unsigned char **inptrp,
                                                 const unsigned char *inend,
                                                 unsigned char **outbufstart,
                                                 size_t *irreversible, int do_flush,
                                                 int consume_incomplete) {
    const int saved_errno = errno;
    const int status =
        do_flush ? flush(step, data, irreversible, do_flush, consume_incomplete)
                 : convert_stream(step, data, inptrp, inend, outbufstart, irreversible,
                                  consume_incomplete);
    errno = saved_errno;
    return status;
}

}  // extern "C"
