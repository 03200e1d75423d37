// Each decoding kernel of the catalogue called directly, on input and output
// that end at a guard page, so that a stray read or write faults in any
// build: it takes whole legal sequences, never one it must leave (illegal,
// cut short, a stop it was given, or past the room) nor any after it,
// wherever that stands among its blocks; writes their big-endian units; and
// touches no byte past them.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "guarded_block.h"
#include "kernels/decode_catalog.h"
#include "utf8_gen.h"

namespace icv {
inline void PrintTo(const decode_kernel_info &k, std::ostream *os) { *os << k.name; }
}  // namespace icv

namespace {

using namespace icv_test;

constexpr unsigned char kCanary = 0xA5;

struct kernel_call {
    size_t read, written;
    bytes output;        // the bytes up to `written`
    bool rest_untouched;  // no byte of the room past `written` changed
};

// One kernel call with `room` bytes, both buffers ending at a guard.
kernel_call call_guarded(icv::decode_bulk_fn fn, const bytes &input, size_t room, unsigned stops) {
    static guarded_block in_block, out_block;
    unsigned char *in = in_block.tail(input.size());
    std::copy(input.begin(), input.end(), in);
    unsigned char *out = out_block.tail(room);
    std::fill(out, out + room, kCanary);
    const icv::decode_progress p = fn(in, input.size(), out, room, stops);
    const size_t written = std::min(p.written, room);
    return {p.read, p.written, bytes(out, out + written),
            std::all_of(out + written, out + room, [](unsigned char b) { return b == kCanary; })};
}

// Text of one kind: characters and their UTF-8.
struct text {
    std::vector<uint32_t> values;
    bytes utf8;
    std::vector<size_t> ends;  // ends[k]: bytes of the first k + 1 characters

