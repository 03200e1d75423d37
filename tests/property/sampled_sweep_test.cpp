// The sweep of every value, sampled so that it also runs where every value
// would take too long (under an emulator): every 65 537th value from 0 to
// 0xFFFFFFFF, and a run of consecutive values across every boundary of the
// rules (each UTF-8 length, the surrogates, the non-characters, the marks,
// the restore candidates, 0x7FFFFFFF), so that each boundary falls in
// every lane of a block. Both byte orders, the module's entry point and
// every bulk kernel, against the reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "skip_unless_runs.h"
#include "value_sweep.h"

namespace {

using namespace icv_test;

constexpr uint64_t kStride = 65537;  // 65537 * 65535 is 0xFFFFFFFF
constexpr size_t kSamplesPerBuffer = 4096;
constexpr uint32_t kReach = 17;  // values on each side of a boundary

const uint32_t kBoundaries[] = {
    0x0,        0x49,       0x4C,       0x4E,       0x7F,      0x80,       0x7FF,
    0x800,      0xD7FF,     0xD800,     0xDBFF,     0xDC00,    0xDFFF,     0xE000,
    0xFEFF,     0xFFFD,     0xFFFE,     0xFFFF,     0x10000,   0x10FFFF,   0x110000,
    0x1FFFFF,   0x200000,   0x3FFFFFF,  0x4000000,  0x7FFFFFFF, 0x80000000, 0xFFFE0000,
    0xFFFFFFFF,
};

// Buffers of every kStride-th value, then one of the runs around each
// boundary (clipped at 0 and 0xFFFFFFFF).
std::vector<std::vector<uint32_t>> sampled_buffers() {
    std::vector<std::vector<uint32_t>> buffers(1);
    for (uint64_t v = 0; v <= 0xFFFFFFFFu; v += kStride) {
        if (buffers.back().size() == kSamplesPerBuffer) buffers.emplace_back();
        buffers.back().push_back(uint32_t(v));
    }
    buffers.emplace_back();
    for (uint32_t b : kBoundaries) {
        const uint64_t low = b < kReach ? 0 : b - kReach;
        const uint64_t high = std::min<uint64_t>(uint64_t(b) + kReach, 0xFFFFFFFFu);
        for (uint64_t v = low; v <= high; ++v) buffers.back().push_back(uint32_t(v));
    }
    return buffers;
}

// The module's entry point and each bulk kernel, one at a time (a kernel
// this processor cannot run is reported skipped).
class SampledSweep : public ::testing::TestWithParam<implementation> {
protected:
    void SetUp() override { ICV_SKIP_UNLESS_RUNS_HERE(GetParam()); }
};

TEST_P(SampledSweep, EveryStrideValueAndEveryBoundaryMatchTheReference) {
    const std::vector<implementation> implementations = {GetParam()};
    const std::vector<std::vector<uint32_t>> buffers = sampled_buffers();
    size_t most = 0;
    for (const auto &b : buffers) most = std::max(most, b.size());
    sweep_worker w(implementations, most);
    for (const auto &values : buffers) {
        for (bool little : {false, true}) {
            const int differs = w.disagreement(values, little, true);
            if (differs >= 0) FAIL() << describe(w.narrow(values, little, true, differs), implementations);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryImplementation, SampledSweep, ::testing::ValuesIn(every_implementation()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
