// progress_meter.h - the --progress line on stderr: bytes read so far,
// percent of the total when every input's size is known, and the rate.
#pragma once

#include <cstdint>

namespace icvconv {

class progress_meter {
public:
    // `total` 0: size unknown, no percent shown. A disabled meter is silent.
    progress_meter(bool enabled, uint64_t total);
    void advance(uint64_t bytes);  // redraws at most a few times a second
    void finish();                 // the final line, ended with a newline

private:
    bool enabled_;
    uint64_t total_;
    uint64_t done_ = 0;
    double start_;
    double last_draw_;

    void draw(double now);
};

}  // namespace icvconv