    void add(uint32_t v) {
        values.push_back(v);
        append_utf8_form(utf8, v);
        ends.push_back(utf8.size());
    }
    size_t bytes_of(size_t characters) const { return characters == 0 ? 0 : ends[characters - 1]; }
    bytes units_of(size_t characters) const {
        bytes b;
        for (size_t k = 0; k < characters; ++k) append_unit(b, values[k], false);
        return b;
    }
};

// The call took the first characters of `t`, at most `most` of them, and
// wrote their units alone.
void expect_prefix(const kernel_call &r, const text &t, size_t most) {
    size_t taken = 0;
    while (taken < most && t.bytes_of(taken) < r.read) ++taken;
    EXPECT_EQ(r.read, t.bytes_of(taken)) << "not at the end of a character, or past character " << most;
    EXPECT_EQ(r.written, 4 * taken);
    EXPECT_EQ(show(r.output), show(t.units_of(taken)));
    EXPECT_TRUE(r.rest_untouched);
}

// `n` characters cycling through `pattern`.
text fill(const std::vector<uint32_t> &pattern, size_t n) {
    text t;
    for (size_t k = 0; k < n; ++k) t.add(pattern[k % pattern.size()]);
    return t;
}

struct fill_kind {
    const char *name;
    std::vector<uint32_t> pattern;
};

const fill_kind kFills[] = {
    {"ascii", {'a', 'b', 'c'}},
    {"two-byte", {0xE9, 0x416, 0x7FF, 0x80}},
    {"three-byte", {0x4F60, 0x800, 0xFFFD, 0xD7FF, 0xE000}},
    {"four-byte", {0x1F600, 0x10000, 0x10FFFF, 0x1FFFFF, 0x110000}},
    {"every length", {'a', 0xE9, 0x4F60, 0x1F600, 0x3B1, 'z', 0x10000, 0x800}},
    {"five- and six-byte", {0x200000, 0x4000000, 0x7FFFFFFF, 0x20, 0x3FFFFFF, 0x110000, 0x1234567}},
};

// What a kernel must leave to the decoding loop, and the stop bits it is
// given.
struct interruption {
    const char *name;
    bytes input;
    unsigned stops;
};

const interruption kInterruptions[] = {
    {"overlong of two bytes", hex("C1 BF"), 0},
    {"overlong of three bytes", hex("E0 9F BF"), 0},
    {"overlong of four bytes", hex("F0 8F BF BF"), 0},
    {"first surrogate", hex("ED A0 80"), 0},
    {"last surrogate", hex("ED BF BF"), 0},
    {"U+FFFE", hex("EF BF BE"), 0},
    {"U+FFFF", hex("EF BF BF"), 0},
    {"lone continuation", hex("80"), 0},
    {"two-byte start cut by ASCII", hex("C3 41"), 0},
    {"three-byte start cut after two", hex("E4 BD 41"), 0},
    {"four-byte start cut after three", hex("F0 9F 98 E4 BD A0"), 0},
    {"overlong of five bytes", hex("F8 87 BF BF BF"), 0},
    {"overlong of six bytes", hex("FC 83 BF BF BF BF"), 0},
    {"six-byte start cut after five", hex("FD BF BF BF BF 41"), 0},
    {"FE", hex("FE"), 0},
    {"FF", hex("FF"), 0},
    {"I as a stop", ascii("I"), icv::kStopAtI},
    {"N as a stop", ascii("N"), icv::kStopAtN},
    {"N among both stops", ascii("N"), icv::kStopAtI | icv::kStopAtN},
};

// A suite run on each decoding kernel; one this processor cannot run is
// skipped, by name.
class DecodeKernelAtGuard : public ::testing::TestWithParam<icv::decode_kernel_info> {
protected:
    void SetUp() override {
        if (!GetParam().runs_here()) GTEST_SKIP() << GetParam().name << " needs instructions this processor lacks";
    }
};

// Legal text, then what must stop the kernel at every place among its
// first blocks, then more legal text: the kernel takes none of it nor of
// what follows, with room for everything or for a whole number of units less.
TEST_P(DecodeKernelAtGuard, NeverTakesWhatItMustLeaveNorWhatFollows) {
    const icv::decode_kernel_info &k = GetParam();
    for (const fill_kind &f : kFills)
        for (const interruption &x : kInterruptions)
            for (size_t before = 0; before <= 40; ++before) {
                const text head = fill(f.pattern, before), tail = fill(f.pattern, 24);
                const bytes input = head.utf8 + x.input + tail.utf8;
                const size_t ample = 4 * input.size();
                for (size_t room : {ample, 4 * before, 4 * before + 3}) {
                    SCOPED_TRACE(std::string(k.name) + ": " + f.name + ", " + std::to_string(before) +
                                 " characters, then " + x.name + ", room " + std::to_string(room));
                    expect_prefix(call_guarded(k.fn, input, room, x.stops), head, before);
                }
            }
}

// Legal text alone, every room from none to all of it, and every length of
// input: the kernel takes none but characters that are whole in the input
// and fit the room, and writes nothing past their units.
TEST_P(DecodeKernelAtGuard, TakesOnlyWhatIsWholeAndFitsAndWritesNoMore) {
    const icv::decode_kernel_info &k = GetParam();
    for (const fill_kind &f : kFills) {
        const text t = fill(f.pattern, 90);
        for (size_t room = 0; room <= 4 * t.values.size(); room += 1 + room / 64) {
            SCOPED_TRACE(std::string(k.name) + ": " + f.name + ", room " + std::to_string(room));
            expect_prefix(call_guarded(k.fn, t.utf8, room, 0), t, room / 4);
        }
        for (size_t length = 0; length <= t.utf8.size(); ++length) {
            SCOPED_TRACE(std::string(k.name) + ": " + f.name + ", input " + std::to_string(length));
            const size_t whole = size_t(std::upper_bound(t.ends.begin(), t.ends.end(), length) - t.ends.begin());
            const bytes input(t.utf8.begin(), t.utf8.begin() + long(length));
            expect_prefix(call_guarded(k.fn, input, 4 * t.values.size(), 0), t, whole);
        }
    }
}

// Long text of each kind, decoded as stretches of many chunks whose last
// steps read and write closest to the ends: every length of input up to
// several runs, with room for a unit a byte (what a run of chunks asks
// for), and every room near the whole output. Input and output stay within
// a guarded page.
TEST_P(DecodeKernelAtGuard, LongTextOfEachKindEndingAtEveryByte) {
    const icv::decode_kernel_info &k = GetParam();
    std::vector<fill_kind> fills(std::begin(kFills), std::end(kFills));
    fills.push_back({"words of two-byte letters", {0x430, 0x44F, 0x3B1, 0x20, 0x436, 0x2E}});
    for (const fill_kind &f : fills) {
        const text t = fill(f.pattern, 250);
        for (size_t length = 0; length <= t.utf8.size(); ++length) {
            SCOPED_TRACE(std::string(k.name) + ": " + f.name + ", input " + std::to_string(length));
            const size_t whole = size_t(std::upper_bound(t.ends.begin(), t.ends.end(), length) - t.ends.begin());
            const bytes input(t.utf8.begin(), t.utf8.begin() + long(length));
            expect_prefix(call_guarded(k.fn, input, std::min<size_t>(4 * length, 4096), 0), t, whole);
        }
        for (size_t room = 4 * t.values.size() - 140; room <= 4 * t.values.size(); ++room) {
            SCOPED_TRACE(std::string(k.name) + ": " + f.name + ", room " + std::to_string(room));
            expect_prefix(call_guarded(k.fn, t.utf8, room, 0), t, room / 4);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, DecodeKernelAtGuard,
                         ::testing::ValuesIn(icv::kDecodeKernelCatalog, icv::kDecodeKernelCatalog + icv::kDecodeKernelCount),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
