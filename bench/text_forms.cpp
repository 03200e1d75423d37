// text_forms.cpp - where a character starts in UCS-4 and in UTF-8, and the
// calls along an input cut at those places.

#include "text_forms.h"

#include <algorithm>

namespace icv_bench {
namespace {

bool starts_ucs4_character(const unsigned char *, size_t at) { return at % 4 == 0; }

// Anything but a continuation byte, 10xxxxxx.
bool starts_utf8_character(const unsigned char *bytes, size_t at) { return (bytes[at] & 0xC0) != 0x80; }

// Returns 0 when the input runs out before n characters, which makes the caller stop. In the UTF-8
// bytes 41 E2 82 AC from 0, n = 2 gives 4 and n = 3 gives 0.
size_t characters_end(const text_form &form, const unsigned char *bytes, size_t size, size_t at, size_t n) {
    for (; n > 0 && at < size; --n)
        do ++at;
        while (at < size && !form.starts_character(bytes, at));
    return n == 0 ? at : 0;
}

}  // namespace

const text_form kUcs4Form = {"UCS-4", &corpus::ucs4be, 4, starts_ucs4_character};
const text_form kUtf8Form = {"UTF-8", &corpus::utf8, 0, starts_utf8_character};

size_t whole_characters_end(const text_form &form, const unsigned char *bytes, size_t size, size_t at,
                            size_t most) {
    // Backs out of a character the limit would split, down to `at` when not even one fits. The
    // input's end counts as a boundary, as no byte stands there to test.
    size_t end = std::min(size, at + most);
    while (end > at && end < size && !form.starts_character(bytes, end)) --end;
    return end;
}

std::vector<uint32_t> call_offsets(const text_form &form, const std::vector<unsigned char> &input, call_cut cut) {
    std::vector<uint32_t> offsets = {0};
    // The loop would drop an input shorter than a byte cut as a tail.
    if (cut.count >= input.size() && !cut.in_characters) return {0, uint32_t(input.size())};
    for (size_t at = 0;;) {
        const size_t end = cut.in_characters ? characters_end(form, input.data(), input.size(), at, cut.count)
                                             : whole_characters_end(form, input.data(), input.size(), at, cut.count);
        // In UCS-4, 20 bytes cut at 8 give 0, 8, 16; the 4-byte tail is left out.
        if (end <= at || (!cut.in_characters && end - at < cut.count && end == input.size())) break;
        offsets.push_back(uint32_t(end));
        at = end;
    }
    return offsets;
}

}  // namespace icv_bench
