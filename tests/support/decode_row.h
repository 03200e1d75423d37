// decode_row.h - one row of a decoding table (input bytes, flag word,
// output room, and the UCS-4 bytes, result, errno and input consumption a
// call on a fresh handle must give), and spellings of the UCS-4 a decoder
// writes: characters, U+FFFD, and the "IL--XX" escape of each byte.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bytes.h"
#include "conversion_call.h"
#include "conversion_row.h"
#include "decoders.h"

namespace icv_test {

// A suite run on every decoder, each kernel included; one this processor
// cannot run is skipped, by name.
class decoder_test : public ::testing::TestWithParam<decoder> {
protected:
    void SetUp() override {
        if (!GetParam().runs) GTEST_SKIP() << GetParam().name << " needs instructions this processor lacks";
    }
};

// The parameters of such a suite.
inline auto every_decoder_param() { return ::testing::ValuesIn(every_decoder(true)); }

// A decoding row has the fields of any conversion row.
using decode_row = row;

inline call_outcome decode_fresh(const decoder &d, int flags, const bytes &input, size_t room) {
    void *h = d.open(flags, nullptr);
    const call_outcome o = convert_once(h, input, room, d.iconv);
    d.close(h);
    return o;
}

inline void check_row(const decoder &d, const decode_row &r) {
    SCOPED_TRACE(std::string(r.name) + " on " + d.name);
    expect_outcome(decode_fresh(d, r.flags, r.input, r.room), r);
}

// U+FFFD, `n` times, in UCS-4 big-endian.
inline bytes replacements(size_t n) {
    bytes b;
    for (size_t i = 0; i < n; ++i) append_unit(b, 0xFFFD, false);
    return b;
}

// The "IL--XX" escape of each byte, as UCS-4 big-endian characters.
inline bytes escapes(const bytes &raw) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : raw) text += std::string("IL--") + digits[c >> 4] + digits[c & 15];
    return ucs4(text);
}

inline bytes mark() { return be({0xFEFF}); }

}  // namespace icv_test
