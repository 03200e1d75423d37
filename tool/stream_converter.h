// stream_converter.h - converting one input stream through an open
// conversion with a fixed read buffer, whatever the size of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "icv/icv.h"

namespace icvconv {

class output_sink;
class progress_meter;

struct stream_result {
    enum kind { converted, illegal, incomplete } outcome = converted;
    uint64_t offset = 0;         // byte offset of the failing character in this input
    uint32_t value = 0;          // the illegal character's value
    uint64_t substitutions = 0;  // U+FFFD written for this input
};

class stream_converter {
public:
    // `restores_escapes`: the flag word asks for escapes to be restored, so
    // a piece at a buffer edge that could begin one waits for more input.
    stream_converter(icv_t cd, size_t buffer_size, bool restores_escapes);

    // The output buffer `out` must have for a converter of `buffer_size`:
    // room for everything one call can write, so that no call stops short
    // and every call reports its substitutions.
    static size_t output_room(size_t buffer_size);

    // Converts everything `fd` gives as a new stream into `out`. Output up
    // to a failing character is in `out`. A read error throws an
    // input_failure, a write error a failure.
    stream_result convert(int fd, const char *name, output_sink &out, progress_meter &meter);

private:
    icv_t cd_;
    size_t read_size_;
    bool restores_escapes_;
    std::vector<char> buffer_;  // carried bytes, then one read

    size_t ready_length(size_t held) const;
};

}  // namespace icvconv
