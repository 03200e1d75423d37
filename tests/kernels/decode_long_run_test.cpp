// Each decoding kernel on text with five- and six-byte forms (and four-byte
// ones above U+10FFFF), the text its long-form run takes: checked at fixed
// 32- or 64-byte chunks, decoded two characters a step by where they end,
// in two streams. Against the plain reference decoder on exact
// allocations: every mix of lengths around a step's twelve bytes, legal and
// illegal long forms at every byte of the first chunks, every room near
// the output's end, and the input ending at every byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "kernels/decode_catalog.h"
#include "reference_decoder.h"

namespace {

using icv_test::bytes;
using icv_test::hex;

struct outcome {
    size_t read, written;
    bytes output;
};

// The reference decoder with no flags, up to the first stop byte, on a
// stream that has started: what a kernel must do.
outcome reference(const bytes &in, size_t room, unsigned stops) {
    size_t usable = in.size();
    for (size_t k = 0; k < in.size() && usable == in.size(); ++k)
        if (((stops & icv::kStopAtI) && in[k] == 'I') || ((stops & icv::kStopAtN) && in[k] == 'N')) usable = k;
    reference_decoder_state st{0, 1};
    bytes copy(in.begin(), in.begin() + long(usable)), out(room + 1);
    char *ip = reinterpret_cast<char *>(copy.data()), *op = reinterpret_cast<char *>(out.data());
    size_t left = usable, out_left = room;
    reference_decode(&st, &ip, &left, &op, &out_left);
    const size_t written = room - out_left;
    return {usable - left, written, bytes(out.begin(), out.begin() + long(written))};
}

// `unit` repeated to at least `before` bytes, `x`, then `unit` to `total`
// bytes or more.
bytes around(const bytes &unit, size_t before, const bytes &x, size_t total) {
    bytes b;
    while (b.size() < before) b.insert(b.end(), unit.begin(), unit.end());
    b.insert(b.end(), x.begin(), x.end());
    while (b.size() < total) b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

// Texts of long forms: the benchmark's kind (spaces, four-byte forms above
// U+10FFFF, five and six bytes), six-byte forms alone, the extremes of each
// long length, and long forms among short ones.
const std::vector<bytes> kLongTexts = {
    hex("20 F4 90 80 80 F8 88 80 80 80 FD BF BF BF BF BF FB 8A 95 AA BF FC 84 80 80 80 80 F7 BF BF BF"),
    hex("FD BF BF BF BF BF FC 84 80 80 80 80"),
    hex("F8 88 80 80 80 FB BF BF BF BF"),
    hex("61 C3 A9 E4 B8 AD F0 9F 98 80 FC 84 80 80 80 80 62 F9 80 80 80 80"),
};

struct DecodeLongRun : ::testing::TestWithParam<const icv::decode_kernel_info *> {
    void SetUp() override {
        if (!GetParam()->runs_here()) GTEST_SKIP() << GetParam()->name << " does not run on this processor";
    }

    // One direct call on exact allocations against the reference.
    void check(const bytes &in, size_t room, unsigned stops, const std::string &what) {
        const outcome w = reference(in, room, stops);
        std::unique_ptr<unsigned char[]> input(new unsigned char[in.size() + 1]);
        std::copy(in.begin(), in.end(), input.get());
        constexpr size_t kCanary = 64;
        std::unique_ptr<unsigned char[]> out(new unsigned char[room + kCanary]);
        memset(out.get(), 0xA5, room + kCanary);
        const icv::decode_progress p = GetParam()->fn(input.get(), in.size(), out.get(), room, stops);
        ASSERT_EQ(p.read, w.read) << what;
        ASSERT_EQ(p.written, w.written) << what;
        ASSERT_TRUE(std::equal(w.output.begin(), w.output.end(), out.get())) << what;
        for (size_t k = p.written; k < room + kCanary; ++k)
            ASSERT_EQ(out[k], 0xA5) << what << ": byte " << k << " past the output was written";
    }
};

// A step takes two characters from the twelve bytes at its cursor: every
// mix of four lengths from one to six bytes, closed by a six-byte form and
// behind each phase of ASCII, so that steps see every pair of lengths and
// start at every byte of them, across chunk edges and the streams' split.
TEST_P(DecodeLongRun, EveryMixOfLengthsAroundAStep) {
    const std::vector<bytes> lengths = {hex("7A"), hex("D0 B6"), hex("E4 B8 AD"), hex("F4 90 80 80"),
                                        hex("F8 88 80 80 80"), hex("FD BF BF BF BF BF")};
    const bytes closing = hex("FC 84 80 80 80 80");
    const unsigned n = unsigned(lengths.size()), slots = 4;
    constexpr size_t kPhases = 6;  // one for each byte of the longest form
    for (unsigned mix = 0; mix < n * n * n * n; ++mix) {
        bytes unit;
        for (unsigned k = 0, m = mix; k < slots; ++k, m /= n)
            unit.insert(unit.end(), lengths[m % n].begin(), lengths[m % n].end());
        unit.insert(unit.end(), closing.begin(), closing.end());
        for (size_t phase = 0; phase < kPhases; ++phase) {
            const bytes in = around(unit, 0, bytes(phase, 0x61), 300);
            check(in, 4 * in.size(), 0, "mix " + std::to_string(mix) + ", phase " + std::to_string(phase));
        }
    }
}

// Long forms legal and not at every byte of the first chunks: the edges of
// each long length, overlong five- and six-byte forms, FE and FF, long
// forms cut short by a byte that cannot go on, one continuation too many,
// U+FFFE among long forms, and stops.
TEST_P(DecodeLongRun, LongFormsLegalAndNotAtEveryByteOfAChunk) {
    const std::vector<bytes> cases = {
        hex("F4 90 80 80"),       hex("F7 BF BF BF"),       hex("F8 88 80 80 80"),    hex("FB BF BF BF BF"),
        hex("FC 84 80 80 80 80"), hex("FD BF BF BF BF BF"), hex("F8 87 BF BF BF"),    hex("F8 80 80 80 80"),
        hex("FC 83 BF BF BF BF"), hex("FC 80 80 80 80 80"), hex("FE"),                hex("FF"),
        hex("FE 80 80 80 80 80"), hex("FF BF BF BF BF BF"), hex("F8 88 80 80 41"),    hex("FC 84 80 80 80 41"),
        hex("FD BF BF"),          hex("FB BF BF BF BF BF"), hex("FD BF BF BF BF BF BF"), hex("EF BF BE"),
        hex("C0 80"),             hex("ED A0 80"),          hex("80"),                hex("49"),
        hex("4E"),
    };
    for (size_t t = 0; t < kLongTexts.size(); ++t)
        for (const bytes &x : cases)
            for (size_t at = 0; at < 200; ++at) {
                const bytes in = around(kLongTexts[t], at, x, 400);
                check(in, 4 * in.size(), icv::kStopAtI | icv::kStopAtN,
                      "text " + std::to_string(t) + ", " + icv_test::show(x) + " after " + std::to_string(at));
            }
}

// Every room near the whole output and around what whole chunks need (a
// unit a byte): a run never takes more than fits, and what is left is
// decoded up to the room.
TEST_P(DecodeLongRun, EveryRoomNearTheOutputsEndAndAChunksNeed) {
    for (size_t t = 0; t < kLongTexts.size(); ++t) {
        const bytes in = around(kLongTexts[t], 1200, {}, 0);
        const size_t need = reference(in, 4 * in.size(), 0).written;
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
        const bytes whole = around(kLongTexts[t], 1300, {}, 0);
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
        const bytes whole = around(kLongTexts[t], 9000, {}, 0);
        for (size_t edge : kEdges)
            for (size_t at = edge - 80; at < edge + 80; ++at) {
                const bytes cut(whole.begin(), whole.begin() + long(at));
                check(cut, 4 * cut.size(), 0, "text " + std::to_string(t) + " to " + std::to_string(at) + " bytes");
                const bytes refused = around(kLongTexts[t], at, hex("FF"), 9000);
                check(refused, 4 * refused.size(), 0, "text " + std::to_string(t) + ", FF after " + std::to_string(at));
            }
    }
}

std::vector<const icv::decode_kernel_info *> every_decoding_kernel() {
    std::vector<const icv::decode_kernel_info *> all;
    for (size_t i = 0; i < icv::kDecodeKernelCount; ++i) all.push_back(&icv::kDecodeKernelCatalog[i]);
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, DecodeLongRun, ::testing::ValuesIn(every_decoding_kernel()),
                         [](const auto &info) { return std::string(info.param->name); });

}  // namespace
