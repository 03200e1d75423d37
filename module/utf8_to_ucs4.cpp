// utf8_to_ucs4.cpp - the UTF-8 to UCS-4 big-endian conversion module.
// Owns the conversion handle, the conversion loop (characters, maximal bad
// subparts and their treatments, look-alikes of escapes, the mark before a
// stream's first U+FEFF) and the module's ends of the shared services. A
// bulk kernel (kernels/) decodes the plain stretches in front of the loop.
// The contract is utf8_to_ucs4.h's.

#include "utf8_to_ucs4.h"

#include <algorithm>
#include <cerrno>

#include "common.h"
#include "escape_syntax.h"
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

// The stream's first output decides its mark, so the loop alone takes the
// input until something is written; from then on the kernel decodes the
// plain stretches and each sequence it refuses goes to convert_one.
fault convert_characters(stream &s, int flags, icv::decode_bulk_fn bulk) {
    while (!s.started && s.in < s.in_end) {
        const fault f = convert_one(s, flags);
        if (f != kDone) return f;
    }
    const unsigned stops = icv::escapes_are_written(flags) ? icv::kStopAtI | icv::kStopAtN : 0u;
    while (s.in < s.in_end) {
        const icv::decode_progress p = bulk(s.in, s.in_left(), s.out, s.room(), stops);
        s.in += p.read;
        s.out += p.written;
        const size_t stretch = p.read == 0 ? kScalarStretch : 1;
        for (size_t i = 0; i < stretch && s.in < s.in_end; ++i) {
            const fault f = convert_one(s, flags);
            if (f != kDone) return f;
        }
    }
    return kDone;
}

size_t decode_stream(icv::decode_bulk_fn bulk, int flags, int32_t &started, char **inbuf,
                     size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    const auto *in = reinterpret_cast<const unsigned char *>(*inbuf);
    auto *out = reinterpret_cast<unsigned char *>(*outbuf);
    stream s{in, in + *inbytesleft, out, out + *outbytesleft, 0, started};

    const fault f = convert_characters(s, flags, bulk);

    *inbuf = const_cast<char *>(reinterpret_cast<const char *>(s.in));
    *inbytesleft = s.in_left();
    *outbuf = reinterpret_cast<char *>(s.out);
    *outbytesleft = s.room();
    if (f == kDone) return s.substitutions;
    errno = kErrnoOf[f];
    return size_t(-1);
}

size_t convert_call(icv::decode_bulk_fn bulk, void *handle, char **inbuf, size_t *inbytesleft,
                    char **outbuf, size_t *outbytesleft) {
    auto *st = static_cast<utf8_to_ucs4_state *>(handle);
    if (!st) {
        errno = EBADF;
        return size_t(-1);
    }
    if (!inbuf || !*inbuf) {
        st->stream_started = 0;
        return 0;
    }
    return decode_stream(bulk, st->flags, st->stream_started, inbuf, inbytesleft, outbuf,
                         outbytesleft);
}

}  // namespace

static_assert(sizeof(utf8_to_ucs4_state) <= ICV_HANDLE_RECORD_MAX, "the one-shot call keeps a record on its stack");

extern "C" {

void *_icv_open_attr(int flags, void * /*reserved*/) {
    return icv_new_handle(sizeof(utf8_to_ucs4_state), flags);
}

size_t _icv_iconv(void *handle, char **inbuf, size_t *inbytesleft, char **outbuf,
                  size_t *outbytesleft) {
    return convert_call(icv::decode_best, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

int _icv_iconvctl(void *handle, int request, void *arg) {
    return icv_handle_control(handle, request, arg, 0);
}

size_t _icv_iconvstr(char *in_str, size_t *in_len, char *out_str, size_t *out_len, int flags) {
    return _icv_ciconvstr(in_str, in_len, out_str, out_len, flags, 1);
}

}  // extern "C"

namespace icv {

size_t decode_with_kernel(decode_bulk_fn bulk, void *handle, char **inbuf, size_t *inbytesleft,
                          char **outbuf, size_t *outbytesleft) {
    return convert_call(bulk, handle, inbuf, inbytesleft, outbuf, outbytesleft);
}

size_t decode_with_state(int flags, int32_t &started, char **inbuf, size_t *inbytesleft,
                         char **outbuf, size_t *outbytesleft) {
    return decode_stream(decode_best, flags, started, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv
