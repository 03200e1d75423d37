// Each decoding kernel on text of one- and four-byte sequences alone, the
// text its valid runs decode eight bytes a step at fixed strides: against
// the plain reference decoder on exact allocations, every mix of the two
// lengths at every phase of a step, a refusal or another length at every
// byte of the first chunks, the input ending at every byte, and every room
// near the output's end.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_kernel_call.h"

namespace {

using icv_test::bytes;
using icv_test::every_decoding_kernel;
using icv_test::hex;
using icv_test::with_at;

// Pictographs among spaces (the benchmark's kind), and ASCII among the
// edges of the four-byte leads' ranges.
const std::vector<bytes> kOneFourTexts = {
    hex("F0 9F 98 80 20 F0 9F 8C B0 F0 9F 99 8F 20 20"),
    hex("41 F0 90 80 80 F7 BF BF BF 00 F4 90 80 80 7F F1 80 80 80 F0 9F BF BF"),
};

struct DecodeOneFour : icv_test::DecodeKernelCall {};

// Every mix of seven characters of one and four bytes, closed by a four-
// byte one, behind each phase of ASCII: steps see every pattern of leads
// and start at every byte of a sequence, across chunk edges and cuts.
TEST_P(DecodeOneFour, EveryMixOfOneAndFourBytesAtEveryPhase) {
    check_every_mix({hex("7A"), hex("F0 9F 98 80"), hex("F7 BF BF BF")}, 7, hex("F1 80 80 80"), 8,
                    [](size_t phase) { return 260 + 5 * phase; });
}

// At every byte of the first chunks: the ways a four-byte form is not
// legal (overlong, cut short, a continuation too many or alone, leads of
// nothing), a stop, and the other legal lengths, which the text's kind
// does not hold.
TEST_P(DecodeOneFour, RefusalsAndOtherLengthsAtEveryByte) {
    const std::vector<bytes> cases = {
        hex("F0 8F BF BF"), hex("F0 80 80 80"), hex("F0 9F 98 20"), hex("F0 9F 20"), hex("F0 20"),
        hex("F0 9F 98 80 80"), hex("80"), hex("BF"), hex("FE"), hex("FF"), hex("C0 80"), hex("F8 87 BF BF BF"),
        hex("49"), hex("C3 A9"), hex("E4 B8 AD"), hex("EF BF BE"), hex("F8 88 80 80 80"), hex("FD BF BF BF BF BF"),
    };
    for (size_t t = 0; t < kOneFourTexts.size(); ++t)
        for (const bytes &x : cases)
            for (size_t at = 0; at < 200; ++at) {
                const bytes in = with_at(kOneFourTexts[t], at, x, 420);
                check(in, 4 * in.size(), icv::kStopAtI,
                      "text " + std::to_string(t) + ", " + icv_test::show(x) + " after " + std::to_string(at));
            }
}

// The input ends at every byte of a few chunks, and the room at every
// unit near the whole output and around what whole chunks need.
TEST_P(DecodeOneFour, InputEndingAtEveryByteAndEveryRoom) {
    for (size_t t = 0; t < kOneFourTexts.size(); ++t) {
        const bytes whole = with_at(kOneFourTexts[t], 700, {}, 0);
        for (size_t length = 0; length <= whole.size(); ++length) {
            const bytes in(whole.begin(), whole.begin() + long(length));
            check(in, 4 * in.size(), 0, "text " + std::to_string(t) + " to " + std::to_string(length) + " bytes");
        }
        const size_t need = icv_test::kernel_expected(whole, 4 * whole.size(), 0).written;
        for (size_t room = 0; room <= need; ++room)
            check(whole, room, 0, "text " + std::to_string(t) + ", room " + std::to_string(room));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, DecodeOneFour, ::testing::ValuesIn(every_decoding_kernel()),
                         [](const auto &info) { return std::string(info.param->name); });

}  // namespace
