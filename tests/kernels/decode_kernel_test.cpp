// Each decoding kernel called directly, against the plain reference
// decoder: a kernel takes exactly the longest start of its input that is
// whole legal sequences, holds no stop it was given and fits the room, and
// writes those units and nothing past them. Cases put each sequence length
// at each byte of the first vector blocks and their reach, each illegal
// class at each byte, stops at each byte, the input's end inside each
// length, and every room up to the whole output. Input and room are exact
// allocations (a sanitizer sees any read or write past them).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_kernel_call.h"

namespace {

using icv_test::bytes;
using icv_test::every_decoding_kernel;
using icv_test::hex;
using icv_test::with_at;

struct DecodeKernel : icv_test::DecodeKernelCall {};

// One legal sequence of each length, the lowest and highest of each, and
// the edges of the ranges the second byte narrows.
const std::vector<bytes> kLegal = {
    hex("41"), hex("7F"), hex("C2 80"), hex("C3 A9"), hex("DF BF"), hex("E0 A0 80"), hex("E4 B8 AD"),
    hex("ED 9F BF"), hex("EE 80 80"), hex("EF BF BD"), hex("F0 90 80 80"), hex("F0 9F 98 80"),
    hex("F4 90 80 80"), hex("F7 BF BF BF"), hex("F8 88 80 80 80"), hex("FB BF BF BF BF"),
    hex("FC 84 80 80 80 80"), hex("FD BF BF BF BF BF"),
};

// Every illegal class: overlongs of each length, surrogates, U+FFFE and
// U+FFFF, lone continuations, leads cut short by a byte that cannot go on,
// and the bytes that lead nothing.
const std::vector<bytes> kIllegal = {
    hex("C0 80"), hex("C1 BF"), hex("E0 9F BF"), hex("ED A0 80"), hex("ED BF BF"), hex("EF BF BE"),
    hex("EF BF BF"), hex("F0 8F BF BF"), hex("F8 87 BF BF BF"), hex("FC 83 BF BF BF BF"), hex("80"),
    hex("BF"), hex("FE"), hex("FF"), hex("C3 41"), hex("E4 B8 41"), hex("F0 9F 98 C3 A9"),
    hex("F8 88 80 80 41"), hex("FC 84 80 80 80 E4 B8 AD"), hex("C0 41"), hex("C1 C3 A9"),
};

// Backgrounds of one length each and a mix, as a repeating unit.
const std::vector<bytes> kBackgrounds = {
    hex("61"), hex("C3 A9"), hex("D0 B6 20"), hex("E4 B8 AD"), hex("F0 9F 98 80 20"),
    hex("F8 88 80 80 80 FC 84 80 80 80 80 F4 90 80 80 20"), hex("61 C3 A9 E4 B8 AD F0 9F 98 80 62"),
};

constexpr size_t kSpan = 110;  // two 32-byte blocks, their reach, and a tail

TEST_P(DecodeKernel, EveryLegalLengthAtEveryPosition) {
    for (size_t f = 0; f < kBackgrounds.size(); ++f)
        for (const bytes &x : kLegal)
            for (size_t at = 0; at < 80; ++at) {
                const bytes in = with_at(kBackgrounds[f], at, x, kSpan);
                check(in, 4 * in.size(), 0, "background " + std::to_string(f) + ", " + icv_test::show(x) +
                                                " after " + std::to_string(at));
            }
}

TEST_P(DecodeKernel, EveryIllegalClassAtEveryPositionEndsTheCallThere) {
    for (size_t f = 0; f < kBackgrounds.size(); ++f)
        for (const bytes &x : kIllegal)
            for (size_t at = 0; at < 80; ++at) {
                const bytes in = with_at(kBackgrounds[f], at, x, kSpan);
                check(in, 4 * in.size(), 0, "background " + std::to_string(f) + ", " + icv_test::show(x) +
                                                " after " + std::to_string(at));
            }
}

TEST_P(DecodeKernel, StopsAtEveryPositionAndOnlyWhenAsked) {
    const unsigned stop_sets[] = {0, icv::kStopAtI, icv::kStopAtN, icv::kStopAtI | icv::kStopAtN};
    for (size_t f = 0; f < kBackgrounds.size(); ++f)
        for (const char *x : {"49", "4E", "49 4C 2D 2D 34 31"})
            for (unsigned stops : stop_sets)
                for (size_t at = 0; at < 80; at += 1 + f % 2) {
                    const bytes in = with_at(kBackgrounds[f], at, hex(x), kSpan);
                    check(in, 4 * in.size(), stops, "background " + std::to_string(f) + ", " + x + " after " +
                                                        std::to_string(at) + " stops " + std::to_string(stops));
                }
}

// The input ends inside a sequence of each length, at every byte of it and
// at every distance from the start: the kernel stops before it.
TEST_P(DecodeKernel, InputEndingInsideASequence) {
    for (size_t f = 0; f < kBackgrounds.size(); ++f)
        for (const bytes &x : kLegal)
            for (size_t cut = 1; cut < x.size(); ++cut)
                for (size_t at = 0; at < 80; at += 3) {
                    bytes in = with_at(kBackgrounds[f], at, x, 0);
                    in.resize(in.size() - x.size() + cut);
                    check(in, 4 * in.size(), 0, "background " + std::to_string(f) + ", " + icv_test::show(x) +
                                                    " cut to " + std::to_string(cut) + " after " + std::to_string(at));
                }
}

// Every room from none to the whole output, in bytes, on each background:
// whole units only, and never a byte past them.
TEST_P(DecodeKernel, EveryRoomUpToTheWholeOutput) {
    for (size_t f = 0; f < kBackgrounds.size(); ++f) {
        const bytes in = with_at(kBackgrounds[f], 150, {}, 0);
        const size_t need = icv_test::kernel_expected(in, 4 * in.size(), 0).written;
        for (size_t room = 0; room <= need; ++room)
            check(in, room, 0, "background " + std::to_string(f) + ", room " + std::to_string(room));
    }
}

// Long runs cross window edges and the ends of runs of valid chunks (4 KiB
// of the widest), with one illegal byte far in.
TEST_P(DecodeKernel, LongRunsAndALateRefusal) {
    for (size_t f = 0; f < kBackgrounds.size(); ++f)
        for (size_t at : {size_t(0), size_t(511), size_t(1000), size_t(1537), size_t(3000), size_t(4093),
                          size_t(4160), size_t(8200), size_t(12000)}) {
            const bytes in = with_at(kBackgrounds[f], at, hex("FF"), 13000);
            check(in, 4 * in.size(), 0, "background " + std::to_string(f) + ", FF after " + std::to_string(at));
            const bytes whole = with_at(kBackgrounds[f], at, {}, 0);
            check(whole, 4 * whole.size(), 0, "background " + std::to_string(f) + ", " + std::to_string(at) + " bytes");
        }
}

// Valid text is taken in chunks of 32 or 64 bytes, each starting at a
// sequence and ending at its last whole one, so later chunks stand at any
// offset: each sequence, refusal and stop at every byte of the first
// chunks, crossing their edges and falling on their last bytes. Calls
// with stops and without plan their chunks by loops of their own, so both
// see every case.
TEST_P(DecodeKernel, SequencesRefusalsAndStopsAcrossChunkEdges) {
    std::vector<bytes> cases = kLegal;
    cases.insert(cases.end(), kIllegal.begin(), kIllegal.end());
    cases.push_back(hex("49"));
    cases.push_back(hex("4E"));
    for (const unsigned stops : {0u, unsigned(icv::kStopAtI | icv::kStopAtN)})
        for (size_t f = 0; f < kBackgrounds.size(); ++f)
            for (const bytes &x : cases)
                for (size_t at = 0; at < 200; ++at) {
                    const bytes in = with_at(kBackgrounds[f], at, x, 360);
                    check(in, 4 * in.size(), stops,
                          "background " + std::to_string(f) + ", " + icv_test::show(x) + " after " +
                              std::to_string(at) + ", stops " + std::to_string(stops));
                }
}

// Room around what whole chunks need (a unit a byte): a chunk is taken only
// with room for its worst case, and one just short of it is still decoded
// up to the room.
TEST_P(DecodeKernel, RoomAroundAChunksWorstCase) {
    for (size_t f = 0; f < kBackgrounds.size(); ++f) {
        const bytes in = with_at(kBackgrounds[f], 700, {}, 0);
        for (size_t chunks = 1; chunks <= 10; ++chunks)
            for (size_t room = 4 * 32 * chunks - 20; room <= 4 * 32 * chunks + 20; ++room)
                check(in, room, 0, "background " + std::to_string(f) + ", room " + std::to_string(room));
    }
}

// Text of one- to three-byte sequences mostly wider than two bytes a
// character is decoded a few characters a step by where they end: every
// mix of six such lengths, between three-byte ones and at each phase, so
// that a step's twelve bytes end inside a sequence, on its last byte and
// after each mix of lengths.
TEST_P(DecodeKernel, EveryMixOfShortLengthsAmongThreeByteText) {
    check_every_mix({hex("7A"), hex("D0 B6"), hex("E4 B8 AD")}, 6, hex("E4 B8 AD E4 B8 AD"), 3,
                    [](size_t) { return size_t(220); });
}

// Text with four-byte sequences among shorter ones goes up to four
// characters a step by where they end: every mix of five lengths from one
// to four bytes, before a four-byte one and at each phase, so that steps
// take every mix of lengths and end on every byte of a sequence.
TEST_P(DecodeKernel, EveryMixOfLengthsAmongFourByteText) {
    check_every_mix({hex("7A"), hex("D0 B6"), hex("E4 B8 AD"), hex("F0 9F 98 80")}, 5, hex("F0 9F 98 80"), 4,
                    [](size_t phase) { return 200 + 7 * phase; });
}

// Valid text of one kind goes as a stretch of many chunks (three-byte
// forms by a fixed shuffle, one- and two-byte ones packed as words, ASCII
// widened), whose stores may spill only where the run's later output
// covers them: each such text ends at every length, up to a few chunks of
// runs, and holds a refusal at every byte of them.
TEST_P(DecodeKernel, RunsOfOneKindEndAndAreRefusedAtEveryByte) {
    const bytes runs[] = {hex("E4 B8 AD"), hex("D0 B6"), hex("D0 B6 D0 B6 20"), hex("C3 A9 61 61 61"),
                          hex("E4 B8 AD E3 80 81"), hex("61"), hex("F0 9F 98 80 20")};
    // Besides each kind's own refusals, the leads that make only overlong
    // forms, alone and as a two-byte lead's second byte: the one- and
    // two-byte check finds them by the byte before each of its bytes.
    const bytes refusals[] = {hex("FF"),    hex("EF BF BF"), hex("BF"),       hex("E4 B8"),
                              hex("49"),    hex("C0 80"),    hex("C3 C1 BF"), hex("C1 41")};
    for (size_t r = 0; r < std::size(runs); ++r) {
        const bytes whole = with_at(runs[r], 560, {}, 0);
        for (size_t length = 0; length <= whole.size(); ++length) {
            const bytes in(whole.begin(), whole.begin() + long(length));
            check(in, 4 * in.size(), 0, "run " + std::to_string(r) + " to " + std::to_string(length) + " bytes");
        }
        for (const bytes &x : refusals)
            for (size_t at = 0; at < 460; ++at) {
                const bytes in = with_at(runs[r], at, x, 560);
                check(in, 4 * in.size(), icv::kStopAtI,
                      "run " + std::to_string(r) + ", " + icv_test::show(x) + " after " + std::to_string(at));
            }
    }
}

// The same runs with every room around their whole output's end and
// around what a few chunks need.
TEST_P(DecodeKernel, RunsOfOneKindWithEveryRoomNearTheirEnd) {
    const bytes runs[] = {hex("E4 B8 AD"), hex("D0 B6 D0 B6 20"), hex("C3 A9 61 61 61"), hex("F0 9F 98 80 20")};
    for (size_t r = 0; r < std::size(runs); ++r) {
        const bytes in = with_at(runs[r], 400, {}, 0);
        const size_t need = icv_test::kernel_expected(in, 4 * in.size(), 0).written;
        for (size_t room = 0; room <= need; room += room + 300 < need ? 7 : 1)
            check(in, room, 0, "run " + std::to_string(r) + ", room " + std::to_string(room));
    }
}

// Where text of one kind meets another, a chunk ends at the meeting and the
// part before it goes the way of its own kind: each kind followed by each
// other one and then by itself again, the first meeting at every byte of a
// few chunks and the second a few chunks later, with the whole output's
// room and a little less.
TEST_P(DecodeKernel, TextOfOneKindMeetingAnotherAtEveryByte) {
    const bytes kinds[] = {hex("61"),          hex("C3 A9 61 61 61"), hex("D0 B6 20"),       hex("E4 B8 AD"),
                           hex("F0 9F 98 80 20"), hex("F0 9F 98 80"), hex("61 C3 A9 E4 B8 AD")};
    for (size_t a = 0; a < std::size(kinds); ++a)
        for (size_t b = 0; b < std::size(kinds); ++b) {
            if (a == b) continue;
            for (size_t at = 0; at < 150; ++at) {
                bytes in = with_at(kinds[a], at, {}, 0);
                const bytes other = with_at(kinds[b], 130 + at % 70, {}, 0), again = with_at(kinds[a], 90, {}, 0);
                in.insert(in.end(), other.begin(), other.end());
                in.insert(in.end(), again.begin(), again.end());
                const std::string what =
                    "kind " + std::to_string(a) + " then " + std::to_string(b) + " after " + std::to_string(at);
                check(in, 4 * in.size(), 0, what);
                const size_t need = icv_test::kernel_expected(in, 4 * in.size(), 0).written;
                check(in, need - 4 * (1 + at % 9), 0, what + ", less room");
                if (HasFatalFailure()) return;
            }
        }
}

// The part before such a meeting is checked by its own kind's rules: a
// refusal or a stop right at the meeting (a sequence the other kind's
// first lead cuts short, a lone continuation, a four-byte form below its
// range, a lead of overlong forms only, a stop) ends the call there, each
// kind before each other one at every byte of a few chunks.
TEST_P(DecodeKernel, ARefusalWhereOneKindMeetsAnotherEndsTheCallThere) {
    const bytes kinds[] = {hex("61"), hex("C3 A9 61 61 61"), hex("D0 B6 20"), hex("E4 B8 AD"), hex("F0 9F 98 80 20")};
    const bytes refusals[] = {hex("C3"),          hex("E4 B8"), hex("F0 9F 98"), hex("F0 8F BF BF"),
                              hex("BF"),          hex("C1 BF"), hex("49"),       hex("ED A0 80")};
    for (size_t a = 0; a < std::size(kinds); ++a)
        for (size_t b = 0; b < std::size(kinds); ++b) {
            if (a == b) continue;
            for (const bytes &x : refusals)
                for (size_t at = 0; at < 150; ++at) {
                    bytes in = with_at(kinds[a], at, x, 0);
                    const bytes other = with_at(kinds[b], 100, {}, 0);
                    in.insert(in.end(), other.begin(), other.end());
                    check(in, 4 * in.size(), icv::kStopAtI,
                          "kind " + std::to_string(a) + ", " + icv_test::show(x) + " then kind " + std::to_string(b) +
                              " after " + std::to_string(at));
                    if (HasFatalFailure()) return;
                }
        }
}

// A run plans many chunks and decodes them a stretch of one kind at a
// time: text that turns from kind to kind after pieces of every length, so
// that stretches of one to many chunks end at every chunk of long runs
// (and at the edges of the words that mark those ends), and runs end on
// every kind, with the whole room and a little less.
TEST_P(DecodeKernel, ManyChangesOfKindThroughLongRuns) {
    const bytes kinds[] = {hex("61"), hex("C3 A9 61 61 61"), hex("D0 B6 20"), hex("E4 B8 AD"),
                           hex("F0 9F 98 80 20"), hex("61 C3 A9 E4 B8 AD")};
    for (size_t shift = 0; shift < 12; ++shift) {
        bytes in;
        for (size_t piece = 0; in.size() < 30000; ++piece) {
            const size_t length = 1 + (piece * 37 + shift * 11) % 300;
            const bytes more = with_at(kinds[(piece * 5 + shift) % std::size(kinds)], length, {}, 0);
            in.insert(in.end(), more.begin(), more.end());
        }
        const std::string what = "pieces shifted by " + std::to_string(shift);
        check(in, 4 * in.size(), 0, what);
        const size_t need = icv_test::kernel_expected(in, 4 * in.size(), 0).written;
        check(in, need - 4 * (1 + shift), 0, what + ", less room");
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, DecodeKernel, ::testing::ValuesIn(every_decoding_kernel()),
                         [](const auto &info) { return std::string(info.param->name); });

}  // namespace
