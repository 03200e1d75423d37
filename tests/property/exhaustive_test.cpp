// Every 32-bit value, in both byte orders, through the module and the
// reference: buffers of consecutive values with U+FFFD substitution on, so
// each buffer also runs through the illegal values in its range. Each bulk
// kernel the module carries sweeps every value up to 0x7FFFFFFF and the
// first and last buffer above it (from there on every value is illegal and
// the conversion loop alone decides). The range is shared out among
// threads; a mismatch is narrowed to its first value. The kernels sweep
// together, sharing the reference's work; each one this processor cannot
// run is reported as a skipped sweep of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "skip_unless_runs.h"
#include "value_sweep.h"

namespace {

using namespace icv_test;

constexpr uint64_t kValuesPerChunk = 1u << 16;
constexpr uint64_t kChunks = (uint64_t(1) << 32) / kValuesPerChunk;
constexpr uint64_t kFirstAllIllegal = 0x80000000u / kValuesPerChunk;

// Whether the bulk kernels sweep this buffer too, or the entry point alone.
bool kernels_sweep(uint64_t chunk) {
    return chunk <= kFirstAllIllegal || chunk == kChunks - 1;
}

TEST(Exhaustive, EveryValueInBothByteOrdersMatchesTheReference) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex found_lock;
    sweep_mismatch found{-1, 0, false};
    const std::vector<implementation> implementations = module_implementations();
    auto work = [&] {
        sweep_worker w(implementations, kValuesPerChunk);
        std::vector<uint32_t> values(kValuesPerChunk);
        for (uint64_t job; !failed && (job = next++) < 2 * kChunks;) {
            const bool little = job & 1;
            const uint64_t chunk = job >> 1;
            std::iota(values.begin(), values.end(), uint32_t(chunk * kValuesPerChunk));
            const int differs = w.disagreement(values, little, kernels_sweep(chunk));
            if (differs < 0) continue;
            const std::lock_guard<std::mutex> hold(found_lock);
            found = w.narrow(values, little, kernels_sweep(chunk), differs);
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
    for (std::thread &t : pool) t.join();
    EXPECT_FALSE(failed) << describe(found, implementations);
}

// The kernels of the catalogue the sweep above leaves out, as this
// processor cannot run them: each is reported skipped, with what it lacks.
std::vector<implementation> kernels_not_run_here() {
    return implementations_where([](const implementation &i) { return !i.runs_here(); });
}

class ExhaustiveOnKernel : public ::testing::TestWithParam<implementation> {};

TEST_P(ExhaustiveOnKernel, LeftOutOfTheSweep) {
    ICV_SKIP_UNLESS_RUNS_HERE(GetParam());
    ADD_FAILURE() << GetParam().name << " runs here, so the sweep above covers it";
}

INSTANTIATE_TEST_SUITE_P(NotRunHere, ExhaustiveOnKernel, ::testing::ValuesIn(kernels_not_run_here()),
                         [](const auto &info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExhaustiveOnKernel);

}  // namespace
