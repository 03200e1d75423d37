// source_edges.cpp - where a buffer of a source encoding may be cut.
// Owns the table of source encodings (character width, whether a stream's
// byte order is its own) and the rule that holds back the longest tail
// that could begin an escape; the escape syntax is the module family's.

#include "source_edges.h"

#include <string.h>

#include "module/escape_syntax.h"

struct source_shape {
    const char *canonical;  // the encoding's canonical name
    size_t width;           // bytes of every character
    bool either_order;      // big- or little-endian as the stream's mark says
};

namespace {

// The source of every module the host knows. A source whose characters
// vary in width needs a rule of its own for where one ends.
constexpr source_shape kSources[] = {
    {"UCS-4-BIG-ENDIAN", 4, true},
};

// Any other source: byte-wide, its escapes written in ASCII bytes.
constexpr source_shape kByteWide = {"", 1, false};

bool could_begin_restored_escape(const source_shape &source, int flags, const unsigned char *p,
                                 size_t count) {
    for (const icv::escape_kind &kind : icv::kEscapeKinds) {
        if (!(flags & kind.restore_flag)) continue;
        if (icv::could_begin_escape(kind, p, count, source.width, false)) return true;
        if (source.either_order && icv::could_begin_escape(kind, p, count, source.width, true))
            return true;
    }
    return false;
}

}  // namespace

extern "C" {

const source_shape *icv_source_shape(const char *canonical) {
    for (const source_shape &s : kSources)
        if (strcmp(s.canonical, canonical) == 0) return &s;
    return &kByteWide;
}

size_t icv_ready_bytes(const source_shape *source, int flags, const unsigned char *buf,
                       size_t length) {
    const size_t whole = length - length % source->width;
    if (!(flags & icv::kRestoreFlags)) return whole;
    for (size_t count = icv::kEscapeChars - 1; count > 0; --count) {
        const size_t tail = count * source->width;
        if (tail <= whole && could_begin_restored_escape(*source, flags, buf + whole - tail, count))
            return whole - tail;
    }
    return whole;
}

}  // extern "C"
