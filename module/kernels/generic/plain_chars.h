// plain_chars.h - the character-at-a-time tail every kernel shares: converts
// legal characters that are not stop candidates and fit the room, one by
// one, and stops at the first that is not.
#pragma once

#include "../../utf8_char.h"
#include "../bulk.h"

namespace icv {
namespace {

inline bool is_stop_candidate(uint32_t v, unsigned stops) {
    return ((stops & kStopAtI) && v == 'I') || ((stops & kStopAtN) && v == 'N');
}

inline bulk_progress convert_plain_chars(const unsigned char *in, size_t units,
                                         unsigned char *out, size_t room,
                                         bool little, unsigned stops) {
    size_t i = 0, written = 0;
    for (; i < units; ++i) {
        const uint32_t v = load_unit(in + i * kUnit, little);
        if (!is_legal_value(v) || is_stop_candidate(v, stops)) break;
        const size_t length = utf8_length(v);
        if (length > room - written) break;
        write_utf8(v, length, out + written);
        written += length;
    }
    return {i, written};
}

}  // namespace
}  // namespace icv
