// encoding_shapes.cpp - the code units of each encoding the host knows.
// Owns the table of encodings and the rules read from it: a buffer of a
// source holds back a character it does not finish and the longest tail
// that could begin an escape, and a call writes at most one escape's worth
// of target characters per input byte. The escape syntax and the UTF-8
// sequence rules themselves are the module family's.

#include "encoding_shapes.h"

#include <stdint.h>
#include <string.h>

#include "module/escape_syntax.h"
#include "module/utf8_sequence.h"

struct encoding_shape {
    const char *canonical;  // the encoding's canonical name
    size_t unit;            // bytes of a code unit; an ASCII character is one unit
    bool either_order;      // units big- or little-endian as the stream's mark says
    // Bytes at the end of a buffer that begin a character it does not
    // finish, for a source whose characters take several units; else null.
    size_t (*partial_tail)(const unsigned char *buf, size_t length);
    // Whether the module from this source writes text that reads as an
    // escape with an escape of its first letter while escapes are the
    // treatment of illegal input: such a tail waits for the rest.
    bool escapes_look_alikes;
};

namespace {

// The start of a UTF-8 sequence that more bytes could still make legal.
size_t utf8_partial_tail(const unsigned char *buf, size_t length) {
    for (size_t tail = icv::kMaxUtf8Length - 1; tail > 0; --tail)
        if (tail <= length &&
            icv::read_utf8_sequence(buf + length - tail, tail).kind == icv::sequence_kind::incomplete)
            return tail;
    return 0;
}

// The encodings of every module the host knows.
constexpr encoding_shape kEncodings[] = {
    {"UCS-4-BIG-ENDIAN", 4, true, nullptr, false},
    {"UTF-8", 1, false, utf8_partial_tail, true},
};

// Any other encoding: byte-wide, escapes written in ASCII bytes.
constexpr encoding_shape kByteWide = {"", 1, false, nullptr, false};

bool could_begin_restored_escape(const encoding_shape &source, int flags,
                                 const unsigned char *p, size_t count) {
    for (const icv::escape_kind &kind : icv::kEscapeKinds) {
        if (!(flags & kind.restore_flag)) continue;
        if (icv::could_begin_escape(kind, p, count, source.unit, false)) return true;
        if (source.either_order && icv::could_begin_escape(kind, p, count, source.unit, true))
            return true;
    }
    return false;
}

// The longest tail of the `whole` bytes, shorter than an escape, that more
// input could make an escape the flag word restores or a look-alike the
// module escapes.
size_t escape_tail(const encoding_shape &source, int flags, const unsigned char *buf,
                   size_t whole) {
    const bool restores = (flags & icv::kRestoreFlags) != 0;
    const bool look_alikes = source.escapes_look_alikes && icv::escapes_are_written(flags);
    for (size_t count = icv::kEscapeChars - 1; count > 0 && (restores || look_alikes); --count) {
        const size_t tail = count * source.unit;
        if (tail > whole) continue;
        const unsigned char *p = buf + whole - tail;
        if ((restores && could_begin_restored_escape(source, flags, p, count)) ||
            (look_alikes && icv::could_begin_look_alike(p, count)))
            return tail;
    }
    return 0;
}

}  // namespace

extern "C" {

const encoding_shape *icv_encoding_shape(const char *canonical) {
    for (const encoding_shape &e : kEncodings)
        if (strcmp(e.canonical, canonical) == 0) return &e;
    return &kByteWide;
}

size_t icv_ready_bytes(const encoding_shape *source, int flags, const unsigned char *buf,
                       size_t length) {
    const size_t whole = length - length % source->unit;
    const size_t partial = source->partial_tail ? source->partial_tail(buf, whole) : 0;
    return whole - (partial ? partial : escape_tail(*source, flags, buf, whole));
}

// Per input byte a call writes at most one escape, six ASCII characters of
// the target, as an illegal character is written one escape per byte. All
// else writes less: U+FFFD for an incomplete character, a legal character
// at most six target units per byte it is read from, a restored escape one
// byte for six characters.
size_t icv_most_output(const encoding_shape *target, size_t length) {
    const size_t per_byte = icv::kEscapeChars * target->unit;
    return length > SIZE_MAX / per_byte ? SIZE_MAX : length * per_byte;
}

}  // extern "C"
