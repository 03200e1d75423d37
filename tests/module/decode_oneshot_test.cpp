// One-shot decoding of a whole string: the cut at the first zero byte, the
// flags that survive, an incomplete sequence at the end taken as illegal,
// and what the caller's counts say afterwards; on every decoder.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decode_row.h"

namespace {

using namespace icv_test;

struct oneshot_row {
    const char *name;
    bytes input;
    int flags;
    size_t room;
    bytes expected;
    size_t result;
    int error;
    size_t in_len_after;
};

class DecodeOneShot : public decoder_test {};

void check(const decoder &d, const oneshot_row &r) {
    SCOPED_TRACE(r.name);
    bytes in = r.input;
    std::unique_ptr<unsigned char[]> out(new unsigned char[r.room + 1]);
    for (size_t i = 0; i <= r.room; ++i) out[i] = kCanary;
    size_t in_len = in.size(), out_len = r.room;
    errno = 0;
    const size_t result = d.iconvstr(reinterpret_cast<char *>(in.data()), &in_len,
                                     reinterpret_cast<char *>(out.get()), &out_len, r.flags);
    EXPECT_EQ(result, r.result);
    if (result == kFail) EXPECT_EQ(errno, r.error);
    EXPECT_EQ(in_len, r.in_len_after);
    ASSERT_LE(out_len, r.room);
    const size_t written = r.room - out_len;
    EXPECT_EQ(show(bytes(out.get(), out.get() + written)), show(r.expected));
    for (size_t i = written; i <= r.room; ++i) EXPECT_EQ(out[i], kCanary) << "byte " << i;
}

TEST_P(DecodeOneShot, Conversions) {
    const bytes a = be({0x41}), b = be({0x42});
    const oneshot_row rows[] = {
        {"stops at the zero byte", hex("41 00 42"), 0, 64, a, 0, 0, 2},
        {"passes it", hex("41 00 42"), ICV_PASS_NUL, 64, a + be({0}) + b, 0, 0, 0},
        {"zero byte first", hex("00 41"), 0, 64, {}, 0, 0, 2},
        {"empty", {}, 0, 64, {}, 0, 0, 0},
        {"incomplete at the end is illegal", hex("41 C3"), 0, 64, a, kFail, EILSEQ, 1},
        {"and substituted, counted", hex("41 E2 82"), ICV_SUBST_INVALID, 64, a + replacements(1), 1,
         0, 0},
        {"the zero byte ends the string first", hex("41 E2 82 00 42"), 0, 64, a, kFail, EILSEQ, 4},
        {"and the sequence before it is substituted", hex("41 E2 82 00 42"), ICV_SUBST_INVALID, 64,
         a + replacements(1), 1, 0, 2},
        {"bad subparts then the end", hex("FF E0 80 F0 9F"), ICV_SUBST_INVALID, 64,
         replacements(4), 4, 0, 0},
        {"illegal fails", hex("41 FF 42"), 0, 64, a, kFail, EILSEQ, 2},
        {"drop does not survive", hex("41 FF 42"), ICV_ILLEGAL_DROP, 64, a, kFail, EILSEQ, 2},
        {"nor escapes", hex("41 FF 42"), ICV_ILLEGAL_HEX, 64, a, kFail, EILSEQ, 2},
        {"so look-alikes are text", ascii("IL--41"), ICV_ILLEGAL_HEX, 64, ucs4("IL--41"), 0, 0, 0},
        {"every call a new stream: U+FEFF gets its mark", hex("EF BB BF 41"), 0, 64,
         mark() + mark() + a, 0, 0, 0},
        {"too little room", hex("41 42"), 0, 7, a, kFail, E2BIG, 1},
        {"U+FEFF alone gets its mark", hex("EF BB BF"), 0, 64, mark() + mark(), 0, 0, 0},
        {"after a byte of text none", hex("41 EF BB BF"), 0, 64, a + mark(), 0, 0, 0},
        {"nor after a group of text", hex("41 42 41 42 EF BB BF"), 0, 64, a + b + a + b + mark(), 0, 0, 0},
        {"a bad byte after a sequence, substituted", hex("C3 A9 FF 42"), ICV_SUBST_INVALID, 64,
         be({0xE9}) + replacements(1) + b, 1, 0, 0},
    };
    for (const oneshot_row &r : rows) check(GetParam(), r);
}

// Strings long enough for a kernel, and for the search of their zero byte
// to leave the short strings' road (256 bytes).
TEST_P(DecodeOneShot, LongStrings) {
    const std::string a70(70, 'A'), a300(300, 'A');
    const bytes feff = hex("EF BB BF");
    const oneshot_row rows[] = {
        {"U+FEFF first gets its mark", feff + ascii(a70), 0, 512, mark() + mark() + ucs4(a70), 0, 0,
         0},
        {"and after 300 bytes of text none", ascii(a300) + feff, 0, 2048, ucs4(a300) + mark(), 0, 0,
         0},
        {"cut at the zero byte", ascii(a70) + hex("00 42"), 0, 512, ucs4(a70), 0, 0, 2},
        {"cut at the zero byte after 300", ascii(a300) + hex("00 42"), 0, 2048, ucs4(a300), 0, 0, 2},
        {"passed after 300", ascii(a300) + hex("00 42"), ICV_PASS_NUL, 2048,
         ucs4(a300) + be({0, 0x42}), 0, 0, 0},
        {"incomplete end after 300 is illegal", ascii(a300) + hex("E2 82"), 0, 2048, ucs4(a300),
         kFail, EILSEQ, 2},
        {"substituted after 300", ascii(a300) + hex("E2 82"), ICV_SUBST_INVALID, 2048,
         ucs4(a300) + replacements(1), 1, 0, 0},
        {"too little room after 70", ascii(a70), 0, 4 * 69 + 3, ucs4(std::string(69, 'A')), kFail,
         E2BIG, 1},
    };
    for (const oneshot_row &r : rows) check(GetParam(), r);
}

// The zero byte at every place that the search's steps (words and blocks
// that overlap below 16 bytes and after the last whole block, 16 and 64
// bytes at a time, a byte at a time in a block that holds one, the
// library's search from 256 bytes) could miss or find too early: every
// place of a string up to 50 bytes long.
TEST_P(DecodeOneShot, TheCutLandsAtTheFirstZeroByteWhateverTheLength) {
    const size_t lengths[] = {1,  2,  3,  4,  5,  7,  8,   9,   15,  16,  17,  23,  24,  31,  32,  33,
                              47, 48, 49, 50, 63, 64, 65, 79, 80, 81, 127, 128, 129, 255, 256, 257, 300};
    for (size_t length : lengths) {
        std::vector<size_t> places = {0, 1, length / 2, length - 1, length};  // length: none
        if (length <= 50) {
            places.clear();
            for (size_t at = 0; at <= length; ++at) places.push_back(at);
        }
        for (size_t at : places) {
            SCOPED_TRACE("zero byte at " + std::to_string(at) + " of " + std::to_string(length));
            bytes in = ascii(std::string(length, 'A'));
            if (at < length) in[at] = 0;
            if (at + 1 < length) in[at + 1] = 0;  // the second zero is not the cut
            const oneshot_row r{"", in, 0, 4 * length, ucs4(std::string(at, 'A')), 0, 0,
                                length - std::min(at, length)};
            check(GetParam(), r);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, DecodeOneShot, every_decoder_param(),
                         [](const auto &info) { return info.param.name; });

}  // namespace
