// Every value and every short byte sequence through the UTF-8 decoder and
// each kernel it carries: the UTF-8 form of every value 0 to 0x7FFFFFFF
// decodes back to that value (the few illegal ones as the reference does),
// and every sequence of one to four bytes, each followed by a newline that
// ends it, decodes with U+FFFD as the reference decodes it (the four-byte
// ones from every lead byte; after any other first byte they are a byte
// and a three-byte sequence). The work is
// shared out among threads; a mismatch is narrowed to its first value or
// sequence.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "decoders.h"
#include "utf8_gen.h"

namespace {

using namespace icv_test;

constexpr uint64_t kValuesPerChunk = 1u << 16;
constexpr uint64_t kValueChunks = 0x80000000u / kValuesPerChunk;

// One call over the whole input on a new stream into `out`, which keeps
// room for all it can write with U+FFFD on (a unit a byte; a leading
// U+FEFF and its mark take eight bytes of three); false when the call
// fails or stops short. `out` is then cut to what was written.
bool decode_all(const decoder &d, const bytes &input, bytes &out) {
    out.resize(4 * input.size() + 8);
    char *in = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    char *op = reinterpret_cast<char *>(out.data());
    size_t in_left = input.size(), room = out.size();
    void *h = d.open(ICV_SUBST_INVALID, nullptr);
    const bool ok = d.iconv(h, &in, &in_left, &op, &room) != size_t(-1) && in_left == 0;
    d.close(h);
    out.resize(out.size() - room);
    return ok;
}

// Whether every decoder writes what the reference (the last) writes for
// `input`, or `expected` when given.
bool decoders_agree_on(const bytes &input, const bytes *expected = nullptr) {
    static const std::vector<decoder> decoders = every_decoder();
    thread_local std::vector<bytes> outputs(decoders.size());
    const size_t checked = expected ? decoders.size() - 1 : decoders.size();
    for (size_t i = 0; i < checked; ++i)
        if (!decode_all(decoders[i], input, outputs[i])) return false;
    const bytes &want = expected ? *expected : outputs[checked - 1];
    for (size_t i = 0; i < checked; ++i)
        if (outputs[i] != want) return false;
    return true;
}

// Runs `job(index)` for every index below `count` on every core;
// returns the first index for which it returned false, or `count`.
uint64_t first_failing(uint64_t count, const std::function<bool(uint64_t)> &job) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::atomic<uint64_t> next{0}, failed{count};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (uint64_t i; (i = next++) < count && failed == count;)
                if (!job(i)) {
                    uint64_t seen = failed;
                    while (i < seen && !failed.compare_exchange_weak(seen, i)) {
                    }
                }
        });
    for (std::thread &t : pool) t.join();
    return failed;
}

// The UTF-8 forms of `count` values from `first`, and what decoding them
// must give: the values themselves, where all are legal.
struct value_run {
    bytes utf8, ucs4;
    bool all_legal = true;

    value_run(uint64_t first, uint64_t count) {
        for (uint64_t v = first; v < first + count; ++v) {
            append_utf8_form(utf8, uint32_t(v));
            append_unit(ucs4, uint32_t(v), false);
            all_legal = all_legal && !(v >= 0xD800 && v <= 0xDFFF) && v != 0xFFFE && v != 0xFFFF;
        }
    }
};

TEST(DecodeExhaustive, EveryValueDecodesBack) {
    const auto agree = [](uint64_t first, uint64_t count) {
        const value_run run(first, count);
        return decoders_agree_on(run.utf8, run.all_legal ? &run.ucs4 : nullptr);
    };
    const uint64_t chunk = first_failing(kValueChunks, [&](uint64_t c) {
        return agree(c * kValuesPerChunk, kValuesPerChunk);
    });
    if (chunk == kValueChunks) return;
    uint64_t v = chunk * kValuesPerChunk;
    while (agree(v, 1)) ++v;
    ADD_FAILURE() << "a decoder differs at value 0x" << std::hex << v;
}

// Every sequence of `length` bytes that starts with `prefix` (of `length`
// less two bytes), each followed by a newline.
bytes sequences(const bytes &prefix, size_t length) {
    bytes input;
    for (unsigned tail = 0; tail < (length == 1 ? 0x100u : 0x10000u); ++tail) {
        input.insert(input.end(), prefix.begin(), prefix.end());
        if (length > 1) input.push_back(static_cast<unsigned char>(tail >> 8));
        input.push_back(static_cast<unsigned char>(tail));
        input.push_back('\n');
    }
    return input;
}

TEST(DecodeExhaustive, EverySequenceOfOneToFourBytesDecodesAsTheReference) {
    EXPECT_TRUE(decoders_agree_on(sequences({}, 1))) << "one byte";
    EXPECT_TRUE(decoders_agree_on(sequences({}, 2))) << "two bytes";
    const uint64_t three = first_failing(0x100, [](uint64_t b0) {
        return decoders_agree_on(sequences({static_cast<unsigned char>(b0)}, 3));
    });
    EXPECT_EQ(three, 0x100u) << "three bytes from " << std::hex << three;
    // A first byte 00..BF is a character or a bad byte of its own whatever
    // follows, so its four-byte sequences are a byte and the three-byte
    // sequences above; the sweep takes the rest, from C0 on.
    constexpr uint64_t kFirstLead = 0xC0;
    const uint64_t four = first_failing(0x10000 - kFirstLead * 0x100, [](uint64_t i) {
        const uint64_t p = i + kFirstLead * 0x100;
        return decoders_agree_on(
            sequences({static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)}, 4));
    });
    EXPECT_EQ(four, 0x10000 - kFirstLead * 0x100)
        << "four bytes from " << std::hex << (four + kFirstLead * 0x100);
}

}  // namespace
