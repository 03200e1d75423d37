// Every bulk kernel the build carries, against the conversion loop alone:
// the kernel's own contract (how far it goes, what it writes) and whole
// conversion calls that must match the loop in every observable byte, on
// block boundaries, length mixes, illegal values and restore candidates in
// every lane, rooms that end inside a block, the edges of the block loop's
// chunks, both byte orders, and random streams cut into random calls. Each
// test runs once per kernel (and once on _icv_iconv); a kernel this
// processor cannot run is reported skipped, by name.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kernel_harness.h"
#include "skip_unless_runs.h"

namespace {

using namespace icv_test;

// One value of each UTF-8 length, and the illegal kinds.
const uint32_t kByLength[] = {0x41, 0x3B1, 0x4E2D, 0x1F600, 0x3FFFFF, 0x7FFFFFFF};
const uint32_t kLongest[] = {0x7F, 0x7FF, 0xFFFD, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
const uint32_t kIllegal[] = {0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0x80000000, 0xFFFFFFFF};
const int kTreatments[] = {0, ICV_ILLEGAL_DROP, ICV_ILLEGAL_HEX, ICV_SUBST_INVALID};

bytes marked(const std::vector<uint32_t> &values, bool little) {
    return (little ? hex("FF FE 00 00") : bytes{}) + units(values, little);
}

// One call on the implementation under test and on the loop alone; both
// must agree in everything a caller can observe.
void expect_same_as_loop(const implementation &k, int flags, const bytes &input, size_t room,
                         const std::string &what) {
    const call_outcome want = convert_fresh(flags, input, room, loop_only);
    ASSERT_TRUE(want.tail_untouched) << what;
    const call_outcome got = convert_fresh(flags, input, room, k.fn);
    ASSERT_EQ(got, want) << k.name << ", " << what << "\n got  " << describe(got)
                         << "\n want " << describe(want);
}

// _icv_iconv and the conversion call on each kernel of the catalogue.
class KernelsMatchTheLoop : public ::testing::TestWithParam<implementation> {
protected:
    void SetUp() override { ICV_SKIP_UNLESS_RUNS_HERE(GetParam()); }
    void expect_same(int flags, const bytes &input, size_t room, const std::string &what) {
        expect_same_as_loop(GetParam(), flags, input, room, what);
    }
};

// Each kernel of the catalogue, called directly.
class KernelContract : public ::testing::TestWithParam<implementation> {
protected:
    void SetUp() override { ICV_SKIP_UNLESS_RUNS_HERE(GetParam()); }
};

// The catalogue lists kernels narrowest first; the conversion call must be
// bound to the last one this processor runs (by the loader on x86-64, when
// the module is linked where a target has one choice).
TEST(KernelChoice, LoaderBindsTheWidestKernelThisProcessorRuns) {
    const icv::bulk_fn chosen = icv::bulk_best;
    EXPECT_EQ(chosen, runnable_kernels().back().bulk) << "widest: " << runnable_kernels().back().name;
}

TEST_P(KernelContract, ConvertsUpToTheFirstCharacterItMustNotTake) {
    struct stop_case {
        const char *name;
        std::vector<uint32_t> values;
        unsigned stops;
        size_t room;
        size_t units;  // where the kernel must stop
    };
    std::vector<uint32_t> run40(40, 0x41), cjk40(40, 0x4E2D);
    auto with = [](std::vector<uint32_t> v, size_t at, uint32_t x) { v[at] = x; return v; };
    const stop_case cases[] = {
        {"all plain ASCII", run40, 0, 40, 40},
        {"all plain CJK", cjk40, 0, 120, 40},
        {"illegal in lane 13", with(run40, 13, 0xD800), 0, 40, 13},
        {"illegal in the last lane", with(cjk40, 39, 0xFFFE), 0, 200, 39},
        {"stop at I", with(run40, 21, 'I'), icv::kStopAtI, 40, 21},
        {"I without the stop", with(run40, 21, 'I'), icv::kStopAtN, 40, 40},
        {"stop at N", with(cjk40, 9, 'N'), icv::kStopAtN | icv::kStopAtI, 200, 9},
        {"stop at the null character", with(run40, 21, 0), icv::kStopAtNul, 40, 21},
        {"the null character without the stop", with(cjk40, 9, 0), icv::kStopAtI, 200, 40},
        {"room ends inside a block", cjk40, 0, 3 * 11 + 2, 11},
        {"room ends inside an ASCII run", run40, 0, 37, 37},
        {"six-byte characters need the exact room", std::vector<uint32_t>(20, 0x7FFFFFFF), 0, 6 * 7, 7},
        {"no room", run40, 0, 0, 0},
    };
    const icv::bulk_fn kernel = GetParam().bulk;
    for (const stop_case &c : cases) {
        for (bool little : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (little ? ", LE" : ", BE"));
            const bytes in = units(c.values, little);
            bytes out(c.room + 8, 0x5A);
            const icv::bulk_progress p = kernel(in.data(), c.values.size(), out.data(), c.room, little, c.stops);
            EXPECT_EQ(p.units, c.units);
            const call_outcome loop = convert_fresh(0, units({c.values.begin(), c.values.begin() + long(c.units)}, false), 1000,
                              loop_only);
            EXPECT_EQ(show(bytes(out.begin(), out.begin() + long(p.bytes))), show(loop.written));
            for (size_t i = p.bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "byte " << i;
        }
    }
}

// The null character, the one stop of a one-shot string, wherever it
// stands in text of each kind, short and long enough for the ASCII runs and
// the chunks of the block loop: the kernel stops right before it, its
// output as the loop writes that start, and nothing written past it; 'I'
// and 'N' are plain characters then.
TEST_P(KernelContract, StopsAtTheNullCharacterInEveryLane) {
    const std::vector<uint32_t> pools[] = {{0x41, 'I', 'N'}, {0x4E2D}, {0x41, 0xE9, 0x4E2D, 0x1F600, 0x200000}};
    const icv::bulk_fn kernel = GetParam().bulk;
    for (const std::vector<uint32_t> &pool : pools)
        for (size_t n : {size_t(1), size_t(17), size_t(64), size_t(300)})
            for (size_t at = 0; at < n; ++at) {
                std::vector<uint32_t> v(n);
                for (size_t i = 0; i < n; ++i) v[i] = pool[i % pool.size()];
                v[at] = 0;
                for (bool little : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << pool.back() << std::dec << ", null at "
                                                      << at << " of " << n << (little ? ", LE" : ", BE"));
                    const bytes in = units(v, little);
                    bytes out(6 * n + 8, 0x5A);
                    const icv::bulk_progress p = kernel(in.data(), n, out.data(), 6 * n, little, icv::kStopAtNul);
                    ASSERT_EQ(p.units, at);
                    const call_outcome loop =
                        convert_fresh(0, units({v.begin(), v.begin() + long(at)}, false), 6 * n + 1, loop_only);
                    EXPECT_EQ(show(bytes(out.begin(), out.begin() + long(p.bytes))), show(loop.written));
                    for (size_t i = p.bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "byte " << i;
                }
            }
}

// Plain text of each mix of lengths, every lane drawn at random, so that
// the 16-bit pairs, the packed blocks and the exact stores of a run's last
// blocks meet every shuffle: the kernel converts the longest start that
// fits the room, as the loop writes it, and leaves every byte after its
// output as it was, whether the room ends there or well after.
TEST_P(KernelContract, PackedBlocksAndExactLastBlocksWriteNothingPastTheirOutput) {
    struct mix_case {
        const char *name;
        std::vector<uint32_t> pool;
    };
    const mix_case mixes[] = {
        {"one and two bytes", {0x41, 0x7F, 0x80, 0xE9, 0x3B1, 0x7FF}},
        {"two bytes only", {0x80, 0x430, 0x5D0, 0x7FF}},
        {"mostly one byte, a two-byte one here and there", {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0xE9}},
        {"one to three bytes", {0x41, 0x3B1, 0x800, 0x4E2D, 0xFFFD}},
        {"three bytes only", {0x800, 0x4E2D, 0xD7FF, 0xE000, 0xFFFD}},
        {"one to four bytes", {0x41, 0x3B1, 0x4E2D, 0x10000, 0x1F600, 0x10FFFF}},
        {"five and six bytes among the rest", {0x41, 0x4E2D, 0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF}},
    };
    const icv::bulk_fn kernel = GetParam().bulk;
    std::mt19937 rng(20261221);
    for (const mix_case &m : mixes)
        for (size_t n = 1; n <= 90; ++n)
            for (int draw = 0; draw < 3; ++draw) {
                std::vector<uint32_t> v(n);
                for (uint32_t &x : v) x = m.pool[rng() % m.pool.size()];
                const bytes whole = convert_fresh(0, units(v, false), 6 * n, loop_only).written;
                std::vector<size_t> ends;  // the output's length after each character
                for (size_t k = 0, at = 0; k < n; ++k)
                    ends.push_back(at += convert_fresh(0, units({v[k]}, false), 6, loop_only).written.size());
                for (size_t short_by :
                     {size_t(0), size_t(1), size_t(2), size_t(5), size_t(17), whole.size() / 2}) {
                    if (short_by > whole.size()) continue;
                    const size_t room = whole.size() - short_by;
                    const size_t fit =
                        size_t(std::upper_bound(ends.begin(), ends.end(), room) - ends.begin());
                    for (bool little : {false, true}) {
                        SCOPED_TRACE(::testing::Message() << m.name << ", " << n << " characters, draw "
                                                          << draw << ", room " << room
                                                          << (little ? ", LE" : ", BE"));
                        const bytes in = units(v, little);
                        bytes out(room + 32, 0x5A);
                        const icv::bulk_progress p = kernel(in.data(), n, out.data(), room, little, 0);
                        ASSERT_EQ(p.units, fit);
                        ASSERT_EQ(p.bytes, fit ? ends[fit - 1] : 0);
                        ASSERT_EQ(show(bytes(out.begin(), out.begin() + long(p.bytes))),
                                  show(bytes(whole.begin(), whole.begin() + long(p.bytes))));
                        for (size_t i = p.bytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "byte " << i;
                    }
                }
            }
}

// The exported call may convert a short input without its kernel; the
// call with a given kernel never does, so the tests above reach every
// kernel with every length, one character included.
size_t g_units_offered = 0;
icv::bulk_progress offered_nothing_taken(const unsigned char *, size_t units, unsigned char *,
                                         size_t, bool, unsigned) {
    g_units_offered += units;
    return {0, 0};
}

TEST(KernelCall, ACallWithAGivenKernelOffersItEveryLength) {
    for (size_t n = 1; n <= 20; ++n) {
        g_units_offered = 0;
        const bytes input = units(std::vector<uint32_t>(n, 0x41), false);
        void *h = _icv_open();
        const call_outcome o = convert_once(h, input, n, [](void *handle, char **in, size_t *left,
                                                             char **out, size_t *room) {
            return icv::iconv_with_kernel(offered_nothing_taken, handle, in, left, out, room);
        });
        _icv_close(h);
        EXPECT_EQ(o.written, ascii(std::string(n, 'A'))) << n << " characters";
        EXPECT_GE(g_units_offered, n) << n << " characters";
    }
}

TEST_P(KernelsMatchTheLoop, EveryLengthPairAtEverySplitAcrossBlocks) {
    for (size_t a = 0; a < 6; ++a)
        for (size_t b = 0; b < 6; ++b)
            for (size_t n = 1; n <= 33; ++n)
                for (size_t split = 0; split <= n; split += (a == b ? n + 1 : 1))
                    for (bool little : {false, true}) {
                        std::vector<uint32_t> v(n, (a + b) % 2 ? kLongest[b] : kByLength[b]);
                        for (size_t i = 0; i < split; ++i) v[i] = kByLength[a];
                        expect_same(0, marked(v, little), 6 * n + 4,
                                            "lengths " + std::to_string(a + 1) + "/" + std::to_string(b + 1) +
                                                " n " + std::to_string(n) + " split " + std::to_string(split));
                    }
}

TEST_P(KernelsMatchTheLoop, IllegalValueInEveryLaneUnderEveryTreatment) {
    const uint32_t backgrounds[] = {0x41, 0xE9, 0x4E2D, 0x1F600, 0x3FFFFFF};
    for (uint32_t bg : backgrounds)
        for (size_t n = 1; n <= 33; n += 2)
            for (size_t at = 0; at < n; ++at)
                for (uint32_t bad : kIllegal)
                    for (int flags : kTreatments) {
                        const bool little = (at + n) % 2;
                        std::vector<uint32_t> v(n, bg);
                        v[at] = bad;
                        expect_same(flags, marked(v, little), 6 * n + 40,
                                            "bg " + std::to_string(bg) + " n " + std::to_string(n) + " at " +
                                                std::to_string(at) + " bad " + std::to_string(bad) +
                                                " flags " + std::to_string(flags));
                    }
}

TEST_P(KernelsMatchTheLoop, RestoreCandidatesInEveryLane) {
    const std::vector<uint32_t> escapes[] = {
        {'I', 'L', '-', '-', '4', '1'}, {'N', 'I', '-', '-', 'c', '3'},
        {'I', 'L', '-', '-', '4', 'g'}, {'I', 'L', '-', '-', '4', 0xD800},
        {'I', 'x'}, {'N'}, {'I', 'L', '-', '-', '4'},
    };
    const int restore_flags[] = {0, ICV_ILLEGAL_UNHEX, ICV_NI_UNHEX, ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX,
                                 ICV_ILLEGAL_UNHEX | ICV_SUBST_INVALID};
    for (const auto &e : escapes)
        for (size_t n = 0; n <= 26; ++n)
            for (int flags : restore_flags)
                for (bool little : {false, true}) {
                    std::vector<uint32_t> v(n, n % 3 ? (n % 3 == 1 ? 0x41 : 0x7FFFFFFF) : 0x430);
                    v.insert(v.end(), e.begin(), e.end());
                    v.insert(v.end(), 9, 0x42);
                    const bytes in = marked(v, little);
                    for (size_t room : {size_t(0), size_t(n), size_t(n + 1), size_t(4 * v.size())})
                        expect_same(flags, in, room,
                                            "escape of " + std::to_string(e.size()) + " after " + std::to_string(n) +
                                                " flags " + std::to_string(flags) + " room " + std::to_string(room));
                }
}

// Long runs reach the wide paths (ASCII runs, two-block runs of one- and
// two-byte text, all-three-byte blocks): one odd character at every
// position, runs of every length, and rooms that end anywhere in the run.
// Without flags an illegal character ends the call right after a wide
// store, where any scratch byte would show.
TEST_P(KernelsMatchTheLoop, LongRunsWithOneInterruption) {
    auto pattern = [](const char *kind, size_t n) {
        std::vector<uint32_t> v(n);
        for (size_t k = 0; k < n; ++k) {
            const std::string s(kind);
            v[k] = s == "ascii" ? 0x61 : s == "cjk" ? 0x4E2D + uint32_t(k % 7)
                 : s == "latin" ? (k % 5 == 2 ? 0xE9 : 0x6C) : (k % 6 == 5 ? 0x20 : 0x430 + uint32_t(k % 9));
        }
        return v;
    };
    const uint32_t odd[] = {0xD800, 'I', 'N', 0xE9, 0x4E2D, 0x7FFFFFFF};
    for (const char *kind : {"ascii", "cjk", "latin", "cyrillic"})
        for (int flags : {0, ICV_ILLEGAL_UNHEX | ICV_SUBST_INVALID})
            for (size_t at = 0; at < 160; ++at) {
                for (uint32_t x : odd) {
                    std::vector<uint32_t> v = pattern(kind, 160);
                    v[at] = x;
                    const bytes in = marked(v, at % 2);
                    for (size_t room : {size_t(at), size_t(3 * at + 1), size_t(1000)})
                        expect_same(flags, in, room,
                                            std::string(kind) + " at " + std::to_string(at) + " odd " +
                                                std::to_string(x) + " room " + std::to_string(room) +
                                                " flags " + std::to_string(flags));
                }
                const std::vector<uint32_t> whole = pattern(kind, at + 1);  // ends after a run
                expect_same(flags, marked(whole, at % 2), 1000, std::string(kind) + " run of " +
                                                                             std::to_string(at + 1));
            }
}

TEST_P(KernelsMatchTheLoop, EveryRoomUpToTheWholeOutput) {
    std::vector<uint32_t> v;
    for (size_t i = 0; i < 48; ++i) v.push_back(i % 7 == 3 ? kByLength[i % 6] : (i % 5 ? 0x61 : 0x4E2D));
    for (bool little : {false, true}) {
        const bytes in = marked(v, little);
        const size_t whole = convert_fresh(0, in, 1000, loop_only).written.size();
        for (size_t room = 0; room <= whole; ++room)
            expect_same(0, in, room, "room " + std::to_string(room));
    }
}

TEST_P(KernelsMatchTheLoop, IncompleteTailAndMarkOnly) {
    for (int flags : {0, ICV_SUBST_INVALID})
        for (size_t extra = 0; extra < 4; ++extra) {
            bytes in = units(std::vector<uint32_t>(17, 0x3B1), false);
            in.insert(in.end(), extra, 0);
            expect_same(flags, in, 100, "tail " + std::to_string(extra));
            expect_same(flags, hex("FF FE 00 00") + bytes(extra, 0), 100, "mark and tail");
        }
}

// The block loop takes its input a chunk at a time (256 characters and a
// look-ahead of up to 48 more) and may bound the room by a chunk's longest
// form: plain runs that end, or are interrupted, on either side of the
// first and second chunk's edges, with rooms a little and a lot short of
// the output, so that the room ends where that bound is loose, in the
// staged blocks and in the blocks before them.
TEST_P(KernelsMatchTheLoop, ChunkEdgesAndRoomsAtTheEnd) {
    const uint32_t backgrounds[][3] = {
        {0x61, 0x62, 0x63},         // ASCII: exact stores
        {0x61, 0xE9, 0x6C},         // Latin: one and two bytes
        {0x4E2D, 0x4E2E, 0x4E2F},   // CJK: three bytes each
        {0x61, 0x61, 0x61},         // ASCII with one long character below
    };
    const size_t lengths[] = {255, 256, 257, 263, 268, 272, 273, 304, 511, 512, 528, 545};
    for (size_t kind = 0; kind < 4; ++kind)
        for (size_t n : lengths)
            for (uint32_t odd : {0u, 0xD800u, uint32_t('I'), 0x7FFFFFFFu}) {
                std::vector<uint32_t> v(n);
                for (size_t k = 0; k < n; ++k) v[k] = backgrounds[kind][k % 3];
                if (kind == 3) v[n / 3] = 0x20AC;
                if (odd) v[n - 1 - n % 5] = odd;
                const int flags = odd == 'I' ? ICV_ILLEGAL_UNHEX : 0;
                const bytes in = marked(v, n % 2);
                const size_t whole = convert_fresh(flags, in, 6 * n, loop_only).written.size();
                for (size_t short_by : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(13), size_t(47),
                                        size_t(97), size_t(250), whole / 2 + 1})
                    if (short_by <= whole)
                        expect_same(flags, in, whole - short_by,
                                    "kind " + std::to_string(kind) + " n " + std::to_string(n) + " odd " +
                                        std::to_string(odd) + " room " + std::to_string(whole - short_by));
            }
}

// A random stream cut into random calls; the kernel and the loop alone are
// fed the same calls and must observe the same at every one.
TEST_P(KernelsMatchTheLoop, RandomStreamsInRandomCalls) {
    std::mt19937 rng(20261220);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    const int flag_choices[] = {0, ICV_ILLEGAL_DROP, ICV_ILLEGAL_HEX, ICV_SUBST_INVALID,
                                ICV_ILLEGAL_UNHEX, ICV_NI_UNHEX | ICV_SUBST_INVALID,
                                ICV_ILLEGAL_UNHEX | ICV_NI_UNHEX | ICV_ILLEGAL_HEX};
    const implementation &k = GetParam();
    {
        for (int stream_no = 0; stream_no < 300; ++stream_no) {
            const bool little = pick(2);
            std::vector<uint32_t> v;
            const size_t n = pick(400);
            const size_t flavour = pick(4);  // which length dominates
            for (size_t i = 0; i < n; ++i) {
                const size_t r = pick(100);
                if (r < 2) v.push_back(kIllegal[pick(6)]);
                else if (r < 5) { for (char c : std::string("IL--4")) v.push_back(uint32_t(c)); v.push_back("0aZg"[pick(4)]); }
                else if (r < 7) v.push_back(kLongest[pick(6)]);
                else if (r < 60) v.push_back(kByLength[flavour]);
                else v.push_back(kByLength[pick(6)]);
            }
            bytes stream = marked(v, little);
            if (pick(4) == 0) stream.insert(stream.end(), pick(4), 0x20);
            const int flags = flag_choices[pick(7)];
            void *hk = _icv_open_attr(flags, nullptr), *hl = _icv_open_attr(flags, nullptr);
            size_t pos = 0;
            for (int call = 0; call < 2000 && pos < stream.size(); ++call) {
                const size_t len = std::min(stream.size() - pos, 1 + pick(pick(2) ? 64 : 600));
                const size_t room = pick(3) ? pick(300) : pick(8);
                const bytes piece(stream.begin() + long(pos), stream.begin() + long(pos + len));
                const call_outcome want = convert_once(hl, piece, room, loop_only);
                const call_outcome got = convert_once(hk, piece, room, k.fn);
                ASSERT_EQ(got, want) << k.name << " stream " << stream_no << " call " << call
                                     << "\n got  " << describe(got) << "\n want " << describe(want);
                pos += want.consumed;
                if (want.error == EILSEQ) pos += 4;
                if (want.error == EINVAL && pos + len >= stream.size()) break;
            }
            _icv_close(hk);
            _icv_close(hl);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, KernelContract, ::testing::ValuesIn(every_kernel()),
                         [](const auto &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(EveryImplementation, KernelsMatchTheLoop,
                         ::testing::ValuesIn(every_implementation()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
