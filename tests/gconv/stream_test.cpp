// Streams through the C library's iconv(3) and the bridge: any split of the
// input and any output room give the module's one-call output, to UTF-8 and
// chained to UTF-16LE; the byte order lives in the descriptor across calls
// and both reset forms start a new stream; descriptors are independent
// across threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "conversion_call.h"
#include "system_iconv.h"

namespace {

using namespace icv_test;

// Characters of every UTF-8 length the chained targets can take, a
// mid-stream U+FEFF and a NUL; the UTF-8 target also gets 4- to 6-byte
// values above U+10FFFF.
const std::vector<uint32_t> kCommon = {0x41, 0x00, 0x7F, 0x80, 0x7FF, 0x800, 0x20AC, 0xFEFF,
                                       0xFFFD, 0x10000, 0x1F600, 0x10FFFF, 0x0A};
const std::vector<uint32_t> kBeyondUnicode = {0x110000, 0x1FFFFF, 0x200000, 0x3FFFFFF,
                                              0x7FFFFFFF};

enum class order { kMarkBigEndian, kMarkLittleEndian, kNoMark };

struct order_case {
    const char *name;
    order form;
};
const order_case kOrders[] = {{"big-endian mark", order::kMarkBigEndian},
                              {"little-endian mark", order::kMarkLittleEndian},
                              {"no mark", order::kNoMark}};

// Without a mark the units are written big-endian, because `little` is true only for
// kMarkLittleEndian. A mark goes through append_unit in the same order as the values, so 0xFEFF
// becomes FF FE 00 00 ahead of little-endian units.
bytes stream_of(order form, const std::vector<uint32_t> &values) {
    const bool little = form == order::kMarkLittleEndian;
    bytes b;
    if (form != order::kNoMark) append_unit(b, 0xFEFF, little);
    for (uint32_t v : values) append_unit(b, v, little);
    return b;
}

std::vector<uint32_t> values_for(const std::string &target) {
    std::vector<uint32_t> v = kCommon;
    if (target == "UTF-8") v.insert(v.end(), kBeyondUnicode.begin(), kBeyondUnicode.end());
    return v;
}

TEST(BridgeStream, AnySplitAndRoomGiveTheOneCallOutput) {
    chain_gaps gaps;
    for (const std::string target : {"UTF-8", "UTF-16LE"}) {
        if (!gaps.runs(target)) continue;
        for (const order_case &o : kOrders) {
            const bytes input = stream_of(o.form, values_for(target));
            const bytes expected = expected_output(input, target);
            // Neither helper behind the reference reports a failed conversion, so an empty result
            // is caught here; otherwise two empty outputs would compare equal.
            ASSERT_FALSE(expected.empty());
            // Units are four bytes, so chunks run from a quarter of a unit to two units and a
            // byte. Rooms shorter than a character rely on convert_in_pieces doubling them: from
            // room 1, a six-byte character gets through at 8.
            for (size_t chunk = 1; chunk <= 9; ++chunk) {
                for (size_t room = 1; room <= 8; ++room) {
                    SCOPED_TRACE(::testing::Message() << target << ", " << o.name << ", chunk "
                                                      << chunk << ", room " << room);
                    // A new descriptor for each pair, since the byte order found in one run would
                    // otherwise carry over into the next.
                    descriptor cd(target);
                    ASSERT_TRUE(cd.ok()) << "GCONV_PATH does not reach the bridge";
                    EXPECT_EQ(show(convert_in_pieces(cd.get(), input, chunk, room)),
                              show(expected));
                }
            }
        }
    }
    // GTEST_SKIP returns from the test, so this stays last: targets that can run have been checked
    // by then.
    ICV_SKIP_FOR_GAPS(gaps);
}

// One call on a descriptor, or a reset in either form.
enum class call { kConvert, kResetAllNull, kResetWithOutput };

struct step {
    call kind;
    bytes input;
    bytes expected;
};

struct stream_case {
    const char *name;
    const char *target;
    std::vector<step> steps;
};

// One descriptor serves all the steps, so each call sees the state its predecessors left. The
// fatal assertion returns only from this function, and the caller goes on to the next case.
void run(const stream_case &c) {
    SCOPED_TRACE(c.name);
    descriptor cd(c.target);
    ASSERT_TRUE(cd.ok());
    int n = 0;
    for (const step &s : c.steps) {
        SCOPED_TRACE(::testing::Message() << "call " << n++);
        if (s.kind == call::kConvert) {
            const call_outcome o = convert_once(cd.get(), s.input, 64, iconv);
            EXPECT_EQ(o.result, 0u) << "errno " << o.error;
            EXPECT_EQ(o.in_left, 0u);
            EXPECT_EQ(show(o.written), show(s.expected));
            continue;
        }
        char buf[8];
        char *out = buf;
        size_t room = sizeof buf;
        // iconv(3) takes a null input as a request for the initial state; given an output buffer
        // it may also write a closing shift sequence. UTF-8 and UTF-16LE have none, so `room` must
        // stay at 8.
        const size_t r = s.kind == call::kResetAllNull
                             ? iconv(cd.get(), nullptr, nullptr, nullptr, nullptr)
                             : iconv(cd.get(), nullptr, nullptr, &out, &room);
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(room, sizeof buf) << "a reset wrote bytes";
    }
}

const bytes kMarkBE = hex("00 00 FE FF");
const bytes kMarkLE = hex("FF FE 00 00");

TEST(BridgeStream, ByteOrderIsKeptPerDescriptorUntilAReset) {
    // In the third case 41 00 00 00 read big-endian is 0x41000000, in UTF-8 FD 81 80 80 80 80; had
    // little-endian survived the reset, the output would be 41. In the first case the opening call
    // without a mark has already settled on big-endian, so the later 00 00 FE FF comes out as EF
    // BB BF.
    const stream_case cases[] = {
        {"a mark in a later call is a character", "UTF-8",
         {{call::kConvert, be({0x41}), hex("41")},
          {call::kConvert, kMarkBE + be({0x42}), hex("EF BB BF 42")}}},
        {"little-endian holds across calls", "UTF-16LE",
         {{call::kConvert, kMarkLE + le({0x41}), hex("41 00")},
          {call::kConvert, le({0x20AC}), hex("AC 20")}}},
        {"after little-endian and a full reset, big-endian again", "UTF-8",
         {{call::kConvert, kMarkLE + le({0x41}), hex("41")},
          {call::kResetAllNull, {}, {}},
          {call::kConvert, le({0x41}), hex("FD 81 80 80 80 80")}}},
        {"after little-endian and a reset with output, big-endian again", "UTF-16LE",
         {{call::kConvert, kMarkLE + le({0x41}), hex("41 00")},
          {call::kResetWithOutput, {}, {}},
          {call::kConvert, be({0x42}), hex("42 00")}}},
        {"a new mark is honoured after a full reset", "UTF-16LE",
         {{call::kConvert, be({0x41}), hex("41 00")},
          {call::kResetAllNull, {}, {}},
          {call::kConvert, kMarkLE + le({0x42}), hex("42 00")}}},
        {"a new mark is honoured after a reset with output", "UTF-8",
         {{call::kConvert, kMarkBE + be({0x41}), hex("41")},
          {call::kResetWithOutput, {}, {}},
          {call::kConvert, kMarkLE + le({0x42}), hex("42")}}},
    };
    chain_gaps gaps;
    for (const stream_case &c : cases)
        if (gaps.runs(c.target)) run(c);
    ICV_SKIP_FOR_GAPS(gaps);
}

TEST(BridgeStream, EightThreadsWithTheirOwnDescriptors) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    chain_gaps gaps;
    // Where UTF-16LE is lacking, odd threads fall back to UTF-8, keeping eight threads at work
    // while `gaps` still records what was left out.
    const char *targets[] = {"UTF-8", gaps.runs("UTF-16LE") ? "UTF-16LE" : "UTF-8"};
    std::vector<bytes> inputs, expected;
    for (int t = 0; t < kThreads; ++t) {
        const std::string target = targets[t % 2];
        inputs.push_back(stream_of(kOrders[t % 3].form, values_for(target)));
        expected.push_back(expected_output(inputs.back(), target));
    }
    // Each thread writes just its own int, and distinct vector elements can be written
    // concurrently without a lock.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop changes it while threads run; the rest is captured by
        // reference and outlives them through the joins below.
        threads.emplace_back([&, t] {
            descriptor cd(targets[t % 2]);
            for (int round = 0; round < kRounds; ++round) {
                // The descriptor is reused for all rounds, so without this reset a leading mark
                // would be converted as U+FEFF from the second round on.
                iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
                if (convert_in_pieces(cd.get(), inputs[t], 1 + size_t(t + round) % 9,
                                      1 + size_t(round) % 8) != expected[t])
                    ++mismatches[t];
            }
        });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    ICV_SKIP_FOR_GAPS(gaps);
}

}  // namespace
