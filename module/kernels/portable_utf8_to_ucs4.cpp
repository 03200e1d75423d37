// portable_utf8_to_ucs4.cpp - the decoding kernel for any processor: plain
// C++, eight ASCII bytes a step, and one sequence at a time, read by the
// loop's own rules, in between.

#include <cstring>

#include "decode_bulk.h"
#include "utf8_sequence.h"

namespace icv {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080u;

// Whether any of the eight bytes of `w` is `byte` (ASCII).
bool holds_byte(uint64_t w, unsigned char byte) {
    const uint64_t x = w ^ (0x0101010101010101u * byte);
    return ((x - 0x0101010101010101u) & ~x & kHighBits) != 0;
}

bool holds_stop(uint64_t w, unsigned stops) {
    return ((stops & kStopAtI) && holds_byte(w, 'I')) || ((stops & kStopAtN) && holds_byte(w, 'N'));
}

bool is_stop(unsigned char b, unsigned stops) {
    return ((stops & kStopAtI) && b == 'I') || ((stops & kStopAtN) && b == 'N');
}

}  // namespace

decode_progress decode_portable(const unsigned char *in, size_t length, unsigned char *out,
                                size_t room, unsigned stops) {
    constexpr size_t kGroup = 8;
    size_t i = 0, o = 0;
    for (;;) {
        while (length - i >= kGroup && room - o >= kGroup * kUnit) {
            uint64_t w;
            memcpy(&w, in + i, kGroup);
            if ((w & kHighBits) != 0 || (stops && holds_stop(w, stops))) break;
            for (size_t k = 0; k < kGroup; ++k) store_unit_be(in[i + k], out + o + k * kUnit);
            i += kGroup;
            o += kGroup * kUnit;
        }
        if (i == length || room - o < kUnit || is_stop(in[i], stops)) break;
        const utf8_sequence q = read_utf8_sequence(in + i, length - i);
        if (q.kind != sequence_kind::legal) break;
        store_unit_be(q.value, out + o);
        i += q.length;
        o += kUnit;
    }
    return {i, o};
}

}  // namespace icv
