// Properties of whole streams, checked on the module and on the reference
// alike: both agree on every generated stream; splitting the input into
// calls, or the output into rooms, changes nothing a caller can see; a
// reset is a new handle with the same flag word.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "implementations.h"
#include "reference_iconv.h"
#include "skip_unless_runs.h"
#include "stream_gen.h"
#include "stream_runs.h"
#include "ucs_to_utf8.h"

namespace {

using namespace icv_test;

constexpr int kStreams = 400;

// The module's entry point, each bulk kernel it carries, and the reference
// itself: the properties hold for every one of them (a kernel this
// processor cannot run is reported skipped).
std::vector<implementation> with_reference() {
    std::vector<implementation> all = every_implementation();
    all.push_back({"reference", reference_iconv});
    return all;
}

class StreamProperty : public ::testing::TestWithParam<implementation> {
protected:
    void SetUp() override { ICV_SKIP_UNLESS_RUNS_HERE(GetParam()); }
};

// The module's entry point and each bulk kernel, against the reference.
class StreamAgreement : public StreamProperty {};

std::string describe(unsigned seed, const generated_stream &s) {
    return "seed " + std::to_string(seed) + " flags " + std::to_string(s.flags) + " input " +
           show(s.data);
}

TEST_P(StreamAgreement, ModuleMatchesReferenceOnGeneratedStreams) {
    const implementation &m = GetParam();
    {
        for (unsigned seed = 0; seed < 4 * kStreams; ++seed) {
            std::mt19937 rng(seed);
            const generated_stream s = generate_stream(rng, 1 + rng() % 60);
            ASSERT_EQ(run_whole(m.fn, s.flags, s.data), run_whole(reference_iconv, s.flags, s.data))
                << describe(seed, s);
            std::vector<size_t> rooms;
            for (unsigned n = rng() % 20; n > 0; --n) rooms.push_back(rng() % 30);
            const auto ignore = [](const run_outcome &) {};
            ASSERT_EQ(run_rooms(m.fn, s.flags, s.data, rooms, ignore),
                      run_rooms(reference_iconv, s.flags, s.data, rooms, ignore))
                << describe(seed, s) << " rooms " << ::testing::PrintToString(rooms);
        }
    }
}

// Offsets q at which a character reads as 'I' or 'N' in either byte order:
// an escape may start there, and a cut inside the next 24 bytes would
// change the output by design.
std::vector<size_t> escape_starts(const bytes &data) {
    std::vector<size_t> starts;
    for (size_t q = 0; q + 4 <= data.size(); q += 4) {
        const unsigned char *p = &data[q];
        const bool zero_be = !p[0] && !p[1] && !p[2], zero_le = !p[1] && !p[2] && !p[3];
        if ((zero_be && (p[3] == 'I' || p[3] == 'N')) || (zero_le && (p[0] == 'I' || p[0] == 'N')))
            starts.push_back(q);
    }
    return starts;
}

bool cut_allowed(size_t cut, const std::vector<size_t> &starts, bool whole_characters) {
    if (whole_characters && cut % 4 != 0) return false;
    for (size_t q : starts)
        if (cut > q && cut < q + 24) return false;
    return true;
}

// With U+FFFD substitution a cut inside a character is an incomplete
// character by design, so such streams are cut on character boundaries.
std::vector<size_t> random_cuts(std::mt19937 &rng, const generated_stream &s) {
    const std::vector<size_t> starts = escape_starts(s.data);
    const bool whole = (s.flags & ICV_SUBST_INVALID) != 0;
    std::vector<size_t> cuts;
    for (unsigned n = rng() % 12; n > 0; --n) {
        const size_t cut = rng() % (s.data.size() + 1);
        if (cut_allowed(cut, starts, whole)) cuts.push_back(cut);
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST_P(StreamProperty, AnySplitOfTheInputGivesTheOneCallOutcome) {
    const iconv_fn fn = GetParam().fn;
    for (unsigned seed = 0; seed < kStreams; ++seed) {
        std::mt19937 rng(seed);
        const generated_stream s = generate_stream(rng, 1 + rng() % 40);
        const run_outcome whole = run_whole(fn, s.flags, s.data);
        for (int trial = 0; trial < 8; ++trial) {
            const std::vector<size_t> cuts = random_cuts(rng, s);
            ASSERT_EQ(run_split(fn, s.flags, s.data, cuts), whole)
                << describe(seed, s) << " cuts " << ::testing::PrintToString(cuts);
        }
    }
}

TEST_P(StreamProperty, EveryCutOfAShortStreamGivesTheOneCallOutcome) {
    const iconv_fn fn = GetParam().fn;
    for (unsigned seed = 0; seed < kStreams / 4; ++seed) {
        std::mt19937 rng(seed);
        const generated_stream s = generate_stream(rng, 1 + rng() % 8);
        const run_outcome whole = run_whole(fn, s.flags, s.data);
        const std::vector<size_t> starts = escape_starts(s.data);
        const bool whole_chars = (s.flags & ICV_SUBST_INVALID) != 0;
        for (size_t a = 0; a <= s.data.size(); ++a)
            for (size_t b = a; b <= s.data.size(); ++b) {
                if (!cut_allowed(a, starts, whole_chars) || !cut_allowed(b, starts, whole_chars))
                    continue;
                ASSERT_EQ(run_split(fn, s.flags, s.data, {a, b}), whole)
                    << describe(seed, s) << " cuts " << a << ", " << b;
            }
    }
}

TEST_P(StreamProperty, AnyRoomSequenceGivesTheAmpleRoomOutcome) {
    const iconv_fn fn = GetParam().fn;
    for (unsigned seed = 0; seed < kStreams; ++seed) {
        std::mt19937 rng(seed);
        const generated_stream s = generate_stream(rng, 1 + rng() % 40);
        const run_outcome whole = run_whole(fn, s.flags, s.data);
        std::vector<size_t> rooms;
        for (unsigned n = rng() % 40; n > 0; --n) rooms.push_back(rng() % (rng() % 2 ? 7 : 30));
        run_outcome resumed = run_rooms(fn, s.flags, s.data, rooms, [&](const run_outcome &r) {
            // What was written so far is exactly the encoding of what was consumed.
            const bytes consumed(s.data.begin(), s.data.begin() + long(r.consumed));
            ASSERT_EQ(show(r.output), show(run_whole(fn, s.flags, consumed).output))
                << describe(seed, s) << " after " << r.consumed << " bytes";
        });
        // Substitutions made by a call that then fails with E2BIG are not
        // reported to the caller, so the result sum is not compared here.
        resumed.results = whole.results;
        ASSERT_EQ(resumed, whole) << describe(seed, s) << " rooms "
                                  << ::testing::PrintToString(rooms);
    }
}

void reset_handle(iconv_fn fn, void *h, bool null_inbuf) {
    char *null_in = nullptr;
    size_t left = 5;
    char *out = nullptr;
    size_t room = 0;
    ASSERT_EQ(null_inbuf ? fn(h, nullptr, &left, &out, &room) : fn(h, &null_in, &left, &out, &room),
              0u);
}

TEST_P(StreamProperty, ResetIsANewHandleWithTheSameFlagWord) {
    const iconv_fn fn = GetParam().fn;
    for (unsigned seed = 0; seed < kStreams; ++seed) {
        std::mt19937 rng(seed);
        const generated_stream first = generate_stream(rng, 1 + rng() % 20);
        const generated_stream second = generate_stream(rng, 1 + rng() % 20);
        void *h = open_handle(first.flags);
        // Leave the first stream anywhere: part of it, short of room or whole.
        run_outcome partial;
        size_t from = 0;
        call_piece(fn, h, first.data, from, rng() % (first.data.size() + 1), rng() % 40, partial);
        int flags = first.flags;
        if (rng() % 2) {
            flags = second.flags;
            ASSERT_EQ(_icv_iconvctl(h, ICV_CTL_SET_FLAGS, &flags), 0);
        }
        reset_handle(fn, h, rng() % 2);
        const icv_state fresh{flags, 0, 0};
        const icv_state &now = *static_cast<icv_state *>(h);
        EXPECT_TRUE(now.flags == fresh.flags && now.bom_examined == 0 && now.little_endian == 0)
            << describe(seed, first);
        ASSERT_EQ(run_whole_on(fn, h, second.data), run_whole(fn, flags, second.data))
            << describe(seed, first) << " then " << describe(seed, second);
        _icv_close(h);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryImplementation, StreamAgreement,
                         ::testing::ValuesIn(every_implementation()),
                         [](const auto &info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(EveryImplementation, StreamProperty,
                         ::testing::ValuesIn(with_reference()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
