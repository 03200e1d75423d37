// Each decoding kernel on text with five- and six-byte forms (and four-byte
// ones above U+10FFFF), the text its long-form run takes: marked at fixed
// 32- or 64-byte chunks, decoded and checked two characters a step by where
// they end, in two streams. Against the plain reference decoder on exact
// allocations: every mix of lengths around a step's twelve bytes, legal and
// illegal long forms at every byte of the first chunks, every room near
// the output's end, and the input ending at every byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_kernel_call.h"

namespace {

using icv_test::bytes;
using icv_test::every_decoding_kernel;
using icv_test::hex;
using icv_test::with_at;

// Texts of long forms: the benchmark's kind (spaces, four-byte forms above
// U+10FFFF, five and six bytes), six-byte forms alone, the extremes of each
// long length, and long forms among short ones.
const std::vector<bytes> kLongTexts = {
    hex("20 F4 90 80 80 F8 88 80 80 80 FD BF BF BF BF BF FB 8A 95 AA BF FC 84 80 80 80 80 F7 BF BF BF"),
    hex("FD BF BF BF BF BF FC 84 80 80 80 80"),
    hex("F8 88 80 80 80 FB BF BF BF BF"),
    hex("61 C3 A9 E4 B8 AD F0 9F 98 80 FC 84 80 80 80 80 62 F9 80 80 80 80"),
};

struct DecodeLongRun : icv_test::DecodeKernelCall {};

// A step takes two characters from the twelve bytes at its cursor: every
// mix of four lengths from one to six bytes, closed by a six-byte form and
// behind each phase of ASCII, so that steps see every pair of lengths and
// start at every byte of them, across chunk edges and the streams' split.
TEST_P(DecodeLongRun, EveryMixOfLengthsAroundAStep) {
    check_every_mix({hex("7A"), hex("D0 B6"), hex("E4 B8 AD"), hex("F4 90 80 80"), hex("F8 88 80 80 80"),
                     hex("FD BF BF BF BF BF")},
                    4, hex("FC 84 80 80 80 80"), 6, [](size_t) { return size_t(300); });
}

// Long forms legal and not at every byte of the first chunks: the edges of
// each long length, overlong forms of every length, FE and FF, forms cut
// short by a byte that cannot go on, one continuation too many, lone
// continuations, surrogates and U+FFFE, U+FFFF among long forms (and the
// three-byte forms beside them that are legal), and stops.
TEST_P(DecodeLongRun, LongFormsLegalAndNotAtEveryByteOfAChunk) {
    const std::vector<bytes> cases = {
        hex("F4 90 80 80"),       hex("F7 BF BF BF"),       hex("F8 88 80 80 80"),    hex("FB BF BF BF BF"),
        hex("FC 84 80 80 80 80"), hex("FD BF BF BF BF BF"), hex("F8 87 BF BF BF"),    hex("F8 80 80 80 80"),
        hex("FC 83 BF BF BF BF"), hex("FC 80 80 80 80 80"), hex("FE"),                hex("FF"),
        hex("FE 80 80 80 80 80"), hex("FF BF BF BF BF BF"), hex("F8 88 80 80 41"),    hex("FC 84 80 80 80 41"),
        hex("FD BF BF"),          hex("FB BF BF BF BF BF"), hex("FD BF BF BF BF BF BF"), hex("EF BF BE"),
        hex("C0 80"),             hex("ED A0 80"),          hex("80"),                hex("49"),
        hex("4E"),                hex("C1 BF"),             hex("E0 9F BF"),          hex("F0 8F BF BF"),
        hex("ED BF BF"),          hex("EF BF BF"),          hex("E4 B8"),             hex("BF BF"),
        hex("F4 90 80"),          hex("E4 B8 AD 80"),       hex("ED 9F BF"),          hex("EF BF BD"),
    };
    for (size_t t = 0; t < kLongTexts.size(); ++t)
        for (const bytes &x : cases)
            for (size_t at = 0; at < 200; ++at) {
                const bytes in = with_at(kLongTexts[t], at, x, 400);
                check(in, 4 * in.size(), icv::kStopAtI | icv::kStopAtN,
                      "text " + std::to_string(t) + ", " + icv_test::show(x) + " after " + std::to_string(at));
            }
}

// Every room near the whole output and around what whole chunks need (a
// unit a byte): a run never takes more than fits, and what is left is
// decoded up to the room.
TEST_P(DecodeLongRun, EveryRoomNearTheOutputsEndAndAChunksNeed) {
    for (size_t t = 0; t < kLongTexts.size(); ++t) {
        const bytes in = with_at(kLongTexts[t], 1200, {}, 0);
        const size_t need = icv_test::kernel_expected(in, 4 * in.size(), 0).written;
        for (size_t room = 0; room <= need; room += room + 80 < need && room % 256 > 40 ? 5 : 1)
            check(in, room, 0, "text " + std::to_string(t) + ", room " + std::to_string(room));
        for (size_t chunks = 1; chunks <= 20; ++chunks)
            for (size_t room = 4 * 32 * chunks - 12; room <= 4 * 32 * chunks + 12; ++room)
                check(in, room, 0, "text " + std::to_string(t) + ", room " + std::to_string(room));
    }
}

// The input ends at every byte of a few runs' worth of long forms: inside
// a sequence, on its last byte, and where a run's chunks would reach past.
TEST_P(DecodeLongRun, InputEndingAtEveryByte) {
    for (size_t t = 0; t < kLongTexts.size(); ++t) {
        const bytes whole = with_at(kLongTexts[t], 1300, {}, 0);
        for (size_t length = 0; length <= whole.size(); ++length) {
            const bytes in(whole.begin(), whole.begin() + long(length));
            check(in, 4 * in.size(), 0, "text " + std::to_string(t) + " to " + std::to_string(length) + " bytes");
        }
    }
}

// Runs of many chunks follow one another, the next begun at once after a
// whole one: long text ends, and holds a refusal, at every byte around the
// ends of the runs of either chunk width.
TEST_P(DecodeLongRun, RunsEndAndAreRefusedAroundTheirEdges) {
    constexpr size_t kEdges[] = {2048, 4096, 6144, 8192};  // of runs of 64 chunks of 32 or 64 bytes
    for (size_t t = 0; t < kLongTexts.size(); ++t) {
        const bytes whole = with_at(kLongTexts[t], 9000, {}, 0);
        for (size_t edge : kEdges)
            for (size_t at = edge - 80; at < edge + 80; ++at) {
                const bytes cut(whole.begin(), whole.begin() + long(at));
                check(cut, 4 * cut.size(), 0, "text " + std::to_string(t) + " to " + std::to_string(at) + " bytes");
                const bytes refused = with_at(kLongTexts[t], at, hex("FF"), 9000);
                check(refused, 4 * refused.size(), 0, "text " + std::to_string(t) + ", FF after " + std::to_string(at));
            }
    }
}

// The three-byte forms the pair steps' lanes refuse by value alone, the
// surrogates and U+FFFE, U+FFFF, and those just beside them that are legal,
// anywhere in a run: either lane of a pair, either stream, at the split.
TEST_P(DecodeLongRun, SurrogatesAndNoncharactersAreRefusedAnywhereInARun) {
    const std::vector<bytes> cases = {hex("ED A0 80"), hex("ED AF BF"), hex("ED B0 80"), hex("ED BF BF"),
                                      hex("EF BF BE"), hex("EF BF BF"), hex("ED 9F BF"), hex("EE 80 80"),
                                      hex("EF BF BD"), hex("EF BF BC")};
    for (size_t t = 0; t < kLongTexts.size(); t += 2)
        for (const bytes &x : cases)
            for (size_t at = 0; at < 8400; at += at % 512 < 40 ? 1 : 97) {
                const bytes in = with_at(kLongTexts[t], at, x, 9000);
                check(in, 4 * in.size(), 0, "text " + std::to_string(t) + ", " + icv_test::show(x) + " after " +
                                                 std::to_string(at));
            }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, DecodeLongRun, ::testing::ValuesIn(every_decoding_kernel()),
                         [](const auto &info) { return std::string(info.param->name); });

}  // namespace
