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
    unsigned char at[4] = {};    // the input bytes from that offset, `at_count` of them:
    unsigned at_count = 0;       // shown in the message, the tool does not decode them
    uint64_t substitutions = 0;  // U+FFFD written for this input
};

class stream_converter {
public:
    // Reads `buffer_size` bytes at a time and converts them through `cd`.
    stream_converter(icv_t cd, size_t buffer_size);

    // The output buffer `out` must have: room for everything one call can
    // write, so that no call stops short and every call reports its
    // substitutions.
    size_t output_room() const;

    // Converts everything `fd` gives as a new stream into `out`. Output up
    // to a failing character is in `out`. A read error throws an
    // input_failure, a write error a failure.
    stream_result convert(int fd, const char *name, output_sink &out, progress_meter &meter);

private:
    bool treats_illegal() const;
    size_t convert_as_whole(char **in, size_t *left, char **out, size_t *room);

    icv_t cd_;
    size_t read_size_;
    std::vector<char> buffer_;  // carried bytes, then one read
};

}  // namespace icvconv
