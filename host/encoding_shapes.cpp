// encoding_shapes.cpp - the code units of each encoding the host knows.
// Owns the table of encodings and the two rules read from it: a buffer of
// a source holds back the longest tail that could begin an escape, and a
// call writes at most one escape's worth of target characters per input
// byte. The escape syntax itself is the module family's.

#include "encoding_shapes.h"

#include <stdint.h>
#include <string.h>

#include "module/escape_syntax.h"

struct encoding_shape {
    const char *canonical;  // the encoding's canonical name
    size_t unit;            // bytes of a code unit; an ASCII character is one unit
    bool either_order;      // units big- or little-endian as the stream's mark says
};

namespace {

// The encodings of every module the host knows. Each character of these
// sources is one unit wide; a source whose characters take several units
// needs a rule of its own for where one ends.
constexpr encoding_shape kEncodings[] = {
    {"UCS-4-BIG-ENDIAN", 4, true},
    {"UTF-8", 1, false},
};

// Any other encoding: byte-wide, escapes written in ASCII bytes.
constexpr encoding_shape kByteWide = {"", 1, false};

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
    if (!(flags & icv::kRestoreFlags)) return whole;
    for (size_t count = icv::kEscapeChars - 1; count > 0; --count) {
        const size_t tail = count * source->unit;
        if (tail <= whole && could_begin_restored_escape(*source, flags, buf + whole - tail, count))
            return whole - tail;
    }
    return whole;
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
