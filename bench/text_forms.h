// text_forms.h - the two forms the corpora are held in, UCS-4 big-endian
// and UTF-8, and where a call may end in each: only where a character
// starts, so that every call a converter is given holds whole characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "corpora.h"

namespace icv_bench {

struct text_form {
    const char *name;                           // for the tables: "GB/s of <name> input"
    std::vector<unsigned char> corpus::*bytes;  // the corpus in this form
    size_t width;                               // bytes a character takes; 0 when it varies
    bool (*starts_character)(const unsigned char *bytes, size_t at);
};

extern const text_form kUcs4Form, kUtf8Form;

// A call's worth of a corpus: N characters, or as many whole characters as
// fit in N bytes.
struct call_cut {
    size_t count;
    bool in_characters;
};

// The end of the longest run of whole characters from `at` that is at most
// `most` bytes long; `size` is the end of the input.
size_t whole_characters_end(const text_form &form, const unsigned char *bytes, size_t size, size_t at,
                            size_t most);

// Where the calls along the input start, one after the other from its
// start, each cut as `cut` says, then where the last whole one ends; a cut
// larger than the input gives one call over all of it.
std::vector<uint32_t> call_offsets(const text_form &form, const std::vector<unsigned char> &input, call_cut cut);

}  // namespace icv_bench
