// The branch-free lean step and the step of four three-byte forms against
// the sequence reader that decides every error: every lead and second
// byte, later bytes at and past the edges of the continuation range, in
// whole input and in input cut after 2 to 4.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "utf8_plain_road.h"
#include "utf8_sequence.h"

namespace {

// The bytes that stand third and fourth: continuations at both ends and
// the middle of their range, and bytes that continue nothing.
constexpr unsigned char kLaterBytes[] = {0x00, 0x41, 0x7F, 0x80, 0x9F, 0xA0, 0xBE, 0xBF, 0xC0, 0xE0, 0xFF};

// What the step must say of the `avail` bytes at `p`: the length of a legal
// sequence of one to four bytes that starts there, else 0.
size_t expected_length(const unsigned char *p, size_t avail, uint32_t &value) {
    const icv::utf8_sequence q = icv::read_utf8_sequence(p, avail);
    value = q.value;
    return q.kind == icv::sequence_kind::legal && q.length <= icv::kLeanSequenceMost ? q.length : 0;
}

void expect_step_agrees(const unsigned char *p, size_t avail, uint32_t w) {
    uint32_t want_value = 0, value = 0;
    const size_t want = expected_length(p, avail, want_value);
    const size_t got = icv::lean_step(w, value);
    ASSERT_EQ(got, want) << std::hex << "bytes " << unsigned(p[0]) << ' ' << unsigned(p[1]) << ' '
                         << unsigned(p[2]) << ' ' << unsigned(p[3]) << ", " << avail << " of them";
    if (want != 0) ASSERT_EQ(value, want_value) << std::hex << "lead " << unsigned(p[0]);
}

TEST(DecodeLeanStep, TakesExactlyTheLegalSequencesOfUpToFourBytes) {
    for (unsigned lead = 0; lead < 256; ++lead)
        for (unsigned second = 0; second < 256; ++second)
            for (unsigned char third : kLaterBytes)
                for (unsigned char fourth : kLaterBytes) {
                    const unsigned char p[4] = {static_cast<unsigned char>(lead),
                                                static_cast<unsigned char>(second), third, fourth};
                    expect_step_agrees(p, 4, icv::first_four_bytes(p));
                }
}

TEST(DecodeLeanStep, InputCutShortReadsAsZerosPastItsEnd) {
    for (unsigned lead = 0; lead < 256; ++lead)
        for (unsigned second = 0; second < 256; ++second)
            for (unsigned char third : kLaterBytes)
                for (size_t length = 2; length <= 4; ++length) {
                    unsigned char p[4] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(second),
                                          third, 0xBF};
                    const uint32_t w = icv::bytes_of_short_input(p, length);
                    for (size_t k = length; k < 4; ++k) p[k] = 0;
                    ASSERT_EQ(w, icv::first_four_bytes(p)) << "length " << length;
                    expect_step_agrees(p, length, w);
                }
}

// Each three-byte lead with every second byte and third bytes at and past
// the edges of their range, at each of the four places among ideographs:
// the four are taken, with the reader's values, exactly when all are legal.
TEST(DecodeLeanStep, FourThreeByteFormsGoTogetherOnlyWhenAllAreLegal) {
    constexpr unsigned char kIdeograph[] = {0xE4, 0xB8, 0x80};  // U+4E00
    for (unsigned lead = 0xE0; lead <= 0xEF; ++lead)
        for (unsigned second = 0; second < 256; ++second)
            for (unsigned char third : kLaterBytes)
                for (size_t place = 0; place < 4; ++place) {
                    unsigned char in[icv::kQuad];
                    for (size_t k = 0; k < 4; ++k) memcpy(in + 3 * k, kIdeograph, sizeof kIdeograph);
                    in[3 * place] = static_cast<unsigned char>(lead);
                    in[3 * place + 1] = static_cast<unsigned char>(second);
                    in[3 * place + 2] = third;
                    const icv::utf8_sequence q = icv::read_utf8_sequence(in + 3 * place, 3);
                    const bool legal = q.kind == icv::sequence_kind::legal && q.length == 3;
                    unsigned char out[4 * icv::kUnit] = {};
                    icv::lean_cursor c{in, out};
                    const bool taken = icv::take_three_quad(c);
                    ASSERT_EQ(taken, icv::kQuadSteps && legal)
                        << std::hex << "bytes " << lead << ' ' << second << ' ' << unsigned(third) << " at "
                        << place;
                    ASSERT_EQ(c.p, taken ? in + icv::kQuad : in);
                    ASSERT_EQ(c.o, taken ? out + sizeof out : out);
                    for (size_t k = 0; taken && k < 4; ++k) {
                        const uint32_t want = k == place ? q.value : 0x4E00;
                        const uint32_t got = uint32_t(out[4 * k]) << 24 | uint32_t(out[4 * k + 1]) << 16 |
                                             uint32_t(out[4 * k + 2]) << 8 | out[4 * k + 3];
                        ASSERT_EQ(got, want) << std::hex << "lead " << lead << " second " << second;
                    }
                }
}

}  // namespace
