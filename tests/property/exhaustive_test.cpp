// Every 32-bit value, in both byte orders, through the module and the
// reference: buffers of consecutive values with U+FFFD substitution on, so
// each buffer also runs through the illegal values in its range. Each bulk
// kernel the module carries sweeps every value up to 0x7FFFFFFF and the
// first and last buffer above it (from there on every value is illegal and
// the conversion loop alone decides). The range is shared out among
// threads; a mismatch is narrowed to its first value.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "implementations.h"
#include "reference_iconv.h"

namespace {

using namespace icv_test;

constexpr uint64_t kValuesPerChunk = 1u << 16;
constexpr uint64_t kChunks = (uint64_t(1) << 32) / kValuesPerChunk;
constexpr uint64_t kFirstAllIllegal = 0x80000000u / kValuesPerChunk;

// Whether the bulk kernels sweep this buffer too, or the entry point alone.
bool kernels_sweep(uint64_t chunk) {
    return chunk <= kFirstAllIllegal || chunk == kChunks - 1;
}

struct converted {
    size_t result;
    int error;
    size_t in_left;
    size_t room_left;
    size_t produced;
};

converted convert(iconv_fn fn, void *h, const bytes &input, std::vector<unsigned char> &out) {
    char *in = reinterpret_cast<char *>(const_cast<unsigned char *>(input.data()));
    char *o = reinterpret_cast<char *>(out.data());
    size_t in_left = input.size(), room = out.size();
    fn(h, nullptr, nullptr, nullptr, nullptr);  // a new stream
    errno = 0;
    const size_t result = fn(h, &in, &in_left, &o, &room);
    return {result, result == kFail ? errno : 0, in_left, room,
            size_t(o - reinterpret_cast<char *>(out.data()))};
}

// Mark, then `count` consecutive values from `first`, in one byte order.
void fill(bytes &input, uint64_t first, uint64_t count, bool little) {
    input.resize(4 * (count + 1));
    unsigned char *p = input.data();
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(v >> (little ? 8 * i : 24 - 8 * i));
    };
    put(0xFEFF);
    for (uint64_t v = first; v < first + count; ++v) put(uint32_t(v));
}

bool same(const converted &m, const converted &r, const std::vector<unsigned char> &m_out,
          const std::vector<unsigned char> &r_out) {
    return m.result == r.result && m.error == r.error && m.in_left == r.in_left &&
           m.room_left == r.room_left && m.produced == r.produced &&
           memcmp(m_out.data(), r_out.data(), m.produced) == 0;
}

struct worker {
    const std::vector<implementation> &implementations;
    void *module_handle = _icv_open_attr(ICV_SUBST_INVALID, nullptr);
    void *reference_handle = _icv_open_attr(ICV_SUBST_INVALID, nullptr);
    bytes input;
    std::vector<unsigned char> module_out = std::vector<unsigned char>(6 * kValuesPerChunk + 8);
    std::vector<unsigned char> reference_out = module_out;

    ~worker() {
        _icv_close(module_handle);
        _icv_close(reference_handle);
    }

    // Index of the first implementation that differs from the reference on
    // these values, or -1. The module's entry point comes first.
    int disagreement(uint64_t first, uint64_t count, bool little) {
        fill(input, first, count, little);
        const converted r = convert(reference_iconv, reference_handle, input, reference_out);
        const size_t checked = kernels_sweep(first / kValuesPerChunk) ? implementations.size() : 1;
        for (size_t i = 0; i < checked; ++i) {
            const converted m = convert(implementations[i].fn, module_handle, input, module_out);
            if (!same(m, r, module_out, reference_out)) return int(i);
        }
        return -1;
    }

    uint64_t first_disagreement(uint64_t first, bool little) {
        for (uint64_t v = first; v < first + kValuesPerChunk; ++v)
            if (disagreement(v, 1, little) >= 0) return v;
        return first;  // only the chunk as a whole differs
    }
};

TEST(Exhaustive, EveryValueInBothByteOrdersMatchesTheReference) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<uint64_t> failing_value{0}, failing_order{0};
    std::atomic<int> failing_implementation{0};
    const std::vector<implementation> implementations = module_implementations();
    auto work = [&] {
        worker w{implementations};
        for (uint64_t job; !failed && (job = next++) < 2 * kChunks;) {
            const bool little = job & 1;
            const uint64_t first = (job >> 1) * kValuesPerChunk;
            const int differs = w.disagreement(first, kValuesPerChunk, little);
            if (differs < 0) continue;
            failing_implementation = differs;
            failing_value = w.first_disagreement(first, little);
            failing_order = little;
            failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
    for (std::thread &t : pool) t.join();
    EXPECT_FALSE(failed) << implementations[size_t(failing_implementation)].name
                         << " and the reference differ at value 0x" << std::hex
                         << failing_value.load() << (failing_order ? " little" : " big")
                         << "-endian";
}

}  // namespace
