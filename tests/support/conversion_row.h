// conversion_row.h - one row of a conversion table: input bytes, flag word
// and output room, with the bytes, result, errno and input consumption the
// call must give on a fresh handle.
#pragma once

#include <gtest/gtest.h>

#include "bytes.h"
#include "conversion_call.h"

namespace icv_test {

struct row {
    const char *name;
    bytes input;
    int flags;
    size_t room;
    bytes expected;
    size_t result;
    int error;
    size_t consumed;
};

// What a call gave against what the row expects of it.
inline void expect_outcome(const call_outcome &o, const row &r) {
    EXPECT_EQ(show(o.written), show(r.expected));
    EXPECT_EQ(o.result, r.result);
    EXPECT_EQ(o.error, r.error);
    EXPECT_EQ(o.consumed, r.consumed);
    EXPECT_TRUE(o.counts_agree);
    EXPECT_TRUE(o.tail_untouched);
}

inline void check(const row &r) {
    SCOPED_TRACE(r.name);
    expect_outcome(convert_fresh(r.flags, r.input, r.room), r);
}

}  // namespace icv_test
