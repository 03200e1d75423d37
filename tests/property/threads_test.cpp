// Many threads at once, each converting generated streams on handles of its
// own with split input and varied rooms, each result compared with the
// reference: handles share nothing, so no thread sees another's work.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "reference_iconv.h"
#include "stream_gen.h"
#include "stream_runs.h"

namespace {

using namespace icv_test;

constexpr unsigned kThreads = 8;
constexpr unsigned kStreamsPerThread = 150;

// Returns the first seed whose outcome differs, or 0 when all agree.
unsigned convert_streams(unsigned thread_index) {
    for (unsigned i = 0; i < kStreamsPerThread; ++i) {
        const unsigned seed = 1 + thread_index * kStreamsPerThread + i;
        std::mt19937 rng(seed);
        const generated_stream s = generate_stream(rng, 1 + rng() % 50);
        std::vector<size_t> rooms;
        for (unsigned n = rng() % 10; n > 0; --n) rooms.push_back(rng() % 30);
        const auto ignore = [](const run_outcome &) {};
        if (!(run_rooms(_icv_iconv, s.flags, s.data, rooms, ignore) ==
              run_rooms(reference_iconv, s.flags, s.data, rooms, ignore)))
            return seed;
        const std::vector<size_t> cuts = {rng() % (s.data.size() + 1) / 4 * 4};
        if (!(run_split(_icv_iconv, s.flags, s.data, cuts) ==
              run_split(reference_iconv, s.flags, s.data, cuts)))
            return seed;
    }
    return 0;
}

TEST(Threads, IndependentHandlesConvertedAtOnceMatchTheReference) {
    std::vector<std::thread> pool;
    std::atomic<unsigned> first_failure{0};
    std::atomic<bool> go{false};
    for (unsigned t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            while (!go) std::this_thread::yield();  // start together
            if (const unsigned seed = convert_streams(t)) first_failure = seed;
        });
    go = true;
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(first_failure.load(), 0u) << "stream of this seed differs from the reference";
}

}  // namespace
