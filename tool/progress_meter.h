// progress_meter.h - the --progress line on stderr: bytes read so far,
// percent of the total when every input's size is known, and the rate.
#pragma once

#include <cstdint>

namespace icvconv {

struct progress_style;

class progress_meter {
public:
    // `total` 0: size unknown, no percent shown. A disabled meter is silent.
    progress_meter(bool enabled, uint64_t total);
    void advance(uint64_t bytes);  // draws again when its style's interval has passed
    void finish();                 // the final figures, on a line of their own
    void end_line();               // ends a line drawn in place, so a message starts afresh

private:
    bool enabled_;
    const progress_style *style_;
    uint64_t total_;
    uint64_t done_ = 0;
    double start_;
    double last_draw_;
    bool drawn_ = false;  // something was drawn since the last end of line

    void draw(double now);
};

}  // namespace icvconv
